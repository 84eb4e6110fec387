/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/function.h"
#include "common/macro.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(FunctionTest, validate)
{
	struct
	{
		const char *expr;
		int ret;
		size_t open_pos, close_pos;
		const char *error;
	} cases[] = {
	    {"func(1,\"a,b\")", SUCCEED, 4, 12, ""},
	    {"f()", SUCCEED, 1, 2, ""},
	    {"last( \"a\" , b)+1", SUCCEED, 4, 13, ""},
	    {"f(\"a\\\")\")", SUCCEED, 1, 8, ""},
	    {"func(\"a\"x)", FAIL, 4, 0,
	     "Incorrect function 'func' expression. Check expression part starting from: \"a\"x"},
	    {"func(\"a", FAIL, 4, 0,
	     "Incorrect function 'func' expression. Check expression part starting from: \"a"},
	    {"func(1", FAIL, 4, 0,
	     "Incorrect function 'func' expression. Check expression part starting from: 1"},
	    {"Func(1)", FAIL, 99, 0, "Incorrect function expression: Func(1)"},
	    {"func", FAIL, 99, 0, "Incorrect function expression: func"},
	    {"(1)", FAIL, 99, 0, "Incorrect function expression: (1)"},
	};

	for (const auto &c : cases)
	{
		size_t open_pos = 99, close_pos = 0;
		char error[128] = "";

		EXPECT_EQ(c.ret, mvk_function_validate(c.expr, &open_pos, &close_pos, error, sizeof(error)))
		    << c.expr;
		EXPECT_EQ(c.open_pos, open_pos) << c.expr;
		EXPECT_EQ(c.close_pos, close_pos) << c.expr;
		EXPECT_STREQ(c.error, error) << c.expr;
	}

	/* a caller whose close_pos is not below open_pos gets the short text */
	size_t open_pos = 0, close_pos = 50;
	char error[128];

	EXPECT_EQ(FAIL, mvk_function_validate("func(\"a\"x)", &open_pos, &close_pos, error, sizeof(error)));
	EXPECT_STREQ("Incorrect function expression: func(\"a\"x)", error);

	size_t length = 0;

	EXPECT_EQ(SUCCEED, mvk_function_validate_parameters("1, \"a\" ,x", &length));
	EXPECT_EQ(9u, length);
	EXPECT_EQ(FAIL, mvk_function_validate_parameters("\"a", &length));
}

TEST(FunctionTest, find)
{
	struct
	{
		const char *expr;
		int ret;
		size_t func_start, open_pos, close_pos;
		const char *error;
	} cases[] = {
	    {"{$M}>5m and min(1)<3", SUCCEED, 12, 15, 17, ""},
	    {"not last(/h/k)", SUCCEED, 4, 8, 13, ""},
	    {"\"min(1)\" or max(2)", SUCCEED, 12, 15, 17, ""},
	    {"{{#A}.f()} + avg(1)", SUCCEED, 13, 16, 18, ""},
	    {"x > 1 or y(2)", SUCCEED, 9, 10, 12, ""},
	    {"1 + 2", FAIL, 0, 0, 0, "Incorrect function expression: 1 + 2"},
	    {"min(\"a\"b)", FAIL, 0, 0, 0,
	     "Incorrect function 'min' expression. Check expression part starting from: \"a\"b"},
	};

	for (const auto &c : cases)
	{
		size_t func_start = 0, open_pos = 0, close_pos = 0;
		char error[128] = "";

		EXPECT_EQ(c.ret,
		          mvk_function_find(c.expr, &func_start, &open_pos, &close_pos, error, sizeof(error)))
		    << c.expr;

		if (SUCCEED != c.ret)
		{
			EXPECT_STREQ(c.error, error) << c.expr;
			continue;
		}

		EXPECT_EQ(c.func_start, func_start) << c.expr;
		EXPECT_EQ(c.open_pos, open_pos) << c.expr;
		EXPECT_EQ(c.close_pos, close_pos) << c.expr;
	}
}

TEST(FunctionTest, parameter_location)
{
	struct
	{
		const char *expr;
		int form; /* 0 plain, 1 trigger, 2 discovery with escapes */
		const char *param;
		size_t end_pos;
	} cases[] = {
	    {"  abc, d", 0, "abc", 5},
	    {"\"a,b\" , c", 0, "\"a,b\"", 6},
	    {"\"a\\\"b\",c", 0, "\"a\\\"b\"", 6},
	    {"\"a\\\\\",c", 0, "\"a\\\\\",c", 7},
	    {"\"a\\\\\",c", 1, "\"a\\\\\"", 5},
	    {"\"open", 0, "\"open", 5},
	    {"x)y", 0, "x", 1},
	    {"{$M:\"a,b\"},c", 0, "{$M:\"a", 6},
	    {"{$M:\"a,b\"},c", 1, "{$M:\"a,b\"}", 10},
	    {"{#A},c", 1, "{#A}", 4},
	    {"{{#A}.regsub(\"a\", 1)},c", 2, "{{#A}.regsub(\"a\", 1)}", 21},
	    {"", 0, "", 0},
	};

	for (const auto &c : cases)
	{
		size_t start = 99, length = 99, end_pos = 99;

		if (0 == c.form)
			mvk_function_param_parse(c.expr, &start, &length, &end_pos);
		else if (1 == c.form)
			mvk_trigger_function_param_parse(c.expr, &start, &length, &end_pos);
		else
			mvk_lld_function_param_parse(c.expr, 1, &start, &length, &end_pos);

		EXPECT_EQ(c.param, std::string(c.expr + start, length)) << c.expr;
		EXPECT_EQ(c.end_pos, end_pos) << c.expr;
	}
}

