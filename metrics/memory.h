/* vm.memory.size: total, used and available physical memory from the system
 * configuration and the collector's free-memory sampler. It changes nothing outside
 * the result. */
#ifndef MVK_METRICS_MEMORY_H
#define MVK_METRICS_MEMORY_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int vm_memory_size(mvk_agent_request_t *request, mvk_agent_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
