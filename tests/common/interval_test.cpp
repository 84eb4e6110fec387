/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/interval.h"
#include "common/time.h"

#include "tests/support/log_capture.h"
#include "tests/support/timezone.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string>

namespace
{
using mvk_test::local_time;
using mvk_test::scoped_timezone;

std::string local_text(time_t t)
{
	struct tm tm;
	char buf[64];

	localtime_r(&t, &tm);
	snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
	         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

	return buf;
}

class IntervalTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start();
		utc = new scoped_timezone("UTC");
	}

	void TearDown() override
	{
		delete utc;
	}

	scoped_timezone *utc = nullptr;
};

class IntervalZoneTest : public mvk_test::zone_test
{
};

INSTANTIATE_TEST_SUITE_P(Zones, IntervalZoneTest, ::testing::ValuesIn(mvk_test::test_zones));

TEST_F(IntervalTest, valid_texts)
{
	static constexpr struct
	{
		const char *text;
		int simple_delay;
		int flexible;
		int scheduling;
	} cases[] = {
	    {"60", 60, 0, 0},
	    {"1m", 60, 0, 0},
	    {"1d", 86400, 0, 0},
	    {"0;30s/1-5,09:00-18:00", 0, 1, 0},
	    {"5m;1h/6-7,00:00-24:00", 300, 1, 0},
	    {"0;wd1-5h9", 0, 0, 1},
	    {"0;md1,15h0m0s0", 0, 0, 1},
	    {"0;m/15", 0, 0, 1},
	    {"10;h9-17/2m0", 10, 0, 1},
	    {"0;wd1,3,5h8-18m0,30", 0, 0, 1},
	    {"60;30/1,009:00-10:00", 60, 1, 0},
	    {"60;0/6-7,00:00-24:00", 60, 1, 0},
	    {"60;30/1-5,09:00-18:00;wd1h9;10/7,0:00-1:00;s/30", 60, 2, 2},
	    {"0;md1-31wd1-7/2", 0, 0, 1},
	    {"0;h/23", 0, 0, 1},
	    {"0;s0-59/59", 0, 0, 1},
	};

	for (const auto &c : cases)
	{
		int simple_delay = -1;
		mvk_custom_interval_t *custom = NULL;
		char *error = NULL;

		ASSERT_EQ(SUCCEED, mvk_interval_preproc(c.text, &simple_delay, &custom, &error))
		    << c.text << " " << error;
		EXPECT_EQ(c.simple_delay, simple_delay) << c.text;
		ASSERT_NE(nullptr, custom);

		int flexible = 0, scheduling = 0;

		for (const mvk_flexible_interval_t *f = custom->flexible; NULL != f; f = f->next)
			flexible++;
		for (const mvk_scheduler_interval_t *s = custom->scheduling; NULL != s; s = s->next)
			scheduling++;

		EXPECT_EQ(c.flexible, flexible) << c.text;
		EXPECT_EQ(c.scheduling, scheduling) << c.text;
		EXPECT_EQ(0 < c.scheduling ? SUCCEED : FAIL, mvk_custom_interval_is_scheduling(custom))
		    << c.text;
		EXPECT_EQ(nullptr, error);
		mvk_custom_interval_free(custom);
	}
}

