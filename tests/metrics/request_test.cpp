#include "metrics/request.h"
#include "common/common.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct parse_case
{
	const char *text;
	bool ok;
	const char *key;
	std::vector<std::string> params;
	std::vector<int> types;
};

const parse_case parse_cases[] = {
    {"agent.ping", true, "agent.ping", {}, {}},
    {"key[]", true, "key", {""}, {0}},
    {"key[a,\"b,c\",[d,e]]", true, "key", {"a", "b,c", "d,e"}, {1, 1, 2}},
    {"key[ a, b]", true, "key", {"a", "b"}, {1, 1}},
    {"vfs.fs.size[/,free]", true, "vfs.fs.size", {"/", "free"}, {1, 1}},
    {"key[a", false, nullptr, {}, {}},
    {"key[a]b", false, nullptr, {}, {}},
    {"[a]", false, nullptr, {}, {}},
    {" key", false, nullptr, {}, {}},
    {"key ", false, nullptr, {}, {}},
    {"key[\"a]", false, nullptr, {}, {}},
    {"", false, nullptr, {}, {}},
};

TEST(request, parses_item_keys_into_name_and_typed_parameters)
{
	for (const parse_case &c : parse_cases)
	{
		mvk_agent_request_t request;

		mvk_init_agent_request(&request);
		ASSERT_EQ(c.ok ? SUCCEED : FAIL, mvk_parse_item_key(c.text, &request)) << c.text;

		if (c.ok)
		{
			EXPECT_STREQ(c.key, request.key) << c.text;
			ASSERT_EQ((int) c.params.size(), request.nparam) << c.text;

			for (int i = 0; i < request.nparam; i++)
			{
				EXPECT_EQ(c.params[(size_t) i], get_rparam(&request, i)) << c.text;
				EXPECT_EQ(c.types[(size_t) i], get_rparam_type(&request, i)) << c.text;
			}

			EXPECT_EQ(nullptr, get_rparam(&request, request.nparam));
		}
		else
		{
			EXPECT_EQ(nullptr, request.key) << c.text;
			EXPECT_EQ(0, request.nparam) << c.text;
		}

		mvk_free_agent_request(&request);
	}
}

TEST(request, added_parameters_grow_both_arrays_and_free_with_the_request)
{
	mvk_agent_request_t request;

	mvk_init_agent_request(&request);
	add_request_param(&request, mvk_strdup(NULL, "one"), REQUEST_PARAMETER_TYPE_STRING);
	add_request_param(&request, mvk_strdup(NULL, "two"), REQUEST_PARAMETER_TYPE_ARRAY);
	ASSERT_EQ(2, request.nparam);
	EXPECT_STREQ("two", get_rparam(&request, 1));
	EXPECT_EQ(REQUEST_PARAMETER_TYPE_ARRAY, get_rparam_type(&request, 1));

	free_request_params(&request);
	EXPECT_EQ(0, request.nparam);
	EXPECT_EQ(nullptr, request.params);
	mvk_free_agent_request(&request);
}
} // namespace
