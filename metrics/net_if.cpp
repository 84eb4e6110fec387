/* net.if.in, net.if.out, net.if.total, net.if.collisions, net.if.discovery,
 * net.tcp.listen and net.udp.listen. */
#include "metrics/net_if.h"
#include "common/common.h"
#include "common/numbers.h"
#include "json/writer.h"
#include "metrics/kstat.h"
#include "metrics/platform/kstat.h"
#include "metrics/platform/netstat.h"

#include <errno.h>
#include <net/if.h>
#include <string.h>

namespace
{
int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return SYSINFO_RET_FAIL;
}

int answer(mvk_agent_result_t *result, int ret, uint64_t value, char *error)
{
	if (SUCCEED != ret)
	{
		SET_MSG_RESULT(result, error);
		return SYSINFO_RET_FAIL;
	}

	SET_UI64_RESULT(result, value);
	return SYSINFO_RET_OK;
}

/* A counter that some drivers keep only in 32 bits: the 64-bit one reads 0 then. A
 * missing 64-bit counter is the answer as it is. */
int counter64(const char *if_name, const char *key64, const char *key32, uint64_t *value, char **error)
{
	if (SUCCEED != get_kstat_named_field(if_name, key64, value, error))
		return FAIL;

	if (0 == *value && SUCCEED != get_kstat_named_field(if_name, key32, value, error))
		return FAIL;

	return SUCCEED;
}

/* incoming plus outgoing; a 32-bit counter, when named, stands in for a 64-bit one
 * that reads 0, once both 64-bit ones were read */
int sum(const char *if_name, const char *in64, const char *in32, const char *out64, const char *out32,
        mvk_agent_result_t *result)
{
	uint64_t in, out;
	char *error = NULL;

	if (SUCCEED != get_kstat_named_field(if_name, in64, &in, &error) ||
	    SUCCEED != get_kstat_named_field(if_name, out64, &out, &error) ||
	    (NULL != in32 && 0 == in && SUCCEED != get_kstat_named_field(if_name, in32, &in, &error)) ||
	    (NULL != out32 && 0 == out && SUCCEED != get_kstat_named_field(if_name, out32, &out, &error)))
	{
		return answer(result, FAIL, 0, error);
	}

	return answer(result, SUCCEED, in + out, NULL);
}

int single(const char *if_name, const char *key, mvk_agent_result_t *result)
{
	uint64_t value = 0;
	char *error = NULL;
	int ret = get_kstat_named_field(if_name, key, &value, &error);

	return answer(result, ret, value, error);
}

int fallback(const char *if_name, const char *key64, const char *key32, mvk_agent_result_t *result)
{
	uint64_t value = 0;
	char *error = NULL;
	int ret = counter64(if_name, key64, key32, &value, &error);

	return answer(result, ret, value, error);
}

int net_if_in_bytes(const char *if_name, mvk_agent_result_t *result)
{
	return fallback(if_name, "rbytes64", "rbytes", result);
}

int net_if_in_packets(const char *if_name, mvk_agent_result_t *result)
{
	return fallback(if_name, "ipackets64", "ipackets", result);
}

int net_if_in_errors(const char *if_name, mvk_agent_result_t *result)
{
	return single(if_name, "ierrors", result);
}

int net_if_out_bytes(const char *if_name, mvk_agent_result_t *result)
{
	return fallback(if_name, "obytes64", "obytes", result);
}

int net_if_out_packets(const char *if_name, mvk_agent_result_t *result)
{
	return fallback(if_name, "opackets64", "opackets", result);
}

int net_if_out_errors(const char *if_name, mvk_agent_result_t *result)
{
	return single(if_name, "oerrors", result);
}

int net_if_total_bytes(const char *if_name, mvk_agent_result_t *result)
{
	return sum(if_name, "rbytes64", "rbytes", "obytes64", "obytes", result);
}

int net_if_total_packets(const char *if_name, mvk_agent_result_t *result)
{
	return sum(if_name, "ipackets64", "ipackets", "opackets64", "opackets", result);
}

int net_if_total_errors(const char *if_name, mvk_agent_result_t *result)
{
	return sum(if_name, "ierrors", NULL, "oerrors", NULL, result);
}

typedef int (*mode_func_t)(const char *if_name, mvk_agent_result_t *result);

/* bytes, packets, errors; the first is the default */
struct modes_t
{
	mode_func_t bytes, packets, errors;
};

constexpr modes_t in_modes = {net_if_in_bytes, net_if_in_packets, net_if_in_errors};
constexpr modes_t out_modes = {net_if_out_bytes, net_if_out_packets, net_if_out_errors};
constexpr modes_t total_modes = {net_if_total_bytes, net_if_total_packets, net_if_total_errors};

