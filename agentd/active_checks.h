/* The active-check worker: its entry after the fork, the loop with its timers, and the
 * dispatch of one due item to the right kind of check. One process per destination and
 * host name; it shares nothing with the other workers. */
#ifndef MVK_AGENTD_ACTIVE_CHECKS_H
#define MVK_AGENTD_ACTIVE_CHECKS_H

#include "agentd/active_check_args.h"
#include "common/vector.h"
#include "comms/tls_config.h"
#include "runtime/threads.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* the worker entry; args->args is the worker's mvk_active_check_args_t */
	void active_checks_thread(mvk_thread_args_t *args);

	void process_active_checks(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
	                           int config_timeout, const char *source_ip, const char *host,
	                           int buffer_send, int buffer_size, int max_lines_per_second);
	int process_common_check(mvk_vector_addr_ptr_t *addrs, mvk_active_metric_t *metric,
	                         const mvk_config_tls_t *config_tls, int config_timeout,
	                         const char *source_ip, const char *host, int buffer_send, int buffer_size,
	                         char **error);
	int process_eventlog_check(void);
	int process_eventlog_ext_check(void);
	int need_meta_update(const mvk_active_metric_t *metric, uint64_t lastlogsize_sent, int mtime_sent,
	                     unsigned char old_state, uint64_t lastlogsize_last, int mtime_last);

#ifdef __cplusplus
}
#endif

#endif