TEST_F(IntervalTest, parsed_parts)
{
	int simple_delay;
	mvk_custom_interval_t *custom = NULL;

	ASSERT_EQ(SUCCEED, mvk_interval_preproc("5m;1h/6-7,00:00-24:00;30/3,009:15-10:00", &simple_delay,
	                                        &custom, NULL));

	/* the lists hold the parts in reverse order of the text */
	const mvk_flexible_interval_t *f = custom->flexible;

	ASSERT_NE(nullptr, f);
	EXPECT_EQ(30, f->delay);
	EXPECT_EQ(3, f->period.start_day);
	EXPECT_EQ(3, f->period.end_day);
	EXPECT_EQ(9 * 3600 + 15 * 60, f->period.start_time);
	EXPECT_EQ(36000, f->period.end_time);

	f = f->next;
	ASSERT_NE(nullptr, f);
	EXPECT_EQ(3600, f->delay);
	EXPECT_EQ(6, f->period.start_day);
	EXPECT_EQ(7, f->period.end_day);
	EXPECT_EQ(0, f->period.start_time);
	EXPECT_EQ(86400, f->period.end_time);
	EXPECT_EQ(nullptr, f->next);
	mvk_custom_interval_free(custom);

	ASSERT_EQ(SUCCEED, mvk_interval_preproc("0;md1,15-20/5h0m0s0", &simple_delay, &custom, NULL));

	const mvk_scheduler_interval_t *s = custom->scheduling;

	ASSERT_NE(nullptr, s);
	EXPECT_EQ(4, s->filter_level);
	EXPECT_EQ(nullptr, s->wdays);

	/* the items of one filter stay in text order */
	ASSERT_NE(nullptr, s->mdays);
	EXPECT_EQ(1, s->mdays->start);
	EXPECT_EQ(1, s->mdays->end);
	EXPECT_EQ(1, s->mdays->step);
	ASSERT_NE(nullptr, s->mdays->next);
	EXPECT_EQ(15, s->mdays->next->start);
	EXPECT_EQ(20, s->mdays->next->end);
	EXPECT_EQ(5, s->mdays->next->step);
	EXPECT_EQ(nullptr, s->mdays->next->next);
	mvk_custom_interval_free(custom);

	ASSERT_EQ(SUCCEED, mvk_interval_preproc("0;m/15", &simple_delay, &custom, NULL));
	ASSERT_NE(nullptr, custom->scheduling->minutes);
	EXPECT_EQ(0, custom->scheduling->minutes->start);
	EXPECT_EQ(59, custom->scheduling->minutes->end);
	EXPECT_EQ(15, custom->scheduling->minutes->step);
	EXPECT_EQ(3, custom->scheduling->filter_level);
	mvk_custom_interval_free(custom);
	mvk_custom_interval_free(NULL);
}

TEST_F(IntervalTest, invalid_texts_name_the_part)
{
	static constexpr struct
	{
		const char *text;
		const char *error;
	} cases[] = {
	    {"90000", "Invalid update interval \"90000\"."},
	    {"0", "Invalid update interval \"0\"."},
	    {"abc", "Invalid update interval \"abc\"."},
	    {"", "Invalid update interval \"\"."},
	    {";wd1", "Invalid update interval \"\"."},
	    {"60;", "Invalid scheduling interval \"\"."},
	    {"60;h9;;", "Invalid scheduling interval \"\"."},
	    {"0;0/1-5,09:00-18:00", "Invalid flexible interval \"0/1-5,09:00-18:00\"."},
	    {"60;30/1-8,09:00-18:00", "Invalid flexible interval \"30/1-8,09:00-18:00\"."},
	    {"60;30/5-1,09:00-18:00", "Invalid flexible interval \"30/5-1,09:00-18:00\"."},
	    {"60;30/1,18:00-09:00", "Invalid flexible interval \"30/1,18:00-09:00\"."},
	    {"60;30/1,09:00-09:00", "Invalid flexible interval \"30/1,09:00-09:00\"."},
	    {"60;30/1,24:30-24:40", "Invalid flexible interval \"30/1,24:30-24:40\"."},
	    {"60;30/1,25:00-26:00", "Invalid flexible interval \"30/1,25:00-26:00\"."},
	    {"60;30/1,9:0-10:00", "Invalid flexible interval \"30/1,9:0-10:00\"."},
	    {"60;30/1,0009:00-10:00", "Invalid flexible interval \"30/1,0009:00-10:00\"."},
	    {"60;30/1,09:00-10:00x", "Invalid flexible interval \"30/1,09:00-10:00x\"."},
	    {"60;30/1,09:60-10:00", "Invalid flexible interval \"30/1,09:60-10:00\"."},
	    {"60;30", "Invalid flexible interval \"30\"."},
	    {"60;30x/1,09:00-10:00", "Invalid flexible interval \"30x/1,09:00-10:00\"."},
	    {"60;wd1md1", "Invalid scheduling interval \"wd1md1\"."},
	    {"60;m5h1", "Invalid scheduling interval \"m5h1\"."},
	    {"60;s5m1", "Invalid scheduling interval \"s5m1\"."},
	    {"60;h1h2", "Invalid scheduling interval \"h1h2\"."},
	    {"60;h5/2", "Invalid scheduling interval \"h5/2\"."},
	    {"60;h0-23/24", "Invalid scheduling interval \"h0-23/24\"."},
	    {"60;h/24", "Invalid scheduling interval \"h/24\"."},
	    {"60;h/0", "Invalid scheduling interval \"h/0\"."},
	    {"60;wd10", "Invalid scheduling interval \"wd10\"."},
	    {"60;wd0", "Invalid scheduling interval \"wd0\"."},
	    {"60;md32", "Invalid scheduling interval \"md32\"."},
	    {"60;md0", "Invalid scheduling interval \"md0\"."},
	    {"60;h9x", "Invalid scheduling interval \"h9x\"."},
	    {"60;h9,", "Invalid scheduling interval \"h9,\"."},
	    {"60;h,9", "Invalid scheduling interval \"h,9\"."},
	    {"60;h", "Invalid scheduling interval \"h\"."},
	    {"60;h009", "Invalid scheduling interval \"h009\"."},
	    {"60;h5-3", "Invalid scheduling interval \"h5-3\"."},
	    {"60;h5-", "Invalid scheduling interval \"h5-\"."},
	    {"60;w1", "Invalid scheduling interval \"w1\"."},
	    {"60;x1", "Invalid scheduling interval \"x1\"."},
	    {"90000;wd1h9", "Invalid update interval \"90000\"."},
	    {"90000;xx", "Invalid scheduling interval \"xx\"."},
	    {"0;1/1-7,00:00-24:00;", "Invalid scheduling interval \"\"."},
	};

	for (const auto &c : cases)
	{
		int simple_delay = -7;
		mvk_custom_interval_t *custom = NULL;
		char *error = mvk_strdup(NULL, "old text");

		EXPECT_EQ(FAIL, mvk_interval_preproc(c.text, &simple_delay, &custom, &error)) << c.text;
		EXPECT_STREQ(c.error, error) << c.text;
		EXPECT_EQ(nullptr, custom) << c.text;
		EXPECT_EQ(-7, simple_delay) << c.text;
		mvk_free(error);

		/* without an error pointer the result is the same */
		EXPECT_EQ(FAIL, mvk_interval_preproc(c.text, &simple_delay, &custom, NULL)) << c.text;
	}
}

