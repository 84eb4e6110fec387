/* The log file record that log items keep between checks and the one entry through
 * which the active-check worker runs log and logrt items. The reading and matching of
 * log files lives behind this interface; nothing here talks to a server. */
#ifndef MVK_AGENTD_LOGFILE_CHECK_H
#define MVK_AGENTD_LOGFILE_CHECK_H

#include "agentd/result_buffer.h"
#include "common/md5.h"
#include "common/vector.h"
#include "comms/tls_config.h"

#include <stdint.h>

/* one monitored file of a log item */
typedef struct mvk_logfile_s
{
	char *filename;
	int mtime;
	int seq;
	int retry;
	int incomplete;
	int copy_of;
	uint64_t dev;
	uint64_t ino_lo;
	uint64_t ino_hi;
	uint64_t size;
	uint64_t processed_size;
	int md5_block_size;
	unsigned char first_block_md5[MVK_MD5_DIGEST_SIZE];
	uint64_t last_block_offset;
	unsigned char last_block_md5[MVK_MD5_DIGEST_SIZE];
} mvk_logfile_t;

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

	/* index of the file with the highest processing order (the first of equals), -1 for no file */
	int find_last_processed_file_in_logfiles_list(const mvk_logfile_t *logfiles, int logfiles_num);

#ifdef __cplusplus
}
#endif

#endif
