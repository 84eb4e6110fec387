/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/time.h"

#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/timezone.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <thread>

namespace
{
using mvk_test::local_time;
using mvk_test::local_tm;
using mvk_test::scoped_timezone;

class TimeTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start();
	}
};

/* every calendar table runs in each of the test zones */
class ZoneTest : public mvk_test::zone_test
{
};

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest, ::testing::ValuesIn(mvk_test::test_zones));

TEST_F(TimeTest, stamps_strictly_increase_within_a_thread)
{
	mvk_timespec_t prev, ts;

	mvk_timespec(&prev);

	for (int i = 0; i < 200000; i++)
	{
		mvk_timespec(&ts);
		ASSERT_TRUE(ts.sec > prev.sec || (ts.sec == prev.sec && ts.ns > prev.ns))
		    << prev.sec << "." << prev.ns << " then " << ts.sec << "." << ts.ns;
		ASSERT_LE(0, ts.ns);
		ASSERT_GE(999999999, ts.ns);
		prev = ts;
	}
}

/* Only a reading equal to the previous raw reading is corrected; a clock stepped back or
 * jumping forward is followed at once, so stamps and deadlines never stay pinned to a
 * time the clock has left. */
TEST_F(TimeTest, stamps_follow_the_clock_and_part_only_equal_readings)
{
	struct row
	{
		struct timespec reading;
		mvk_timespec_t expected;
	};
	const row rows[] = {
	    {{1700000000, 500}, {1700000000, 500}},       /* first reading as it is */
	    {{1700000000, 500}, {1700000000, 501}},       /* equal: one more nanosecond */
	    {{1700000000, 500}, {1700000000, 502}},       /* equal again: counted from the raw one */
	    {{1700000000, 501}, {1700000000, 501}},       /* +1 ns: the reading as it is */
	    {{1699996400, 7}, {1699996400, 7}},           /* stepped back an hour: followed */
	    {{1699996400, 7}, {1699996400, 8}},           /* equal after the step */
	    {{1800000000, 0}, {1800000000, 0}},           /* jump forward */
	    {{1800000000, 999999999}, {1800000000, 999999999}},
	    {{1800000000, 999999999}, {1800000001, 0}},   /* equal at the end of a second carries */
	};
	std::vector<struct timespec> readings;

	for (const row &r : rows)
		readings.push_back(r.reading);

	mvk_test::clock_script_set(readings);

	for (const row &r : rows)
	{
		mvk_timespec_t ts;

		mvk_timespec(&ts);
		EXPECT_EQ(r.expected.sec, ts.sec) << r.reading.tv_sec << "." << r.reading.tv_nsec;
		EXPECT_EQ(r.expected.ns, ts.ns) << r.reading.tv_sec << "." << r.reading.tv_nsec;
	}

	mvk_test::clock_script_reset();
}

/* A deadline set after the clock stepped back counts from the new time, not from the
 * last stamp handed out before the step. */
TEST_F(TimeTest, deadline_after_clock_step_back_expires_on_time)
{
	mvk_timespec_t ahead, deadline;

	mvk_test::clock_script_shift(3600);
	mvk_timespec(&ahead);
	mvk_timespec(&ahead);
	mvk_test::clock_script_shift(0);

	mvk_ts_get_deadline(&deadline, 1);
	EXPECT_LT(deadline.sec, ahead.sec - 3000);
	EXPECT_EQ(SUCCEED, mvk_ts_check_deadline(&deadline));
	sleep(2);
	EXPECT_EQ(FAIL, mvk_ts_check_deadline(&deadline));
}

/* A deadline counts on the clock that never steps: the wall clock stepped back or forward
 * while it runs neither stretches nor shortens it. */
TEST_F(TimeTest, deadline_ignores_a_wall_clock_step_while_it_runs)
{
	static constexpr long steps[] = {-3600, 3600};

	for (long step : steps)
	{
		mvk_timespec_t deadline;

		mvk_ts_get_deadline(&deadline, 1);
		mvk_test::clock_script_shift(step);
		EXPECT_EQ(SUCCEED, mvk_ts_check_deadline(&deadline)) << step;
		sleep(2);
		EXPECT_EQ(FAIL, mvk_ts_check_deadline(&deadline)) << step;
		mvk_test::clock_script_reset();
	}
}

