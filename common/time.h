/* The clock and calendar toolkit: unique time stamps, deadlines, local time in the
 * process zone or a named zone, UTC from calendar fields and ISO 8601 texts, durations
 * with unit letters, calendar arithmetic by unit and short date texts.
 * It keeps no state beyond per-thread conversion results and never sleeps. */
#ifndef MVK_COMMON_TIME_H
#define MVK_COMMON_TIME_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* seconds and nanoseconds since 1970; the 32-bit seconds are what stored files and
	 * the protocol carry, so times after 2038-01-19 03:14:07 UTC do not fit */
	typedef struct
	{
		int32_t sec;
		int32_t ns;
	} mvk_timespec_t;

	/* the local offset from UTC split for printing */
	typedef struct
	{
		char tz_sign;
		int tz_hour;
		int tz_min;
	} mvk_timezone_t;

	typedef enum
	{
		MVK_TIME_UNIT_UNKNOWN = 0,
		MVK_TIME_UNIT_SECOND,
		MVK_TIME_UNIT_MINUTE,
		MVK_TIME_UNIT_HOUR,
		MVK_TIME_UNIT_DAY,
		MVK_TIME_UNIT_WEEK,
		MVK_TIME_UNIT_MONTH,
		MVK_TIME_UNIT_YEAR,
		MVK_TIME_UNIT_ISOYEAR,
		MVK_TIME_UNIT_COUNT
	} mvk_time_unit_t;

/* seconds from 1900-01-01 (the NTP epoch) to 1970-01-01 */
#define MVK_NTP_EPOCH_OFFSET 2208988800.0

	/* clock */
	void mvk_timespec(mvk_timespec_t *ts);
	double mvk_time(void);
	double mvk_current_time(void);
	/* seconds on a clock that never steps, for measuring how long something has lasted;
	 * its zero is arbitrary, so it never goes on the wire or into a log */
	double mvk_time_monotonic(void);
	/* the same clock as seconds and nanoseconds, for durations kept in a mvk_timespec_t */
	void mvk_timespec_monotonic(mvk_timespec_t *ts);
	void mvk_timespec_normalize(mvk_timespec_t *ts);
	uint64_t mvk_get_duration_ms(const mvk_timespec_t *ts);
	/* a deadline is kept on the clock of mvk_time_monotonic, so a step of the wall clock
	 * neither stretches nor shortens it; it is only ever given back to
	 * mvk_ts_check_deadline, never compared with a time stamp */
	void mvk_ts_get_deadline(mvk_timespec_t *deadline, int sec);
	int mvk_ts_check_deadline(const mvk_timespec_t *deadline);
	int mvk_calculate_sleeptime(int nextcheck, int max_sleeptime);

	/* calendar facts; years are calendar years (2024), months 1-12 */
	int mvk_is_leap_year(int year);
	int mvk_day_in_month(int year, int mon);
	int mvk_get_week_number(const struct tm *tm);

	/* local time; results live in per-thread storage until the thread's next conversion */
	struct tm *mvk_localtime(const time_t *time, const char *tz);
	struct tm *mvk_localtime_now(const time_t *time);
	long mvk_get_timezone_offset(time_t t, struct tm *tm);
	void mvk_get_time(struct tm *tm, long *milliseconds, mvk_timezone_t *tz);

	/* UTC from fields and texts */
	int mvk_utc_time(int year, int mon, int mday, int hour, int min, int sec, int *t);
	int mvk_iso8601_utc(const char *str, time_t *time);

	/* durations and units; length is a character count or MVK_LENGTH_UNLIMITED */
	int mvk_is_time_suffix(const char *str, int *value, int length);
	mvk_time_unit_t mvk_tm_str_to_unit(const char *text);
	int mvk_tm_parse_period(const char *period, size_t *len, unsigned int *multiplier,
	                        mvk_time_unit_t *base, char **error);

	/* calendar arithmetic in local time of the process zone */
	void mvk_tm_add(struct tm *tm, int multiplier, mvk_time_unit_t base);
	void mvk_tm_sub(struct tm *tm, int multiplier, mvk_time_unit_t base);
	void mvk_tm_round_up(struct tm *tm, mvk_time_unit_t base);
	void mvk_tm_round_down(struct tm *tm, mvk_time_unit_t base);

	/* texts: mvk_timespec_str is per thread, the other three are process-wide buffers */
	const char *mvk_timespec_str(const mvk_timespec_t *ts);
	const char *mvk_age2str(int age);
	const char *mvk_date2str(time_t date, const char *tz);
	const char *mvk_time2str(time_t time, const char *tz);

#ifdef __cplusplus
}
#endif

#endif
