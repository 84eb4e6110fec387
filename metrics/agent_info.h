/* Metrics that identify the agent itself: its host name and metadata, its liveness, its
 * variant and version, and the Modbus key, which this build cannot serve. They read
 * settings through the configuration getters and change nothing outside the result. */
#ifndef MVK_METRICS_AGENT_INFO_H
#define MVK_METRICS_AGENT_INFO_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int agent_hostname(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int agent_hostmetadata(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int agent_ping(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int agent_variant(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int agent_version(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int modbus_get(mvk_agent_request_t *request, mvk_agent_result_t *result);

	int mvk_init_modbus(void);
	void mvk_deinit_modbus(void);

#ifdef __cplusplus
}
#endif

#endif