TEST_F(TimeTest, normalize_carries_both_ways)
{
	mvk_timespec_t ts = {10, 1999999999};

	mvk_timespec_normalize(&ts);
	EXPECT_EQ(11, ts.sec);
	EXPECT_EQ(999999999, ts.ns);

	ts = {10, -1};
	mvk_timespec_normalize(&ts);
	EXPECT_EQ(9, ts.sec);
	EXPECT_EQ(999999999, ts.ns);
}

TEST_F(TimeTest, deadlines_and_durations)
{
	mvk_timespec_t deadline, start;

	mvk_ts_get_deadline(&deadline, 5);
	EXPECT_EQ(SUCCEED, mvk_ts_check_deadline(&deadline));

	mvk_ts_get_deadline(&deadline, -1);
	EXPECT_EQ(FAIL, mvk_ts_check_deadline(&deadline));

	/* a deadline too far away stays at the end of the 32-bit range */
	mvk_ts_get_deadline(&deadline, INT_MAX);
	EXPECT_EQ(INT32_MAX, deadline.sec);

	mvk_timespec(&start);
	start.sec -= 2;
	EXPECT_LE(2000u, mvk_get_duration_ms(&start));
	EXPECT_GT(60000u, mvk_get_duration_ms(&start));

	/* a start in the future has lasted nothing */
	mvk_timespec(&start);
	start.sec += 100;
	EXPECT_EQ(0u, mvk_get_duration_ms(&start));

	double now = mvk_time();

	EXPECT_NEAR((double) time(NULL), now, 2.0);
	EXPECT_NEAR(now + 2208988800.0, mvk_current_time(), 1.0);
}

TEST_F(TimeTest, monotonic_time_ignores_a_wall_clock_step)
{
	double before = mvk_time_monotonic();
	mvk_timespec_t stamp;

	mvk_test::clock_script_shift(-3600);
	double after = mvk_time_monotonic();
	double wall = mvk_time();
	mvk_timespec_monotonic(&stamp);
	mvk_test::clock_script_reset();

	EXPECT_LE(before, after);
	EXPECT_GT(1.0, after - before);
	EXPECT_NEAR((double) time(NULL) - 3600.0, wall, 2.0);

	/* the stamp form reads the same clock */
	EXPECT_NEAR(after, (double) stamp.sec + (double) stamp.ns * 1e-9, 1.0);
	EXPECT_LE(0, stamp.ns);
	EXPECT_GE(999999999, stamp.ns);
}

TEST_F(TimeTest, sleep_time)
{
	int now = (int) time(NULL);

	EXPECT_EQ(30, mvk_calculate_sleeptime(-1, 30));
	EXPECT_EQ(0, mvk_calculate_sleeptime(now - 100, 30));
	EXPECT_EQ(30, mvk_calculate_sleeptime(now + 100, 30));
	EXPECT_GE(10, mvk_calculate_sleeptime(now + 10, 30));
	EXPECT_LE(8, mvk_calculate_sleeptime(now + 10, 30));
}

TEST_F(TimeTest, leap_years_and_month_lengths)
{
	static constexpr struct
	{
		int year;
		int leap;
	} leaps[] = {{2000, SUCCEED}, {2024, SUCCEED}, {1900, FAIL},
	             {2100, FAIL},    {2023, FAIL},    {1600, SUCCEED}};

	for (const auto &c : leaps)
		EXPECT_EQ(c.leap, mvk_is_leap_year(c.year)) << c.year;

	static constexpr struct
	{
		int year, mon, days;
	} months[] = {{2024, 2, 29},  {2023, 2, 28}, {2023, 1, 31}, {2023, 4, 30}, {2023, 12, 31},
	              {2023, 13, 30}, {2023, 0, 30}, {1900, 2, 28}, {2000, 2, 29}};

	for (const auto &c : months)
		EXPECT_EQ(c.days, mvk_day_in_month(c.year, c.mon)) << c.year << "-" << c.mon;
}

