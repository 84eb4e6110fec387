/* Feeds arbitrary requests to the listener's request handling over a socket pair: a
 * plain item key or a JSON "passive checks" request, framed or not. Only stub metrics
 * are registered, so no real check runs, and no spelling, alias or escape reaches a
 * denied key. The reply must be, byte for byte, the one the protocol gives for what the
 * check entry answers the request's key: built here from that answer, with the request
 * read from the JSON text and its time-out judged by rules of its own. Unframed bytes
 * get no reply. */
#include "agentd/listener.h"
#include "common/common.h"
#include "comms/framing.h"
#include "comms/tcp.h"
#include "json/reader.h"
#include "json/writer.h"
#include "metrics/alias.h"
#include "metrics/execute_check.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// max_len: 8192 a passive request is one item key or one small JSON object

static int fuzz_echo(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	/* denied by the one rule set up below, however the key was written */
	if (1 == request->nparam && 0 == strncmp(get_rparam(request, 0), "secret", 6))
		abort();

	if (0 == request->nparam)
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid number of parameters."));
		return SYSINFO_RET_FAIL;
	}

	SET_TEXT_RESULT(result, mvk_strdup(NULL, get_rparam(request, 0)));

	return SYSINFO_RET_OK;
}

/* fails with a reason as long as the request makes it: the reply buffer grows for it */
static int fuzz_refuse(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, 0 == request->nparam ? "" : get_rparam(request, 0)));

	return SYSINFO_RET_FAIL;
}

static int fuzz_none(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	MVK_UNUSED(request);
	MVK_UNUSED(result);

	return SYSINFO_RET_OK;
}

static int fuzz_fail(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	MVK_UNUSED(request);
	SET_MSG_RESULT(result, mvk_strdup(NULL, "Cannot obtain the value."));

	return SYSINFO_RET_FAIL;
}

static int fuzz_silent(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	MVK_UNUSED(request);
	MVK_UNUSED(result);

	return SYSINFO_RET_FAIL;
}

static int fuzz_marker(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	MVK_UNUSED(request);
	SET_TEXT_RESULT(result, mvk_strdup(NULL, "MVK_NOTSUPPORTED"));

	return SYSINFO_RET_OK;
}

/* the implicit rule denies it with any parameter */
static int fuzz_system_run(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	if (0 != request->nparam)
		abort();

	SET_TEXT_RESULT(result, mvk_strdup(NULL, "bare"));

	return SYSINFO_RET_OK;
}

static void free_setup(void)
{
	mvk_free_metrics();
	mvk_alias_list_free();
}

static void setup_once(void)
{
	static const mvk_metric_t rows[] = {
	    {(char *) "fuzz.echo", METRIC_FLAG_PARAMS, fuzz_echo, NULL},
	    {(char *) "fuzz.fail", 0, fuzz_fail, NULL},
	    {(char *) "fuzz.refuse", METRIC_FLAG_PARAMS, fuzz_refuse, NULL},
	    {(char *) "fuzz.none", 0, fuzz_none, NULL},
	    {(char *) "fuzz.silent", 0, fuzz_silent, NULL},
	    {(char *) "fuzz.marker", 0, fuzz_marker, NULL},
	    {(char *) "system.run", METRIC_FLAG_PARAMS, fuzz_system_run, NULL},
	};
	static bool done = false;
	char error[256], pattern[] = "fuzz.echo[secret*]";

	if (done)
		return;

	done = true;

	for (const auto &row : rows)
	{
		if (SUCCEED != mvk_add_metric(&row, error, sizeof(error)))
			abort();
	}

	mvk_add_alias("fuzz.alias", "fuzz.echo[aliased]");
	mvk_add_alias("fuzz.fwd[*]", "fuzz.echo[*]");

	mvk_init_key_access_rules();

	if (SUCCEED != mvk_add_key_access_rule("DenyKey", pattern, MVK_KEY_ACCESS_DENY))
		abort();

	mvk_finalize_key_access_rules_configuration();
	atexit(free_setup);
}

/* the request text as the listener sees it: line ends cut from the data's end, then up to
 * the first zero byte */
static std::string request_text(std::string payload)
{
	while (!payload.empty() && ('\r' == payload.back() || '\n' == payload.back()))
		payload.pop_back();

	return payload.c_str();
}

/* what the check entry answers a key, as the listener is to pass it on */
struct answer
{
	bool failed;
	bool has_message;
	std::string message;
	bool has_text;
	std::string text;
};

static answer ask(const std::string &key, int timeout)
{
	mvk_agent_result_t result;
	answer a = {};

	mvk_init_agent_result(&result);
	a.failed = SUCCEED != mvk_execute_agent_check(key.c_str(), CHECK_WITH_ALIAS, &result, timeout);

	char **msg = GET_MSG_RESULT(&result), **text = (char **) get_result_value_by_type(&result, RESULT_TEXT);

	if ((a.has_message = (NULL != msg && NULL != *msg)))
		a.message = *msg;

	if ((a.has_text = (NULL != text && NULL != *text)))
		a.text = *text;

	mvk_free_agent_result(&result);

	return a;
}

