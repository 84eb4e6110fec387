/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "json/jsonpath_eval.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
/* the result text, "(none)" for a success without result, or "error: " and the error text */
std::string query(const char *document, const char *path)
{
	mvk_jsonobj_t obj;
	char *output = NULL;

	if (SUCCEED != mvk_jsonobj_open(document, &obj))
		return std::string("open: ") + mvk_json_strerror();

	int ret = mvk_jsonobj_query(&obj, path, &output);
	std::string result;

	if (SUCCEED != ret)
	{
		result = std::string("error: ") + mvk_json_strerror();
		EXPECT_EQ(nullptr, output) << path;
	}
	else if (NULL == output)
		result = "(none)";
	else
		result = output;

	mvk_free(output);
	mvk_jsonobj_clear(&obj);

	return result;
}

/* members of one object come out in hash-set order, so documents with several
 * members are queried only where the order cannot show */
TEST(JsonPathQueryTest, results)
{
	const char *nested = "{\"a\":1,\"b\":{\"a\":2}}";
	const char *store =
	    "{\"arr\":[1,2,\"3\"],\"e\":[],\"s\":\"x\",\"n\":null,\"t\":true,\"o\":{\"k\":[5]}}";
	const char *items =
	    "[{\"n\":1,\"s\":\"abc\",\"flag\":false},{\"n\":\"2\",\"s\":\"bcd\",\"flag\":\"\"},"
	    "{\"s\":\"a\",\"flag\":null},{\"n\":3,\"flag\":0},7]";
	const char *nums = "[{\"n\":1},{\"n\":\"2\"},{\"n\":3}]";

	struct
	{
		const char *document;
		const char *path;
		const char *expected;
	} cases[] = {
	    /* names, indexes and their lists */
	    {nested, "$..a", "[1,2]"},
	    {nested, "$.b.a", "2"},
	    {nested, "$['b']['a']", "2"},
	    {nested, "$.c", "(none)"},
	    {nested, "$.b.a.c", "(none)"},
	    {store, "$.s", "x"},
	    {store, "$.n", "null"},
	    {store, "$.t", "true"},
	    {store, "$.o", "{\"k\":[5]}"},
	    {store, "$['s','t']", "[true,\"x\"]"},
	    {store, "$['s','t'].first()", "true"},
	    {store, "$.arr[0]", "1"},
	    {store, "$.arr[-1]", "3"},
	    {store, "$.arr[3]", "(none)"},
	    {store, "$.arr[-4]", "(none)"},
	    {store, "$.arr[0,2]", "[\"3\",1]"},
	    {store, "$.arr[0 0]", "[1,1]"},
	    {store, "$.arr.0", "(none)"},
	    {store, "$.s[0]", "(none)"},
	    {"[[1,2],[3]]", "$[0][1]", "2"},
	    {"[[1,2],[3]]", "$['0']", "(none)"},
	    {"{\"a b\":{\"c'd\":1}}", "$['a b'][\"c'd\"]", "1"},
	    {"{\"q\":\"a\\\"b\\n\"}", "$.q", "a\"b\n"},
	    {"[\"a\\\"b\"]", "$[*]", "[\"a\\\"b\"]"},
	    /* wildcards, ranges and deep scans */
	    {store, "$.arr[*]", "[1,2,\"3\"]"},
	    {store, "$.arr.*", "[1,2,\"3\"]"},
	    {store, "$.arr[:]", "[1,2,\"3\"]"},
	    {store, "$.arr[1:]", "[2,\"3\"]"},
	    {store, "$.arr[:-1]", "[1,2]"},
	    {store, "$.arr[-2:]", "[2,\"3\"]"},
	    {store, "$.arr[-9:1]", "[1]"},
	    {store, "$.arr[:-9]", "(none)"},
	    {store, "$.arr[2:1]", "(none)"},
	    {store, "$.arr[1:99]", "[2,\"3\"]"},
	    {store, "$.e[*]", "(none)"},
	    {"[[1,[2]],{\"x\":[3]}]", "$..[0]", "[[1,[2]],1,2,3]"},
	    {"{\"x\":{\"x\":{\"x\":1}}}", "$..x", "[{\"x\":{\"x\":1}},{\"x\":1},1]"},
	    {"[1,[2,[3]]]", "$..*", "[1,[2,[3]],2,[3],3]"},
	    {"[[0,1,2],[3,4]]", "$..[1:]", "[[3,4],1,2,4]"},
	    {"{\"a\":[{\"b\":1},{\"b\":2}]}", "$.a[*].b", "[1,2]"},
	    {"{\"a\":[{\"b\":1},{\"b\":2}]}", "$.a..b.first()", "1"},
	    /* functions */
	    {store, "$.arr.length()", "3"},
	    {store, "$.arr[*].length()", "3"},
	    {store, "$.e.length()", "0"},
	    {store, "$.missing.length()", "error: cannot apply function to non-array JSON element"},
	    {store, "$.s.length()", "error: cannot apply function to non-array JSON element"},
	    {"[1,2,3,4]", "$.length()", "4"},
	    {store, "$.arr.sum()", "6"},
	    {store, "$.arr.min()", "1"},
	    {store, "$.arr.max()", "3"},
	    {"[1,2]", "$.avg()", "1.5"},
	    {"[1.25,-3,0.5]", "$.min()", "-3"},
	    {"[0.1,0.2]", "$.sum()", "0.30000000000000004"},
	    {"[0.5,0.25]", "$.sum()", "0.75"},
	    {store, "$.e.sum()", "error: cannot apply aggregation function to empty array"},
	    {store, "$.arr[5:].avg()", "error: cannot apply aggregation function to empty array"},
	    {"[1,\"x\"]", "$.max()", "error: array value is not a number or out of range: x"},
	    {"[1,[2]]", "$.min()", "error: array value type is not a number or string"},
	    {"[1,true]", "$.sum()", "error: array value type is not a number or string"},
	    {"[1e308,1e308]", "$.sum()", "error: invalid function result: INF"},
	    {store, "$.arr.first()", "1"},
	    {store, "$.arr[*].first()", "1"},
	    {store, "$.e.first()", "(none)"},
	    {store, "$.o.k.first().length()", "error: cannot apply function to non-array JSON element"},
	    {"{\"a\":[[1,2,3]]}", "$.a.first().length()", "3"},
	    {store, "$.arr.length().first()", "error: cannot apply function to non-array JSON element"},
	    /* names */
	    {store, "$.s~", "s"},
	    {store, "$.arr[1]~", "1"},
	    {store, "$.arr[1:]~", "[\"1\",\"2\"]"},
	    {store, "$.o.*~", "[\"k\"]"},
	    {store, "$.missing~", "error: cannot extract name from empty result"},
	    {store, "$~", ""},
	    {store, "$.s~~", ""},
	    {store, "$.arr[1:]~.first()", "1"},
	    /* filters */
	    {items, "$[?(@.n > 1)].n", "[\"2\",3]"},
	    {items, "$[?(@.n < 5)].flag", "[false,\"\",null,0]"},
	    {items, "$[?(@.flag)].n", "[1,3]"},
	    {items, "$[?(!@.flag)].s", "[\"bcd\",\"a\"]"},
	    {items, "$[?(@.s =~ '^a')].s", "[\"abc\",\"a\"]"},
	    {items, "$[?(@.s =~ 'c$' && @.n == 1)].s", "[\"abc\"]"},
	    {items, "$[?(@.n == 2 || @.n == 3)].n", "[\"2\",3]"},
	    {items, "$[?(@.n != 1)].n", "[\"2\",3]"},
	    {items, "$[?(@.n >= 2)].n", "[\"2\",3]"},
	    {items, "$[?(@.n <= 2)].n", "[1,\"2\"]"},
	    {nums, "$[?(@.n * 2 - 1 == 5)].n", "[3]"},
	    {nums, "$[?(@.n / 0 > 1)].n", "[1,\"2\",3]"},
	    {nums, "$[?(@.n + 1 > 2)].n", "[\"2\",3]"},
	    {items, "$[?(@.n + 1 > 2)]", "error: invalid operand '' of type 'none'"},
	    {items, "$[?(@.s == 'abc')].n", "[1]"},
	    {items, "$[?(@.s == \"a\")]~", "[\"2\"]"},
	    {items, "$[?(@.flag == 'false')].s", "[\"abc\"]"},
	    {items, "$[?(@.n == '3')].n", "[3]"},
	    {items, "$[?(@.n == 3.0)].n", "[3]"},
	    {items, "$[?((@.n))].n", "[1,\"2\",3]"},
	    {items, "$[?(@.n == $[0].n)].s", "[\"abc\"]"},
	    {items, "$[?(@.missing == $.missing)].s", "[\"abc\",\"bcd\",\"a\"]"},
	    {nums, "$[?(@.n > 1)]", "[{\"n\":\"2\"},{\"n\":3}]"},
	    {nums, "$[?(@.n > 1)].first()", "{\"n\":\"2\"}"},
	    {items, "$[?(@.n > 1)].n.first()", "2"},
	    {items, "$[?(@.n)].length()", "3"},
	    {items, "$[?(1)].length()", "5"},
	    {items, "$[?(0)]", "(none)"},
	    {items, "$[?(@.s =~ '(')]",
	     "error: invalid regular expression in JSON path: missing closing parenthesis, position 1, "
	     "flags:0x2400"},
	    {"[{\"x\":1}]", "$[?(@.s =~ '(')]", "(none)"},
	    {items, "$[?(@.s + 1 > 2)]", "error: invalid operand 'abc' of type 'string'"},
	    {items, "$[?(@.a (1))]", "error: invalid compiled expression: 1,@.a"},
	    {items, "$[?(!!@.n)]", "error: invalid compiled expression: !,@.n,!"},
	    {"{\"a\":{\"v\":1},\"b\":{\"v\":2}}", "$[?(@.v == 2)].v", "[2]"},
	    {"{\"a\":{\"v\":1},\"b\":{\"v\":2}}", "$[?(@.v == 2)]~", "[\"b\"]"},
	    {"{\"a\":[{\"v\":1},{\"v\":2,\"w\":[{\"v\":3}]}]}", "$..[?(@.v > 1)].v", "[2,3]"},
	    {"[[1],[2,3]]", "$[?(@[1])]", "[[2,3]]"},
	    {"[[1],[2,3]]", "$[?(@[0] == 2)][1]", "[3]"},
	    /* errors of the path itself */
	    {store, "$", "error: JSONPath query must start with the root object/element $."},
	    {store, "$.a[", "error: jsonpath was unexpectedly terminated"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, query(c.document, c.path)) << c.document << " " << c.path;
}

TEST(JsonPathQueryTest, scalar_root_gives_nothing)
{
	mvk_jsonobj_t obj;
	char *output = NULL;

	jsonobj_init(&obj, MVK_JSON_TYPE_NUMBER);
	jsonobj_set_number(&obj, 5);
	EXPECT_EQ(SUCCEED, mvk_jsonobj_query(&obj, "$.a", &output));
	EXPECT_EQ(nullptr, output);
	mvk_jsonobj_clear(&obj);
}

TEST(JsonPathQueryTest, query_on_text)
{
	mvk_json_brackets_t jp;
	char *output = NULL;
	const char *text = "{\"a\":[1,2]} trailing";

	jp.start = text;
	jp.end = text + 10;

	ASSERT_EQ(SUCCEED, mvk_jsonpath_query(&jp, "$.a[1]", &output));
	EXPECT_STREQ("2", output);
	mvk_free(output);

	const char *bad = "{\"a\":}";

	jp.start = bad;
	jp.end = bad + 5;
	EXPECT_EQ(FAIL, mvk_jsonpath_query(&jp, "$.a", &output));
	EXPECT_EQ(nullptr, output);
	EXPECT_NE(nullptr, strstr(mvk_json_strerror(), "at: '}'")) << mvk_json_strerror();
}

TEST(JsonPathOpenPathTest, cursors_and_errors)
{
	const char *text = "{\"data\":[10,20,{\"k\":\"v\"}],\"o\":{\"x\":true},\"s\":\"str\"}";
	mvk_json_brackets_t jp, out;

	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));

	struct
	{
		const char *path;
		const char *expected; /* the text between the cursor's bounds, or the error text */
		int ret;
	} cases[] = {
	    {"$.data[1]", "20", SUCCEED},
	    {"$.data[0]", "10", SUCCEED},
	    {"$.data[2]", "{\"k\":\"v\"}", SUCCEED},
	    {"$.data[2].k", "\"v\"", SUCCEED},
	    {"$['o']", "{\"x\":true}", SUCCEED},
	    {"$.o.x", "true", SUCCEED},
	    {"$.s", "\"str\"", SUCCEED},
	    {"$.data[3]", "array index out of bounds in jsonpath segment 2", FAIL},
	    {"$.data[-1]", "array index out of bounds in jsonpath segment 2", FAIL},
	    {"$.data[*]", "cannot use indefinite path when opening sub element", FAIL},
	    {"$.nothing", "object not found in jsonpath segment 1", FAIL},
	    {"$.data.k", "object not found in jsonpath segment 2", FAIL},
	    {"$.data.length()", "jsonpath segment 2 is not a name or index", FAIL},
	    {"$.", "jsonpath was unexpectedly terminated", FAIL},
	};

	for (const auto &c : cases)
	{
		int ret = mvk_json_open_path(&jp, c.path, &out);

		EXPECT_EQ(c.ret, ret) << c.path;

		if (SUCCEED == ret)
			EXPECT_EQ(c.expected, std::string(out.start, (size_t) (out.end - out.start + 1)))
			    << c.path;
		else
			EXPECT_STREQ(c.expected, mvk_json_strerror()) << c.path;
	}

	/* an index into something that is not an array fails without a text of its own */
	mvk_set_json_strerror("before");
	EXPECT_EQ(FAIL, mvk_json_open_path(&jp, "$.o[0]", &out));
	EXPECT_STREQ("before", mvk_json_strerror());
}
} // namespace
