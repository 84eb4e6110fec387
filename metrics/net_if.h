/* Network interface counters and names, and whether a local TCP or UDP port is in use.
 * They read the kernel's statistics and socket tables and change nothing outside the
 * result. */
#ifndef MVK_METRICS_NET_IF_H
#define MVK_METRICS_NET_IF_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	int net_if_in(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_if_out(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_if_total(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_if_collisions(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_if_discovery(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_tcp_listen(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_udp_listen(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* one named counter of the interface's "net" statistic; -1 with an allocated message */
	int get_kstat_named_field(const char *name, const char *key, uint64_t *value, char **error);

#ifdef __cplusplus
}
#endif

#endif
