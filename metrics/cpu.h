/* CPU metrics: the processor count, utilisation by state from the collector's
 * histories, the load average, context switches and interrupts since boot, and the
 * discovery of processors with their online state. They change nothing outside the
 * result. */
#ifndef MVK_METRICS_CPU_H
#define MVK_METRICS_CPU_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int system_cpu_num(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_cpu_util(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_cpu_load(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_cpu_switches(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_cpu_intr(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_cpu_discovery(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* "online", "offline" or "unknown" */
	const char *get_cpu_status_string(int status);

#ifdef __cplusplus
}
#endif

#endif
