/* Update intervals of active items: parsing of the simple delay, flexible and
 * scheduling intervals, and the next-check computations built on them. Times are local
 * times of the system zone; nothing here keeps parsed intervals beyond one call. */
#ifndef MVK_COMMON_INTERVAL_H
#define MVK_COMMON_INTERVAL_H

#include <stdint.h>
#include <time.h>

/* 2038-01-01 00:00:00 UTC: the next check of an item that will never be checked */
#define MVK_JAN_2038 2145916800

/* the largest simple delay, one day */
#define MVK_MAX_SIMPLE_DELAY 86400

/* how far ahead the delay-based search looks: 365 days */
#define MVK_NEXTCHECK_HORIZON 31536000

#ifdef __cplusplus
extern "C"
{
#endif

	/* a weekly period: days 1 (Monday) to 7 (Sunday), times in seconds of the day with
	 * start <= s < end */
	typedef struct
	{
		int start_day;
		int end_day;
		int start_time;
		int end_time;
	} mvk_time_period_t;

	typedef struct mvk_flexible_interval
	{
		mvk_time_period_t period;
		int delay;
		struct mvk_flexible_interval *next;
	} mvk_flexible_interval_t;

	typedef struct mvk_scheduler_filter
	{
		int start;
		int end;
		int step;
		struct mvk_scheduler_filter *next;
	} mvk_scheduler_filter_t;

	typedef struct mvk_scheduler_interval
	{
		mvk_scheduler_filter_t *mdays;
		mvk_scheduler_filter_t *wdays;
		mvk_scheduler_filter_t *hours;
		mvk_scheduler_filter_t *minutes;
		mvk_scheduler_filter_t *seconds;
		int filter_level;
		struct mvk_scheduler_interval *next;
	} mvk_scheduler_interval_t;

	typedef struct
	{
		mvk_flexible_interval_t *flexible;
		mvk_scheduler_interval_t *scheduling;
	} mvk_custom_interval_t;

	int mvk_get_agent_item_nextcheck(uint64_t itemid, const char *delay, int now, int *nextcheck,
	                                 int *scheduling, char **error);
	int mvk_interval_preproc(const char *delay, int *simple_delay, mvk_custom_interval_t **custom,
	                         char **error);
	int mvk_custom_interval_is_scheduling(const mvk_custom_interval_t *custom);
	void mvk_custom_interval_free(mvk_custom_interval_t *custom);
	int mvk_calculate_item_nextcheck(uint64_t seed, int item_type, int simple_delay,
	                                 const mvk_custom_interval_t *custom, time_t now);
	int mvk_calculate_item_nextcheck_unreachable(int simple_delay, const mvk_custom_interval_t *custom,
	                                             time_t disable_until);
	int mvk_check_time_period(const char *period, time_t time, const char *tz, int *res);
	int mvk_get_report_nextcheck(int now, unsigned char cycle, unsigned char weekdays, int start_time);

#ifdef __cplusplus
}
#endif

#endif
