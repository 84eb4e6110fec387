/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/macro.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
std::string at(const char *text, const mvk_strloc_t &loc)
{
	return std::string(text + loc.l, loc.r - loc.l + 1);
}

TEST(MacroTest, classes_and_whole_texts)
{
	EXPECT_EQ(SUCCEED, mvk_is_macro_char('A'));
	EXPECT_EQ(SUCCEED, mvk_is_macro_char('.'));
	EXPECT_EQ(FAIL, mvk_is_macro_char('a'));
	EXPECT_EQ(SUCCEED, mvk_is_function_char('z'));
	EXPECT_EQ(FAIL, mvk_is_function_char('Z'));
	EXPECT_EQ(SUCCEED, mvk_is_strict_macro("{HOST.TARGET.IP}"));
	EXPECT_EQ(FAIL, mvk_is_strict_macro("{HOST.NAME}"));

	struct
	{
		const char *text;
		int discovery;
		int user;
	} cases[] = {
	    {"{#A}", SUCCEED, FAIL}, {"{#}", FAIL, FAIL},     {"{#a}", FAIL, FAIL},
	    {"{#A}x", FAIL, FAIL},   {"{$A}", FAIL, SUCCEED}, {"{$A:\"x\"}", FAIL, SUCCEED},
	    {"{$A}x", FAIL, FAIL},   {"{$}", FAIL, FAIL},     {"{$", FAIL, FAIL},
	};

	for (const auto &c : cases)
	{
		EXPECT_EQ(c.discovery, mvk_is_discovery_macro(c.text)) << c.text;
		EXPECT_EQ(c.user, mvk_is_user_macro(c.text)) << c.text;
	}
}

TEST(MacroTest, user_macro_parse)
{
	struct
	{
		const char *macro;
		int want_op;
		int ret;
		int macro_end, context_start, context_end;
		int op;
	} cases[] = {
	    {"{$A}", 1, SUCCEED, 3, 0, 0, 0},
	    {"{$A:ctx}", 1, SUCCEED, 7, 4, 6, 0},
	    {"{$A: \"x\\\"y\" }", 1, SUCCEED, 12, 5, 10, 0},
	    {"{$A:regex:^a}", 1, SUCCEED, 12, 10, 11, 8},
	    {"{$A:regex:^a}", 0, SUCCEED, 12, 4, 11, 0},
	    {"{$A.B_1:}", 1, SUCCEED, 8, 8, 7, 0},
	    {"{$}", 1, FAIL, 0, 0, 0, 0},
	    {"{$a}", 1, FAIL, 0, 0, 0, 0},
	    {"{$A:\"x}", 1, FAIL, 0, 0, 0, 0},
	    {"{$A:\"x\"y}", 1, FAIL, 0, 0, 0, 0},
	    {"{$A:x", 1, FAIL, 0, 0, 0, 0},
	    {"{$A", 1, FAIL, 0, 0, 0, 0},
	};

	for (const auto &c : cases)
	{
		int macro_end = -1, context_start = -1, context_end = -1;
		unsigned char op = 99;

		ASSERT_EQ(c.ret, mvk_user_macro_parse(c.macro, &macro_end, &context_start, &context_end,
		                                      c.want_op ? &op : NULL))
		    << c.macro;

		if (SUCCEED != c.ret)
			continue;

		EXPECT_EQ(c.macro_end, macro_end) << c.macro;
		EXPECT_EQ(c.context_start, context_start) << c.macro;
		EXPECT_EQ(c.context_end, context_end) << c.macro;
		if (c.want_op)
		{
			EXPECT_EQ(c.op, op) << c.macro;
		}
	}
}

TEST(MacroTest, user_macro_name_and_context)
{
	struct
	{
		const char *macro;
		const char *name;
		const char *context; /* null: none */
		int length;
	} cases[] = {
	    {"{$A: \"b\\\"c\"}", "{$A}", "b\"c", 12},
	    {"{$A:regex:^x}rest", "{$A}", "^x", 13},
	    {"{$MACRO}", "{$MACRO}", NULL, 8},
	    {"{$M:plain text}", "{$M}", "plain text", 15},
	};

	for (const auto &c : cases)
	{
		char *name = NULL, *context = mvk_strdup(NULL, "previous");
		int length = 0;
		unsigned char op;

		ASSERT_EQ(SUCCEED, mvk_user_macro_parse_dyn(c.macro, &name, &context, &length, &op))
		    << c.macro;
		EXPECT_STREQ(c.name, name) << c.macro;
		EXPECT_STREQ(c.context, context) << c.macro;
		EXPECT_EQ(c.length, length) << c.macro;
		mvk_free(name);
		mvk_free(context);
	}
}

