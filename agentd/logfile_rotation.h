/* Recognising log files across checks: which file of a fresh list is which file of the
 * previous one after growth, rotation, replacement or copytruncate, and carrying the
 * processed sizes over. Nothing here reads log records. */
#ifndef MVK_AGENTD_LOGFILE_ROTATION_H
#define MVK_AGENTD_LOGFILE_ROTATION_H

#include "agentd/logfile_list.h"

/* rotation types of the options parameter */
#define MVK_LOG_ROTATION_LOGRT 0
#define MVK_LOG_ROTATION_LOGCPT 1
#define MVK_LOG_ROTATION_REREAD 2
#define MVK_LOG_ROTATION_NO_REREAD 3

/* same-file results */
#define MVK_FILE_NOT_SAME 0
#define MVK_FILE_SAME 1
#define MVK_FILE_PLACE_SAME_RETRY 2
#define MVK_FILE_COPY 4

#ifdef __cplusplus
extern "C"
{
#endif

	int examine_md5_and_place(const unsigned char *buf1, const unsigned char *buf2, int is_same_place);
	int is_same_file_logcpt(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino,
	                        const mvk_logfile_t *new_files, int num_new, char **err_msg);
	int is_same_file_logrt(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino,
	                       int options, const mvk_logfile_t *new_files, int num_new, char **err_msg);

	/* the old-to-new matrix, row-major, cells '0', '1' (same file) or '2' (copy) */
	int find_old2new(const char *old2new, int num_new, int i_old);
	int is_uniq_row(const char *old2new, int num_new, int i_row);
	int is_uniq_col(const char *old2new, int num_old, int num_new, int i_col);
	int is_old2new_unique_mapping(const char *old2new, int num_old, int num_new);
	void resolve_old2new(char *old2new, int num_old, int num_new);
	char *create_old2new_and_copy_of(int rotation_type, mvk_logfile_t *old_files, int num_old,
	                                 mvk_logfile_t *new_files, int num_new, int use_ino, char **err_msg);

	int update_new_list_from_old(int rotation_type, mvk_logfile_t *logfiles_old, int logfiles_num_old,
	                             mvk_logfile_t *logfiles, int logfiles_num, int use_ino, int *seq,
	                             int *start_idx, uint64_t *lastlogsize, char **err_msg);
	void ensure_order_if_mtimes_equal(const mvk_logfile_t *logfiles_old, mvk_logfile_t *logfiles,
	                                  int logfiles_num, int use_ino, int *start_idx);

	int files_have_same_blocks_md5(const mvk_logfile_t *log1, const mvk_logfile_t *log2);
	void handle_multiple_copies(mvk_logfile_t *logfiles, int logfiles_num, int i);
	uint64_t max_processed_size_in_copies(const mvk_logfile_t *logfiles, int logfiles_num, int i);
	void delay_update_if_copies(mvk_logfile_t *logfiles, int logfiles_num, int *mtime,
	                            uint64_t *lastlogsize);

#ifdef __cplusplus
}
#endif

#endif
