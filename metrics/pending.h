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

	MVK_PENDING_HANDLER(net_tcp_listen);
	MVK_PENDING_HANDLER(net_udp_listen);
	MVK_PENDING_HANDLER(net_if_in);
	MVK_PENDING_HANDLER(net_if_out);
	MVK_PENDING_HANDLER(net_if_total);
	MVK_PENDING_HANDLER(net_if_collisions);
	MVK_PENDING_HANDLER(net_if_discovery);
	MVK_PENDING_HANDLER(proc_cpu_util);
	MVK_PENDING_HANDLER(proc_num);
	MVK_PENDING_HANDLER(proc_mem);

#undef MVK_PENDING_HANDLER

#ifdef __cplusplus
}
#endif

#endif
