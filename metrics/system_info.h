/* Metrics that identify the host: its names, local time, user count, kernel and
 * architecture, boot time, uptime and process limit. They read the system and change
 * nothing outside the result. */
#ifndef MVK_METRICS_SYSTEM_INFO_H
#define MVK_METRICS_SYSTEM_INFO_H

#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int system_hostname(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_localtime(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_users_num(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_uname(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_sw_arch(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_boottime(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int system_uptime(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int kernel_maxproc(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* applies the type and transform parameters of system.hostname to *hostname, an
	 * allocated text that may be replaced */
	int hostname_handle_params(mvk_agent_request_t *request, mvk_agent_result_t *result, char **hostname);
	void get_fqdn(char **hostname);

#ifdef __cplusplus
}
#endif

#endif
