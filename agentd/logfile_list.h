/* The files a log item monitors: one record per file with its place, size, progress and
 * MD5 fingerprint of its first and last block, and the fresh list built at every check.
 * Nothing here reads log records or compares one list with another. */
#ifndef MVK_AGENTD_LOGFILE_LIST_H
#define MVK_AGENTD_LOGFILE_LIST_H

#include "common/md5.h"

#include <stdint.h>
#include <sys/stat.h>

/* the longest block a fingerprint digests */
#define MVK_MAX_LEN_MD5 512

/* list building found no file: the named file is missing or no recent file matched */
#define MVK_LOGFILE_NO_FILE 3

/* how places are compared: device and inode, or device and both inode words */
#define MVK_USE_INODES_LO 1
#define MVK_USE_INODES_HI 2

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

	/* SUCCEED, FAIL with an allocated error text, or MVK_LOGFILE_NO_FILE; on FAIL and
	 * MVK_LOGFILE_NO_FILE no list is left */
	int make_logfile_list(unsigned char flags, const char *filename, int mtime, mvk_logfile_t **logfiles,
	                      int *logfiles_alloc, int *logfiles_num, int *use_ino, char **err_msg);
	void add_logfile(mvk_logfile_t **logfiles, int *logfiles_alloc, int *logfiles_num,
	                 const char *filename, const struct stat *st);
	void destroy_logfile_list(mvk_logfile_t **logfiles, int *logfiles_alloc, int *logfiles_num);
	int fill_file_details(mvk_logfile_t *logfiles, int logfiles_num, char **err_msg);
	int file_part_md5(int fd, uint64_t offset, int length, unsigned char *md5buf, const char *filename,
	                  char **err_msg);
	int compare_file_places(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino);
	/* read-only non-blocking descriptor of a regular file, or -1 with an error text:
	 * anything else found at the path (FIFO, socket, device, a file of one of the
	 * kernel's own file systems) is refused without waiting for it or reading it */
	int open_file_helper(const char *pathname, char **err_msg);
	int close_file_helper(int fd, const char *pathname, char **err_msg);
	/* index of the only record, or of the one with the highest seq (the first of equals);
	 * -1 for an empty list */
	int find_last_processed_file_in_logfiles_list(const mvk_logfile_t *logfiles, int logfiles_num);
	void print_logfile_list(const mvk_logfile_t *logfiles, int logfiles_num);

#ifdef __cplusplus
}
#endif

#endif
