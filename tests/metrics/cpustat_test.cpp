#include "metrics/cpustat.h"
#include "common/common.h"
#include "metrics/collector.h"
#include "metrics/swap.h"

#include "tests/support/collector_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/open_watch.h"
#include "tests/support/proc_fixture.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
/* one synthetic sample: user, system, idle and iowait ticks so far */
struct sample
{
	uint64_t user, system, idle, iowait;
	bool available = true;
};

void append(mvk_cpustat_t *block, const sample &s)
{
	uint64_t counters[MVK_CPU_STATE_COUNT] = {0};

	counters[MVK_CPU_STATE_USER] = s.user;
	counters[MVK_CPU_STATE_SYSTEM] = s.system;
	counters[MVK_CPU_STATE_IDLE] = s.idle;
	counters[MVK_CPU_STATE_IOWAIT] = s.iowait;

	update_cpu_counters(block, s.available ? counters : NULL);
}

struct answer
{
	int ret;
	double value;
	std::string msg;
};

answer cpustat(int cpu_num, int state, int mode)
{
	mvk_agent_result_t result;
	answer a;

	mvk_init_agent_result(&result);
	a.ret = get_cpustat(&result, cpu_num, state, mode);
	a.value = ISSET_DBL(&result) ? result.dbl : -1;
	a.msg = ISSET_MSG(&result) ? result.msg : "";
	mvk_free_agent_result(&result);

	return a;
}

class cpu_history : public testing::Test
{
      protected:
	mvk_test::collector_fixture fx;
	mvk_cpustat_t *all = NULL;

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, fx.collector()) << fx.error();
		all = &fx.collector()->cpus[0];
		all->cpu_num = MVK_CPUNUM_ALL;
	}

	/* the share of a state between two samples, as a reader of the ring expects it */
	static double share(const sample &from, const sample &to, uint64_t sample::*state)
	{
		double total = (double) (to.user - from.user + to.system - from.system + to.idle - from.idle +
		                         to.iowait - from.iowait);

		return 0 == total ? 0.0 : (double) (to.*state - from.*state) * 100.0 / total;
	}
};

TEST_F(cpu_history, ring_keeps_the_last_901_samples)
{
	for (int i = 0; i < 905; i++)
		append(all, {(uint64_t) i, 0, 0, 0, 0 != i % 2});

	EXPECT_EQ(901, all->h_count);
	EXPECT_EQ(4, all->h_first);
	/* the last four samples reused the slots of the four oldest; an unavailable one
	 * keeps the counters its slot held */
	EXPECT_EQ(903u, all->h_counter[MVK_CPU_STATE_USER][2]);
	EXPECT_EQ(0, all->h_status[2]);
	EXPECT_EQ(3u, all->h_counter[MVK_CPU_STATE_USER][3]);
	EXPECT_EQ(1, all->h_status[3]);
	EXPECT_EQ(5u, all->h_counter[MVK_CPU_STATE_USER][5]);
}

TEST_F(cpu_history, empty_ring_gives_zero_and_one_sample_the_share_since_boot)
{
	answer a = cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG1);

	EXPECT_EQ(SYSINFO_RET_OK, a.ret);
	EXPECT_DOUBLE_EQ(0.0, a.value);

	append(all, {10, 20, 60, 10});

	EXPECT_DOUBLE_EQ(60.0, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG1).value);
	EXPECT_DOUBLE_EQ(10.0, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IOWAIT, MVK_AVG15).value);
	/* a state this platform never fills */
	EXPECT_DOUBLE_EQ(0.0, cpustat(MVK_CPUNUM_ALL, 2, MVK_AVG5).value);
}

TEST_F(cpu_history, averages_over_one_five_and_fifteen_minutes)
{
	std::vector<sample> samples;
	sample s = {0, 0, 0, 0};

	/* busy for the first ten minutes, then idle: each window sees another mix */
	for (int i = 0; i < 1000; i++)
	{
		if (i < 600)
		{
			s.user += 3;
			s.system += 1;
		}
		else
		{
			s.idle += 4;
		}
		s.iowait += (0 == i % 10 ? 1 : 0);

		samples.push_back(s);
		append(all, s);
	}

	const sample &last = samples.back();

	EXPECT_DOUBLE_EQ(share(samples[999 - 60], last, &sample::idle),
	                 cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG1).value);
	EXPECT_DOUBLE_EQ(share(samples[999 - 300], last, &sample::idle),
	                 cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG5).value);
	EXPECT_DOUBLE_EQ(share(samples[999 - 900], last, &sample::user),
	                 cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_USER, MVK_AVG15).value);
	EXPECT_DOUBLE_EQ(share(samples[999 - 900], last, &sample::system),
	                 cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_SYSTEM, MVK_AVG15).value);
	double sum = 0;

	for (int state : {MVK_CPU_STATE_USER, MVK_CPU_STATE_SYSTEM, MVK_CPU_STATE_IDLE, MVK_CPU_STATE_IOWAIT})
		sum += cpustat(MVK_CPUNUM_ALL, state, MVK_AVG5).value;

	EXPECT_NEAR(100.0, sum, 1e-9);
	EXPECT_LT(0.0, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IOWAIT, MVK_AVG1).value);
}

