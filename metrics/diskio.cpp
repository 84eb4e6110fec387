/* vfs.dev.read and vfs.dev.write. */
#include "metrics/diskio.h"
#include "common/common.h"
#include "metrics/platform/kstat.h"

#include <errno.h>
#include <string.h>

namespace
{
typedef int (*mode_func_t)(const char *devname, mvk_agent_result_t *result);

struct dev_mode_t
{
	const char *mode;
	mode_func_t function;
};

/* reads the counters and answers the one the mode picks */
template <typename F>
int answer_io(const char *devname, mvk_agent_result_t *result, F &&pick)
{
	mvk_disk_counters_t counters;
	char *error = NULL;

	if (SYSINFO_RET_OK != get_kstat_io(devname, &counters, &error))
	{
		SET_MSG_RESULT(result, error);
		return SYSINFO_RET_FAIL;
	}

	SET_UI64_RESULT(result, pick(counters));

	return SYSINFO_RET_OK;
}

int vfs_dev_read_bytes(const char *devname, mvk_agent_result_t *result)
{
	return answer_io(devname, result, [](const mvk_disk_counters_t &c) { return c.nread; });
}

int vfs_dev_read_operations(const char *devname, mvk_agent_result_t *result)
{
	return answer_io(devname, result, [](const mvk_disk_counters_t &c) { return c.reads; });
}

int vfs_dev_write_bytes(const char *devname, mvk_agent_result_t *result)
{
	return answer_io(devname, result, [](const mvk_disk_counters_t &c) { return c.nwritten; });
}

int vfs_dev_write_operations(const char *devname, mvk_agent_result_t *result)
{
	return answer_io(devname, result, [](const mvk_disk_counters_t &c) { return c.writes; });
}

constexpr dev_mode_t read_modes[] = {{"bytes", vfs_dev_read_bytes}, {"operations", vfs_dev_read_operations}};
constexpr dev_mode_t write_modes[] = {{"bytes", vfs_dev_write_bytes},
                                      {"operations", vfs_dev_write_operations}};

/* the device (absent, empty or "all" for every disk) and the mode of a disk key */
template <size_t N>
int process_mode_function(mvk_agent_request_t *request, mvk_agent_result_t *result,
                          const dev_mode_t (&modes)[N])
{
	const char *devname, *mode;

	if (2 < request->nparam)
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
		return SYSINFO_RET_FAIL;
	}

	if (NULL == (devname = get_rparam(request, 0)) || 0 == strcmp(devname, "all"))
		devname = "";

	if (NULL == (mode = get_rparam(request, 1)) || '\0' == *mode)
		mode = "bytes";

	for (const dev_mode_t &row : modes)
	{
		if (0 == strcmp(row.mode, mode))
			return row.function(devname, result);
	}

	SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid second parameter."));

	return SYSINFO_RET_FAIL;
}
} // namespace

extern "C"
{
	int get_kstat_io(const char *name, mvk_disk_counters_t *counters, char **error)
	{
		kstat_ctl_t *kc;
		kstat_t *ksp;
		kstat_io_t kio;
		int ret = SYSINFO_RET_FAIL;

		if (NULL == (kc = kstat_open()))
		{
			*error = mvk_dsprintf(NULL, "Cannot open kernel statistics facility: %s",
			                      mvk_strerror(errno));
			return SYSINFO_RET_FAIL;
		}

		if ('\0' != *name)
		{
			if (NULL == (ksp = kstat_lookup(kc, NULL, -1, name)))
			{
				*error =
				    mvk_dsprintf(NULL, "Cannot look up in kernel statistics facility: %s",
				                 mvk_strerror(errno));
				goto out;
			}

			if (KSTAT_TYPE_IO != ksp->type)
			{
				*error = mvk_strdup(
				    NULL, "Information looked up in kernel statistics facility is of the "
				          "wrong type.");
				goto out;
			}

			if (-1 == kstat_read(kc, ksp, &kio))
			{
				*error = mvk_dsprintf(NULL, "Cannot read from kernel statistics facility: %s",
				                      mvk_strerror(errno));
				goto out;
			}

			counters->nread = kio.nread;
			counters->nwritten = kio.nwritten;
			counters->reads = kio.reads;
			counters->writes = kio.writes;
		}
		else
		{
			memset(counters, 0, sizeof(*counters));

			for (ksp = kc->chain; NULL != ksp; ksp = ksp->next)
			{
				if (KSTAT_TYPE_IO != ksp->type || 0 != strcmp(ksp->class_name, "disk"))
					continue;

				if (-1 == kstat_read(kc, ksp, &kio))
				{
					*error = mvk_dsprintf(
					    NULL, "Cannot read from kernel statistics facility: %s",
					    mvk_strerror(errno));
					goto out;
				}

				counters->nread += kio.nread;
				counters->nwritten += kio.nwritten;
				counters->reads += kio.reads;
				counters->writes += kio.writes;
			}
		}

		ret = SYSINFO_RET_OK;
	out:
		kstat_close(kc);

		return ret;
	}

	int vfs_dev_read(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return process_mode_function(request, result, read_modes);
	}

	int vfs_dev_write(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return process_mode_function(request, result, write_modes);
	}
}
