/* The listener worker loop and the passive check protocol: a plain item key answered by
 * its value or the not-supported marker, or a JSON "passive checks" request answered
 * with a JSON reply, one request per connection. */
#include "agentd/listener.h"

#include "agentd/callbacks.h"
#include "agentd/cfg_loaders.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/str.h"
#include "common/time.h"
#include "comms/allowed_peers.h"
#include "comms/framing.h"
#include "comms/listen.h"
#include "comms/tls_cert.h"
#include "comms/tls_context.h"
#include "json/writer.h"
#include "metrics/execute_check.h"
#include "metrics/result.h"
#include "runtime/log_sink.h"
#include "runtime/profiler.h"
#include "runtime/rtc.h"
#include "runtime/setproctitle.h"
#include "runtime/sighandler.h"

#include <string.h>
#include <unistd.h>

#define MVK_NOTSUPPORTED "MVK_NOTSUPPORTED"
#define MVK_NOTSUPPORTED_LEN (sizeof(MVK_NOTSUPPORTED) - 1)
#define MVK_JSON_VALUE_LEN 2048
#define MVK_REPLY_BUF_INITIAL 256

/* kept for the life of the process: the not-supported replies are built here */
static char *reply_buf = NULL;
static size_t reply_buf_alloc = 0;

static mvk_socket_t listen_sock;

/* "MVK_NOTSUPPORTED", a zero byte and the reason, without a terminating zero */
static size_t build_notsupported_reply(const char *message)
{
	size_t msg_len = strlen(message), len = MVK_NOTSUPPORTED_LEN + 1 + msg_len;

	if (reply_buf_alloc < len + 1)
	{
		size_t alloc = 0 == reply_buf_alloc ? MVK_REPLY_BUF_INITIAL : reply_buf_alloc;

		while (alloc < len + 1)
			alloc *= 2;

		reply_buf = (char *) mvk_realloc(reply_buf, alloc);
		reply_buf_alloc = alloc;
	}

	memcpy(reply_buf, MVK_NOTSUPPORTED, MVK_NOTSUPPORTED_LEN);
	reply_buf[MVK_NOTSUPPORTED_LEN] = '\0';
	memcpy(reply_buf + MVK_NOTSUPPORTED_LEN + 1, message, msg_len);

	return len;
}

static void add_check_result(mvk_json_t *json, const char *key, int timeout)
{
	mvk_agent_result_t result;
	char **value;

	mvk_init_agent_result(&result);

	if (SUCCEED != mvk_execute_agent_check(key, CHECK_WITH_ALIAS, &result, timeout))
	{
		char **msg = GET_MSG_RESULT(&result);

		mvk_json_addstring(json, "error", NULL != msg && NULL != *msg ? *msg : MVK_NOTSUPPORTED,
		                   MVK_JSON_TYPE_STRING);
	}
	else if (NULL == (value = (char **) get_result_value_by_type(&result, RESULT_TEXT)) || NULL == *value)
		mvk_json_addstring(json, "value", NULL, MVK_JSON_TYPE_NULL);
	else if (0 == strcmp(*value, MVK_NOTSUPPORTED))
		mvk_json_addstring(json, "error", "", MVK_JSON_TYPE_STRING);
	else
		mvk_json_addstring(json, "value", *value, MVK_JSON_TYPE_STRING);

	mvk_free_agent_result(&result);
}

