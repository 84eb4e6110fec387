#include "metrics/cpu.h"
#include "common/common.h"
#include "metrics/cpustat.h"

#include "tests/support/collector_fixture.h"
#include "tests/support/handler_call.h"
#include "tests/support/live_sample.h"
#include "tests/support/log_capture.h"
#include "tests/support/proc_fixture.h"
#include "tests/support/shell.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

using mvk_test::handler_call;
using mvk_test::shell_output;

namespace
{
unsigned long long proc_stat_total(const char *name)
{
	return std::stoull(
	    shell_output(("awk '/^" + std::string(name) + " /{print $2}' /proc/stat").c_str()));
}

TEST(cpu_metrics, parameters_are_checked_in_order)
{
	struct
	{
		mvk_metric_func_t handler;
		const char *key;
		const char *message;
	} cases[] = {
	    {system_cpu_num, "system.cpu.num[online,x]", "Too many parameters."},
	    {system_cpu_num, "system.cpu.num[all]", "Invalid first parameter."},
	    {system_cpu_util, "system.cpu.util[all,idle,avg1,x]", "Too many parameters."},
	    {system_cpu_util, "system.cpu.util[1x]", "Invalid first parameter."},
	    {system_cpu_util, "system.cpu.util[-1]", "Invalid first parameter."},
	    {system_cpu_util, "system.cpu.util[2147483647]", "Invalid first parameter."},
	    {system_cpu_util, "system.cpu.util[1x,bogus,bogus]", "Invalid first parameter."},
	    {system_cpu_util, "system.cpu.util[all,nice]", "Invalid second parameter."},
	    {system_cpu_util, "system.cpu.util[0,idle,avg2]", "Invalid third parameter."},
	    {system_cpu_load, "system.cpu.load[all,avg1,x]", "Too many parameters."},
	    {system_cpu_load, "system.cpu.load[cpu0]", "Invalid first parameter."},
	    {system_cpu_load, "system.cpu.load[percpu,avg10]", "Invalid second parameter."},
	    /* every state and mode valid, but no collector in this process */
	    {system_cpu_util, "system.cpu.util[2147483646,iowait,avg15]", "Collector is not started."},
	    {system_cpu_util, "system.cpu.util", "Collector is not started."},
	    {system_cpu_discovery, "system.cpu.discovery", "Collector is not started."},
	};

	for (const auto &c : cases)
	{
		handler_call call(c.handler, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
	}
}

TEST(cpu_metrics, processor_count_agrees_with_nproc)
{
	/* nproc without --all counts only the processors this process may run on, which CPU
	 * affinity or a container's cpuset cuts below the online count */
	unsigned long long online = std::stoull(shell_output("getconf _NPROCESSORS_ONLN")),
	                   all = std::stoull(shell_output("nproc --all"));

	for (const char *key : {"system.cpu.num", "system.cpu.num[]", "system.cpu.num[online]"})
	{
		handler_call call(system_cpu_num, key);

		ASSERT_TRUE(call.ok()) << key << ": " << call.msg();
		EXPECT_EQ(online, call.ui64()) << key;
	}

	/* the configured count is not cut by affinity either */
	EXPECT_EQ(all, handler_call(system_cpu_num, "system.cpu.num[max]").ui64());
}

TEST(cpu_metrics, load_averages_agree_with_proc_loadavg)
{
	const double online = (double) std::stoull(shell_output("getconf _NPROCESSORS_ONLN"));
	struct
	{
		const char *key;
		int average;
		double divisor;
	} cases[] = {
	    {"system.cpu.load", 0, 1},
	    {"system.cpu.load[all,avg1]", 0, 1},
	    {"system.cpu.load[,avg5]", 1, 1},
	    {"system.cpu.load[all,avg15]", 2, 1},
	    {"system.cpu.load[percpu]", 0, online},
	    {"system.cpu.load[percpu,avg15]", 2, online},
	};

	for (const auto &c : cases)
	{
		/* the averages move while the test runs: each check lies between two readings,
		 * which the kernel cuts to two decimals after adding a little less than half of
		 * the last one, so a check may stand up to one hundredth off a reading */
		const auto reading = [&]() {
			double loadavg[3] = {-1, -1, -1};

			if (3 != sscanf(shell_output("cat /proc/loadavg").c_str(), "%lf %lf %lf", &loadavg[0],
			                &loadavg[1], &loadavg[2]))
				return -1.0;

			return loadavg[c.average] / c.divisor;
		};

		EXPECT_TRUE(mvk_test::between_readings(reading,
		                                       [&]() {
			                                       handler_call call(system_cpu_load, c.key);

			                                       return call.ok() ? call.dbl() : -2.0;
		                                       },
		                                       0.01 / c.divisor))
		    << c.key;
	}
}

TEST(cpu_metrics, switches_and_interrupts_agree_with_proc_stat)
{
	unsigned long long ctxt_before = proc_stat_total("ctxt"), intr_before = proc_stat_total("intr");
	handler_call switches(system_cpu_switches, "system.cpu.switches");
	handler_call intr(system_cpu_intr, "system.cpu.intr");
	unsigned long long ctxt_after = proc_stat_total("ctxt"), intr_after = proc_stat_total("intr");

	ASSERT_TRUE(switches.ok()) << switches.msg();
	ASSERT_TRUE(intr.ok()) << intr.msg();
	EXPECT_LE(ctxt_before, switches.ui64());
	EXPECT_GE(ctxt_after, switches.ui64());
	EXPECT_LE(intr_before, intr.ui64());
	EXPECT_GE(intr_after, intr.ui64());
}

TEST(cpu_metrics, switches_without_processor_records_fail)
{
	mvk_test::proc_fixture fx;

	fx.write("proc/stat", "ctxt 5\nintr 7\n");
	EXPECT_EQ("Cannot find CPU information.",
	          handler_call(system_cpu_switches, "system.cpu.switches").msg());
	EXPECT_EQ("Cannot find CPU information.", handler_call(system_cpu_intr, "system.cpu.intr").msg());

	fx.write("proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\ncpu1 1 0 0 0 0 0 0 0 0 0\nctxt 5\nintr 7\n");
	EXPECT_EQ(5u, handler_call(system_cpu_switches, "system.cpu.switches").ui64());
	EXPECT_EQ(7u, handler_call(system_cpu_intr, "system.cpu.intr").ui64());

	fx.remove("proc/stat");
	EXPECT_EQ("Cannot open kernel statistics facility: [2] No such file or directory",
	          handler_call(system_cpu_intr, "system.cpu.intr").msg());
}

/* utilisation and discovery over processors that fixture files lay out */
class cpu_collector : public testing::Test
{
      protected:
	mvk_test::collector_fixture fx;
	mvk_test::proc_fixture proc;

	void stat(const std::string &cpus)
	{
		proc.write("proc/stat", cpus + "btime 1700000000\n");
	}

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, fx.collector()) << fx.error();
		ASSERT_LE(2, fx.collector()->cpu_count);
		stat("cpu0 10 0 10 80 0 0 0 0 0 0\ncpu3 0 0 0 100 0 0 0 0 0 0\n");
		init_cpu_collector(fx.collector()->cpus);
	}

