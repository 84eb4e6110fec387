#include "metrics/result.h"
#include "common/common.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <math.h>
#include <string>

namespace
{
struct store_case
{
	unsigned char value_type;
	const char *text;
	bool ok;
	const char *expected; /* the stored value in text form */
};

const store_case store_cases[] = {
    {ITEM_VALUE_TYPE_UINT64, " 42 ", true, "42"},
    {ITEM_VALUE_TYPE_UINT64, "+42", true, "42"},
    {ITEM_VALUE_TYPE_UINT64, "\"42\"", true, "42"},
    {ITEM_VALUE_TYPE_UINT64, "42.000", true, "42"},
    {ITEM_VALUE_TYPE_UINT64, "18446744073709551615", true, "18446744073709551615"},
    {ITEM_VALUE_TYPE_UINT64, "18446744073709551616", false, nullptr},
    {ITEM_VALUE_TYPE_UINT64, "42.5", false, nullptr},
    {ITEM_VALUE_TYPE_UINT64, "-1", false, nullptr},
    {ITEM_VALUE_TYPE_UINT64, "1e3", false, nullptr},
    {ITEM_VALUE_TYPE_FLOAT, "1e3", true, "1000.000000"},
    {ITEM_VALUE_TYPE_FLOAT, " -2.5 ", true, "-2.500000"},
    {ITEM_VALUE_TYPE_FLOAT, "abc", false, nullptr},
    {ITEM_VALUE_TYPE_STR, "one line", true, "one line"},
    {ITEM_VALUE_TYPE_STR, "bad \xff byte", true, "bad ? byte"},
    {ITEM_VALUE_TYPE_TEXT, "two\nlines", true, "two\nlines"},
    {ITEM_VALUE_TYPE_LOG, "log line", true, "log line"},
};

TEST(result, stores_text_by_item_value_type)
{
	for (const store_case &c : store_cases)
	{
		mvk_agent_result_t result;
		std::string text = c.text;

		mvk_init_agent_result(&result);
		ASSERT_EQ(c.ok ? SUCCEED : FAIL,
		          mvk_set_agent_result_type(&result, c.value_type, text.data()))
		    << c.text;

		if (!c.ok)
			EXPECT_EQ(0u, result.type) << c.text;
		else if (ITEM_VALUE_TYPE_LOG == c.value_type)
		{
			ASSERT_TRUE(ISSET_LOG(&result));
			EXPECT_STREQ(c.expected, result.log->value);
		}
		else
		{
			char **value = GET_TEXT_RESULT(&result);

			ASSERT_NE(nullptr, value) << c.text;
			EXPECT_STREQ(c.expected, *value) << c.text;
		}

		mvk_free_agent_result(&result);
		EXPECT_EQ(0u, result.type & ~(uint32_t) RESULT_META);
	}
}

TEST(result, converts_on_read_and_keeps_the_conversion)
{
	mvk_agent_result_t result;

	mvk_init_agent_result(&result);
	SET_TEXT_RESULT(&result, mvk_strdup(NULL, "first\r\nsecond"));
	ASSERT_NE(nullptr, GET_STR_RESULT(&result));
	EXPECT_STREQ("first", result.str);
	EXPECT_EQ((uint32_t) (RESULT_TEXT | RESULT_STR), result.type);
	EXPECT_EQ(nullptr, GET_UI64_RESULT(&result));
	mvk_free_agent_result(&result);

	SET_DBL_RESULT(&result, 1.5);
	ASSERT_NE(nullptr, GET_TEXT_RESULT(&result));
	EXPECT_STREQ("1.500000", result.text);
	mvk_free_agent_result(&result);

	SET_DBL_RESULT(&result, 2.9);
	ASSERT_NE(nullptr, GET_UI64_RESULT(&result));
	EXPECT_EQ(2u, result.ui64);
	mvk_free_agent_result(&result);

	SET_UI64_RESULT(&result, 7);
	ASSERT_NE(nullptr, GET_DBL_RESULT(&result));
	EXPECT_EQ(7.0, result.dbl);
	ASSERT_NE(nullptr, GET_STR_RESULT(&result));
	EXPECT_STREQ("7", result.str);
	mvk_log_t *log = GET_LOG_RESULT(&result);
	ASSERT_NE(nullptr, log);
	EXPECT_STREQ("7", log->value);
	mvk_free_agent_result(&result);

	SET_STR_RESULT(&result, mvk_strdup(NULL, " 12.000 "));
	ASSERT_NE(nullptr, GET_UI64_RESULT(&result));
	EXPECT_EQ(12u, result.ui64);
	mvk_free_agent_result(&result);

	EXPECT_EQ(nullptr, GET_LOG_RESULT(&result));
	EXPECT_EQ(nullptr, GET_MSG_RESULT(&result));
	SET_MSG_RESULT(&result, mvk_strdup(NULL, "why"));
	ASSERT_NE(nullptr, GET_MSG_RESULT(&result));
	EXPECT_STREQ("why", *GET_MSG_RESULT(&result));
	EXPECT_EQ(nullptr, get_result_value_by_type(&result, 0x100));
	mvk_free_agent_result(&result);
}

TEST(result, double_without_an_unsigned_value_gives_none)
{
	const double values[] = {-1.0, -0.5, NAN, 18446744073709551616.0, INFINITY};

	for (double value : values)
	{
		mvk_agent_result_t result;

		mvk_init_agent_result(&result);
		SET_DBL_RESULT(&result, value);
		EXPECT_EQ(nullptr, GET_UI64_RESULT(&result)) << value;
		EXPECT_FALSE(ISSET_UI64(&result));
		mvk_free_agent_result(&result);
	}

	mvk_agent_result_t result;

	mvk_init_agent_result(&result);
	SET_DBL_RESULT(&result, 18446744073709549568.0);
	ASSERT_NE(nullptr, GET_UI64_RESULT(&result));
	EXPECT_EQ(18446744073709549568u, result.ui64);
	mvk_free_agent_result(&result);
}

TEST(result, unset_excluding_keeps_only_the_named_kinds)
{
	mvk_agent_result_t result;

	mvk_init_agent_result(&result);
	SET_TEXT_RESULT(&result, mvk_strdup(NULL, "5"));
	ASSERT_NE(nullptr, GET_UI64_RESULT(&result));
	add_log_result(&result, "x");
	mvk_unset_result_excluding(&result, RESULT_UI64);
	EXPECT_EQ((uint32_t) RESULT_UI64, result.type);
	EXPECT_EQ(5u, result.ui64);
	mvk_free_agent_result(&result);

	mvk_set_agent_result_meta(&result, 100, 7);
	EXPECT_TRUE(ISSET_META(&result));
	EXPECT_EQ(100u, result.lastlogsize);
}
} // namespace
