/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
TEST(JsonReaderTest, open)
{
	mvk_json_brackets_t jp;
	const char *text = "  {}";

	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));
	EXPECT_EQ(text + 2, jp.start);
	EXPECT_EQ(text + 3, jp.end);

	text = "\n[1,[2]] \t";
	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));
	EXPECT_EQ(text + 1, jp.start);
	EXPECT_EQ(text + 7, jp.end);

	mvk_set_json_strerror("untouched");
	EXPECT_EQ(FAIL, mvk_json_open("", &jp));
	EXPECT_EQ(FAIL, mvk_json_open(" \t\r\n", &jp));
	EXPECT_STREQ("untouched", mvk_json_strerror());

	struct
	{
		const char *text;
		const char *error;
	} failures[] = {
	    {"{} x", "cannot parse as a valid JSON object: invalid character following JSON object at: 'x'"},
	    {" abc",
	     "cannot parse as a valid JSON object: invalid object format, expected opening character '{' "
	     "or '[' at: 'abc'"},
	    {"{\"a\":\"b", "cannot parse as a valid JSON object: unexpected end of string data"},
	    {"[1,2",
	     "cannot parse as a valid JSON object: invalid array format, expected closing character ']' at: "
	     "''"},
	};

	for (const auto &f : failures)
	{
		EXPECT_EQ(FAIL, mvk_json_open(f.text, &jp)) << f.text;
		EXPECT_STREQ(f.error, mvk_json_strerror()) << f.text;
	}

	/* the error text is cut to the thread's buffer */
	std::string long_name(300, 'n');

	ASSERT_EQ(SUCCEED, mvk_json_open("{}", &jp));
	EXPECT_EQ(nullptr, mvk_json_pair_by_name(&jp, long_name.c_str()));
	EXPECT_EQ(254u, strlen(mvk_json_strerror()));
}

TEST(JsonReaderTest, empty_containers)
{
	const char *texts[] = {"[]", "[ ]", "{}", "{\n}"};

	for (const char *text : texts)
	{
		mvk_json_brackets_t jp;

		ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));
		EXPECT_EQ(nullptr, mvk_json_next(&jp, NULL)) << text;
		EXPECT_EQ(0, mvk_json_count(&jp)) << text;
		EXPECT_EQ(2 == strlen(text) ? SUCCEED : FAIL, mvk_json_object_is_empty(&jp)) << text;
	}
}

TEST(JsonReaderTest, members_are_found_past_brackets_inside_strings)
{
	const char *text = "{\"a\":\"x,}\",\"b\":[1,{\"c\":2}],\"q\\\"\":\"]\\\"[\" , \"e\" : {\"f\":[]}}";
	mvk_json_brackets_t jp, b, e, inner;

	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));
	EXPECT_EQ(4, mvk_json_count(&jp));

	ASSERT_EQ(SUCCEED, mvk_json_brackets_by_name(&jp, "b", &b));
	EXPECT_EQ('[', *b.start);
	EXPECT_EQ(2, mvk_json_count(&b));

	const char *p = mvk_json_next(&b, NULL);

	ASSERT_NE(nullptr, p = mvk_json_next(&b, p));
	ASSERT_EQ(SUCCEED, mvk_json_brackets_open(p, &inner));

	char buf[16];
	mvk_json_type_t type;

	ASSERT_EQ(SUCCEED, mvk_json_value_by_name(&inner, "c", buf, sizeof(buf), &type));
	EXPECT_STREQ("2", buf);
	EXPECT_EQ(MVK_JSON_TYPE_INT, type);

	ASSERT_EQ(SUCCEED, mvk_json_value_by_name(&jp, "q\"", buf, sizeof(buf), &type));
	EXPECT_STREQ("]\"[", buf);

	ASSERT_EQ(SUCCEED, mvk_json_brackets_by_name(&jp, "e", &e));
	EXPECT_EQ(1, mvk_json_count(&e));

	/* a scalar cannot be opened as a container */
	EXPECT_EQ(FAIL, mvk_json_brackets_by_name(&jp, "a", &inner));
	EXPECT_STREQ(
	    "cannot open JSON object or array \"\"x,}\",\"b\":[1,{\"c\":2}],\"q\\\"\":\"]\\\"[\" , \"e\" : "
	    "{\"f\":[]}}\"",
	    mvk_json_strerror());

	EXPECT_EQ(FAIL, mvk_json_brackets_by_name(&jp, "zz", &inner));
	EXPECT_STREQ("cannot find pair with name \"zz\"", mvk_json_strerror());
}

