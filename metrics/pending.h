/* Handlers of built-in keys whose metrics this build does not have yet. Each fails with
 * one plain message; the file that brings a metric takes its declaration and removes
 * the stand-in here. */
#ifndef MVK_METRICS_PENDING_H
#define MVK_METRICS_PENDING_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_PENDING_HANDLER(name) int name(mvk_agent_request_t *request, mvk_agent_result_t *result)

	MVK_PENDING_HANDLER(vm_memory_size);
	MVK_PENDING_HANDLER(system_cpu_switches);
	MVK_PENDING_HANDLER(system_cpu_intr);
	MVK_PENDING_HANDLER(system_cpu_util);
	MVK_PENDING_HANDLER(system_cpu_load);
	MVK_PENDING_HANDLER(system_cpu_num);
	MVK_PENDING_HANDLER(system_cpu_discovery);

#undef MVK_PENDING_HANDLER

#ifdef __cplusplus
}
#endif

#endif
