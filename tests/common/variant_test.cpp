#include "common/variant.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "common/common.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>

namespace
{
mvk_variant_t str(const char *text)
{
	mvk_variant_t v;

	mvk_variant_set_str(&v, mvk_strdup(NULL, text));
	return v;
}

mvk_variant_t err(const char *text)
{
	mvk_variant_t v;

	mvk_variant_set_error(&v, mvk_strdup(NULL, text));
	return v;
}

mvk_variant_t dbl(double d)
{
	mvk_variant_t v;

	mvk_variant_set_dbl(&v, d);
	return v;
}

mvk_variant_t ui64(uint64_t u)
{
	mvk_variant_t v;

	mvk_variant_set_ui64(&v, u);
	return v;
}

mvk_variant_t none()
{
	mvk_variant_t v;

	mvk_variant_set_none(&v);
	return v;
}

mvk_variant_t bin(const std::string &bytes)
{
	mvk_variant_t v;

	mvk_variant_set_bin(&v, mvk_variant_data_bin_create(bytes.data(), (uint32_t) bytes.size()));
	return v;
}

/* a vector variant holding the given variants, which it takes over */
mvk_variant_t vec(std::initializer_list<mvk_variant_t> values)
{
	mvk_vector_var_t *vector = (mvk_vector_var_t *) mvk_malloc(NULL, sizeof(mvk_vector_var_t));
	mvk_variant_t v;

	mvk_vector_var_create(vector);
	for (const mvk_variant_t &value : values)
		mvk_vector_var_append(vector, value);

	mvk_variant_set_vector(&v, vector);
	return v;
}

int sign(int x)
{
	return (0 < x) - (0 > x);
}
} // namespace

TEST(variant, order_over_all_types)
{
	struct
	{
		mvk_variant_t a, b;
		int expected;
	} cases[] = {
	    {none(), none(), 0},
	    {none(), ui64(0), -1},
	    {str("x"), none(), 1},
	    {err("e"), bin("ab"), 1},
	    {bin("ab"), err("e"), -1},
	    {err("a"), err("b"), -1},
	    {bin("zz"), bin("aaa"), -1},
	    {bin("ab"), bin("ab"), 0},
	    {bin("ac"), bin("ab"), 1},
	    {vec({ui64(1)}), vec({ui64(1), ui64(2)}), -1},
	    {vec({ui64(1), str("b")}), vec({ui64(1), str("a")}), 1},
	    {vec({}), vec({}), 0},
	    {vec({}), ui64(5), 1},
	    {str("abc"), vec({}), -1},
	    {bin(""), vec({ui64(1)}), 1},
	    {str("10"), ui64(9), 1},
	    {str("abc"), ui64(5), 1},
	    {ui64(5), str("abc"), -1},
	    {dbl(2.5), str("2.5x"), -1},
	    {str("abc"), str("abd"), -1},
	    {dbl(0.1 + 0.2), str("0.3"), 0},
	    {ui64(18446744073709551615ull), ui64(0), 1},
	    {ui64(3), ui64(3), 0},
	    {ui64(3), dbl(3.5), -1},
	    /* a text with a space is no number: compared as text with "7" */
	    {str(" 7"), dbl(7), -1},
	};

	for (auto &c : cases)
	{
		EXPECT_EQ(c.expected, sign(mvk_variant_compare(&c.a, &c.b)))
		    << mvk_variant_type_desc(&c.a) << " " << mvk_variant_type_desc(&c.b);
		mvk_variant_clear(&c.a);
		mvk_variant_clear(&c.b);
	}
}

TEST(variant, nan_compares_as_equal_and_is_logged)
{
	mvk_variant_t a = dbl(NAN), b = dbl(1);

	mvk_test::capture_log_start(LOG_LEVEL_ERR);
	testing::internal::CaptureStderr();
	EXPECT_EQ(0, mvk_variant_compare(&a, &b));
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_TRUE(mvk_test::log_contains("\"NAN\" to \"1\" comparison result forced to 0"));
	EXPECT_NE(std::string::npos, err.find("Something unexpected has just happened."));
}

TEST(variant, descriptions)
{
	struct
	{
		mvk_variant_t v;
		std::string expected;
	} cases[] = {
	    {dbl(1.5), "1.5"},
	    {dbl(2.0), "2"},
	    {ui64(18446744073709551615ull), "18446744073709551615"},
	    {bin("\xab\x01"), "ab 01"},
	    {bin(""), ""},
	    {bin(std::string(30, '\x7f')), std::string(62, ' ')},
	    {vec({ui64(1), ui64(2), none()}), "var vector[0:3]"},
	    {none(), ""},
	    {str("text"), "text"},
	    {err("oops"), "oops"},
	};

	/* 21 bytes as "7f " with the last space cut */
	for (size_t i = 0; i < 62; i++)
		cases[5].expected[i] = 2 == i % 3 ? ' ' : "7f"[i % 3];

	for (auto &c : cases)
	{
		EXPECT_EQ(c.expected, mvk_variant_value_desc(&c.v));
		mvk_variant_clear(&c.v);
	}

	const char *names[] = {"none", "string", "double", "uint64", "binary", "vector", "error"};

	for (unsigned char type = 0; type < 7; type++)
		EXPECT_STREQ(names[type], mvk_get_variant_type_desc(type));

	testing::internal::CaptureStderr();
	EXPECT_STREQ("MVK_UNKNOWN", mvk_get_variant_type_desc(7));
	testing::internal::GetCapturedStderr();
}

