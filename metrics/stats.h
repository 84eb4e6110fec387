/* The movrik.stats item: asks a monitoring server or proxy for its internal statistics
 * in one framed JSON exchange and hands back the whole reply. It interprets nothing of
 * the statistics themselves. */
#ifndef MVK_METRICS_STATS_H
#define MVK_METRICS_STATS_H

#include "comms/socket.h"
#include "json/writer.h"
#include "metrics/request.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int movrik_stats(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* SUCCEED when the result holds no message afterwards, FAIL otherwise */
	int mvk_get_remote_movrik_stats(const char *ip, unsigned short port, int timeout,
	                                mvk_agent_result_t *result);
	int mvk_get_remote_movrik_stats_queue(const char *ip, unsigned short port, const char *from,
	                                      const char *to, int timeout, mvk_agent_result_t *result);

	void get_remote_movrik_stats(const mvk_json_t *json, const char *ip, unsigned short port, int timeout,
	                             mvk_agent_result_t *result);
	/* the request and its reply on a socket already connected to the peer, which the
	 * caller closes */
	void exchange_remote_movrik_stats(mvk_socket_t *s, const mvk_json_t *json,
	                                  mvk_agent_result_t *result);
	int check_response(const char *response, mvk_agent_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
