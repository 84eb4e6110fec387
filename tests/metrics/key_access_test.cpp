#include "metrics/key_access.h"
#include "common/common.h"

#include "tests/support/log_capture.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int A = MVK_KEY_ACCESS_ALLOW;
constexpr int D = MVK_KEY_ACCESS_DENY;

struct rule_line
{
	int type;
	const char *pattern;
};

struct access_case
{
	const char *name;
	std::vector<rule_line> rules;
	std::vector<std::pair<const char *, int>> keys;
	std::vector<const char *> warnings;
	int rules_left;
};

const access_case access_cases[] = {
    {"no rules deny only system.run with parameters",
     {},
     {{"system.run[ls]", D}, {"system.run[]", D}, {"system.run", A}, {"agent.ping", A}},
     {},
     1},
    {"allowing system.run lifts the implicit rule",
     {{A, "system.run[*]"}},
     {{"system.run[ls]", A}, {"system.run[ls,nowait]", A}},
     {},
     1},
    {"catch-all allow after a deny is dropped silently",
     {{D, "a"}, {A, "*"}},
     {{"a", D}, {"b", A}, {"system.run[ls]", A}},
     {},
     1},
    {"rules after a catch-all deny are unreachable",
     {{A, "x"}, {D, "*"}, {A, "y"}},
     {{"x", A}, {"y", D}, {"z", D}, {"system.run[ls]", D}},
     {"removed unreachable AllowKey \"y\" rule"},
     2},
    {"trailing allow rules are redundant",
     {{D, "a"}, {A, "b"}, {A, "system.run[echo]"}},
     {{"a", D}, {"b", A}, {"system.run[echo]", A}, {"system.run[ls]", D}},
     {"removed redundant trailing AllowKey \"b\" rule"},
     3},
    {"a fixed last parameter needs exactly that many parameters",
     {{D, "vfs.file.contents[/etc/passwd]"}},
     {{"vfs.file.contents[/etc/passwd]", D},
      {"vfs.file.contents[/etc/passwd,UTF-8]", A},
      {"vfs.file.contents", A}},
     {},
     2},
    {"a star parameter covers any parameters but not the bare key",
     {{D, "key[*]"}},
     {{"key[a]", D}, {"key[]", D}, {"key[a,b]", D}, {"key", A}},
     {},
     2},
    {"a bare key covers only the bare key", {{D, "key"}}, {{"key", D}, {"key[]", A}, {"key[a]", A}}, {}, 2},
    {"empty brackets cover only empty brackets",
     {{D, "key[]"}},
     {{"key[]", D}, {"key", A}, {"key[a]", A}},
     {},
     2},
    {"leading fixed parameters then a star",
     {{D, "key[a,*]"}},
     {{"key[a]", D}, {"key[a,b,c]", D}, {"key[b]", A}, {"key", A}, {"key[]", A}},
     {},
     2},
    {"trailing stars collapse into one",
     {{D, "key[a,*,*]"}, {A, "key[a,*]"}},
     {{"key[a,b]", D}},
     {"AllowKey access rule \"key[a,*]\" was not added because it conflicts with another rule defined "
      "above "},
     2},
    {"wildcards in key and parameters",
     {{D, "vfs.*[/etc/*]"}, {D, "sys**.uname"}},
     {{"vfs.file.size[/etc/passwd]", D}, {"vfs.file.size[/tmp/x]", A}, {"system.uname", D}, {"sysuname", A}},
     {},
     3},
    {"a repeated rule is a duplicate",
     {{D, "key"}, {D, "key"}},
     {{"key", D}},
     {"DenyKey access rule \"key\" was not added because it duplicates another rule defined above "},
     2},
    {"a conflicting rule loses to the earlier one",
     {{A, "key[x]"}, {D, "key[x]"}, {D, "other"}},
     {{"key[x]", A}, {"other", D}},
     {"DenyKey access rule \"key[x]\" was not added because it conflicts with another rule defined above "},
     3},
    {"an unparsable key is denied", {}, {{"key[a", D}, {"key ", D}}, {}, 1},
};

void reset_rules()
{
	mvk_free_key_access_rules();
	mvk_init_key_access_rules();
}

TEST(key_access, rule_lists_decide_keys_after_normalising)
{
	for (const access_case &c : access_cases)
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		reset_rules();

		for (const rule_line &rule : c.rules)
		{
			std::string pattern = rule.pattern;

			ASSERT_EQ(SUCCEED, mvk_add_key_access_rule(D == rule.type ? "DenyKey" : "AllowKey",
			                                           pattern.data(), rule.type))
			    << c.name;
		}

		mvk_finalize_key_access_rules_configuration();
		EXPECT_EQ(c.rules_left, get_key_access_rules()->values_num) << c.name;

		for (const auto &key : c.keys)
			EXPECT_EQ(key.second, mvk_check_key_access_rules(key.first))
			    << c.name << ": " << key.first;

		for (const char *warning : c.warnings)
			EXPECT_TRUE(mvk_test::log_contains(warning)) << c.name << ": " << warning;

		if (c.warnings.empty())
		{
			for (const auto &line : mvk_test::captured_log())
				ADD_FAILURE() << c.name << ": unexpected log line " << line.text;
		}
	}

	reset_rules();
}

TEST(key_access, patterns_that_do_not_parse_are_refused)
{
	const char *patterns[] = {"key [a]", "key[\"a]", "[a]", "key[a", "key[a]x", "", "key[a,\"b]"};

	for (const char *text : patterns)
	{
		std::string pattern = text;
		std::string expected = std::string("failed to process DenyKey access rule \"") + text + "\"";

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		reset_rules();
		EXPECT_EQ(FAIL, mvk_add_key_access_rule("DenyKey", pattern.data(), D)) << text;
		EXPECT_EQ(0, get_key_access_rules()->values_num) << text;
		EXPECT_TRUE(mvk_test::log_contains(expected)) << text;
	}

	reset_rules();
}

TEST(key_access, parsed_rule_elements)
{
	mvk_key_access_rule_t *rule = mvk_key_access_rule_create("a**b[x***,\"y,z\",*,*]", D);

	ASSERT_NE(nullptr, rule);
	ASSERT_EQ(4, rule->elements.values_num);
	EXPECT_STREQ("a*b", rule->elements.values[0]);
	EXPECT_STREQ("x*", rule->elements.values[1]);
	EXPECT_STREQ("y,z", rule->elements.values[2]);
	EXPECT_STREQ("*", rule->elements.values[3]);
	EXPECT_EQ(0, rule->empty_arguments);
	mvk_key_access_rule_free(rule);

	rule = mvk_key_access_rule_create("k[]", A);
	ASSERT_NE(nullptr, rule);
	EXPECT_EQ(1, rule->elements.values_num);
	EXPECT_EQ(1, rule->empty_arguments);
	mvk_key_access_rule_free(rule);
}

TEST(key_access, rules_that_match_everything_stop_the_agent)
{
	EXPECT_EXIT(
	    {
		    std::string pattern = "*";

		    mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		    reset_rules();
		    mvk_add_key_access_rule("AllowKey", pattern.data(), A);
		    mvk_finalize_key_access_rules_configuration();
	    },
	    testing::ExitedWithCode(EXIT_FAILURE), "");
}
} // namespace
