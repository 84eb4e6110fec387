/* The collector worker and its System V segment: the header every process inherits, the
 * CPU history blocks after it, the disk statistics segment and the locks that guard
 * them. The samplers that fill the blocks live in their own files. */
#ifndef MVK_METRICS_COLLECTOR_H
#define MVK_METRICS_COLLECTOR_H

#include "runtime/shmem.h"
#include "runtime/threads.h"

#include <stdint.h>

/* one sample a second: fifteen minutes plus the sample they are measured from */
#define MVK_MAX_COLLECTOR_HISTORY 901
#define MVK_CPU_STATE_COUNT 10

typedef struct
{
	uint64_t h_counter[MVK_CPU_STATE_COUNT][MVK_MAX_COLLECTOR_HISTORY];
	uint8_t h_status[MVK_MAX_COLLECTOR_HISTORY];
	int h_first;
	int h_count;
	int cpu_num;
} mvk_cpustat_t;

typedef struct
{
	uint64_t freemem;
	uint64_t updated;
} mvk_kstat_vminfo_t;

typedef struct
{
	mvk_kstat_vminfo_t vminfo[2];
	int vminfo_index;
} mvk_kstat_t;

typedef struct
{
	mvk_cpustat_t *cpus;
	int cpu_count;
	int diskstat_shmid;
	mvk_dshm_t procstat;
	mvk_kstat_t kstat;
} mvk_collector_data_t;

#define MVK_DISKDEVICE_NAME_LEN 32
#define MVK_DISKDEVICE_VALUE_COUNT 6
#define MVK_DISKDEVICE_RATE_COUNT 3
#define MVK_MAX_DISKDEVICES 1024

typedef struct
{
	char name[MVK_DISKDEVICE_NAME_LEN];
	int index;
	int ticks_since_polled;
	int64_t clock[MVK_MAX_COLLECTOR_HISTORY];
	uint64_t values[MVK_DISKDEVICE_VALUE_COUNT][MVK_MAX_COLLECTOR_HISTORY];
	double rates[MVK_DISKDEVICE_VALUE_COUNT][MVK_DISKDEVICE_RATE_COUNT];
} mvk_single_diskdevice_data_t;

/* the disk statistics segment: the count header, then max_diskdev device records */
typedef struct
{
	int count;
	int max_diskdev;
	mvk_single_diskdevice_data_t devices[1];
} mvk_diskdevices_data_t;

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_init_collector_data(char **error);
	void mvk_free_collector_data(void);
	void mvk_collector_thread(mvk_thread_args_t *args) __attribute__((noreturn));

	int cpu_collector_started(void);
	mvk_collector_data_t *get_collector(void);
	int diskdevice_collector_started(void);
	mvk_diskdevices_data_t *get_diskdevices(void);
	void stats_lock_diskstats(void);
	void stats_unlock_diskstats(void);
	int mvk_get_cpu_num(void);

	/* each called with lock 6 held; resource failures end the process */
	void diskstat_shm_init(void);
	void diskstat_shm_reattach(void);
	void diskstat_shm_extend(void);

#ifdef __cplusplus
}
#endif

#endif
