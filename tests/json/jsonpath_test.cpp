/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "json/jsonpath.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
std::string compile_error(const char *path)
{
	mvk_jsonpath_t jsonpath;

	if (SUCCEED == mvk_jsonpath_compile(path, &jsonpath))
	{
		mvk_jsonpath_clear(&jsonpath);
		return "compiled";
	}

	return mvk_json_strerror();
}

std::vector<std::string> names(const mvk_jsonpath_segment_t *segment)
{
	std::vector<std::string> result;

	for (const mvk_jsonpath_list_node_t *node = segment->data.list.values; NULL != node;
	     node = node->next)
	{
		if (MVK_JSONPATH_LIST_NAME == segment->data.list.type)
			result.push_back(jsonpath_list_name(node));
		else
			result.push_back(std::to_string(jsonpath_list_index(node)));
	}

	return result;
}

std::string postfix(const mvk_jsonpath_segment_t *segment)
{
	std::string result;

	for (int i = 0; i < segment->data.expression.tokens.values_num; i++)
	{
		const mvk_jsonpath_token_t *token = segment->data.expression.tokens.values[i];

		if (0 != i)
			result += ' ';

		if (MVK_JSONPATH_TOKEN_GROUP_OPERAND == jsonpath_token_group(token->type))
			result += token->text;
		else
			result += jsonpath_token_symbol(token->type);
	}

	return result;
}

const char *const unsupported = "unsupported construct in jsonpath starting with: ";
const char *const terminated = "jsonpath was unexpectedly terminated";
const char *const root = "JSONPath query must start with the root object/element $.";

TEST(JsonPathCompileTest, error_texts)
{
	struct
	{
		const char *path;
		std::string error;
	} cases[] = {
	    {"$", root},
	    {"", root},
	    {"a.b", root},
	    {"$...a", std::string(unsupported) + "\".a\""},
	    {"$..", terminated},
	    {"$.", terminated},
	    {"$a", std::string(unsupported) + "\"a\""},
	    {"$[1:2:3]", std::string(unsupported) + "\":3]\""},
	    {"$[1,2:3]", std::string(unsupported) + "\":3]\""},
	    {"$[]", std::string(unsupported) + "\"]\""},
	    {"$[1", terminated},
	    {"$[1,]", std::string(unsupported) + "\"]\""},
	    {"$[,1]", std::string(unsupported) + "\",1]\""},
	    {"$[1-2]", std::string(unsupported) + "\"-2]\""},
	    {"$[-]", std::string(unsupported) + "\"-]\""},
	    {"$[1x]", std::string(unsupported) + "\"x]\""},
	    {"$['']", std::string(unsupported) + "\"'']\""},
	    {"$['a',]", std::string(unsupported) + "\"]\""},
	    {"$['a',,'b']", std::string(unsupported) + "\",'b']\""},
	    {"$['a\\x']", std::string(unsupported) + "\"\\x']\""},
	    {"$['a", terminated},
	    {"$['a' x]", std::string(unsupported) + "\"x]\""},
	    {"$[x]", std::string(unsupported) + "\"x]\""},
	    {"$[*", terminated},
	    {"$[* 1]", std::string(unsupported) + "\"1]\""},
	    {"$.count()", std::string(unsupported) + "\"count()\""},
	    {"$.a(", std::string(unsupported) + "\"(\""},
	    {"$.a~.b", std::string(unsupported) + "\"b\""},
	    {"$.length().a", std::string(unsupported) + "\"a\""},
	    {"$.length()[0]", std::string(unsupported) + "\"[0]\""},
	    {"$[?(@.a == +1)]", std::string(unsupported) + "\"+1)]\""},
	    {"$[?(@ == 1)]", root},
	    {"$[?($ == 1)]", root},
	    {"$[?(@.a[*] == 1)]", std::string(unsupported) + "\"[*] == 1)]\""},
	    {"$[?(@.a[-1] == 1)]", std::string(unsupported) + "\"[-1] == 1)]\""},
	    {"$[?(@..a == 1)]", std::string(unsupported) + "\"..a == 1)]\""},
	    {"$[?(@.a == 1]", std::string(unsupported) + "\"]\""},
	    {"$[?(@.a == 1", terminated},
	    {"$[?@.a]", std::string(unsupported) + "\"@.a]\""},
	    {"$[?(@.a = 1)]", std::string(unsupported) + "\"= 1)]\""},
	    {"$[?(@.a & 1)]", std::string(unsupported) + "\"& 1)]\""},
	    {"$[?(@.a | 1)]", std::string(unsupported) + "\"| 1)]\""},
	    {"$[?(@.a 1)]", std::string(unsupported) + "\"1)]\""},
	    {"$[?(== 1)]", std::string(unsupported) + "\"== 1)]\""},
	    {"$[?(@.a !)]", std::string(unsupported) + "\"!)]\""},
	    {"$[?()]", std::string(unsupported) + "\")]\""},
	    {"$[?(@.a == 1e)]", std::string(unsupported) + "\"1e)]\""},
	    {"$[?(@.a == 1e5.1)]", std::string(unsupported) + "\"1e5.1)]\""},
	    {"$[?(@.a == 1e999)]", std::string(unsupported) + "\"1e999)]\""},
	    {"$[?(@.a == 'x)]", terminated},
	    {"$[?(@.a == 'x\\y')]", std::string(unsupported) + "\"\\y')]\""},
	    {"$[?(@['a\\x'] == 1)]", std::string(unsupported) + "\"\\x']\""},
	    {"$[?(@.a == 1)", terminated},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.error, compile_error(c.path)) << c.path;
}

