/* Disk I/O metrics: bytes and operations read and written since boot, for one device
 * or summed over every disk, read straight from the kernel statistics. They change
 * nothing outside the result. */
#ifndef MVK_METRICS_DISKIO_H
#define MVK_METRICS_DISKIO_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		uint64_t nread;
		uint64_t nwritten;
		uint64_t reads;
		uint64_t writes;
	} mvk_disk_counters_t;

	int vfs_dev_read(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_dev_write(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* the counters of the named I/O record, or summed over every disk for the empty
	 * name: SYSINFO_RET_OK, or SYSINFO_RET_FAIL with an allocated message */
	int get_kstat_io(const char *name, mvk_disk_counters_t *counters, char **error);

#ifdef __cplusplus
}
#endif

#endif