TEST(JsonReaderTest, names_in_order)
{
	const char *text = "{\"a\":1, \"b\" :{\"x\":[1,2]},\"a\":\"second\",\"\\u00e9\":null}";
	mvk_json_brackets_t jp;
	std::vector<std::string> names;
	char name[8];

	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));

	for (const char *p = NULL; NULL != (p = mvk_json_pair_next(&jp, p, name, sizeof(name)));)
		names.push_back(name);

	EXPECT_EQ((std::vector<std::string>{"a", "b", "a", "\xc3\xa9"}), names);

	/* the first of repeated names wins */
	char buf[16];

	ASSERT_EQ(SUCCEED, mvk_json_value_by_name(&jp, "a", buf, sizeof(buf), NULL));
	EXPECT_STREQ("1", buf);

	/* a name too long for the lookup buffer is never matched */
	std::string long_name(2048, 'n');
	std::string long_text = "{\"" + long_name + "\":1}";

	ASSERT_EQ(SUCCEED, mvk_json_open(long_text.c_str(), &jp));
	EXPECT_EQ(nullptr, mvk_json_pair_by_name(&jp, long_name.c_str()));
	long_name.pop_back();
	long_text = "{\"" + long_name + "\":1}";
	ASSERT_EQ(SUCCEED, mvk_json_open(long_text.c_str(), &jp));
	EXPECT_NE(nullptr, mvk_json_pair_by_name(&jp, long_name.c_str()));
}

TEST(JsonReaderTest, values_fit_or_fail)
{
	const char *text = "{\"s\":\"abc\",\"n\":12345,\"t\":true,\"f\":false,\"z\":null,\"o\":{},\"a\":[1],"
	                   "\"e\":\"\\u00e9\\u20ac\\ud83d\\ude00\"}";
	mvk_json_brackets_t jp;

	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));

	struct
	{
		const char *name;
		size_t size;
		int result;
		const char *value;
		mvk_json_type_t type;
	} cases[] = {
	    {"s", 3, FAIL, NULL, MVK_JSON_TYPE_STRING},
	    {"s", 4, SUCCEED, "abc", MVK_JSON_TYPE_STRING},
	    {"n", 5, FAIL, NULL, MVK_JSON_TYPE_INT},
	    {"n", 6, SUCCEED, "12345", MVK_JSON_TYPE_INT},
	    {"t", 4, FAIL, NULL, MVK_JSON_TYPE_TRUE},
	    {"t", 5, SUCCEED, "true", MVK_JSON_TYPE_TRUE},
	    {"f", 6, SUCCEED, "false", MVK_JSON_TYPE_FALSE},
	    {"z", 1, SUCCEED, "", MVK_JSON_TYPE_NULL},
	    {"z", 0, FAIL, NULL, MVK_JSON_TYPE_NULL},
	    {"o", 16, FAIL, NULL, MVK_JSON_TYPE_UNKNOWN},
	    {"a", 16, FAIL, NULL, MVK_JSON_TYPE_UNKNOWN},
	    {"e", 9, FAIL, NULL, MVK_JSON_TYPE_STRING},
	    {"e", 10, SUCCEED, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", MVK_JSON_TYPE_STRING},
	    {"missing", 16, FAIL, NULL, MVK_JSON_TYPE_UNKNOWN},
	};

	for (const auto &c : cases)
	{
		char buf[16];
		mvk_json_type_t type = MVK_JSON_TYPE_UNKNOWN;

		EXPECT_EQ(c.result, mvk_json_value_by_name(&jp, c.name, buf, c.size, &type))
		    << c.name << c.size;
		EXPECT_EQ(c.type, type) << c.name << c.size;
		if (NULL != c.value)
		{
			EXPECT_STREQ(c.value, buf) << c.name;
		}
	}

	char *dyn = NULL;
	size_t dyn_alloc = 0;
	mvk_json_type_t type;

	ASSERT_EQ(SUCCEED, mvk_json_value_by_name_dyn(&jp, "n", &dyn, &dyn_alloc, &type));
	EXPECT_EQ(6u, dyn_alloc);
	EXPECT_STREQ("12345", dyn);
	ASSERT_EQ(SUCCEED, mvk_json_value_by_name_dyn(&jp, "z", &dyn, &dyn_alloc, &type));
	EXPECT_EQ(MVK_JSON_TYPE_NULL, type);
	EXPECT_STREQ("", dyn);
	ASSERT_EQ(SUCCEED, mvk_json_value_by_name_dyn(&jp, "e", &dyn, &dyn_alloc, &type));
	EXPECT_EQ(strlen("\"\\u00e9\\u20ac\\ud83d\\ude00\"") + 1, dyn_alloc);
	EXPECT_STREQ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", dyn);
	EXPECT_EQ(FAIL, mvk_json_value_by_name_dyn(&jp, "o", &dyn, &dyn_alloc, &type));
	mvk_free(dyn);
}

