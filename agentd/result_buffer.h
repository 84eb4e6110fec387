/* The active-check worker's one buffer of values awaiting upload, the rules that keep
 * log positions from being dropped, and the "agent data" upload itself. Nothing here
 * runs a check; values arrive through process_value. */
#ifndef MVK_AGENTD_RESULT_BUFFER_H
#define MVK_AGENTD_RESULT_BUFFER_H

#include "common/vector.h"
#include "comms/tls_config.h"
#include "json/writer.h"

#include <stdint.h>

/* one buffered value */
typedef struct
{
	uint64_t itemid;
	char *value;
	unsigned char state;
	uint64_t lastlogsize;
	int timestamp;
	char *source;
	int severity;
	int clock;
	int ns;
	int eventid;
	int mtime;
	unsigned char flags;
	uint64_t id;
} mvk_metric_result_t;

typedef struct
{
	mvk_metric_result_t *data;
	int count;
	int persistent_count;
	int lastsent;
	int upload_failed_since;
} mvk_result_buffer_t;

/* history_upload values */
#define MVK_HISTORY_UPLOAD_ENABLED 0
#define MVK_HISTORY_UPLOAD_DISABLED (-1)

/* the longest an "agent data" exchange may take, in seconds */
#define MVK_MAX_SEND_TIMEOUT 60

#ifdef __cplusplus
extern "C"
{
#endif

	/* Stores one value: SUCCEED when stored, FAIL when refused. Every pointer may be null
	 * for a field that is not given; the texts are copied. */
	typedef int (*mvk_process_value_func_t)(mvk_vector_addr_ptr_t *addrs, uint64_t itemid,
	                                        const char *host, const char *key, const char *value,
	                                        unsigned char state, const uint64_t *lastlogsize,
	                                        const int *mtime, const uint64_t *timestamp,
	                                        const char *source, const uint16_t *severity,
	                                        const uint64_t *eventid, unsigned char flags,
	                                        const mvk_config_tls_t *config_tls, int timeout,
	                                        const char *source_ip, int buffer_send, int buffer_size);

	extern thread_local mvk_result_buffer_t buffer;
	extern thread_local uint64_t last_valueid;
	extern thread_local int history_upload;

	void init_active_metrics(int buffer_size);

	int process_value(mvk_vector_addr_ptr_t *addrs, uint64_t itemid, const char *host, const char *key,
	                  const char *value, unsigned char state, const uint64_t *lastlogsize,
	                  const int *mtime, const uint64_t *timestamp, const char *source,
	                  const uint16_t *severity, const uint64_t *eventid, unsigned char flags,
	                  const mvk_config_tls_t *config_tls, int timeout, const char *source_ip,
	                  int buffer_send, int buffer_size);

	int send_buffer(mvk_vector_addr_ptr_t *addrs, mvk_vector_pre_persistent_t *prep_vec,
	                const mvk_config_tls_t *config_tls, int timeout, const char *source_ip,
	                const char *host, int buffer_send, int buffer_size);

	int format_metric_results(mvk_json_t *json, int now, int buffer_send, int buffer_size);
	int format_command_results(mvk_json_t *json);
	void clear_metric_results(mvk_vector_addr_ptr_t *addrs, mvk_vector_pre_persistent_t *prep_vec,
	                          int now, int upload_result);

#ifdef __cplusplus
}
#endif

#endif
