/* The collector's shared segment (created and marked for removal before the workers
 * fork), the collector worker's one-second loop, and the disk statistics segment that
 * grows when devices are registered. */
#include "metrics/collector.h"
#include "metrics/cpustat.h"
#include "metrics/diskdevices.h"

#include "common/codes.h"
#include "common/common.h"
#include "common/time.h"
#include "metrics/procstat.h"
#include "runtime/log_sink.h"
#include "runtime/mutex.h"
#include "runtime/profiler.h"
#include "runtime/setproctitle.h"
#include "runtime/sighandler.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

static mvk_collector_data_t *collector = NULL;
static mvk_diskdevices_data_t *diskdevices = NULL;
static int my_diskstat_shmid = -1;

static mvk_mutex_t diskstats_lock = MVK_MUTEX_NULL;
static mvk_mutex_t cpustats_lock = MVK_MUTEX_NULL;

#define DISKSTAT_SHM_SIZE(records)                                                                           \
	(offsetof(mvk_diskdevices_data_t, devices) +                                                         \
	 sizeof(mvk_single_diskdevice_data_t) * (size_t) (records))

int cpu_collector_started(void)
{
	return NULL != collector ? 1 : 0;
}

mvk_collector_data_t *get_collector(void)
{
	return collector;
}

int diskdevice_collector_started(void)
{
	return NULL != collector && -1 != collector->diskstat_shmid ? 1 : 0;
}

mvk_diskdevices_data_t *get_diskdevices(void)
{
	return diskdevices;
}

void stats_lock_diskstats(void)
{
	mvk_mutex_lock(diskstats_lock);
}

void stats_unlock_diskstats(void)
{
	mvk_mutex_unlock(diskstats_lock);
}

int mvk_get_cpu_num(void)
{
	long ncpu = sysconf(_SC_NPROCESSORS_CONF);

	if (0 >= ncpu)
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot determine number of CPUs, assuming 1");
		return 1;
	}

	return (int) ncpu;
}

int mvk_init_collector_data(char **error)
{
	int cpu_count = mvk_get_cpu_num(), shmid;
	size_t size = sizeof(mvk_collector_data_t) + sizeof(mvk_cpustat_t) * (size_t) (cpu_count + 1);
	void *addr;

	if (-1 == (shmid = mvk_shm_create(size)))
	{
		*error = mvk_strdup(*error, "cannot allocate shared memory for collector");
		return FAIL;
	}

	if ((void *) -1 == (addr = shmat(shmid, NULL, 0)))
	{
		*error = mvk_dsprintf(*error, "cannot attach shared memory for collector: %s",
		                      mvk_strerror(errno));
		mvk_shm_destroy(shmid);
		return FAIL;
	}

	/* marked now, the segment vanishes with the last attached process however the agent ends */
	if (-1 == mvk_shm_destroy(shmid))
	{
		*error = mvk_strdup(*error, "cannot mark the new shared memory for destruction.");
		shmdt(addr);
		return FAIL;
	}

	collector = (mvk_collector_data_t *) addr;
	collector->cpus = (mvk_cpustat_t *) (collector + 1);
	collector->cpu_count = cpu_count;
	collector->diskstat_shmid = -1;

	/* the process statistics region starts without a segment */
	mvk_procstat_init();

	if (SUCCEED != mvk_mutex_create(&diskstats_lock, MVK_MUTEX_DISKSTATS, error) ||
	    SUCCEED != mvk_mutex_create(&cpustats_lock, MVK_MUTEX_CPUSTATS, error))
	{
		return FAIL;
	}

	return mvk_kstat_init(&collector->kstat, error);
}

void mvk_free_collector_data(void)
{
	if (NULL == collector)
		return;

	mvk_procstat_destroy();

	if (-1 != collector->diskstat_shmid)
	{
		if (-1 == shmctl(collector->diskstat_shmid, IPC_RMID, NULL))
		{
			mvk_log(LOG_LEVEL_WARNING,
			        "cannot remove shared memory for disk statistics collector: %s",
			        mvk_strerror(errno));
		}

		if (NULL != diskdevices)
			shmdt(diskdevices);

		diskdevices = NULL;
		my_diskstat_shmid = -1;
		collector->diskstat_shmid = -1;
	}

	mvk_mutex_destroy(&diskstats_lock);
	mvk_mutex_destroy(&cpustats_lock);
	mvk_kstat_destroy();

	shmdt(collector);
	collector = NULL;
}