TEST_F(TimeTest, utc_time_from_fields)
{
	static constexpr struct
	{
		int year, mon, mday, hour, min, sec;
		int ret;
		int t;
	} cases[] = {
	    {1970, 1, 1, 0, 0, 0, SUCCEED, 0},
	    {2038, 1, 19, 3, 14, 7, SUCCEED, 2147483647},
	    {2038, 1, 19, 3, 14, 8, FAIL, 0},
	    {2038, 2, 1, 0, 0, 0, FAIL, 0},
	    {2023, 2, 29, 0, 0, 0, FAIL, 0},
	    {2024, 2, 29, 12, 0, 0, SUCCEED, 1709208000},
	    {2023, 11, 14, 22, 12, 60, SUCCEED, 1699999980},
	    {2023, 11, 14, 22, 13, 61, SUCCEED, 1700000041},
	    {1969, 12, 31, 23, 59, 59, FAIL, 0},
	    {2024, 13, 1, 0, 0, 0, FAIL, 0},
	    {2024, 1, 0, 0, 0, 0, FAIL, 0},
	    {2024, 1, 1, 24, 0, 0, FAIL, 0},
	    {2024, 1, 1, 0, 60, 0, FAIL, 0},
	    {2024, 1, 1, 0, 0, 62, FAIL, 0},
	    {2024, 1, 1, 0, 0, -1, FAIL, 0},
	    /* far years are refused by the range test, not wrapped into range */
	    {INT_MAX, 12, 31, 23, 59, 59, FAIL, 0},
	    {2106, 2, 7, 6, 28, 16, FAIL, 0},
	    {6053, 1, 1, 0, 0, 0, FAIL, 0},
	};

	for (const auto &c : cases)
	{
		int t = -12345;

		EXPECT_EQ(c.ret, mvk_utc_time(c.year, c.mon, c.mday, c.hour, c.min, c.sec, &t))
		    << c.year << "-" << c.mon << "-" << c.mday << " " << c.hour << ":" << c.min << ":"
		    << c.sec;
		EXPECT_EQ(SUCCEED == c.ret ? c.t : -12345, t) << c.year;
	}

	int a, b;

	ASSERT_EQ(SUCCEED, mvk_utc_time(2023, 6, 30, 23, 59, 60, &a));
	ASSERT_EQ(SUCCEED, mvk_utc_time(2023, 7, 1, 0, 0, 0, &b));
	EXPECT_EQ(a, b);
}

TEST_F(TimeTest, iso8601_texts)
{
	static constexpr struct
	{
		const char *text;
		int ret;
		time_t t;
	} cases[] = {
	    {"2024-02-29T12:00:00Z", SUCCEED, 1709208000},
	    {"2024-02-29T12:00:00z", SUCCEED, 1709208000},
	    {"2024-02-29 12:00:00.250 +02:00", SUCCEED, 1709200800},
	    {"2024-02-29T12:00:00-0130", SUCCEED, 1709213400},
	    {"2024-02-29T12:00:00", SUCCEED, 1709208000},
	    {"2024-02-29T12:00:00+05:30", SUCCEED, 1709188200},
	    {"2024-02-29T12:00:00+5", FAIL, 0},
	    {"2024-02-29T12:00", FAIL, 0},
	    {"2024-02-29T12:00:00 05:00", FAIL, 0},
	    {"2024-02-29T12:00:00+24:00", FAIL, 0},
	    {"2024-02-29T12:00:00+02:60", FAIL, 0},
	    {"2024-02-29T12:00:00+02:x0", FAIL, 0},
	    {"2024-13-01T00:00:00Z", FAIL, 0},
	    {"2024-01-32T00:00:00Z", FAIL, 0},
	    {"2024-01-01T24:00:00Z", FAIL, 0},
	    {"2024-01-01T00:60:00Z", FAIL, 0},
	    {"2024-01-01T00:00:60Z", FAIL, 0},
	    {"2023-02-29T00:00:00Z", FAIL, 0},
	    {"2024-01-01X00:00:00Z", FAIL, 0},
	    {"x024-01-01T00:00:00Z", FAIL, 0},
	    {"2024/01/01T00:00:00Z", FAIL, 0},
	    {"2024-01-01T00:00:0099999999999999999999", FAIL, 0},
	    {"2040-01-01T00:00:00Z", FAIL, 0},
	    {"", FAIL, 0},
	};

	for (const auto &c : cases)
	{
		time_t t = -1;

		EXPECT_EQ(c.ret, mvk_iso8601_utc(c.text, &t)) << c.text;
		if (SUCCEED == c.ret)
			EXPECT_EQ(c.t, t) << c.text;
		else
			EXPECT_EQ(-1, t) << c.text;
	}

	/* validation alone does not check the calendar */
	EXPECT_EQ(SUCCEED, mvk_iso8601_utc("2024-00-00T00:00:00Z", NULL));
	time_t t;

	EXPECT_EQ(FAIL, mvk_iso8601_utc("2024-00-00T00:00:00Z", &t));
}

