#include "metrics/execute_check.h"
#include "common/common.h"
#include "metrics/alias.h"
#include "metrics/command.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/userparam.h"
#include "common/numbers.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
int module_silent(mvk_agent_request_t *, mvk_agent_result_t *)
{
	return SYSINFO_RET_FAIL;
}

int module_timeout(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	SET_UI64_RESULT(result, (uint64_t) request->timeout);
	return SYSINFO_RET_OK;
}

class execute_check : public testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		char error[256];

		/* command time-outs run on the alarm, as in the agent's processes */
		mvk_test::take_alarms_as_the_agent();
		mvk_metric_t silent = {(char *) "mod.silent", METRIC_FLAG_MODULE, module_silent, NULL};
		mvk_metric_t timeout = {(char *) "mod.timeout", METRIC_FLAG_MODULE, module_timeout, NULL};

		mvk_test::register_metric_settings();
		mvk_init_metrics();
		mvk_add_metric(&silent, error, sizeof(error));
		mvk_add_metric(&timeout, error, sizeof(error));
		mvk_add_user_parameter("up.pwd", (char *) "pwd", error, sizeof(error));
		mvk_finalize_key_access_rules_configuration();
	}

	static void TearDownTestSuite()
	{
		mvk_free_metrics();
	}

	mvk_agent_result_t result;

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
		mvk_init_agent_result(&result);
	}

	void TearDown() override
	{
		mvk_free_agent_result(&result);
		mvk_set_user_parameter_dir(NULL);
	}

	int run(const char *key, unsigned int flags = 0, int timeout = 0)
	{
		mvk_free_agent_result(&result);
		return mvk_execute_agent_check(key, flags, &result, timeout);
	}

	std::string msg()
	{
		return ISSET_MSG(&result) ? result.msg : "<none>";
	}
};

TEST_F(execute_check, local_checks_skip_access_rules_and_use_the_local_row)
{
	EXPECT_EQ(NOTSUPPORTED, run("system.run[echo hi]"));
	EXPECT_EQ("Unsupported item key.", msg());
	EXPECT_TRUE(mvk_test::log_contains("Key access denied: \"system.run[echo hi]\""));

	EXPECT_EQ(SUCCEED, run("system.run[echo hi]", CHECK_LOCAL));
	ASSERT_TRUE(ISSET_TEXT(&result));
	EXPECT_STREQ("hi", result.text);
	EXPECT_TRUE(mvk_test::log_contains("Executing command 'echo hi'"));
}

TEST_F(execute_check, system_run_modes)
{
	EXPECT_EQ(SUCCEED, run("system.run[printf 'a \\t\\n\\n',wait]", CHECK_LOCAL));
	EXPECT_STREQ("a", result.text);

	char path[] = "/tmp/movrik_nowait_XXXXXX";
	int fd = mkstemp(path);

	close(fd);
	unlink(path);

	std::string key = std::string("system.run[\"sleep 0.2; touch ") + path + "\",nowait]";

	EXPECT_EQ(SUCCEED, run(key.c_str(), CHECK_LOCAL));
	EXPECT_EQ(1u, result.ui64);
	EXPECT_NE(0, access(path, F_OK));

	for (int i = 0; i < 50 && 0 != access(path, F_OK); i++)
		usleep(100000);
	EXPECT_EQ(0, access(path, F_OK));
	unlink(path);

	mvk_test::captured_log().clear();
	EXPECT_EQ(NOTSUPPORTED, run("system.run[echo,Wait]", CHECK_LOCAL));
	EXPECT_EQ("Invalid second parameter.", msg());
	EXPECT_TRUE(mvk_test::log_contains("Executing command 'echo'"));

	EXPECT_EQ(NOTSUPPORTED, run("system.run[]", CHECK_LOCAL));
	EXPECT_EQ("Invalid first parameter.", msg());
	EXPECT_EQ(NOTSUPPORTED, run("system.run[a,b,c]", CHECK_LOCAL));
	EXPECT_EQ("Too many parameters.", msg());

	EXPECT_EQ(NOTSUPPORTED, run("system.run[sleep 5]", CHECK_LOCAL, 1));
	EXPECT_EQ("Timeout while executing a shell script.", msg());
}

TEST_F(execute_check, module_rows)
{
	EXPECT_EQ(NOTSUPPORTED, run("mod.silent"));
	EXPECT_EQ("Unknown error.", msg());

	EXPECT_EQ(NOTSUPPORTED, run("agent.ping", CHECK_MODULE_ONLY));
	EXPECT_EQ("Unsupported item key.", msg());

	EXPECT_EQ(SUCCEED, run("mod.timeout", CHECK_MODULE_ONLY, 7));
	EXPECT_EQ(7u, result.ui64);
	EXPECT_EQ(SUCCEED, run("mod.timeout"));
	EXPECT_EQ(3u, result.ui64);
}

TEST_F(execute_check, user_parameters_run_in_their_directory)
{
	mvk_set_user_parameter_dir("/tmp");
	EXPECT_EQ(SUCCEED, run("up.pwd"));
	EXPECT_STREQ("/tmp", result.text);
}

struct replace_case
{
	const char *tmpl;
	const char *key;
	const char *command;
};

