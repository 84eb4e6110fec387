/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "json/node.h"
#include "json/parser.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace
{
/* the validator's verdict: the length of the container, or the error text */
std::string verdict(const std::string &text)
{
	char *error = NULL;
	size_t len = mvk_json_validate(text.c_str(), &error);
	std::string result;

	if (0 != len)
	{
		EXPECT_EQ(nullptr, error) << text;
		result = std::to_string(len);
	}
	else
	{
		EXPECT_NE(nullptr, error) << text;
		result = NULL != error ? error : "(no message)";
	}

	mvk_free(error);

	/* without an error out-parameter the verdict is the same */
	EXPECT_EQ(len, mvk_json_validate(text.c_str(), NULL)) << text;

	return result;
}

std::string nested(int levels, const std::string &inner)
{
	return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonParserTest, verdicts)
{
	struct
	{
		const char *text;
		const char *verdict;
	} cases[] = {
	    {"[]", "2"},
	    {"{}", "2"},
	    {"  [ 1 , 2 ]  ", "9"},
	    {"\t\r\n{ \"a\" : [ true , false , null , -0 , 1.5e+3 , 1. , 2E-2 ] }\n", "59"},
	    {"{\"a\":{\"b\":[{}]}}", "16"},
	    {"[\"\\u0000\\\"\\/\\\\\\b\\f\\n\\r\\t\"]", "26"},
	    {"[\"\\ud83d\\ude00\\u00e9\\u20AC\"]", "28"},
	    {"[\"\x7f\xff\xc3\"]", "7"},
	    {"{\"a\":1,\"a\":2}", "13"},
	    {"1", "invalid object format, expected opening character '{' or '[' at: '1'"},
	    {"\"a\"", "invalid object format, expected opening character '{' or '[' at: '\"a\"'"},
	    {"", "invalid object format, expected opening character '{' or '[' at: ''"},
	    {"  ", "invalid object format, expected opening character '{' or '[' at: ''"},
	    {"{} x", "invalid character following JSON object at: 'x'"},
	    {"[][]", "invalid character following JSON object at: '[]'"},
	    {"{\"a\":1,}", "invalid object name at: '}'"},
	    {"{1:2}", "invalid object name at: '1:2}'"},
	    {"{\"a\" 1}", "invalid object name/value separator at: '1}'"},
	    {"{\"a\"", "invalid object name/value separator at: ''"},
	    {"{\"a\":1 \"b\":2}", "invalid object format, expected closing character '}' at: '\"b\":2}'"},
	    {"{\"a\":1", "invalid object format, expected closing character '}' at: ''"},
	    {"[1 2]", "invalid array format, expected closing character ']' at: '2]'"},
	    {"[1.2.3]", "invalid array format, expected closing character ']' at: '.3]'"},
	    {"[nullx]", "invalid array format, expected closing character ']' at: 'x]'"},
	    {"[1,]", "invalid JSON object value starting character at: ']'"},
	    {"[x]", "invalid JSON object value starting character at: 'x]'"},
	    {"[", "unexpected end of object value"},
	    {"{\"a\": ", "unexpected end of object value"},
	    {"[\"abc", "unexpected end of string data"},
	    {"[\"\\", "invalid escape sequence in string at: '\\'"},
	    {"[\"\\u12\"]", "invalid escape sequence in string at: '\\u12\"]'"},
	    {"[\"\\ud83d\"]", "invalid escape sequence in string at: '\\ud83d\"]'"},
	    {"[\"\\udc00\"]", "invalid escape sequence in string at: '\\udc00\"]'"},
	    {"[\"\\ud83d\\u0041\"]", "invalid escape sequence in string at: '\\ud83d\\u0041\"]'"},
	    {"[\"\\x\"]", "invalid escape sequence in string data at: '\\x\"]'"},
	    {"[\"a\tb\"]", "invalid control character in string data at: '\tb\"]'"},
	    {"[\"\x01\"]", "invalid control character in string data at: '\x01\"]'"},
	    {"[01]", "invalid numeric value format at: '01]'"},
	    {"[-01]", "invalid numeric value format at: '-01]'"},
	    {"[-]", "invalid numeric value format at: '-]'"},
	    {"[-.5]", "invalid numeric value format at: '-.5]'"},
	    {"[1e]", "invalid power value of number in E notation at: ']'"},
	    {"[1e+]", "invalid power value of number in E notation at: ']'"},
	    {"[1e", "unexpected end of numeric value"},
	    {"[1E-", "unexpected end of numeric value"},
	    {"[nul]", "invalid literal value at: 'nul]'"},
	    {"[tru", "invalid literal value at: 'tru'"},
	    {"[False]", "invalid JSON object value starting character at: 'False]'"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.verdict, verdict(c.text)) << c.text;
}

TEST(JsonParserTest, depth_limit)
{
	EXPECT_EQ(std::to_string(2 * 65 + 1), verdict(nested(65, "1")));
	EXPECT_EQ("JSON depth exceeds 64 at: '1" + std::string(66, ']') + "'", verdict(nested(66, "1")));
	EXPECT_EQ(std::to_string(2 * 66), verdict(nested(66, "")));
	EXPECT_EQ("JSON depth exceeds 64 at: '[]" + std::string(66, ']') + "'", verdict(nested(67, "")));

	/* objects count alike */
	std::string objects;

	for (int i = 0; i < 65; i++)
		objects += "{\"a\":";
	EXPECT_EQ(std::to_string(objects.size() + 2 + 65), verdict(objects + "[]" + std::string(65, '}')));
	EXPECT_EQ("JSON depth exceeds 64 at: '1]" + std::string(65, '}') + "'",
	          verdict(objects + "[ 1]" + std::string(65, '}')));

	/* a deep text fails at the limit instead of exhausting the stack */
	std::string deep(1000000, '[');

	EXPECT_EQ(0u, mvk_json_validate(deep.c_str(), NULL));
}

TEST(JsonParserTest, error_quotes_at_most_128_bytes)
{
	std::string head = "[\"" + std::string(1000 - 2 - 2 - 10, 'a') + "\",";
	std::string tail = "x123456789";

	ASSERT_EQ(1000u, (head + tail).size());
	EXPECT_EQ("invalid JSON object value starting character at: 'x123456789'", verdict(head + tail));

	head = "[\"" + std::string(1000 - 2 - 2 - 500, 'a') + "\",";
	tail = "y" + std::string(499, 'z');
	ASSERT_EQ(1000u, (head + tail).size());
	EXPECT_EQ("invalid JSON object value starting character at: 'y" + std::string(127, 'z') + "...'",
	          verdict(head + tail));

	tail = "y" + std::string(127, 'z');
	EXPECT_EQ("invalid JSON object value starting character at: '" + tail + "'", verdict(head + tail));
}

TEST(JsonParserTest, error_out_parameter_is_replaced)
{
	char *error = mvk_strdup(NULL, "old message");

	EXPECT_EQ(0u, mvk_json_validate("[x]", &error));
	EXPECT_STREQ("invalid JSON object value starting character at: 'x]'", error);
	EXPECT_EQ(0u, json_error("plain", NULL, &error));
	EXPECT_STREQ("plain", error);
	mvk_free(error);
}

TEST(JsonParserTest, value_lengths_include_leading_whitespace)
{
	EXPECT_EQ(4u, json_parse_value("  12,", NULL, 0, NULL));
	EXPECT_EQ(5u, json_parse_value("\"a\\\"\"]", NULL, 0, NULL));
	EXPECT_EQ(4u, json_parse_value("null", NULL, 0, NULL));
	EXPECT_EQ(7u, json_parse_value(" [1, 2]", NULL, 0, NULL));
	EXPECT_EQ(0u, json_parse_value("", NULL, 0, NULL));
	EXPECT_EQ(0u, json_parse_value("1", NULL, 65, NULL));
}

TEST(JsonParserTest, building_keeps_the_last_of_repeated_names)
{
	mvk_jsonobj_t obj;
	const char *text = "{\"a\":1,\"b\":[\"x\",{\"c\":null}],\"a\":{\"d\":\"\\u00e9\"}}";

	jsonobj_init(&obj, MVK_JSON_TYPE_UNKNOWN);
	ASSERT_EQ(strlen(text), json_parse_object(text, &obj, 0, NULL));
	ASSERT_EQ(MVK_JSON_TYPE_OBJECT, obj.type);
	EXPECT_EQ(2, obj.data.object.num_data);

	mvk_jsonobj_el_t key, *el;

	key.name = (char *) "a";
	ASSERT_NE(nullptr, el = (mvk_jsonobj_el_t *) mvk_hashset_search(&obj.data.object, &key));
	ASSERT_EQ(MVK_JSON_TYPE_OBJECT, el->value.type);
	key.name = (char *) "d";
	ASSERT_NE(nullptr, el = (mvk_jsonobj_el_t *) mvk_hashset_search(&el->value.data.object, &key));
	ASSERT_EQ(MVK_JSON_TYPE_STRING, el->value.type);
	EXPECT_STREQ("\xc3\xa9", el->value.data.string);

	key.name = (char *) "b";
	ASSERT_NE(nullptr, el = (mvk_jsonobj_el_t *) mvk_hashset_search(&obj.data.object, &key));
	ASSERT_EQ(MVK_JSON_TYPE_ARRAY, el->value.type);
	ASSERT_EQ(2, el->value.data.array.values_num);
	EXPECT_STREQ("x", el->value.data.array.values[0]->data.string);
	EXPECT_EQ(MVK_JSON_TYPE_OBJECT, el->value.data.array.values[1]->type);

	mvk_jsonobj_clear(&obj);
}

TEST(JsonParserTest, building_failure_leaves_a_clearable_node)
{
	const char *texts[] = {
	    "{\"a\":[1,2,{\"b\":\"c\"}],\"d\":x}",
	    "[\"a\",{\"b\":[true,\"\\ud800\"]}]",
	    "{\"a\":\"b\",\"c\"}",
	    "[[[[1,2,[\"s\"],]]]]",
	};

	for (const char *text : texts)
	{
		mvk_jsonobj_t obj;
		char *error = NULL;

		jsonobj_init(&obj, MVK_JSON_TYPE_UNKNOWN);
		if ('{' == *text)
			EXPECT_EQ(0u, json_parse_object(text, &obj, 0, &error)) << text;
		else
			EXPECT_EQ(0u, json_parse_array(text, &obj, 0, &error)) << text;
		EXPECT_NE(nullptr, error);
		mvk_free(error);
		mvk_jsonobj_clear(&obj);
	}
}

TEST(JsonParserTest, building_numbers_and_literals)
{
	mvk_jsonobj_t obj;
	const char *text = "[ -1.5e2 , 0 , 1. , true , false , null , \"\" ]";

	jsonobj_init(&obj, MVK_JSON_TYPE_UNKNOWN);
	ASSERT_EQ(strlen(text), json_parse_array(text, &obj, 0, NULL));
	ASSERT_EQ(7, obj.data.array.values_num);

	mvk_jsonobj_t **v = obj.data.array.values;

	EXPECT_EQ(MVK_JSON_TYPE_NUMBER, v[0]->type);
	EXPECT_EQ(-150.0, v[0]->data.number);
	EXPECT_EQ(0.0, v[1]->data.number);
	EXPECT_EQ(1.0, v[2]->data.number);
	EXPECT_EQ(MVK_JSON_TYPE_TRUE, v[3]->type);
	EXPECT_EQ(MVK_JSON_TYPE_FALSE, v[4]->type);
	EXPECT_EQ(MVK_JSON_TYPE_NULL, v[5]->type);
	EXPECT_EQ(MVK_JSON_TYPE_STRING, v[6]->type);
	EXPECT_STREQ("", v[6]->data.string);

	mvk_jsonobj_clear(&obj);
	EXPECT_EQ(MVK_JSON_TYPE_ARRAY, obj.type);
}
} // namespace
