/* Update intervals of active items: the parser of simple, flexible and scheduling
 * intervals, the delay-based and calendar-based next-check searches, the time-period
 * test and the report schedule. Every search ends, also near the 2038 limit. */
#include "common/interval.h"
#include "common/common.h"
#include "common/time.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

/* days of the week offset of each month for the day-of-week formula */
static constexpr int mon_table[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};

/* filter levels of a scheduling interval: the finest unit given */
#define SCHEDULER_FILTER_DAY 1
#define SCHEDULER_FILTER_HOUR 2
#define SCHEDULER_FILTER_MINUTE 3
#define SCHEDULER_FILTER_SECOND 4

/* The day check refuses every date of 2039 and later (they do not fit the 32-bit time
 * model), so a day search that reaches that year can stop: nothing later will pass. */
#define SCHEDULER_LAST_TM_YEAR (2038 - 1900)

/* the last daylight-saving change found, reused while later searches span it */
static time_t time_dst;

static int clamp_to_int(int64_t value)
{
	return (int) MAX(MIN(value, (int64_t) INT_MAX), (int64_t) INT_MIN);
}

static int weekday_of(const struct tm *tm)
{
	return 0 == tm->tm_wday ? 7 : tm->tm_wday;
}

static int second_of_day(const struct tm *tm)
{
	return tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
}

/******************************************************************************
 * parsing                                                                    *
 ******************************************************************************/

/* hh:mm with an hour of one to three digits, 0-24, and exactly two minute digits */
static int time_parse(int *tm, const char *text, int len, int *parsed_len)
{
	int hours = 0, minutes, digits = 0;

	for (; digits < len && digits < 3 && 0 != isdigit((unsigned char) text[digits]); digits++)
		hours = hours * 10 + (text[digits] - '0');

	if (0 == digits || 24 < hours)
		return FAIL;

	if (digits + 3 > len || ':' != text[digits])
		return FAIL;

	const char *min = text + digits + 1;

	if (0 == isdigit((unsigned char) min[0]) || 0 == isdigit((unsigned char) min[1]))
		return FAIL;

	minutes = (min[0] - '0') * 10 + (min[1] - '0');

	if (59 < minutes || (24 == hours && 0 != minutes))
		return FAIL;

	*parsed_len = digits + 3;
	*tm = hours * 3600 + minutes * 60;

	return SUCCEED;
}

static int is_day_digit(char c)
{
	return '1' <= c && '7' >= c;
}

/* d[-d],hh:mm-hh:mm using exactly len characters */
static int time_period_parse(mvk_time_period_t *period, const char *text, int len)
{
	int parsed;

	if (1 > len || !is_day_digit(*text))
		return FAIL;

	period->start_day = *text++ - '0';
	len--;

	if (0 < len && '-' == *text)
	{
		text++;
		len--;

		if (1 > len || !is_day_digit(*text))
			return FAIL;

		period->end_day = *text++ - '0';
		len--;

		if (period->end_day < period->start_day)
			return FAIL;
	}
	else
		period->end_day = period->start_day;

	if (1 > len || ',' != *text)
		return FAIL;

	text++;
	len--;

	if (SUCCEED != time_parse(&period->start_time, text, len, &parsed))
		return FAIL;

	text += parsed;
	len -= parsed;

	if (1 > len || '-' != *text)
		return FAIL;

	text++;
	len--;

	if (SUCCEED != time_parse(&period->end_time, text, len, &parsed) || parsed != len)
		return FAIL;

	if (period->start_time >= period->end_time)
		return FAIL;

	return SUCCEED;
}

/* delay/period */
static int flexible_interval_parse(mvk_flexible_interval_t *interval, const char *text, int len)
{
	const char *slash = (const char *) memchr(text, '/', (size_t) len);

	if (NULL == slash)
		return FAIL;

	int delay_len = (int) (slash - text);

	if (SUCCEED != mvk_is_time_suffix(text, &interval->delay, delay_len))
		return FAIL;

	return time_period_parse(&interval->period, slash + 1, len - delay_len - 1);
}

