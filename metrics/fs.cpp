/* The vfs.fs keys over statvfs and the mount table. Blocks reserved for the superuser
 * count neither as free nor as used, so the percentages are those of the space that
 * unprivileged users can have. */
#include "metrics/fs.h"
#include "common/common.h"
#include "common/vector.h"
#include "json/writer.h"
#include "metrics/platform/mnttab.h"
#include "metrics/threaded.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>

namespace
{
int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return SYSINFO_RET_FAIL;
}

bool is_empty(const char *param)
{
	return NULL == param || '\0' == *param;
}

/* the mount table, or null after setting the message */
FILE *open_mount_table(mvk_agent_result_t *result)
{
	FILE *f;

	if (NULL == (f = fopen(MNTTAB, "r")))
		SET_MSG_RESULT(result,
		               mvk_dsprintf(NULL, "Cannot open /etc/mnttab: %s", mvk_strerror(errno)));

	return f;
}

/* the next well-formed entry; -1 at the end of the table */
int next_mount(FILE *f, struct mnttab *mt)
{
	int rc;

	/* a malformed line has no fields to report, so it is passed over */
	while (0 < (rc = mvk_getmntent(f, mt)))
		;

	return rc;
}

int vfs_fs_value(const char *fs, mvk_agent_result_t *result, uint64_t *total, uint64_t *free, uint64_t *used,
                 double *pfree, double *pused)
{
	char *error = NULL;

	if (SYSINFO_RET_OK != get_fs_size_stat(fs, total, free, used, pfree, pused, &error))
	{
		SET_MSG_RESULT(result, error);
		return SYSINFO_RET_FAIL;
	}

	if (NULL != total)
		SET_UI64_RESULT(result, *total);
	else if (NULL != free)
		SET_UI64_RESULT(result, *free);
	else if (NULL != used)
		SET_UI64_RESULT(result, *used);
	else if (NULL != pfree)
		SET_DBL_RESULT(result, *pfree);
	else
		SET_DBL_RESULT(result, *pused);

	return SYSINFO_RET_OK;
}

int vfs_fs_total(const char *fs, mvk_agent_result_t *result)
{
	uint64_t value;

	return vfs_fs_value(fs, result, &value, NULL, NULL, NULL, NULL);
}

int vfs_fs_free(const char *fs, mvk_agent_result_t *result)
{
	uint64_t value;

	return vfs_fs_value(fs, result, NULL, &value, NULL, NULL, NULL);
}

int vfs_fs_used(const char *fs, mvk_agent_result_t *result)
{
	uint64_t value;

	return vfs_fs_value(fs, result, NULL, NULL, &value, NULL, NULL);
}

int vfs_fs_pfree(const char *fs, mvk_agent_result_t *result)
{
	double value;

	return vfs_fs_value(fs, result, NULL, NULL, NULL, &value, NULL);
}

int vfs_fs_pused(const char *fs, mvk_agent_result_t *result)
{
	double value;

	return vfs_fs_value(fs, result, NULL, NULL, NULL, NULL, &value);
}

struct size_mode
{
	const char *name;
	int (*function)(const char *fs, mvk_agent_result_t *result);
};

constexpr size_mode size_modes[] = {
    {"total", vfs_fs_total}, {"free", vfs_fs_free},   {"pfree", vfs_fs_pfree},
    {"used", vfs_fs_used},   {"pused", vfs_fs_pused},
};

enum class inode_mode
{
	total,
	free,
	used,
	pfree,
	pused
};

struct inode_mode_name
{
	const char *name;
	inode_mode mode;
};

constexpr inode_mode_name inode_modes[] = {
    {"total", inode_mode::total}, {"free", inode_mode::free},   {"used", inode_mode::used},
    {"pfree", inode_mode::pfree}, {"pused", inode_mode::pused},
};

