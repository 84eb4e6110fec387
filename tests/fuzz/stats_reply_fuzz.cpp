/* Runs movrik.stats against a server or proxy that answers with a reply built from the
 * input: a JSON object of chosen members (a "response" and an "info" of any text, numbers,
 * null, nested values, a text of a megabyte), an array, a text that is no JSON, or bytes as
 * they come, in a frame that is whole, cut, mislabelled or missing. The connect is handed a
 * socket pair, so nothing touches the network. The server must receive the request in one
 * frame, and the item must refuse the reply with the reason that reply calls for, worked
 * out here from the frame and the members the reply was built with, or store the whole
 * reply as its text value with invalid UTF-8 replaced.
 * Input: a byte choosing the parameters, a byte choosing the frame, the reply's form and
 * a long reply, a byte the frame's form takes, the port's text when chosen, then the
 * members (or the reply's bytes as fuzz_expand spells them). */
// max_len: 2048 long texts in the reply come from repeats
#include "common/common.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "metrics/stats.h"
#include "tests/fuzz/fuzz_common.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
/* the member texts of a reply stop here together, unless the input asks for a long reply */
constexpr size_t short_cap = 65536, long_cap = 1 << 20;
constexpr size_t tag_room = 2047; /* the longest member value the item reads */
constexpr uint64_t frame_max = 1073741824;
constexpr char prefix[] = "Cannot obtain internal statistics: ";

/* the queue range parameters and the "params" object the request must carry for them */
const struct
{
	const char *from, *to, *params;
} ranges[] = {
    {"", "", "{}"},
    {"10m", "1h", "{\"from\":\"10m\",\"to\":\"1h\"}"},
    {"", "1h", "{\"to\":\"1h\"}"},
    {"a\"b\\", "", "{\"from\":\"a\\\"b\\\\\"}"},
};

const char *const bad_types[] = {"Queue", "", "queue ", "queu"};

const char *const other_names[] = {"data", "Response", "responses", ""};

/* the text with every byte that starts no valid UTF-8 character made 0xff, so that each
 * invalid byte stands alone and is replaced alone */
std::string sanitized(const std::string &in)
{
	std::string out(in.size(), '\0');

	for (size_t i = 0, n; i < in.size(); i += n)
	{
		if (0 == (n = fuzz_utf8_len(in, i)))
			out[i] = '\xff', n = 1;
		else
			memcpy(&out[i], in.data() + i, n);
	}

	return out;
}

/* a JSON string of the text; every character as \u escapes when asked (an invalid byte
 * cannot be one and stays as it is) */
std::string quoted(const std::string &text, bool all_escaped)
{
	std::string out(text.size() * 12 + 2, '\0');
	char *o = &out[0];

	*o++ = '"';

	for (size_t i = 0; i < text.size();)
	{
		const unsigned char c = (unsigned char) text[i];

		if ('"' == c || '\\' == c)
			*o++ = '\\', *o++ = (char) c, i++;
		else if (c < 0x20)
			o += sprintf(o, "\\u%04x", c), i++;
		else if (!all_escaped || 0xff == c)
			*o++ = (char) c, i++;
		else
		{
			const size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
			uint32_t cp = n < 2 ? c : c & (0x7f >> n);

			for (size_t k = 1; k < n; k++)
				cp = cp << 6 | ((unsigned char) text[i + k] & 0x3f);

			if (cp < 0x10000)
				o += sprintf(o, "\\u%04X", cp);
			else
				o += sprintf(o, "\\u%04x\\u%04x", 0xd800 + ((cp - 0x10000) >> 10),
				             0xdc00 + ((cp - 0x10000) & 0x3ff));

			i += n;
		}
	}

	*o++ = '"';
	out.resize((size_t) (o - out.data()));

	return out;
}

/* the values that are no text, plain and with the member's other form: as written, as the
 * item reads them, and whether it can read them at all */
