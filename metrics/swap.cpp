/* system.swap.size, system.swap.in and system.swap.out. */
#include "metrics/swap.h"
#include "common/common.h"
#include "metrics/platform/kstat.h"
#include "metrics/platform/swapctl.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/param.h>
#include <unistd.h>

namespace
{
/* each mode asks for the swap space once and answers one figure of it */
template <typename F>
int answer_swapinfo(mvk_agent_result_t *result, F &&answer)
{
	uint64_t total, free_bytes;
	char *error = NULL;

	if (0 != get_swapinfo(&total, &free_bytes, &error))
	{
		SET_MSG_RESULT(result, error);
		return SYSINFO_RET_FAIL;
	}

	answer(total, free_bytes);

	return SYSINFO_RET_OK;
}

int system_swap_free(mvk_agent_result_t *result)
{
	return answer_swapinfo(result,
	                       [&](uint64_t, uint64_t free_bytes) { SET_UI64_RESULT(result, free_bytes); });
}

int system_swap_total(mvk_agent_result_t *result)
{
	return answer_swapinfo(result, [&](uint64_t total, uint64_t) { SET_UI64_RESULT(result, total); });
}

int system_swap_used(mvk_agent_result_t *result)
{
	return answer_swapinfo(result, [&](uint64_t total, uint64_t free_bytes)
	                       { SET_UI64_RESULT(result, total - free_bytes); });
}

/* no swap space at all is reported as entirely free */
int system_swap_pfree(mvk_agent_result_t *result)
{
	return answer_swapinfo(
	    result, [&](uint64_t total, uint64_t free_bytes)
	    { SET_DBL_RESULT(result, 0 == total ? 100.0 : 100.0 * (double) free_bytes / (double) total); });
}

int system_swap_pused(mvk_agent_result_t *result)
{
	return answer_swapinfo(
	    result,
	    [&](uint64_t total, uint64_t free_bytes) {
		    SET_DBL_RESULT(result,
		                   0 == total ? 0.0 : 100.0 * (double) (total - free_bytes) / (double) total);
	    });
}

struct size_mode_t
{
	const char *name;
	int (*function)(mvk_agent_result_t *result);
};

constexpr size_mode_t size_modes[] = {
    {"free", system_swap_free},   {"total", system_swap_total}, {"used", system_swap_used},
    {"pfree", system_swap_pfree}, {"pused", system_swap_pused},
};

bool is_default(const char *param)
{
	return NULL == param || '\0' == *param;
}

/* every swap key takes at most a device, which can only be all of them, and a mode */
int check_count_and_device(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	const char *param;

	if (2 < request->nparam)
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
		return SYSINFO_RET_FAIL;
	}

	param = get_rparam(request, 0);

	if (!is_default(param) && 0 != strcmp(param, "all"))
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid first parameter."));
		return SYSINFO_RET_FAIL;
	}

	return SYSINFO_RET_OK;
}

/* the device parameter and the count or pages mode shared by swap in and swap out */
int check_swap_io_params(mvk_agent_request_t *request, mvk_agent_result_t *result, bool *pages)
{
	const char *param;

	if (SYSINFO_RET_OK != check_count_and_device(request, result))
		return SYSINFO_RET_FAIL;

	param = get_rparam(request, 1);

	if (is_default(param) || 0 == strcmp(param, "count"))
	{
		*pages = false;
	}
	else if (0 == strcmp(param, "pages"))
	{
		*pages = true;
	}
	else
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid second parameter."));
		return SYSINFO_RET_FAIL;
	}

	return SYSINFO_RET_OK;
}

/* swap in and swap out differ only in the pair of counters they sum */
int answer_swap_io(mvk_agent_request_t *request, mvk_agent_result_t *result, bool out)
{
	uint64_t value = 0, *count = &value, *pages = NULL;
	char *error = NULL;
	bool by_pages;

	if (SYSINFO_RET_OK != check_swap_io_params(request, result, &by_pages))
		return SYSINFO_RET_FAIL;

	if (by_pages)
	{
		pages = &value;
		count = NULL;
	}

	if (SYSINFO_RET_OK != (out ? get_swap_io(NULL, NULL, count, pages, &error)
	                           : get_swap_io(count, pages, NULL, NULL, &error)))
	{
		SET_MSG_RESULT(result, error);
		return SYSINFO_RET_FAIL;
	}

	SET_UI64_RESULT(result, value);

	return SYSINFO_RET_OK;
}
} // namespace

