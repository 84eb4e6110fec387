/* The CPU sampler binds every processor's cpu_stat record to a history block once and
 * for the agent's lifetime, widens the kernel's wrapping 32-bit tick counters into
 * 64-bit cumulative ones and appends one sample per cycle; the free-memory sampler keeps
 * the last two readings of the kernel's running free-page sum. */
#include "metrics/cpustat.h"
#include "common/common.h"
#include "metrics/platform/kstat.h"
#include "runtime/mutex.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace
{
/* CPU sampler state, the collector process's own */
kstat_ctl_t *cpu_kc = NULL;
kid_t cpu_kc_id = 0;
kstat_t **ksp = NULL;
int unplaced_reported = 0;
/* one cycle's samples of blocks 1 to cpu_count, appended together once all are read */
uint64_t (*samples)[MVK_CPU_STATE_COUNT] = NULL;
bool *sampled = NULL;

/* free-memory sampler state: opened by the main process before the fork */
kstat_ctl_t *mem_kc = NULL;
kid_t mem_kc_id = 0;
kstat_t *kc_vminfo = NULL;

mvk_mutex_t cpustats_lock = MVK_MUTEX_NULL;
mvk_mutex_t kstat_lock = MVK_MUTEX_NULL;

/* a read that keeps failing while the chain keeps changing is given up after this */
constexpr int MAX_READ_RETRIES = 3;

constexpr int window_samples[] = {60, 300, 900};

/* the history states this platform fills, with the kernel tick counter of each */
constexpr struct
{
	int state;
	int tick;
} sampled_states[] = {{MVK_CPU_STATE_IDLE, CPU_IDLE},
                      {MVK_CPU_STATE_USER, CPU_USER},
                      {MVK_CPU_STATE_SYSTEM, CPU_KERNEL},
                      {MVK_CPU_STATE_IOWAIT, CPU_WAIT}};

int cpu_count()
{
	mvk_collector_data_t *collector = get_collector();

	return NULL == collector ? 0 : collector->cpu_count;
}

/* Every process inherits lock 5 from the main process; the handle is the lock's number,
 * so a process that reads the histories binds its own on first use. */
void lock_cpustats()
{
	if (MVK_MUTEX_NULL == cpustats_lock)
		mvk_mutex_create(&cpustats_lock, MVK_MUTEX_CPUSTATS, NULL);

	mvk_mutex_lock(cpustats_lock);
}

void unlock_cpustats()
{
	mvk_mutex_unlock(cpustats_lock);
}

/* with lock 5 held */
void append_sample(mvk_cpustat_t *cpustat, const uint64_t *counters)
{
	int index;

	if (MVK_MAX_COLLECTOR_HISTORY <= cpustat->h_count)
	{
		index = cpustat->h_first;

		if (MVK_MAX_COLLECTOR_HISTORY == ++cpustat->h_first)
			cpustat->h_first = 0;
	}
	else
	{
		index = (cpustat->h_first + cpustat->h_count++) % MVK_MAX_COLLECTOR_HISTORY;
	}

	if (NULL != counters)
	{
		for (int s = 0; s < MVK_CPU_STATE_COUNT; s++)
			cpustat->h_counter[s][index] = counters[s];

		cpustat->h_status[index] = 0;
	}
	else
	{
		cpustat->h_status[index] = 1;
	}
}

int ring_last(const mvk_cpustat_t *cpustat)
{
	return (cpustat->h_first + cpustat->h_count - 1) % MVK_MAX_COLLECTOR_HISTORY;
}

int refresh_kstat(mvk_cpustat_t *cpus)
{
	int count = cpu_count(), unplaced = 0;
	kid_t id;

	memset(ksp, 0, sizeof(kstat_t *) * (size_t) count);

	if (-1 == (id = kstat_chain_update(cpu_kc)))
	{
		mvk_log(LOG_LEVEL_ERR, "%s: kstat_chain_update() failed", __func__);
		return FAIL;
	}

	if (0 != id)
		cpu_kc_id = id;

	for (kstat_t *k = cpu_kc->chain; NULL != k; k = k->next)
	{
		int j;

		if (0 != strcmp(k->module, "cpu_stat"))
			continue;

		for (j = 1; j <= count; j++)
		{
			if (k->instance == cpus[j].cpu_num)
				break;

			if (MVK_CPUNUM_UNDEF == cpus[j].cpu_num)
			{
				cpus[j].cpu_num = k->instance;
				break;
			}
		}

		if (j > count)
			unplaced++;
		else
			ksp[j - 1] = k;
	}

	if (0 < unplaced && unplaced > unplaced_reported)
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "%d new processor(s) added. Restart Movrik agentd to enable collecting new data.",
		        unplaced - unplaced_reported);
		unplaced_reported = unplaced;
	}

	return SUCCEED;
}

