/* Metrics that walk a directory tree depth-first: the total size of its entries, the
 * number of entries passing name, type, size and age filters, and a JSON list of them.
 * Each walk runs in a forked child under the item's time-out; nothing is ever changed. */
#ifndef MVK_METRICS_DIR_H
#define MVK_METRICS_DIR_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* a directory waiting to be listed; the root has depth 0. It is opened by its name
	 * relative to its parent, so only the root holds a whole path */
	typedef struct
	{
		int depth;
		char *name;
	} mvk_dir_list_item_t;

	/* a regular file with more than one hard link that was already counted */
	typedef struct
	{
		uint64_t st_dev;
		uint64_t st_ino;
	} mvk_dir_descriptor_t;

	int vfs_dir_size(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_dir_count(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_dir_get(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* the bodies, run in the calling process */
	int vfs_dir_size_local(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_dir_count_local(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int vfs_dir_get_local(mvk_agent_request_t *request, mvk_agent_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