TEST(MacroTest, context_quoting)
{
	struct
	{
		const char *context;
		int force;
		const char *quoted; /* null: refused */
	} cases[] = {
	    {"abc", 0, "abc"},         {"a}b", 0, "\"a}b\""},   {"x\"y", 1, "\"x\\\"y\""},
	    {" lead", 0, "\" lead\""}, {"\"q", 0, "\"\\\"q\""}, {"a}b\\", 0, NULL},
	    {"ab\\", 1, "ab\\"},       {"", 1, "\"\""},
	};

	for (const auto &c : cases)
	{
		char *error = NULL;
		char *quoted = mvk_user_macro_quote_context_dyn(c.context, c.force, &error);

		EXPECT_STREQ(c.quoted, quoted) << c.context;

		if (NULL == c.quoted)
		{
			EXPECT_EQ("quoted context \"" + std::string(c.context) +
			              "\" cannot end with '\\' character",
			          std::string(NULL != error ? error : ""));
		}
		else
		{
			/* what quoting gives, unquoting takes back */
			char *back = mvk_user_macro_unquote_context_dyn(quoted, (int) strlen(quoted));

			EXPECT_STREQ(c.context, back) << c.context;
			mvk_free(back);
		}

		mvk_free(quoted);
		mvk_free(error);
	}
}

TEST(MacroTest, macro_lists_and_indexes)
{
	const char *list[] = {"{HOST.IP}", "{HOST.NAME}", NULL};
	const char *text = "x{HOST.IP}{HOST.IP3}{HOST.IP0}{HOST.IP12}{ITEM}";
	struct
	{
		mvk_strloc_t loc;
		const char *found;
		int N;
	} cases[] = {
	    {{1, 9}, "{HOST.IP}", 1}, {{10, 19}, "{HOST.IP}", 3}, {{20, 29}, NULL, -1},
	    {{30, 40}, NULL, -1},     {{41, 46}, NULL, -1},
	};

	for (const auto &c : cases)
	{
		int N = -1;

		EXPECT_STREQ(c.found, mvk_macro_in_list(text, c.loc, list, &N)) << at(text, c.loc);
		EXPECT_EQ(c.N, N) << at(text, c.loc);
	}

	int N = 0;
	const char *func = "{{ABC.DEF2}.last()}";
	mvk_strloc_t macro = {1, 10};
	char *name = mvk_get_macro_from_func(func, &macro, &N);

	EXPECT_STREQ("{ABC.DEF}", name);
	EXPECT_EQ(2, N);
	mvk_free(name);

	const char *user = "{{$M}.last()}";

	N = 0;
	macro = {1, 4};
	name = mvk_get_macro_from_func(user, &macro, &N);
	EXPECT_STREQ("{$M}", name);
	EXPECT_EQ(0, N);
	mvk_free(name);

	mvk_token_t token;

	ASSERT_EQ(SUCCEED, mvk_token_find("{HOST.IP2}", 0, &token, 0));
	EXPECT_EQ(1, mvk_is_indexed_macro("{HOST.IP2}", &token));
	ASSERT_EQ(SUCCEED, mvk_token_find("{HOST.IP}", 0, &token, 0));
	EXPECT_EQ(0, mvk_is_indexed_macro("{HOST.IP}", &token));
	ASSERT_EQ(SUCCEED, mvk_token_find("{{HOST.IP4}.f()}", 0, &token, 0));
	EXPECT_EQ(1, mvk_is_indexed_macro("{{HOST.IP4}.f()}", &token));
}

TEST(MacroTest, strloc_compare)
{
	mvk_strloc_t loc = {2, 4};

	EXPECT_EQ(0, mvk_strloc_cmp("abcde", &loc, "cde", 3));
	EXPECT_EQ(-1, mvk_strloc_cmp("abcde", &loc, "cdef", 4));
	EXPECT_EQ(1, mvk_strloc_cmp("abcde", &loc, "cd", 2));
	EXPECT_EQ(-1, mvk_strloc_cmp("abcde", &loc, "cdf", 3));
	EXPECT_EQ(1, mvk_strloc_cmp("abcde", &loc, "cda", 3));
}

/* a case names only the parts its token kind has */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct found
{
	const char *text;
	int search;
	int pos;
	int type;        /* 0: nothing found */
	const char *loc; /* the whole token */
	const char *part1, *part2, *part3, *part4;
};