static std::string plain_reply(const std::string &key)
{
	static const std::string marker = "MVK_NOTSUPPORTED";
	const answer a = ask(key, 3);

	if (a.failed)
		return fuzz_frame(a.has_message ? marker + std::string(1, '\0') + a.message : marker);

	/* a check that gave no text value is answered with nothing at all */
	return a.has_text ? fuzz_frame(a.text) : std::string();
}

static std::string json_reply(const mvk_json_brackets_t *jp)
{
	mvk_json_brackets_t data, row;
	mvk_json_t json;
	char request[2048], timeout[2048], *key = NULL;
	size_t key_alloc = 0;
	const char *first;
	std::string error;

	mvk_json_init(&json, 64);
	mvk_json_addstring(&json, "version", "7.0.30", MVK_JSON_TYPE_STRING);
	mvk_json_adduint64(&json, "variant", 1);

	/* the first of these faults is the one the reply names */
	if (SUCCEED != mvk_json_value_by_name(jp, "request", request, sizeof(request), NULL))
		error = "cannot find the \"request\" object in the received JSON object: " + std::string(mvk_json_strerror());
	else if (0 != strcmp(request, "passive checks"))
		error = "unknown request \"" + std::string(request) + "\"";
	else if (SUCCEED != mvk_json_brackets_by_name(jp, "data", &data))
		error = "cannot find the \"data\" array in the received JSON object: " + std::string(mvk_json_strerror());
	else if (NULL == (first = mvk_json_next(&data, NULL)))
		error = "received empty \"data\" tag";
	else if (SUCCEED != mvk_json_brackets_open(first, &row))
		error = mvk_json_strerror();
	else if (SUCCEED != mvk_json_value_by_name(&row, "timeout", timeout, sizeof(timeout), NULL))
		error = "cannot find the \"timeout\" object in the received JSON object: " + std::string(mvk_json_strerror());
	else if (SUCCEED != mvk_json_value_by_name_dyn(&row, "key", &key, &key_alloc, NULL))
		error = "cannot find the \"key\" object in the received JSON object: " + std::string(mvk_json_strerror());
	else
	{
		int seconds;

		mvk_json_addarray(&json, "data");
		mvk_json_addobject(&json, NULL);

		if (!fuzz_item_timeout(timeout, &seconds))
			mvk_json_addstring(&json, "error", "Unsupported timeout value.", MVK_JSON_TYPE_STRING);
		else
		{
			const answer a = ask(key, seconds);

			if (a.failed)
				mvk_json_addstring(&json, "error", a.has_message ? a.message.c_str() : "MVK_NOTSUPPORTED",
				                   MVK_JSON_TYPE_STRING);
			else if (!a.has_text)
				mvk_json_addstring(&json, "value", NULL, MVK_JSON_TYPE_NULL);
			else if ("MVK_NOTSUPPORTED" == a.text)
				mvk_json_addstring(&json, "error", "", MVK_JSON_TYPE_STRING);
			else
				mvk_json_addstring(&json, "value", a.text.c_str(), MVK_JSON_TYPE_STRING);
		}
	}

	if (!error.empty())
		mvk_json_addstring(&json, "error", error.c_str(), MVK_JSON_TYPE_STRING);

	const std::string reply = fuzz_frame(std::string(json.buffer, json.buffer_size));

	mvk_json_free(&json);
	mvk_free(key);

	return reply;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	if (size < 1)
		return 0;

	std::string payload((const char *) data + 1, size - 1), wire;

	/* raw bytes starting with the magic belong to the framing target */
	if (0 != (data[0] & 1))
		wire = fuzz_frame(payload);
	else if (0 == payload.compare(0, 4, MVK_TCP_HEADER_DATA))
		return 0;
	else
		wire = payload;

	mvk_socket_t s;
	int peer;

	fuzz_socket_with_input(&s, &peer, wire);
	process_listener(&s, 3);
	mvk_tcp_close(&s);

	const std::string reply = fuzz_read_all(peer);
	close(peer);

	/* unframed bytes are refused without a word; a peer that sent nothing at all is
	 * answered as an empty key */
	if (0 == (data[0] & 1) && !payload.empty())
	{
		if (!reply.empty())
			abort();

		return 0;
	}

	mvk_json_brackets_t jp;
	const std::string text = request_text(payload);
	const std::string want = SUCCEED == mvk_json_open(text.c_str(), &jp) ? json_reply(&jp) : plain_reply(text);

	if (want != reply)
		abort();

	return 0;
}
