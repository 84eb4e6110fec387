#include "metrics/memory.h"
#include "common/common.h"
#include "metrics/cpustat.h"

#include "tests/support/collector_fixture.h"
#include "tests/support/handler_call.h"
#include "tests/support/live_sample.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using mvk_test::handler_call;
using mvk_test::shell_output;

namespace
{
/* one column of the "Mem:" line of free, in bytes */
unsigned long long free_column(int column)
{
	return std::stoull(
	    shell_output(("free -b | awk '/^Mem:/{print $" + std::to_string(column) + "}'").c_str()));
}

TEST(memory, parameters_and_modes_without_collector)
{
	unsigned long long total = free_column(2);

	EXPECT_EQ("Too many parameters.", handler_call(vm_memory_size, "vm.memory.size[total,x]").msg());
	EXPECT_EQ("Invalid first parameter.", handler_call(vm_memory_size, "vm.memory.size[cached]").msg());

	for (const char *key : {"vm.memory.size", "vm.memory.size[]", "vm.memory.size[total]"})
	{
		handler_call call(vm_memory_size, key);

		ASSERT_TRUE(call.ok()) << key << ": " << call.msg();
		EXPECT_EQ(total, call.ui64()) << key;
	}

	/* a one-shot test has no collector, so nothing about free memory is known */
	for (const char *mode : {"used", "pused", "available", "free", "pavailable"})
	{
		std::string key = std::string("vm.memory.size[") + mode + "]";
		handler_call call(vm_memory_size, key.c_str());

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << key;
		EXPECT_EQ("Collector is not started.", call.msg()) << key;
	}
}

class memory_collector : public testing::Test
{
      protected:
	mvk_test::collector_fixture fx;

	void SetUp() override
	{
		/* creating the collector segment starts the free-memory sampler */
		mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
		ASSERT_NE(nullptr, fx.collector()) << fx.error();
	}

	void TearDown() override
	{
		mvk_kstat_destroy();
	}
};

TEST_F(memory_collector, first_second_gives_no_value_then_the_host_figures)
{
	mvk_kstat_collect(&fx.collector()->kstat);

	for (const char *key : {"vm.memory.size[used]", "vm.memory.size[pavailable]"})
	{
		handler_call call(vm_memory_size, key);

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key;
		EXPECT_FALSE(call.has_value()) << key;
	}

	EXPECT_TRUE(mvk_test::log_contains("mvk_kstat_get_freemem() failed, but error is NULL"));
	EXPECT_TRUE(mvk_test::log_contains("mvk_kstate_get_freemem() failed, but error is NULL"));

	/* the sampler reads MemAvailable when it collects, so free's figure read just before
	 * and just after the collection brackets it; the other modes derive from that one
	 * sample. A collection needs a new second, and a figure that went up and back down
	 * between the readings is read again. */
	unsigned long long total = free_column(2);
	testing::AssertionResult agrees = testing::AssertionFailure();

	for (int attempt = 0; attempt < 5 && !agrees; attempt++)
	{
		usleep(1100000);

		double before = (double) free_column(7);

		mvk_kstat_collect(&fx.collector()->kstat);

		double after = (double) free_column(7);
		handler_call free_mode(vm_memory_size, "vm.memory.size[free]");

		ASSERT_TRUE(free_mode.ok()) << free_mode.msg();
		agrees = mvk_test::within_readings(before, (double) free_mode.ui64(), after, 0);
	}

	EXPECT_TRUE(agrees);

	handler_call free_mode(vm_memory_size, "vm.memory.size[free]");
	handler_call available_mode(vm_memory_size, "vm.memory.size[available]");
	handler_call used(vm_memory_size, "vm.memory.size[used]");
	handler_call pused(vm_memory_size, "vm.memory.size[pused]");
	handler_call pavailable(vm_memory_size, "vm.memory.size[pavailable]");

	ASSERT_TRUE(free_mode.ok()) << free_mode.msg();
	EXPECT_EQ(free_mode.ui64(), available_mode.ui64());
	EXPECT_EQ(total - free_mode.ui64(), used.ui64());
	EXPECT_NEAR(100.0, pused.dbl() + pavailable.dbl(), 1e-9);
	EXPECT_NEAR(100.0 * (double) free_mode.ui64() / (double) total, pavailable.dbl(), 1e-9);
}
} // namespace
