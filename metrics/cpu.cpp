/* system.cpu.num, system.cpu.util, system.cpu.load, system.cpu.switches,
 * system.cpu.intr and system.cpu.discovery. */
#include "metrics/cpu.h"
#include "common/common.h"
#include "common/numbers.h"
#include "common/vector.h"
#include "json/writer.h"
#include "metrics/cpustat.h"
#include "metrics/platform/kstat.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
struct name_value_t
{
	const char *name;
	int value;
};

constexpr name_value_t util_states[] = {{"user", MVK_CPU_STATE_USER},
                                        {"system", MVK_CPU_STATE_SYSTEM},
                                        {"idle", MVK_CPU_STATE_IDLE},
                                        {"iowait", MVK_CPU_STATE_IOWAIT}};
constexpr name_value_t modes[] = {{"avg1", MVK_AVG1}, {"avg5", MVK_AVG5}, {"avg15", MVK_AVG15}};

bool is_default(const char *param)
{
	return NULL == param || '\0' == *param;
}

/* an absent or empty parameter takes the first row */
template <size_t N>
bool lookup(const char *param, const name_value_t (&table)[N], int *value)
{
	if (is_default(param))
	{
		*value = table[0].value;
		return true;
	}

	for (const name_value_t &row : table)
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

/* the sum of one counter over every processor's cpu_stat record */
int sum_cpu_stat(mvk_agent_result_t *result, uint32_t cpu_sysinfo_t::*counter)
{
	kstat_ctl_t *kc;
	double sum = 0;
	int cpus = 0;

	if (NULL == (kc = kstat_open()))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot open kernel statistics facility: %s",
		                                    mvk_strerror(errno)));
		return SYSINFO_RET_FAIL;
	}

	for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
	{
		if (0 != strncmp(ksp->name, "cpu_stat", 8))
			continue;

		/* a processor whose record cannot be read adds nothing */
		if (-1 == kstat_read(kc, ksp, NULL))
			continue;

		sum += ((const cpu_stat_t *) ksp->data)->cpu_sysinfo.*counter;
		cpus++;
	}

	kstat_close(kc);

	if (0 == cpus)
		return fail(result, "Cannot find CPU information.");

	SET_UI64_RESULT(result, (uint64_t) sum);

	return SYSINFO_RET_OK;
}
} // namespace

extern "C"
{
	const char *get_cpu_status_string(int status)
	{
		switch (status)
		{
		case MVK_CPU_STATUS_ONLINE:
			return "online";
		case MVK_CPU_STATUS_OFFLINE:
			return "offline";
		default:
			return "unknown";
		}
	}

	int system_cpu_num(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *type;
		int name;
		long ncpu;

		if (1 < request->nparam)
			return fail(result, "Too many parameters.");

		type = get_rparam(request, 0);

		if (is_default(type) || 0 == strcmp(type, "online"))
			name = _SC_NPROCESSORS_ONLN;
		else if (0 == strcmp(type, "max"))
			name = _SC_NPROCESSORS_CONF;
		else
			return fail(result, "Invalid first parameter.");

		if (-1 == (ncpu = sysconf(name)))
			return fail(result, "Cannot obtain number of CPUs.");

		SET_UI64_RESULT(result, ncpu);

		return SYSINFO_RET_OK;
	}

	int system_cpu_util(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *cpu;
		int cpu_num, state, mode;

		if (3 < request->nparam)
			return fail(result, "Too many parameters.");

		cpu = get_rparam(request, 0);

		if (is_default(cpu) || 0 == strcmp(cpu, "all"))
			cpu_num = MVK_CPUNUM_ALL;
		else if (SUCCEED !=
		         mvk_is_uint_n_range(cpu, SIZE_MAX, &cpu_num, sizeof(cpu_num), 0, INT32_MAX - 1))
			return fail(result, "Invalid first parameter.");

		if (!lookup(get_rparam(request, 1), util_states, &state))
			return fail(result, "Invalid second parameter.");

		if (!lookup(get_rparam(request, 2), modes, &mode))
			return fail(result, "Invalid third parameter.");

		return get_cpustat(result, cpu_num, state, mode);
	}

	int system_cpu_load(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *tmp;
		bool per_cpu;
		int mode;
		double load[3];

		if (2 < request->nparam)
			return fail(result, "Too many parameters.");

		tmp = get_rparam(request, 0);

		if (is_default(tmp) || 0 == strcmp(tmp, "all"))
			per_cpu = false;
		else if (0 == strcmp(tmp, "percpu"))
			per_cpu = true;
		else
			return fail(result, "Invalid first parameter.");

		if (!lookup(get_rparam(request, 1), modes, &mode))
			return fail(result, "Invalid second parameter.");

		if (mode >= getloadavg(load, 3))
		{
			SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot obtain load average: %s",
			                                    mvk_strerror(errno)));
			return SYSINFO_RET_FAIL;
		}

		double value = load[mode];

		if (per_cpu)
		{
			long ncpu = sysconf(_SC_NPROCESSORS_ONLN);

			if (1 > ncpu)
				return fail(result, "Cannot obtain number of CPUs.");

			value /= (double) ncpu;
		}

		SET_DBL_RESULT(result, value);

		return SYSINFO_RET_OK;
	}

	int system_cpu_switches(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);

		return sum_cpu_stat(result, &cpu_sysinfo_t::pswitch);
	}

	int system_cpu_intr(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);

		return sum_cpu_stat(result, &cpu_sysinfo_t::intr);
	}

	int system_cpu_discovery(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		mvk_vector_uint64_pair_t cpus;
		mvk_json_t json;
		int ret = SYSINFO_RET_FAIL;

		MVK_UNUSED(request);

		mvk_vector_uint64_pair_create(&cpus);

		if (SUCCEED != get_cpus(&cpus))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Collector is not started."));
			goto out;
		}

		mvk_json_initarray(&json, MVK_JSON_STAT_BUF_LEN);

		for (int i = 0; i < cpus.values_num; i++)
		{
			mvk_json_addobject(&json, NULL);
			/* a block never bound to a processor shows its number as -1 */
			if (MVK_CPUNUM_UNDEF == (int64_t) cpus.values[i].first)
				mvk_json_addint64(&json, "{#CPU.NUMBER}", MVK_CPUNUM_UNDEF);
			else
				mvk_json_adduint64(&json, "{#CPU.NUMBER}", cpus.values[i].first);
			mvk_json_addstring(&json, "{#CPU.STATUS}",
			                   get_cpu_status_string((int) cpus.values[i].second),
			                   MVK_JSON_TYPE_STRING);
			mvk_json_close(&json);
		}

		SET_STR_RESULT(result, mvk_strdup(NULL, json.buffer));
		mvk_json_free(&json);
		ret = SYSINFO_RET_OK;
	out:
		mvk_vector_uint64_pair_destroy(&cpus);

		return ret;
	}
}