TEST_F(execute_check, user_parameter_commands)
{
	const replace_case cases[] = {
	    {"echo $1 $2 [$3]", "k[a,b]", "echo a b []"},
	    {"$0", "k[a]", "$0"},
	    {"x$0y", "k", "xx$0yy"},
	    {"$$1 $a $", "k[z]", "$1 $a $"},
	    {"$9", "k[1,2,3,4,5,6,7,8,9]", "9"},
	    {"", "k[a]", ""},
	    {"echo $2", "k[a;b,ok]", "echo ok"},
	};

	for (const replace_case &c : cases)
	{
		mvk_agent_request_t request;
		char error[256], *command = NULL;

		mvk_init_agent_request(&request);
		ASSERT_EQ(SUCCEED, mvk_parse_item_key(c.key, &request));
		ASSERT_EQ(SUCCEED, replace_param(c.tmpl, &request, 0, &command, error, sizeof(error)))
		    << c.tmpl;
		EXPECT_STREQ(c.command, command) << c.tmpl;
		mvk_free(command);
		mvk_free_agent_request(&request);
	}
}

TEST_F(execute_check, unsafe_characters_in_parameters)
{
	const char *unsafe[] = {"\\", "'", "\"", "`", "*", "?", "[", "]", "{", "}", "~", "$",
	                        "!",  "&", ";",  "(", ")", "<", ">", "|", "#", "@", "\n"};
	char error[512];

	for (const char *c : unsafe)
	{
		std::string param = std::string("a") + c + "b";

		EXPECT_EQ(FAIL, mvk_check_user_parameter(param.c_str(), 0, error, sizeof(error))) << c;
		EXPECT_EQ(SUCCEED, mvk_check_user_parameter(param.c_str(), 1, error, sizeof(error))) << c;
	}

	EXPECT_STREQ(
	    "Special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, |, #, @, 0x0a\" "
	    "are not allowed in the parameters.",
	    error);
	EXPECT_EQ(SUCCEED,
	          mvk_check_user_parameter("plain text/with-dots.and_more,%+=:", 0, error, sizeof(error)));
}

TEST_F(execute_check, command_values_as_numbers)
{
	EXPECT_EQ(SYSINFO_RET_OK, execute_int("echo ' 42 '", &result, 3));
	EXPECT_EQ((uint32_t) RESULT_UI64, result.type);
	EXPECT_EQ(42u, result.ui64);

	mvk_free_agent_result(&result);
	EXPECT_EQ(SYSINFO_RET_FAIL, execute_int("echo forty", &result, 3));
	EXPECT_EQ("Invalid result. Unsigned integer is expected.", msg());
	EXPECT_TRUE(mvk_test::log_contains("Remote command [echo forty] result is not unsigned integer"));

	mvk_free_agent_result(&result);
	EXPECT_EQ(SYSINFO_RET_OK, execute_dbl("echo 2.5", &result, 3));
	EXPECT_EQ((uint32_t) RESULT_DBL, result.type);
	EXPECT_EQ(2.5, result.dbl);

	mvk_free_agent_result(&result);
	EXPECT_EQ(SYSINFO_RET_FAIL, execute_dbl("echo x", &result, 3));
	EXPECT_EQ("Invalid result. Double is expected.", msg());

	mvk_free_agent_result(&result);
	EXPECT_EQ(SYSINFO_RET_FAIL, execute_str("kill -9 $$", &result, 3));
	EXPECT_EQ(0u, msg().find("Process killed by signal: 9")) << msg();
}

TEST_F(execute_check, item_timeouts)
{
	const std::pair<const char *, int> cases[] = {{"1", 1},    {"600", 600}, {"10m", 600}, {"30s", 30},
	                                              {"601", -1}, {"0", -1},    {"11m", -1},  {"1h", -1},
	                                              {"", -1},    {"-5", -1},   {"5x", -1},   {"5 ", -1}};

	for (const auto &c : cases)
	{
		char error[64] = "";
		int value = 0;

		if (-1 == c.second)
		{
			EXPECT_EQ(FAIL, mvk_validate_item_timeout(c.first, &value, error, sizeof(error)))
			    << c.first;
			EXPECT_STREQ("Unsupported timeout value.", error);
		}
		else
		{
			EXPECT_EQ(SUCCEED, mvk_validate_item_timeout(c.first, &value, error, sizeof(error)))
			    << c.first;
			EXPECT_EQ(c.second, value) << c.first;
			EXPECT_EQ(SUCCEED, mvk_validate_item_timeout(c.first, NULL, error, sizeof(error)));
		}
	}
}

TEST_F(execute_check, aliases_map_keys_before_parsing)
{
	mvk_add_alias("cpu.load[*]", "system.cpu.load[*]");
	mvk_add_alias("fs[*]", "vfs.fs.size[/,free]");
	mvk_add_alias("ping2", "agent.ping");
	mvk_add_alias("ping2[*]", "agent.version");

	EXPECT_STREQ("system.cpu.load[all,avg5]", mvk_alias_get("cpu.load[all,avg5]"));
	EXPECT_STREQ("system.cpu.load[]", mvk_alias_get("cpu.load[]"));
	EXPECT_STREQ("cpu.load", mvk_alias_get("cpu.load"));
	EXPECT_STREQ("vfs.fs.size[/,free]", mvk_alias_get("fs[/tmp,used]"));
	EXPECT_STREQ("agent.ping", mvk_alias_get("ping2"));
	EXPECT_STREQ("agent.version", mvk_alias_get("ping2[x]"));
	EXPECT_STREQ("ping2 ", mvk_alias_get("ping2 "));
	EXPECT_STREQ("cpu.load[a", mvk_alias_get("cpu.load[a"));

	EXPECT_EQ(SUCCEED, run("ping2", CHECK_WITH_ALIAS));
	EXPECT_EQ(1u, result.ui64);
	EXPECT_EQ(NOTSUPPORTED, run("ping2"));
	EXPECT_EQ("Unsupported item key.", msg());

	EXPECT_EXIT(mvk_add_alias("ping2", "x"), testing::ExitedWithCode(EXIT_FAILURE), "");

	mvk_alias_list_free();
	EXPECT_STREQ("ping2", mvk_alias_get("ping2"));
}
} // namespace