TEST(FunctionTest, parameters)
{
	EXPECT_EQ(0, mvk_function_param_parse_count(""));
	EXPECT_EQ(1, mvk_function_param_parse_count("1"));
	EXPECT_EQ(2, mvk_function_param_parse_count("1,2"));
	EXPECT_EQ(1, mvk_function_param_parse_count("1,"));
	EXPECT_EQ(2, mvk_function_param_parse_count(",,"));
	EXPECT_EQ(2, mvk_function_param_parse_count("\"a,b\",c"));

	struct
	{
		const char *params;
		int n;
		const char *value; /* null: no such parameter */
	} cases[] = {
	    {"\"a\\\"b\", c", 1, "a\"b"},
	    {"\"a\\\"b\", c", 2, "c"},
	    {"\"a\\\"b\", c", 3, NULL},
	    {"", 1, NULL},
	    {"1,", 2, NULL},
	    {"\"x\\\\y\"", 1, "x\\y"},
	};

	for (const auto &c : cases)
	{
		char *value = mvk_function_get_param_dyn(c.params, c.n);

		EXPECT_STREQ(c.value, value) << c.params << " " << c.n;
		mvk_free(value);
	}
}

TEST(FunctionTest, unquote_and_quote)
{
	struct
	{
		const char *param;
		int escapes;
		const char *unquoted;
		int quoted;
	} unquote[] = {
	    {"abc", 1, "abc", 0},         {"\"a\\\"b\"", 1, "a\"b", 1},
	    {"\"a\\\\b\"", 1, "a\\b", 1}, {"\"a\\\\b\"", 0, "a\\\\b", 1},
	    {"\"a\\nb\"", 1, "a\\nb", 1}, {"", 1, "", 0},
	    {"\"\"", 1, "", 1},
	};

	for (const auto &c : unquote)
	{
		int quoted = -1;
		char *out = c.escapes
		                ? mvk_function_param_unquote_dyn(c.param, strlen(c.param), &quoted)
		                : mvk_function_param_unquote_dyn_compat(c.param, strlen(c.param), &quoted);

		EXPECT_STREQ(c.unquoted, out) << c.param;
		EXPECT_EQ(c.quoted, quoted) << c.param;
		mvk_free(out);
	}

	struct
	{
		const char *param;
		int forced, escapes;
		int ret;
		const char *result;
	} quote[] = {
	    {"abc", 0, 0, SUCCEED, "abc"},         {"a,b", 0, 0, SUCCEED, "\"a,b\""},
	    {"a)b", 0, 1, SUCCEED, "\"a)b\""},     {" a", 0, 0, SUCCEED, "\" a\""},
	    {"a\\b", 1, 1, SUCCEED, "\"a\\\\b\""}, {"a\"b", 1, 0, SUCCEED, "\"a\\\"b\""},
	    {"a,b\\", 0, 0, FAIL, "a,b\\"},        {"a,b\\", 0, 1, SUCCEED, "\"a,b\\\\\""},
	    {"ab\\", 0, 0, SUCCEED, "ab\\"},
	};

	for (const auto &c : quote)
	{
		char *param = mvk_strdup(NULL, c.param);

		EXPECT_EQ(c.ret, mvk_function_param_quote(&param, c.forced, c.escapes)) << c.param;
		EXPECT_STREQ(c.result, param) << c.param;

		/* a quoted parameter reads back as it was */
		if (SUCCEED == c.ret && '"' == *param && '"' != *c.param)
		{
			int quoted;
			char *back =
			    mvk_function_param_unquote_dyn_ext(param, strlen(param), &quoted, c.escapes);

			EXPECT_STREQ(c.param, back) << c.param;
			mvk_free(back);
		}

		mvk_free(param);
	}
}

TEST(FunctionTest, kinds)
{
	EXPECT_EQ(MVK_FUNC_KIND_TREND, mvk_get_function_type("trendavg"));
	EXPECT_EQ(MVK_FUNC_KIND_TREND, mvk_get_function_type("baselinedev"));
	EXPECT_EQ(MVK_FUNC_KIND_NODATA, mvk_get_function_type("nodata"));
	EXPECT_EQ(MVK_FUNC_KIND_HISTORY, mvk_get_function_type("nodata2"));
	EXPECT_EQ(MVK_FUNC_KIND_HISTORY, mvk_get_function_type("last"));
}
} // namespace
