/* The engine of every log item check: the fresh file list mapped onto the previous one,
 * the maxdelay jumps, and the files read in order from their own positions. Nothing
 * here parses item keys or decides what reaches the server. */
#ifndef MVK_AGENTD_LOGFILE_PROCESS_H
#define MVK_AGENTD_LOGFILE_PROCESS_H

#include "agentd/logfile_list.h"
#include "agentd/result_buffer.h"
#include "common/vector.h"
#include "comms/tls_config.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	uint64_t calculate_remaining_bytes(const mvk_logfile_t *logfiles, int logfiles_num);
	double calculate_delay(uint64_t processed_bytes, uint64_t remaining_bytes, double t_proc);
	void jump_remaining_bytes_logrt(mvk_logfile_t *logfiles, int logfiles_num, const char *key,
	                                int start_idx, uint64_t bytes_to_jump, int *seq,
	                                uint64_t *lastlogsize, int *mtime, int *jumped_to);
	int adjust_position_after_jump(mvk_logfile_t *logfile, uint64_t *lastlogsize, uint64_t min_size,
	                               const char *encoding, char **err_msg);
	int jump_ahead(const char *key, mvk_logfile_t *logfiles, int logfiles_num, int *start_idx, int *seq,
	               uint64_t *lastlogsize, int *mtime, const char *encoding, uint64_t bytes_to_jump,
	               char **err_msg);

	/* The new list is handed out only when a list with at least one file was built and
	 * mapped; otherwise *logfiles_new stays null and the caller keeps its old list. */
	int process_logrt(unsigned char flags, const char *filename, uint64_t *lastlogsize, int *mtime,
	                  uint64_t *lastlogsize_sent, int *mtime_sent, unsigned char *skip_old_data,
	                  int *big_rec, int *use_ino, char **err_msg, mvk_logfile_t *logfiles_old,
	                  int logfiles_num_old, mvk_logfile_t **logfiles_new, int *logfiles_num_new,
	                  const char *encoding, const mvk_vector_expression_t *regexps, const char *pattern,
	                  const char *output_template, int *p_count, int *s_count,
	                  mvk_process_value_func_t process_value, mvk_vector_addr_ptr_t *addrs,
	                  const char *hostname, const char *key, int *jumped, float max_delay,
	                  double *start_time, uint64_t *processed_bytes, int rotation_type,
	                  const char *persistent_file_name, mvk_vector_pre_persistent_t *prep_vec,
	                  const mvk_config_tls_t *config_tls, int timeout, const char *source_ip,
	                  uint64_t itemid, int buffer_send, int buffer_size);

#ifdef __cplusplus
}
#endif

#endif
