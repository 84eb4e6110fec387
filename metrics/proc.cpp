/* proc.num, proc.mem and proc.cpu.util. */
#include "metrics/proc.h"
#include "common/common.h"
#include "common/time.h"
#include "metrics/proc_list.h"
#include "metrics/procstat.h"
#include "metrics/sysinfo_config.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

namespace
{
struct choice_t
{
	const char *name;
	int value;
};

/* the first row is the default, taken for an absent or empty parameter */
constexpr choice_t proc_states[] = {
    {"all", MVK_PROC_STAT_ALL},
    {"run", MVK_PROC_STAT_RUN},
    {"sleep", MVK_PROC_STAT_SLEEP},
    {"zomb", MVK_PROC_STAT_ZOMB},
};

constexpr choice_t zones[] = {
    {"current", MVK_PROCSTAT_FLAGS_ZONE_CURRENT},
    {"all", MVK_PROCSTAT_FLAGS_ZONE_ALL},
};

enum mem_mode_t
{
	MEM_SUM,
	MEM_AVG,
	MEM_MAX,
	MEM_MIN
};

constexpr choice_t mem_modes[] = {
    {"sum", MEM_SUM},
    {"avg", MEM_AVG},
    {"max", MEM_MAX},
    {"min", MEM_MIN},
};

enum mem_type_t
{
	MEM_VSIZE,
	MEM_RSS,
	MEM_PMEM
};

constexpr choice_t mem_types[] = {
    {"vsize", MEM_VSIZE},
    {"rss", MEM_RSS},
    {"pmem", MEM_PMEM},
};

constexpr choice_t cpu_types[] = {
    {"total", MVK_PROCSTAT_CPU_TOTAL},
    {"user", MVK_PROCSTAT_CPU_USER},
    {"system", MVK_PROCSTAT_CPU_SYSTEM},
};

/* history entries are one collector pass, about a second, apart */
constexpr choice_t cpu_modes[] = {
    {"avg1", 60},
    {"avg5", 300},
    {"avg15", 900},
};

template <size_t N>
bool parse_choice(const char *param, const choice_t (&rows)[N], int *value)
{
	if (NULL == param || '\0' == *param)
	{
		*value = rows[0].value;
		return true;
	}

	for (const choice_t &row : rows)
	{
		if (0 == strcmp(row.name, param))
		{
			*value = row.value;
			return true;
		}
	}

	return false;
}

int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return SYSINFO_RET_FAIL;
}

/* an empty selection parameter means any */
const char *selection(const mvk_agent_request_t *request, int num)
{
	const char *param = get_rparam(request, num);

	return NULL == param || '\0' == *param ? NULL : param;
}

/* the selection parameters that proc.num and proc.mem share */
struct filter_t
{
	const char *procname;
	struct passwd *usrinfo;
	/* the user is given but does not exist, so nothing can match */
	bool no_user;
	mvk_regexp_t *proc_regex;
	unsigned int flags;
};

int parse_user(const mvk_agent_request_t *request, filter_t *filter, mvk_agent_result_t *result)
{
	const char *username;

	if (NULL == (username = selection(request, 1)))
		return SYSINFO_RET_OK;

	filter->flags |= MVK_SYSINFO_PROC_USER;
	errno = 0;

	if (NULL == (filter->usrinfo = getpwnam(username)))
	{
		if (0 != errno)
		{
			SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot obtain user information: %s.",
			                                    mvk_strerror(errno)));
			return SYSINFO_RET_FAIL;
		}

		filter->no_user = true;
	}

	return SYSINFO_RET_OK;
}

int parse_cmdline(const mvk_agent_request_t *request, filter_t *filter, mvk_agent_result_t *result)
{
	const char *cmdline;
	char *error = NULL;

	if (NULL == (cmdline = selection(request, 3)))
		return SYSINFO_RET_OK;

	filter->flags |= MVK_SYSINFO_PROC_CMDLINE;

	if (SUCCEED != mvk_regexp_compile(cmdline, &filter->proc_regex, &error))
	{
		SET_MSG_RESULT(
		    result, mvk_dsprintf(NULL, "Invalid regular expression in fourth parameter: %s", error));
		mvk_free(error);
		return SYSINFO_RET_FAIL;
	}

	return SYSINFO_RET_OK;
}