/* Reads a run of decimal digits; a run longer than max_digits is refused so that the
 * value cannot overflow and "001" style padding beyond the unit's width is rejected. */
static int read_digits(const char **text, int *len, int max_digits, int *value, int *digits)
{
	int count = 0, number = 0;

	while (count < *len && 0 != isdigit((unsigned char) (*text)[count]))
	{
		if (++count > max_digits)
			return FAIL;

		number = number * 10 + ((*text)[count - 1] - '0');
	}

	*text += count;
	*len -= count;
	*value = number;
	*digits = count;

	return SUCCEED;
}

static void scheduler_filter_free(mvk_scheduler_filter_t *filter)
{
	while (NULL != filter)
	{
		mvk_scheduler_filter_t *next = filter->next;

		mvk_free(filter);
		filter = next;
	}
}

static int scheduler_parse_filter_r(mvk_scheduler_filter_t **filter, const char **text, int *len, int min,
                                    int max, int var_len)
{
	int start = 0, end = 0, step = 1, digits;
	bool read_any = true;

	if (SUCCEED != read_digits(text, len, var_len, &start, &digits))
		return FAIL;

	if (0 == digits)
	{
		/* no value: the item is the whole range, which only a step may follow */
		start = min;
		end = max;
		read_any = false;
	}
	else
	{
		if (start < min || start > max)
			return FAIL;

		if (0 < *len && '-' == **text)
		{
			(*text)++;
			(*len)--;

			if (SUCCEED != read_digits(text, len, var_len, &end, &digits) || 0 == digits)
				return FAIL;

			if (end < start || end > max)
				return FAIL;
		}
		else if (0 < *len && '/' == **text)
			return FAIL;
		else
			end = start;
	}

	if (0 < *len && '/' == **text)
	{
		(*text)++;
		(*len)--;

		if (SUCCEED != read_digits(text, len, var_len, &step, &digits) || 0 == digits)
			return FAIL;

		if (1 > step || step > end - start)
			return FAIL;
	}
	else if (!read_any)
		return FAIL;

	if (0 < *len && ',' == **text)
	{
		(*text)++;
		(*len)--;

		if (0 == *len)
			return FAIL;

		if (SUCCEED != scheduler_parse_filter_r(filter, text, len, min, max, var_len))
			return FAIL;
	}

	mvk_scheduler_filter_t *item =
	    (mvk_scheduler_filter_t *) mvk_malloc(NULL, sizeof(mvk_scheduler_filter_t));

	item->start = start;
	item->end = end;
	item->step = step;
	item->next = *filter;
	*filter = item;

	return SUCCEED;
}

static int scheduler_parse_filter(mvk_scheduler_filter_t **filter, const char **text, int *len, int min,
                                  int max, int var_len)
{
	if (NULL != *filter)
		return FAIL;

	return scheduler_parse_filter_r(filter, text, len, min, max, var_len);
}