TEST_F(IntervalTest, syntax_only_mode_tests_the_simple_delay)
{
	int simple_delay = -1;

	EXPECT_EQ(SUCCEED, mvk_interval_preproc("90000", &simple_delay, NULL, NULL));
	EXPECT_EQ(90000, simple_delay);
	EXPECT_EQ(SUCCEED, mvk_interval_preproc("5m;garbage", &simple_delay, NULL, NULL));
	EXPECT_EQ(300, simple_delay);
	EXPECT_EQ(SUCCEED, mvk_interval_preproc("0", &simple_delay, NULL, NULL));
	EXPECT_EQ(FAIL, mvk_interval_preproc("5x;h9", &simple_delay, NULL, NULL));
}

TEST_F(IntervalTest, next_checks_in_utc)
{
	static constexpr struct
	{
		const char *text;
		uint64_t itemid;
		int now;
		int nextcheck;
		int scheduling;
	} cases[] = {
	    {"60", 12345, 1700000000, 1700000025, FAIL},
	    {"60", 10, 1700000000, 1700000050, FAIL},
	    {"60", 0, 1700000000, 1700000040, FAIL},
	    {"60", 20, 1700000000, 1700000060, FAIL},
	    {"1h;30/1-5,09:00-18:00", 100, 1704701400, 1704704410, FAIL},
	    /* Friday 10:00 to Monday 09:00 */
	    {"0;wd1-5h9", 1, 1705053600, 1705309200, SUCCEED},
	    {"0;wd1-5h9", 987654321, 1705053600, 1705309200, SUCCEED},
	    /* Saturday noon: no checks until Monday, then at the item's offset */
	    {"60;0/6-7,00:00-24:00", 12345, 1705147200, 1705276845, FAIL},
	    /* the earlier of the delay-based check and the scheduled moment */
	    {"1h;m/15", 5, 1700000000, 1700000100, SUCCEED},
	    {"1d;m/15", 5, 1700000000, 1700000100, SUCCEED},
	    {"60;m/15", 5, 1700000000, 1700000045, SUCCEED},
	    /* the next moment of one of several scheduling intervals */
	    {"0;h23;m20", 5, 1700000000, 1700000400, SUCCEED},
	    {"0;h22m14;h23", 5, 1700000000, 1700000040, SUCCEED},
	    /* a zero delay with no scheduling never comes due */
	    {"60;0/1-7,00:00-24:00", 5, 1700000000, MVK_JAN_2038, FAIL},
	    {"0;30/1,09:00-10:00", 0, 1700000000, 1700470800, FAIL},
	};

	for (const auto &c : cases)
	{
		int nextcheck = -1, scheduling = -5;
		char *error = NULL;

		ASSERT_EQ(SUCCEED, mvk_get_agent_item_nextcheck(c.itemid, c.text, c.now, &nextcheck,
		                                                &scheduling, &error))
		    << c.text;
		EXPECT_EQ(c.nextcheck, nextcheck)
		    << c.text << " item " << c.itemid << " now " << c.now << ": got " << local_text(nextcheck)
		    << ", want " << local_text(c.nextcheck);
		EXPECT_EQ(c.scheduling, scheduling) << c.text;
		EXPECT_EQ(nullptr, error);
	}
}