/* the parts of a token in the order the token kinds list them */
std::vector<std::string> parts(const char *text, const mvk_token_t &token)
{
	switch (token.type)
	{
	case MVK_TK_OBJECT_ID:
	case MVK_TK_MACRO:
	case MVK_TK_LLD_MACRO:
	case MVK_TK_VAR_MACRO:
		return {at(text, token.data.macro.name)};
	case MVK_TK_USER_MACRO:
		return {at(text, token.data.user_macro.name),
		        0 == token.data.user_macro.context.l ? "" : at(text, token.data.user_macro.context)};
	case MVK_TK_FUNC_MACRO:
	case MVK_TK_LLD_FUNC_MACRO:
	case MVK_TK_USER_FUNC_MACRO:
	case MVK_TK_VAR_FUNC_MACRO:
		return {at(text, token.data.func_macro.macro), at(text, token.data.func_macro.func),
		        at(text, token.data.func_macro.func_param)};
	case MVK_TK_SIMPLE_MACRO:
		return {at(text, token.data.simple_macro.host), at(text, token.data.simple_macro.key),
		        at(text, token.data.simple_macro.func), at(text, token.data.simple_macro.func_param)};
	case MVK_TK_REFERENCE:
		return {std::to_string(token.data.reference.index)};
	case MVK_TK_EXPR_MACRO:
		return {at(text, token.data.expression_macro.expression)};
	default:
		return {};
	}
}

