/* The items an active-check worker was told to check: one record per itemid, brought up
 * to date from each accepted item list, with the schedule helpers of the worker loop.
 * Nothing here runs a check or talks to a server. */
#ifndef MVK_AGENTD_ACTIVE_ITEMS_H
#define MVK_AGENTD_ACTIVE_ITEMS_H

#include "agentd/logfile_check.h"
#include "common/vector.h"
#include "comms/tls_config.h"

#include <stdint.h>

#define MVK_METRIC_FLAG_PERSISTENT 0x01
#define MVK_METRIC_FLAG_NEW 0x02
#define MVK_METRIC_FLAG_LOG_LOG 0x04
#define MVK_METRIC_FLAG_LOG_LOGRT 0x08
#define MVK_METRIC_FLAG_LOG_EVENTLOG 0x10
#define MVK_METRIC_FLAG_LOG_COUNT 0x20
#define MVK_METRIC_FLAG_LOG_EVENTLOG_EXT 0x40

/* kinds run by the log file driver */
#define MVK_METRIC_FLAG_LOG (MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_LOG_LOGRT)
/* kinds whose values carry a log position */
#define MVK_METRIC_FLAG_LOG_POSITION                                                                         \
	(MVK_METRIC_FLAG_LOG | MVK_METRIC_FLAG_LOG_EVENTLOG | MVK_METRIC_FLAG_LOG_EVENTLOG_EXT)

#define ITEM_STATE_NORMAL 0
#define ITEM_STATE_NOTSUPPORTED 1

struct mvk_active_metric_s
{
	uint64_t itemid;
	char *key;
	char *delay;
	uint64_t lastlogsize;
	int nextcheck;
	int mtime;
	unsigned char skip_old_data;
	unsigned char flags;
	unsigned char state;
	int large_record;
	int use_inodes;
	int read_error_count;
	int logfiles_num;
	mvk_logfile_t *logfiles;
	double check_start_time;
	uint64_t processed_bytes;
	char *persistent_file_name;
	int timeout;
};

#ifdef __cplusplus
extern "C"
{
#endif

	extern thread_local mvk_vector_active_metrics_ptr_t active_metrics;

	void add_check(const char *key, uint64_t itemid, const char *delay, uint64_t lastlogsize, int mtime,
	               int timeout);
	/* drops every record whose itemid is not in itemids; sorts itemids */
	void remove_absent_checks(mvk_vector_uint64_t *itemids);
	void free_active_metric(mvk_active_metric_t *metric);
	int get_min_nextcheck(void);
	void update_schedule(int delta);
	void send_back_unsupported_item(uint64_t itemid, const char *key, const char *error, const char *host,
	                                mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
	                                int timeout, const char *source_ip, int buffer_send, int buffer_size);

#ifdef __cplusplus
}
#endif

#endif