TEST_F(IntervalTest, unparsable_interval_is_never_due)
{
	int nextcheck = 0, scheduling = -5;
	char *error = NULL;

	EXPECT_EQ(FAIL,
	          mvk_get_agent_item_nextcheck(1, "60;h25", 1700000000, &nextcheck, &scheduling, &error));
	EXPECT_EQ(MVK_JAN_2038, nextcheck);
	EXPECT_EQ(-5, scheduling);
	EXPECT_STREQ("Invalid scheduling interval \"h25\".", error);
	mvk_free(error);
}

TEST_F(IntervalTest, item_type_seven_runs_at_a_fixed_distance)
{
	EXPECT_EQ(1700000030, mvk_calculate_item_nextcheck(12345, 7, 30, NULL, 1700000000));
	EXPECT_EQ(MVK_JAN_2038, mvk_calculate_item_nextcheck(12345, 7, 0, NULL, 1700000000));
	EXPECT_EQ(INT_MAX, mvk_calculate_item_nextcheck(12345, 7, 86400, NULL, INT_MAX - 10));
}

TEST_F(IntervalTest, searches_end_near_the_2038_limit)
{
	static constexpr struct
	{
		const char *text;
		int64_t now;
		int nextcheck;
	} cases[] = {
	    /* 2038-02-01 lies beyond the 32-bit range */
	    {"0;md1", 2146694400, MVK_JAN_2038},
	    /* no 31st of a month is a Wednesday before the range ends */
	    {"0;md31wd3", 2143843200, MVK_JAN_2038},
	    {"0;wd1", 2147400000, MVK_JAN_2038},
	    /* after 2038-01-01 the never value lies before a delay-based check */
	    {"86400;s/20", 2147483600, 2147483620},
	    {"86400;s/20", 2147483640, INT_MAX},
	    {"0;s/20", 2147483640, MVK_JAN_2038},
	    {"60;md1", 2146694400, 2146694460},
	    /* a delay-based check beyond the range ends at its last second */
	    {"60", 2147483640, INT_MAX},
	    {"86400", 2147483000, INT_MAX},
	    {"60;0/1-7,00:00-24:00", 2147400000, MVK_JAN_2038},
	};

	for (const auto &c : cases)
	{
		int simple_delay;
		mvk_custom_interval_t *custom = NULL;

		ASSERT_EQ(SUCCEED, mvk_interval_preproc(c.text, &simple_delay, &custom, NULL)) << c.text;
		EXPECT_EQ(c.nextcheck,
		          mvk_calculate_item_nextcheck(0, 0, simple_delay, custom, (time_t) c.now))
		    << c.text << " now " << c.now;
		mvk_custom_interval_free(custom);
	}

	/* even past the range a search ends */
	EXPECT_EQ(INT_MAX, mvk_calculate_item_nextcheck(5, 0, 60, NULL, (time_t) 4000000000LL));
}

TEST_F(IntervalTest, zero_or_negative_delay_never_loops)
{
	EXPECT_EQ(MVK_JAN_2038, mvk_calculate_item_nextcheck(5, 0, 0, NULL, 1700000000));
	EXPECT_EQ(MVK_JAN_2038, mvk_calculate_item_nextcheck(5, 0, -60, NULL, 1700000000));
}

