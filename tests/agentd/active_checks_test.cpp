/* One pass of the active-check worker over its items: dispatch by kind, what a failure
 * stores, the schedule after the check and when a log item needs a value-less update. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "agentd/active_checks.h"

#include "common/interval.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "tests/support/active_worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

namespace
{
struct active_checks : mvk_test::worker_metrics_test
{
	void pass()
	{
		process_active_checks(&nowhere.addrs, tls, 3, NULL, "h1", 3600, 20, 20);
	}

	static const mvk_metric_result_t *value_of(uint64_t itemid)
	{
		for (int i = 0; i < buffer.count; i++)
		{
			if (buffer.data[i].itemid == itemid)
				return &buffer.data[i];
		}

		return nullptr;
	}
};
} // namespace

TEST_F(active_checks, one_pass_runs_each_kind_and_reports_failures)
{
	add_check("agent.ping", 1, "60", 0, 0, 3);
	add_check("eventlog_ext[System]", 2, "60", 0, 0, 3);
	/* a parameter error fails a log check at once, without the suppression of read errors */
	add_check("log[/var/log/x,,,0]", 3, "60", 40, 6, 3);
	add_check("agent.version", 4, "not an interval", 0, 0, 3);
	add_check("no.such.key", 5, "60", 0, 0, 3);
	active_metrics.values[2]->persistent_file_name = mvk_strdup(NULL, "/tmp/never/written");

	pass();

	const mvk_metric_result_t *ping = value_of(1), *ext = value_of(2), *log = value_of(3),
	                          *delay = value_of(4), *unknown = value_of(5);
	ASSERT_TRUE(ping && ext && log && delay && unknown);
	EXPECT_STREQ("1", ping->value);
	EXPECT_EQ(0, ping->state);
	EXPECT_EQ(0, active_metrics.values[0]->flags & MVK_METRIC_FLAG_NEW);
	EXPECT_LT(time(NULL), active_metrics.values[0]->nextcheck);

	EXPECT_STREQ("Unknown error.", ext->value);
	EXPECT_EQ(1, ext->state);
	EXPECT_TRUE(
	    mvk_test::log_contains("active check \"eventlog_ext[System]\" is not supported: Unknown error."));

	EXPECT_EQ(1, log->state);
	EXPECT_EQ(40u, log->lastlogsize);
	EXPECT_EQ(MVK_METRIC_FLAG_NEW | MVK_METRIC_FLAG_LOG_LOG, log->flags);
	/* the failed log item keeps its position ready for the next upload */
	ASSERT_EQ(1, pre_persistent_vec.values_num);
	EXPECT_EQ(3u, pre_persistent_vec.values[0].itemid);
	EXPECT_EQ(40u, pre_persistent_vec.values[0].processed_size);
	EXPECT_EQ(6, pre_persistent_vec.values[0].mtime);
	EXPECT_EQ(nullptr, pre_persistent_vec.values[0].filename);

	/* an interval that does not parse is reported and then waits */
	EXPECT_EQ(1, delay->state);
	EXPECT_EQ(MVK_JAN_2038, active_metrics.values[3]->nextcheck);
	EXPECT_EQ(1, active_metrics.values[3]->state);
	EXPECT_STREQ("Unsupported item key.", unknown->value);

	/* nothing is due in the next pass */
	int count = buffer.count;
	pass();
	EXPECT_EQ(count, buffer.count);
}

TEST_F(active_checks, item_that_works_again_turns_supported)
{
	add_check("agent.ping", 1, "60", 0, 0, 3);
	active_metrics.values[0]->state = 1;

	pass();

	EXPECT_EQ(0, active_metrics.values[0]->state);
	EXPECT_STREQ("1", value_of(1)->value);
}

TEST_F(active_checks, log_items_need_a_value_less_update_when_the_server_lacks_their_state)
{
	mvk_active_metric_t m = {};

	const struct
	{
		unsigned char flags;
		uint64_t lastlogsize;
		unsigned char state;
		uint64_t sent, last;
		unsigned char old_state;
		int expected;
	} cases[] = {
	    /* lines read past the last value sent */
	    {MVK_METRIC_FLAG_LOG_LOG, 100, 0, 50, 10, 0, SUCCEED},
	    /* the last value sent carries the position */
	    {MVK_METRIC_FLAG_LOG_LOG, 100, 0, 100, 10, 0, FAIL},
	    /* nothing moved: only a new or recovered item says so */
	    {MVK_METRIC_FLAG_LOG_LOG, 100, 0, 100, 100, 0, FAIL},
	    {MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_NEW, 100, 0, 100, 100, 0, SUCCEED},
	    {MVK_METRIC_FLAG_LOG_LOGRT, 100, 0, 100, 100, 1, SUCCEED},
	    /* ordinary items never do */
	    {MVK_METRIC_FLAG_NEW, 100, 0, 50, 10, 1, FAIL},
	};

	m.key = (char *) "log[/x]";

	for (const auto &c : cases)
	{
		m.flags = c.flags;
		m.lastlogsize = c.lastlogsize;
		m.state = c.state;
		EXPECT_EQ(c.expected, need_meta_update(&m, c.sent, 0, c.old_state, c.last, 0))
		    << (int) c.flags << " " << c.sent << " " << c.last;
	}
}