const struct literal
{
	const char *json, *value;
	bool readable;
} literals[][2] = {
    {{"200", "200", true}, {"-0.5e+3", "-0.5e+3", true}},
    {{"null", "", true}, {"null", "", true}},
    {{"false", "false", true}, {"true", "true", true}},
    {{"{\"response\":\"success\",\"info\":[1,{}]}", "", false}, {"{}", "", false}},
    {{"[\"response\",\"success\"]", "", false}, {"[]", "", false}},
};

/* one member as the item must read it: its value's text, or none for a value it cannot
 * read into its buffer */
struct member
{
	std::string name;
	std::string json; /* the value as written */
	bool readable;
	std::string value;
};

std::vector<member> members_of(const uint8_t *data, size_t size, size_t at, size_t budget)
{
	std::vector<member> members;

	while (at < size)
	{
		const uint8_t d = data[at++];
		const bool escaped = 0 != (d & 0x80);
		member m;

		switch (d & 3)
		{
		case 0:
			m.name = "response";
			break;
		case 1:
			m.name = "info";
			break;
		case 2:
			m.name = other_names[(d >> 2) & 3];
			break;
		default:
			m.name = sanitized(fuzz_take(data, size, &at, 15));
		}

		switch ((d >> 4) & 7)
		{
		case 0:
			m.value = "success";
			m.json = quoted(m.value, escaped);
			m.readable = true;
			break;
		case 1:
		case 2:
		{
			/* any text, or one that starts as the word the item looks for */
			const std::string spelt = fuzz_take(data, size, &at, 255);

			m.value = sanitized(
			    fuzz_expand((const uint8_t *) spelt.data(), spelt.size(), budget).bytes);
			m.value.insert(0, 2 == ((d >> 4) & 7) ? "success" : "");
			budget -= MIN(budget, m.value.size());
			m.json = quoted(m.value, escaped);
			m.readable = m.value.size() <= tag_room;
			break;
		}
		default:
		{
			const literal &l = literals[((d >> 4) & 7) - 3][escaped ? 1 : 0];

			m.json = l.json;
			m.value = l.value;
			m.readable = l.readable;
		}
		}

		members.push_back(m);
	}

	return members;
}

/* the member the item reads by name: the first of that name */
const member *find(const std::vector<member> &members, const char *name)
{
	for (const member &m : members)
	{
		if (name == m.name)
			return &m;
	}

	return NULL;
}

/* the reply text the members make in a form: an object, an array of their values, or an
 * object followed by something that is no JSON */
std::string reply_text(const std::vector<member> &members, int form, bool spaced)
{
	const char *sep = spaced ? " , " : ",", *colon = spaced ? " : " : ":";
	std::string out = 1 == form ? "[" : "{";

	for (size_t i = 0; i < members.size(); i++)
	{
		if (0 != i)
			out += sep;

		if (1 != form)
			out += quoted(members[i].name, false) + colon;

		out += members[i].json;
	}

	out += 1 == form ? "]" : "}";

	if (spaced)
		out = " \r\n\t" + out + "\n ";

	return 2 == form ? out + " x" : out;
}

uint32_t le32(const std::string &w, size_t at)
{
	uint32_t v = 0;

	for (int i = 3; i >= 0; i--)
		v = v << 8 | (unsigned char) w[at + (size_t) i];

	return v;
}

/* what a framed receive makes of the peer's whole stream: the data, or the reason it is
 * refused; where bytes follow a whole message, either, as reads may cut them off */
struct framed
{
	bool ok;
	std::string data;
	std::string error;
	bool either = false;
};