TEST_F(cpu_history, short_history_uses_the_oldest_available_sample)
{
	append(all, {0, 0, 0, 0, false});
	append(all, {0, 0, 0, 0, false});
	append(all, {10, 0, 10, 0});
	append(all, {20, 0, 40, 0});
	append(all, {30, 0, 70, 0});

	/* the window reaches past the history; its unavailable start is skipped forward */
	EXPECT_DOUBLE_EQ(20.0 * 100 / 80, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_USER, MVK_AVG1).value);
	EXPECT_DOUBLE_EQ(60.0 * 100 / 80, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG15).value);
}

TEST_F(cpu_history, counters_that_shrank_count_for_nothing)
{
	append(all, {100, 50, 10, 0});
	append(all, {90, 60, 40, 0});

	EXPECT_DOUBLE_EQ(0.0, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_USER, MVK_AVG1).value);
	EXPECT_DOUBLE_EQ(30.0 * 100 / 40, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG1).value);

	/* no growth at all */
	mvk_cpustat_t *one = &fx.collector()->cpus[1];

	one->cpu_num = 77;
	append(one, {90, 60, 40, 0});
	append(one, {90, 60, 40, 0});
	EXPECT_DOUBLE_EQ(0.0, cpustat(77, MVK_CPU_STATE_IDLE, MVK_AVG1).value);
}

TEST_F(cpu_history, failures)
{
	answer a = cpustat(12345, MVK_CPU_STATE_IDLE, MVK_AVG1);

	EXPECT_EQ(SYSINFO_RET_FAIL, a.ret);
	EXPECT_EQ("Cannot obtain CPU information.", a.msg);

	append(all, {1, 1, 1, 1});
	append(all, {2, 2, 2, 2, false});
	a = cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_IDLE, MVK_AVG1);
	EXPECT_EQ(SYSINFO_RET_FAIL, a.ret);
	EXPECT_EQ("Cannot obtain CPU information.", a.msg);

	/* states and modes out of range fail without a text */
	append(all, {3, 3, 3, 3});
	a = cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_COUNT, MVK_AVG1);
	EXPECT_EQ(SYSINFO_RET_FAIL, a.ret);
	EXPECT_EQ("", a.msg);
	EXPECT_EQ(SYSINFO_RET_FAIL, cpustat(MVK_CPUNUM_ALL, 0, 3).ret);
}

