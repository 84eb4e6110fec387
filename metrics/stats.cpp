/* The internal-statistics exchange with a server or proxy and the check of its reply. */
#include "metrics/stats.h"

#include "common/common.h"
#include "common/numbers.h"
#include "comms/framing.h"
#include "comms/tcp.h"
#include "json/reader.h"
#include "metrics/sysinfo_config.h"

#include <string.h>

namespace
{
constexpr unsigned short default_trapper_port = 10051;
constexpr size_t tag_value_len = 2048;

void set_error(mvk_agent_result_t *result, const char *reason)
{
	SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot obtain internal statistics: %s", reason));
}

int exchange(mvk_json_t *json, const char *ip, unsigned short port, int timeout, mvk_agent_result_t *result)
{
	get_remote_movrik_stats(json, ip, port, timeout, result);
	mvk_json_free(json);

	return ISSET_MSG(result) ? FAIL : SUCCEED;
}
} // namespace

extern "C"
{
	int check_response(const char *response, mvk_agent_result_t *result)
	{
		mvk_json_brackets_t jp;
		char buffer[tag_value_len];

		if (SUCCEED != mvk_json_open(response, &jp))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Value should be a JSON object."));
			return FAIL;
		}

		if (SUCCEED != mvk_json_value_by_name(&jp, "response", buffer, sizeof(buffer), NULL))
		{
			SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot find tag: %s.", "response"));
			return FAIL;
		}

		if (0 == strcmp(buffer, "success"))
			return SUCCEED;

		if (SUCCEED != mvk_json_value_by_name(&jp, "info", buffer, sizeof(buffer), NULL))
		{
			SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot find tag: %s.", "info"));
			return FAIL;
		}

		set_error(result, buffer);

		return FAIL;
	}

	void get_remote_movrik_stats(const mvk_json_t *json, const char *ip, unsigned short port, int timeout,
	                             mvk_agent_result_t *result)
	{
		mvk_socket_t s;

		if (SUCCEED != mvk_tcp_connect(&s, sysinfo_get_config_source_ip(), ip, port, timeout,
		                               MVK_TCP_SEC_UNENCRYPTED, NULL, NULL))
		{
			set_error(result, mvk_socket_strerror());
			return;
		}

		exchange_remote_movrik_stats(&s, json, result);
		mvk_tcp_close(&s);
	}

	void exchange_remote_movrik_stats(mvk_socket_t *s, const mvk_json_t *json, mvk_agent_result_t *result)
	{
		if (SUCCEED !=
		        mvk_tcp_send_ext(s, json->buffer, strlen(json->buffer), 0, MVK_TCP_PROTOCOL, 0) ||
		    FAIL == mvk_tcp_recv_ext(s, 0, 0) || NULL == s->data)
		{
			set_error(result, mvk_socket_strerror());
		}
		else if (0 == s->data_len || '\0' == *s->data)
		{
			set_error(result, "received empty response.");
		}
		else if (SUCCEED == check_response(s->data, result))
		{
			/* the text value replaces invalid UTF-8 in place: the buffer is ours */
			mvk_set_agent_result_type(result, ITEM_VALUE_TYPE_TEXT, s->data);
		}
	}

	int mvk_get_remote_movrik_stats(const char *ip, unsigned short port, int timeout,
	                                mvk_agent_result_t *result)
	{
		mvk_json_t json;

		mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
		mvk_json_addstring(&json, "request", "movrik.stats", MVK_JSON_TYPE_STRING);

		return exchange(&json, ip, port, timeout, result);
	}

	int mvk_get_remote_movrik_stats_queue(const char *ip, unsigned short port, const char *from,
	                                      const char *to, int timeout, mvk_agent_result_t *result)
	{
		mvk_json_t json;

		mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
		mvk_json_addstring(&json, "request", "movrik.stats", MVK_JSON_TYPE_STRING);
		mvk_json_addstring(&json, "type", "queue", MVK_JSON_TYPE_STRING);
		mvk_json_addobject(&json, "params");

		if (NULL != from && '\0' != *from)
			mvk_json_addstring(&json, "from", from, MVK_JSON_TYPE_STRING);

		if (NULL != to && '\0' != *to)
			mvk_json_addstring(&json, "to", to, MVK_JSON_TYPE_STRING);

		mvk_json_close(&json);

		return exchange(&json, ip, port, timeout, result);
	}

	int movrik_stats(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *ip, *port_param, *type;
		unsigned short port = default_trapper_port;

		if (5 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		if (NULL == (ip = get_rparam(request, 0)) || '\0' == *ip)
			ip = "127.0.0.1";

		if (NULL != (port_param = get_rparam(request, 1)) && '\0' != *port_param &&
		    SUCCEED != mvk_is_ushort(port_param, &port))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid second parameter."));
			return SYSINFO_RET_FAIL;
		}

		if (2 >= request->nparam)
		{
			(void) mvk_get_remote_movrik_stats(ip, port, request->timeout, result);
		}
		else
		{
			if (0 != strcmp("queue", NULL == (type = get_rparam(request, 2)) ? "" : type))
			{
				SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid third parameter."));
				return SYSINFO_RET_FAIL;
			}

			(void) mvk_get_remote_movrik_stats_queue(ip, port, get_rparam(request, 3),
			                                         get_rparam(request, 4), request->timeout,
			                                         result);
		}

		return ISSET_MSG(result) ? SYSINFO_RET_FAIL : SYSINFO_RET_OK;
	}
}
