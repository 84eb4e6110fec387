/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/key_replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct visit
{
	std::string param;
	int level, num, quoted;

	bool operator==(const visit &other) const
	{
		return param == other.param && level == other.level && num == other.num &&
		       quoted == other.quoted;
	}
};

std::ostream &operator<<(std::ostream &os, const visit &v)
{
	return os << "(" << v.param << "," << v.level << "," << v.num << "," << v.quoted << ")";
}

struct recorder
{
	std::vector<visit> visits;
	const char *replace_from = NULL; /* replace this parameter ... */
	const char *replace_to = NULL;   /* ... by this text */
	const char *fail_on = NULL;      /* stop at this parameter */
};

int record(const char *param, int key_type, int level, int num, int quoted, void *cb_data, char **new_param)
{
	recorder *r = static_cast<recorder *>(cb_data);

	(void) key_type;
	r->visits.push_back({param, level, num, quoted});

	if (NULL != r->replace_from && 0 == strcmp(param, r->replace_from))
		*new_param = mvk_strdup(NULL, r->replace_to);

	if (NULL != r->fail_on && 0 == strcmp(param, r->fail_on))
		return FAIL;

	return SUCCEED;
}

int walk(const char *text, int key_type, recorder *r, std::string *error, std::string *result = NULL)
{
	char *data = mvk_strdup(NULL, text), buffer[64] = "";
	int ret = mvk_replace_key_params_dyn(&data, key_type, record, r, buffer, sizeof(buffer));

	*error = buffer;
	if (NULL != result)
		*result = data;
	mvk_free(data);

	return ret;
}

TEST(KeyReplaceTest, visits_in_text_order)
{
	struct
	{
		const char *text;
		int key_type;
		std::vector<visit> visits;
		const char *error; /* empty: success */
	} cases[] = {
	    {"key[a,[b,\"c\"]]",
	     MVK_KEY_TYPE_ITEM,
	     {{"key", 0, 0, 0}, {"a", 1, 1, 0}, {"b", 2, 2, 0}, {"\"c\"", 2, 2, 1}},
	     ""},
	    {"key", MVK_KEY_TYPE_ITEM, {{"key", 0, 0, 0}}, ""},
	    {"key[]", MVK_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"", 1, 1, 0}}, ""},
	    {"key[,b]", MVK_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"", 1, 1, 0}, {"b", 1, 2, 0}}, ""},
	    {"key[ a , \"b\\\"]\" ]",
	     MVK_KEY_TYPE_ITEM,
	     {{"key", 0, 0, 0}, {"a ", 1, 1, 0}, {"\"b\\\"]\"", 1, 2, 1}},
	     ""},
	    {"key[a,[]]", MVK_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"a", 1, 1, 0}, {"", 2, 2, 0}}, ""},
	    {"key[a]x",
	     MVK_KEY_TYPE_ITEM,
	     {{"key", 0, 0, 0}, {"a", 1, 1, 0}},
	     "Invalid item key at position 6"},
	    {"key[a", MVK_KEY_TYPE_ITEM, {{"key", 0, 0, 0}}, "Invalid item key at position 5"},
	    {"key[[[a]]]", MVK_KEY_TYPE_ITEM, {{"key", 0, 0, 0}}, "Invalid item key at position 5"},
	    {"key[\"a\"b]",
	     MVK_KEY_TYPE_ITEM,
	     {{"key", 0, 0, 0}, {"\"a\"", 1, 1, 1}},
	     "Invalid item key at position 7"},
	    {"[a]", MVK_KEY_TYPE_ITEM, {}, "Invalid item key at position 0"},
	    {"ke y", MVK_KEY_TYPE_ITEM, {}, "Invalid item key at position 2"},
	    {"", MVK_KEY_TYPE_OID, {{"", 0, 0, 0}}, "Invalid SNMP OID at position 0"},
	    {"1.3.6", MVK_KEY_TYPE_OID, {{"1.3.6", 0, 0, 0}}, ""},
	    {"{$M:\"[x]\"}.1[{#I}]", MVK_KEY_TYPE_OID, {{"{$M:\"[x]\"}.1", 0, 0, 0}, {"{#I}", 1, 1, 0}}, ""},
	    {"{{#A}.regsub(\"[0-9]\",1)}[p]",
	     MVK_KEY_TYPE_OID,
	     {{"{{#A}.regsub(\"[0-9]\",1)}", 0, 0, 0}, {"p", 1, 1, 0}},
	     ""},
	    {"[x]", MVK_KEY_TYPE_OID, {{"", 0, 0, 0}, {"x", 1, 1, 0}}, ""},
	};

	for (const auto &c : cases)
	{
		recorder r;
		std::string error;
		int ret = walk(c.text, c.key_type, &r, &error);

		EXPECT_EQ(c.visits, r.visits) << c.text;
		EXPECT_EQ(c.error, error) << c.text;
		EXPECT_EQ('\0' == *c.error ? SUCCEED : FAIL, ret) << c.text;
	}
}

TEST(KeyReplaceTest, replacements_are_spliced_in)
{
	struct
	{
		const char *text;
		const char *from, *to;
		const char *result;
	} cases[] = {
	    {"key[a,b]", "a", "longer text", "key[longer text,b]"},
	    {"key[a,b]", "b", "", "key[a,]"},
	    {"key[\"a\",b]", "\"a\"", "\"x,y\"", "key[\"x,y\",b]"},
	    {"key[,b]", "", "filled", "key[filled,b]"},
	    {"key[a]", "key", "other.key", "other.key[a]"},
	    {"key[a,[b,c]]", "b", "[", "key[a,[[,c]]"},
	};

	for (const auto &c : cases)
	{
		recorder r;
		std::string error, result;

		r.replace_from = c.from;
		r.replace_to = c.to;
		EXPECT_EQ(SUCCEED, walk(c.text, MVK_KEY_TYPE_ITEM, &r, &error, &result))
		    << c.text << ": " << error;
		EXPECT_EQ(c.result, result) << c.text;
	}
}

TEST(KeyReplaceTest, failing_callback_stops_the_walk)
{
	recorder r;
	std::string error;

	r.fail_on = "b";
	EXPECT_EQ(FAIL, walk("key[a,b,c]", MVK_KEY_TYPE_ITEM, &r, &error));
	EXPECT_EQ(3u, r.visits.size());
	EXPECT_EQ("", error);
}
} // namespace
