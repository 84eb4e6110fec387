/* The one entry through which the active-check worker runs log, logrt, log.count and
 * logrt.count items: key parameters, budgets, persistent state restore and error
 * suppression. Nothing here talks to a server itself; values leave through a callback. */
#ifndef MVK_AGENTD_LOGFILE_CHECK_H
#define MVK_AGENTD_LOGFILE_CHECK_H

#include "agentd/logfile_list.h"
#include "agentd/result_buffer.h"
#include "common/vector.h"
#include "comms/tls_config.h"
#include "metrics/request.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* SUCCEED, or FAIL with an allocated error text; the last position and modification
	 * time handed to process_value_cb come back through lastlogsize_sent and mtime_sent */
	int process_log_check(mvk_vector_addr_ptr_t *addrs, mvk_vector_expression_t *regexps,
	                      mvk_active_metric_t *metric, mvk_process_value_func_t process_value_cb,
	                      uint64_t *lastlogsize_sent, int *mtime_sent, char **error,
	                      mvk_vector_pre_persistent_t *prep_vec, const mvk_config_tls_t *config_tls,
	                      int timeout, const char *source_ip, const char *hostname, int buffer_send,
	                      int buffer_size, int max_lines_per_second);

	/* the key parameter checks, SUCCEED or FAIL with the error text for the server */
	int check_number_of_parameters(unsigned char flags, const mvk_agent_request_t *request, char **error);
	int init_max_lines_per_sec(int is_count_item, const mvk_agent_request_t *request,
	                           int *max_lines_per_sec, int config_max_lines_per_second, char **error);
	int init_max_delay(int is_count_item, const mvk_agent_request_t *request, float *max_delay,
	                   char **error);
	int init_rotation_type(unsigned char flags, const mvk_agent_request_t *request, int *rotation_type,
	                       char **error);
	/* sets *persistent_file_name when the key names a persistent directory and the item
	 * has no file name yet */
	int init_persistent_dir_parameter(const char *server, unsigned short port, const char *item_key,
	                                  int is_count_item, const mvk_agent_request_t *request,
	                                  char **persistent_file_name, char **error);

#ifdef __cplusplus
}
#endif

#endif