	void TearDown() override
	{
		free_cpu_collector(fx.collector()->cpus);
	}
};

TEST_F(cpu_collector, utilisation_by_processor_and_state)
{
	EXPECT_DOUBLE_EQ(0.0, handler_call(system_cpu_util, "system.cpu.util").dbl());

	collect_cpustat(fx.collector()->cpus);
	/* one sample: the shares since boot */
	EXPECT_DOUBLE_EQ(10.0, handler_call(system_cpu_util, "system.cpu.util[0]").dbl());
	EXPECT_DOUBLE_EQ(90.0, handler_call(system_cpu_util, "system.cpu.util[all,idle]").dbl());

	stat("cpu0 40 0 20 100 40 0 0 0 0 0\ncpu3 0 0 0 200 0 0 0 0 0 0\n");
	collect_cpustat(fx.collector()->cpus);

	struct
	{
		const char *key;
		double value;
	} cases[] = {
	    {"system.cpu.util[0,user]", 30.0},        {"system.cpu.util[0,system,avg5]", 10.0},
	    {"system.cpu.util[0,idle,avg15]", 20.0},  {"system.cpu.util[0,iowait]", 40.0},
	    {"system.cpu.util[3,idle]", 100.0},       {"system.cpu.util[,user]", 15.0},
	    {"system.cpu.util[all,idle,avg1]", 60.0},
	};

	for (const auto &c : cases)
	{
		handler_call call(system_cpu_util, c.key);

		ASSERT_TRUE(call.ok()) << c.key << ": " << call.msg();
		EXPECT_DOUBLE_EQ(c.value, call.dbl()) << c.key;
	}

	EXPECT_EQ("Cannot obtain CPU information.",
	          handler_call(system_cpu_util, "system.cpu.util[1]").msg());
}

TEST_F(cpu_collector, discovery_lists_every_block_with_its_state)
{
	std::string expected = "[{\"{#CPU.NUMBER}\":0,\"{#CPU.STATUS}\":\"online\"},"
	                       "{\"{#CPU.NUMBER}\":3,\"{#CPU.STATUS}\":\"offline\"}";

	collect_cpustat(fx.collector()->cpus);
	stat("cpu0 10 0 10 90 0 0 0 0 0 0\n");
	collect_cpustat(fx.collector()->cpus);

	for (int j = 3; j <= fx.collector()->cpu_count; j++)
		expected += ",{\"{#CPU.NUMBER}\":-1,\"{#CPU.STATUS}\":\"offline\"}";

	handler_call call(system_cpu_discovery, "system.cpu.discovery");

	ASSERT_TRUE(call.ok()) << call.msg();
	EXPECT_EQ(expected + "]", call.str());
}

TEST(cpu_metrics, status_names)
{
	EXPECT_STREQ("online", get_cpu_status_string(MVK_CPU_STATUS_ONLINE));
	EXPECT_STREQ("offline", get_cpu_status_string(MVK_CPU_STATUS_OFFLINE));
	EXPECT_STREQ("unknown", get_cpu_status_string(MVK_CPU_STATUS_UNKNOWN));
	EXPECT_STREQ("unknown", get_cpu_status_string(7));
}
} // namespace
