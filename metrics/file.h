/* Metrics on one file: size or line count, times, existence by type, contents, the first
 * regular-expression match in a range of lines, checksums, owner, permission bits and a
 * JSON description. They only read; no file is ever written or left open. */
#ifndef MVK_METRICS_FILE_H
#define MVK_METRICS_FILE_H

#include "json/writer.h"
#include "metrics/request.h"
#include "metrics/result.h"

#include <sys/stat.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* entry type bits; "all" and "dev" stand for the groups below them */
#define MVK_FT_FILE 0x001
#define MVK_FT_DIR 0x002
#define MVK_FT_SYM 0x004
#define MVK_FT_SOCK 0x008
#define MVK_FT_BDEV 0x010
#define MVK_FT_CDEV 0x020
#define MVK_FT_FIFO 0x040
#define MVK_FT_ALL 0x080
#define MVK_FT_DEV 0x100
#define MVK_FT_ALLMASK 0x07f
#define MVK_FT_DEV2 (MVK_FT_BDEV | MVK_FT_CDEV)

	int vfs_file_size(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_time(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_exists(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_exists_local(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_contents(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_regexp(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_regmatch(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_md5sum(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_cksum(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_owner(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_permissions(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_get(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_file_get_local(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* each sets the value or the message and returns like a handler */
	int vfs_file_cksum_md5(const char *filename, mvk_agent_result_t *result);
	int vfs_file_cksum_crc32(const char *filename, mvk_agent_result_t *result);
	int vfs_file_cksum_sha256(const char *filename, mvk_agent_result_t *result);

	/* the MVK_FT_ mask of a comma-separated list of type names: 0 for an absent or empty
	 * text, -1 with the message set in the result for a name that is not a type */
	int mvk_etypes_to_mask(const char *etypes, mvk_agent_result_t *result);

	/* the MVK_FT_ bit of a file of this mode; 0 for kinds without one */
	int mvk_file_type_bit(unsigned int mode);

	/* writes the members describing one file into the writer's current object, or into a
	 * new element object when array is set; -1 with an allocated error text */
	int mvk_vfs_file_info(const char *filename, mvk_json_t *j, int array, char **error);
	/* the same from a status the caller already took, so that a caller that examined
	 * the file relative to an open directory describes that file and never looks the
	 * path up again; only the names are taken from the path */
	int mvk_vfs_file_info_status(const char *filename, const struct stat *status, mvk_json_t *j,
	                             int array, char **error);

#ifdef __cplusplus
}
#endif

#endif
