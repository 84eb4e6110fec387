/* Feeds arbitrary agent replies to the get program's reply reader, as the reply to a
 * JSON request and to a plain one. A reader of the reply written here from the protocol
 * tells what must come of it: the result code, the protocol version the agent gave, the
 * value (repaired UTF-8, or none for a null) or the exact message; and the version texts
 * must read as their dotted parts say. */
#include "common/common.h"
#include "common/utf8.h"
#include "get/agent_protocol.h"
#include "json/reader.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_json.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// max_len: 8192 a passive reply is one value or one small JSON object

/* X<<16 | Y<<8 | Z of the dotted parts in the first 19 characters, each part its leading
 * digits and at most 255; -1 without a dot */
static int dotted_version(const std::string &text)
{
	const std::string head = text.substr(0, 19);
	const size_t first = head.find('.');

	if (std::string::npos == first)
		return -1;

	const size_t second = head.find('.', first + 1);
	auto part = [&](size_t from, size_t to)
	{
		int v = 0;

		for (size_t i = from; i < to && i < head.size() && '0' <= head[i] && head[i] <= '9'; i++)
			v = std::min(v * 10 + (head[i] - '0'), 255);

		return v;
	};

	return part(0, first) << 16 | part(first + 1, second) << 8 |
	       (std::string::npos == second ? 0 : part(second + 1, head.size()));
}

static std::string repaired(std::string text)
{
	mvk_replace_invalid_utf8(text.data());

	return text.c_str();
}

struct outcome
{
	int ret;
	int version;
	bool has_text, has_message;
	std::string text, message;
	/* only the start of the message is the reader's own; the rest is the JSON error text */
	bool message_prefix;
};

static bool member(const mvk_json_brackets_t *jp, const char *name, std::string *value, mvk_json_type_t *type)
{
	return fuzz_json_member(jp, name, 0, value, type);
}

static outcome expected_json(const std::string &reply, int version)
{
	mvk_json_brackets_t jp, data, row;
	mvk_json_type_t type;
	std::string value;
	const char *first;
	outcome o = {NETWORK_ERROR, version, false, true, "", "", false};

	if (SUCCEED != mvk_json_open(reply.c_str(), &jp))
		return {FAIL, 0, false, false, "", "", false};

	if (!member(&jp, "version", &value, &type))
	{
		o.message = "cannot find the \"version\" object in the received JSON object.";
		return o;
	}

	o.version = "undefined" == value || -1 == dotted_version(value) ? 0 : dotted_version(value);

	if (member(&jp, "error", &value, &type))
		o.message = repaired(value);
	else if (SUCCEED != mvk_json_brackets_by_name(&jp, "data", &data))
		o.message = "cannot find the \"data\" object in the received JSON object.";
	else if (NULL == (first = mvk_json_next(&data, NULL)))
		o.message = "received empty data response";
	else if ('{' != *first || SUCCEED != mvk_json_brackets_open(first, &row))
	{
		o.message = "cannot parse response: ";
		o.message_prefix = true;
	}
	else if (member(&row, "error", &value, &type))
	{
		o.ret = NOTSUPPORTED;
		o.message = value.empty() ? "Not supported by Movrik Agent" : repaired(value);
	}
	else if (!member(&row, "value", &value, &type))
	{
		o.message = "cannot parse response: ";
		o.message_prefix = true;
	}
	else
	{
		o.ret = SUCCEED;
		o.has_message = false;
		o.has_text = MVK_JSON_TYPE_NULL != type;
		o.text = o.has_text ? repaired(value) : "";
	}

	return o;
}

static outcome expected_plain(const std::string &data, int version)
{
	const std::string text = data.c_str();

	if ("MVK_NOTSUPPORTED" == text)
	{
		/* the reason follows the marker's zero byte, if anything does */
		return {NOTSUPPORTED, version, false, true, "",
		        data.size() <= 17 ? std::string("Not supported by Movrik Agent") : std::string(data.c_str() + 17),
		        false};
	}

	if ("MVK_ERROR" == text)
		return {AGENT_ERROR, version, false, true, "", "Movrik Agent non-critical error", false};

	return {SUCCEED, version, true, false, repaired(text), "", false};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	/* the receiver hands over the data bytes NUL-terminated */
	const std::string reply((const char *) data + 1, size - 1);
	mvk_agent_result_t result;
	const int sent_version = 0 != (data[0] & 1) ? MVK_AGENT_JSON_PROTOCOL_VERSION : 0;
	int version = sent_version;
	ssize_t received = 0 != (data[0] & 2) ? 0 : (ssize_t) reply.size() + 13;
	outcome want;

	if (0 == received || reply.empty())
	{
		want = {NETWORK_ERROR, sent_version, false, true, "",
		        "Received empty response from Movrik Agent at [127.0.0.1]. Assuming that agent dropped "
		        "connection because of access permissions.",
		        false};
	}
	else if (0 != sent_version)
		want = expected_json(reply.c_str(), sent_version);
	else
		want = expected_plain(reply, sent_version);

	mvk_init_agent_result(&result);

	const int ret =
	    mvk_agent_handle_response(reply.c_str(), reply.size(), received, "127.0.0.1", &result, &version);

	if (ret != want.ret || version != want.version || ISSET_TEXT(&result) != want.has_text ||
	    ISSET_MSG(&result) != want.has_message || (want.has_text && want.text != result.text))
	{
		abort();
	}

	if (want.has_message && (want.message_prefix ? 0 != strncmp(result.msg, want.message.c_str(), want.message.size())
	                                             : want.message != result.msg))
	{
		abort();
	}

	mvk_free_agent_result(&result);

	const std::string text = reply.c_str();
	const int dotted = dotted_version(text);

	if (mvk_get_agent_protocol_version_int(text.c_str()) != ("undefined" == text || -1 == dotted ? 0 : dotted) ||
	    mvk_get_component_version(text.c_str()) != dotted ||
	    mvk_get_component_version_without_patch(text.c_str()) != (-1 == dotted ? -1 : dotted & ~0xff))
	{
		abort();
	}

	return 0;
}