TEST(variant, conversions)
{
	struct
	{
		mvk_variant_t v;
		int target;
		int ret;
		std::string expected; /* the description afterwards */
		unsigned char type;   /* the type afterwards */
	} cases[] = {
	    {str(" 42\n"), MVK_VARIANT_UI64, SUCCEED, "42", MVK_VARIANT_UI64},
	    {str("1e3"), MVK_VARIANT_UI64, SUCCEED, "1000", MVK_VARIANT_UI64},
	    {str("10.50"), MVK_VARIANT_UI64, SUCCEED, "10", MVK_VARIANT_UI64},
	    {str("18446744073709551615"), MVK_VARIANT_UI64, SUCCEED, "18446744073709551615",
	     MVK_VARIANT_UI64},
	    {str("-1"), MVK_VARIANT_UI64, FAIL, "-1", MVK_VARIANT_STR},
	    {str("18446744073709551616"), MVK_VARIANT_UI64, FAIL, "18446744073709551616", MVK_VARIANT_STR},
	    {str("abc"), MVK_VARIANT_UI64, FAIL, "abc", MVK_VARIANT_STR},
	    {dbl(-0.5), MVK_VARIANT_UI64, FAIL, "-0.5", MVK_VARIANT_DBL},
	    {dbl(3.9), MVK_VARIANT_UI64, SUCCEED, "3", MVK_VARIANT_UI64},
	    {dbl(NAN), MVK_VARIANT_UI64, FAIL, "NAN", MVK_VARIANT_DBL},
	    {dbl(18446744073709551616.0), MVK_VARIANT_UI64, FAIL, "1.8446744073709552E+19", MVK_VARIANT_DBL},
	    {ui64(7), MVK_VARIANT_STR, SUCCEED, "7", MVK_VARIANT_STR},
	    {dbl(2.5), MVK_VARIANT_STR, SUCCEED, "2.5", MVK_VARIANT_STR},
	    {dbl(3.0), MVK_VARIANT_STR, SUCCEED, "3", MVK_VARIANT_STR},
	    {ui64(7), MVK_VARIANT_DBL, SUCCEED, "7", MVK_VARIANT_DBL},
	    {str(" 1.25\r\n"), MVK_VARIANT_DBL, SUCCEED, "1.25", MVK_VARIANT_DBL},
	    {str("1.2.3"), MVK_VARIANT_DBL, FAIL, "1.2.3", MVK_VARIANT_STR},
	    {bin("ab"), MVK_VARIANT_STR, FAIL, "61 62", MVK_VARIANT_BIN},
	    {bin("ab"), MVK_VARIANT_DBL, FAIL, "61 62", MVK_VARIANT_BIN},
	    {bin("ab"), MVK_VARIANT_UI64, FAIL, "61 62", MVK_VARIANT_BIN},
	    {vec({}), MVK_VARIANT_STR, FAIL, "var vector[0:0]", MVK_VARIANT_VECTOR},
	    {vec({}), MVK_VARIANT_UI64, FAIL, "var vector[0:0]", MVK_VARIANT_VECTOR},
	    {err("e"), MVK_VARIANT_DBL, FAIL, "e", MVK_VARIANT_ERR},
	    {err("e"), MVK_VARIANT_UI64, FAIL, "e", MVK_VARIANT_ERR},
	    {ui64(1), MVK_VARIANT_BIN, FAIL, "1", MVK_VARIANT_UI64},
	    {vec({str("a")}), MVK_VARIANT_NONE, SUCCEED, "", MVK_VARIANT_NONE},
	    {err("e"), MVK_VARIANT_NONE, SUCCEED, "", MVK_VARIANT_NONE},
	};

	for (auto &c : cases)
	{
		std::string before = mvk_variant_value_desc(&c.v);

		EXPECT_EQ(c.ret, mvk_variant_convert(&c.v, c.target)) << before;
		EXPECT_EQ(c.type, c.v.type) << before;
		EXPECT_EQ(c.expected, mvk_variant_value_desc(&c.v)) << before;
		mvk_variant_clear(&c.v);
	}
}

