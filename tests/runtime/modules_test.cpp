/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/modules.h"

#include "common/common.h"
#include "metrics/registry.h"

#include "tests/support/log_capture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{
using mvk_test::log_contains;

struct registry_copy
{
	mvk_metric_t *rows = NULL;

	registry_copy()
	{
		mvk_get_metrics_copy(&rows);
	}

	~registry_copy()
	{
		mvk_free_metrics_ext(&rows);
	}

	const mvk_metric_t *find(const char *key) const
	{
		for (const mvk_metric_t *row = rows; NULL != row && NULL != row->key; row++)
		{
			if (0 == strcmp(row->key, key))
				return row;
		}

		return NULL;
	}
};

class ModulesTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_TRACE);
	}

	void TearDown() override
	{
		mvk_unload_modules();
	}

	static int load(std::vector<const char *> names, int verbose = 1)
	{
		names.push_back(NULL);
		return mvk_load_modules(MVK_TEST_MODULE_DIR, const_cast<char **>(names.data()), 7, verbose);
	}

	static int count(const std::string &text)
	{
		int n = 0;

		for (const mvk_test::logged_line &line : mvk_test::captured_log())
		{
			if (line.text == text)
				n++;
		}

		return n;
	}
};

TEST_F(ModulesTest, full_module_registers_keys_from_read_only_table)
{
	ASSERT_EQ(SUCCEED, load({"full.so"}));
	EXPECT_TRUE(log_contains("loading module \"" MVK_TEST_MODULE_DIR "/full.so\""));
	EXPECT_TRUE(log_contains("test module full init"));
	EXPECT_EQ(1, count("loaded modules: full.so"));

	registry_copy registry;
	const mvk_metric_t *params = registry.find("test.module");
	const mvk_metric_t *plain = registry.find("test.module.plain");

	ASSERT_NE(nullptr, params);
	ASSERT_NE(nullptr, plain);
	EXPECT_EQ(METRIC_FLAG_PARAMS | METRIC_FLAG_MODULE, params->flags);
	EXPECT_STREQ("a,b", params->test_param);
	EXPECT_EQ((unsigned int) METRIC_FLAG_MODULE, plain->flags);
	EXPECT_EQ(nullptr, plain->test_param);

	/* the handler stays a pointer into the module, which received the agent's Timeout */
	EXPECT_EQ(0, params->function(NULL, NULL));
	EXPECT_TRUE(log_contains("test module full handler timeout:7"));

	ASSERT_NE(nullptr, history_float_cbs);
	EXPECT_NE(nullptr, history_float_cbs[0].history_write_cb);
	EXPECT_STREQ("full.so", history_float_cbs[0].module->name);
	EXPECT_EQ(nullptr, history_float_cbs[1].module);
	EXPECT_EQ(nullptr, history_integer_cbs);
	EXPECT_NE(nullptr, history_log_cbs);

	mvk_unload_modules();
	EXPECT_TRUE(log_contains("test module full uninit"));
	EXPECT_EQ(nullptr, history_float_cbs);
	EXPECT_EQ(nullptr, history_log_cbs);
}

TEST_F(ModulesTest, module_named_twice_loads_once)
{
	/* an absolute name ignores the module path */
	const char *names[] = {MVK_TEST_MODULE_DIR "/bare.so", MVK_TEST_MODULE_DIR "/bare.so", NULL};

	ASSERT_EQ(SUCCEED, mvk_load_modules("/nonexistent", const_cast<char **>(names), 3, 1));
	EXPECT_TRUE(log_contains("module \"" MVK_TEST_MODULE_DIR "/bare.so\" has already been loaded"));
	EXPECT_EQ(1, count("loaded modules: " MVK_TEST_MODULE_DIR "/bare.so"));
	EXPECT_TRUE(log_contains("cannot find \"mvk_module_init()\" function in module"));
	EXPECT_TRUE(log_contains("cannot find \"mvk_module_item_list()\" function in module"));

	mvk_unload_modules();
	EXPECT_TRUE(log_contains("cannot find \"mvk_module_uninit()\" function in module"));

	/* the duplicate open was given back: after one unload the library is gone */
	EXPECT_EQ(nullptr, dlopen(MVK_TEST_MODULE_DIR "/bare.so", RTLD_NOW | RTLD_NOLOAD));
}

TEST_F(ModulesTest, refused_modules)
{
	struct
	{
		const char *name;
		const char *message;
	} cases[] = {
	    {"version1.so", "unsupported module \"version1.so\" version: 1"},
	    {"version3.so", "unsupported module \"version3.so\" version: 3"},
	    {"init_fail.so", "cannot initialize module \"init_fail.so\""},
	    {"missing.so", "cannot load module \"missing.so\": "},
	};

	for (const auto &c : cases)
	{
		mvk_test::captured_log().clear();
		EXPECT_EQ(FAIL, load({"bare.so", c.name})) << c.name;
		EXPECT_TRUE(log_contains(c.message)) << c.name;
		EXPECT_FALSE(log_contains("loaded modules:")) << c.name;
		mvk_unload_modules();
	}
}

TEST_F(ModulesTest, clashing_keys_fail_the_load)
{
	mvk_metric_t builtin = {(char *) "test.builtin", METRIC_FLAG_PARAMS, NULL, NULL};
	char error[256];

	ASSERT_EQ(SUCCEED, mvk_add_metric(&builtin, error, sizeof(error)));
	EXPECT_EQ(FAIL, load({"builtin_clash.so"}));
	EXPECT_TRUE(
	    log_contains("cannot load module \"builtin_clash.so\": key \"test.builtin\" already exists"));
	mvk_unload_modules();

	EXPECT_EQ(FAIL, load({"clash_a.so", "clash_b.so"}));
	EXPECT_TRUE(log_contains("cannot load module \"clash_b.so\": key \"test.clash\" already exists"));
}

TEST_F(ModulesTest, uninit_failure_is_reported_and_unload_goes_on)
{
	ASSERT_EQ(SUCCEED, load({"uninit_fail.so", "uninit.so"}, 0));
	EXPECT_FALSE(log_contains("loaded modules:"));
	mvk_unload_modules();
	EXPECT_TRUE(log_contains("uninitialization of module \"uninit_fail.so\" failed"));
	EXPECT_TRUE(log_contains("test module uninit uninit"));
}

TEST_F(ModulesTest, empty_list_logs_nothing)
{
	EXPECT_EQ(SUCCEED, load({}));
	EXPECT_FALSE(log_contains("loaded modules:"));
	EXPECT_TRUE(log_contains("End of mvk_load_modules():SUCCEED"));
}
} // namespace