static int scheduler_interval_parse(mvk_scheduler_interval_t *interval, const char *text, int len)
{
	int ret = SUCCEED;

	if (0 == len)
		return FAIL;

	while (SUCCEED == ret && 0 < len)
	{
		switch (*text)
		{
		case 'h':
			if (SCHEDULER_FILTER_HOUR < interval->filter_level)
				return FAIL;

			text++;
			len--;
			ret = scheduler_parse_filter(&interval->hours, &text, &len, 0, 23, 2);
			interval->filter_level = SCHEDULER_FILTER_HOUR;
			break;
		case 's':
			if (SCHEDULER_FILTER_SECOND < interval->filter_level)
				return FAIL;

			text++;
			len--;
			ret = scheduler_parse_filter(&interval->seconds, &text, &len, 0, 59, 2);
			interval->filter_level = SCHEDULER_FILTER_SECOND;
			break;
		case 'w':
			if (2 > len || 'd' != text[1] || SCHEDULER_FILTER_DAY < interval->filter_level)
				return FAIL;

			text += 2;
			len -= 2;
			ret = scheduler_parse_filter(&interval->wdays, &text, &len, 1, 7, 1);
			interval->filter_level = SCHEDULER_FILTER_DAY;
			break;
		case 'm':
			if (1 < len && 'd' == text[1])
			{
				if (SCHEDULER_FILTER_DAY < interval->filter_level || NULL != interval->wdays)
					return FAIL;

				text += 2;
				len -= 2;
				ret = scheduler_parse_filter(&interval->mdays, &text, &len, 1, 31, 2);
				interval->filter_level = SCHEDULER_FILTER_DAY;
			}
			else
			{
				if (SCHEDULER_FILTER_MINUTE < interval->filter_level)
					return FAIL;

				text++;
				len--;
				ret = scheduler_parse_filter(&interval->minutes, &text, &len, 0, 59, 2);
				interval->filter_level = SCHEDULER_FILTER_MINUTE;
			}
			break;
		default:
			return FAIL;
		}
	}

	return ret;
}

static void flexible_interval_free(mvk_flexible_interval_t *interval)
{
	while (NULL != interval)
	{
		mvk_flexible_interval_t *next = interval->next;

		mvk_free(interval);
		interval = next;
	}
}

static void scheduler_interval_free(mvk_scheduler_interval_t *interval)
{
	while (NULL != interval)
	{
		mvk_scheduler_interval_t *next = interval->next;

		scheduler_filter_free(interval->mdays);
		scheduler_filter_free(interval->wdays);
		scheduler_filter_free(interval->hours);
		scheduler_filter_free(interval->minutes);
		scheduler_filter_free(interval->seconds);
		mvk_free(interval);
		interval = next;
	}
}

static int parse_simple_interval(const char *text, int len, int *value)
{
	return mvk_is_time_suffix(text, value, len);
}

int mvk_interval_preproc(const char *delay, int *simple_delay, mvk_custom_interval_t **custom, char **error)
{
	mvk_flexible_interval_t *flexible = NULL;
	mvk_scheduler_interval_t *scheduling = NULL;
	const char *delim = strchr(delay, ';');
	const char *interval_type = "update";
	const char *part = delay;
	int part_len = (NULL != delim ? (int) (delim - delay) : (int) strlen(delay));
	int simple;

	if (SUCCEED != parse_simple_interval(delay, NULL != delim ? part_len : MVK_LENGTH_UNLIMITED, &simple))
		goto fail;

	if (NULL == custom)
	{
		*simple_delay = simple;
		return SUCCEED;
	}

	while (NULL != delim)
	{
		part = delim + 1;
		delim = strchr(part, ';');
		part_len = (NULL != delim ? (int) (delim - part) : (int) strlen(part));

		if (0 != isdigit((unsigned char) *part))
		{
			mvk_flexible_interval_t *interval =
			    (mvk_flexible_interval_t *) mvk_malloc(NULL, sizeof(mvk_flexible_interval_t));

			if (SUCCEED != flexible_interval_parse(interval, part, part_len) ||
			    (0 == simple && 0 == interval->delay))
			{
				mvk_free(interval);
				interval_type = "flexible";
				goto fail;
			}

			interval->next = flexible;
			flexible = interval;
		}
		else
		{
			mvk_scheduler_interval_t *interval = (mvk_scheduler_interval_t *) mvk_calloc(
			    NULL, 1, sizeof(mvk_scheduler_interval_t));

			if (SUCCEED != scheduler_interval_parse(interval, part, part_len))
			{
				scheduler_interval_free(interval);
				interval_type = "scheduling";
				goto fail;
			}

			interval->next = scheduling;
			scheduling = interval;
		}
	}

	if ((NULL == flexible && NULL == scheduling && 0 == simple) || MVK_MAX_SIMPLE_DELAY < simple)
	{
		part = delay;
		delim = strchr(delay, ';');
		part_len = (NULL != delim ? (int) (delim - delay) : (int) strlen(delay));
		goto fail;
	}

	*simple_delay = simple;
	*custom = (mvk_custom_interval_t *) mvk_malloc(NULL, sizeof(mvk_custom_interval_t));
	(*custom)->flexible = flexible;
	(*custom)->scheduling = scheduling;

	return SUCCEED;
fail:
	if (NULL != error)
		*error = mvk_dsprintf(*error, "Invalid %s interval \"%.*s\".", interval_type, part_len, part);

	flexible_interval_free(flexible);
	scheduler_interval_free(scheduling);

	return FAIL;
}