TEST_F(IntervalTest, unreachable_items)
{
	static constexpr struct
	{
		const char *text;
		int disable_until;
		int nextcheck;
	} cases[] = {
	    {"60", 1705147200, 1705147200},
	    /* Saturday noon: checks are off until Monday 00:00 */
	    {"60;0/6-7,00:00-24:00", 1705147200, 1705276800},
	    {"0;wd1-5h9", 1705053600, 1705309200},
	    {"0;30/1,09:00-10:00", 1705147200, 1705309200},
	};

	for (const auto &c : cases)
	{
		int simple_delay;
		mvk_custom_interval_t *custom = NULL;

		ASSERT_EQ(SUCCEED, mvk_interval_preproc(c.text, &simple_delay, &custom, NULL)) << c.text;
		EXPECT_EQ(c.nextcheck,
		          mvk_calculate_item_nextcheck_unreachable(simple_delay, custom, c.disable_until))
		    << c.text;
		mvk_custom_interval_free(custom);
	}

	EXPECT_EQ(1705147200, mvk_calculate_item_nextcheck_unreachable(0, NULL, 1705147200));
}

TEST_F(IntervalTest, time_periods_in_a_named_zone)
{
	int res = -5;

	/* 1700000000 is Tuesday 22:13 in UTC and Wednesday 03:43 in Kolkata */
	EXPECT_EQ(SUCCEED, mvk_check_time_period("3,03:00-04:00", 1700000000, "Asia/Kolkata", &res));
	EXPECT_EQ(SUCCEED, res);
	EXPECT_EQ(SUCCEED, mvk_check_time_period("3,03:00-04:00", 1700000000, NULL, &res));
	EXPECT_EQ(FAIL, res);
	EXPECT_EQ(SUCCEED, mvk_check_time_period("3,03:00-04:00", 1700000000, "system", &res));
	EXPECT_EQ(FAIL, res);
	EXPECT_STREQ("UTC", getenv("TZ"));
}

TEST_P(IntervalZoneTest, time_periods)
{
	static constexpr struct
	{
		const char *period;
		int y, mo, d, h, mi;
		int ret;
		int res;
	} cases[] = {
	    {"1-5,09:00-18:00", 2024, 1, 15, 10, 0, SUCCEED, SUCCEED},
	    {"1-5,09:00-18:00", 2024, 1, 13, 10, 0, SUCCEED, FAIL},
	    {"1-5,09:00-18:00", 2024, 1, 15, 18, 0, SUCCEED, FAIL},
	    {"1-5,09:00-18:00", 2024, 1, 15, 9, 0, SUCCEED, SUCCEED},
	    {"6-7,00:00-24:00;1,09:00-10:00", 2024, 1, 15, 9, 30, SUCCEED, SUCCEED},
	    {"6-7,00:00-24:00;1,09:00-10:00", 2024, 1, 14, 23, 59, SUCCEED, SUCCEED},
	    {"6-7,00:00-24:00;1,09:00-10:00", 2024, 1, 16, 9, 30, SUCCEED, FAIL},
	    {"7,0:00-24:00", 2024, 1, 14, 12, 0, SUCCEED, SUCCEED},
	    {"1-5,09:00-18:00;", 2024, 1, 15, 10, 0, FAIL, -5},
	    {"1-5,09:00-18:00;x", 2024, 1, 15, 10, 0, FAIL, -5},
	    {"", 2024, 1, 15, 10, 0, FAIL, -5},
	    {"8,09:00-18:00", 2024, 1, 15, 10, 0, FAIL, -5},
	};

	for (const auto &c : cases)
	{
		int res = -5;

		EXPECT_EQ(c.ret, mvk_check_time_period(c.period, local_time(c.y, c.mo, c.d, c.h, c.mi, 0),
		                                       NULL, &res))
		    << c.period;
		EXPECT_EQ(c.res, res) << c.period << " " << c.d << " " << c.h << ":" << c.mi;
	}
}