TEST(cpu_history_without_collector, readers_say_the_collector_is_not_started)
{
	mvk_vector_uint64_pair_t cpus;
	uint64_t bytes;
	char *error = NULL;

	ASSERT_EQ(nullptr, get_collector());
	EXPECT_EQ("Collector is not started.", cpustat(MVK_CPUNUM_ALL, 0, 0).msg);

	mvk_vector_uint64_pair_create(&cpus);
	EXPECT_EQ(FAIL, get_cpus(&cpus));
	mvk_vector_uint64_pair_destroy(&cpus);

	EXPECT_EQ(FAIL, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_STREQ("Collector is not started.", error);
	mvk_free(error);
}

/* the sampler itself, on processors laid out in fixture files */
class cpu_sampler : public cpu_history
{
      protected:
	mvk_test::proc_fixture proc;

	void write_stat(const std::string &cpus)
	{
		proc.write("proc/stat", "cpu  0 0 0 0 0 0 0 0 0 0\n" + cpus + "btime 1700000000\n");
	}

	void SetUp() override
	{
		cpu_history::SetUp();
		write_stat("cpu0 100 0 50 1000 5 0 0 0 0 0\ncpu2 4294967290 0 10 20 30 0 0 0 0 0\n");
		ASSERT_EQ(SUCCEED, init_cpu_collector(fx.collector()->cpus));
	}

	void TearDown() override
	{
		free_cpu_collector(fx.collector()->cpus);
	}

	mvk_cpustat_t *block(int j)
	{
		return &fx.collector()->cpus[j];
	}

	static uint64_t latest(const mvk_cpustat_t *b, int state)
	{
		return b->h_counter[state][(b->h_first + b->h_count - 1) % MVK_MAX_COLLECTOR_HISTORY];
	}

	std::vector<std::pair<uint64_t, uint64_t>> cpus()
	{
		mvk_vector_uint64_pair_t v;
		std::vector<std::pair<uint64_t, uint64_t>> out;

		mvk_vector_uint64_pair_create(&v);
		get_cpus(&v);
		for (int i = 0; i < v.values_num; i++)
			out.emplace_back(v.values[i].first, v.values[i].second);
		mvk_vector_uint64_pair_destroy(&v);

		return out;
	}
};

TEST_F(cpu_sampler, processors_bind_to_blocks_in_chain_order)
{
	int count = fx.collector()->cpu_count;

	ASSERT_LE(2, count);
	EXPECT_EQ(MVK_CPUNUM_ALL, block(0)->cpu_num);
	EXPECT_EQ(0, block(1)->cpu_num);
	EXPECT_EQ(2, block(2)->cpu_num);

	for (int j = 3; j <= count; j++)
		EXPECT_EQ(MVK_CPUNUM_UNDEF, block(j)->cpu_num);

	/* before the first sample a bound processor is online, an unbound block offline */
	auto list = cpus();

	ASSERT_EQ((size_t) count, list.size());
	EXPECT_EQ(std::make_pair((uint64_t) 0, (uint64_t) MVK_CPU_STATUS_ONLINE), list[0]);
	EXPECT_EQ(std::make_pair((uint64_t) 2, (uint64_t) MVK_CPU_STATUS_ONLINE), list[1]);
	if (3 <= count)
	{
		EXPECT_EQ(std::make_pair((uint64_t) -1, (uint64_t) MVK_CPU_STATUS_OFFLINE), list[2]);
	}
}

TEST_F(cpu_sampler, samples_sum_processors_and_widen_wrapping_counters)
{
	collect_cpustat(fx.collector()->cpus);

	EXPECT_EQ(100u, latest(block(1), MVK_CPU_STATE_USER));
	EXPECT_EQ(50u, latest(block(1), MVK_CPU_STATE_SYSTEM));
	EXPECT_EQ(1000u, latest(block(1), MVK_CPU_STATE_IDLE));
	EXPECT_EQ(5u, latest(block(1), MVK_CPU_STATE_IOWAIT));
	EXPECT_EQ(4294967290u, latest(block(2), MVK_CPU_STATE_USER));
	EXPECT_EQ(100ULL + 4294967290ULL, latest(block(0), MVK_CPU_STATE_USER));
	EXPECT_EQ(1, block(0)->h_count);

	/* processor 2's user ticks pass 2^32 and start again from 4 */
	write_stat("cpu0 160 0 50 1000 5 0 0 0 0 0\ncpu2 4294967300 0 10 20 30 0 0 0 0 0\n");
	collect_cpustat(fx.collector()->cpus);

	EXPECT_EQ(4294967300ULL, latest(block(2), MVK_CPU_STATE_USER));
	EXPECT_EQ(160ULL + 4294967300ULL, latest(block(0), MVK_CPU_STATE_USER));
	/* blocks without a processor get unavailable samples */
	if (3 <= fx.collector()->cpu_count)
	{
		EXPECT_EQ(1, block(3)->h_status[1]);
	}

	/* user ticks were all the growth of processor 2 */
	EXPECT_DOUBLE_EQ(100.0, cpustat(2, MVK_CPU_STATE_USER, MVK_AVG1).value);
	EXPECT_DOUBLE_EQ(100.0, cpustat(MVK_CPUNUM_ALL, MVK_CPU_STATE_USER, MVK_AVG1).value);
}

TEST_F(cpu_sampler, samples_read_no_swap_counters_and_swap_metrics_keep_theirs)
{
	proc.write("proc/vmstat", "pswpin 1001\npswpout 22\n");

	mvk_test::open_watch vmstat(proc.root() + "/proc/vmstat");
	uint64_t in = 0, out = 0;
	char *error = NULL;

	ASSERT_TRUE(vmstat.watching());

	for (int cycle = 0; cycle < 3; cycle++)
		collect_cpustat(fx.collector()->cpus);

	EXPECT_EQ(0, vmstat.opens());
	EXPECT_EQ(3, block(0)->h_count);
	EXPECT_EQ(100ULL + 4294967290ULL, latest(block(0), MVK_CPU_STATE_USER));
	EXPECT_EQ(1020u, latest(block(0), MVK_CPU_STATE_IDLE));

	/* the swap metrics of a process that also samples read their counters as ever */
	EXPECT_EQ(SYSINFO_RET_OK, get_swap_io(&in, NULL, &out, NULL, &error));
	EXPECT_EQ(nullptr, error);
	EXPECT_EQ(1001u, in);
	EXPECT_EQ(22u, out);
	EXPECT_LE(1, vmstat.opens());

	collect_cpustat(fx.collector()->cpus);
	EXPECT_EQ(0, vmstat.opens());
}

TEST_F(cpu_sampler, processor_gone_offline_keeps_its_block)
{
	collect_cpustat(fx.collector()->cpus);

	write_stat("cpu0 200 0 50 1000 5 0 0 0 0 0\n");
	collect_cpustat(fx.collector()->cpus);

	EXPECT_EQ(2, block(2)->cpu_num);
	EXPECT_EQ(1, block(2)->h_status[1]);
	EXPECT_EQ("Cannot obtain CPU information.", cpustat(2, MVK_CPU_STATE_IDLE, MVK_AVG1).msg);
	EXPECT_EQ(std::make_pair((uint64_t) 2, (uint64_t) MVK_CPU_STATUS_OFFLINE), cpus()[1]);
	/* the sum holds only processor 0's growth in that cycle */
	EXPECT_EQ(200u, latest(block(0), MVK_CPU_STATE_USER));

	/* back online: the same block again */
	write_stat("cpu0 300 0 50 1000 5 0 0 0 0 0\ncpu2 4294967295 0 10 20 30 0 0 0 0 0\n");
	collect_cpustat(fx.collector()->cpus);
	EXPECT_EQ(0, block(2)->h_status[2]);
	EXPECT_EQ(std::make_pair((uint64_t) 2, (uint64_t) MVK_CPU_STATUS_ONLINE), cpus()[1]);
}

TEST_F(cpu_sampler, processors_beyond_the_blocks_are_reported_once_per_increase)
{
	int count = fx.collector()->cpu_count;
	std::string lines;

	for (int i = 0; i < count + 2; i++)
		lines += "cpu" + std::to_string(10 + i) + " 1 0 1 1 1 0 0 0 0 0\n";

	/* processors 0 and 2 hold two blocks, so four records find none */
	write_stat("cpu0 1 0 1 1 1 0 0 0 0 0\ncpu2 1 0 1 1 1 0 0 0 0 0\n" + lines);
	mvk_test::captured_log().clear();
	collect_cpustat(fx.collector()->cpus);
	collect_cpustat(fx.collector()->cpus);

	EXPECT_TRUE(mvk_test::log_contains(
	    "4 new processor(s) added. Restart Movrik agentd to enable collecting new data."));
	EXPECT_EQ(1u, mvk_test::captured_log().size());

	write_stat("cpu0 1 0 1 1 1 0 0 0 0 0\ncpu2 1 0 1 1 1 0 0 0 0 0\n" + lines +
	           "cpu999 1 0 1 1 1 0 0 0 0 0\n");
	collect_cpustat(fx.collector()->cpus);
	EXPECT_TRUE(mvk_test::log_contains("1 new processor(s) added."));
}

TEST_F(cpu_history, free_memory_is_the_average_between_the_last_two_samples)
{
	mvk_kstat_t *kstat = &fx.collector()->kstat;
	uint64_t bytes = 0;
	char *error = NULL;
	long pagesize = sysconf(_SC_PAGESIZE);

	memset(kstat, 0, sizeof(*kstat));
	EXPECT_EQ(FAIL, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_EQ(nullptr, error);

	kstat->vminfo[0] = {1000, 100};
	kstat->vminfo[1] = {1000 + 3 * 500 + 2, 103};
	kstat->vminfo_index = 1;
	ASSERT_EQ(SUCCEED, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_EQ(500u * (uint64_t) pagesize, bytes);

	/* the slots swap roles when the latest sample is in slot 0 */
	kstat->vminfo[0] = {1000 + 3 * 500 + 2 + 7 * 2, 105};
	kstat->vminfo_index = 0;
	ASSERT_EQ(SUCCEED, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_EQ(7u * (uint64_t) pagesize, bytes);

	/* two samples of the same second give nothing */
	kstat->vminfo[1].updated = 105;
	EXPECT_EQ(FAIL, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_EQ(nullptr, error);
}

TEST_F(cpu_history, free_memory_sampler_reads_the_host)
{
	mvk_kstat_t *kstat = &fx.collector()->kstat;
	uint64_t bytes = 0;
	char *error = NULL;

	/* the collector segment's creation has started the sampler */
	mvk_kstat_collect(kstat);
	EXPECT_EQ(FAIL, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_EQ(nullptr, error);

	/* the next second's sample */
	usleep(1100000);
	mvk_kstat_collect(kstat);
	ASSERT_EQ(SUCCEED, mvk_kstat_get_freemem(&bytes, &error));
	EXPECT_LT(0u, bytes);

	mvk_kstat_destroy();
}
} // namespace
