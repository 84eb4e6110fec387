/* Feeds arbitrary bytes, as the reply of a server or proxy to "movrik.stats", to the
 * exchange the item runs over a connected socket, framed or not. The peer receives the
 * item's own request in one frame; a reply is either refused with a message or stored
 * whole as a valid UTF-8 text that reported success, never both. */
#include "common/common.h"
#include "common/utf8.h"
#include "comms/tcp.h"
#include "json/reader.h"
#include "json/writer.h"
#include "metrics/result.h"
#include "metrics/stats.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

/* the two requests the item sends: the plain one and the queue one with both bounds */
static void build_request(mvk_json_t *json, int queue)
{
	mvk_json_init(json, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addstring(json, "request", "movrik.stats", MVK_JSON_TYPE_STRING);

	if (0 == queue)
		return;

	mvk_json_addstring(json, "type", "queue", MVK_JSON_TYPE_STRING);
	mvk_json_addobject(json, "params");
	mvk_json_addstring(json, "from", "10m", MVK_JSON_TYPE_STRING);
	mvk_json_addstring(json, "to", "1h", MVK_JSON_TYPE_STRING);
	mvk_json_close(json);
}

static bool starts_with(const char *text, const char *prefix)
{
	return 0 == strncmp(text, prefix, strlen(prefix));
}

/* every refusal is one of the item's own messages */
static void check_message(const char *message)
{
	if (0 != strcmp(message, "Value should be a JSON object.") &&
	    !starts_with(message, "Cannot find tag: ") &&
	    !starts_with(message, "Cannot obtain internal statistics: "))
	{
		abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	const bool framed = 0 != (data[0] & 1);
	std::string payload((const char *) data + 1, size - 1);
	mvk_agent_result_t result;
	mvk_socket_t s;
	mvk_json_t json;
	int peer;

	build_request(&json, data[0] & 2);
	fuzz_socket_with_input(&s, &peer, framed ? fuzz_frame(payload) : payload);
	mvk_init_agent_result(&result);

	exchange_remote_movrik_stats(&s, &json, &result);
	mvk_tcp_close(&s);

	const std::string sent = fuzz_read_all(peer);

	close(peer);

	if (sent != fuzz_frame(json.buffer))
		abort();

	mvk_json_free(&json);

	char **text = GET_TEXT_RESULT(&result), **message = GET_MSG_RESULT(&result);

	if ((NULL == text) == (NULL == message))
		abort();

	if (NULL != message)
		check_message(*message);
	else
	{
		mvk_json_brackets_t jp;
		char response[16];

		if (SUCCEED != mvk_is_utf8(*text) || SUCCEED != mvk_json_open(*text, &jp) ||
		    SUCCEED != mvk_json_value_by_name(&jp, "response", response, sizeof(response), NULL) ||
		    0 != strcmp(response, "success"))
		{
			abort();
		}

		/* a framed reply is stored as the peer sent it, up to a zero byte and with
		 * invalid UTF-8 replaced */
		if (framed)
		{
			std::string expected(payload.c_str());

			mvk_replace_invalid_utf8(&expected[0]);

			if (0 != strcmp(*text, expected.c_str()))
				abort();
		}
	}

	mvk_free_agent_result(&result);

	return 0;
}