TEST_P(IntervalZoneTest, scheduled_moments_in_local_time)
{
	static constexpr struct
	{
		const char *text;
		uint64_t itemid;
		int y, mo, d, h, mi, s;
		int ey, emo, ed, eh, emi, es;
	} cases[] = {
	    {"0;wd1-5h9", 1, 2024, 1, 12, 10, 0, 0, 2024, 1, 15, 9, 0, 0},
	    {"0;wd1-5h9", 1, 2024, 1, 15, 8, 59, 59, 2024, 1, 15, 9, 0, 0},
	    {"0;wd1-5h9", 1, 2024, 1, 15, 9, 0, 0, 2024, 1, 16, 9, 0, 0},
	    {"0;m/15", 1, 2024, 1, 12, 10, 7, 30, 2024, 1, 12, 10, 15, 0},
	    {"0;m/15", 1, 2024, 1, 12, 23, 50, 0, 2024, 1, 13, 0, 0, 0},
	    {"0;s/20", 1, 2024, 1, 12, 10, 0, 5, 2024, 1, 12, 10, 0, 20},
	    {"0;h9-17/2m0", 1, 2024, 1, 12, 10, 0, 0, 2024, 1, 12, 11, 0, 0},
	    {"0;h9-17/2m0", 1, 2024, 1, 12, 17, 30, 0, 2024, 1, 13, 9, 0, 0},
	    {"0;md1,15h0m0s0", 1, 2024, 1, 15, 0, 0, 0, 2024, 2, 1, 0, 0, 0},
	    {"0;md1,15h0m0s0", 1, 2024, 1, 14, 13, 0, 0, 2024, 1, 15, 0, 0, 0},
	    {"0;wd1,3,5h8-18m0,30", 1, 2024, 1, 16, 18, 45, 0, 2024, 1, 17, 8, 0, 0},
	    {"0;wd1,3,5h8-18m0,30", 1, 2024, 1, 17, 8, 10, 0, 2024, 1, 17, 8, 30, 0},
	    {"0;md31", 1, 2024, 2, 10, 0, 0, 0, 2024, 3, 31, 0, 0, 0},
	    {"0;md29", 1, 2023, 1, 30, 0, 0, 0, 2023, 3, 29, 0, 0, 0},
	    {"0;md29h12", 1, 2024, 1, 30, 0, 0, 0, 2024, 2, 29, 12, 0, 0},
	    {"0;wd6-7", 1, 2024, 1, 12, 10, 0, 0, 2024, 1, 13, 0, 0, 0},
	    {"0;wd2", 1, 2024, 1, 31, 10, 0, 0, 2024, 2, 6, 0, 0, 0},
	    {"0;md13wd5", 1, 2024, 1, 1, 0, 0, 0, 2024, 9, 13, 0, 0, 0},
	    {"0;h23m59s59", 1, 2024, 12, 31, 23, 59, 59, 2025, 1, 1, 23, 59, 59},
	    {"0;m0", 1, 2024, 1, 12, 10, 0, 0, 2024, 1, 12, 11, 0, 0},
	    {"0;h1-5,3-4/1", 1, 2024, 1, 12, 6, 0, 0, 2024, 1, 13, 1, 0, 0},
	    /* the nights around the European changes of 2024 */
	    {"0;h9", 1, 2024, 3, 30, 10, 0, 0, 2024, 3, 31, 9, 0, 0},
	    {"0;h9", 1, 2024, 10, 26, 10, 0, 0, 2024, 10, 27, 9, 0, 0},
	    {"0;h1m30", 1, 2024, 3, 30, 10, 0, 0, 2024, 3, 31, 1, 30, 0},
	    {"0;h4", 1, 2024, 10, 26, 10, 0, 0, 2024, 10, 27, 4, 0, 0},
	    /* delay-based checks at a minute's offset are the same in every zone */
	    {"60", 12345, 2024, 1, 12, 10, 0, 0, 2024, 1, 12, 10, 0, 45},
	    {"60;0/6-7,00:00-24:00", 12345, 2024, 1, 13, 12, 0, 0, 2024, 1, 15, 0, 0, 45},
	    {"60;0/6-7,00:00-24:00", 12345, 2024, 1, 14, 23, 59, 50, 2024, 1, 15, 0, 0, 45},
	    {"60;0/6-7,00:00-24:00", 12345, 2024, 1, 12, 23, 59, 50, 2024, 1, 15, 0, 0, 45},
	    {"60;0/6-7,00:00-24:00", 12345, 2024, 1, 12, 23, 58, 50, 2024, 1, 12, 23, 59, 45},
	};

	for (const auto &c : cases)
	{
		int nextcheck = -1, scheduling;
		char *error = NULL;
		time_t now = local_time(c.y, c.mo, c.d, c.h, c.mi, c.s);
		time_t expected = local_time(c.ey, c.emo, c.ed, c.eh, c.emi, c.es);

		ASSERT_EQ(SUCCEED, mvk_get_agent_item_nextcheck(c.itemid, c.text, (int) now, &nextcheck,
		                                                &scheduling, &error))
		    << c.text;
		EXPECT_EQ(local_text(expected), local_text(nextcheck))
		    << c.text << " from " << local_text(now);
		EXPECT_EQ((int) expected, nextcheck) << c.text << " from " << local_text(now);
	}
}