/* The whole cycle is read first and appended under one hold of lock 5: the appends take
 * well under a microsecond together, while a lock operation per block is a system call
 * each. A reader sees every block either before or after the cycle. */
void update_cpustats(mvk_cpustat_t *cpus)
{
	int count = cpu_count();
	uint64_t totals[MVK_CPU_STATE_COUNT] = {0};

	if (NULL == cpu_kc)
	{
		lock_cpustats();
		for (int j = 0; j <= count; j++)
			append_sample(&cpus[j], NULL);
		unlock_cpustats();
		return;
	}

	for (int j = 1; j <= count; j++)
	{
		mvk_cpustat_t *block = &cpus[j];
		uint64_t *counters = samples[j - 1], previous[MVK_CPU_STATE_COUNT] = {0};
		const cpu_stat_t *stat;
		bool read = false;

		for (int attempt = 0; attempt <= MAX_READ_RETRIES && NULL != ksp[j - 1]; attempt++)
		{
			kid_t id = kstat_read(cpu_kc, ksp[j - 1], NULL);

			if (-1 != id && id == cpu_kc_id)
			{
				read = true;
				break;
			}

			if (SUCCEED != refresh_kstat(cpus))
				break;
		}

		sampled[j - 1] = read;

		if (!read)
			continue;

		stat = (const cpu_stat_t *) ksp[j - 1]->data;

		/* the previous sample, whatever its status: an unavailable one kept its counters */
		if (0 < block->h_count)
		{
			int last = ring_last(block);

			for (const auto &s : sampled_states)
				previous[s.state] = block->h_counter[s.state][last];
		}

		memset(counters, 0, sizeof(samples[0]));

		/* the kernel's counter wraps at 32 bits; its growth since the previous sample
		 * modulo 2^32 is what the 64-bit counter grows by */
		for (const auto &s : sampled_states)
		{
			uint32_t current = stat->cpu_sysinfo.cpu[s.tick];

			counters[s.state] =
			    previous[s.state] + (uint32_t) (current - (uint32_t) previous[s.state]);
			totals[s.state] += counters[s.state];
		}
	}

	lock_cpustats();

	for (int j = 1; j <= count; j++)
		append_sample(&cpus[j], sampled[j - 1] ? samples[j - 1] : NULL);

	append_sample(&cpus[0], totals);
	unlock_cpustats();
}
} // namespace

