#include "metrics/registry.h"
#include "common/common.h"
#include "metrics/tables.h"
#include "metrics/userparam.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> keys_of(const mvk_metric_t *metrics)
{
	std::vector<std::string> keys;

	for (const mvk_metric_t *row = metrics; NULL != row && NULL != row->key; row++)
		keys.push_back(row->key);

	return keys;
}

int dummy_handler(mvk_agent_request_t *, mvk_agent_result_t *)
{
	return SYSINFO_RET_OK;
}

class registry : public testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_init_metrics();
	}

	void TearDown() override
	{
		mvk_free_metrics();
	}
};

TEST_F(registry, built_in_rows_register_in_table_order)
{
	std::vector<std::string> keys = keys_of(mvk_get_metrics());

	ASSERT_EQ(77u, keys.size());
	EXPECT_EQ("agent.hostname", keys[0]);
	EXPECT_EQ("modbus.get", keys[5]);
	EXPECT_EQ("system.localtime", keys[6]);
	EXPECT_EQ("movrik.stats", keys[37]);
	EXPECT_EQ("web.page.get", keys[38]);
	EXPECT_EQ("kernel.maxproc", keys[41]);
	EXPECT_EQ("system.sw.arch", keys[71]);
	EXPECT_EQ("net.tcp.service", keys[72]);
	EXPECT_EQ("system.hostname", keys[76]);

	std::vector<std::string> local = keys_of(mvk_get_metrics_local());

	ASSERT_EQ(1u, local.size());
	EXPECT_EQ("system.run", local[0]);

	for (const mvk_metric_t *row = mvk_get_metrics(); NULL != row->key; row++)
		EXPECT_EQ(0u, row->flags & ~(unsigned int) METRIC_FLAG_PARAMS) << row->key;
}

TEST_F(registry, duplicate_keys_are_refused)
{
	char error[256];
	mvk_metric_t row = {(char *) "agent.ping", 0, dummy_handler, NULL};

	EXPECT_EQ(FAIL, mvk_add_metric(&row, error, sizeof(error)));
	EXPECT_STREQ("key \"agent.ping\" already exists", error);

	row.key = (char *) "system.run";
	EXPECT_EQ(FAIL, add_metric_local(&row, error, sizeof(error)));

	row.key = (char *) "new.key";
	EXPECT_EQ(SUCCEED, mvk_add_metric(&row, error, sizeof(error)));
	EXPECT_EQ(SUCCEED, add_metric_local(&row, error, sizeof(error)));
	EXPECT_EQ(78u, keys_of(mvk_get_metrics()).size());
}

TEST_F(registry, user_parameter_reload_cuts_back_to_the_copy)
{
	char error[256];
	mvk_metric_t *copy;

	ASSERT_EQ(SUCCEED, mvk_add_user_parameter("up.one", (char *) "echo 1", error, sizeof(error)));
	ASSERT_EQ(SUCCEED, mvk_add_user_parameter("up.two[*]", (char *) "echo $1", error, sizeof(error)));
	ASSERT_EQ(79u, keys_of(mvk_get_metrics()).size());

	mvk_get_metrics_copy(&copy);
	mvk_remove_user_parameters();
	EXPECT_EQ(77u, keys_of(mvk_get_metrics()).size());
	EXPECT_EQ(79u, keys_of(copy).size());
	EXPECT_STREQ("echo $1", copy[78].test_param);
	EXPECT_EQ((unsigned int) (METRIC_FLAG_USERPARAM | METRIC_FLAG_PARAMS), copy[78].flags);

	/* a registry without user parameters stays as it is */
	mvk_remove_user_parameters();
	EXPECT_EQ(77u, keys_of(mvk_get_metrics()).size());

	mvk_set_metrics(copy);
	EXPECT_EQ(79u, keys_of(mvk_get_metrics()).size());
	EXPECT_EQ("up.two", keys_of(mvk_get_metrics())[78]);
}

TEST_F(registry, copy_outlives_the_live_registry)
{
	mvk_metric_t *copy;
	mvk_metric_t *empty = NULL;

	mvk_get_metrics_copy(&copy);
	mvk_free_metrics();
	ASSERT_EQ(77u, keys_of(copy).size());
	EXPECT_STREQ("tcp://127.0.0.1", copy[5].test_param);

	mvk_get_metrics_copy(&empty);
	EXPECT_EQ(nullptr, empty);
	mvk_free_metrics_ext(&copy);
	EXPECT_EQ(nullptr, copy);
	mvk_free_metrics_ext(&copy);
	mvk_init_metrics();
}

TEST_F(registry, registry_of_only_user_parameters_becomes_null)
{
	char error[256];

	mvk_free_metrics();
	ASSERT_EQ(SUCCEED, mvk_add_user_parameter("up.only", (char *) "echo", error, sizeof(error)));
	mvk_remove_user_parameters();
	EXPECT_EQ(nullptr, mvk_get_metrics());
	mvk_init_metrics();
}

TEST_F(registry, user_parameter_keys_are_checked)
{
	char error[256];
	const char *bad[] = {"up[a]", "up[*,*]", "up[*", "up key", "[*]"};

	for (const char *key : bad)
	{
		error[0] = '\0';
		EXPECT_EQ(FAIL, mvk_add_user_parameter(key, (char *) "echo", error, sizeof(error))) << key;
		EXPECT_STREQ("syntax error", error) << key;
	}

	ASSERT_EQ(SUCCEED, mvk_add_user_parameter("up[*]", (char *) "echo", error, sizeof(error)));
	EXPECT_EQ(FAIL, mvk_add_user_parameter("up", (char *) "echo", error, sizeof(error)));
	EXPECT_STREQ("key \"up\" already exists", error);
}
} // namespace