TEST_P(IntervalZoneTest, every_other_weekday)
{
	int simple_delay;
	mvk_custom_interval_t *custom = NULL;

	ASSERT_EQ(SUCCEED, mvk_interval_preproc("0;md1-31wd1-7/2", &simple_delay, &custom, NULL));

	/* a Tuesday */
	time_t now = local_time(2024, 2, 27, 10, 0, 0);

	for (int i = 0; i < 30; i++)
	{
		time_t next = mvk_calculate_item_nextcheck(1, 0, simple_delay, custom, now);
		struct tm tm;

		localtime_r(&next, &tm);
		ASSERT_GT(next, now);
		EXPECT_TRUE(1 == tm.tm_wday || 3 == tm.tm_wday || 5 == tm.tm_wday || 0 == tm.tm_wday)
		    << local_text(next);
		EXPECT_EQ(0, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << local_text(next);
		EXPECT_GE(2 * 86400 + 3600, next - now) << local_text(now) << " to " << local_text(next);
		now = next;
	}

	mvk_custom_interval_free(custom);
}

TEST_P(IntervalZoneTest, report_schedule)
{
	static constexpr struct
	{
		unsigned char cycle;
		unsigned char weekdays;
		int start_time;
		int y, mo, d, h, mi;
		int ey, emo, ed, eh, emi;
	} cases[] = {
	    {0, 0, 3600, 2024, 1, 12, 10, 0, 2024, 1, 13, 1, 0},
	    {0, 0, 3600, 2024, 1, 12, 0, 30, 2024, 1, 12, 1, 0},
	    {0, 0, 0, 2024, 1, 12, 0, 0, 2024, 1, 13, 0, 0},
	    {1, 0x01, 0, 2024, 1, 12, 10, 0, 2024, 1, 15, 0, 0},
	    {1, 0x40, 36000, 2024, 1, 12, 10, 0, 2024, 1, 14, 10, 0},
	    {1, 0x10, 36000, 2024, 1, 12, 9, 0, 2024, 1, 12, 10, 0},
	    {2, 0, 0, 2024, 1, 12, 10, 0, 2024, 2, 1, 0, 0},
	    {3, 0, 7200, 2024, 1, 12, 10, 0, 2025, 1, 1, 2, 0},
	    /* an unknown cycle keeps the date, which moves only from midnight on */
	    {9, 0, 0, 2024, 1, 12, 10, 0, 2024, 1, 13, 0, 0},
	    {0, 0, 36000, 2024, 3, 30, 10, 0, 2024, 3, 31, 10, 0},
	    {0, 0, 36000, 2024, 10, 26, 10, 0, 2024, 10, 27, 10, 0},
	};

	for (const auto &c : cases)
	{
		time_t now = local_time(c.y, c.mo, c.d, c.h, c.mi, 0);
		time_t expected = local_time(c.ey, c.emo, c.ed, c.eh, c.emi, 0);
		int next = mvk_get_report_nextcheck((int) now, c.cycle, c.weekdays, c.start_time);

		EXPECT_EQ(local_text(expected), local_text(next))
		    << "cycle " << (int) c.cycle << " from " << local_text(now);
	}

	int now = (int) local_time(2024, 1, 12, 10, 0, 0);

	EXPECT_EQ(-1, mvk_get_report_nextcheck(now, 1, 0, 0));
	/* no day of the week at all in the set */
	EXPECT_EQ(-1, mvk_get_report_nextcheck(now, 1, 0x80, 0));
	/* an unknown cycle with a start time of day never gets past now */
	EXPECT_EQ(-1, mvk_get_report_nextcheck(now, 9, 0, 3600));
}
} // namespace