TEST(JsonReaderTest, decodevalue_dyn_allocates_the_text_length)
{
	char *buf = NULL;
	size_t size = 0;
	mvk_json_type_t type;

	ASSERT_NE(nullptr, mvk_json_decodevalue_dyn("12345]", &buf, &size, &type));
	EXPECT_EQ(6u, size);
	EXPECT_STREQ("12345", buf);
	EXPECT_EQ(MVK_JSON_TYPE_INT, type);

	/* a large enough buffer is kept */
	ASSERT_NE(nullptr, mvk_json_decodevalue_dyn("\"ab\"", &buf, &size, &type));
	EXPECT_EQ(6u, size);
	EXPECT_STREQ("ab", buf);
	mvk_free(buf);

	EXPECT_EQ(nullptr, mvk_json_decodevalue_dyn("[1]", &buf, &size, &type));
	EXPECT_EQ(nullptr, buf);
}

TEST(JsonReaderTest, elements_step_by_step)
{
	const char *text = "[1, \"two\" ,null,true,{\"x\":[3]},-2.5e3,\"\\\"\"]";
	mvk_json_brackets_t jp;

	ASSERT_EQ(SUCCEED, mvk_json_open(text, &jp));
	EXPECT_EQ(7, mvk_json_count(&jp));

	std::vector<std::string> values;
	std::vector<int> types;
	char buf[32];
	mvk_json_type_t type;
	const char *p = NULL;

	while (NULL != (p = mvk_json_next(&jp, p)))
	{
		if (MVK_JSON_TYPE_OBJECT == mvk_json_valuetype(p))
		{
			values.push_back("{}");
			types.push_back(MVK_JSON_TYPE_OBJECT);
			continue;
		}

		const char *after = mvk_json_decodevalue(p, buf, sizeof(buf), &type);

		ASSERT_NE(nullptr, after);
		values.push_back(buf);
		types.push_back(type);

		/* the position after a value steps on as well as the value's start */
		EXPECT_EQ(mvk_json_next(&jp, p), mvk_json_next(&jp, after));
	}

	EXPECT_EQ((std::vector<std::string>{"1", "two", "", "true", "{}", "-2.5e3", "\""}), values);
	EXPECT_EQ((std::vector<int>{2, 1, 5, 6, 4, 2, 1}), types);

	values.clear();
	for (p = NULL; NULL != (p = mvk_json_next_value(&jp, p, buf, sizeof(buf), &type));)
		values.push_back(buf);
	/* stepping by value stops at the object */
	EXPECT_EQ((std::vector<std::string>{"1", "two", "", "true"}), values);

	char *dyn = NULL;
	size_t dyn_alloc = 0;

	ASSERT_NE(nullptr, p = mvk_json_next_value_dyn(&jp, NULL, &dyn, &dyn_alloc, &type));
	ASSERT_NE(nullptr, mvk_json_next_value_dyn(&jp, p, &dyn, &dyn_alloc, &type));
	EXPECT_STREQ("two", dyn);
	mvk_free(dyn);
}