int process_passive_checks_json(mvk_socket_t *s, int timeout, const mvk_json_brackets_t *jp)
{
	mvk_json_brackets_t jp_data, jp_row;
	mvk_json_t json;
	char request[MVK_JSON_VALUE_LEN], timeout_str[MVK_JSON_VALUE_LEN], *key = NULL, *error = NULL;
	size_t key_alloc = 0;
	const char *p;
	int ret;

	mvk_json_init(&json, 4096);
	mvk_json_addstring(&json, "version", MVK_VERSION, MVK_JSON_TYPE_STRING);
	mvk_json_adduint64(&json, "variant", 1);

	if (SUCCEED != mvk_json_value_by_name(jp, "request", request, sizeof(request), NULL))
	{
		error = mvk_dsprintf(error, "cannot find the \"%s\" object in the received JSON object: %s",
		                     "request", mvk_json_strerror());
		goto reply;
	}

	if (0 != strcmp(request, "passive checks"))
	{
		error = mvk_dsprintf(error, "unknown request \"%s\"", request);
		goto reply;
	}

	if (SUCCEED != mvk_json_brackets_by_name(jp, "data", &jp_data))
	{
		error = mvk_dsprintf(error, "cannot find the \"%s\" array in the received JSON object: %s",
		                     "data", mvk_json_strerror());
		goto reply;
	}

	if (NULL == (p = mvk_json_next(&jp_data, NULL)))
	{
		error = mvk_dsprintf(error, "received empty \"%s\" tag", "data");
		goto reply;
	}

	if (SUCCEED != mvk_json_brackets_open(p, &jp_row))
	{
		error = mvk_dsprintf(error, "%s", mvk_json_strerror());
		goto reply;
	}

	if (SUCCEED != mvk_json_value_by_name(&jp_row, "timeout", timeout_str, sizeof(timeout_str), NULL))
	{
		error = mvk_dsprintf(error, "cannot find the \"%s\" object in the received JSON object: %s",
		                     "timeout", mvk_json_strerror());
		goto reply;
	}

	if (SUCCEED != mvk_json_value_by_name_dyn(&jp_row, "key", &key, &key_alloc, NULL))
	{
		error = mvk_dsprintf(error, "cannot find the \"%s\" object in the received JSON object: %s",
		                     "key", mvk_json_strerror());
		goto reply;
	}

	mvk_json_addarray(&json, "data");
	mvk_json_addobject(&json, NULL);

	{
		char reason[MVK_JSON_VALUE_LEN];
		int item_timeout;

		if (SUCCEED != mvk_validate_item_timeout(timeout_str, &item_timeout, reason, sizeof(reason)))
			mvk_json_addstring(&json, "error", reason, MVK_JSON_TYPE_STRING);
		else
			add_check_result(&json, key, item_timeout);
	}

	mvk_json_close(&json);
	mvk_json_close(&json);
reply:
	if (NULL != error)
		mvk_json_addstring(&json, "error", error, MVK_JSON_TYPE_STRING);

	mvk_log(LOG_LEVEL_DEBUG, "Sending back [%s]", json.buffer);
	ret = mvk_tcp_send_ext(s, json.buffer, json.buffer_size, 0, MVK_TCP_PROTOCOL, timeout);

	mvk_free(key);
	mvk_free(error);
	mvk_json_free(&json);

	return ret;
}

static int process_plain_request(mvk_socket_t *s, const char *key, int timeout)
{
	mvk_agent_result_t result;
	const char *data = NULL;
	size_t len = 0;
	int ret = SUCCEED;

	mvk_init_agent_result(&result);

	if (SUCCEED != mvk_execute_agent_check(key, CHECK_WITH_ALIAS, &result, timeout))
	{
		char **msg = GET_MSG_RESULT(&result);

		if (NULL != msg && NULL != *msg)
		{
			mvk_log(LOG_LEVEL_DEBUG, "Sending back [" MVK_NOTSUPPORTED ": %s]", *msg);
			len = build_notsupported_reply(*msg);
			data = reply_buf;
		}
		else
		{
			mvk_log(LOG_LEVEL_DEBUG, "Sending back [" MVK_NOTSUPPORTED "]");
			data = MVK_NOTSUPPORTED;
			len = MVK_NOTSUPPORTED_LEN;
		}
	}
	else
	{
		char **value = (char **) get_result_value_by_type(&result, RESULT_TEXT);

		if (NULL != value && NULL != *value)
		{
			mvk_log(LOG_LEVEL_DEBUG, "Sending back [%s]", *value);
			data = *value;
			len = strlen(*value);
		}
	}

	if (NULL != data)
		ret = mvk_tcp_send_ext(s, data, len, 0, MVK_TCP_PROTOCOL, timeout);

	mvk_free_agent_result(&result);

	return ret;
}

void process_listener(mvk_socket_t *s, int timeout)
{
	mvk_json_brackets_t jp;
	int ret;

	if (0 > mvk_tcp_recv_ext(s, timeout, 0))
	{
		mvk_log(LOG_LEVEL_DEBUG, "Process listener error: %s", mvk_socket_strerror());
		return;
	}

	/* the data ends at data_len; a key never holds CR or LF, so both may go */
	while (0 < s->data_len && ('\r' == s->data[s->data_len - 1] || '\n' == s->data[s->data_len - 1]))
		s->data[--s->data_len] = '\0';

	mvk_log(LOG_LEVEL_DEBUG, "Requested [%s]", s->data);

	if (SUCCEED == mvk_json_open(s->data, &jp))
		ret = process_passive_checks_json(s, timeout, &jp);
	else
		ret = process_plain_request(s, s->data, timeout);

	if (SUCCEED != ret)
		mvk_log(LOG_LEVEL_DEBUG, "Process listener error: %s", mvk_socket_strerror());
}