extern "C"
{
	int get_swapinfo(uint64_t *total, uint64_t *free_bytes, char **error)
	{
		/* the system writes every area's name here; the names are not used */
		char path[MAXPATHLEN];
		swaptbl_t *table = NULL;
		uint64_t total_pages = 0, free_pages = 0;
		int count, listed, ret = -1;

		if (-1 == (count = swapctl(SC_GETNSWP, NULL)))
		{
			*error = mvk_dsprintf(NULL, "Cannot obtain number of swap entries: %s",
			                      mvk_strerror(errno));
			goto out;
		}

		if (0 == count)
		{
			*total = 0;
			*free_bytes = 0;
			ret = 0;
			goto out;
		}

		table = (swaptbl_t *) mvk_malloc(NULL, offsetof(swaptbl_t, swt_ent) +
		                                           sizeof(swapent_t) * (size_t) count);
		table->swt_n = count;

		for (int i = 0; i < count; i++)
			table->swt_ent[i].ste_path = path;

		if (-1 == (listed = swapctl(SC_LIST, table)))
		{
			*error = mvk_dsprintf(NULL, "Cannot obtain a list of swap entries: %s",
			                      mvk_strerror(errno));
			goto out;
		}

		if (listed != count)
		{
			*error = mvk_strdup(NULL, "Obtained an unexpected number of swap entries.");
			goto out;
		}

		for (int i = 0; i < count; i++)
		{
			const swapent_t *ent = &table->swt_ent[i];

			/* an area on its way out no longer offers its space */
			if (0 != (ent->ste_flags & (ST_INDEL | ST_DOINGDEL)))
				continue;

			total_pages += (uint64_t) ent->ste_pages;
			free_pages += (uint64_t) ent->ste_free;
		}

		*total = total_pages * (uint64_t) getpagesize();
		*free_bytes = free_pages * (uint64_t) getpagesize();
		ret = 0;
	out:
		mvk_free(table);

		return ret;
	}

	int get_swap_io(uint64_t *swapin, uint64_t *pgswapin, uint64_t *swapout, uint64_t *pgswapout,
	                char **error)
	{
		kstat_ctl_t *kc;
		int cpus = 0;

		if (NULL == (kc = kstat_open()))
		{
			*error = mvk_dsprintf(NULL, "Cannot open kernel statistics facility: %s",
			                      mvk_strerror(errno));
			return SYSINFO_RET_FAIL;
		}

		for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
		{
			const cpu_stat_t *stat;

			if (0 != strncmp(ksp->name, "cpu_stat", 8))
				continue;

			if (-1 == kstat_read(kc, ksp, NULL))
			{
				*error = mvk_dsprintf(NULL, "Cannot read from kernel statistics facility: %s",
				                      mvk_strerror(errno));
				kstat_close(kc);
				return SYSINFO_RET_FAIL;
			}

			stat = (const cpu_stat_t *) ksp->data;

			if (NULL != swapin)
				*swapin += stat->cpu_vminfo.swapin;

			if (NULL != pgswapin)
				*pgswapin += stat->cpu_vminfo.pgswapin;

			if (NULL != swapout)
				*swapout += stat->cpu_vminfo.swapout;

			if (NULL != pgswapout)
				*pgswapout += stat->cpu_vminfo.pgswapout;

			cpus++;
		}

		kstat_close(kc);

		if (0 == cpus)
		{
			*error = mvk_strdup(NULL, "Cannot find swap information.");
			return SYSINFO_RET_FAIL;
		}

		return SYSINFO_RET_OK;
	}

	int system_swap_size(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *param;

		if (SYSINFO_RET_OK != check_count_and_device(request, result))
			return SYSINFO_RET_FAIL;

		param = get_rparam(request, 1);

		if (is_default(param))
			return system_swap_free(result);

		for (const size_mode_t &mode : size_modes)
		{
			if (0 == strcmp(mode.name, param))
				return mode.function(result);
		}

		SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid second parameter."));

		return SYSINFO_RET_FAIL;
	}

	int system_swap_in(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return answer_swap_io(request, result, false);
	}

	int system_swap_out(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return answer_swap_io(request, result, true);
	}
}