TEST(JsonReaderTest, value_types)
{
	struct
	{
		const char *text;
		mvk_json_type_t type;
	} cases[] = {
	    {"\"a\"", MVK_JSON_TYPE_STRING}, {"-1", MVK_JSON_TYPE_INT},      {"7", MVK_JSON_TYPE_INT},
	    {"[", MVK_JSON_TYPE_ARRAY},      {"{", MVK_JSON_TYPE_OBJECT},    {"nullx", MVK_JSON_TYPE_NULL},
	    {"true", MVK_JSON_TYPE_TRUE},    {"false", MVK_JSON_TYPE_FALSE}, {"nul", MVK_JSON_TYPE_UNKNOWN},
	    {"x", MVK_JSON_TYPE_UNKNOWN},    {"", MVK_JSON_TYPE_UNKNOWN},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.type, mvk_json_valuetype(c.text)) << c.text;

	mvk_json_valuetype("?bad");
	EXPECT_STREQ("invalid type of JSON value \"?bad\"", mvk_json_strerror());
}

TEST(JsonReaderTest, escapes_decode_to_utf8)
{
	struct
	{
		const char *escape; /* what follows the backslash */
		const char *bytes;
		size_t moved;
	} cases[] = {
	    {"\"", "\"", 1},
	    {"/", "/", 1},
	    {"\\", "\\", 1},
	    {"b", "\b", 1},
	    {"f", "\f", 1},
	    {"n", "\n", 1},
	    {"r", "\r", 1},
	    {"t", "\t", 1},
	    {"u0041", "A", 5},
	    {"u007F", "\x7f", 5},
	    {"u0080", "\xc2\x80", 5},
	    {"u00e9", "\xc3\xa9", 5},
	    {"u07ff", "\xdf\xbf", 5},
	    {"u0800", "\xe0\xa0\x80", 5},
	    {"u20AC", "\xe2\x82\xac", 5},
	    {"ud7ff", "\xed\x9f\xbf", 5},
	    {"ue000", "\xee\x80\x80", 5},
	    {"uffff", "\xef\xbf\xbf", 5},
	    {"ud800\\udc00", "\xf0\x90\x80\x80", 11},
	    {"ud83d\\ude00", "\xf0\x9f\x98\x80", 11},
	    {"udbff\\udfff", "\xf4\x8f\xbf\xbf", 11},
	    {"u0000", "", 5},
	    {"x", NULL, 0},
	    {"u12", NULL, 0},
	    {"u12g4", NULL, 0},
	    {"udc00", NULL, 0},
	    {"ud83d", NULL, 0},
	    {"ud83dx", NULL, 0},
	    {"ud83d\\u0041", NULL, 0},
	    {"ud83d\\ud83d", NULL, 0},
	    {"ud83d\\n", NULL, 0},
	    {"", NULL, 0},
	};

	for (const auto &c : cases)
	{
		const char *p = c.escape;
		unsigned char bytes[4] = {0xaa, 0xaa, 0xaa, 0xaa};
		unsigned int n = mvk_json_decode_character(&p, bytes);

		if (NULL == c.bytes)
		{
			EXPECT_EQ(0u, n) << c.escape;
			EXPECT_EQ(c.escape, p) << c.escape;
			continue;
		}

		size_t len = 0 == *c.bytes ? 1 : strlen(c.bytes);

		EXPECT_EQ(len, n) << c.escape;
		EXPECT_EQ(0, memcmp(c.bytes, bytes, len)) << c.escape;
		EXPECT_EQ(c.escape + c.moved, p) << c.escape;
	}
}

TEST(JsonReaderTest, copy_string_needs_room_for_the_zero_byte)
{
	char buf[8];

	EXPECT_EQ(nullptr, json_copy_string("\"abc\"", buf, 3));
	EXPECT_STREQ("", json_copy_string("\"abc\"", buf, 4));
	EXPECT_STREQ("abc", buf);
	EXPECT_EQ(nullptr, json_copy_string("\"\"", buf, 0));
	EXPECT_STREQ("", json_copy_string("\"\"", buf, 1));
	EXPECT_EQ(nullptr, json_copy_string("\"\\u00e9\"", buf, 2));
	EXPECT_STREQ("", json_copy_string("\"\\u00e9\"", buf, 3));
	EXPECT_EQ(nullptr, json_copy_string("\"abc", buf, sizeof(buf)));
	EXPECT_EQ(nullptr, json_copy_string("\"\\q\"", buf, sizeof(buf)));
}
} // namespace