TEST(JsonPathCompileTest, accepted_forms)
{
	const char *paths[] = {
	    "$.a",
	    "$['a' 'b']",
	    "$[1 2]",
	    "$[:]",
	    "$[2:]",
	    "$[:-1]",
	    "$.length",
	    "$.length()",
	    "$.a~",
	    "$.a.length().first()",
	    "$..[0]",
	    "$.a.min( )",
	    "$[ 'a' ]",
	    "$[\"a'b\"]",
	    "$[?(@.a - 1 > 0)]",
	    "$[?(-1 < @.a)]",
	    "$[?(!(@.a))]",
	    "$[?(@['a b'][0] == $.x)]",
	    "$[?(@.a =~ '^x' || @.b != \"y\")]",
	    "$.$x_1",
	    "$[?(1.5e+3 >= -.5)]",
	};

	for (const char *path : paths)
		EXPECT_EQ("compiled", compile_error(path)) << path;
}

TEST(JsonPathCompileTest, segments_and_flags)
{
	struct
	{
		const char *path;
		int segments;
		int last_type;
		int definite;
		int first_match;
		int detached;
		std::vector<std::string> list;
	} cases[] = {
	    {"$..a", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 1, {"a"}},
	    {"$.a.b[0]", 3, MVK_JSONPATH_SEGMENT_MATCH_LIST, 1, 1, 0, {"0"}},
	    {"$.a.first()", 2, MVK_JSONPATH_SEGMENT_FUNCTION, 1, 1, 0, {}},
	    {"$.*.first()", 2, MVK_JSONPATH_SEGMENT_FUNCTION, 0, 1, 0, {}},
	    {"$['a','b']", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 0, {"b", "a"}},
	    {"$['a','a']", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 1, 1, 0, {"a"}},
	    {"$['a' 'b']", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 0, {"b", "a"}},
	    {"$['a\\'b\\\\',\"c'\"]", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 0, {"c'", "a'b\\"}},
	    {"$[1,-2]", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 0, {"-2", "1"}},
	    {"$[1,1]", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 1, 1, 0, {"1"}},
	    {"$[1 1]", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 0, {"1", "1"}},
	    {"$[1 2]", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 0, {"2", "1"}},
	    {"$.0", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 1, 1, 0, {"0"}},
	    {"$.length", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 1, 1, 0, {"length"}},
	    {"$.length()", 1, MVK_JSONPATH_SEGMENT_FUNCTION, 1, 1, 0, {}},
	    {"$.a~", 2, MVK_JSONPATH_SEGMENT_FUNCTION, 1, 1, 0, {}},
	    {"$.*", 1, MVK_JSONPATH_SEGMENT_MATCH_ALL, 0, 0, 0, {}},
	    {"$..*", 1, MVK_JSONPATH_SEGMENT_MATCH_ALL, 0, 0, 1, {}},
	    {"$..['x']", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 0, 0, 1, {"x"}},
	    {"$.[0]", 1, MVK_JSONPATH_SEGMENT_MATCH_LIST, 1, 1, 0, {"0"}},
	};

	for (const auto &c : cases)
	{
		mvk_jsonpath_t jsonpath;

		ASSERT_EQ(SUCCEED, mvk_jsonpath_compile(c.path, &jsonpath)) << c.path;
		ASSERT_EQ(c.segments, jsonpath.segments_num) << c.path;

		const mvk_jsonpath_segment_t *last = &jsonpath.segments[jsonpath.segments_num - 1];

		EXPECT_EQ(c.last_type, last->type) << c.path;
		EXPECT_EQ(c.definite, jsonpath.definite) << c.path;
		EXPECT_EQ(c.first_match, jsonpath.first_match) << c.path;
		EXPECT_EQ(c.detached, last->detached) << c.path;

		if (MVK_JSONPATH_SEGMENT_MATCH_LIST == last->type)
		{
			EXPECT_EQ(c.list, names(last)) << c.path;
		}

		mvk_jsonpath_clear(&jsonpath);
		EXPECT_EQ(nullptr, jsonpath.segments);
	}
}