extern "C"
{
	void update_cpu_counters(mvk_cpustat_t *cpustat, const uint64_t *counters)
	{
		lock_cpustats();
		append_sample(cpustat, counters);
		unlock_cpustats();
	}

	int init_cpu_collector(mvk_cpustat_t *cpus)
	{
		int count = cpu_count();

		cpus[0].cpu_num = MVK_CPUNUM_ALL;

		for (int j = 1; j <= count; j++)
			cpus[j].cpu_num = MVK_CPUNUM_UNDEF;

		if (NULL == (cpu_kc = kstat_open()))
		{
			mvk_error("kstat_open() failed");
			exit(EXIT_FAILURE);
		}

		/* the sampler reads the processor states only, once a second for the agent's life */
		cpu_kc->cpu_stat_without_swap = 1;
		cpu_kc_id = cpu_kc->chain_id;
		ksp = (kstat_t **) mvk_calloc(NULL, (size_t) (0 < count ? count : 1), sizeof(kstat_t *));
		samples = (uint64_t(*)[MVK_CPU_STATE_COUNT]) mvk_calloc(
		    NULL, (size_t) (0 < count ? count : 1), sizeof(samples[0]));
		sampled = (bool *) mvk_calloc(NULL, (size_t) (0 < count ? count : 1), sizeof(bool));

		if (SUCCEED != refresh_kstat(cpus))
		{
			mvk_error("kstat_chain_update() failed");
			exit(EXIT_FAILURE);
		}

		return SUCCEED;
	}

	void free_cpu_collector(mvk_cpustat_t *cpus)
	{
		MVK_UNUSED(cpus);

		mvk_mutex_destroy(&cpustats_lock);

		if (NULL != cpu_kc)
		{
			kstat_close(cpu_kc);
			cpu_kc = NULL;
		}

		mvk_free(ksp);
		ksp = NULL;
		mvk_free(samples);
		samples = NULL;
		mvk_free(sampled);
		sampled = NULL;
		unplaced_reported = 0;
	}

	void collect_cpustat(mvk_cpustat_t *cpus)
	{
		update_cpustats(cpus);
	}

	int get_cpustat(mvk_agent_result_t *result, int cpu_num, int state, int mode)
	{
		mvk_collector_data_t *collector = get_collector();
		mvk_cpustat_t *cpustat = NULL;
		uint64_t total = 0, part = 0;
		int last, start;

		if (NULL == collector)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Collector is not started."));
			return SYSINFO_RET_FAIL;
		}

		if (0 > state || MVK_CPU_STATE_COUNT <= state || MVK_AVG1 > mode || MVK_AVG15 < mode)
			return SYSINFO_RET_FAIL;

		for (int i = 0; i <= collector->cpu_count; i++)
		{
			if (collector->cpus[i].cpu_num == cpu_num)
			{
				cpustat = &collector->cpus[i];
				break;
			}
		}

		if (NULL == cpustat)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Cannot obtain CPU information."));
			return SYSINFO_RET_FAIL;
		}

		/* nothing sampled yet, right after the collector started */
		if (0 == cpustat->h_count)
		{
			SET_DBL_RESULT(result, 0.0);
			return SYSINFO_RET_OK;
		}

		lock_cpustats();

		last = ring_last(cpustat);

		if (0 != cpustat->h_status[last])
		{
			unlock_cpustats();
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Cannot obtain CPU information."));
			return SYSINFO_RET_FAIL;
		}

		if (1 == cpustat->h_count)
		{
			for (int s = 0; s < MVK_CPU_STATE_COUNT; s++)
				total += cpustat->h_counter[s][last];

			part = cpustat->h_counter[state][last];
		}
		else
		{
			int window = window_samples[mode];

			if (window > cpustat->h_count - 1)
				window = cpustat->h_count - 1;

			if (0 > (start = last - window))
				start += MVK_MAX_COLLECTOR_HISTORY;

			/* the last sample is available, so this stops there at the latest */
			while (0 != cpustat->h_status[start])
			{
				if (MVK_MAX_COLLECTOR_HISTORY == ++start)
					start = 0;
			}

			for (int s = 0; s < MVK_CPU_STATE_COUNT; s++)
			{
				if (cpustat->h_counter[s][last] > cpustat->h_counter[s][start])
					total += cpustat->h_counter[s][last] - cpustat->h_counter[s][start];
			}

			if (cpustat->h_counter[state][last] > cpustat->h_counter[state][start])
				part = cpustat->h_counter[state][last] - cpustat->h_counter[state][start];
		}

		unlock_cpustats();

		SET_DBL_RESULT(result, 0 == total ? 0.0 : (double) part * 100.0 / (double) total);

		return SYSINFO_RET_OK;
	}

	int get_cpus(mvk_vector_uint64_pair_t *vector)
	{
		mvk_collector_data_t *collector = get_collector();

		if (NULL == collector)
			return FAIL;

		lock_cpustats();

		for (int i = 1; i <= collector->cpu_count; i++)
		{
			const mvk_cpustat_t *cpustat = &collector->cpus[i];
			mvk_uint64_pair_t pair;

			pair.first = (uint64_t) (int64_t) cpustat->cpu_num;

			/* before the first sample a processor with a record counts as online */
			if (0 == cpustat->h_count)
				pair.second = MVK_CPUNUM_UNDEF == cpustat->cpu_num ? MVK_CPU_STATUS_OFFLINE
				                                                   : MVK_CPU_STATUS_ONLINE;
			else
				pair.second = 0 == cpustat->h_status[ring_last(cpustat)]
				                  ? MVK_CPU_STATUS_ONLINE
				                  : MVK_CPU_STATUS_OFFLINE;

			mvk_vector_uint64_pair_append(vector, pair);
		}

		unlock_cpustats();

		return SUCCEED;
	}

	int mvk_kstat_init(mvk_kstat_t *kstat, char **error)
	{
		if (NULL == (mem_kc = kstat_open()))
		{
			*error = mvk_dsprintf(*error, "failed to open kstat: %s", mvk_strerror(errno));
			return FAIL;
		}

		mem_kc_id = mem_kc->chain_id;

		if (SUCCEED != mvk_kstat_refresh(error) ||
		    SUCCEED != mvk_mutex_create(&kstat_lock, MVK_MUTEX_KSTAT, error))
		{
			if (0 != kstat_close(mem_kc))
				mvk_log(LOG_LEVEL_DEBUG, "Failed to close kstat");

			mem_kc = NULL;
			kc_vminfo = NULL;

			return FAIL;
		}

		memset(kstat, 0, sizeof(*kstat));

		return SUCCEED;
	}

	int mvk_kstat_refresh(char **error)
	{
		kid_t id;

		if (-1 == (id = kstat_chain_update(mem_kc)))
		{
			*error =
			    mvk_dsprintf(*error, "failed to update kstat chain: %s", mvk_strerror(errno));
			return FAIL;
		}

		if (0 != id)
			mem_kc_id = id;

		if (NULL == (kc_vminfo = kstat_lookup(mem_kc, "unix", -1, "vminfo")))
		{
			*error = mvk_dsprintf(*error, "failed to find vminfo data: %s", mvk_strerror(errno));
			return FAIL;
		}

		return SUCCEED;
	}

	void mvk_kstat_destroy(void)
	{
		if (NULL == mem_kc)
		{
			mvk_log(LOG_LEVEL_DEBUG, "kc is NULL");
		}
		else
		{
			if (0 != kstat_close(mem_kc))
				mvk_log(LOG_LEVEL_DEBUG, "Failed to close kstat");

			mem_kc = NULL;
			kc_vminfo = NULL;
		}

		mvk_mutex_destroy(&kstat_lock);
	}

	void mvk_kstat_collect(mvk_kstat_t *kstat)
	{
		vminfo_t vminfo;
		char *error = NULL;
		kid_t id = -1;

		if (NULL != mem_kc && NULL != kc_vminfo)
			id = kstat_read(mem_kc, kc_vminfo, &vminfo);

		if (-1 == id || id != mem_kc_id)
		{
			if (-1 == id)
				mvk_log(LOG_LEVEL_DEBUG, "cannot collect kstat data, kstat_read: %s",
				        "(null)");

			if (NULL == mem_kc || SUCCEED != mvk_kstat_refresh(&error))
			{
				mvk_log(LOG_LEVEL_WARNING, "cannot collect kstat data, kstat_refresh: %s",
				        NULL == error ? "(null)" : error);
				mvk_free(error);
				return;
			}

			if (-1 == (id = kstat_read(mem_kc, kc_vminfo, &vminfo)) || id != mem_kc_id)
				return;
		}

		mvk_mutex_lock(kstat_lock);

		kstat->vminfo_index ^= 1;
		kstat->vminfo[kstat->vminfo_index].freemem = vminfo.freemem;
		kstat->vminfo[kstat->vminfo_index].updated = (uint64_t) time(NULL);

		mvk_log(LOG_LEVEL_DEBUG, "vm_index: %d, freemem: %llu, updates: %llu", kstat->vminfo_index,
		        (unsigned long long) vminfo.freemem, (unsigned long long) vminfo.updates);

		mvk_mutex_unlock(kstat_lock);
	}

	int mvk_kstat_get_freemem(uint64_t *bytes, char **error)
	{
		mvk_collector_data_t *collector = get_collector();
		const mvk_kstat_vminfo_t *last, *previous;
		int ret = FAIL;

		if (NULL == collector)
		{
			*error = mvk_strdup(*error, "Collector is not started.");
			return FAIL;
		}

		/* the handle number is inherited even by a process that never opened the sampler */
		if (MVK_MUTEX_NULL == kstat_lock)
			mvk_mutex_create(&kstat_lock, MVK_MUTEX_KSTAT, NULL);

		mvk_mutex_lock(kstat_lock);

		last = &collector->kstat.vminfo[collector->kstat.vminfo_index];
		previous = &collector->kstat.vminfo[collector->kstat.vminfo_index ^ 1];

		if (0 != previous->updated && previous->updated < last->updated)
		{
			long pagesize;

			errno = 0;

			if (-1 == (pagesize = sysconf(_SC_PAGESIZE)))
			{
				mvk_log(LOG_LEVEL_DEBUG, "sysconf(_SC_PAGESIZE) failed, errno is: %s",
				        mvk_strerror(errno));
			}
			else
			{
				*bytes = (last->freemem - previous->freemem) /
				         (last->updated - previous->updated) * (uint64_t) pagesize;
				ret = SUCCEED;
			}
		}
		else
		{
			mvk_log(LOG_LEVEL_DEBUG, "no new vminfo update is available");
		}

		mvk_mutex_unlock(kstat_lock);

		return ret;
	}
}
