/* Metrics that may block past any time-out run in a forked child that sends its result
 * back through a pipe; the caller waits under an alarm and kills the child when the time
 * is up. The record never leaves the host. */
#ifndef MVK_METRICS_THREADED_H
#define MVK_METRICS_THREADED_H

#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_execute_threaded_metric(mvk_metric_func_t metric_func, mvk_agent_request_t *request,
	                                mvk_agent_result_t *result);

	void serialize_agent_result(char **data, size_t *data_alloc, size_t *data_offset, int agent_ret,
	                            mvk_agent_result_t *result);
	int deserialize_agent_result(char *data, size_t data_len, mvk_agent_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