TEST(JsonPathCompileTest, ranges)
{
	struct
	{
		const char *path;
		unsigned int flags;
		int start;
		int end;
	} cases[] = {
	    {"$[:]", 0, 0, 0},         {"$[2:]", MVK_JSONPATH_RANGE_START, 2, 0},
	    {"$[-1:]", 1, -1, 0},      {"$[:3]", MVK_JSONPATH_RANGE_END, 0, 3},
	    {"$[ 1 : -2 ]", 3, 1, -2}, {"$[99999999999:]", 1, 2147483647, 0},
	};

	for (const auto &c : cases)
	{
		mvk_jsonpath_t jsonpath;

		ASSERT_EQ(SUCCEED, mvk_jsonpath_compile(c.path, &jsonpath)) << c.path;
		ASSERT_EQ(MVK_JSONPATH_SEGMENT_MATCH_RANGE, jsonpath.segments[0].type) << c.path;
		EXPECT_EQ(c.flags, jsonpath.segments[0].data.range.flags) << c.path;
		EXPECT_EQ(c.start, jsonpath.segments[0].data.range.start) << c.path;
		EXPECT_EQ(c.end, jsonpath.segments[0].data.range.end) << c.path;
		EXPECT_EQ(0, jsonpath.definite) << c.path;
		mvk_jsonpath_clear(&jsonpath);
	}
}

