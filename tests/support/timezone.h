/* Test-only helpers for code that reads local time: switch the process zone for one
 * test and build time values from local calendar fields. Header-only; include it
 * after the lines that keep the SUCCEED and FAIL test macros away. */
#ifndef MVK_TESTS_SUPPORT_TIMEZONE_H
#define MVK_TESTS_SUPPORT_TIMEZONE_H

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <time.h>

namespace mvk_test
{
/* Sets TZ for the lifetime of the object and puts the previous value back. */
class scoped_timezone
{
      public:
	explicit scoped_timezone(const char *zone)
	{
		const char *old = getenv("TZ");

		had_old = (nullptr != old);
		if (had_old)
			saved = old;

		setenv("TZ", zone, 1);
		tzset();
	}

	~scoped_timezone()
	{
		if (had_old)
			setenv("TZ", saved.c_str(), 1);
		else
			unsetenv("TZ");

		tzset();
	}

	scoped_timezone(const scoped_timezone &) = delete;
	scoped_timezone &operator=(const scoped_timezone &) = delete;

      private:
	bool had_old;
	std::string saved;
};

/* the time value of a local wall-clock time, letting the C library pick the DST flag */
inline time_t local_time(int year, int mon, int mday, int hour, int min, int sec)
{
	struct tm tm = {};

	tm.tm_year = year - 1900;
	tm.tm_mon = mon - 1;
	tm.tm_mday = mday;
	tm.tm_hour = hour;
	tm.tm_min = min;
	tm.tm_sec = sec;
	tm.tm_isdst = -1;

	return mktime(&tm);
}

inline struct tm local_tm(int year, int mon, int mday, int hour, int min, int sec)
{
	time_t t = local_time(year, mon, mday, hour, min, sec);
	struct tm tm;

	localtime_r(&t, &tm);

	return tm;
}

/* the zones every calendar table runs in: no DST, DST in Europe, a half-hour offset */
inline constexpr const char *test_zones[] = {"UTC", "Europe/Berlin", "Asia/Kolkata"};

/* A test run once per zone named by its parameter, with the log captured. */
class zone_test : public ::testing::TestWithParam<const char *>
{
      protected:
	void SetUp() override
	{
		capture_log_start();
		zone = new scoped_timezone(GetParam());
	}

	void TearDown() override
	{
		delete zone;
	}

	scoped_timezone *zone = nullptr;
};
} // namespace mvk_test

#endif