TEST_F(TimeTest, durations_with_suffixes)
{
	static constexpr struct
	{
		const char *text;
		int length;
		int ret;
		int value;
	} cases[] = {
	    {"1w", MVK_LENGTH_UNLIMITED, SUCCEED, 604800},
	    {"5", MVK_LENGTH_UNLIMITED, SUCCEED, 5},
	    {"0", MVK_LENGTH_UNLIMITED, SUCCEED, 0},
	    {"30s", MVK_LENGTH_UNLIMITED, SUCCEED, 30},
	    {"2m", MVK_LENGTH_UNLIMITED, SUCCEED, 120},
	    {"3h", MVK_LENGTH_UNLIMITED, SUCCEED, 10800},
	    {"1d", MVK_LENGTH_UNLIMITED, SUCCEED, 86400},
	    {"2147483647", MVK_LENGTH_UNLIMITED, SUCCEED, 2147483647},
	    {"2147483648", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"99999999999999999999", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"35791394m", MVK_LENGTH_UNLIMITED, SUCCEED, 2147483640},
	    {"35791395m", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"3550w", MVK_LENGTH_UNLIMITED, SUCCEED, 2147040000},
	    {"3551w", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"10x", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"-5", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"5ss", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"s", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {" 5", MVK_LENGTH_UNLIMITED, FAIL, 0},
	    {"10s", 2, SUCCEED, 10},
	    {"10s", 3, SUCCEED, 10},
	    {"10s", 4, FAIL, 0},
	    {"10s", 1, SUCCEED, 1},
	    {"10s", 0, FAIL, 0},
	    {"10s", -1, FAIL, 0},
	    {"10;wd1", 2, SUCCEED, 10},
	};

	for (const auto &c : cases)
	{
		int value = -1;

		EXPECT_EQ(c.ret, mvk_is_time_suffix(c.text, &value, c.length)) << c.text << " " << c.length;
		EXPECT_EQ(SUCCEED == c.ret ? c.value : -1, value) << c.text << " " << c.length;
	}

	EXPECT_EQ(SUCCEED, mvk_is_time_suffix("7d", NULL, MVK_LENGTH_UNLIMITED));
}

TEST_F(TimeTest, units_and_periods)
{
	static constexpr struct
	{
		const char *text;
		mvk_time_unit_t unit;
	} units[] = {{"s", MVK_TIME_UNIT_SECOND}, {"m", MVK_TIME_UNIT_MINUTE},  {"h", MVK_TIME_UNIT_HOUR},
	             {"d", MVK_TIME_UNIT_DAY},    {"w", MVK_TIME_UNIT_WEEK},    {"M", MVK_TIME_UNIT_MONTH},
	             {"y", MVK_TIME_UNIT_YEAR},   {"Y", MVK_TIME_UNIT_UNKNOWN}, {"", MVK_TIME_UNIT_UNKNOWN}};

	for (const auto &c : units)
		EXPECT_EQ(c.unit, mvk_tm_str_to_unit(c.text)) << c.text;

	static constexpr struct
	{
		const char *text;
		int ret;
		size_t len;
		unsigned int multiplier;
		mvk_time_unit_t unit;
		const char *error;
	} periods[] = {
	    {"2w", SUCCEED, 2, 2, MVK_TIME_UNIT_WEEK, nullptr},
	    {"15m/now", SUCCEED, 3, 15, MVK_TIME_UNIT_MINUTE, nullptr},
	    {"0d", SUCCEED, 2, 0, MVK_TIME_UNIT_DAY, nullptr},
	    {"4294967295M", SUCCEED, 11, 4294967295u, MVK_TIME_UNIT_MONTH, nullptr},
	    {"4294967296M", FAIL, 0, 0, MVK_TIME_UNIT_UNKNOWN, "invalid period multiplier"},
	    {"d", FAIL, 0, 0, MVK_TIME_UNIT_UNKNOWN, "invalid period multiplier"},
	    {"", FAIL, 0, 0, MVK_TIME_UNIT_UNKNOWN, "invalid period multiplier"},
	    {"5x", FAIL, 0, 0, MVK_TIME_UNIT_UNKNOWN, "invalid period time unit"},
	    {"5", FAIL, 0, 0, MVK_TIME_UNIT_UNKNOWN, "invalid period time unit"},
	};

	for (const auto &c : periods)
	{
		size_t len = 99;
		unsigned int multiplier = 77;
		mvk_time_unit_t unit = MVK_TIME_UNIT_ISOYEAR;
		char *error = mvk_strdup(NULL, "previous");

		EXPECT_EQ(c.ret, mvk_tm_parse_period(c.text, &len, &multiplier, &unit, &error)) << c.text;

		if (SUCCEED == c.ret)
		{
			EXPECT_EQ(c.len, len) << c.text;
			EXPECT_EQ(c.multiplier, multiplier) << c.text;
			EXPECT_EQ(c.unit, unit) << c.text;
			EXPECT_STREQ("previous", error);
		}
		else
		{
			EXPECT_EQ(99u, len) << c.text;
			EXPECT_EQ(77u, multiplier) << c.text;
			EXPECT_EQ(MVK_TIME_UNIT_ISOYEAR, unit) << c.text;
			EXPECT_STREQ(c.error, error) << c.text;
		}

		mvk_free(error);
	}
}

TEST_F(TimeTest, week_numbers)
{
	scoped_timezone utc("UTC");

	static constexpr struct
	{
		int year, mon, mday, week;
	} cases[] = {{2021, 1, 1, 53}, {2024, 12, 30, 1},  {2026, 12, 31, 53}, {2024, 1, 1, 1},
	             {2023, 1, 1, 52}, {2020, 12, 31, 53}, {2025, 6, 15, 24},  {2027, 1, 3, 53}};

	for (const auto &c : cases)
	{
		struct tm tm = local_tm(c.year, c.mon, c.mday, 12, 0, 0);

		EXPECT_EQ(c.week, mvk_get_week_number(&tm)) << c.year << "-" << c.mon << "-" << c.mday;
	}
}

TEST_F(TimeTest, named_zone_conversion_restores_the_environment)
{
	time_t t = 1700000000;

	{
		scoped_timezone utc("UTC");
		struct tm *tm = mvk_localtime(&t, "Asia/Kolkata");

		EXPECT_EQ(3, tm->tm_hour);
		EXPECT_EQ(43, tm->tm_min);
		EXPECT_STREQ("UTC", getenv("TZ"));
		EXPECT_EQ(22, mvk_localtime(&t, NULL)->tm_hour);
		EXPECT_EQ(22, mvk_localtime(&t, "system")->tm_hour);
		EXPECT_STREQ("2023.11.15", mvk_date2str(t, "Asia/Kolkata"));
		EXPECT_STREQ("03:43:20", mvk_time2str(t, "Asia/Kolkata"));
		EXPECT_STREQ("2023.11.14", mvk_date2str(t, NULL));
		EXPECT_STREQ("22:13:20", mvk_time2str(t, NULL));
	}

	const char *old = getenv("TZ");
	std::string saved = (nullptr != old ? old : "");

	unsetenv("TZ");
	mvk_localtime(&t, "Europe/Berlin");
	EXPECT_EQ(nullptr, getenv("TZ"));

	if (nullptr != old)
		setenv("TZ", saved.c_str(), 1);
	tzset();
}

TEST_F(TimeTest, unconvertible_time_becomes_the_epoch)
{
	scoped_timezone utc("UTC");
	time_t t = INT64_MAX;
	struct tm *tm = mvk_localtime(&t, NULL);

	EXPECT_EQ(70, tm->tm_year);
	EXPECT_EQ(0, tm->tm_hour);
	EXPECT_TRUE(mvk_test::log_contains("Wrong time value 9223372036854775807"));
}

TEST_F(TimeTest, now_cache_starts_empty_in_each_thread)
{
	scoped_timezone utc("UTC");
	int year = -1, mday = -1;

	std::thread worker(
	    [&year, &mday]()
	    {
		    time_t zero = 0;
		    struct tm *tm = mvk_localtime_now(&zero);

		    year = tm->tm_year;
		    mday = tm->tm_mday;
	    });
	worker.join();

	EXPECT_EQ(70, year);
	EXPECT_EQ(1, mday);

	time_t t = 1700000000;

	EXPECT_EQ(22, mvk_localtime_now(&t)->tm_hour);
	EXPECT_EQ(mvk_localtime_now(&t), mvk_localtime_now(&t));
}

TEST_F(TimeTest, offset_across_new_year)
{
	{
		/* 00:30 on 1 January at +01:00 is still the previous year in UTC */
		scoped_timezone plus_one("Europe/Berlin");
		struct tm tm;

		EXPECT_EQ(3600, mvk_get_timezone_offset(local_time(2024, 1, 1, 0, 30, 0), &tm));
		EXPECT_EQ(124, tm.tm_year);
		EXPECT_EQ(0, tm.tm_yday);
	}
	{
		scoped_timezone minus_one("<-01>1");
		struct tm tm;

		EXPECT_EQ(-3600, mvk_get_timezone_offset(local_time(2023, 12, 31, 23, 30, 0), &tm));
		EXPECT_EQ(123, tm.tm_year);
	}
}

TEST_F(TimeTest, log_time_with_zone)
{
	scoped_timezone kolkata("Asia/Kolkata");
	struct tm tm;
	long ms = -1;
	mvk_timezone_t tz;

	mvk_get_time(&tm, &ms, &tz);
	EXPECT_LE(0, ms);
	EXPECT_GT(1000, ms);
	EXPECT_EQ('+', tz.tz_sign);
	EXPECT_EQ(5, tz.tz_hour);
	EXPECT_EQ(30, tz.tz_min);

	scoped_timezone west("<-03>3");

	mvk_get_time(&tm, &ms, &tz);
	EXPECT_EQ('-', tz.tz_sign);
	EXPECT_EQ(3, tz.tz_hour);
	EXPECT_EQ(0, tz.tz_min);

	mvk_get_time(&tm, &ms, NULL);
	EXPECT_LT(120, tm.tm_year);
}

TEST_F(TimeTest, texts)
{
	static constexpr struct
	{
		int age;
		const char *text;
	} ages[] = {{90061, "1d 1h 1m 1s"},
	            {3600, "1h 0m 0s"},
	            {59, "59s"},
	            {0, "0s"},
	            {86400, "1d 0h 0m 0s"},
	            {61, "1m 1s"},
	            {INT_MAX, "24855d 3h 14m 7s"}};

	for (const auto &c : ages)
		EXPECT_STREQ(c.text, mvk_age2str(c.age)) << c.age;

	/* must not overflow whatever the age */
	EXPECT_NE(nullptr, mvk_age2str(INT_MIN));

	scoped_timezone utc("UTC");
	mvk_timespec_t ts = {1700000000, 5};

	EXPECT_STREQ("2023.11.14 22:13:20.000000005", mvk_timespec_str(&ts));

	ts = {0, 999999999};
	EXPECT_STREQ("1970.01.01 00:00:00.999999999", mvk_timespec_str(&ts));

	/* years of more than four digits fit the date buffer */
	struct tm far = {};

	far.tm_year = 12345 - 1900;
	far.tm_mon = 5;
	far.tm_mday = 7;
	EXPECT_STREQ("12345.06.07", mvk_date2str(timegm(&far), NULL));

	far.tm_year = 999 - 1900;
	far.tm_mon = 0;
	far.tm_mday = 1;
	EXPECT_STREQ("0999.01.01", mvk_date2str(timegm(&far), NULL));

	far.tm_year = INT_MAX - 1900;
	far.tm_mon = 11;
	far.tm_mday = 31;
	EXPECT_STREQ("2147483647.12.31", mvk_date2str(timegm(&far), NULL));
}

TEST_P(ZoneTest, months_and_years_clamp_the_day)
{
	static constexpr struct
	{
		int y, mo, d;
		int n;
		mvk_time_unit_t unit;
		bool add;
		int ey, emo, ed;
	} cases[] = {
	    {2023, 1, 31, 1, MVK_TIME_UNIT_MONTH, true, 2023, 2, 28},
	    {2024, 1, 31, 1, MVK_TIME_UNIT_MONTH, true, 2024, 2, 29},
	    {2024, 3, 31, 1, MVK_TIME_UNIT_MONTH, false, 2024, 2, 29},
	    {2024, 2, 29, 1, MVK_TIME_UNIT_YEAR, true, 2025, 2, 28},
	    {2024, 2, 29, 4, MVK_TIME_UNIT_YEAR, false, 2020, 2, 29},
	    {2024, 11, 15, 14, MVK_TIME_UNIT_MONTH, true, 2026, 1, 15},
	    {2024, 2, 15, 14, MVK_TIME_UNIT_MONTH, false, 2022, 12, 15},
	    {2024, 2, 15, 2, MVK_TIME_UNIT_MONTH, false, 2023, 12, 15},
	    {2024, 1, 15, 12, MVK_TIME_UNIT_MONTH, false, 2023, 1, 15},
	    {2024, 5, 31, 1, MVK_TIME_UNIT_MONTH, true, 2024, 6, 30},
	};

	for (const auto &c : cases)
	{
		struct tm tm = local_tm(c.y, c.mo, c.d, 10, 0, 0);

		if (c.add)
			mvk_tm_add(&tm, c.n, c.unit);
		else
			mvk_tm_sub(&tm, c.n, c.unit);

		EXPECT_EQ(c.ey - 1900, tm.tm_year)
		    << c.y << "-" << c.mo << "-" << c.d << (c.add ? " + " : " - ") << c.n;
		EXPECT_EQ(c.emo - 1, tm.tm_mon)
		    << c.y << "-" << c.mo << "-" << c.d << (c.add ? " + " : " - ") << c.n;
		EXPECT_EQ(c.ed, tm.tm_mday)
		    << c.y << "-" << c.mo << "-" << c.d << (c.add ? " + " : " - ") << c.n;
		EXPECT_EQ(10, tm.tm_hour)
		    << c.y << "-" << c.mo << "-" << c.d << (c.add ? " + " : " - ") << c.n;
	}
}

TEST_P(ZoneTest, arithmetic_keeps_the_clock_time)
{
	static constexpr struct
	{
		int y, mo, d, h, mi;
		int n;
		mvk_time_unit_t unit;
		bool add;
		int ey, emo, ed, eh, emi;
	} cases[] = {
	    /* across the European changes of 2024 */
	    {2024, 3, 30, 10, 0, 1, MVK_TIME_UNIT_DAY, true, 2024, 3, 31, 10, 0},
	    {2024, 10, 26, 10, 0, 1, MVK_TIME_UNIT_DAY, true, 2024, 10, 27, 10, 0},
	    {2024, 3, 31, 10, 0, 1, MVK_TIME_UNIT_DAY, false, 2024, 3, 30, 10, 0},
	    {2024, 10, 27, 10, 0, 1, MVK_TIME_UNIT_DAY, false, 2024, 10, 26, 10, 0},
	    {2024, 3, 25, 0, 0, 1, MVK_TIME_UNIT_WEEK, true, 2024, 4, 1, 0, 0},
	    {2024, 3, 28, 0, 0, 3, MVK_TIME_UNIT_DAY, true, 2024, 3, 31, 0, 0},
	    {2024, 12, 31, 23, 30, 1, MVK_TIME_UNIT_HOUR, true, 2025, 1, 1, 0, 30},
	    {2025, 1, 1, 0, 30, 1, MVK_TIME_UNIT_HOUR, false, 2024, 12, 31, 23, 30},
	    {2024, 2, 28, 23, 59, 2, MVK_TIME_UNIT_MINUTE, true, 2024, 2, 29, 0, 1},
	    {2024, 1, 1, 0, 0, 90, MVK_TIME_UNIT_SECOND, false, 2023, 12, 31, 23, 58},
	};

	for (const auto &c : cases)
	{
		struct tm tm =
		    local_tm(c.y, c.mo, c.d, c.h, c.mi, 30 * (MVK_TIME_UNIT_SECOND == c.unit ? 0 : 1));

		if (c.add)
			mvk_tm_add(&tm, c.n, c.unit);
		else
			mvk_tm_sub(&tm, c.n, c.unit);

		EXPECT_EQ(c.ey - 1900, tm.tm_year) << c.y << "-" << c.mo << "-" << c.d << " unit " << c.unit;
		EXPECT_EQ(c.emo - 1, tm.tm_mon) << c.y << "-" << c.mo << "-" << c.d << " unit " << c.unit;
		EXPECT_EQ(c.ed, tm.tm_mday) << c.y << "-" << c.mo << "-" << c.d << " unit " << c.unit;
		EXPECT_EQ(c.eh, tm.tm_hour) << c.y << "-" << c.mo << "-" << c.d << " unit " << c.unit;
		EXPECT_EQ(c.emi, tm.tm_min) << c.y << "-" << c.mo << "-" << c.d << " unit " << c.unit;
	}
}

TEST_P(ZoneTest, rounding)
{
	static constexpr struct
	{
		int y, mo, d, h, mi, s;
		mvk_time_unit_t unit;
		bool up;
		int ey, emo, ed, eh, emi, es;
	} cases[] = {
	    /* Sunday 10:15 to week: Monday 00:00 of the next day */
	    {2024, 3, 17, 10, 15, 0, MVK_TIME_UNIT_WEEK, true, 2024, 3, 18, 0, 0, 0},
	    {2024, 3, 18, 0, 0, 0, MVK_TIME_UNIT_WEEK, true, 2024, 3, 18, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 0, MVK_TIME_UNIT_WEEK, true, 2024, 3, 25, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_MINUTE, true, 2024, 3, 20, 10, 16, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_HOUR, true, 2024, 3, 20, 11, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_DAY, true, 2024, 3, 21, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_MONTH, true, 2024, 4, 1, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_YEAR, true, 2025, 1, 1, 0, 0, 0},
	    {2024, 12, 31, 23, 59, 59, MVK_TIME_UNIT_DAY, true, 2025, 1, 1, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_MINUTE, false, 2024, 3, 20, 10, 15, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_HOUR, false, 2024, 3, 20, 10, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_DAY, false, 2024, 3, 20, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_WEEK, false, 2024, 3, 18, 0, 0, 0},
	    {2024, 3, 17, 10, 15, 10, MVK_TIME_UNIT_WEEK, false, 2024, 3, 11, 0, 0, 0},
	    {2024, 4, 3, 10, 15, 10, MVK_TIME_UNIT_WEEK, false, 2024, 4, 1, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_MONTH, false, 2024, 3, 1, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_YEAR, false, 2024, 1, 1, 0, 0, 0},
	    /* ISO 2021 began on Monday 4 January, ISO 2025 on Monday 30 December 2024 */
	    {2021, 6, 9, 10, 15, 10, MVK_TIME_UNIT_ISOYEAR, false, 2021, 1, 4, 0, 0, 0},
	    {2025, 1, 2, 10, 15, 10, MVK_TIME_UNIT_ISOYEAR, false, 2024, 12, 30, 0, 0, 0},
	    {2024, 3, 20, 10, 15, 10, MVK_TIME_UNIT_SECOND, false, 2024, 3, 20, 10, 15, 10},
	};

	for (const auto &c : cases)
	{
		struct tm tm = local_tm(c.y, c.mo, c.d, c.h, c.mi, c.s);

		if (c.up)
			mvk_tm_round_up(&tm, c.unit);
		else
			mvk_tm_round_down(&tm, c.unit);

		char got[64], want[64];

		snprintf(got, sizeof(got), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
		         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
		snprintf(want, sizeof(want), "%04d-%02d-%02d %02d:%02d:%02d", c.ey, c.emo, c.ed, c.eh, c.emi,
		         c.es);
		EXPECT_STREQ(want, got)
		    << c.y << "-" << c.mo << "-" << c.d << (c.up ? " up " : " down ") << c.unit;
	}
}

TEST_P(ZoneTest, iso_year_back)
{
	/* week 53 of 2020 has no counterpart in 2019, which has 52 weeks */
	struct tm tm = local_tm(2020, 12, 30, 10, 0, 0);

	mvk_tm_sub(&tm, 1, MVK_TIME_UNIT_ISOYEAR);
	EXPECT_EQ(52, mvk_get_week_number(&tm));
	EXPECT_EQ(3, tm.tm_wday);
	EXPECT_EQ(119, tm.tm_year);
	EXPECT_EQ(25, tm.tm_mday);

	tm = local_tm(2024, 6, 12, 10, 0, 0);
	mvk_tm_sub(&tm, 1, MVK_TIME_UNIT_ISOYEAR);
	EXPECT_EQ(2023 - 1900, tm.tm_year);
	EXPECT_EQ(5, tm.tm_mon);
	EXPECT_EQ(14, tm.tm_mday);

	tm = local_tm(2024, 6, 12, 10, 0, 0);
	mvk_tm_sub(&tm, 2, MVK_TIME_UNIT_ISOYEAR);
	EXPECT_EQ(2022 - 1900, tm.tm_year);
	EXPECT_EQ(24, mvk_get_week_number(&tm));
	EXPECT_EQ(3, tm.tm_wday);
}

TEST_P(ZoneTest, offset_matches_the_zone)
{
	static constexpr struct
	{
		const char *zone;
		int y, mo, d;
		long offset;
	} cases[] = {
	    {"UTC", 2024, 1, 15, 0},
	    {"UTC", 2024, 7, 15, 0},
	    {"Europe/Berlin", 2024, 1, 15, 3600},
	    {"Europe/Berlin", 2024, 7, 15, 7200},
	    {"Asia/Kolkata", 2024, 1, 15, 19800},
	    {"Asia/Kolkata", 2024, 7, 15, 19800},
	};

	for (const auto &c : cases)
	{
		if (0 != strcmp(c.zone, GetParam()))
			continue;

		struct tm tm;
		time_t t = local_time(c.y, c.mo, c.d, 12, 0, 0);

		EXPECT_EQ(c.offset, mvk_get_timezone_offset(t, &tm)) << c.zone << " " << c.mo;
		EXPECT_EQ(12, tm.tm_hour);
	}
}
} // namespace
