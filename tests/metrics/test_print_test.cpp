#include "metrics/test_print.h"
#include "common/common.h"
#include "metrics/alias.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/userparam.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>

namespace
{
/* test.value[kind]: the value kinds a handler may leave in a successful result */
int test_value(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	std::string kind = (NULL == get_rparam(request, 0) ? "" : get_rparam(request, 0));

	if ("half" == kind)
		SET_DBL_RESULT(result, 0.5);
	else if ("two" == kind)
		SET_DBL_RESULT(result, 2.0);
	else if ("third" == kind)
		SET_DBL_RESULT(result, 1.0 / 3);
	else if ("tenth" == kind)
		SET_DBL_RESULT(result, 0.1);
	else if ("many" == kind)
	{
		SET_UI64_RESULT(result, 5);
		SET_STR_RESULT(result, mvk_strdup(NULL, "five"));
		SET_MSG_RESULT(result, mvk_strdup(NULL, "note"));
	}
	else if ("lines" == kind)
		SET_TEXT_RESULT(result, mvk_strdup(NULL, "one\ntwo"));
	else if ("log" == kind)
		add_log_result(result, "logged");

	return SYSINFO_RET_OK;
}

std::string line(const std::string &key, const std::string &tags)
{
	std::string padded = key;

	if (padded.size() < 45)
		padded.append(45 - padded.size(), ' ');

	return padded + tags + "\n";
}

std::string tested(const char *key)
{
	return mvk_test::capture_stdout([key] { mvk_test_parameter(key); });
}

class test_print : public testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		char error[256];
		mvk_metric_t row = {(char *) "test.value", METRIC_FLAG_PARAMS, test_value, (char *) "two"};
		std::string deny = "agent.version";

		/* commands and the metrics of data processes wait on the alarm */
		mvk_test::take_alarms_as_the_agent();
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();
		ASSERT_EQ(SUCCEED, mvk_add_metric(&row, error, sizeof(error)));
		ASSERT_EQ(SUCCEED,
		          mvk_add_user_parameter("up.echo[*]", (char *) "echo $1 $2", error, sizeof(error)));
		ASSERT_EQ(SUCCEED,
		          mvk_add_user_parameter("up.plain", (char *) "echo plain", error, sizeof(error)));
		ASSERT_EQ(SUCCEED, mvk_add_user_parameter("up.status", (char *) "echo out; exit 3", error,
		                                          sizeof(error)));
		ASSERT_EQ(SUCCEED, mvk_add_key_access_rule("DenyKey", deny.data(), MVK_KEY_ACCESS_DENY));
		mvk_finalize_key_access_rules_configuration();
		mvk_add_alias("ping2", "agent.ping");
		mvk_add_alias("up.alias[*]", "up.echo[*]");
		mvk_add_alias("fixed[*]", "test.value[half]");
	}

	static void TearDownTestSuite()
	{
		mvk_alias_list_free();
		mvk_free_metrics();
	}
};

struct line_case
{
	const char *key;
	const char *tags;
};

