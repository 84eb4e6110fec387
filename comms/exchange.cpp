#include "comms/exchange.h"

#include "common/common.h"
#include "common/ip.h"
#include "common/numbers.h"
#include "common/time.h"
#include "comms/framing.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "json/tree.h"
#include "runtime/sighandler.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

/* the response member of a generic reply is read through this many bytes */
#define RESPONSE_VALUE_LEN 16

void mvk_addrs_failover(mvk_vector_addr_ptr_t *addrs)
{
	if (1 < addrs->values_num)
	{
		mvk_addr_t *addr = addrs->values[0];

		mvk_vector_addr_ptr_remove(addrs, 0);
		mvk_vector_addr_ptr_append(addrs, addr);
	}
}

static int mvk_tcp_connect_failover(mvk_socket_t *s, const char *source_ip, mvk_vector_addr_ptr_t *addrs,
                                    int timeout, int connect_timeout, unsigned int tls_connect,
                                    const char *tls_arg1, const char *tls_arg2, int loglevel)
{
	int ret = FAIL;

	for (int i = 0; i < addrs->values_num; i++)
	{
		const mvk_addr_t *addr = addrs->values[0];

		if (SUCCEED == (ret = mvk_tcp_connect(s, source_ip, addr->ip, addr->port, connect_timeout,
		                                      tls_connect, tls_arg1, tls_arg2)))
		{
			mvk_socket_set_deadline(s, timeout);
			break;
		}

		mvk_log(loglevel, "Unable to connect to [%s]:%d [%s]", addr->ip, (int) addr->port,
		        mvk_socket_strerror());
		mvk_addrs_failover(addrs);
	}

	return ret;
}