/* The peer is checked by the address accept gave, before anything waits for its first
 * byte or its handshake: connections left idle by a peer that is not allowed must not
 * hold up the listeners. SUCCEED when the connection was accepted and served. */
static int serve_connection(const mvk_listener_args_t *args, char **error)
{
	/* no Server list: the connection is closed without a word */
	if (NULL == args->config_hosts_allowed || '\0' == *args->config_hosts_allowed)
		return SUCCEED;

	if (SUCCEED != mvk_tcp_check_allowed_peers(&listen_sock, args->config_hosts_allowed))
		return FAIL;

	if (SUCCEED != mvk_tcp_accept_handshake(&listen_sock, args->config_tls->accept_modes))
		return FAIL;

	if (MVK_TCP_SEC_TLS_CERT == listen_sock.connection_type &&
	    SUCCEED != mvk_check_server_issuer_subject(&listen_sock, args->config_tls->server_cert_issuer,
	                                               args->config_tls->server_cert_subject, error))
	{
		return FAIL;
	}

	process_listener(&listen_sock, args->config_timeout);

	return SUCCEED;
}

void listener_thread(mvk_thread_args_t *args)
{
	const mvk_listener_args_t *listener_args = (const mvk_listener_args_t *) args->args;
	unsigned char process_type = args->process_type;
	int server_num = args->server_num, process_num = args->process_num;

	mvk_log(LOG_LEVEL_INFORMATION, "%s #%d started [%s #%d]", get_program_type_string(args->program_type),
	        server_num, get_process_type_string(process_type), process_num);

	/* the record lives in the parent's frame; this process keeps its own copy */
	static mvk_listener_args_t own_args;
	own_args = *listener_args;
	listen_sock = *listener_args->listen_sock;
	listen_sock.data = NULL;
	listen_sock.buffer_kind = MVK_BUF_TYPE_STAT;
	own_args.listen_sock = &listen_sock;
	mvk_free(args);

	mvk_tls_init_child(own_args.config_tls, own_args.get_program_type, NULL);

	/* without it every connection wakes every listener and all but one accept in vain */
	if (SUCCEED != mvk_tcp_listen_exclusive(&listen_sock))
		mvk_log(LOG_LEVEL_DEBUG, "listening sockets are polled: %s", mvk_socket_strerror());

	mvk_set_sigusr_handler(mvk_listener_sigusr_handler);

	/* whether the process list shows the waiting title: after a time-out it still does */
	int waiting_shown = 0;

	while (MVK_IS_RUNNING())
	{
		char *error = NULL;
		double now;
		int ret;

		if (1 == need_update_userparam)
		{
			mvk_setproctitle("listener #%d [reloading user parameters]", process_num);
			waiting_shown = 0;
			reload_user_parameters(process_type, process_num, own_args.config_file);
			need_update_userparam = 0;
		}

		/* formatting the same title anew after every time-out is a large part of what an
		 * idle listener spends awake; debug logging still reports each pass */
		if (0 == waiting_shown || LOG_LEVEL_DEBUG <= mvk_get_log_level())
		{
			mvk_setproctitle("listener #%d [waiting for connection]", process_num);
			waiting_shown = 1;
		}

		/* a peer-caused failure leaves the peer's address behind */
		listen_sock.peer_text[0] = '\0';
		ret = mvk_tcp_accept_connection(&listen_sock, 1);

		now = mvk_time();
		__mvk_update_env(now);
		mvk_prof_update(get_process_type_string(process_type), now);

		if (TIMEOUT_ERROR == ret)
			continue;

		if (SUCCEED == ret)
		{
			mvk_setproctitle("listener #%d [processing request]", process_num);
			waiting_shown = 0;
			ret = serve_connection(&own_args, &error);
			mvk_tcp_unaccept(&listen_sock);

			if (SUCCEED == ret)
				continue;
		}

		mvk_log(LOG_LEVEL_WARNING, "failed to accept an incoming connection: %s",
		        NULL != error ? error : mvk_socket_strerror());
		mvk_free(error);

		/* only a failing accept itself is worth a pause; a peer that is refused or fails
		 * its handshake must not be able to stall the listeners */
		if ('\0' == listen_sock.peer_text[0] && MVK_IS_RUNNING())
			sleep(1);
	}

	mvk_setproctitle("%s #%d [terminated]", get_process_type_string(process_type), process_num);

	for (;;)
		sleep(60);
}
