#include "runtime/profiler.h"

#include "common/common.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

#include <stdio.h>
#include <unistd.h>

namespace
{
/* the report interval is measured on the times given to the update, so each test
 * moves its own clock well past the previous one */
double now = 1000;

double next_report_time()
{
	now += 100;
	return now;
}

const char site_a[] = "site_a";
const char site_b[] = "site_b";
const char site_proc[] = "site_proc";

void lock_site(const char *name, int scope)
{
	mvk_prof_start(name, scope);
	mvk_prof_end_wait();
	mvk_prof_end();
}

class ProfilerTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		/* discard whatever an earlier test left */
		mvk_prof_disable();
		mvk_prof_update("reset", next_report_time());
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	}

	void TearDown() override
	{
		mvk_prof_disable();
		mvk_prof_update("reset", next_report_time());
	}

	static std::string report()
	{
		const auto &lines = mvk_test::captured_log();

		return lines.empty() ? std::string() : lines.back().text;
	}
};

TEST_F(ProfilerTest, scope_zero_reports_everything_with_total)
{
	mvk_prof_enable(0);
	mvk_prof_update("collector", next_report_time());
	EXPECT_TRUE(mvk_test::captured_log().empty()) << "nothing was locked yet";

	lock_site(site_a, MVK_PROF_MUTEX);
	lock_site(site_a, MVK_PROF_MUTEX);
	lock_site(site_b, MVK_PROF_RWLOCK);
	lock_site(site_proc, MVK_PROF_PROCESSING);
	mvk_prof_update("collector", next_report_time());

	ASSERT_EQ(1u, mvk_test::captured_log().size());
	EXPECT_EQ(LOG_LEVEL_INFORMATION, mvk_test::captured_log()[0].level);

	std::string text = report();

	EXPECT_EQ(0u, text.find("=== Profiling statistics for collector === \n"));
	EXPECT_NE(std::string::npos, text.find("\nsite_a() mutex : locked:2 holding:"));
	EXPECT_NE(std::string::npos, text.find("\nsite_b() rwlock : locked:1 holding:"));
	EXPECT_NE(std::string::npos, text.find("\nsite_proc() processing : busy:"));
	EXPECT_NE(std::string::npos, text.find("\nrwlocks : locked:1 holding:"));
	EXPECT_NE(std::string::npos, text.find("\nmutexes : locked:2 holding:"));
	EXPECT_NE(std::string::npos, text.find("\nlocking total : locked:3 holding:"));
	EXPECT_NE(std::string::npos, text.rfind(" sec waiting:"));
}

TEST_F(ProfilerTest, mutex_mask_shows_only_mutexes)
{
	mvk_prof_enable(MVK_PROF_MUTEX);
	mvk_prof_update("listener", next_report_time());

	lock_site(site_a, MVK_PROF_MUTEX);
	lock_site(site_b, MVK_PROF_RWLOCK);
	mvk_prof_update("listener", next_report_time());

	std::string text = report();

	EXPECT_NE(std::string::npos, text.find("site_a() mutex : locked:1"));
	EXPECT_EQ(std::string::npos, text.find("site_b"));
	EXPECT_EQ(std::string::npos, text.find("rwlocks"));
	EXPECT_EQ(std::string::npos, text.find("locking total"));
	EXPECT_NE(std::string::npos, text.find("\nmutexes : locked:1 holding:"));
}

TEST_F(ProfilerTest, equal_names_at_different_addresses_are_two_records)
{
	static const char first[] = "twin";
	static const char second[] = "twin";

	ASSERT_NE((const void *) first, (const void *) second);
	mvk_prof_enable(MVK_PROF_MUTEX);
	mvk_prof_update("active checks", next_report_time());

	lock_site(first, MVK_PROF_MUTEX);
	lock_site(second, MVK_PROF_MUTEX);
	mvk_prof_update("active checks", next_report_time());

	std::string text = report();
	size_t at = text.find("\ntwin() mutex : locked:1");

	ASSERT_NE(std::string::npos, at);
	EXPECT_NE(std::string::npos, text.find("\ntwin() mutex : locked:1", at + 1));
}

