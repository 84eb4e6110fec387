/* The item list of an active-check worker: kinds from keys, updates of known items,
 * dropping absent ones and the first schedule of new and changed intervals. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "agentd/active_items.h"

#include "agentd/persistent_state.h"
#include "tests/support/active_worker.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

namespace
{
struct active_items : mvk_test::worker_test
{
	static mvk_active_metric_t *item(int i)
	{
		return active_metrics.values[i];
	}

	static void drop_all_but(std::initializer_list<uint64_t> keep)
	{
		mvk_vector_uint64_t ids;

		mvk_vector_uint64_create(&ids);
		for (uint64_t id : keep)
			mvk_vector_uint64_append(&ids, id);
		remove_absent_checks(&ids);
		mvk_vector_uint64_destroy(&ids);
	}
};
} // namespace

TEST_F(active_items, kind_bits_follow_from_the_key)
{
	const struct
	{
		const char *key;
		unsigned char kind;
	} cases[] = {
	    {"log[/var/log/x]", 0x04},
	    {"logrt[/var/log/x.*]", 0x08},
	    {"log.count[/x]", 0x24},
	    {"logrt.count[/x]", 0x28},
	    {"eventlog[System]", 0x10},
	    {"eventlog.count[System]", 0x30},
	    {"eventlog_ext[System]", 0x40},
	    {"eventlog_ext.count[System]", 0x60},
	    {"agent.ping", 0x00},
	    {"log", 0x00},
	    {"logger[x]", 0x00},
	    {"system.run[log[x]]", 0x00},
	};
	uint64_t id = 1;

	for (const auto &c : cases)
		add_check(c.key, id++, "60", 0, 0, 3);

	ASSERT_EQ((int) (sizeof(cases) / sizeof(cases[0])), active_metrics.values_num);

	for (int i = 0; i < active_metrics.values_num; i++)
	{
		EXPECT_EQ(MVK_METRIC_FLAG_NEW | cases[i].kind, item(i)->flags) << cases[i].key;
		EXPECT_EQ(1, item(i)->skip_old_data);
		EXPECT_EQ(0, item(i)->nextcheck);
	}
}

TEST_F(active_items, scheduling_intervals_wait_for_their_moment)
{
	int now = (int) time(NULL);

	add_check("agent.ping", 1, "60", 10, 0, 3);
	add_check("agent.version", 2, "0;m/15", 0, 0, 3);

	EXPECT_EQ(0, item(0)->nextcheck);
	EXPECT_EQ(0, item(0)->skip_old_data);
	EXPECT_LE(now, item(1)->nextcheck);
	EXPECT_GE(now + 15 * 60, item(1)->nextcheck);
	EXPECT_EQ(0, get_min_nextcheck());

	/* a changed interval is due at once; an unchanged one keeps its time */
	item(0)->nextcheck = now + 30;
	add_check("agent.ping", 1, "60", 10, 0, 3);
	EXPECT_EQ(now + 30, item(0)->nextcheck);
	add_check("agent.ping", 1, "30", 10, 0, 5);
	EXPECT_EQ(0, item(0)->nextcheck);
	EXPECT_STREQ("30", item(0)->delay);
	EXPECT_EQ(5, item(0)->timeout);
}

TEST_F(active_items, key_change_resets_the_log_position_and_deletes_the_persistent_file)
{
	char dir[] = "/tmp/movrik_items_XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(dir));
	std::string path = std::string(dir) + "/state";

	add_check("log[/a]", 7, "60", 500, 9, 3);
	ASSERT_EQ(1, active_metrics.values_num);
	mvk_active_metric_t *m = item(0);
	m->lastlogsize = 800;
	m->read_error_count = 2;
	m->flags &= (unsigned char) ~MVK_METRIC_FLAG_NEW;
	m->persistent_file_name = mvk_strdup(NULL, path.c_str());
	ASSERT_EQ(SUCCEED, mvk_write_persistent_file(path.c_str(), "{}", NULL));

	/* the same key keeps the position reached, whatever the server says */
	add_check("log[/a]", 7, "60", 500, 9, 3);
	EXPECT_EQ(800u, m->lastlogsize);
	EXPECT_EQ(0, access(path.c_str(), F_OK));

	/* another key, even one of another kind, keeps the kind bits and takes the position */
	add_check("agent.ping", 7, "60", 500, 9, 3);
	EXPECT_EQ(1, active_metrics.values_num);
	EXPECT_STREQ("agent.ping", m->key);
	EXPECT_EQ(500u, m->lastlogsize);
	EXPECT_EQ(9, m->mtime);
	EXPECT_EQ(0, m->read_error_count);
	EXPECT_EQ(nullptr, m->persistent_file_name);
	EXPECT_EQ(MVK_METRIC_FLAG_LOG_LOG, m->flags);
	EXPECT_NE(0, access(path.c_str(), F_OK));

	rmdir(dir);
}

TEST_F(active_items, absent_items_are_dropped_and_each_remaining_is_kept_once)
{
	for (uint64_t id = 1; id <= 6; id++)
		add_check(("k" + std::to_string(id)).c_str(), id, "60", 0, 0, 3);

	/* the same itemid twice in one list is one record */
	add_check("k3b", 3, "60", 0, 0, 3);
	EXPECT_EQ(6, active_metrics.values_num);

	item(4)->persistent_file_name = mvk_strdup(NULL, "/nonexistent/state");
	drop_all_but({6, 3, 2});

	std::set<uint64_t> left;
	for (int i = 0; i < active_metrics.values_num; i++)
		left.insert(item(i)->itemid);
	EXPECT_EQ((std::set<uint64_t>{2, 3, 6}), left);

	/* the dropped item's file waits in the inactive list */
	ASSERT_EQ(1, persistent_inactive_vec.values_num);
	EXPECT_EQ(5u, persistent_inactive_vec.values[0].itemid);

	drop_all_but({});
	EXPECT_EQ(0, active_metrics.values_num);
	EXPECT_EQ(-1, get_min_nextcheck());
}

TEST_F(active_items, clock_moved_back_shifts_every_schedule)
{
	add_check("a", 1, "60", 0, 0, 3);
	add_check("b", 2, "60", 0, 0, 3);
	item(0)->nextcheck = 5000;
	item(1)->nextcheck = 7000;
	buffer.lastsent = 4000;

	update_schedule(-3600);

	EXPECT_EQ(1400, item(0)->nextcheck);
	EXPECT_EQ(3400, item(1)->nextcheck);
	EXPECT_EQ(400, buffer.lastsent);
	EXPECT_EQ(1400, get_min_nextcheck());
}
