/* Metrics on mounted file systems: space and inodes of one, the list of all of them for
 * discovery, and the statistics of all of them at once. Statistics that may block on an
 * unresponsive file system are taken in a forked child; nothing is ever mounted. */
#ifndef MVK_METRICS_FS_H
#define MVK_METRICS_FS_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_MPOINT_TEXT_LEN 2048

	/* one mounted file system of vfs.fs.get */
	typedef struct
	{
		char fsname[MVK_MPOINT_TEXT_LEN];
		char fstype[MVK_MPOINT_TEXT_LEN];
		uint64_t total;
		uint64_t free;
		uint64_t used;
		double pfree;
		double pused;
		uint64_t itotal;
		uint64_t ifree;
		uint64_t iused;
		double ipfree;
		double ipused;
		char *options;
	} mvk_mpoint_t;

	/* the search key of a mount point record: both texts are borrowed */
	typedef struct
	{
		const char *mpoint;
		const char *type;
	} mvk_fsname_t;

	/* one row of a mount option table, ended by a row whose flag is 0 */
	typedef struct
	{
		uint64_t flag;
		const char *name;
	} mvk_mntopt_t;

	int vfs_fs_size(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_fs_inode(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_fs_discovery(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_fs_get(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* the bodies, run in the calling process */
	int vfs_fs_size_local(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_fs_inode_local(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_fs_get_local(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* SYSINFO_RET_OK, or SYSINFO_RET_FAIL with an allocated message in error; any output
	 * pointer may be null */
	int get_fs_size_stat(const char *fs, uint64_t *total, uint64_t *free, uint64_t *used, double *pfree,
	                     double *pused, char **error);
	/* all outputs required; mode only decides the percentages of a file system without
	 * inodes */
	int get_fs_inode_stat(const char *fs, uint64_t *itotal, uint64_t *ifree, uint64_t *iused,
	                      double *pfree, double *pused, const char *mode, char **error);

	void mvk_mpoints_free(mvk_mpoint_t *mpoint);
	/* 0 when the record's mount point and type equal the key's */
	int mvk_fsname_compare(const void *fs1, const void *fs2);

	/* a new comma-separated list of the names of the rows sharing a bit with mask */
	char *mvk_format_mntopt_string(const mvk_mntopt_t *table, uint64_t mask);

#ifdef __cplusplus
}
#endif

#endif
