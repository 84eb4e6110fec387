/* The collector's two samplers: per-processor histories of CPU-state ticks with the
 * utilisation over 1, 5 and 15 minutes, and the free-memory sampler with the average
 * free memory between its last two samples. Only the collector process writes them. */
#ifndef MVK_METRICS_CPUSTAT_H
#define MVK_METRICS_CPUSTAT_H

#include "common/vector.h"
#include "metrics/collector.h"
#include "metrics/result.h"

#include <stdint.h>

/* CPU states of a history block; this platform fills user, system, idle and iowait */
#define MVK_CPU_STATE_USER 0
#define MVK_CPU_STATE_SYSTEM 1
#define MVK_CPU_STATE_IDLE 3
#define MVK_CPU_STATE_IOWAIT 5

/* windows of 60, 300 and 900 samples */
#define MVK_AVG1 0
#define MVK_AVG5 1
#define MVK_AVG15 2

/* cpu_num of the block that stands for all processors */
#define MVK_CPUNUM_ALL -2
/* cpu_num of a block that no processor has been bound to */
#define MVK_CPUNUM_UNDEF -1

#define MVK_CPU_STATUS_ONLINE 0
#define MVK_CPU_STATUS_OFFLINE 1
#define MVK_CPU_STATUS_UNKNOWN 2

#ifdef __cplusplus
extern "C"
{
#endif

	/* collector process: failures to reach the kernel statistics end the process */
	int init_cpu_collector(mvk_cpustat_t *cpus);
	void free_cpu_collector(mvk_cpustat_t *cpus);
	void collect_cpustat(mvk_cpustat_t *cpus);
	/* appends one sample to a block, unavailable when counters is null */
	void update_cpu_counters(mvk_cpustat_t *cpustat, const uint64_t *counters);

	/* any process: SYSINFO_RET_OK with a double value, or SYSINFO_RET_FAIL */
	int get_cpustat(mvk_agent_result_t *result, int cpu_num, int state, int mode);
	/* one (cpu_num, status) pair per processor block: 0, or -1 without a collector */
	int get_cpus(mvk_vector_uint64_pair_t *vector);

	/* free-memory sampler: opened by the main process, sampled by the collector */
	int mvk_kstat_init(mvk_kstat_t *kstat, char **error);
	int mvk_kstat_refresh(char **error);
	void mvk_kstat_destroy(void);
	void mvk_kstat_collect(mvk_kstat_t *kstat);
	/* 0 with the average free bytes; -1, with a text only when there is no collector */
	int mvk_kstat_get_freemem(uint64_t *bytes, char **error);

#ifdef __cplusplus
}
#endif

#endif