int mvk_custom_interval_is_scheduling(const mvk_custom_interval_t *custom)
{
	return NULL == custom->scheduling ? FAIL : SUCCEED;
}

void mvk_custom_interval_free(mvk_custom_interval_t *custom)
{
	if (NULL == custom)
		return;

	flexible_interval_free(custom->flexible);
	scheduler_interval_free(custom->scheduling);
	mvk_free(custom);
}

/******************************************************************************
 * delay-based checks                                                         *
 ******************************************************************************/

static int check_time_period(const mvk_time_period_t *period, const struct tm *tm)
{
	int day = weekday_of(tm);
	int seconds = second_of_day(tm);

	return period->start_day <= day && day <= period->end_day && period->start_time <= seconds &&
	               seconds < period->end_time
	           ? SUCCEED
	           : FAIL;
}

static int get_current_delay(int simple_delay, const mvk_flexible_interval_t *flexible, time_t t)
{
	int current = -1;

	for (; NULL != flexible; flexible = flexible->next)
	{
		if ((-1 == current || flexible->delay < current) &&
		    SUCCEED == check_time_period(&flexible->period, mvk_localtime_now(&t)))
		{
			current = flexible->delay;
		}
	}

	return -1 == current ? simple_delay : current;
}

static int get_next_delay_interval(const mvk_flexible_interval_t *flexible, time_t t, time_t *next_interval)
{
	if (NULL == flexible)
		return FAIL;

	const struct tm *tm = mvk_localtime_now(&t);
	int day = weekday_of(tm);
	int seconds = second_of_day(tm);
	int64_t next = -1;

	for (; NULL != flexible; flexible = flexible->next)
	{
		const mvk_time_period_t *p = &flexible->period;
		int64_t candidate;

		if (p->start_day <= day && day <= p->end_day && seconds < p->end_time)
			candidate = (seconds < p->start_time ? p->start_time : p->end_time);
		else if (p->end_day > day)
		{
			if (p->start_day > day)
				candidate = (int64_t) (p->start_day - day) * 86400 + p->start_time;
			else
				candidate = p->start_time + 86400;
		}
		else
			candidate = (int64_t) (p->start_day + 7 - day) * 86400 + p->start_time;

		if (-1 == next || candidate < next)
			next = candidate;
	}

	*next_interval = t - seconds + next;

	return SUCCEED;
}

/******************************************************************************
 * scheduled moments                                                          *
 ******************************************************************************/

static int calculate_dayofweek(int year, int mon, int mday)
{
	int y = (3 > mon ? year - 1 : year);

	return (y + y / 4 - y / 100 + y / 400 + mon_table[mon - 1] + mday - 1) % 7 + 1;
}

/* Moves the value to the nearest value a filter list allows; the first item that
 * covers the value wins even when a later item would give a smaller one. */
static int scheduler_get_nearest_filter_value(const mvk_scheduler_filter_t *filter, int *value)
{
	const mvk_scheduler_filter_t *item;

	for (item = filter; NULL != item; item = item->next)
	{
		if (item->start > *value || *value > item->end)
			continue;

		int next = *value;
		int remainder = (next - item->start) % item->step;

		if (0 != remainder)
			next += item->step - remainder;

		if (next <= item->end)
		{
			*value = next;
			return SUCCEED;
		}
	}

	int nearest = -1;

	for (item = filter; NULL != item; item = item->next)
	{
		if (item->start > *value && (-1 == nearest || item->start < nearest))
			nearest = item->start;
	}

	if (-1 == nearest)
		return FAIL;

	*value = nearest;

	return SUCCEED;
}