TEST(JsonPathCompileTest, filters_in_postfix_with_index_keys)
{
	struct
	{
		const char *path;
		const char *postfix;
		const char *relative_path; /* null: no index key */
		const char *value;
	} cases[] = {
	    {"$[?(@.a == 'x')]", "@.a x ==", "@.a", "x"},
	    {"$[?('x' == @.a && @.b > 1)]", "x @.a == @.b 1 > &&", "@.a", "x"},
	    {"$[?(@.b > 1 && @.a == 10.0)]", "@.b 1 > @.a 10.0 == &&", "@.a", "10.0"},
	    {"$[?(@.a == 'x' && @.b == 'y')]", "@.a x == @.b y == &&", "@.a", "x"},
	    {"$[?(@.a == 'x' && @.b)]", "@.a x == @.b &&", "@.a", "x"},
	    {"$[?(@.a == 'x' && 'y')]", "@.a x == y &&", NULL, NULL},
	    {"$[?(@.a == 'x' || @.b)]", "@.a x == @.b ||", NULL, NULL},
	    {"$.*[?(@.a == 'x')]", "@.a x ==", NULL, NULL},
	    {"$..[?(@.a == 'x')]", "@.a x ==", NULL, NULL},
	    {"$.a[?(@.a == $.b)]", "@.a $.b ==", NULL, NULL},
	    {"$[?(!(@.a == 'x'))]", "@.a x == !", NULL, NULL},
	    {"$[?(@.a - 1 > 0)]", "@.a 1 - 0 >", NULL, NULL},
	    {"$[?(-1 < @.a)]", "-1 @.a <", NULL, NULL},
	    {"$[?(1 + 2 * 3 - 4 / 2)]", "1 2 3 * + 4 2 / -", NULL, NULL},
	    {"$[?((1 + 2) * 3)]", "1 2 + 3 *", NULL, NULL},
	    {"$[?(@.a || @.b && @.c)]", "@.a @.b @.c && ||", NULL, NULL},
	    {"$[?(!@.a == 1)]", "@.a ! 1 ==", NULL, NULL},
	    {"$[?(!!@.a)]", "! @.a !", NULL, NULL},
	    {"$[?(@.a (1))]", "1 @.a", NULL, NULL},
	    {"$[?(@.s =~ \"^a\\\"\")]", "@.s ^a\" =~", NULL, NULL},
	    {"$[?(@.a == 'x')][?(@.b == 'y')]", "@.b y ==", NULL, NULL},
	};

	for (const auto &c : cases)
	{
		mvk_jsonpath_t jsonpath;

		ASSERT_EQ(SUCCEED, mvk_jsonpath_compile(c.path, &jsonpath))
		    << c.path << ": " << mvk_json_strerror();

		const mvk_jsonpath_segment_t *last = &jsonpath.segments[jsonpath.segments_num - 1];

		ASSERT_EQ(MVK_JSONPATH_SEGMENT_MATCH_EXPRESSION, last->type) << c.path;
		EXPECT_EQ(c.postfix, postfix(last)) << c.path;
		EXPECT_EQ(0, jsonpath.definite) << c.path;

		if (NULL == c.relative_path)
		{
			EXPECT_EQ(nullptr, last->data.expression.relative_path) << c.path;
			EXPECT_EQ(nullptr, last->data.expression.value) << c.path;
		}
		else
		{
			ASSERT_NE(nullptr, last->data.expression.relative_path) << c.path;
			ASSERT_NE(nullptr, last->data.expression.value) << c.path;
			EXPECT_STREQ(c.relative_path, last->data.expression.relative_path->text) << c.path;
			EXPECT_STREQ(c.value, last->data.expression.value->text) << c.path;
		}

		mvk_jsonpath_clear(&jsonpath);
	}
}

TEST(JsonPathCompileTest, token_table)
{
	EXPECT_EQ(MVK_JSONPATH_TOKEN_GROUP_OPERAND, jsonpath_token_group(MVK_JSONPATH_TOKEN_CONST_NUM));
	EXPECT_EQ(MVK_JSONPATH_TOKEN_GROUP_OPERATOR1, jsonpath_token_group(MVK_JSONPATH_TOKEN_OP_NOT));
	EXPECT_EQ(MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, jsonpath_token_group(MVK_JSONPATH_TOKEN_OP_REGEXP));
	EXPECT_EQ(MVK_JSONPATH_TOKEN_GROUP_NONE, jsonpath_token_group(MVK_JSONPATH_TOKEN_PAREN_LEFT));
	EXPECT_EQ(3, jsonpath_token_precedence(MVK_JSONPATH_TOKEN_OP_DIV));
	EXPECT_EQ(12, jsonpath_token_precedence(MVK_JSONPATH_TOKEN_OP_OR));
	EXPECT_STREQ("=~", jsonpath_token_symbol(MVK_JSONPATH_TOKEN_OP_REGEXP));
	EXPECT_STREQ("?", jsonpath_token_symbol(0));
	EXPECT_STREQ("?", jsonpath_token_symbol(99));
}

TEST(JsonPathCompileTest, failure_leaves_record_untouched)
{
	mvk_jsonpath_t jsonpath;

	memset(&jsonpath, 0x5a, sizeof(jsonpath));

	mvk_jsonpath_t copy = jsonpath;

	EXPECT_EQ(FAIL, mvk_jsonpath_compile("$.a[?(@.b == 1)].c[", &jsonpath));
	EXPECT_EQ(0, memcmp(&copy, &jsonpath, sizeof(jsonpath)));
}
} // namespace
