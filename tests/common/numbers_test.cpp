/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include "common/numbers.h"
#include "common/version_print.h"

#include "common/common.h"
#include "tests/support/alarm_flag.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{
struct uint_case
{
	const char *text;
	size_t n;
	size_t size;
	uint64_t min, max;
	int ret;
	uint64_t value;
};

TEST(numbers, uint_n_range_table)
{
	const uint_case cases[] = {
	    {"18446744073709551615", SIZE_MAX, 8, 0, UINT64_MAX, SUCCEED, UINT64_MAX},
	    {"18446744073709551616", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {"99999999999999999999", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {"12a", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {"123", 2, 8, 0, UINT64_MAX, SUCCEED, 12},
	    {"12a", 2, 8, 0, UINT64_MAX, SUCCEED, 12},
	    {"", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {"5", 0, 8, 0, UINT64_MAX, FAIL, 0},
	    {"-1", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {"+1", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {" 1", SIZE_MAX, 8, 0, UINT64_MAX, FAIL, 0},
	    {"256", SIZE_MAX, 1, 0, 255, FAIL, 0},
	    {"255", SIZE_MAX, 1, 0, 255, SUCCEED, 255},
	    {"65535", SIZE_MAX, 2, 0, 65535, SUCCEED, 65535},
	    {"0007", SIZE_MAX, 4, 0, 10, SUCCEED, 7},
	    {"4", SIZE_MAX, 4, 5, 10, FAIL, 0},
	    {"11", SIZE_MAX, 4, 5, 10, FAIL, 0},
	    {"5", SIZE_MAX, 9, 0, 10, FAIL, 0},
	};

	for (const uint_case &c : cases)
	{
		uint64_t value = 0xdeadbeef;

		SCOPED_TRACE(c.text);
		ASSERT_EQ(c.ret, mvk_is_uint_n_range(c.text, c.n, &value, c.size, c.min, c.max));

		if (SUCCEED == c.ret)
		{
			uint64_t expected = c.value;

			/* only the low-order size bytes are written */
			if (8 > c.size)
				expected |= 0xdeadbeef & ~((UINT64_C(1) << (8 * c.size)) - 1);
			EXPECT_EQ(expected, value);
		}
		else
			EXPECT_EQ(0xdeadbeefu, value);
	}

	EXPECT_EQ(SUCCEED, mvk_is_uint_n_range("5", SIZE_MAX, NULL, 0, 0, 10));
	EXPECT_EQ(FAIL, mvk_is_uint_n_range("5", SIZE_MAX, (void *) "", 0, 0, 10));
}

TEST(numbers, uint_n_range_stores_width)
{
	uint8_t u8[2] = {0, 0x55};
	uint16_t u16 = 0;
	uint32_t u32 = 0;

	ASSERT_EQ(SUCCEED, mvk_is_uint_n_range("200", SIZE_MAX, u8, 1, 0, 255));
	EXPECT_EQ(200, u8[0]);
	EXPECT_EQ(0x55, u8[1]);
	ASSERT_EQ(SUCCEED, mvk_is_uint16("10050", &u16));
	EXPECT_EQ(10050, u16);
	EXPECT_EQ(FAIL, mvk_is_uint16("65536", &u16));
	ASSERT_EQ(SUCCEED, mvk_is_uint31("2147483647", &u32));
	EXPECT_EQ(2147483647u, u32);
	EXPECT_EQ(FAIL, mvk_is_uint31("2147483648", &u32));
}

TEST(numbers, hex_n_range)
{
	uint64_t value = 0;

	EXPECT_EQ(SUCCEED, mvk_is_hex_n_range("0000ffffffffffffffff", SIZE_MAX, &value, 8, 0, UINT64_MAX));
	EXPECT_EQ(UINT64_MAX, value);
	EXPECT_EQ(FAIL, mvk_is_hex_n_range("10000000000000000", SIZE_MAX, &value, 8, 0, UINT64_MAX));
	EXPECT_EQ(SUCCEED, mvk_is_hex_n_range("aBcD", SIZE_MAX, &value, 8, 0, UINT64_MAX));
	EXPECT_EQ(0xabcdu, value);
	EXPECT_EQ(SUCCEED, mvk_is_hex_n_range("ffzz", 2, &value, 1, 0, 255));
	EXPECT_EQ(0xffu, value & 0xff);
	EXPECT_EQ(FAIL, mvk_is_hex_n_range("fg", SIZE_MAX, &value, 8, 0, UINT64_MAX));
	EXPECT_EQ(FAIL, mvk_is_hex_n_range("100", SIZE_MAX, &value, 1, 0, 255));
	EXPECT_EQ(FAIL, mvk_is_hex_n_range("", SIZE_MAX, &value, 8, 0, UINT64_MAX));
}

TEST(numbers, is_int)
{
	const struct
	{
		const char *text;
		int ret;
		int value;
	} cases[] = {
	    {"-2147483647", SUCCEED, -2147483647},
	    {"2147483647", SUCCEED, 2147483647},
	    {"0", SUCCEED, 0},
	    {"-0", SUCCEED, 0},
	    {"-2147483648", FAIL, 0}, /* refused on purpose */
	    {"2147483648", FAIL, 0},
	    {"+5", FAIL, 0},
	    {"-", FAIL, 0},
	    {"", FAIL, 0},
	    {"--1", FAIL, 0},
	    {"1 ", FAIL, 0},
	};

	for (const auto &c : cases)
	{
		int value = 77;

		SCOPED_TRACE(c.text);
		ASSERT_EQ(c.ret, mvk_is_int(c.text, &value));
		EXPECT_EQ(SUCCEED == c.ret ? c.value : 77, value);
	}
}

TEST(numbers, str2uint64_suffixes_and_overflow)
{
	const struct
	{
		const char *text;
		const char *suffixes;
		int ret;
		uint64_t value;
	} cases[] = {
	    {"10K", "KMGT", SUCCEED, 10240},
	    {"5", "KMGT", SUCCEED, 5},
	    {"3M", "KMGT", SUCCEED, UINT64_C(3) << 20},
	    {"2G", "KMGT", SUCCEED, UINT64_C(2) << 30},
	    {"1T", "KMGT", SUCCEED, UINT64_C(1) << 40},
	    {"2w", "smhdw", SUCCEED, 2 * 604800},
	    {"7s", "smhdw", SUCCEED, 7},
	    {"K", "KMGT", FAIL, 0},
	    {"10X", "KMGT", FAIL, 0},
	    {"10k", "KMGT", FAIL, 0},
	    {"", "KMGT", FAIL, 0},
	    {"10K", "MGT", FAIL, 0},
	    {"18446744073709551615", "KMGT", SUCCEED, UINT64_MAX},
	    {"16777215T", "KMGT", SUCCEED, UINT64_C(16777215) << 40},
	    /* value times factor past 2^64-1 would wrap to a small number */
	    {"16777216T", "KMGT", FAIL, 0},
	    {"18014398509481985K", "KMGT", FAIL, 0},
	    {"18014398509481983K", "KMGT", SUCCEED, UINT64_C(18014398509481983) * 1024},
	};

	for (const auto &c : cases)
	{
		uint64_t value = 99;

		SCOPED_TRACE(c.text);
		ASSERT_EQ(c.ret, mvk_str2uint64(c.text, c.suffixes, &value));
		EXPECT_EQ(SUCCEED == c.ret ? c.value : 99, value);
	}
}

TEST(numbers, suffix_factors_and_int_prefix)
{
	EXPECT_EQ(1024u, suffix2factor('K'));
	EXPECT_EQ(60u, suffix2factor('m'));
	EXPECT_EQ(3600u, suffix2factor('h'));
	EXPECT_EQ(86400u, suffix2factor('d'));
	EXPECT_EQ(1u, suffix2factor('s'));
	EXPECT_EQ(1u, suffix2factor('k'));

	EXPECT_EQ(SUCCEED, is_int_prefix("  +5x"));
	EXPECT_EQ(SUCCEED, is_int_prefix("-0"));
	EXPECT_EQ(FAIL, is_int_prefix("+-5"));
	EXPECT_EQ(FAIL, is_int_prefix("\t5"));
	EXPECT_EQ(FAIL, is_int_prefix(""));
}

TEST(numbers, int_in_list)
{
	char list[] = "1,3-5,7";

	mvk_test::capture_log_start(LOG_LEVEL_DEBUG);

	EXPECT_EQ(SUCCEED, mvk_int_in_list(list, 4));
	EXPECT_EQ(SUCCEED, mvk_int_in_list(list, 7));
	EXPECT_EQ(SUCCEED, mvk_int_in_list(list, 1));
	EXPECT_EQ(SUCCEED, mvk_int_in_list(list, 3));
	EXPECT_EQ(FAIL, mvk_int_in_list(list, 6));
	EXPECT_EQ(FAIL, mvk_int_in_list(list, 0));
	EXPECT_STREQ("1,3-5,7", list);
	EXPECT_TRUE(mvk_test::log_contains("In mvk_int_in_list() list:'1,3-5,7' value:0"));
	EXPECT_TRUE(mvk_test::log_contains("End of mvk_int_in_list():FAIL"));
}

TEST(numbers, number_parse)
{
	const struct
	{
		const char *text;
		int ret;
		int len;
	} cases[] = {
	    {"1.5e10", SUCCEED, 6}, {".5", SUCCEED, 2}, {".", FAIL, 0},        {"1.2.3", FAIL, 0},
	    {"1e", FAIL, 0},        {"1e5.0", FAIL, 0}, {"12abc", SUCCEED, 2}, {"1E-3", SUCCEED, 4},
	    {"1e+3x", SUCCEED, 4},  {"1e3e", FAIL, 0},  {"5.", SUCCEED, 2},    {"", FAIL, 0},
	    {"-1", FAIL, 0},        {".e5", FAIL, 0},
	};

	for (const auto &c : cases)
	{
		int len = -1;

		SCOPED_TRACE(c.text);
		ASSERT_EQ(c.ret, mvk_number_parse(c.text, &len));
		EXPECT_EQ(SUCCEED == c.ret ? c.len : -1, len);
	}
}

TEST(numbers, is_double)
{
	const struct
	{
		const char *text;
		int ret;
		double value;
	} cases[] = {
	    {"-1.5", SUCCEED, -1.5}, {"1e308", SUCCEED, 1e308}, {"+2", SUCCEED, 2.0}, {".25", SUCCEED, 0.25},
	    {"1e-400", SUCCEED, 0},  {"1e309", FAIL, 0},        {"-1e309", FAIL, 0},  {"1.5 ", FAIL, 0},
	    {"inf", FAIL, 0},        {"nan", FAIL, 0},          {"0x10", FAIL, 0},    {"", FAIL, 0},
	    {"+", FAIL, 0},          {"--1", FAIL, 0},
	};

	for (const auto &c : cases)
	{
		double value = 42;

		SCOPED_TRACE(c.text);
		ASSERT_EQ(c.ret, mvk_is_double(c.text, &value));
		EXPECT_EQ(SUCCEED == c.ret ? c.value : 42, value);
	}
}

TEST(numbers, print_double_reads_back)
{
	const struct
	{
		double value;
		const char *text;
	} cases[] = {
	    {0.1, "0.1"},
	    {3.0, "3"},
	    {0.1 + 0.2, "0.30000000000000004"},
	    {1e20, "1E+20"},
	    {-2.5, "-2.5"},
	    {0.0, "0"},
	    {123456789012345678.0, "1.2345678901234568E+17"},
	    {1.0 / 3, "0.33333333333333331"},
	};
	char buf[MVK_MAX_DOUBLE_LEN];

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_STREQ(c.text, mvk_print_double(buf, sizeof(buf), c.value));
		EXPECT_EQ(c.value, atof(buf));
	}

	/* the longest texts fit the advertised buffer */
	EXPECT_STREQ("-2.2250738585072014E-308",
	             mvk_print_double(buf, sizeof(buf), -2.2250738585072014e-308));
	EXPECT_STREQ("-1.7976931348623157E+308", mvk_print_double(buf, sizeof(buf), -1.7976931348623157e308));
}

TEST(numbers, epsilon_and_compare)
{
	EXPECT_DOUBLE_EQ(0.0001, mvk_get_float_epsilon());
	EXPECT_DOUBLE_EQ(2.22e-16, mvk_get_double_epsilon());
	EXPECT_EQ(SUCCEED, mvk_double_compare(1.0, 1.0 + 1e-17));
	EXPECT_EQ(FAIL, mvk_double_compare(1.0, 1.00005));
	EXPECT_EQ(FAIL, mvk_double_compare(NAN, NAN));
	EXPECT_EQ(FAIL, mvk_double_compare(1.0, NAN));

	mvk_update_epsilon_to_python_compatible_precision();
	EXPECT_EQ(SUCCEED, mvk_double_compare(1.0, 1.00005));
	mvk_update_epsilon_to_float_precision();
	EXPECT_DOUBLE_EQ(0.000001, MVK_DOUBLE_EPSILON);
	EXPECT_EQ(FAIL, mvk_double_compare(1.0, 1.00005));

	EXPECT_EQ(SUCCEED, mvk_validate_value_dbl(1e308));
	EXPECT_EQ(FAIL, mvk_validate_value_dbl(INFINITY));
	EXPECT_EQ(FAIL, mvk_validate_value_dbl(-INFINITY));
	EXPECT_EQ(FAIL, mvk_validate_value_dbl(NAN));
}

TEST(numbers, trim_number_texts)
{
	const struct
	{
		const char *text;
		const char *integer;
		const char *floating;
	} cases[] = {
	    {"  \"+42\"  ", "42", "+42"},
	    {"`", "`", "`"},
	    {"   ", "", ""},
	    {"\"", "\"", "\""},
	    {"\"\"", "", ""},
	    {"+", "", "+"},
	    {" 7 ", "7", "7"},
	    {"\"1", "\"1", "\"1"},
	    {"", "", ""},
	    {"++1", "+1", "++1"},
	    {"\t1", "\t1", "\t1"},
	};

	for (const auto &c : cases)
	{
		std::string a = c.text, b = c.text;

		SCOPED_TRACE(c.text);
		mvk_trim_integer(a.data());
		mvk_trim_float(b.data());
		EXPECT_STREQ(c.integer, a.c_str());
		EXPECT_STREQ(c.floating, b.c_str());
	}
}

TEST(numbers, hex_string)
{
	const struct
	{
		const char *text;
		int ret;
	} cases[] = {
	    {"0a 1B", SUCCEED}, {"0a\n1B", SUCCEED}, {"ab ", SUCCEED}, {"a", FAIL},      {"abc", FAIL},
	    {"ab  cd", FAIL},   {"", FAIL},          {"zz", FAIL},     {"ab\tcd", FAIL}, {"ab\n", SUCCEED},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(c.ret, mvk_is_hex_string(c.text));
	}
}

TEST(numbers, validate_hostname)
{
	const struct
	{
		std::string name;
		int ret;
	} cases[] = {
	    {"host-1.local", SUCCEED},
	    {"a.", SUCCEED},
	    {"a_b", SUCCEED},
	    {"-a", FAIL},
	    {".a", FAIL},
	    {"a..b", FAIL},
	    {"a b", FAIL},
	    {"", FAIL},
	    {"h\xc3\xa9", FAIL},
	    {std::string(255, 'a'), SUCCEED},
	    {std::string(256, 'a'), FAIL},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.ret, mvk_validate_hostname(c.name.c_str()));
	}

	EXPECT_EQ(SUCCEED, mvk_validate_hostname_len("abc def", 3));
	EXPECT_EQ(FAIL, mvk_validate_hostname_len("abc def", 4));
	EXPECT_EQ(FAIL, mvk_validate_hostname_len("abc", 0));
}

TEST(numbers, sorted_uint64_array)
{
	uint64_t *values = NULL;
	int alloc = 0, num = 0;
	const uint64_t start[] = {7, 1, 3};

	for (uint64_t v : start)
		uint64_array_add(&values, &alloc, &num, v, 2);

	ASSERT_EQ(3, num);
	EXPECT_EQ(2, uint64_array_add(&values, &alloc, &num, 5, 2));
	ASSERT_EQ(4, num);
	EXPECT_EQ((std::vector<uint64_t>{1, 3, 5, 7}), std::vector<uint64_t>(values, values + num));
	EXPECT_EQ(1, uint64_array_add(&values, &alloc, &num, 3, 2));
	EXPECT_EQ(4, num);
	EXPECT_EQ(4, uint64_array_add(&values, &alloc, &num, UINT64_MAX, 2));
	EXPECT_EQ(0, uint64_array_add(&values, &alloc, &num, 0, 2));

	const uint64_t rm[] = {3, 4, UINT64_MAX, 100};

	uint64_array_remove(values, &num, rm, 4);
	EXPECT_EQ((std::vector<uint64_t>{0, 1, 5, 7}), std::vector<uint64_t>(values, values + num));

	/* insertion points for keys between, below and above the stored ones */
	EXPECT_EQ(0, get_nearestindex(values, sizeof(uint64_t), 0, 5));
	EXPECT_EQ(2, get_nearestindex(values, sizeof(uint64_t), num, 2));
	EXPECT_EQ(4, get_nearestindex(values, sizeof(uint64_t), num, 8));
	EXPECT_EQ(3, get_nearestindex(values, sizeof(uint64_t), num, 7));
	mvk_free(values);

	struct rec
	{
		uint64_t key;
		const char *payload;
	} recs[] = {{10, "a"}, {20, "b"}, {30, "c"}};

	EXPECT_EQ(1, get_nearestindex(recs, sizeof(rec), 3, 20));
	EXPECT_EQ(2, get_nearestindex(recs, sizeof(rec), 3, 25));
	EXPECT_EQ(3, get_nearestindex(recs, sizeof(rec), 3, 31));
}

TEST(numbers_death, zero_growth_step_stops_the_program)
{
	uint64_t *values = NULL;
	int alloc = 0, num = 0;

	EXPECT_DEATH(uint64_array_add(&values, &alloc, &num, 1, 0), "Unable to reallocate buffer");
}

TEST(numbers, alarm_flag)
{
	struct sigaction old = mvk_test::take_alarms_as_the_agent();

	mvk_alarm_flag_set();
	EXPECT_EQ(0u, mvk_alarm_on(1));
	EXPECT_EQ(FAIL, mvk_alarm_timed_out());
	pause();
	EXPECT_EQ(SUCCEED, mvk_alarm_timed_out());
	EXPECT_EQ(0u, mvk_alarm_off());
	EXPECT_EQ(FAIL, mvk_alarm_timed_out());

	mvk_alarm_on(100);
	EXPECT_LT(90u, mvk_alarm_off());

	sigaction(SIGALRM, &old, NULL);
}

TEST(numbers, version_banner)
{
	testing::internal::CaptureStdout();
	mvk_print_version("movrik_get");
	mvk_print_pcre2_version();

	std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(0u, out.find("movrik_get (movrik) " MVK_VERSION "\nRevision " MVK_REVISION " " MVK_REVDATE
	                       ", compilation time: " MVK_BUILD_DATE " " MVK_BUILD_TIME "\n\n"));
	EXPECT_NE(std::string::npos, out.find("\n\nPCRE2 version: 10."));
	EXPECT_NE(std::string::npos,
	          out.find("\nPCRE2 supplier: PCRE2 Project\nPCRE2 license ID: BSD-3-Clause\n"));
}
} // namespace