TEST(variant, set_numeric)
{
	const struct
	{
		const char *text;
		int ret;
		unsigned char type;
		const char *expected;
	} cases[] = {
	    {"42", SUCCEED, MVK_VARIANT_UI64, "42"},
	    {" 42 \n", SUCCEED, MVK_VARIANT_UI64, "42"},
	    {"2.50", SUCCEED, MVK_VARIANT_UI64, ""},
	    {"-2.5", SUCCEED, MVK_VARIANT_DBL, "-2.5"},
	    {"18446744073709551616", SUCCEED, MVK_VARIANT_DBL, "1.8446744073709552E+19"},
	    {"+1", SUCCEED, MVK_VARIANT_UI64, "1"},
	    {"++1", FAIL, MVK_VARIANT_NONE, ""},
	    {"x", FAIL, MVK_VARIANT_NONE, ""},
	};

	for (const auto &c : cases)
	{
		mvk_variant_t v = none();

		EXPECT_EQ(c.ret, mvk_variant_set_numeric(&v, c.text)) << c.text;
		if (SUCCEED != c.ret || '\0' == *c.expected)
			continue;

		EXPECT_EQ(c.type, v.type) << c.text;
		EXPECT_STREQ(c.expected, mvk_variant_value_desc(&v)) << c.text;
	}

	/* "2.50" loses its zeros first and becomes the double 2.5 */
	mvk_variant_t v = none();
	EXPECT_EQ(SUCCEED, mvk_variant_set_numeric(&v, "2.50"));
	EXPECT_EQ(MVK_VARIANT_DBL, v.type);
	EXPECT_EQ(2.5, v.data.dbl);
}

TEST(variant, copies_are_deep)
{
	mvk_variant_t source = vec({str("a"), bin("xyz"), vec({ui64(1), err("e")}), dbl(1.5)}), copy;

	mvk_variant_copy(&copy, &source);
	EXPECT_EQ(0, mvk_variant_compare(&source, &copy));
	EXPECT_NE(source.data.vector->values[0].data.str, copy.data.vector->values[0].data.str);
	EXPECT_NE(source.data.vector->values[1].data.bin, copy.data.vector->values[1].data.bin);

	mvk_variant_clear(&source);
	EXPECT_EQ(MVK_VARIANT_NONE, source.type);
	EXPECT_STREQ("a", mvk_variant_value_desc(&copy.data.vector->values[0]));
	mvk_variant_clear(&copy);
}

TEST(variant, sizes)
{
	mvk_variant_t text = str("ab"), error = err("ab"), blob = bin("abcd"), number = ui64(1);
	mvk_variant_t vector = vec({str("ab"), ui64(1)});

	EXPECT_EQ(sizeof(mvk_variant_t) + 3, mvk_variant_size(&text));
	EXPECT_EQ(sizeof(mvk_variant_t) + 2, mvk_variant_size(&error));
	EXPECT_EQ(sizeof(mvk_variant_t) + 4, mvk_variant_size(&blob));
	EXPECT_EQ(sizeof(mvk_variant_t), mvk_variant_size(&number));
	EXPECT_EQ(sizeof(mvk_variant_t) + sizeof(mvk_vector_var_t) + sizeof(mvk_variant_t) + 3 +
	              sizeof(mvk_variant_t) +
	              (size_t) (vector.data.vector->values_alloc - 2) * sizeof(mvk_variant_t),
	          mvk_variant_size(&vector));

	mvk_variant_clear(&text);
	mvk_variant_clear(&error);
	mvk_variant_clear(&blob);
	mvk_variant_clear(&vector);
}

TEST(variant, vectors)
{
	const struct
	{
		std::vector<mvk_variant_t> values;
		int expected;
	} cases[] = {
	    {{}, ITEM_VALUE_TYPE_NONE},        {{ui64(1), ui64(2)}, ITEM_VALUE_TYPE_UINT64},
	    {{dbl(1)}, ITEM_VALUE_TYPE_FLOAT}, {{ui64(1), dbl(1)}, ITEM_VALUE_TYPE_STR},
	    {{none()}, ITEM_VALUE_TYPE_STR},
	};

	for (const auto &c : cases)
	{
		mvk_vector_var_t vector;

		mvk_vector_var_create(&vector);
		for (const mvk_variant_t &v : c.values)
			mvk_vector_var_append(&vector, v);

		EXPECT_EQ(c.expected, mvk_vector_var_get_type(&vector));
		mvk_vector_var_destroy(&vector);
	}

	mvk_vector_var_t vector;
	mvk_variant_t text = str("a");

	mvk_vector_var_create(&vector);
	mvk_vector_var_append(&vector, text);
	mvk_vector_var_append(&vector, ui64(1));
	mvk_vector_var_clear_ext(&vector);

	EXPECT_EQ(2, vector.values_num);
	EXPECT_EQ(MVK_VARIANT_NONE, vector.values[0].type);
	EXPECT_EQ(MVK_VARIANT_NONE, vector.values[1].type);
	mvk_vector_var_destroy(&vector);

	mvk_variant_t blob = bin("\x01\x02");
	const void *bytes;
	EXPECT_EQ(2u, mvk_variant_data_bin_get(blob.data.bin, &bytes));
	EXPECT_EQ(0, memcmp(bytes, "\x01\x02", 2));
	mvk_variant_clear(&blob);
}
