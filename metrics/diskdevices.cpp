/* Registration, lookup and sampling of disk devices in the disk statistics segment.
 * Every operation holds lock 6 and revalidates this process's attachment first, since
 * another process may have moved the segment to a larger one. */
#include "metrics/diskdevices.h"
#include "common/common.h"

#include <string.h>

namespace
{
/* a device nobody looked up for three hours of samples is dropped */
constexpr int MAX_TICKS_SINCE_POLLED = 10799;

constexpr int windows[MVK_DISKDEVICE_RATE_COUNT] = {60, 300, 900};

/* takes lock 6 and makes sure this process sees the current segment */
void lock_and_attach()
{
	stats_lock_diskstats();

	if (-1 == get_collector()->diskstat_shmid)
		diskstat_shm_init();
	else
		diskstat_shm_reattach();
}
/* an add or a lookup: the body runs on the current segment under lock 6 */
template <typename F>
mvk_single_diskdevice_data_t *with_devices(const char *function, const char *devname, F &&body)
{
	mvk_single_diskdevice_data_t *device = NULL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() devname:'%s'", function, devname);

	if (NULL != get_collector())
	{
		lock_and_attach();
		device = body(get_diskdevices());
		stats_unlock_diskstats();
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%p", function, (void *) device);

	return device;
}
} // namespace

extern "C"
{
	int mvk_get_diskstat(const char *devname, uint64_t values[MVK_DISKDEVICE_VALUE_COUNT])
	{
		MVK_UNUSED(devname);
		MVK_UNUSED(values);

		/* this platform's disk metrics read the kernel statistics directly */
		return -1;
	}

	void apply_diskstat(mvk_single_diskdevice_data_t *device, time_t now,
	                    const uint64_t values[MVK_DISKDEVICE_VALUE_COUNT])
	{
		device->index = (device->index + 1) % MVK_MAX_COLLECTOR_HISTORY;
		device->clock[device->index] = now;

		for (int v = 0; v < MVK_DISKDEVICE_VALUE_COUNT; v++)
			device->values[v][device->index] = values[v];

		for (int w = 0; w < MVK_DISKDEVICE_RATE_COUNT; w++)
		{
			int oldest = -1;

			for (int i = 0; i < MVK_MAX_COLLECTOR_HISTORY; i++)
			{
				if (0 == device->clock[i] || device->clock[i] < now - windows[w])
					continue;

				if (-1 == oldest || device->clock[i] < device->clock[oldest])
					oldest = i;
			}

			for (int v = 0; v < MVK_DISKDEVICE_VALUE_COUNT; v++)
			{
				if (-1 == oldest || device->clock[oldest] == now)
				{
					device->rates[v][w] = 0.0;
					continue;
				}

				device->rates[v][w] = (double) (values[v] - device->values[v][oldest]) /
				                      (double) (now - device->clock[oldest]);
			}
		}
	}

	void process_diskstat(mvk_single_diskdevice_data_t *device)
	{
		uint64_t values[MVK_DISKDEVICE_VALUE_COUNT];
		time_t now = time(NULL);

		if (0 != mvk_get_diskstat(device->name, values))
			return;

		apply_diskstat(device, now, values);
		device->ticks_since_polled++;
	}

	mvk_single_diskdevice_data_t *collector_diskdevice_add(const char *devname)
	{
		return with_devices(__func__, devname,
		                    [&](mvk_diskdevices_data_t *devices)
		                    {
			                    mvk_single_diskdevice_data_t *device;

			                    if (MVK_MAX_DISKDEVICES == devices->count)
			                    {
				                    mvk_log(LOG_LEVEL_DEBUG, "%s() collector is full",
				                            "collector_diskdevice_add");
				                    return (mvk_single_diskdevice_data_t *) NULL;
			                    }

			                    if (devices->count == devices->max_diskdev)
			                    {
				                    diskstat_shm_extend();
				                    devices = get_diskdevices();
			                    }

			                    device = &devices->devices[devices->count];
			                    memset(device, 0, sizeof(*device));
			                    mvk_strlcpy(device->name, devname, sizeof(device->name));
			                    device->index = -1;
			                    device->ticks_since_polled = 0;
			                    devices->count++;

			                    process_diskstat(device);

			                    return device;
		                    });
	}

	mvk_single_diskdevice_data_t *collector_diskdevice_get(const char *devname)
	{
		return with_devices(__func__, devname,
		                    [&](mvk_diskdevices_data_t *devices)
		                    {
			                    for (int i = 0; i < devices->count; i++)
			                    {
				                    if (0 == strcmp(devname, devices->devices[i].name))
				                    {
					                    devices->devices[i].ticks_since_polled = 0;
					                    mvk_log(LOG_LEVEL_DEBUG, "%s() device '%s' found",
					                            "collector_diskdevice_get", devname);
					                    return &devices->devices[i];
				                    }
			                    }

			                    return (mvk_single_diskdevice_data_t *) NULL;
		                    });
	}

	void collect_stats_diskdevices(void)
	{
		mvk_diskdevices_data_t *devices;

		stats_lock_diskstats();
		diskstat_shm_reattach();
		devices = get_diskdevices();

		for (int i = 0; i < devices->count; i++)
		{
			process_diskstat(&devices->devices[i]);

			if (MAX_TICKS_SINCE_POLLED >= devices->devices[i].ticks_since_polled)
				continue;

			/* the next record moves into this place, so look at it again */
			memmove(&devices->devices[i], &devices->devices[i + 1],
			        sizeof(mvk_single_diskdevice_data_t) * (size_t) (devices->count - i - 1));
			devices->count--;
			i--;
		}

		stats_unlock_diskstats();
	}
}
