/* The process metrics: how many processes match a selection, how much memory they
 * hold, and how much CPU time they used lately according to the collector. They read
 * /proc or the collector's statistics and change nothing outside the result. */
#ifndef MVK_METRICS_PROC_H
#define MVK_METRICS_PROC_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int proc_num(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int proc_mem(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int proc_cpu_util(mvk_agent_request_t *request, mvk_agent_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