framed receive(const std::string &w)
{
	const std::string magic = MVK_TCP_HEADER_DATA;

	if (w.empty())
		return {true, "", ""};

	if (0 != w.compare(0, std::min(w.size(), magic.size()), magic, 0, std::min(w.size(), magic.size())) ||
	    w.size() < 4)
	{
		return {false, "", "message is missing header"};
	}

	if (4 == w.size())
		return {false, "", "message is missing protocol version"};

	const unsigned char flags = (unsigned char) w[4];

	if (1 != flags && 3 != flags)
		return {false, "", "message is using unsupported protocol version"};

	if (w.size() < 13)
		return {false, "", "message is missing data length"};

	const uint64_t expected = le32(w, 5), reserved = le32(w, 9);

	if (expected > frame_max)
		return {false, "", "message exceeds the maximum size"};

	if (reserved > frame_max)
		return {false, "", "uncompressed message size exceeds the maximum size"};

	if (w.size() - 13 < expected)
		return {false, "", "message length does not match expected length"};

	framed f = 3 == flags ? framed{false, "", "cannot uncompress data: "}
	                      : framed{true, w.substr(13, expected), ""};

	f.either = w.size() - 13 > expected;

	return f;
}

/* the text value the item stores: the reply up to a zero byte, each invalid byte a '?' */
std::string stored(const std::string &data)
{
	std::string out = data.c_str();

	for (char &c : out)
	{
		if ('\xff' == c)
			c = '?';
	}

	return out;
}

bool starts(const char *text, const char *start)
{
	return 0 == strncmp(text, start, strlen(start));
}

[[noreturn]] void mismatch(const std::string &want, const mvk_agent_result_t *result)
{
	fprintf(stderr, "expected: %.300s\nanswered: %.300s\n", want.c_str(),
	        ISSET_MSG(result)    ? result->msg
	        : ISSET_TEXT(result) ? result->text
	                             : "(nothing)");
	abort();
}
} // namespace