int interface_counter(const mvk_agent_request_t *request, const modes_t &modes, mvk_agent_result_t *result)
{
	const char *if_name, *mode;

	if (2 < request->nparam)
		return fail(result, "Too many parameters.");

	if (NULL == (if_name = get_rparam(request, 0)) || '\0' == *if_name)
		return fail(result, "Invalid first parameter.");

	mode = get_rparam(request, 1);

	if (NULL == mode || '\0' == *mode || 0 == strcmp(mode, "bytes"))
		return modes.bytes(if_name, result);

	if (0 == strcmp(mode, "packets"))
		return modes.packets(if_name, result);

	if (0 == strcmp(mode, "errors"))
		return modes.errors(if_name, result);

	return fail(result, "Invalid second parameter.");
}

int listening(const mvk_agent_request_t *request, int protocol, mvk_agent_result_t *result)
{
	const char *param;
	unsigned short port;
	uint64_t count;

	if (1 < request->nparam)
		return fail(result, "Too many parameters.");

	if (NULL == (param = get_rparam(request, 0)) ||
	    SUCCEED != mvk_is_uint_n_range(param, SIZE_MAX, &port, sizeof(port), 0, 0xffff))
	{
		return fail(result, "Invalid first parameter.");
	}

	if (SUCCEED != mvk_netstat_count_listening(protocol, port, &count))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot obtain listening socket information: %s",
		                                    mvk_strerror(errno)));
		return SYSINFO_RET_FAIL;
	}

	SET_UI64_RESULT(result, 0 < count ? 1 : 0);

	return SYSINFO_RET_OK;
}
} // namespace

extern "C"
{
	int get_kstat_named_field(const char *name, const char *key, uint64_t *value, char **error)
	{
		kstat_ctl_t *kc;
		kstat_t *kp, *min_kp = NULL;
		kstat_named_t *kn;
		int ret = FAIL;

		if (NULL == (kc = kstat_open()))
		{
			*error = mvk_dsprintf(NULL, "Cannot open kernel statistics facility: %s",
			                      mvk_strerror(errno));
			return FAIL;
		}

		/* an interface may show under several modules; the lowest instance is its own */
		for (kp = kc->chain; NULL != kp; kp = kp->next)
		{
			if (0 != strcmp(name, kp->name) || 0 != strcmp("net", kp->class_name))
				continue;

			if (NULL == min_kp || kp->instance < min_kp->instance)
				min_kp = kp;

			if (0 == min_kp->instance)
				break;
		}

		if (NULL == min_kp)
		{
			*error = mvk_dsprintf(
			    NULL, "Cannot look up interface \"%s\" in kernel statistics facility", name);
			goto out;
		}

		if (-1 == kstat_read(kc, min_kp, NULL))
		{
			*error = mvk_dsprintf(NULL, "Cannot read from kernel statistics facility: %s",
			                      mvk_strerror(errno));
			goto out;
		}

		if (NULL == (kn = (kstat_named_t *) kstat_data_lookup(min_kp, key)))
		{
			*error = mvk_dsprintf(NULL, "Cannot look up data in kernel statistics facility: %s",
			                      mvk_strerror(errno));
			goto out;
		}

		*value = get_kstat_numeric_value(kn);
		ret = SUCCEED;
	out:
		kstat_close(kc);

		return ret;
	}

	int net_if_in(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return interface_counter(request, in_modes, result);
	}

	int net_if_out(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return interface_counter(request, out_modes, result);
	}

	int net_if_total(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return interface_counter(request, total_modes, result);
	}

	int net_if_collisions(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *if_name;

		if (1 < request->nparam)
			return fail(result, "Too many parameters.");

		if (NULL == (if_name = get_rparam(request, 0)) || '\0' == *if_name)
			return fail(result, "Invalid first parameter.");

		return single(if_name, "collisions", result);
	}

	int net_if_discovery(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		struct if_nameindex *ni;
		mvk_json_t j;

		MVK_UNUSED(request);

		if (NULL == (ni = if_nameindex()))
		{
			SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot obtain system information: %s",
			                                    mvk_strerror(errno)));
			return SYSINFO_RET_FAIL;
		}

		mvk_json_initarray(&j, MVK_JSON_STAT_BUF_LEN);

		for (const struct if_nameindex *i = ni; 0 != i->if_index; i++)
		{
			mvk_json_addobject(&j, NULL);
			mvk_json_addstring(&j, "{#IFNAME}", i->if_name, MVK_JSON_TYPE_STRING);
			mvk_json_close(&j);
		}

		if_freenameindex(ni);
		mvk_json_close(&j);

		SET_STR_RESULT(result, mvk_strdup(NULL, j.buffer));
		mvk_json_free(&j);

		return SYSINFO_RET_OK;
	}

	int net_tcp_listen(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return listening(request, MVK_NETSTAT_TCP, result);
	}

	int net_udp_listen(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return listening(request, MVK_NETSTAT_UDP, result);
	}
}
