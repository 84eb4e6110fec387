/* Disk device statistics kept by the collector for devices that loadable modules
 * register by name: a ring of 901 samples of six counters and their rates over 60, 300
 * and 900 seconds. This platform's sampling hook delivers nothing, so rings stay empty. */
#ifndef MVK_METRICS_DISKDEVICES_H
#define MVK_METRICS_DISKDEVICES_H

#include "metrics/collector.h"

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* the records live in shared memory that may move: an address holds only until the
	 * next add or lookup by any process */
	mvk_single_diskdevice_data_t *collector_diskdevice_add(const char *devname);
	mvk_single_diskdevice_data_t *collector_diskdevice_get(const char *devname);

	/* collector process, while the disk statistics segment exists */
	void collect_stats_diskdevices(void);
	void process_diskstat(mvk_single_diskdevice_data_t *device);
	void apply_diskstat(mvk_single_diskdevice_data_t *device, time_t now,
	                    const uint64_t values[MVK_DISKDEVICE_VALUE_COUNT]);

	/* the platform hook: 0 with the six counters, or -1 */
	int mvk_get_diskstat(const char *devname, uint64_t values[MVK_DISKDEVICE_VALUE_COUNT]);

#ifdef __cplusplus
}
#endif

#endif
