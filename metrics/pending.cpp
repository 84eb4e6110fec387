/* Stand-in handlers for built-in keys whose metrics this build does not have yet. */
#include "metrics/pending.h"
#include "common/common.h"

namespace
{
constexpr const char pending_message[] = "This item is not supported by this build yet.";

int pending(mvk_agent_result_t *result)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, pending_message));
	return SYSINFO_RET_FAIL;
}
} // namespace

/* one line per handler, so the file that brings a metric deletes exactly its line */
#define PENDING(name)                                                                                        \
	int name(mvk_agent_request_t *request, mvk_agent_result_t *result)                                   \
	{                                                                                                    \
		MVK_UNUSED(request);                                                                         \
		return pending(result);                                                                      \
	}

extern "C"
{
	PENDING(net_tcp_listen)
	PENDING(net_udp_listen)
	PENDING(net_if_in)
	PENDING(net_if_out)
	PENDING(net_if_total)
	PENDING(net_if_collisions)
	PENDING(net_if_discovery)
	PENDING(proc_cpu_util)
	PENDING(proc_num)
	PENDING(proc_mem)
}