/* the mount point and mode shared by vfs.fs.size and vfs.fs.inode; null on failure */
const char *fs_parameters(mvk_agent_request_t *request, mvk_agent_result_t *result, const char **mode)
{
	const char *fs;

	if (2 < request->nparam)
	{
		fail(result, "Too many parameters.");
		return NULL;
	}

	if (is_empty(fs = get_rparam(request, 0)))
	{
		fail(result, "Invalid first parameter.");
		return NULL;
	}

	*mode = is_empty(get_rparam(request, 1)) ? "total" : get_rparam(request, 1);

	return fs;
}

void add_statistics(mvk_json_t *j, const char *name, uint64_t total, uint64_t free, uint64_t used,
                    double pfree, double pused)
{
	mvk_json_addobject(j, name);
	mvk_json_adduint64(j, "total", total);
	mvk_json_adduint64(j, "free", free);
	mvk_json_adduint64(j, "used", used);
	mvk_json_addfloat(j, "pfree", pfree);
	mvk_json_addfloat(j, "pused", pused);
	mvk_json_close(j);
}

void mpoint_free(void *mpoint)
{
	mvk_mpoints_free((mvk_mpoint_t *) mpoint);
}
} // namespace

extern "C"
{
	int get_fs_size_stat(const char *fs, uint64_t *total, uint64_t *free, uint64_t *used, double *pfree,
	                     double *pused, char **error)
	{
		struct statvfs s;
		fsblkcnt_t bavail;

		if (0 != statvfs(fs, &s))
		{
			*error = mvk_dsprintf(NULL, "Cannot obtain filesystem information: %s",
			                      mvk_strerror(errno));
			mvk_log(LOG_LEVEL_DEBUG, "%s failed with error: %s", "get_fs_size_stat", *error);
			return SYSINFO_RET_FAIL;
		}

		/* a count with its top bit set is a negative number of available blocks */
		bavail = 0 != ((uint64_t) s.f_bavail & 0x8000000000000000ull) ? 0 : s.f_bavail;

		if (NULL != total)
			*total = (uint64_t) s.f_blocks * s.f_frsize;

		if (NULL != free)
			*free = (uint64_t) bavail * s.f_frsize;

		if (NULL != used)
			*used = (uint64_t) (s.f_blocks - s.f_bfree) * s.f_frsize;

		uint64_t d = (uint64_t) (s.f_blocks - s.f_bfree) + (uint64_t) bavail;
		double percent_free = 0 != d ? 100.0 * (double) bavail / (double) d : 0.0;
		double percent_used = 0 != d ? 100.0 - percent_free : 0.0;

		if (NULL != pfree)
			*pfree = percent_free;

		if (NULL != pused)
			*pused = percent_used;

		return SYSINFO_RET_OK;
	}

	int get_fs_inode_stat(const char *fs, uint64_t *itotal, uint64_t *ifree, uint64_t *iused,
	                      double *pfree, double *pused, const char *mode, char **error)
	{
		struct statvfs s;

		if (0 != statvfs(fs, &s))
		{
			*error = mvk_dsprintf(NULL, "Cannot obtain filesystem information: %s",
			                      mvk_strerror(errno));
			return SYSINFO_RET_FAIL;
		}

		*itotal = (uint64_t) s.f_files;
		*ifree = (uint64_t) s.f_favail;
		*iused = (uint64_t) (s.f_files - s.f_ffree);
		*pfree = 0.0;
		*pused = 0.0;

		uint64_t d = (uint64_t) (s.f_files - s.f_ffree) + (uint64_t) s.f_favail;

		if (0 != d)
		{
			*pfree = 100.0 * (double) s.f_favail / (double) d;
			*pused = 100.0 - *pfree;
		}
		else if (0 == strcmp(mode, "pfree") || 0 == strcmp(mode, "pused"))
		{
			/* a file system without inodes can never run out of them */
			*pfree = 100.0;
			*pused = 0.0;
		}

		return SYSINFO_RET_OK;
	}

	int vfs_fs_size_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *fs, *mode;

		if (NULL == (fs = fs_parameters(request, result, &mode)))
			return SYSINFO_RET_FAIL;

		for (const size_mode &row : size_modes)
		{
			if (0 == strcmp(row.name, mode))
				return row.function(fs, result);
		}

		return fail(result, "Invalid second parameter.");
	}

	int vfs_fs_inode_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *fs, *mode;
		uint64_t total, free, used;
		double pfree, pused;
		char *error = NULL;

		if (NULL == (fs = fs_parameters(request, result, &mode)))
			return SYSINFO_RET_FAIL;

		for (const inode_mode_name &row : inode_modes)
		{
			if (0 != strcmp(row.name, mode))
				continue;

			if (SYSINFO_RET_OK !=
			    get_fs_inode_stat(fs, &total, &free, &used, &pfree, &pused, mode, &error))
			{
				SET_MSG_RESULT(result, error);
				return SYSINFO_RET_FAIL;
			}

			switch (row.mode)
			{
			case inode_mode::total:
				SET_UI64_RESULT(result, total);
				break;
			case inode_mode::free:
				SET_UI64_RESULT(result, free);
				break;
			case inode_mode::used:
				SET_UI64_RESULT(result, used);
				break;
			case inode_mode::pfree:
				SET_DBL_RESULT(result, pfree);
				break;
			case inode_mode::pused:
				SET_DBL_RESULT(result, pused);
				break;
			}

			return SYSINFO_RET_OK;
		}

		return fail(result, "Invalid second parameter.");
	}

	int vfs_fs_discovery(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		struct mnttab mt;
		mvk_json_t j;
		FILE *f;

		MVK_UNUSED(request);

		if (NULL == (f = open_mount_table(result)))
			return SYSINFO_RET_FAIL;

		mvk_json_initarray(&j, MVK_JSON_STAT_BUF_LEN);

		while (-1 != next_mount(f, &mt))
		{
			mvk_json_addobject(&j, NULL);
			mvk_json_addstring(&j, "{#FSNAME}", mt.mnt_mountp, MVK_JSON_TYPE_STRING);
			mvk_json_addstring(&j, "{#FSTYPE}", mt.mnt_fstype, MVK_JSON_TYPE_STRING);
			mvk_json_addstring(&j, "{#FSOPTIONS}", mt.mnt_mntopts, MVK_JSON_TYPE_STRING);
			mvk_json_close(&j);
		}

		fclose(f);
		mvk_json_close(&j);

		SET_STR_RESULT(result, mvk_strdup(NULL, j.buffer));
		mvk_json_free(&j);

		return SYSINFO_RET_OK;
	}

	int vfs_fs_get_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		mvk_vector_ptr_t mntpoints;
		struct mnttab mt;
		mvk_json_t j;
		FILE *f;
		int ret = SYSINFO_RET_FAIL;

		MVK_UNUSED(request);

		if (NULL == (f = open_mount_table(result)))
			return SYSINFO_RET_FAIL;

		mvk_vector_ptr_create(&mntpoints);

		while (-1 != next_mount(f, &mt))
		{
			mvk_mpoint_t *mpoint, stats;
			char *error = NULL;

			if (SYSINFO_RET_OK != get_fs_size_stat(mt.mnt_mountp, &stats.total, &stats.free,
			                                       &stats.used, &stats.pfree, &stats.pused,
			                                       &error) ||
			    SYSINFO_RET_OK != get_fs_inode_stat(mt.mnt_mountp, &stats.itotal, &stats.ifree,
			                                        &stats.iused, &stats.ipfree, &stats.ipused,
			                                        "pused", &error))
			{
				mvk_free(error);
				continue;
			}

			mpoint = (mvk_mpoint_t *) mvk_malloc(NULL, sizeof(mvk_mpoint_t));
			mvk_strlcpy(mpoint->fsname, mt.mnt_mountp, MVK_MPOINT_TEXT_LEN);
			mvk_strlcpy(mpoint->fstype, mt.mnt_fstype, MVK_MPOINT_TEXT_LEN);
			mpoint->total = stats.total;
			mpoint->free = stats.free;
			mpoint->used = stats.used;
			mpoint->pfree = stats.pfree;
			mpoint->pused = stats.pused;
			mpoint->itotal = stats.itotal;
			mpoint->ifree = stats.ifree;
			mpoint->iused = stats.iused;
			mpoint->ipfree = stats.ipfree;
			mpoint->ipused = stats.ipused;
			mpoint->options = mvk_strdup(NULL, mt.mnt_mntopts);
			mvk_vector_ptr_append(&mntpoints, mpoint);
		}

		fclose(f);

		if (NULL == (f = open_mount_table(result)))
			goto out;

		mvk_json_initarray(&j, MVK_JSON_STAT_BUF_LEN);

		while (-1 != next_mount(f, &mt))
		{
			mvk_fsname_t key = {mt.mnt_mountp, mt.mnt_fstype};
			const mvk_mpoint_t *mpoint;
			int index;

			if (FAIL == (index = mvk_vector_ptr_search(&mntpoints, &key, mvk_fsname_compare)))
				continue;

			mpoint = (const mvk_mpoint_t *) mntpoints.values[index];

			mvk_json_addobject(&j, NULL);
			mvk_json_addstring(&j, "fsname", mpoint->fsname, MVK_JSON_TYPE_STRING);
			mvk_json_addstring(&j, "fstype", mpoint->fstype, MVK_JSON_TYPE_STRING);
			add_statistics(&j, "bytes", mpoint->total, mpoint->free, mpoint->used, mpoint->pfree,
			               mpoint->pused);
			add_statistics(&j, "inodes", mpoint->itotal, mpoint->ifree, mpoint->iused,
			               mpoint->ipfree, mpoint->ipused);
			mvk_json_addstring(&j, "options", mpoint->options, MVK_JSON_TYPE_STRING);
			mvk_json_close(&j);
		}

		fclose(f);
		mvk_json_close(&j);

		SET_STR_RESULT(result, mvk_strdup(NULL, j.buffer));
		mvk_json_free(&j);
		ret = SYSINFO_RET_OK;
	out:
		mvk_vector_ptr_clear_ext(&mntpoints, mpoint_free);
		mvk_vector_ptr_destroy(&mntpoints);

		return ret;
	}

	int vfs_fs_size(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_execute_threaded_metric(vfs_fs_size_local, request, result);
	}

	int vfs_fs_inode(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_execute_threaded_metric(vfs_fs_inode_local, request, result);
	}

	int vfs_fs_get(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_execute_threaded_metric(vfs_fs_get_local, request, result);
	}

	void mvk_mpoints_free(mvk_mpoint_t *mpoint)
	{
		mvk_free(mpoint->options);
		mvk_free(mpoint);
	}

	int mvk_fsname_compare(const void *fs1, const void *fs2)
	{
		const mvk_mpoint_t *mpoint = *(const mvk_mpoint_t *const *) fs1;
		const mvk_fsname_t *key = *(const mvk_fsname_t *const *) fs2;
		int ret;

		if (0 != (ret = strcmp(mpoint->fsname, key->mpoint)))
			return ret;

		return strcmp(mpoint->fstype, key->type);
	}

	char *mvk_format_mntopt_string(const mvk_mntopt_t *table, uint64_t mask)
	{
		char *text = NULL;
		size_t alloc = 0, offset = 0;

		for (const mvk_mntopt_t *row = table; 0 != row->flag; row++)
		{
			if (0 == (row->flag & mask))
				continue;

			if (0 != offset)
				mvk_chrcpy_alloc(&text, &alloc, &offset, ',');

			mvk_strcpy_alloc(&text, &alloc, &offset, row->name);
		}

		return NULL != text ? text : mvk_strdup(NULL, "");
	}
}
