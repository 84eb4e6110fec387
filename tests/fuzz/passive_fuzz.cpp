/* Feeds arbitrary requests to the listener's request handling over a socket pair: a
 * plain item key or a JSON "passive checks" request, framed or not. Only stub metrics
 * are registered, so no real check runs. Unframed bytes get no reply; a framed JSON
 * request gets a framed JSON reply. */
#include "agentd/listener.h"
#include "common/common.h"
#include "comms/framing.h"
#include "comms/tcp.h"
#include "json/reader.h"
#include "metrics/alias.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static int fuzz_echo(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	if (0 == request->nparam)
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid number of parameters."));
		return SYSINFO_RET_FAIL;
	}

	SET_TEXT_RESULT(result, mvk_strdup(NULL, get_rparam(request, 0)));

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

static void free_setup(void)
{
	mvk_free_metrics();
	mvk_alias_list_free();
	mvk_free_key_access_rules();
}

static void setup_once(void)
{
	static const mvk_metric_t rows[] = {
	    {(char *) "fuzz.echo", METRIC_FLAG_PARAMS, fuzz_echo, NULL},
	    {(char *) "fuzz.fail", 0, fuzz_fail, NULL},
	    {(char *) "fuzz.silent", 0, fuzz_silent, NULL},
	    {(char *) "fuzz.marker", 0, fuzz_marker, NULL},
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

static uint64_t read_le(const std::string &s, size_t pos)
{
	uint64_t v = 0;

	for (size_t i = 0; i < 4; i++)
		v |= (uint64_t) (unsigned char) s[pos + i] << (8 * i);

	return v;
}

/* the request text as the listener sees it: up to the first zero byte, line ends cut */
static std::string request_text(const std::string &payload)
{
	std::string text(payload.c_str());

	while (!text.empty() && ('\r' == text.back() || '\n' == text.back()))
		text.pop_back();

	return text;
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

	std::string reply = fuzz_read_all(peer);
	close(peer);

	mvk_json_brackets_t jp;
	std::string text = request_text(payload);

	/* unframed bytes are refused without a word; a peer that sent nothing at all is
	 * answered as an empty key */
	if (0 == (data[0] & 1))
	{
		if (!payload.empty() && !reply.empty())
			abort();

		return 0;
	}

	if (SUCCEED != mvk_json_open(text.c_str(), &jp))
		return 0;

	/* a JSON request always gets one framed JSON object back */
	if (reply.size() < 13 || 0 != reply.compare(0, 4, MVK_TCP_HEADER_DATA) ||
	    read_le(reply, 5) != reply.size() - 13)
	{
		abort();
	}

	std::string body = reply.substr(13);

	if (strlen(body.c_str()) != body.size() || SUCCEED != mvk_json_open(body.c_str(), &jp))
		abort();

	return 0;
}