static int scheduler_get_filter_nextcheck(const mvk_scheduler_interval_t *interval, int level, struct tm *tm)
{
	const mvk_scheduler_filter_t *filter;
	int *value, max;

	switch (level)
	{
	case SCHEDULER_FILTER_HOUR:
		filter = interval->hours;
		value = &tm->tm_hour;
		max = 23;
		break;
	case SCHEDULER_FILTER_MINUTE:
		filter = interval->minutes;
		value = &tm->tm_min;
		max = 59;
		break;
	case SCHEDULER_FILTER_SECOND:
		filter = interval->seconds;
		value = &tm->tm_sec;
		max = 59;
		break;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (max < *value)
		return FAIL;

	if (NULL != filter)
		return scheduler_get_nearest_filter_value(filter, value);

	/* units coarser than the finest filter are free, finer ones must be 0 */
	if (interval->filter_level > level)
		return SUCCEED;

	return 0 == *value ? SUCCEED : FAIL;
}

static int scheduler_validate_wday_filter(const mvk_scheduler_interval_t *interval, const struct tm *tm)
{
	if (NULL == interval->wdays)
		return SUCCEED;

	int wday = calculate_dayofweek(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);

	for (const mvk_scheduler_filter_t *item = interval->wdays; NULL != item; item = item->next)
	{
		if (item->start <= wday && wday <= item->end && 0 == (wday - item->start) % item->step)
			return SUCCEED;
	}

	return FAIL;
}

static int scheduler_get_wday_nextcheck(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	if (NULL == interval->wdays)
		return SUCCEED;

	int wday = calculate_dayofweek(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
	int from = wday, value = wday;

	if (SUCCEED != scheduler_get_nearest_filter_value(interval->wdays, &value))
	{
		/* nothing left this week: start again from next Monday */
		tm->tm_mday += 8 - wday;
		from = value = 1;

		if (SUCCEED != scheduler_get_nearest_filter_value(interval->wdays, &value))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			return FAIL;
		}
	}

	tm->tm_mday += value - from;

	if (tm->tm_mday > mvk_day_in_month(tm->tm_year + 1900, tm->tm_mon + 1))
		return FAIL;

	return SUCCEED;
}

static int scheduler_get_day_nextcheck(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	int utc;

	/* refuses days past the month's end and dates beyond the 32-bit time range */
	if (SUCCEED != mvk_utc_time(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
	                            tm->tm_sec, &utc))
	{
		return FAIL;
	}

	if (NULL == interval->mdays)
		return scheduler_get_wday_nextcheck(interval, tm);

	int month_days = mvk_day_in_month(tm->tm_year + 1900, tm->tm_mon + 1);

	for (;;)
	{
		int day = tm->tm_mday;

		if (SUCCEED != scheduler_get_nearest_filter_value(interval->mdays, &day) || day > month_days)
			return FAIL;

		tm->tm_mday = day;

		if (SUCCEED == scheduler_validate_wday_filter(interval, tm))
			return SUCCEED;

		if (++tm->tm_mday > month_days)
			return FAIL;
	}
}

/* The filters return FAIL only when no allowed moment is left before the end of the
 * 32-bit time range. */
static int scheduler_apply_day_filter(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	int day = tm->tm_mday, mon = tm->tm_mon, year = tm->tm_year;

	while (SUCCEED != scheduler_get_day_nextcheck(interval, tm))
	{
		if (SCHEDULER_LAST_TM_YEAR < tm->tm_year)
			return FAIL;

		if (11 < ++tm->tm_mon)
		{
			tm->tm_mon = 0;
			tm->tm_year++;
		}

		tm->tm_mday = 1;
	}

	if (day != tm->tm_mday || mon != tm->tm_mon || year != tm->tm_year)
	{
		tm->tm_hour = 0;
		tm->tm_min = 0;
		tm->tm_sec = 0;
	}

	return SUCCEED;
}

static int scheduler_apply_hour_filter(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	int hour = tm->tm_hour;
	bool moved = false;

	while (SUCCEED != scheduler_get_filter_nextcheck(interval, SCHEDULER_FILTER_HOUR, tm))
	{
		tm->tm_mday++;
		tm->tm_hour = 0;
		moved = true;

		if (SUCCEED != scheduler_apply_day_filter(interval, tm))
			return FAIL;
	}

	/* a later day or hour starts at its first allowed minute and second */
	if (moved || hour != tm->tm_hour)
	{
		tm->tm_min = 0;
		tm->tm_sec = 0;
	}

	return SUCCEED;
}

static int scheduler_apply_minute_filter(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	int minute = tm->tm_min;
	bool moved = false;

	while (SUCCEED != scheduler_get_filter_nextcheck(interval, SCHEDULER_FILTER_MINUTE, tm))
	{
		tm->tm_hour++;
		tm->tm_min = 0;
		moved = true;

		if (SUCCEED != scheduler_apply_hour_filter(interval, tm))
			return FAIL;
	}

	if (moved || minute != tm->tm_min)
		tm->tm_sec = 0;

	return SUCCEED;
}

static int scheduler_apply_second_filter(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	while (SUCCEED != scheduler_get_filter_nextcheck(interval, SCHEDULER_FILTER_SECOND, tm))
	{
		tm->tm_min++;
		tm->tm_sec = 0;

		if (SUCCEED != scheduler_apply_minute_filter(interval, tm))
			return FAIL;
	}

	return SUCCEED;
}

static int scheduler_apply_filters(const mvk_scheduler_interval_t *interval, struct tm *tm)
{
	if (SUCCEED != scheduler_apply_day_filter(interval, tm) ||
	    SUCCEED != scheduler_apply_hour_filter(interval, tm) ||
	    SUCCEED != scheduler_apply_minute_filter(interval, tm) ||
	    SUCCEED != scheduler_apply_second_filter(interval, tm))
	{
		return FAIL;
	}

	return SUCCEED;
}

static void scheduler_tm_inc(struct tm *tm)
{
	if (60 > ++tm->tm_sec)
		return;

	tm->tm_sec = 0;

	if (60 > ++tm->tm_min)
		return;

	tm->tm_min = 0;

	if (24 > ++tm->tm_hour)
		return;

	tm->tm_hour = 0;

	if (mvk_day_in_month(tm->tm_year + 1900, tm->tm_mon + 1) >= ++tm->tm_mday)
		return;

	tm->tm_mday = 1;

	if (12 > ++tm->tm_mon)
		return;

	tm->tm_mon = 0;
	tm->tm_year++;
}

static int isdst_of(time_t t)
{
	return 0 < mvk_localtime(&t, NULL)->tm_isdst ? 1 : 0;
}

/* the first whole minute in [start, end] whose daylight-saving flag differs from that
 * of start, found by halving */
static time_t scheduler_find_dst_change(time_t start, time_t end)
{
	if (time_dst >= start && time_dst <= end)
		return time_dst;

	time_t lo = start / 60, hi = end / 60;
	int flag = isdst_of(start);

	while (lo + 1 < hi)
	{
		time_t mid = lo + (hi - lo) / 2;

		if (isdst_of(mid * 60) == flag)
			lo = mid;
		else
			hi = mid;
	}

	time_dst = hi * 60;

	return time_dst;
}

/* the next moment of one scheduling interval after now, 0 when there is none that the
 * 32-bit time model can hold */
static time_t scheduler_interval_nextcheck(const mvk_scheduler_interval_t *interval, time_t now)
{
	struct tm tm = *mvk_localtime_now(&now);
	int isdst = tm.tm_isdst;
	time_t nextcheck;

	do
	{
		scheduler_tm_inc(&tm);

		if (SUCCEED != scheduler_apply_filters(interval, &tm))
			return 0;

		struct tm tm_conv = tm;

		tm_conv.tm_isdst = isdst;
		nextcheck = mktime(&tm_conv);
	} while ((time_t) -1 == nextcheck);

	int new_isdst = mvk_localtime(&nextcheck, NULL)->tm_isdst;

	if ((0 < new_isdst) != (0 < isdst))
	{
		/* a daylight-saving change lies in between: search again from it so that the
		 * moment is read with the clock that is in force then */
		time_t change = scheduler_find_dst_change(now, nextcheck);
		struct tm tm_change = *mvk_localtime(&change, NULL);

		if (SUCCEED != scheduler_apply_filters(interval, &tm_change))
			return 0;

		tm_change.tm_isdst = new_isdst;

		time_t value = mktime(&tm_change);

		if ((time_t) -1 != value)
			nextcheck = value;
	}

	if (INT_MAX < nextcheck)
		return 0;

	return nextcheck;
}

static time_t scheduler_get_nextcheck(const mvk_scheduler_interval_t *interval, time_t now)
{
	time_t nextcheck = 0;

	for (; NULL != interval; interval = interval->next)
	{
		time_t value = scheduler_interval_nextcheck(interval, now);

		if (0 != value && (0 == nextcheck || value < nextcheck))
			nextcheck = value;
	}

	return nextcheck;
}

/******************************************************************************
 * next checks                                                                *
 ******************************************************************************/

int mvk_calculate_item_nextcheck(uint64_t seed, int item_type, int simple_delay,
                                 const mvk_custom_interval_t *custom, time_t now)
{
	/* item type 7 runs at a fixed distance from now, without an offset */
	if (7 == item_type)
		return 0 == simple_delay ? MVK_JAN_2038 : clamp_to_int((int64_t) now + simple_delay);

	time_t scheduled = 0;

	if (NULL != custom)
		scheduled = scheduler_get_nextcheck(custom->scheduling, now);

	int64_t nextcheck = MVK_JAN_2038;
	time_t t = now;
	bool first_pass = true;

	while (t < now + MVK_NEXTCHECK_HORIZON)
	{
		int delay =
		    (NULL != custom ? get_current_delay(simple_delay, custom->flexible, t) : simple_delay);

		if (0 >= delay)
			nextcheck = MVK_JAN_2038;
		else
		{
			nextcheck = (int64_t) delay * (t / delay) + (int64_t) (seed % (uint64_t) delay);

			/* a later pass starts exactly where the delay changed, and a check at
			 * that very moment is allowed */
			if (first_pass)
			{
				while (nextcheck <= t)
					nextcheck += delay;
			}
			else
			{
				while (nextcheck < t)
					nextcheck += delay;
			}
		}

		time_t next_interval;

		if (NULL == custom ||
		    SUCCEED != get_next_delay_interval(custom->flexible, t, &next_interval) ||
		    nextcheck < next_interval)
		{
			break;
		}

		t = next_interval;
		first_pass = false;
	}

	if (0 != scheduled && nextcheck > scheduled)
		nextcheck = scheduled;

	return clamp_to_int(nextcheck);
}

int mvk_calculate_item_nextcheck_unreachable(int simple_delay, const mvk_custom_interval_t *custom,
                                             time_t disable_until)
{
	time_t scheduled = 0;
	int64_t nextcheck = disable_until;

	if (NULL != custom)
	{
		scheduled = scheduler_get_nextcheck(custom->scheduling, disable_until);

		while (nextcheck < disable_until + MVK_NEXTCHECK_HORIZON &&
		       0 == get_current_delay(simple_delay, custom->flexible, (time_t) nextcheck))
		{
			time_t next_interval;

			if (SUCCEED !=
			    get_next_delay_interval(custom->flexible, (time_t) nextcheck, &next_interval))
			{
				nextcheck = MVK_JAN_2038;
				break;
			}

			nextcheck = next_interval;
		}
	}

	if (0 != scheduled && scheduled < nextcheck)
		nextcheck = scheduled;

	return clamp_to_int(nextcheck);
}

int mvk_get_agent_item_nextcheck(uint64_t itemid, const char *delay, int now, int *nextcheck, int *scheduling,
                                 char **error)
{
	int simple_delay;
	mvk_custom_interval_t *custom = NULL;

	if (SUCCEED != mvk_interval_preproc(delay, &simple_delay, &custom, error))
	{
		*nextcheck = MVK_JAN_2038;
		return FAIL;
	}

	*scheduling = mvk_custom_interval_is_scheduling(custom);
	*nextcheck = mvk_calculate_item_nextcheck(itemid, 0, simple_delay, custom, now);
	mvk_custom_interval_free(custom);

	return SUCCEED;
}

/******************************************************************************
 * time periods and reports                                                   *
 ******************************************************************************/

int mvk_check_time_period(const char *period, time_t time, const char *tz, int *res)
{
	struct tm tm = *mvk_localtime(&time, tz);
	int found = FAIL;

	for (;;)
	{
		const char *delim = strchr(period, ';');
		int len = (NULL != delim ? (int) (delim - period) : (int) strlen(period));
		mvk_time_period_t parsed;

		if (SUCCEED != time_period_parse(&parsed, period, len))
			return FAIL;

		if (SUCCEED == check_time_period(&parsed, &tm))
			found = SUCCEED;

		if (NULL == delim)
			break;

		period = delim + 1;
	}

	*res = found;

	return SUCCEED;
}

int mvk_get_report_nextcheck(int now, unsigned char cycle, unsigned char weekdays, int start_time)
{
	/* bits 0 (Monday) to 6 (Sunday); a set without any of them has no run at all */
	static constexpr unsigned char all_weekdays = 0x7f;

	time_t yesterday = (time_t) now - 86400;
	struct tm tm = *mvk_localtime(&yesterday, NULL);
	int hour = start_time / 3600, minute = (start_time % 3600) / 60, second = start_time % 60;
	time_t nextcheck, previous = -1;

	do
	{
		if (0 == tm.tm_hour && 0 == tm.tm_min && 0 == tm.tm_sec)
			mvk_tm_add(&tm, 1, MVK_TIME_UNIT_DAY);

		switch (cycle)
		{
		case 0:
			mvk_tm_round_up(&tm, MVK_TIME_UNIT_DAY);
			break;
		case 1:
			if (0 == (weekdays & all_weekdays))
				return -1;

			mvk_tm_round_up(&tm, MVK_TIME_UNIT_DAY);

			while (0 == (weekdays & (1 << ((tm.tm_wday + 6) % 7))))
				mvk_tm_add(&tm, 1, MVK_TIME_UNIT_DAY);
			break;
		case 2:
			mvk_tm_round_up(&tm, MVK_TIME_UNIT_MONTH);
			break;
		case 3:
			mvk_tm_round_up(&tm, MVK_TIME_UNIT_YEAR);
			break;
		default:
			break;
		}

		tm.tm_hour = hour;
		tm.tm_min = minute;
		tm.tm_sec = second;
		tm.tm_isdst = -1;
		nextcheck = mktime(&tm);

		/* an unknown cycle does not move the date; when a pass gets nowhere no
		 * later pass will either */
		if ((time_t) -1 != nextcheck && nextcheck == previous)
			return -1;

		previous = nextcheck;
	} while ((time_t) -1 != nextcheck && nextcheck <= now);

	if ((time_t) -1 == nextcheck || INT_MAX < nextcheck)
		return -1;

	return (int) nextcheck;
}