const line_case line_cases[] = {
    {"agent.ping", " [u|1]"},
    {"agent.variant", " [u|1]"},
    {"no.such.key", " [m|MVK_NOTSUPPORTED] [Unsupported item key.]"},
    {"modbus.get[tcp://127.0.0.1]", " [m|MVK_NOTSUPPORTED]"},
    {"agent.ping[]", " [m|MVK_NOTSUPPORTED] [Item does not allow parameters.]"},
    {"agent.ping[", " [m|MVK_NOTSUPPORTED] [Invalid item key format.]"},
    {"system.localtime[bad]", " [m|MVK_NOTSUPPORTED] [Invalid first parameter.]"},
    {"system.localtime[utc,x]", " [m|MVK_NOTSUPPORTED] [Too many parameters.]"},
    {"log[/var/log/messages]", " [m|MVK_NOTSUPPORTED] [Accessible only as active check.]"},
    {"vfs.file.size[/nonexistent/file]",
     " [m|MVK_NOTSUPPORTED] [Cannot obtain file information: [2] No such file or directory]"},
    {"system.run[echo test]", " [m|MVK_NOTSUPPORTED] [Unsupported item key.]"},
    {"agent.version", " [m|MVK_NOTSUPPORTED] [Unsupported item key.]"},
    {"test.value[half]", " [d|0.5]"},
    {"test.value[two]", " [d|2]"},
    {"test.value[third]", " [d|0.33333333333333331]"},
    {"test.value[tenth]", " [d|0.1]"},
    {"test.value[many]", " [u|5] [s|five] [m|note]"},
    {"test.value[lines]", " [t|one\ntwo]"},
    {"test.value[log]", ""},
    {"test.value[none]", " [-|MVK_NODATA]"},
    {"up.echo[a,b]", " [t|a b]"},
    {"up.echo[a]", " [t|a]"},
    {"up.echo", " [t|]"},
    {"up.echo[a;b]",
     " [m|MVK_NOTSUPPORTED] [Special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, &, ;, "
     "(, ), <, >, |, #, @, 0x0a\" are not allowed in the parameters.]"},
    {"up.echo[ok,\"x|y\"]",
     " [m|MVK_NOTSUPPORTED] [Special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, "
     "&, ;, (, ), <, >, |, #, @, 0x0a\" are not allowed in the parameters.]"},
    {"up.plain", " [t|plain]"},
    {"up.plain[x]", " [m|MVK_NOTSUPPORTED] [Item does not allow parameters.]"},
    {"up.status", " [t|out]"},
    {"ping2", " [u|1]"},
    {"ping2[]", " [m|MVK_NOTSUPPORTED] [Unsupported item key.]"},
    {"up.alias[x,y]", " [t|x y]"},
    {"up.alias", " [m|MVK_NOTSUPPORTED] [Unsupported item key.]"},
    {"fixed[anything]", " [d|0.5]"},
};

TEST_F(test_print, test_mode_lines)
{
	for (const line_case &c : line_cases)
		EXPECT_EQ(line(c.key, c.tags), tested(c.key));

	/* "[-|MVK_NODATA]" is for no value at all; a log value is a value, only not shown */
	EXPECT_EQ(line("test.value[log]", ""), tested("test.value[log]"));
}

TEST_F(test_print, long_key_is_printed_whole)
{
	const char *key = "test.value[half,padding-that-makes-the-key-longer-than-45]";

	EXPECT_EQ(std::string(key) + " [d|0.5]\n", tested(key));
}

TEST_F(test_print, print_mode_lists_registry_then_aliases)
{
	std::string out = mvk_test::capture_stdout([] { mvk_test_parameters(); });

	EXPECT_EQ(0u, out.find(line("agent.hostname", " [s|]")));
	EXPECT_NE(std::string::npos, out.find(line("agent.ping", " [u|1]")));
	EXPECT_NE(std::string::npos, out.find(line("modbus.get[tcp://127.0.0.1]", " [m|MVK_NOTSUPPORTED]")));
	EXPECT_NE(std::string::npos, out.find(line("test.value[two]", " [d|2]")));
	EXPECT_NE(std::string::npos, out.find(line("up.echo", " [t|]")));
	EXPECT_NE(std::string::npos, out.find(line("up.plain", " [t|plain]")));
	EXPECT_NE(std::string::npos, out.find(line("vfs.file.exists[/etc/passwd]", " [u|1]")));
	EXPECT_EQ(std::string::npos, out.find("system.run"));
	EXPECT_EQ(std::string::npos, out.find("agent.version"));
	EXPECT_EQ(std::string::npos, out.find("echo $1"));

	/* aliases come last, newest first */
	std::string tail =
	    line("fixed[*]", " [d|0.5]") +
	    line("up.alias[*]", " [m|MVK_NOTSUPPORTED] [Special characters \"\\, ', \", `, *, ?, [, ], "
	                        "{, }, ~, $, !, &, ;, (, ), <, >, |, #, @, 0x0a\" are not allowed in "
	                        "the parameters.]") +
	    line("ping2", " [u|1]");

	ASSERT_GE(out.size(), tail.size());
	EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
}
} // namespace
