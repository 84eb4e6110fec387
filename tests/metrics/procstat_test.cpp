#include "metrics/procstat.h"
#include "common/common.h"
#include "metrics/alias.h"
#include "metrics/collector.h"
#include "metrics/execute_check.h"
#include "metrics/registry.h"
#include "runtime/mutex.h"

#include "tests/support/clock_script.h"
#include "tests/support/live_sample.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{
class procstat : public testing::Test
{
      protected:
	std::string dir;
	pid_t burner = -1;
	void *base = NULL;

	void SetUp() override
	{
		char tmpl[] = "/tmp/movrik_procstat_XXXXXX", *error = NULL;

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_EQ(SUCCEED, mvk_locks_create(&error)) << error;
		ASSERT_EQ(SUCCEED, mvk_init_collector_data(&error)) << error;
	}

	void TearDown() override
	{
		if (-1 != burner)
		{
			kill(burner, SIGKILL);
			waitpid(burner, NULL, 0);
		}

		detach();
		mvk_free_collector_data();
		mvk_locks_destroy();
		system(("rm -rf " + dir).c_str());
	}

	void detach()
	{
		if (NULL != base)
			shmdt(base);
		base = NULL;
	}

	/* the test's own view of the region, to plant and inspect history */
	mvk_procstat_header_t *region()
	{
		detach();
		base = shmat(get_collector()->procstat.shmid, NULL, 0);
		EXPECT_NE((void *) -1, base);
		return (mvk_procstat_header_t *) base;
	}

	mvk_procstat_query_t *first_query()
	{
		mvk_procstat_header_t *header = region();

		return 0 == header->first_query
		           ? NULL
		           : (mvk_procstat_query_t *) ((char *) base + header->first_query);
	}

	int queries()
	{
		int count = 0;

		for (int offset = region()->first_query; 0 != offset;
		     offset = ((mvk_procstat_query_t *) ((char *) base + offset))->next)
		{
			count++;
		}

		return count;
	}

	int ask(const char *procname, const char *username, uint64_t flags, int period, int type,
	        double *value, std::string *message = nullptr)
	{
		char *error = NULL;
		int ret = mvk_procstat_get_util(procname, username, NULL, flags, period, type, value, &error);

		if (nullptr != message)
			*message = NULL == error ? "" : error;
		mvk_free(error);

		return ret;
	}

	/* a shell spinning in a loop under a name of its own */
	std::string start_burner()
	{
		std::string name = "movrik_burn_" + std::to_string(getpid()), path = dir + "/" + name;

		symlink("/bin/sh", path.c_str());

		if (0 == (burner = fork()))
		{
			execl(path.c_str(), path.c_str(), "-c", "while :; do :; done", (char *) NULL);
			_exit(1);
		}

		usleep(200000);

		return name;
	}
};

struct entry
{
	uint64_t utime, stime;
	int sec, ns;
};

TEST_F(procstat, utilisation_comes_from_two_history_entries)
{
	long hz = sysconf(_SC_CLK_TCK);
	double value = -1;
	std::string message;

	/* the first request only adds the selection */
	EXPECT_EQ(FAIL, ask("movrik_synthetic", NULL, 0, 60, MVK_PROCSTAT_CPU_TOTAL, &value, &message));
	EXPECT_EQ("", message);
	EXPECT_EQ(1, queries());
	EXPECT_EQ(FAIL, ask("movrik_synthetic", NULL, 0, 60, MVK_PROCSTAT_CPU_TOTAL, &value, &message));
	EXPECT_EQ(1, queries());

	struct
	{
		int h_first;
		std::vector<entry> entries;
		int period, type;
		double expected;
	} cases[] = {
	    /* one CPU busy for two seconds: 3/4 of it in user mode */
	    {0, {{0, 0, 1000, 0}, {(uint64_t) hz * 3 / 2, (uint64_t) hz / 2, 1002, 0}}, 60, 3, 100.0},
	    {0, {{0, 0, 1000, 0}, {(uint64_t) hz * 3 / 2, (uint64_t) hz / 2, 1002, 0}}, 60, 1, 75.0},
	    {0, {{0, 0, 1000, 0}, {(uint64_t) hz * 3 / 2, (uint64_t) hz / 2, 1002, 0}}, 300, 2, 25.0},
	    /* the ring wraps; a period beyond the history uses the oldest entry */
	    {899,
	     {{0, 0, 500, 0}, {(uint64_t) hz, 0, 501, 0}, {(uint64_t) hz * 13 / 10, 0, 502, 0}},
	     1,
	     3,
	     30.0},
	    {899,
	     {{0, 0, 500, 0}, {(uint64_t) hz, 0, 501, 0}, {(uint64_t) hz * 13 / 10, 0, 502, 0}},
	     900,
	     3,
	     65.0},
	    /* nanoseconds count, and the value keeps one rounded decimal */
	    {5, {{0, 0, 700, 500000000}, {(uint64_t) hz / 4, 0, 701, 0}}, 60, 3, 50.0},
	    {5, {{0, 0, 700, 0}, {(uint64_t) hz / 100, 0, 703, 0}}, 60, 3, 0.3},
	};

	for (const auto &c : cases)
	{
		mvk_procstat_query_t *query = first_query();

		ASSERT_NE(nullptr, query);
		query->h_first = c.h_first;
		query->h_count = (int) c.entries.size();

		for (size_t i = 0; i < c.entries.size(); i++)
		{
			mvk_procstat_data_t *data =
			    &query->h_data[(c.h_first + i) % MVK_PROCSTAT_HISTORY_SIZE];

			data->utime = c.entries[i].utime;
			data->stime = c.entries[i].stime;
			data->timestamp.sec = c.entries[i].sec;
			data->timestamp.ns = c.entries[i].ns;
		}

		ASSERT_EQ(SUCCEED, ask("movrik_synthetic", NULL, 0, c.period, c.type, &value));
		EXPECT_DOUBLE_EQ(c.expected, value) << c.h_first << " " << c.period << " " << c.type;
	}
}

