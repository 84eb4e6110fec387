/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "json/tree.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string written(const mvk_jsonobj_t *obj, int expected = SUCCEED)
{
	char *str = NULL;
	size_t alloc = 0, offset = 0;

	EXPECT_EQ(expected, mvk_jsonobj_to_string(&str, &alloc, &offset, obj));

	std::string result = NULL != str ? std::string(str, offset) : "";

	mvk_free(str);

	return result;
}

/* opens a text and writes it back */
std::string round_trip(const char *text)
{
	mvk_jsonobj_t obj;

	EXPECT_EQ(SUCCEED, mvk_jsonobj_open(text, &obj)) << text;

	std::string result = written(&obj);

	mvk_jsonobj_clear(&obj);

	return result;
}

TEST(JsonTreeTest, written_back_compact)
{
	struct
	{
		const char *text;
		const char *written;
	} cases[] = {
	    {"{\"x\" : [ 1.50 , true , null ] }", "{\"x\":[1.5,true,null]}"},
	    {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
	    {"  [1,2] trailing text", "[1,2]"},
	    {"[10,10.0,0.1,1e20,-0,3.25E-1]", "[10,10,0.1,1E+20,-0,0.325]"},
	    {"[\"line\\nquote\\\" slash\\/ tab\\t\"]", "[\"line\\nquote\\\" slash/ tab\\t\"]"},
	    {"[\"\\u00e9\\ud83d\\ude00\",\"\"]", "[\"\xc3\xa9\xf0\x9f\x98\x80\",\"\"]"},
	    {"[1e999,-1e999]", "[null,null]"},
	    {"{\"\\n\":{\"\":[]}}", "{\"\\n\":{\"\":[]}}"},
	    {"[]", "[]"},
	    {"{}", "{}"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.written, round_trip(c.text)) << c.text;
}

TEST(JsonTreeTest, members_are_written_in_set_order_every_time)
{
	const char *text = "{\"one\":1,\"two\":2,\"three\":3,\"four\":4,\"five\":5,\"six\":6,\"seven\":7,"
	                   "\"eight\":8,\"nine\":9,\"ten\":10,\"eleven\":11,\"twelve\":12}";
	mvk_jsonobj_t obj;

	ASSERT_EQ(SUCCEED, mvk_jsonobj_open(text, &obj));

	std::string first = written(&obj);

	EXPECT_EQ(first, written(&obj));
	EXPECT_EQ(strlen(text), first.size());

	/* the written text opens to the same members */
	mvk_jsonobj_t again;

	ASSERT_EQ(SUCCEED, mvk_jsonobj_open(first.c_str(), &again));
	for (const char *name : {"one", "six", "twelve"})
	{
		ASSERT_NE(nullptr, mvk_jsonobj_get_value(&again, name));
		EXPECT_EQ(mvk_jsonobj_get_value(&obj, name)->data.number,
		          mvk_jsonobj_get_value(&again, name)->data.number);
	}

	mvk_jsonobj_clear(&again);
	mvk_jsonobj_clear(&obj);
}

TEST(JsonTreeTest, open_failures)
{
	struct
	{
		const char *text;
		const char *error;
		mvk_json_type_t type;
	} cases[] = {
	    {"", "invalid object format, expected opening character '{' or '[' at: ''",
	     MVK_JSON_TYPE_UNKNOWN},
	    {"null", "invalid object format, expected opening character '{' or '[' at: 'null'",
	     MVK_JSON_TYPE_UNKNOWN},
	    {"[1,{\"a\":[\"b\",x]}]", "invalid JSON object value starting character at: 'x]}]'",
	     MVK_JSON_TYPE_ARRAY},
	    {"{\"a\":\"b\",\"c\":[1,2,\"", "unexpected end of string data", MVK_JSON_TYPE_OBJECT},
	};

	for (const auto &c : cases)
	{
		mvk_jsonobj_t obj;

		EXPECT_EQ(FAIL, mvk_jsonobj_open(c.text, &obj)) << c.text;
		EXPECT_STREQ(c.error, mvk_json_strerror()) << c.text;
		EXPECT_EQ(c.type, obj.type) << c.text;
	}
}

TEST(JsonTreeTest, get_and_remove_members)
{
	mvk_jsonobj_t obj;

	ASSERT_EQ(SUCCEED, mvk_jsonobj_open("{\"a\":\"x\",\"b\":{\"c\":[1]},\"d\":[{}]}", &obj));

	mvk_jsonobj_t *b = mvk_jsonobj_get_value(&obj, "b");

	ASSERT_NE(nullptr, b);
	EXPECT_EQ(MVK_JSON_TYPE_OBJECT, b->type);
	EXPECT_EQ(nullptr, mvk_jsonobj_get_value(&obj, "missing"));
	EXPECT_EQ(nullptr, mvk_jsonobj_get_value(mvk_jsonobj_get_value(&obj, "d"), "x"));
	EXPECT_EQ(nullptr, mvk_jsonobj_get_value(mvk_jsonobj_get_value(&obj, "a"), "a"));

	mvk_jsonobj_remove_value(&obj, "missing");
	mvk_jsonobj_remove_value(mvk_jsonobj_get_value(&obj, "d"), "x");
	EXPECT_EQ(3, obj.data.object.num_data);

	mvk_jsonobj_remove_value(&obj, "b");
	mvk_jsonobj_remove_value(&obj, "a");
	EXPECT_EQ(nullptr, mvk_jsonobj_get_value(&obj, "b"));
	EXPECT_EQ("{\"d\":[{}]}", written(&obj));

	mvk_jsonobj_clear(&obj);
}

TEST(JsonTreeTest, unknown_node_type_fails)
{
	mvk_jsonobj_t obj;

	jsonobj_init(&obj, MVK_JSON_TYPE_UNKNOWN);
	EXPECT_EQ("", written(&obj, FAIL));
	EXPECT_STREQ("unknown json object with type: 0", mvk_json_strerror());

	/* a hand-built array holding a bad node fails as a whole */
	mvk_jsonobj_t *bad = (mvk_jsonobj_t *) mvk_malloc(NULL, sizeof(mvk_jsonobj_t));

	jsonobj_init(bad, MVK_JSON_TYPE_INT);
	jsonobj_init(&obj, MVK_JSON_TYPE_ARRAY);
	mvk_vector_jsonobj_ptr_append(&obj.data.array, bad);
	written(&obj, FAIL);
	EXPECT_STREQ("unknown json object with type: 2", mvk_json_strerror());
	mvk_jsonobj_clear(&obj);
}

TEST(JsonTreeTest, references)
{
	mvk_jsonobj_t obj;
	mvk_vector_jsonobj_ref_t refs, copy;

	ASSERT_EQ(SUCCEED, mvk_jsonobj_open("{\"a\":[1,2]}", &obj));
	mvk_vector_jsonobj_ref_create(&refs);
	mvk_vector_jsonobj_ref_create(&copy);

	mvk_vector_jsonobj_ref_add_object(&refs, "a", mvk_jsonobj_get_value(&obj, "a"));
	EXPECT_EQ(3, refs.values_alloc);
	mvk_vector_jsonobj_ref_add_string(&refs, "", "computed");
	mvk_vector_jsonobj_ref_add_string(&refs, "1", "x");
	mvk_vector_jsonobj_ref_add_string(&refs, "2", "y");
	EXPECT_EQ(4, refs.values_num);

	mvk_vector_jsonobj_ref_copy(&copy, &refs);
	ASSERT_EQ(4, copy.values_num);
	EXPECT_EQ(1, copy.values[0].external);
	EXPECT_EQ(refs.values[0].value, copy.values[0].value);
	EXPECT_EQ(0, copy.values[1].external);
	EXPECT_NE(refs.values[1].value, copy.values[1].value);
	EXPECT_STREQ("computed", copy.values[1].value->data.string);
	EXPECT_STREQ("2", copy.values[3].name);

	jsonobj_clear_ref_vector(&refs);
	EXPECT_EQ(0, refs.values_num);
	EXPECT_EQ("[1,2]", written(copy.values[0].value));
	jsonobj_clear_ref_vector(&copy);

	mvk_vector_jsonobj_ref_destroy(&refs);
	mvk_vector_jsonobj_ref_destroy(&copy);
	mvk_jsonobj_clear(&obj);
}
} // namespace
