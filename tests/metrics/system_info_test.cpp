#include "metrics/system_info.h"
#include "common/common.h"
#include "metrics/alias.h"
#include "metrics/execute_check.h"
#include "metrics/registry.h"

#include "tests/support/live_sample.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"
#include "tests/support/shell.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <time.h>

namespace
{
using mvk_test::shell_output;

struct check
{
	int ret;
	mvk_agent_result_t result;

	explicit check(const char *key, unsigned int flags = 0)
	{
		mvk_init_agent_result(&result);
		ret = mvk_execute_agent_check(key, flags, &result, 0);
	}

	~check()
	{
		mvk_free_agent_result(&result);
	}

	std::string str()
	{
		char **value = GET_STR_RESULT(&result);

		return NULL == value ? "<none>" : *value;
	}

	uint64_t ui64()
	{
		uint64_t *value = GET_UI64_RESULT(&result);

		return NULL == value ? 0 : *value;
	}

	std::string msg()
	{
		return ISSET_MSG(&result) ? result.msg : "<none>";
	}
};

class identification : public testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();
	}

	void TearDown() override
	{
		mvk_alias_list_free();
		mvk_free_metrics();
	}
};

TEST_F(identification, system_metrics_agree_with_the_system_tools)
{
	EXPECT_EQ(shell_output("uname -s -n -r -v -m"), check("system.uname").str());
	EXPECT_EQ(shell_output("uname -m"), check("system.sw.arch").str());
	EXPECT_EQ(shell_output("hostname"), check("system.hostname").str());
	EXPECT_EQ(shell_output("hostname"), check("system.hostname[host,none]").str());
	EXPECT_EQ(shell_output("hostname | cut -d. -f1"), check("system.hostname[shorthost]").str());
	EXPECT_EQ(shell_output("hostname | tr A-Z a-z"), check("system.hostname[,lower]").str());
	EXPECT_EQ(std::stoull(shell_output("awk '/^btime /{print $2}' /proc/stat")),
	          check("system.boottime").ui64());
	EXPECT_EQ(std::stoull(shell_output("cat /proc/sys/kernel/pid_max")), check("kernel.maxproc").ui64());

	/* logins and the clock move while the test runs: each check lies between two readings */
	const double boot = (double) check("system.boottime").ui64();
	const struct
	{
		const char *key;
		const char *reference;
		double offset;
	} cases[] = {
	    {"system.users.num", "who | wc -l", 0},
	    {"system.uptime", "date +%s", boot},
	    {"system.localtime", "date +%s", 0},
	    {"system.localtime[utc]", "date +%s", 0},
	};

	for (const auto &c : cases)
	{
		EXPECT_TRUE(mvk_test::between_readings(
		    [&]() { return std::stod(shell_output(c.reference)) - c.offset; },
		    [&]() { return (double) check(c.key).ui64(); }, 0))
		    << c.key;
	}
}

TEST_F(identification, local_time_text_shows_the_offset)
{
	const char *saved = getenv("TZ");
	std::string old = NULL == saved ? "" : saved;

	setenv("TZ", "America/New_York", 1);
	tzset();

	/* the day may turn between the check and date's readings around it */
	std::string day_before = shell_output("date +%Y-%m-%d");
	std::string local = check("system.localtime[local]").str();
	std::string day_after = shell_output("date +%Y-%m-%d");

	EXPECT_TRUE(std::regex_match(local, std::regex(R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\.\d{3},-0[45]:00)")))
	    << local;
	EXPECT_TRUE(day_before == local.substr(0, 10) || day_after == local.substr(0, 10))
	    << day_before << " " << local << " " << day_after;

	setenv("TZ", "UTC", 1);
	tzset();
	local = check("system.localtime[local]").str();
	EXPECT_EQ(",+00:00", local.substr(local.size() - 7));

	if (NULL == saved)
		unsetenv("TZ");
	else
		setenv("TZ", old.c_str(), 1);
	tzset();
}

struct refusal
{
	const char *key;
	const char *message;
};

TEST_F(identification, parameter_errors)
{
	const refusal cases[] = {
	    {"system.hostname[netbios]", "NetBIOS is not supported on the current platform."},
	    {"system.hostname[bad]", "Invalid first parameter."},
	    {"system.hostname[host,upper]", "Invalid second parameter."},
	    {"system.hostname[a,b,c]", "Too many parameters."},
	    {"system.localtime[gmt]", "Invalid first parameter."},
	    {"system.localtime[utc,]", "Too many parameters."},
	    {"system.uname[]", "Item does not allow parameters."},
	};

	for (const refusal &c : cases)
	{
		check result(c.key);

		EXPECT_EQ(NOTSUPPORTED, result.ret) << c.key;
		EXPECT_EQ(c.message, result.msg()) << c.key;
	}
}

TEST_F(identification, fqdn_of_the_node_has_no_trailing_dots)
{
	std::string fqdn = check("system.hostname[fqdn]").str();

	ASSERT_FALSE(fqdn.empty());
	EXPECT_NE('.', fqdn.back());

	char *name = mvk_strdup(NULL, "x");

	get_fqdn(&name);
	EXPECT_STREQ(fqdn.c_str(), name);
	mvk_free(name);
}

TEST_F(identification, agent_metrics)
{
	EXPECT_EQ(1u, check("agent.ping").ui64());
	EXPECT_EQ(1u, check("agent.variant").ui64());
	EXPECT_EQ(MVK_VERSION, check("agent.version").str());
	EXPECT_EQ("", check("agent.hostname").str());

	check modbus("modbus.get[tcp://127.0.0.1]");

	EXPECT_EQ(NOTSUPPORTED, modbus.ret);
	EXPECT_FALSE(ISSET_MSG(&modbus.result));

	mvk_test::metric_settings s;

	s.hostnames = "first,second";
	mvk_test::register_metric_settings(s);
	EXPECT_EQ("first", check("agent.hostname").str());

	s.hostname = "worker";
	mvk_test::register_metric_settings(s);
	EXPECT_EQ("worker", check("agent.hostname").str());
}

TEST_F(identification, host_metadata)
{
	mvk_test::metric_settings s;

	EXPECT_EQ("", check("agent.hostmetadata").str());

	s.host_metadata_item = "system.uname";
	mvk_test::register_metric_settings(s);
	EXPECT_EQ(shell_output("uname -s -n -r -v -m"), check("agent.hostmetadata").str());

	s.host_metadata_item = "no.such.key";
	mvk_test::register_metric_settings(s);

	check missing("agent.hostmetadata");

	EXPECT_EQ(NOTSUPPORTED, missing.ret);
	EXPECT_EQ("Cannot get host metadata using item \"no.such.key\"", missing.msg());

	/* an item that leads back here fails instead of recursing */
	mvk_add_alias("meta", "agent.hostmetadata");
	s.host_metadata_item = "meta";
	mvk_test::register_metric_settings(s);

	check loop("agent.hostmetadata");

	EXPECT_EQ(NOTSUPPORTED, loop.ret);
	EXPECT_EQ("Cannot get host metadata using item \"meta\"", loop.msg());

	s.host_metadata = "fixed";
	mvk_test::register_metric_settings(s);
	EXPECT_EQ("fixed", check("agent.hostmetadata").str());
}
} // namespace
