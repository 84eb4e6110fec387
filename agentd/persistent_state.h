/* The persistent state files of log items: one directory per server address, one JSON
 * file per item key named by MD5, the state gathered between uploads and the files
 * awaiting deletion. It never decides when to write: the upload does. */
#ifndef MVK_AGENTD_PERSISTENT_STATE_H
#define MVK_AGENTD_PERSISTENT_STATE_H

#include "agentd/logfile_check.h"
#include "common/md5.h"
#include "common/vector.h"

#include <stddef.h>
#include <stdint.h>

/* how long a file of an item that left the item list is kept */
#define MVK_PERSISTENT_FILE_KEEP_SECONDS 86400

struct mvk_pre_persistent_s
{
	uint64_t itemid;
	char *persistent_file_name;
	char *filename;
	int mtime;
	int seq;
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
};

struct mvk_persistent_inactive_s
{
	uint64_t itemid;
	int not_received_since;
	char *persistent_file_name;
};

#ifdef __cplusplus
extern "C"
{
#endif

	extern thread_local mvk_vector_pre_persistent_t pre_persistent_vec;
	extern thread_local mvk_vector_persistent_inactive_t persistent_inactive_vec;

	char *mvk_create_persistent_server_directory(const char *persistent_dir, const char *host,
	                                             unsigned short port, char **error);
	char *mvk_make_persistent_file_name(const char *persistent_server_dir, const char *item_key);
	int mvk_read_persistent_file(const char *filename, char *buf, size_t buf_size, char **error);
	int mvk_restore_file_details(const char *str, mvk_logfile_t **logfiles, int *logfiles_num,
	                             uint64_t *processed_size, int *mtime, char **error);
	int mvk_write_persistent_file(const char *filename, const char *data, char **error);
	int mvk_remove_persistent_file(const char *pathname, char **error);

	void mvk_write_persistent_files(mvk_vector_pre_persistent_t *prep_vec);
	void mvk_clean_pre_persistent_elements(mvk_vector_pre_persistent_t *prep_vec);
	int mvk_find_or_create_prep_vec_element(mvk_vector_pre_persistent_t *prep_vec, uint64_t itemid,
	                                        const char *persistent_file_name);
	void mvk_init_prep_vec_data(const mvk_logfile_t *logfile, mvk_pre_persistent_t *prep_vec_elem);
	void mvk_update_prep_vec_data(const mvk_logfile_t *logfile, uint64_t processed_size,
	                              mvk_pre_persistent_t *prep_vec_elem);
	void mvk_fill_prep_vec_element(mvk_vector_pre_persistent_t *prep_vec, uint64_t itemid,
	                               const char *persistent_file_name, const mvk_logfile_t *logfile,
	                               uint64_t lastlogsize, int mtime);

	void mvk_add_to_persistent_inactive_list(mvk_vector_persistent_inactive_t *inactive_vec,
	                                         uint64_t itemid, const char *filename);
	void mvk_remove_from_persistent_inactive_list(mvk_vector_persistent_inactive_t *inactive_vec,
	                                              uint64_t itemid);
	void mvk_remove_inactive_persistent_files(mvk_vector_persistent_inactive_t *inactive_vec);

#ifdef __cplusplus
}
#endif

#endif