TEST_F(ProfilerTest, reports_need_more_than_thirty_seconds)
{
	mvk_prof_enable(MVK_PROF_MUTEX);
	double t = next_report_time();

	mvk_prof_update("collector", t);
	lock_site(site_a, MVK_PROF_MUTEX);

	mvk_prof_update("collector", t + 30);
	EXPECT_TRUE(mvk_test::captured_log().empty());

	mvk_prof_update("collector", t + 30.5);
	EXPECT_EQ(1u, mvk_test::captured_log().size());
	now = t + 31;
}

TEST_F(ProfilerTest, clock_stepped_back_does_not_hold_the_reports)
{
	mvk_prof_enable(MVK_PROF_MUTEX);
	double t = next_report_time();

	mvk_prof_update("collector", t);
	lock_site(site_a, MVK_PROF_MUTEX);
	mvk_prof_update("collector", t - 3600);
	EXPECT_EQ(1u, mvk_test::captured_log().size()) << "the step back reports at once";

	lock_site(site_a, MVK_PROF_MUTEX);
	mvk_prof_update("collector", t - 3600 + 31);
	EXPECT_EQ(2u, mvk_test::captured_log().size()) << "and the interval runs from there";
	now = t + 31;
}

TEST_F(ProfilerTest, disabling_discards_records_at_the_next_report_point)
{
	mvk_prof_enable(MVK_PROF_MUTEX);
	mvk_prof_update("collector", next_report_time());
	lock_site(site_a, MVK_PROF_MUTEX);
	lock_site(site_a, MVK_PROF_MUTEX);

	mvk_prof_disable();
	mvk_prof_update("collector", next_report_time());
	EXPECT_TRUE(mvk_test::captured_log().empty());

	/* while off, sites record nothing */
	lock_site(site_a, MVK_PROF_MUTEX);

	mvk_prof_enable(MVK_PROF_MUTEX);
	mvk_prof_update("collector", next_report_time());
	lock_site(site_a, MVK_PROF_MUTEX);
	mvk_prof_update("collector", next_report_time());

	EXPECT_NE(std::string::npos, report().find("site_a() mutex : locked:1 "));
}

TEST_F(ProfilerTest, waiting_and_holding_add_up)
{
	mvk_prof_enable(MVK_PROF_MUTEX);
	mvk_prof_update("collector", next_report_time());

	mvk_prof_start(site_a, MVK_PROF_MUTEX);
	usleep(20000);
	mvk_prof_end_wait();
	usleep(20000);
	mvk_prof_end();
	mvk_prof_update("collector", next_report_time());

	double holding = 0, waiting = 0;
	std::string text = report();
	size_t at = text.find("site_a() mutex : ");

	ASSERT_NE(std::string::npos, at);
	ASSERT_EQ(2, sscanf(text.c_str() + at, "site_a() mutex : locked:1 holding:%lf sec waiting:%lf sec",
	                    &holding, &waiting));
	EXPECT_LE(0.019, holding);
	EXPECT_LE(0.019, waiting);
}

/* nesting past the stack and ends without a start are reported as internal errors and
 * leave the pairing of the other sites intact */
TEST_F(ProfilerTest, bounded_nesting_is_an_internal_error)
{
	static const char names[11][8] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10"};

	mvk_prof_enable(MVK_PROF_MUTEX);
	mvk_prof_update("collector", next_report_time());

	testing::internal::CaptureStderr();
	for (const char *name : names)
		mvk_prof_start(name, MVK_PROF_MUTEX);
	for (int i = 0; i < 11; i++)
	{
		mvk_prof_end_wait();
		mvk_prof_end();
	}
	mvk_prof_end();
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_NE(std::string::npos, err.find("Something unexpected has just happened."));
	EXPECT_NE(std::string::npos, err.find("profiled sites nested deeper than 10 at \"n10\""));
	EXPECT_NE(std::string::npos, err.find("end of a profiled site with no profiled site open"));

	mvk_prof_update("collector", next_report_time());
	std::string text = report();

	EXPECT_NE(std::string::npos, text.find("n0() mutex : locked:1"));
	EXPECT_NE(std::string::npos, text.find("n9() mutex : locked:1"));
	EXPECT_EQ(std::string::npos, text.find("n10()"));
	EXPECT_NE(std::string::npos, text.find("\nmutexes : locked:10 "));
}
} // namespace
