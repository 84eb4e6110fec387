/* vm.memory.size with its total, used, pused, available (or free) and pavailable
 * modes. */
#include "metrics/memory.h"
#include "common/common.h"
#include "metrics/cpustat.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace
{
int sysconf_value(mvk_agent_result_t *result, int name, const char *name_text, uint64_t *value)
{
	long ret;

	errno = 0;

	if (-1 == (ret = sysconf(name)))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot get sysconf(%s), errno: %s", name_text,
		                                    mvk_strerror(errno)));
		return SYSINFO_RET_FAIL;
	}

	*value = (uint64_t) ret;

	return SYSINFO_RET_OK;
}

int get_pages(mvk_agent_result_t *result, uint64_t *value)
{
	return sysconf_value(result, _SC_PHYS_PAGES, "_SC_PHYS_PAGES", value);
}

int get_pagesize(mvk_agent_result_t *result, uint64_t *value)
{
	return sysconf_value(result, _SC_PAGESIZE, "_SC_PAGESIZE", value);
}

/* Free memory is missing without a text only in the first second of the collector:
 * the check then succeeds without a value, and the next one gets it. */
enum free_outcome_t
{
	FREE_OK,
	FREE_FAILED,
	FREE_NOT_YET
};

free_outcome_t get_free(mvk_agent_result_t *result, uint64_t *value, const char *function_name)
{
	char *error = NULL;

	if (SUCCEED == mvk_kstat_get_freemem(value, &error))
		return FREE_OK;

	if (NULL != error)
	{
		SET_MSG_RESULT(result, error);
		return FREE_FAILED;
	}

	mvk_log(LOG_LEVEL_DEBUG, "%s() failed, but error is NULL", function_name);

	return FREE_NOT_YET;
}

int free_return(free_outcome_t outcome)
{
	return FREE_FAILED == outcome ? SYSINFO_RET_FAIL : SYSINFO_RET_OK;
}

int vm_memory_total(mvk_agent_result_t *result)
{
	uint64_t pages, pagesize;

	if (SYSINFO_RET_OK != get_pages(result, &pages) || SYSINFO_RET_OK != get_pagesize(result, &pagesize))
		return SYSINFO_RET_FAIL;

	SET_UI64_RESULT(result, pages * pagesize);

	return SYSINFO_RET_OK;
}

int vm_memory_used(mvk_agent_result_t *result)
{
	uint64_t free_bytes, pages, pagesize;
	free_outcome_t outcome;

	if (FREE_OK != (outcome = get_free(result, &free_bytes, "mvk_kstat_get_freemem")))
		return free_return(outcome);

	if (SYSINFO_RET_OK != get_pages(result, &pages) || SYSINFO_RET_OK != get_pagesize(result, &pagesize))
		return SYSINFO_RET_FAIL;

	SET_UI64_RESULT(result, pages * pagesize - free_bytes);

	return SYSINFO_RET_OK;
}

/* the percentages: pages first, refusing a zero total, then free, then the page size */
template <typename F>
int percentage(mvk_agent_result_t *result, const char *function_name, F &&compute)
{
	uint64_t free_bytes, pages, pagesize;
	free_outcome_t outcome;

	if (SYSINFO_RET_OK != get_pages(result, &pages))
		return SYSINFO_RET_FAIL;

	if (0 == pages)
	{
		SET_MSG_RESULT(result,
		               mvk_strdup(NULL, "Cannot calculate percentage because total is zero."));
		return SYSINFO_RET_FAIL;
	}

	if (FREE_OK != (outcome = get_free(result, &free_bytes, function_name)))
		return free_return(outcome);

	if (SYSINFO_RET_OK != get_pagesize(result, &pagesize))
		return SYSINFO_RET_FAIL;

	SET_DBL_RESULT(result, compute((double) (pages * pagesize), (double) free_bytes));

	return SYSINFO_RET_OK;
}

int vm_memory_pused(mvk_agent_result_t *result)
{
	return percentage(result, "mvk_kstat_get_freemem",
	                  [](double total, double free_bytes) { return (total - free_bytes) / total * 100; });
}

int vm_memory_available(mvk_agent_result_t *result)
{
	uint64_t free_bytes;
	free_outcome_t outcome;

	if (FREE_OK != (outcome = get_free(result, &free_bytes, "mvk_kstat_get_freemem")))
		return free_return(outcome);

	SET_UI64_RESULT(result, free_bytes);

	return SYSINFO_RET_OK;
}

int vm_memory_pavailable(mvk_agent_result_t *result)
{
	/* the debug line of this mode has always been spelt so; log readers search for it */
	return percentage(result, "mvk_kstate_get_freemem",
	                  [](double total, double free_bytes) { return free_bytes / total * 100; });
}

struct memory_mode_t
{
	const char *mode;
	int (*function)(mvk_agent_result_t *result);
};

constexpr memory_mode_t memory_modes[] = {
    {"total", vm_memory_total},         {"used", vm_memory_used},      {"pused", vm_memory_pused},
    {"available", vm_memory_available}, {"free", vm_memory_available}, {"pavailable", vm_memory_pavailable},
};
} // namespace

extern "C"
{
	int vm_memory_size(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *mode;

		if (1 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		if (NULL == (mode = get_rparam(request, 0)) || '\0' == *mode)
			return vm_memory_total(result);

		for (const memory_mode_t &row : memory_modes)
		{
			if (0 == strcmp(row.mode, mode))
				return row.function(result);
		}

		SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid first parameter."));

		return SYSINFO_RET_FAIL;
	}
}
