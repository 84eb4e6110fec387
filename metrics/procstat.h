/* CPU utilisation of process selections: the queries and their tick histories kept in
 * the collector's growable shared region, the collector's pass that extends them, and
 * the read that turns two history entries into a percentage. It never scans /proc in
 * a request; the collector does. */
#ifndef MVK_METRICS_PROCSTAT_H
#define MVK_METRICS_PROCSTAT_H

#include "common/time.h"

#include <stdint.h>

/* one entry per collector pass: fifteen minutes and the entry they start from */
#define MVK_PROCSTAT_HISTORY_SIZE 901
#define MVK_PROCSTAT_MAX_QUERIES 1024

/* which CPU time a request counts */
#define MVK_PROCSTAT_CPU_USER 0x01
#define MVK_PROCSTAT_CPU_SYSTEM 0x02
#define MVK_PROCSTAT_CPU_TOTAL (MVK_PROCSTAT_CPU_USER | MVK_PROCSTAT_CPU_SYSTEM)

/* Every reference inside the region is a byte offset from its start, 0 meaning none,
 * so that the region can move to a new segment. */
typedef struct
{
	int first_query;
	int size_allocated;
	uint64_t size;
} mvk_procstat_header_t;

/* running totals of the clock ticks of a query's processes at one snapshot */
typedef struct
{
	uint64_t utime;
	uint64_t stime;
	mvk_timespec_t timestamp;
} mvk_procstat_data_t;

typedef struct
{
	uint64_t procname;
	uint64_t username;
	uint64_t cmdline;
	uint64_t flags;
	int h_first;
	int h_count;
	int last_accessed;
	int runid;
	int error;
	int next;
	mvk_procstat_data_t h_data[MVK_PROCSTAT_HISTORY_SIZE];
} mvk_procstat_query_t;

#ifdef __cplusplus
extern "C"
{
#endif

	void mvk_procstat_init(void);
	void mvk_procstat_destroy(void);
	int mvk_procstat_collector_started(void);
	int mvk_procstat_get_util(const char *procname, const char *username, const char *cmdline,
	                          uint64_t flags, int period, int type, double *value, char **errmsg);
	void mvk_procstat_collect(void);

#ifdef __cplusplus
}
#endif

#endif