TEST(MacroTest, token_find)
{
	const found cases[] = {
	    {"a {ABCD.EFGH} b", 0, 0, MVK_TK_MACRO, "{ABCD.EFGH}", "ABCD.EFGH"},
	    {"{ABC.DEF.name}", 0, 0, MVK_TK_MACRO, "{ABC.DEF.name}", "ABC.DEF.name"},
	    {"{ABC.DEF.\"a b\"}", 0, 0, MVK_TK_MACRO, "{ABC.DEF.\"a b\"}", "ABC.DEF.\"a b\""},
	    {"{host} {A}", 0, 0, MVK_TK_MACRO, "{A}", "A"},
	    {"{ABC.DEF.x.Y}", 0, 0, 0, NULL},
	    {"{A}{B}", 0, 1, MVK_TK_MACRO, "{B}", "B"},
	    {"x $1 {A}", MVK_TK_FIND_REFERENCES, 0, MVK_TK_REFERENCE, "$1", "1"},
	    {"$x {A} $2", MVK_TK_FIND_REFERENCES, 0, MVK_TK_MACRO, "{A}", "A"},
	    {"$x {A} $2", MVK_TK_FIND_REFERENCES, 3, MVK_TK_MACRO, "{A}", "A"},
	    {"$x {A} $2", MVK_TK_FIND_REFERENCES, 4, MVK_TK_REFERENCE, "$2", "2"},
	    {"\"{A}\" {B}", MVK_TK_FIND_SKIP_QUOTED, 0, MVK_TK_MACRO, "{B}", "B"},
	    {"\"\\\"{A}\" {B}", MVK_TK_FIND_SKIP_QUOTED, 0, MVK_TK_MACRO, "{B}", "B"},
	    {"\"{A}\" {B}", 0, 0, MVK_TK_MACRO, "{A}", "A"},
	    {"{123}", 0, 0, MVK_TK_OBJECT_ID, "{123}", "123"},
	    {"{1A}", 0, 0, MVK_TK_MACRO, "{1A}", "1A"},
	    {"{#IF.NAME}", 0, 0, MVK_TK_LLD_MACRO, "{#IF.NAME}", "IF.NAME"},
	    {"{$M:\"c\"}", 0, 0, MVK_TK_USER_MACRO, "{$M:\"c\"}", "M", "\"c\""},
	    {"{$M}", 0, 0, MVK_TK_USER_MACRO, "{$M}", "M", ""},
	    {"{{ABCD.EFGH}.func(\"a\", \"b\")}", 0, 0, MVK_TK_FUNC_MACRO, "{{ABCD.EFGH}.func(\"a\", \"b\")}",
	     "{ABCD.EFGH}", "func(\"a\", \"b\")", "(\"a\", \"b\")"},
	    {"{{#A}.regsub(\"(.*)\", \\1)}", 0, 0, MVK_TK_LLD_FUNC_MACRO, "{{#A}.regsub(\"(.*)\", \\1)}",
	     "{#A}", "regsub(\"(.*)\", \\1)", "(\"(.*)\", \\1)"},
	    {"{{$M}.f() }", 0, 0, MVK_TK_USER_FUNC_MACRO, "{{$M}.f() }", "{$M}", "f()", "()"},
	    {"{{?1+1}.fmtnum(2)}", MVK_TK_FIND_EXPR_MACRO, 0, MVK_TK_FUNC_MACRO, "{{?1+1}.fmtnum(2)}",
	     "{?1+1}", "fmtnum(2)", "(2)"},
	    {"{{?1+1}.fmtnum(2)}", 0, 0, 0, NULL},
	    {"{{A}.F()}", 0, 0, MVK_TK_MACRO, "{A}", "A"},
	    {"{{a}.f()}", MVK_TK_FIND_VAR_MACRO, 0, MVK_TK_VAR_FUNC_MACRO, "{{a}.f()}", "{a}", "f()", "()"},
	    {"{?func(/host/key)}", MVK_TK_FIND_EXPR_MACRO, 0, MVK_TK_EXPR_MACRO, "{?func(/host/key)}",
	     "func(/host/key)"},
	    {"{?\"}\" + {$M:\"}\"}}", MVK_TK_FIND_EXPR_MACRO, 0, MVK_TK_EXPR_MACRO, "{?\"}\" + {$M:\"}\"}}",
	     "\"}\" + {$M:\"}\"}"},
	    {"{?}", MVK_TK_FIND_EXPR_MACRO, 0, 0, NULL},
	    {"{?func(/host/key)}", 0, 0, 0, NULL},
	    {"{host:key[a].func()}", MVK_TK_FIND_SIMPLE_MACRO, 0, MVK_TK_SIMPLE_MACRO, "{host:key[a].func()}",
	     "host", "key[a]", "func()", "()"},
	    {"{host:key.last(0) }", MVK_TK_FIND_SIMPLE_MACRO, 0, MVK_TK_SIMPLE_MACRO, "{host:key.last(0) }",
	     "host", "key", "last(0)", "(0)"},
	    {"{h:{ITEM.KEY}.min(1)}", MVK_TK_FIND_SIMPLE_MACRO, 0, MVK_TK_SIMPLE_MACRO,
	     "{h:{ITEM.KEY}.min(1)}", "h", "{ITEM.KEY}", "min(1)", "(1)"},
	    {"{{HOST.HOST}:k.last()}", MVK_TK_FIND_SIMPLE_MACRO, 0, MVK_TK_SIMPLE_MACRO,
	     "{{HOST.HOST}:k.last()}", "{HOST.HOST}", "k", "last()", "()"},
	    {"{host:key[a].func()}", 0, 0, 0, NULL},
	    {"{host:.func()}", MVK_TK_FIND_SIMPLE_MACRO, 0, 0, NULL},
	    {"{a}", MVK_TK_FIND_VAR_MACRO, 0, MVK_TK_VAR_MACRO, "{a}", "a"},
	    {"{}", 0, 0, 0, NULL},
	    {"{", 0, 0, 0, NULL},
	    {"abc", 0, 0, 0, NULL},
	};

	for (const auto &c : cases)
	{
		mvk_token_t token;
		int ret = mvk_token_find(c.text, c.pos, &token, c.search);

		if (0 == c.type)
		{
			EXPECT_EQ(FAIL, ret) << c.text << " found type " << token.type;
			continue;
		}

		ASSERT_EQ(SUCCEED, ret) << c.text;
		EXPECT_EQ(c.type, token.type) << c.text;
		EXPECT_EQ(c.loc, at(c.text, token.loc)) << c.text;

		std::vector<std::string> expected;

		for (const char *part : {c.part1, c.part2, c.part3, c.part4})
		{
			if (NULL != part)
				expected.push_back(part);
		}

		EXPECT_EQ(expected, parts(c.text, token)) << c.text;
	}
}

TEST(MacroTest, token_find_locations_are_offsets_of_the_whole_text)
{
	mvk_token_t token;

	ASSERT_EQ(SUCCEED, mvk_token_find("a {ABCD.EFGH} b", 0, &token, 0));
	EXPECT_EQ(2u, token.loc.l);
	EXPECT_EQ(12u, token.loc.r);
	EXPECT_EQ(3u, token.data.macro.name.l);
	EXPECT_EQ(11u, token.data.macro.name.r);

	ASSERT_EQ(SUCCEED, mvk_token_find("x $1 {A}", 0, &token, MVK_TK_FIND_REFERENCES));
	EXPECT_EQ(2u, token.loc.l);
	EXPECT_EQ(3u, token.loc.r);
	EXPECT_EQ(1, token.data.reference.index);
}
} // namespace
