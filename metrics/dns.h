/* DNS metrics through the system's resolver library: whether a name server answers, its
 * answer records as sorted text lines, and how long it took, over UDP or TCP. TCP queries
 * run in a child process so that a hung connection never outlives the item's time-out. */
#ifndef MVK_METRICS_DNS_H
#define MVK_METRICS_DNS_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		const char *name;
		int type;
	} mvk_dns_type_t;

	int net_dns(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_dns_record(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int net_dns_perf(mvk_agent_request_t *request, mvk_agent_result_t *result);

	int dns_query_short(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int dns_query_long(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int dns_query_perf(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int dns_query(mvk_agent_request_t *request, mvk_agent_result_t *result, int kind);
	int dns_query_is_tcp(mvk_agent_request_t *request);

	/* the answer records of a reply of len bytes as sorted text lines: SUCCEED with an
	 * allocated text, or FAIL with an allocated message; nothing past len is read */
	int mvk_dns_decode_reply(const unsigned char *reply, size_t len, char **text, char **error);

	int mvk_ip_reverse(const char *ip, char **reversed, char **error);

#ifdef __cplusplus
}
#endif

#endif