void filter_clear(filter_t *filter)
{
	if (NULL != filter->proc_regex)
		mvk_regexp_free(filter->proc_regex);

	filter->proc_regex = NULL;
}

/* The parameters proc.num and proc.mem share: name, user, a mode of the key's own,
 * command line and a second mode. On failure the caller still clears the filter. */
template <size_t N3, size_t N5>
int parse_filter(const mvk_agent_request_t *request, const choice_t (&third)[N3], int *third_value,
                 const choice_t (&fifth)[N5], int *fifth_value, filter_t *filter, mvk_agent_result_t *result)
{
	if (5 < request->nparam)
		return fail(result, "Too many parameters.");

	if (NULL != (filter->procname = selection(request, 0)))
		filter->flags |= MVK_SYSINFO_PROC_NAME;

	if (SYSINFO_RET_OK != parse_user(request, filter, result))
		return SYSINFO_RET_FAIL;

	if (!parse_choice(get_rparam(request, 2), third, third_value))
		return fail(result, "Invalid third parameter.");

	if (SYSINFO_RET_OK != parse_cmdline(request, filter, result))
		return SYSINFO_RET_FAIL;

	if (!parse_choice(get_rparam(request, 4), fifth, fifth_value))
		return fail(result, "Invalid fifth parameter.");

	return SYSINFO_RET_OK;
}

/* the values proc.mem takes from one process */
struct mem_acc_t
{
	int mode;
	int count;
	uint64_t mem;
	double pmem;
};

void mem_add(mem_acc_t *acc, uint64_t mem, double pmem)
{
	if (0 == acc->count++)
	{
		acc->mem = mem;
		acc->pmem = pmem;
		return;
	}

	switch (acc->mode)
	{
	case MEM_MAX:
		acc->mem = MAX(acc->mem, mem);
		acc->pmem = MAX(acc->pmem, pmem);
		break;
	case MEM_MIN:
		acc->mem = MIN(acc->mem, mem);
		acc->pmem = MIN(acc->pmem, pmem);
		break;
	default:
		acc->mem += mem;
		acc->pmem += pmem;
	}
}
} // namespace

