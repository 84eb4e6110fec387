/* system.run, which runs the command a server names and answers its output or starts
 * it detached, and the handler of keys that exist only as active checks. Whether a
 * server may ask for system.run is the key access rules' decision, not this file's. */
#ifndef MVK_METRICS_SYSTEM_RUN_H
#define MVK_METRICS_SYSTEM_RUN_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int system_run_local(mvk_agent_request_t *request, mvk_agent_result_t *result, int level);
	int system_run(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_run_no_remote(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int only_active(mvk_agent_request_t *request, mvk_agent_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