TEST_F(procstat, selections_differ_by_every_field_and_zone_scope)
{
	double value;

	ask("movrik_a", NULL, 0, 60, 3, &value);
	ask("movrik_a", NULL, 1, 60, 3, &value);
	ask("movrik_a", "root", 0, 60, 3, &value);
	ask(NULL, NULL, 0, 60, 3, &value);
	/* the period and the kind of time are the request's, not the selection's */
	ask("movrik_a", NULL, 0, 900, 1, &value);
	EXPECT_EQ(4, queries());
}

/* the burner's user and system ticks and the wall clock, read just before and just after
 * a collector pass */
struct pass_reading
{
	uint64_t utime[2], stime[2];
	double at[2];
};

void burner_times(pid_t pid, uint64_t *utime, uint64_t *stime, double *at)
{
	struct timespec ts;
	std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
	std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	unsigned long long u = 0, s = 0;

	/* the fields after the command name, which may hold blanks, end in ')' */
	sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &u,
	       &s);
	/* the reference for how long the passes lasted, unmoved by a step of the wall clock */
	clock_gettime(CLOCK_MONOTONIC, &ts);
	*utime = u;
	*stime = s;
	*at = (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

pass_reading collect_pass(pid_t pid)
{
	pass_reading r;

	burner_times(pid, &r.utime[0], &r.stime[0], &r.at[0]);
	mvk_procstat_collect();
	burner_times(pid, &r.utime[1], &r.stime[1], &r.at[1]);

	return r;
}

/* the share of one CPU the burner can have had between two passes, by the readings
 * around them; how much it gets depends on what else runs on the host */
void utilisation_range(const pass_reading &first, const pass_reading &last, bool user, bool system, double *low,
                       double *high)
{
	const double hz = (double) sysconf(_SC_CLK_TCK);
	const auto ticks = [&](const pass_reading &r, int i) {
		return (double) ((user ? r.utime[i] : 0) + (system ? r.stime[i] : 0));
	};

	*low = 100.0 * (ticks(last, 0) - ticks(first, 1)) / hz / (last.at[1] - first.at[0]);
	*high = 100.0 * (ticks(last, 1) - ticks(first, 0)) / hz / (last.at[0] - first.at[1]);
}

TEST_F(procstat, collector_passes_measure_a_busy_process)
{
	std::string name = start_burner();
	double value = -1, low, high;

	ASSERT_EQ(FAIL, ask(name.c_str(), NULL, 0, 60, 3, &value));
	ASSERT_EQ(FAIL, ask("movrik_nothing_runs_so", NULL, 0, 60, 3, &value));
	ASSERT_EQ(FAIL, ask(NULL, "movrik_no_such_user", 0, 60, 3, &value));

	pass_reading first = collect_pass(burner);

	/* one entry is not enough */
	EXPECT_EQ(FAIL, ask(name.c_str(), NULL, 0, 60, 3, &value));
	sleep(1);
	mvk_procstat_collect();
	sleep(1);

	pass_reading last = collect_pass(burner);

	/* the value keeps one rounded decimal */
	ASSERT_EQ(SUCCEED, ask(name.c_str(), NULL, 0, 60, 3, &value));
	utilisation_range(first, last, true, true, &low, &high);
	EXPECT_TRUE(mvk_test::within_readings(low, value, high, 0.05));

	ASSERT_EQ(SUCCEED, ask(name.c_str(), NULL, 0, 60, 2, &value));
	utilisation_range(first, last, false, true, &low, &high);
	EXPECT_TRUE(mvk_test::within_readings(low, value, high, 0.05));

	ASSERT_EQ(SUCCEED, ask(name.c_str(), NULL, 0, 60, 1, &value));
	utilisation_range(first, last, true, false, &low, &high);
	EXPECT_TRUE(mvk_test::within_readings(low, value, high, 0.05));

	ASSERT_EQ(SUCCEED, ask("movrik_nothing_runs_so", NULL, 0, 60, 3, &value));
	EXPECT_EQ(0.0, value);
	ASSERT_EQ(SUCCEED, ask(NULL, "movrik_no_such_user", 0, 60, 3, &value));
}

/* the time between two collector passes is not stretched or turned negative by a wall
 * clock stepped back an hour in between */
TEST_F(procstat, utilisation_survives_a_clock_step_back_between_passes)
{
	std::string name = start_burner();
	double value = -1, low, high;

	ASSERT_EQ(FAIL, ask(name.c_str(), NULL, 0, 60, 3, &value));

	pass_reading first = collect_pass(burner);

	mvk_test::clock_script_shift(-3600);
	sleep(1);

	pass_reading last = collect_pass(burner);

	ASSERT_EQ(SUCCEED, ask(name.c_str(), NULL, 0, 60, 3, &value));
	mvk_test::clock_script_reset();
	utilisation_range(first, last, true, true, &low, &high);
	EXPECT_TRUE(mvk_test::within_readings(low, value, high, 0.05)) << low << " " << value << " " << high;
}

TEST_F(procstat, idle_queries_expire_and_their_space_is_kept_until_compaction)
{
	double value;

	ask("movrik_old", NULL, 0, 60, 3, &value);
	ask("movrik_new", NULL, 0, 60, 3, &value);
	ASSERT_EQ(2, queries());

	uint64_t size = region()->size;
	mvk_procstat_query_t *old = (mvk_procstat_query_t *) ((char *) base + first_query()->next);

	old->last_accessed = (int) time(NULL) - 86401;
	mvk_procstat_collect();

	EXPECT_EQ(1, queries());
	EXPECT_EQ(size, region()->size);

	/* asked again it starts over */
	EXPECT_EQ(FAIL, ask("movrik_old", NULL, 0, 60, 3, &value));
	EXPECT_EQ(2, queries());
	EXPECT_EQ(0, first_query()->h_count);
}

TEST_F(procstat, handler_waits_for_collector_passes_within_the_timeout)
{
	mvk_test::metric_settings settings;

	settings.timeout = 1;
	mvk_test::register_metric_settings(settings);
	mvk_init_metrics();

	{
		mvk_agent_result_t result;

		mvk_init_agent_result(&result);
		EXPECT_EQ(NOTSUPPORTED,
		          mvk_execute_agent_check("proc.cpu.util[movrik_waiting]", 0, &result, 0));
		EXPECT_STREQ("Timeout while waiting for collector data.", result.msg);
		mvk_free_agent_result(&result);
	}

	std::string name = start_burner();
	pid_t collector = fork();

	/* the collector runs in a process of its own, as in the agent */
	if (0 == collector)
	{
		for (int i = 0; i < 5; i++)
		{
			mvk_procstat_collect();
			sleep(1);
		}
		_exit(0);
	}

	settings.timeout = 3;
	mvk_test::register_metric_settings(settings);

	mvk_agent_result_t result;

	mvk_init_agent_result(&result);
	EXPECT_EQ(SUCCEED,
	          mvk_execute_agent_check(("proc.cpu.util[" + name + ",,user]").c_str(), 0, &result, 0))
	    << (NULL == result.msg ? "" : result.msg);
	EXPECT_TRUE(ISSET_DBL(&result));
	mvk_free_agent_result(&result);

	/* a lock it may hold goes back with the process */
	kill(collector, SIGKILL);
	waitpid(collector, NULL, 0);
	mvk_alias_list_free();
	mvk_free_metrics();
}
} // namespace
