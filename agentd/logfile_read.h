/* Reading new records of one log file: large block reads cut at the line ends of the
 * item's encoding, conversion to UTF-8, matching, and the value callback or the count.
 * Nothing here chooses which file to read; the position is only advanced. */
#ifndef MVK_AGENTD_LOGFILE_READ_H
#define MVK_AGENTD_LOGFILE_READ_H

#include "agentd/logfile_list.h"
#include "agentd/result_buffer.h"
#include "common/common.h"
#include "common/vector.h"
#include "comms/tls_config.h"

#include <stdint.h>

/* one read of a log file takes at most this many bytes; a longer record is cut here */
#define MVK_LOG_READ_BUF_SIZE (256 * 1024)

/* what process_log and mvk_read2 return, instead of SUCCEED, when the value callback
 * refused a value: the read ended there, the position at the start of that record, which
 * must be offered again before any later record of the item */
#define MVK_LOG_VALUE_REFUSED SUCCEED_PARTIAL

#ifdef __cplusplus
extern "C"
{
#endif

	int process_log(unsigned char flags, mvk_logfile_t *logfile, uint64_t *lastlogsize, int *mtime,
	                uint64_t *lastlogsize_sent, int *mtime_sent, unsigned char *skip_old_data,
	                int *big_rec, const char *encoding, const mvk_vector_expression_t *regexps,
	                const char *pattern, const char *output_template, int *p_count, int *s_count,
	                mvk_process_value_func_t process_value, mvk_vector_addr_ptr_t *addrs,
	                const char *hostname, const char *key, uint64_t itemid,
	                const mvk_config_tls_t *config_tls, int timeout, const char *source_ip,
	                int buffer_send, int buffer_size, uint64_t *processed_bytes, uint64_t seek_offset,
	                const char *persistent_file_name, mvk_vector_pre_persistent_t *prep_vec,
	                char **err_msg);

	int mvk_read2(int fd, unsigned char flags, mvk_logfile_t *logfile, uint64_t *lastlogsize,
	              const int *mtime, int *big_rec, const char *encoding,
	              const mvk_vector_expression_t *regexps, const char *pattern,
	              const char *output_template, int *p_count, int *s_count,
	              mvk_process_value_func_t process_value, mvk_vector_addr_ptr_t *addrs,
	              const char *hostname, const char *key, uint64_t *lastlogsize_sent, int *mtime_sent,
	              const char *persistent_file_name, mvk_vector_pre_persistent_t *prep_vec,
	              const mvk_config_tls_t *config_tls, int timeout, const char *source_ip, uint64_t itemid,
	              int buffer_send, int buffer_size, char **err_msg);

	void adjust_mtime_to_clock(int *mtime);
	void log_regexp_runtime_error(const char *key, const char *err_msg, uint64_t itemid,
	                              int *report_error);

#ifdef __cplusplus
}
#endif

#endif