int mvk_connect_to_server(mvk_socket_t *s, const char *source_ip, mvk_vector_addr_ptr_t *addrs, int timeout,
                          int connect_timeout, int retry_interval, int loglevel,
                          const mvk_config_tls_t *config_tls)
{
	const char *tls_arg1, *tls_arg2;
	int ret;

	switch (config_tls->connect_mode)
	{
	case MVK_TCP_SEC_UNENCRYPTED:
		tls_arg1 = NULL;
		tls_arg2 = NULL;
		break;
	case MVK_TCP_SEC_TLS_PSK:
		/* the PSK itself was loaded with the TLS state of this process */
		tls_arg1 = config_tls->psk_identity;
		tls_arg2 = NULL;
		break;
	case MVK_TCP_SEC_TLS_CERT:
		tls_arg1 = config_tls->server_cert_issuer;
		tls_arg2 = config_tls->server_cert_subject;
		break;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	mvk_log(LOG_LEVEL_DEBUG, "In %s() [%s]:%d [timeout:%d, connection timeout:%d]", __func__,
	        addrs->values[0]->ip, (int) addrs->values[0]->port, timeout, connect_timeout);

	ret = mvk_tcp_connect_failover(s, source_ip, addrs, timeout, connect_timeout,
	                               config_tls->connect_mode, tls_arg1, tls_arg2, loglevel);

	if (FAIL == ret && 0 != retry_interval)
	{
		time_t last_warning = time(NULL);

		mvk_log(LOG_LEVEL_WARNING, "Will try to reconnect every %d second(s)", retry_interval);

		while (MVK_IS_RUNNING() &&
		       FAIL == (ret = mvk_tcp_connect_failover(s, source_ip, addrs, timeout, connect_timeout,
		                                               config_tls->connect_mode, tls_arg1, tls_arg2,
		                                               LOG_LEVEL_DEBUG)))
		{
			time_t now = time(NULL);

			if (60 <= now - last_warning)
			{
				mvk_log(LOG_LEVEL_WARNING, "Still unable to connect...");
				last_warning = now;
			}

			sleep((unsigned int) retry_interval);
		}

		if (SUCCEED == ret)
			mvk_log(LOG_LEVEL_WARNING, "Connection restored.");
	}

	return ret;
}

void mvk_disconnect_from_server(mvk_socket_t *s)
{
	mvk_tcp_close(s);
}

/* *received tells whether s->data holds a reply worth looking at */
static int mvk_comms_exchange_data(mvk_socket_t *s, const char *request, const mvk_addr_t *addr,
                                   int response_wanted, int *received, char **error)
{
	*received = 0;

	mvk_log(LOG_LEVEL_DEBUG, "sending to [%s]:%d: %s", addr->ip, (int) addr->port, request);

	if (SUCCEED != mvk_tcp_send_ext(s, request, strlen(request), 0, MVK_TCP_PROTOCOL, 0))
	{
		mvk_log(LOG_LEVEL_DEBUG, "unable to send to [%s]:%d: %s", addr->ip, (int) addr->port,
		        mvk_socket_strerror());

		if (NULL != error)
			*error = mvk_strdup(*error, mvk_socket_strerror());

		return SEND_ERROR;
	}

	if (FAIL == mvk_tcp_recv_ext(s, 0, 0))
	{
		if (0 == response_wanted)
			return SUCCEED;

		mvk_log(LOG_LEVEL_DEBUG, "unable to receive from [%s]:%d: %s", addr->ip, (int) addr->port,
		        mvk_socket_strerror());

		if (NULL != error)
			*error = mvk_strdup(*error, mvk_socket_strerror());

		return RECV_ERROR;
	}

	*received = 1;

	if (FAIL == mvk_tcp_read_close_notify(s, 0, NULL))
		mvk_log(LOG_LEVEL_DEBUG, "cannot gracefully close connection: %s", mvk_socket_strerror());

	mvk_log(LOG_LEVEL_DEBUG, "received: %s", s->data);

	return SUCCEED;
}

int mvk_parse_redirect_response(const mvk_json_brackets_t *jp, char **host, unsigned short *port,
                                uint64_t *revision, unsigned char *reset)
{
	mvk_json_brackets_t jp_redirect;
	char buf[MVK_REDIRECT_VALUE_LEN];
	char *host_local = NULL;
	unsigned short port_local;

	if (SUCCEED != mvk_json_brackets_by_name(jp, "redirect", &jp_redirect))
		return FAIL;

	if (SUCCEED == mvk_json_value_by_name(&jp_redirect, "reset", buf, sizeof(buf), NULL) &&
	    0 == strcmp(buf, "true"))
	{
		*reset = 1;
		return SUCCEED;
	}

	*reset = 0;

	if (SUCCEED != mvk_json_value_by_name(&jp_redirect, "revision", buf, sizeof(buf), NULL) ||
	    SUCCEED != mvk_is_uint64(buf, revision))
	{
		return FAIL;
	}

	if (SUCCEED != mvk_json_value_by_name(&jp_redirect, "address", buf, sizeof(buf), NULL) ||
	    SUCCEED != mvk_parse_serveractive_element(buf, &host_local, &port_local, 0))
	{
		return FAIL;
	}

	/* the peer chooses where the next connection goes: hold it to the rules of an
	 * address the user configured */
	if (SUCCEED != mvk_is_supported_ip(host_local) && SUCCEED != mvk_validate_hostname(host_local))
	{
		mvk_free(host_local);
		return FAIL;
	}

	*host = host_local;
	*port = 0 == port_local ? MVK_DEFAULT_SERVER_PORT : port_local;

	return SUCCEED;
}

static int comms_check_redirect(const char *reply, mvk_vector_addr_ptr_t *addrs)
{
	mvk_json_brackets_t jp;
	char buf[MVK_REDIRECT_VALUE_LEN], *host;
	unsigned short port;
	uint64_t revision;
	unsigned char reset;
	mvk_addr_t *addr;

	if (SUCCEED != mvk_json_open(reply, &jp) ||
	    SUCCEED != mvk_json_value_by_name(&jp, "response", buf, sizeof(buf), NULL) ||
	    0 != strcmp(buf, "failed") ||
	    SUCCEED != mvk_parse_redirect_response(&jp, &host, &port, &revision, &reset))
	{
		return MVK_REDIRECT_NONE;
	}

	if (1 == reset)
	{
		addr = addrs->values[0];
		mvk_vector_addr_ptr_remove(addrs, 0);
		mvk_vector_addr_ptr_append(addrs, addr);

		return MVK_REDIRECT_RESET;
	}

	for (int i = 0; i < addrs->values_num; i++)
	{
		addr = addrs->values[i];

		if (addr->revision > revision)
		{
			mvk_free(host);
			return MVK_REDIRECT_OUTDATED;
		}

		if (0 != addr->revision)
		{
			mvk_addr_free(addr);
			mvk_vector_addr_ptr_remove(addrs, i);
			break;
		}
	}

	addr = (mvk_addr_t *) mvk_malloc(NULL, sizeof(mvk_addr_t));
	addr->ip = host;
	addr->port = port;
	addr->revision = revision;
	mvk_vector_addr_ptr_insert(addrs, addr, 0);

	return MVK_REDIRECT_MOVED;
}

int mvk_comms_exchange_with_redirect(const char *source_ip, mvk_vector_addr_ptr_t *addrs, int timeout,
                                     int connect_timeout, int retry_interval, int loglevel,
                                     const mvk_config_tls_t *config_tls, const char *request,
                                     mvk_connect_cb_t connect_cb, void *cb_data, char **response,
                                     char **error)
{
	mvk_socket_t s;
	int ret, redirects = 0, received;

	ret = mvk_connect_to_server(&s, source_ip, addrs, timeout, connect_timeout, retry_interval, loglevel,
	                            config_tls);
connected:
	if (SUCCEED != ret)
	{
		mvk_log(LOG_LEVEL_DEBUG, "unable to connect to [%s]:%d: %s", addrs->values[0]->ip,
		        (int) addrs->values[0]->port, mvk_socket_strerror());

		if (NULL != error)
			*error = mvk_strdup(*error, mvk_socket_strerror());

		return CONNECT_ERROR;
	}

	if (NULL != connect_cb)
		request = connect_cb(cb_data);

	if (SUCCEED != (ret = mvk_comms_exchange_data(&s, request, addrs->values[0], NULL != response,
	                                              &received, error)))
	{
		goto out;
	}

	if (0 != received)
	{
		int redirect = comms_check_redirect(s.data, addrs);

		if (MVK_REDIRECT_NONE != redirect && 0 != redirects++)
		{
			if (NULL != error)
				*error = mvk_strdup(*error, "sequential redirect responses detected");

			mvk_tcp_close(&s);

			return CONNECT_ERROR;
		}

		if (MVK_REDIRECT_RESET == redirect)
		{
			mvk_log(LOG_LEVEL_WARNING, "%s() redirect response found, retrying to: [%s]:%hu",
			        __func__, addrs->values[0]->ip, addrs->values[0]->port);
			mvk_tcp_close(&s);
			ret = mvk_connect_to_server(&s, source_ip, addrs, timeout, connect_timeout,
			                            retry_interval, loglevel, config_tls);
			goto connected;
		}

		if (MVK_REDIRECT_MOVED == redirect)
		{
			mvk_vector_addr_ptr_t target;

			mvk_tcp_close(&s);
			mvk_log(LOG_LEVEL_WARNING, "%s() redirect connection without failover to: [%s]:%hu",
			        __func__, addrs->values[0]->ip, addrs->values[0]->port);

			/* the moved-to address alone: a failure there must not fall back silently */
			mvk_vector_addr_ptr_create(&target);
			mvk_vector_addr_ptr_append(&target, addrs->values[0]);
			ret = mvk_connect_to_server(&s, source_ip, &target, timeout, connect_timeout, 0,
			                            loglevel, config_tls);
			mvk_vector_addr_ptr_destroy(&target);
			goto connected;
		}

		if (MVK_REDIRECT_OUTDATED == redirect && NULL != error)
			*error = mvk_strdup(*error, "connection was reset because of service being offline");
	}
out:
	if (SUCCEED != ret)
		mvk_addrs_failover(addrs);
	else if (NULL != response)
		*response = mvk_socket_detach_buffer(&s);

	mvk_tcp_close(&s);

	return ret;
}

void mvk_add_redirect_response(mvk_json_t *json, const mvk_comms_redirect_t *redirect)
{
	mvk_json_addobject(json, "redirect");

	if (1 == redirect->reset)
	{
		mvk_json_addstring(json, "reset", "true", MVK_JSON_TYPE_TRUE);
	}
	else
	{
		mvk_json_adduint64(json, "revision", redirect->revision);
		mvk_json_addstring(json, "address", redirect->address, MVK_JSON_TYPE_STRING);
	}

	mvk_json_close(json);
}

int mvk_send_response_json(mvk_socket_t *s, int result, const char *info, const char *version, int protocol,
                           int timeout, const char *object_text)
{
	mvk_json_t json;
	int ret = SUCCEED;

	mvk_json_init_with(&json, object_text, NULL == object_text ? 0 : strlen(object_text));
	mvk_json_addstring(&json, "response", SUCCEED == result ? "success" : "failed", MVK_JSON_TYPE_STRING);

	if (NULL != info && '\0' != *info)
		mvk_json_addstring(&json, "info", info, MVK_JSON_TYPE_STRING);

	if (NULL != version)
		mvk_json_addstring(&json, "version", version, MVK_JSON_TYPE_STRING);

	mvk_log(LOG_LEVEL_DEBUG, "%s() '%s'", __func__, json.buffer);

	if (FAIL ==
	    mvk_tcp_send_ext(s, json.buffer, strlen(json.buffer), 0, (unsigned char) protocol, timeout))
	{
		mvk_log(LOG_LEVEL_DEBUG, "Error sending result back: %s", mvk_socket_strerror());
		ret = NETWORK_ERROR;
	}

	mvk_json_free(&json);

	return ret;
}

int mvk_send_response_ext(mvk_socket_t *s, int result, const char *info, const char *version, int protocol,
                          int timeout)
{
	return mvk_send_response_json(s, result, info, version, protocol, timeout, NULL);
}

int mvk_recv_response(mvk_socket_t *s, int timeout, char **error)
{
	mvk_json_brackets_t jp;
	char value[RESPONSE_VALUE_LEN];
	char *info = NULL;
	size_t info_alloc = 0;
	mvk_json_type_t type;

	if (FAIL == mvk_tcp_recv_ext(s, timeout, 0))
	{
		*error = mvk_strdup(*error, mvk_socket_strerror());
		return FAIL;
	}

	if (FAIL == mvk_tcp_read_close_notify(s, 0, NULL))
		mvk_log(LOG_LEVEL_WARNING, "cannot gracefully close connection to proxy: %s",
		        mvk_socket_strerror());

	mvk_log(LOG_LEVEL_DEBUG, "%s() '%s'", __func__, s->data);

	if ('\0' == *s->data)
	{
		*error = mvk_strdup(*error, "empty string received");
		return FAIL;
	}

	if (SUCCEED != mvk_json_open(s->data, &jp))
	{
		*error = mvk_strdup(*error, mvk_json_strerror());
		return FAIL;
	}

	if (SUCCEED != mvk_json_value_by_name(&jp, "response", value, sizeof(value), NULL))
	{
		*error = mvk_strdup(*error, "no \"response\" tag");
		return FAIL;
	}

	if (0 != strcmp(value, "success"))
	{
		if (SUCCEED == mvk_json_value_by_name_dyn(&jp, "info", &info, &info_alloc, &type))
			*error = mvk_strdup(*error, info);
		else
			*error = mvk_dsprintf(*error, "negative response \"%s\"", value);

		mvk_free(info);

		return FAIL;
	}

	return SUCCEED;
}

int mvk_get_data_from_server(mvk_socket_t *s, char **buffer, size_t buffer_size, size_t reserved,
                             char **error)
{
	int ret = FAIL;

	if (SUCCEED !=
	    mvk_tcp_send_ext(s, *buffer, buffer_size, reserved, MVK_TCP_PROTOCOL | MVK_TCP_COMPRESS, 0))
	{
		*error = mvk_strdup(*error, mvk_socket_strerror());
		goto out;
	}

	mvk_free(*buffer);

	if (FAIL == mvk_tcp_recv_ext(s, 0, MVK_TCP_LARGE))
	{
		*error = mvk_strdup(*error, mvk_socket_strerror());
		goto out;
	}

	if (FAIL == mvk_tcp_read_close_notify(s, 0, NULL))
		mvk_log(LOG_LEVEL_WARNING, "cannot gracefully close connection: %s", mvk_socket_strerror());

	if (MVK_CHECK_LOG_LEVEL(LOG_LEVEL_TRACE))
	{
		char *sanitized = mvk_sanitize_proxyconfig_json(s->data);

		if (NULL != sanitized)
			mvk_log(LOG_LEVEL_TRACE, "%s() configuration: %s", __func__, sanitized);
		else
			mvk_log(LOG_LEVEL_TRACE, "%s() configuration: invalid JSON", __func__);

		mvk_free(sanitized);
	}

	ret = SUCCEED;
out:
	mvk_free(*buffer);

	return ret;
}

int mvk_put_data_to_server(mvk_socket_t *s, char **buffer, size_t buffer_size, size_t reserved, char **error)
{
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() datalen:%llu", __func__, (unsigned long long) buffer_size);

	if (SUCCEED !=
	    mvk_tcp_send_ext(s, *buffer, buffer_size, reserved, MVK_TCP_PROTOCOL | MVK_TCP_COMPRESS, 0))
	{
		*error = mvk_strdup(*error, mvk_socket_strerror());
		goto out;
	}

	mvk_free(*buffer);
	ret = mvk_recv_response(s, 0, error);
out:
	mvk_free(*buffer);

	return ret;
}

char *mvk_sanitize_proxyconfig_json(const char *text)
{
	mvk_jsonobj_t obj, *data;
	char *out = NULL;
	size_t out_alloc = 0, out_offset = 0;

	if (SUCCEED != mvk_jsonobj_open(text, &obj))
		return NULL;

	mvk_jsonobj_remove_value(&obj, "macro.secrets");

	if (NULL != (data = mvk_jsonobj_get_value(&obj, "data")))
	{
		mvk_jsonobj_remove_value(data, "globalmacro");
		mvk_jsonobj_remove_value(data, "hostmacro");
	}

	if (SUCCEED != mvk_jsonobj_to_string(&out, &out_alloc, &out_offset, &obj))
		mvk_free(out);

	mvk_jsonobj_clear(&obj);

	return out;
}

const char *mvk_stamped_request_connect_cb(void *data)
{
	mvk_stamped_request_t *request = (mvk_stamped_request_t *) data;
	mvk_timespec_t ts;

	mvk_stamped_request_clear(request);
	request->sent = mvk_json_clone(request->saved);
	mvk_timespec(&ts);
	mvk_json_addint64(request->sent, "clock", ts.sec);
	mvk_json_addint64(request->sent, "ns", ts.ns);

	return request->sent->buffer;
}

void mvk_stamped_request_clear(mvk_stamped_request_t *request)
{
	if (NULL == request->sent)
		return;

	mvk_json_free(request->sent);
	mvk_free(request->sent);
}