void diskstat_shm_init(void)
{
	size_t size = DISKSTAT_SHM_SIZE(1);

	/* not marked for removal: processes attach it later by identifier */
	if (-1 == (collector->diskstat_shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600)))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot allocate shared memory for disk statistics collector");
		exit(EXIT_FAILURE);
	}

	if ((void *) -1 ==
	    (diskdevices = (mvk_diskdevices_data_t *) shmat(collector->diskstat_shmid, NULL, 0)))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot attach shared memory for disk statistics collector: %s",
		        mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	diskdevices->count = 0;
	diskdevices->max_diskdev = 1;
	my_diskstat_shmid = collector->diskstat_shmid;

	mvk_log(LOG_LEVEL_DEBUG,
	        "diskstat_shm_init() allocated initial shm segment id:%d for disk statistics collector",
	        collector->diskstat_shmid);
}

void diskstat_shm_reattach(void)
{
	int old_shmid = my_diskstat_shmid;

	if (my_diskstat_shmid == collector->diskstat_shmid)
		return;

	if (NULL != diskdevices && -1 == shmdt(diskdevices))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot detach from disk statistics collector shared memory: %s",
		        mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	if ((void *) -1 ==
	    (diskdevices = (mvk_diskdevices_data_t *) shmat(collector->diskstat_shmid, NULL, 0)))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot attach shared memory for disk statistics collector: %s",
		        mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	my_diskstat_shmid = collector->diskstat_shmid;
	mvk_log(LOG_LEVEL_DEBUG, "diskstat_shm_reattach() switched shm id from %d to %d", old_shmid,
	        my_diskstat_shmid);
}

void diskstat_shm_extend(void)
{
	int old_max = diskdevices->max_diskdev, new_max, new_shmid, old_shmid = collector->diskstat_shmid;
	size_t old_size, new_size;
	mvk_diskdevices_data_t *new_diskdevices;

	if (4 > old_max)
		new_max = old_max + 1;
	else if (256 > old_max)
		new_max = old_max * 2;
	else
		new_max = old_max + 256;

	old_size = DISKSTAT_SHM_SIZE(old_max);
	new_size = DISKSTAT_SHM_SIZE(new_max);

	if (-1 == (new_shmid = shmget(IPC_PRIVATE, new_size, IPC_CREAT | IPC_EXCL | 0600)))
	{
		mvk_log(LOG_LEVEL_CRIT,
		        "cannot allocate shared memory for extending disk statistics collector");
		exit(EXIT_FAILURE);
	}

	if ((void *) -1 == (new_diskdevices = (mvk_diskdevices_data_t *) shmat(new_shmid, NULL, 0)))
	{
		mvk_log(LOG_LEVEL_CRIT,
		        "cannot attach shared memory for extending disk statistics collector: %s",
		        mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	memcpy(new_diskdevices, diskdevices, old_size);
	new_diskdevices->max_diskdev = new_max;

	if (-1 == shmdt(diskdevices))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot detach from disk statistics collector shared memory");
		exit(EXIT_FAILURE);
	}

	if (-1 == shmctl(old_shmid, IPC_RMID, NULL))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot destroy old disk statistics collector shared memory");
		exit(EXIT_FAILURE);
	}

	diskdevices = new_diskdevices;
	collector->diskstat_shmid = new_shmid;
	my_diskstat_shmid = new_shmid;

	mvk_log(LOG_LEVEL_DEBUG,
	        "End of %s() extended diskstat shared memory: old_max:%d new_max:%d old_size:%llu "
	        "new_size:%llu old_shmid:%d new_shmid:%d",
	        __func__, old_max, new_max, (unsigned long long) old_size, (unsigned long long) new_size,
	        old_shmid, new_shmid);
}

void mvk_collector_thread(mvk_thread_args_t *args)
{
	unsigned char process_type = args->process_type;
	int process_num = args->process_num;

	mvk_log(LOG_LEVEL_INFORMATION, "agent #%d started [collector]", args->server_num);
	mvk_free(args);

	/* a failure here prints its own message and ends the collector, which stops the agent */
	init_cpu_collector(collector->cpus);

	while (MVK_IS_RUNNING())
	{
		double now = mvk_time();

		__mvk_update_env(now);
		mvk_prof_update(get_process_type_string(process_type), now);

		mvk_setproctitle("collector [processing data]");
		if (0 != cpu_collector_started())
			collect_cpustat(collector->cpus);

		if (0 != diskdevice_collector_started())
			collect_stats_diskdevices();

		mvk_procstat_collect();
		mvk_kstat_collect(&collector->kstat);
		mvk_setproctitle("collector [idle 1 sec]");
		sleep(1);
	}

	mvk_setproctitle("%s #%d [terminated]", get_process_type_string(process_type), process_num);

	for (;;)
		sleep(60);
}
