/* The clock and calendar toolkit: unique time stamps, local time conversions, UTC from
 * fields and ISO 8601 texts, durations with unit letters, calendar arithmetic and short
 * date texts. Nothing here sleeps; only a named-zone conversion touches the environment. */
#include "common/time.h"
#include "common/common.h"
#include "common/numbers.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <sys/time.h>

static constexpr int month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static constexpr int month_day[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
static constexpr int epoch_year = 1970;

static constexpr int time_unit_seconds[MVK_TIME_UNIT_COUNT] = {0, 1, 60, 3600, 86400, 604800, 0, 0, 0};

/* The last raw clock reading and how many stamps were handed out for it: only a clock
 * that stands still is corrected, so a clock stepped back is followed at once and
 * deadlines set after the step expire on time. Kept in 64 bits so that the comparison
 * stays right even when the seconds no longer fit the 32-bit field. */
static thread_local int64_t last_sec = -1;
static thread_local int32_t last_ns;
static thread_local int64_t corr;

static thread_local struct tm tm_safe;
static thread_local struct tm tm_last;
static thread_local time_t time_last;
/* time_last starts at 0, which is itself a valid time: without this flag the first
 * request for time 0 would return the zeroed cache */
static thread_local bool tm_last_valid;
static thread_local char str[64];

static void read_clock(int64_t *sec, int32_t *ns)
{
	struct timespec tp;
	struct timeval tv;

	if (0 == clock_gettime(CLOCK_REALTIME, &tp))
	{
		*sec = tp.tv_sec;
		*ns = (int32_t) tp.tv_nsec;
	}
	else if (0 == gettimeofday(&tv, NULL))
	{
		*sec = tv.tv_sec;
		*ns = (int32_t) tv.tv_usec * 1000;
	}
	else
	{
		*sec = time(NULL);
		*ns = 0;
	}
}

/* Two stamps of one thread differ while the clock stands still: a reading equal to the
 * previous raw reading gets one more nanosecond each time; any other reading, earlier or
 * later, is handed out as it is. */
void mvk_timespec(mvk_timespec_t *ts)
{
	int64_t sec;
	int32_t ns;

	read_clock(&sec, &ns);

	if (sec == last_sec && ns == last_ns)
	{
		int64_t total = ns + ++corr;

		ts->sec = (int32_t) (sec + total / 1000000000);
		ts->ns = (int32_t) (total % 1000000000);

		return;
	}

	last_sec = sec;
	last_ns = ns;
	corr = 0;

	ts->sec = (int32_t) sec;
	ts->ns = ns;
}

double mvk_time(void)
{
	mvk_timespec_t ts;

	mvk_timespec(&ts);

	return (double) ts.sec + (double) ts.ns * 1e-9;
}

/* CLOCK_MONOTONIC cannot fail on a supported kernel; the wall clock stands in rather
 * than report a wait as lasting nothing */
static void read_monotonic(int64_t *sec, int32_t *ns)
{
	struct timespec tp;

	if (0 == clock_gettime(CLOCK_MONOTONIC, &tp))
	{
		*sec = tp.tv_sec;
		*ns = (int32_t) tp.tv_nsec;
	}
	else
		read_clock(sec, ns);
}

double mvk_time_monotonic(void)
{
	int64_t sec;
	int32_t ns;

	read_monotonic(&sec, &ns);

	return (double) sec + (double) ns * 1e-9;
}

void mvk_timespec_monotonic(mvk_timespec_t *ts)
{
	int64_t sec;

	read_monotonic(&sec, &ts->ns);
	ts->sec = (int32_t) sec;
}

double mvk_current_time(void)
{
	return mvk_time() + MVK_NTP_EPOCH_OFFSET;
}

void mvk_timespec_normalize(mvk_timespec_t *ts)
{
	while (999999999 < ts->ns)
	{
		ts->sec++;
		ts->ns -= 1000000000;
	}

	while (0 > ts->ns)
	{
		ts->sec--;
		ts->ns += 1000000000;
	}
}

uint64_t mvk_get_duration_ms(const mvk_timespec_t *ts)
{
	mvk_timespec_t now;

	mvk_timespec(&now);

	double ms =
	    ((double) now.sec - (double) ts->sec) * 1000.0 + ((double) now.ns - (double) ts->ns) / 1000000.0;

	/* a start in the future (clock stepped back) has lasted nothing, and converting a
	 * negative double to an unsigned integer is undefined */
	if (0.0 > ms)
		return 0;

	return (uint64_t) ms;
}

/* Deadlines count on the clock that never steps: a wall clock stepped back while a wait
 * runs would otherwise stretch the wait by the whole step, and one stepped forward would
 * end it at once. */
void mvk_ts_get_deadline(mvk_timespec_t *deadline, int sec)
{
	int64_t now;
	int32_t ns;

	read_monotonic(&now, &ns);

	int64_t end = now + sec;

	deadline->sec = (int32_t) MAX(MIN(end, (int64_t) INT32_MAX), (int64_t) INT32_MIN);
	deadline->ns = ns;
}

int mvk_ts_check_deadline(const mvk_timespec_t *deadline)
{
	int64_t sec;
	int32_t ns;

	read_monotonic(&sec, &ns);

	if (sec < deadline->sec || (sec == deadline->sec && ns <= deadline->ns))
		return SUCCEED;

	return FAIL;
}

int mvk_calculate_sleeptime(int nextcheck, int max_sleeptime)
{
	if (-1 == nextcheck)
		return max_sleeptime;

	int64_t sleeptime = (int64_t) nextcheck - (int64_t) time(NULL);

	if (0 > sleeptime)
		return 0;

	if (sleeptime > max_sleeptime)
		return max_sleeptime;

	return (int) sleeptime;
}

int mvk_is_leap_year(int year)
{
	return ((0 == year % 4 && 0 != year % 100) || 0 == year % 400) ? SUCCEED : FAIL;
}

int mvk_day_in_month(int year, int mon)
{
	if (1 > mon || 12 < mon)
		return 30;

	if (2 == mon && SUCCEED == mvk_is_leap_year(year))
		return 29;

	return month[mon - 1];
}

static int get_week_days(int yday, int wday)
{
	return yday - ((yday - wday + 382) % 7) + 3;
}

int mvk_get_week_number(const struct tm *tm)
{
	int year = tm->tm_year + 1900;
	int days = get_week_days(tm->tm_yday, tm->tm_wday);

	if (0 > days)
	{
		/* the date belongs to the last week of the previous year */
		int leap = (SUCCEED == mvk_is_leap_year(year - 1) ? 1 : 0);

		days = get_week_days(tm->tm_yday + 365 + leap, tm->tm_wday);
	}
	else
	{
		int leap = (SUCCEED == mvk_is_leap_year(year) ? 1 : 0);
		int next_year_days = get_week_days(tm->tm_yday - 365 - leap, tm->tm_wday);

		/* the date belongs to week 1 of the next year */
		if (0 <= next_year_days)
			days = next_year_days;
	}

	return days / 7 + 1;
}

/* Always yields a valid broken-down time: an unconvertible value is replaced by the
 * epoch, so callers never read an uninitialised result. */
static struct tm *mvk_localtime_r(const time_t *time, struct tm *result)
{
	if (NULL == localtime_r(time, result))
	{
		time_t epoch = 0;

		mvk_log(LOG_LEVEL_DEBUG, "Wrong time value %lld", (long long) *time);
		localtime_r(&epoch, result);
	}

	return result;
}

struct tm *mvk_localtime(const time_t *time, const char *tz)
{
	if (NULL == tz || 0 == strcmp(tz, "system"))
		return mvk_localtime_r(time, &tm_safe);

	const char *old = getenv("TZ");
	char *saved = (NULL != old ? mvk_strdup(NULL, old) : NULL);

	setenv("TZ", tz, 1);
	tzset();

	mvk_localtime_r(time, &tm_safe);

	if (NULL != saved)
	{
		setenv("TZ", saved, 1);
		mvk_free(saved);
	}
	else
		unsetenv("TZ");

	tzset();

	return &tm_safe;
}

struct tm *mvk_localtime_now(const time_t *time)
{
	if (!tm_last_valid || *time != time_last)
	{
		time_last = *time;
		tm_last = *mvk_localtime(time, NULL);
		tm_last_valid = true;
	}

	return &tm_last;
}

static long year_seconds(int tm_year)
{
	return SUCCEED == mvk_is_leap_year(tm_year + 1900) ? 31622400L : 31536000L;
}

long mvk_get_timezone_offset(time_t t, struct tm *tm)
{
	struct tm tm_utc;

	if (NULL == localtime_r(&t, tm))
	{
		mvk_log(LOG_LEVEL_DEBUG, "Wrong time value %lld", (long long) t);
		t = 0;
		localtime_r(&t, tm);
	}

	if (NULL == gmtime_r(&t, &tm_utc))
		return 0;

	long offset = (tm->tm_yday - tm_utc.tm_yday) * 86400L + (tm->tm_hour - tm_utc.tm_hour) * 3600L +
	              (tm->tm_min - tm_utc.tm_min) * 60L;

	/* around New Year the days of year belong to different years */
	while (tm_utc.tm_year < tm->tm_year)
	{
		offset += year_seconds(tm_utc.tm_year);
		tm_utc.tm_year++;
	}

	while (tm_utc.tm_year > tm->tm_year)
	{
		tm_utc.tm_year--;
		offset -= year_seconds(tm_utc.tm_year);
	}

	return offset;
}

void mvk_get_time(struct tm *tm, long *milliseconds, mvk_timezone_t *tz)
{
	struct timeval tv;

	if (0 != gettimeofday(&tv, NULL))
	{
		tv.tv_sec = time(NULL);
		tv.tv_usec = 0;
	}

	time_t seconds = tv.tv_sec;

	*milliseconds = tv.tv_usec / 1000;

	if (NULL == tz)
	{
		mvk_localtime_r(&seconds, tm);
		return;
	}

	long offset = mvk_get_timezone_offset(seconds, tm);

	tz->tz_sign = (0 > offset ? '-' : '+');
	offset = (0 > offset ? -offset : offset);
	tz->tz_hour = (int) (offset / 3600);
	tz->tz_min = (int) ((offset - tz->tz_hour * 3600L) / 60);
}

/* leap years before the given year */
static int64_t leaps_before(int64_t year)
{
	return (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

int mvk_utc_time(int year, int mon, int mday, int hour, int min, int sec, int *t)
{
	if (epoch_year > year || 1 > mon || 12 < mon || 1 > mday || mvk_day_in_month(year, mon) < mday ||
	    0 > hour || 23 < hour || 0 > min || 59 < min || 0 > sec || 61 < sec)
	{
		return FAIL;
	}

	/* 64 bits throughout: the range test must see the true value, not a wrapped one */
	int64_t value =
	    (int64_t) (year - epoch_year) * 31536000 +
	    (leaps_before(2 < mon ? (int64_t) year + 1 : year) - leaps_before(epoch_year)) * 86400 +
	    (int64_t) (month_day[mon - 1] + mday - 1) * 86400 + hour * 3600 + min * 60 + sec;

	if (INT32_MAX < value)
		return FAIL;

	*t = (int) value;

	return SUCCEED;
}

/* Reads the decimal digits at the start of the text like atoi, saturating instead of
 * overflowing on an endless run of digits. */
static int read_decimal(const char *text)
{
	int value = 0;

	for (; 0 != isdigit((unsigned char) *text); text++)
	{
		int digit = *text - '0';

		if ((INT_MAX - digit) / 10 < value)
			return INT_MAX;

		value = value * 10 + digit;
	}

	return value;
}

static int mvk_iso8601_timezone(const char *zone, long *offset)
{
	int sign;
	uint32_t hours;

	if ('.' == *zone)
	{
		/* fractions of a second are ignored */
		for (zone++; 0 != isdigit((unsigned char) *zone); zone++)
			;
	}

	while (' ' == *zone)
		zone++;

	*offset = 0;

	if ('\0' == *zone || 'Z' == *zone || 'z' == *zone)
		return SUCCEED;

	if ('+' == *zone)
		sign = 1;
	else if ('-' == *zone)
		sign = -1;
	else
		return FAIL;

	zone++;

	if (4 > strnlen(zone, 4))
		return FAIL;

	if (SUCCEED != mvk_is_uint_n_range(zone, 2, &hours, sizeof(hours), 0, 23))
		return FAIL;

	zone += 2;

	if (':' == *zone)
		zone++;

	if (0 == isdigit((unsigned char) *zone))
		return FAIL;

	int minutes = read_decimal(zone);

	if (60 <= minutes)
		return FAIL;

	*offset = ((long) hours * 60 + minutes) * sign * 60;

	return SUCCEED;
}

int mvk_iso8601_utc(const char *str, time_t *time)
{
	/* offsets of month, day, hour, minute and second inside the text */
	static constexpr int field_offsets[5] = {5, 8, 11, 14, 17};
	static constexpr int field_limits[5] = {12, 31, 23, 59, 59};

	int fields[5];
	long offset;
	int utc;

	if (0 == isdigit((unsigned char) str[0]) || 19 > strnlen(str, 19) ||
	    ('T' != str[10] && ' ' != str[10]) || '-' != str[4] || '-' != str[7] || ':' != str[13] ||
	    ':' != str[16])
	{
		return FAIL;
	}

	int year = read_decimal(str);

	for (size_t i = 0; i < ARRSIZE(fields); i++)
	{
		const char *field = str + field_offsets[i];

		if (0 == isdigit((unsigned char) *field))
			return FAIL;

		fields[i] = read_decimal(field);

		if (fields[i] > field_limits[i])
			return FAIL;
	}

	if (SUCCEED != mvk_iso8601_timezone(str + 19, &offset))
		return FAIL;

	if (NULL == time)
		return SUCCEED;

	if (SUCCEED != mvk_utc_time(year, fields[0], fields[1], fields[2], fields[3], fields[4], &utc))
		return FAIL;

	*time = (time_t) utc - offset;

	return SUCCEED;
}

int mvk_is_time_suffix(const char *str, int *value, int length)
{
	if (NULL == str || '\0' == *str || 0 >= length || 0 == isdigit((unsigned char) *str))
		return FAIL;

	const char *ptr = str;
	int left = length;
	int number = 0;
	int factor = 1;

	for (; '\0' != *ptr && 0 < left && 0 != isdigit((unsigned char) *ptr); ptr++, left--)
	{
		int digit = *ptr - '0';

		if ((INT_MAX - digit) / 10 < number)
			return FAIL;

		number = number * 10 + digit;
	}

	if ('\0' != *ptr && 0 < left)
	{
		switch (*ptr)
		{
		case 's':
			factor = 1;
			break;
		case 'm':
			factor = 60;
			break;
		case 'h':
			factor = 3600;
			break;
		case 'd':
			factor = 86400;
			break;
		case 'w':
			factor = 604800;
			break;
		default:
			return FAIL;
		}

		ptr++;
		left--;
	}

	if (MVK_LENGTH_UNLIMITED == length)
	{
		if ('\0' != *ptr)
			return FAIL;
	}
	else if (0 != left)
		return FAIL;

	if (INT_MAX / factor < number)
		return FAIL;

	if (NULL != value)
		*value = number * factor;

	return SUCCEED;
}

mvk_time_unit_t mvk_tm_str_to_unit(const char *text)
{
	switch (*text)
	{
	case 's':
		return MVK_TIME_UNIT_SECOND;
	case 'm':
		return MVK_TIME_UNIT_MINUTE;
	case 'h':
		return MVK_TIME_UNIT_HOUR;
	case 'd':
		return MVK_TIME_UNIT_DAY;
	case 'w':
		return MVK_TIME_UNIT_WEEK;
	case 'M':
		return MVK_TIME_UNIT_MONTH;
	case 'y':
		return MVK_TIME_UNIT_YEAR;
	default:
		return MVK_TIME_UNIT_UNKNOWN;
	}
}

int mvk_tm_parse_period(const char *period, size_t *len, unsigned int *multiplier, mvk_time_unit_t *base,
                        char **error)
{
	const char *ptr = period;
	uint32_t number;

	while (0 != isdigit((unsigned char) *ptr))
		ptr++;

	if (SUCCEED !=
	    mvk_is_uint_n_range(period, (size_t) (ptr - period), &number, sizeof(number), 0, UINT32_MAX))
	{
		*error = mvk_strdup(*error, "invalid period multiplier");
		return FAIL;
	}

	mvk_time_unit_t unit = mvk_tm_str_to_unit(ptr);

	if (MVK_TIME_UNIT_UNKNOWN == unit)
	{
		*error = mvk_strdup(*error, "invalid period time unit");
		return FAIL;
	}

	*len = (size_t) (ptr - period) + 1;
	*multiplier = number;
	*base = unit;

	return SUCCEED;
}

/* Field arithmetic runs in 64 bits and is stored back saturated, so an absurd
 * multiplier gives an absurd date (which the normalisation then refuses), never
 * signed overflow. */
static int clamp_int(int64_t value)
{
	return (int) MAX(MIN(value, (int64_t) INT_MAX), (int64_t) INT_MIN);
}

static void tm_add(struct tm *tm, int multiplier, mvk_time_unit_t base);
static void tm_sub(struct tm *tm, int multiplier, mvk_time_unit_t base);

static void tm_add_days(struct tm *tm, int64_t days)
{
	int64_t mday = tm->tm_mday + days;
	int dim;

	while (mday > (dim = mvk_day_in_month(tm->tm_year + 1900, tm->tm_mon + 1)))
	{
		mday -= dim;

		if (11 < ++tm->tm_mon)
		{
			tm->tm_mon = 0;
			tm->tm_year = clamp_int((int64_t) tm->tm_year + 1);
		}
	}

	tm->tm_mday = (int) mday;
	tm->tm_wday = (int) ((tm->tm_wday + days) % 7);
}

static void tm_add(struct tm *tm, int multiplier, mvk_time_unit_t base)
{
	switch (base)
	{
	case MVK_TIME_UNIT_HOUR:
	{
		int64_t hour = (int64_t) tm->tm_hour + multiplier;

		if (23 < hour)
		{
			tm->tm_hour = (int) (hour % 24);
			tm_add_days(tm, hour / 24);
		}
		else
			tm->tm_hour = (int) hour;
		break;
	}
	case MVK_TIME_UNIT_DAY:
		tm_add_days(tm, multiplier);
		break;
	case MVK_TIME_UNIT_WEEK:
		tm_add_days(tm, (int64_t) multiplier * 7);
		break;
	case MVK_TIME_UNIT_MONTH:
	{
		int64_t mon = (int64_t) tm->tm_mon + multiplier;

		if (11 < mon)
		{
			tm->tm_year = clamp_int(tm->tm_year + mon / 12);
			mon %= 12;
		}

		tm->tm_mon = (int) mon;
		break;
	}
	case MVK_TIME_UNIT_YEAR:
		tm->tm_year = clamp_int((int64_t) tm->tm_year + multiplier);
		break;
	default:
		break;
	}
}

/* moves a negative value into 0 .. max-1 the way a clock face would */
static void neg_to_pos_wrap(int64_t *value, int max)
{
	int64_t reminder = *value % max;

	*value = (0 == reminder ? 0 : max + reminder);
}

static void tm_sub_days(struct tm *tm, int64_t days)
{
	int64_t mday = tm->tm_mday - days;

	while (1 > mday)
	{
		int prev_mon = (0 == tm->tm_mon ? 12 : tm->tm_mon);

		mday += mvk_day_in_month(tm->tm_year + 1900 - (0 == tm->tm_mon ? 1 : 0), prev_mon);

		if (0 > --tm->tm_mon)
		{
			tm->tm_mon = 11;
			tm->tm_year = clamp_int((int64_t) tm->tm_year - 1);
		}
	}

	tm->tm_mday = (int) mday;

	int64_t wday = tm->tm_wday - days;

	if (0 > wday)
		neg_to_pos_wrap(&wday, 7);

	tm->tm_wday = (int) wday;
}

static void tm_sub(struct tm *tm, int multiplier, mvk_time_unit_t base)
{
	switch (base)
	{
	case MVK_TIME_UNIT_HOUR:
	{
		int64_t hour = (int64_t) tm->tm_hour - multiplier;

		if (0 > hour)
		{
			int64_t old = hour;

			neg_to_pos_wrap(&hour, 24);
			tm_sub_days(tm, -old / 24 + (0 != hour ? 1 : 0));
		}

		tm->tm_hour = (int) hour;
		break;
	}
	case MVK_TIME_UNIT_DAY:
		tm_sub_days(tm, multiplier);
		break;
	case MVK_TIME_UNIT_WEEK:
		tm_sub_days(tm, (int64_t) multiplier * 7);
		break;
	case MVK_TIME_UNIT_MONTH:
	{
		int64_t mon = (int64_t) tm->tm_mon - multiplier;

		if (0 > mon)
		{
			int64_t old = mon;

			neg_to_pos_wrap(&mon, 12);
			tm->tm_year = clamp_int(tm->tm_year - (-old / 12 + (0 != mon ? 1 : 0)));
		}

		tm->tm_mon = (int) mon;
		break;
	}
	case MVK_TIME_UNIT_YEAR:
		tm->tm_year = clamp_int((int64_t) tm->tm_year - multiplier);
		break;
	default:
		break;
	}
}

/* Adds seconds through the C library and keeps the wall-clock time across a change of
 * daylight-saving time, so that "one day later" stays at the same hour. */
static void tm_add_seconds(struct tm *tm, int64_t seconds)
{
	struct tm tm_conv = *tm;
	int isdst = tm_conv.tm_isdst;

	/* midnight may not exist or exist twice; let the conversion decide */
	if (0 == tm_conv.tm_hour && 0 == tm_conv.tm_min && 0 == tm_conv.tm_sec)
	{
		isdst = -1;
		tm_conv.tm_isdst = -1;
	}

	time_t value = mktime(&tm_conv);

	if ((time_t) -1 == value)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	if (-1 == isdst)
		isdst = tm_conv.tm_isdst;

	value += seconds;
	tm_conv = *mvk_localtime(&value, NULL);

	if (0 <= tm_conv.tm_isdst && 0 <= isdst && (0 < tm_conv.tm_isdst) != (0 < isdst))
	{
		if (0 < tm_conv.tm_isdst)
			tm_sub(&tm_conv, 1, MVK_TIME_UNIT_HOUR);
		else
			tm_add(&tm_conv, 1, MVK_TIME_UNIT_HOUR);
	}

	*tm = tm_conv;
}

static int64_t unit_seconds(int multiplier, mvk_time_unit_t base)
{
	if (0 > (int) base || MVK_TIME_UNIT_COUNT <= base)
		return 0;

	return (int64_t) multiplier * time_unit_seconds[base];
}

static void clamp_month_day(struct tm *tm)
{
	int dim = mvk_day_in_month(tm->tm_year + 1900, tm->tm_mon + 1);

	if (tm->tm_mday > dim)
		tm->tm_mday = dim;
}

void mvk_tm_add(struct tm *tm, int multiplier, mvk_time_unit_t base)
{
	if (MVK_TIME_UNIT_MONTH == base || MVK_TIME_UNIT_YEAR == base)
	{
		tm_add(tm, multiplier, base);
		clamp_month_day(tm);
	}

	tm_add_seconds(tm, unit_seconds(multiplier, base));
}

/* one ISO 8601 year back: the same weekday of the same week number, clamped to the
 * last week of the previous year */
static void tm_sub_isoyear(struct tm *tm)
{
	int week = mvk_get_week_number(tm);

	mvk_tm_sub(tm, week, MVK_TIME_UNIT_WEEK);

	int last_week = mvk_get_week_number(tm);

	if (week > last_week)
		week = last_week;

	tm_sub(tm, last_week - week, MVK_TIME_UNIT_WEEK);
}

void mvk_tm_sub(struct tm *tm, int multiplier, mvk_time_unit_t base)
{
	if (MVK_TIME_UNIT_MONTH == base || MVK_TIME_UNIT_YEAR == base)
	{
		tm_sub(tm, multiplier, base);
		clamp_month_day(tm);
	}
	else if (MVK_TIME_UNIT_ISOYEAR == base)
	{
		/* each ISO year is a step of its own, since years have 52 or 53 weeks */
		for (int i = 0; i < multiplier; i++)
		{
			tm_sub_isoyear(tm);

			if (i + 1 < multiplier)
				tm_add_seconds(tm, 0);
		}
	}

	tm_add_seconds(tm, -unit_seconds(multiplier, base));
}

void mvk_tm_round_up(struct tm *tm, mvk_time_unit_t base)
{
	if (0 != tm->tm_sec)
	{
		tm->tm_sec = 0;
		mvk_tm_add(tm, 1, MVK_TIME_UNIT_MINUTE);
	}

	if (MVK_TIME_UNIT_MINUTE == base)
		return;

	if (0 != tm->tm_min)
	{
		tm->tm_min = 0;
		mvk_tm_add(tm, 1, MVK_TIME_UNIT_HOUR);
	}

	if (MVK_TIME_UNIT_HOUR == base)
		return;

	if (0 != tm->tm_hour)
	{
		tm->tm_hour = 0;
		mvk_tm_add(tm, 1, MVK_TIME_UNIT_DAY);
	}

	if (MVK_TIME_UNIT_DAY == base)
		return;

	if (MVK_TIME_UNIT_WEEK == base)
	{
		if (1 != tm->tm_wday)
		{
			mvk_tm_add(tm, 0 == tm->tm_wday ? 1 : 8 - tm->tm_wday, MVK_TIME_UNIT_DAY);
			tm->tm_wday = 1;
		}

		return;
	}

	if (1 != tm->tm_mday)
	{
		tm->tm_mday = 1;
		mvk_tm_add(tm, 1, MVK_TIME_UNIT_MONTH);
	}

	if (MVK_TIME_UNIT_MONTH == base)
		return;

	if (0 != tm->tm_mon)
	{
		tm->tm_mon = 0;
		mvk_tm_add(tm, 1, MVK_TIME_UNIT_YEAR);
	}
}

void mvk_tm_round_down(struct tm *tm, mvk_time_unit_t base)
{
	switch (base)
	{
	case MVK_TIME_UNIT_WEEK:
		if (1 != tm->tm_wday)
		{
			mvk_tm_sub(tm, 0 == tm->tm_wday ? 6 : tm->tm_wday - 1, MVK_TIME_UNIT_DAY);
			tm->tm_wday = 1;
		}

		tm->tm_hour = 0;
		tm->tm_min = 0;
		tm->tm_sec = 0;
		break;
	case MVK_TIME_UNIT_ISOYEAR:
		mvk_tm_round_down(tm, MVK_TIME_UNIT_WEEK);
		mvk_tm_sub(tm, mvk_get_week_number(tm) - 1, MVK_TIME_UNIT_WEEK);
		break;
	case MVK_TIME_UNIT_YEAR:
		tm->tm_mon = 0;
		[[fallthrough]];
	case MVK_TIME_UNIT_MONTH:
		tm->tm_mday = 1;
		[[fallthrough]];
	case MVK_TIME_UNIT_DAY:
		tm->tm_hour = 0;
		[[fallthrough]];
	case MVK_TIME_UNIT_HOUR:
		tm->tm_min = 0;
		[[fallthrough]];
	case MVK_TIME_UNIT_MINUTE:
		tm->tm_sec = 0;
		break;
	default:
		break;
	}

	tm_add_seconds(tm, 0);
}

const char *mvk_timespec_str(const mvk_timespec_t *ts)
{
	time_t seconds = ts->sec;
	const struct tm *tm = mvk_localtime(&seconds, NULL);

	mvk_snprintf(str, sizeof(str), "%04lld.%02d.%02d %02d:%02d:%02d.%09d", (long long) tm->tm_year + 1900,
	             tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, (int) ts->ns);

	return str;
}

const char *mvk_age2str(int age)
{
	static char buffer[32];
	size_t offset = 0;
	int days = age / 86400;
	int hours = (age - days * 86400) / 3600;
	int minutes = (age - days * 86400 - hours * 3600) / 60;
	int seconds = age - days * 86400 - hours * 3600 - minutes * 60;

	if (0 != days)
		offset += mvk_snprintf(buffer + offset, sizeof(buffer) - offset, "%dd ", days);

	if (0 != days || 0 != hours)
		offset += mvk_snprintf(buffer + offset, sizeof(buffer) - offset, "%dh ", hours);

	if (0 != days || 0 != hours || 0 != minutes)
		offset += mvk_snprintf(buffer + offset, sizeof(buffer) - offset, "%dm ", minutes);

	mvk_snprintf(buffer + offset, sizeof(buffer) - offset, "%ds", seconds);

	return buffer;
}

/* sized for any year a broken-down time can hold, not just four-digit ones */
const char *mvk_date2str(time_t date, const char *tz)
{
	static char buffer[32];
	const struct tm *tm = mvk_localtime(&date, tz);

	mvk_snprintf(buffer, sizeof(buffer), "%.4lld.%.2d.%.2d", (long long) tm->tm_year + 1900,
	             tm->tm_mon + 1, tm->tm_mday);

	return buffer;
}

const char *mvk_time2str(time_t time, const char *tz)
{
	static char buffer[16];
	const struct tm *tm = mvk_localtime(&time, tz);

	mvk_snprintf(buffer, sizeof(buffer), "%.2d:%.2d:%.2d", tm->tm_hour, tm->tm_min, tm->tm_sec);

	return buffer;
}