extern "C" int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
	return fuzz_connect(fd, addr, len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 3)
		return 0;

	const int params_form = data[0] & 3, port_form = (data[0] >> 4) & 3;
	const auto &range = ranges[(data[0] >> 2) & 3];
	const bool refused = 0 != (data[0] & 64), too_many = 0 != (data[0] & 128);
	const int frame_form = data[1] & 7, reply_form = (data[1] >> 3) & 3;
	const bool spaced = 0 != (data[1] & 32);
	const size_t cap = 0 != (data[1] & 64) ? long_cap : short_cap;
	const uint8_t knob = data[2];
	size_t at = 3;
	const std::string port_text = 2 == port_form   ? fuzz_take(data, size, &at, 7)
	                              : 1 == port_form ? "10052"
	                              : 3 == port_form ? "65536"
	                                               : "";
	std::vector<std::string> params;
	std::string message, sent_request;
	unsigned int port = 10051;

	/* the parameters, what they call for before any connection and the request they make */
	if (0 != params_form || too_many)
	{
		params = {"127.0.0.1", port_text.c_str()};

		if (2 == params_form)
			params.insert(params.end(), {"queue", range.from, range.to});
		else if (3 == params_form)
			params.push_back(bad_types[(data[0] >> 2) & 3]);

		while (too_many && params.size() < 6)
			params.push_back("");
	}

	if (5 < params.size())
		message = "Too many parameters.";
	else if (1 < params.size() && !params[1].empty())
	{
		uint64_t v;

		if (!fuzz_decimal(params[1], 65535, &v))
			message = "Invalid second parameter.";
		else
			port = (unsigned int) v;
	}

	if (message.empty() && 3 == params_form)
		message = "Invalid third parameter.";

	sent_request = fuzz_frame(
	    2 == params_form ? std::string("{\"request\":\"movrik.stats\",\"type\":\"queue\",\"params\":") +
	                           range.params + "}"
	                     : "{\"request\":\"movrik.stats\"}");

	/* the reply and its frame */
	std::vector<member> members;
	std::string payload, wire;

	if (3 == reply_form)
		payload = sanitized(fuzz_expand(data + at, size - at, cap).bytes);
	else
		payload = reply_text(members = members_of(data, size, at, cap), reply_form, spaced);

	const std::string framed_payload = fuzz_frame(payload);

	switch (frame_form)
	{
	case 0:
		wire = framed_payload;
		break;
	case 1:
		wire = payload;
		break;
	case 2:
		wire = framed_payload;
		wire[4] = (char) knob;
		break;
	case 3:
		wire = framed_payload;
		wire[5] = (char) (payload.size() + (size_t) (int8_t) knob);
		break;
	case 4:
		wire = framed_payload + std::string(knob % 8 + 1, '}');
		break;
	case 5:
		wire = framed_payload.substr(0, knob % 13);
		break;
	default:
		/* the reserved length (6) or the data length (7) around the largest a receiver takes */
		wire = framed_payload;

		for (size_t i = 0, len = (size_t) (frame_max + (int8_t) knob); i < 4; i++)
			wire[(6 == frame_form ? 9 : 5) + i] = (char) (len >> (8 * i));
	}

	const fuzz_stream stream = {wire, {}};
	mvk_agent_request_t request;
	mvk_agent_result_t result;
	fuzz_peer peer;
	fuzz_connect_plan plan{refused ? NULL : &peer, 0, {}};

	fuzz_request(&request, "movrik.stats", params);
	mvk_init_agent_result(&result);

	fuzz_peer_start(&peer, stream, false);
	fuzz_next_connect = &plan;

	const int ret = movrik_stats(&request, &result);

	fuzz_next_connect = NULL;

	const std::string received = fuzz_peer_finish(&peer);
	const struct sockaddr_in *to = (const struct sockaddr_in *) &plan.addr;
	bool either = false, raw = false;
	std::string text;

	if (!message.empty())
	{
		if (0 != plan.calls)
			abort();
	}
	else if (1 != plan.calls || AF_INET != to->sin_family ||
	         htonl(INADDR_LOOPBACK) != to->sin_addr.s_addr || port != ntohs(to->sin_port))
	{
		abort();
	}
	else if (refused)
		message = std::string(prefix) + "cannot connect to address: [111] Connection refused";
	else
	{
		const framed f = receive(wire);

		if (received != sent_request)
			abort();

		either = f.either;

		if (!f.ok)
			message = prefix + f.error;
		else if (f.data.empty() || '\0' == f.data[0])
			message = std::string(prefix) + "received empty response.";
		else if (3 == reply_form)
		{
			raw = true;
			text = stored(f.data);
		}
		else if (0 != reply_form)
			message =
			    1 == reply_form ? "Cannot find tag: response." : "Value should be a JSON object.";
		else
		{
			const member *response = find(members, "response"), *info = find(members, "info");

			if (NULL == response || !response->readable)
				message = "Cannot find tag: response.";
			else if ("success" == std::string(response->value.c_str()))
				text = stored(f.data);
			else if (NULL == info || !info->readable)
				message = "Cannot find tag: info.";
			else
				message = prefix + std::string(info->value.c_str());
		}
	}

	if (raw)
	{
		/* bytes as they come: any reason the reply's JSON gives, or the reply whole */
		if (SYSINFO_RET_OK == ret ? !ISSET_TEXT(&result) || ISSET_MSG(&result) || text != result.text
		                          : !ISSET_MSG(&result) || ISSET_TEXT(&result) ||
		                                (0 != strcmp(result.msg, "Value should be a JSON object.") &&
		                                 0 != strcmp(result.msg, "Cannot find tag: response.") &&
		                                 0 != strcmp(result.msg, "Cannot find tag: info.") &&
		                                 !starts(result.msg, prefix)))
		{
			mismatch(text, &result);
		}
	}
	else if (either && SYSINFO_RET_FAIL == ret && ISSET_MSG(&result) &&
	         0 == strcmp(result.msg, "Cannot obtain internal statistics: message length does not match "
	                                 "expected length"))
	{
		/* the bytes after the message came in the same read */
	}
	else if (!message.empty())
	{
		if (SYSINFO_RET_FAIL != ret || !ISSET_MSG(&result) || ISSET_TEXT(&result) ||
		    message != result.msg)
			mismatch(message, &result);
	}
	else if (SYSINFO_RET_OK != ret || !ISSET_TEXT(&result) || ISSET_MSG(&result) || text != result.text)
		mismatch(text, &result);

	mvk_free_agent_result(&result);
	mvk_free_agent_request(&request);

	return 0;
}