extern "C"
{
	int proc_num(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		filter_t filter = {NULL, NULL, false, NULL, MVK_SYSINFO_PROC_NONE};
		int state, zone, ret = SYSINFO_RET_FAIL;
		uint64_t count = 0;
		zoneid_t zoneid;
		DIR *dir;
		struct dirent *entries;

		if (SYSINFO_RET_OK !=
		    parse_filter(request, proc_states, &state, zones, &zone, &filter, result))
			goto out;

		zoneid = getzoneid();

		if (filter.no_user)
			goto done;

		if (NULL == (dir = opendir("/proc")))
		{
			SET_MSG_RESULT(result,
			               mvk_dsprintf(NULL, "Cannot open /proc: %s", mvk_strerror(errno)));
			goto out;
		}

		while (NULL != (entries = readdir(dir)))
		{
			mvk_sysinfo_proc_t proc;
			psinfo_t psinfo;

			if (SUCCEED != proc_get_process_info(entries->d_name, filter.flags, &proc, &psinfo))
				continue;

			if (SUCCEED ==
			        proc_match_props(&proc, filter.usrinfo, filter.procname, filter.proc_regex) &&
			    SUCCEED == proc_match_zone(&proc, (uint64_t) zone, zoneid) &&
			    SUCCEED == check_procstate(&psinfo, state))
			{
				count++;
			}

			mvk_sysinfo_proc_clear(&proc);
		}

		if (0 != closedir(dir))
			mvk_log(LOG_LEVEL_WARNING, "%s(): cannot close /proc: %s", __func__,
			        mvk_strerror(errno));
	done:
		SET_UI64_RESULT(result, count);
		ret = SYSINFO_RET_OK;
	out:
		filter_clear(&filter);

		return ret;
	}

	int proc_mem(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		filter_t filter = {NULL, NULL, false, NULL, MVK_SYSINFO_PROC_NONE};
		mem_acc_t acc = {MEM_SUM, 0, 0, 0.0};
		int mem_type, ret = SYSINFO_RET_FAIL;
		DIR *dir;
		struct dirent *entries;

		if (SYSINFO_RET_OK !=
		    parse_filter(request, mem_modes, &acc.mode, mem_types, &mem_type, &filter, result))
			goto out;

		if (filter.no_user)
			goto done;

		if (NULL == (dir = opendir("/proc")))
		{
			SET_MSG_RESULT(result,
			               mvk_dsprintf(NULL, "Cannot open /proc: %s", mvk_strerror(errno)));
			goto out;
		}

		while (NULL != (entries = readdir(dir)))
		{
			mvk_sysinfo_proc_t proc;
			psinfo_t psinfo;

			if (SUCCEED != proc_get_process_info(entries->d_name, filter.flags, &proc, &psinfo))
				continue;

			if (SUCCEED ==
			    proc_match_props(&proc, filter.usrinfo, filter.procname, filter.proc_regex))
			{
				uint64_t kib = MEM_RSS == mem_type ? psinfo.pr_rssize : psinfo.pr_size;

				mem_add(&acc, kib * 1024, (double) psinfo.pr_pctmem * 100 / 32768);
			}

			mvk_sysinfo_proc_clear(&proc);
		}

		closedir(dir);
	done:
		if (MEM_PMEM == mem_type)
		{
			if (MEM_AVG == acc.mode)
				SET_DBL_RESULT(result, 0 == acc.count ? 0.0 : acc.pmem / acc.count);
			else
				SET_DBL_RESULT(result, acc.pmem);
		}
		else if (MEM_AVG == acc.mode)
			SET_DBL_RESULT(result, 0 == acc.count ? 0.0 : (double) acc.mem / acc.count);
		else
			SET_UI64_RESULT(result, acc.mem);

		ret = SYSINFO_RET_OK;
	out:
		filter_clear(&filter);

		return ret;
	}

	int proc_cpu_util(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *procname, *username, *cmdline;
		int type, period, zone;
		mvk_timespec_t deadline;

		if (6 < request->nparam)
			return fail(result, "Too many parameters.");

		procname = selection(request, 0);
		username = selection(request, 1);
		cmdline = selection(request, 3);

		if (!parse_choice(get_rparam(request, 2), cpu_types, &type))
			return fail(result, "Invalid third parameter.");

		if (!parse_choice(get_rparam(request, 4), cpu_modes, &period))
			return fail(result, "Invalid fifth parameter.");

		if (!parse_choice(get_rparam(request, 5), zones, &zone))
			return fail(result, "Invalid sixth parameter.");

		if (SUCCEED != mvk_procstat_collector_started())
			return fail(result, "Collector is not started.");

		mvk_ts_get_deadline(&deadline, sysinfo_get_config_timeout());

		for (;;)
		{
			char *error = NULL;
			double value;

			if (SUCCEED == mvk_procstat_get_util(procname, username, cmdline, (uint64_t) zone,
			                                     period, type, &value, &error))
			{
				SET_DBL_RESULT(result, value);
				return SYSINFO_RET_OK;
			}

			if (NULL != error)
			{
				SET_MSG_RESULT(result, error);
				return SYSINFO_RET_FAIL;
			}

			/* a new selection has no history until the collector made two passes */
			if (SUCCEED != mvk_ts_check_deadline(&deadline))
				return fail(result, "Timeout while waiting for collector data.");

			sleep(1);
		}
	}
}
