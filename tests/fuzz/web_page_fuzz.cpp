/* Runs web.page.get, web.page.perf and web.page.regexp against a server that answers with
 * the input's bytes, up to and past the 1 MiB page and the 16 MiB reply; the connect is
 * handed a socket pair, so nothing touches the network. The server must receive the
 * request the item's parameters call for, and the item must answer what the reply calls
 * for: web.page.get the page (the reply up to its first zero byte, at most 1048575 bytes)
 * without its trailing line ends; web.page.regexp the output of the first line that one of
 * a few expressions matches, cut to the length parameter in characters. What an expression
 * matches is worked out here by hand, line by line, as a matcher over UTF-8 text that an
 * invalid byte interrupts must find it; the expressions are ones whose matching time grows
 * with the line, never faster.
 * Input: a byte choosing the item, the server's address, the expression and a long reply;
 * for web.page.regexp a byte choosing the length and output parameters, and the length's
 * text or number; then the reply as fuzz_expand spells it. */
// max_len: 2048 the reply comes from repeats, even a reply past 16 MiB
#include "common/common.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "metrics/web.h"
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
constexpr size_t reply_limit = 16777216; /* a reply this long or longer is refused */
/* a reply stops here unless the input asks for a long one, past every limit */
constexpr size_t short_cap = 65536;
constexpr size_t page_max = 1048575;
constexpr uint64_t unlimited = 2147483646;

/* the item's address parameters, the request they make and the port they connect to */
const struct
{
	const char *host, *path, *port;
	const char *request;
	unsigned int connect_port;
} targets[] = {
    {"127.0.0.1", "/status", "", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 80},
    {"127.0.0.1", "", "8080", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 8080},
    {"http://127.0.0.1:8081/a?b=1#frag", "", "",
     "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 8081},
    {"http://127.0.0.1", "", "", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 80},
};

/* where a run of valid characters from i that pass the test ends */
template <typename F>
size_t run(const std::string &s, size_t i, F pass)
{
	for (size_t n; i < s.size() && 0 != (n = fuzz_utf8_len(s, i)) && pass(s.substr(i, n)); i += n)
		;

	return i;
}

bool any(const std::string &)
{
	return true;
}

bool is_digit(const std::string &c)
{
	return 1 == c.size() && '0' <= c[0] && c[0] <= '9';
}

bool is_hex(const std::string &c)
{
	return 1 == c.size() && NULL != strchr("0123456789abcdefABCDEF", c[0]) && '\0' != c[0];
}

bool starts(const std::string &s, size_t at, const char *prefix)
{
	return 0 == s.compare(at, strlen(prefix), prefix);
}

/* "^HTTP/1\.[01] ([0-9]{3})" with "\1" */
bool status_code(const std::string &l, std::string *out)
{
	if (!starts(l, 0, "HTTP/1.") || l.size() < 12 || ('0' != l[7] && '1' != l[7]) || ' ' != l[8] ||
	    run(l, 9, is_digit) < 12)
	{
		return false;
	}

	*out = l.substr(9, 3);

	return true;
}

/* "^[Cc]ontent-[Ll]ength: *([0-9]+)$" with "\1" */
bool content_length(const std::string &l, std::string *out)
{
	if (l.size() < 15 || ('C' != l[0] && 'c' != l[0]) || !starts(l, 1, "ontent-") ||
	    ('L' != l[8] && 'l' != l[8]) || !starts(l, 9, "ength:"))
	{
		return false;
	}

	const size_t digits = l.find_first_not_of(' ', 15);

	if (std::string::npos == digits || l.size() != run(l, digits, is_digit))
		return false;

	*out = l.substr(digits);

	return true;
}

/* "^Transfer-Encoding: *chunked" with "\0" */
bool chunked(const std::string &l, std::string *out)
{
	if (!starts(l, 0, "Transfer-Encoding:"))
		return false;

	const size_t word = l.find_first_not_of(' ', 18);

	if (std::string::npos == word || !starts(l, word, "chunked"))
		return false;

	*out = l.substr(0, word + 7);

	return true;
}

/* "^([0-9a-fA-F]+)(;.*)?$" with "chunk of \1" */
bool chunk_size(const std::string &l, std::string *out)
{
	const size_t end = run(l, 0, is_hex);

	if (0 == end || (l.size() != end && (';' != l[end] || l.size() != run(l, end + 1, any))))
		return false;

	*out = "chunk of " + l.substr(0, end);

	return true;
}

/* "<title>([^<]*)</title>" with "\1": the first title that closes */
bool title(const std::string &l, std::string *out)
{
	for (size_t at = l.find("<title>"); std::string::npos != at; at = l.find("<title>", at + 1))
	{
		const size_t end = run(l, at + 7, [](const std::string &c) { return "<" != c; });

		if (starts(l, end, "</title>"))
		{
			*out = l.substr(at + 7, end - at - 7);
			return true;
		}
	}

	return false;
}

/* "^([^=]+)=(.*)$" with "\2 for \1" */
bool key_value(const std::string &l, std::string *out)
{
	const size_t eq = run(l, 0, [](const std::string &c) { return "=" != c; });

	if (0 == eq || eq == l.size() || '=' != l[eq] || l.size() != run(l, eq + 1, any))
		return false;

	*out = l.substr(eq + 1) + " for " + l.substr(0, eq);

	return true;
}

/* ".+" with "\0" */
bool some_text(const std::string &l, std::string *out)
{
	for (size_t at = 0; at < l.size(); at++)
	{
		const size_t end = run(l, at, any);

		if (end != at)
		{
			*out = l.substr(at, end - at);
			return true;
		}
	}

	return false;
}

/* ".*" with "\0": matches every line at its start, if need be with nothing */
bool any_text(const std::string &l, std::string *out)
{
	*out = l.substr(0, run(l, 0, any));

	return true;
}

/* "[А-я]+" with "\0": U+0410 to U+044F */
bool cyrillic(const std::string &l, std::string *out)
{
	auto in_range = [](const std::string &c)
	{
		return 2 == c.size() && (("\xd0" == c.substr(0, 1) && (unsigned char) c[1] >= 0x90) ||
		                         ("\xd1" == c.substr(0, 1) && (unsigned char) c[1] <= 0x8f));
	};

	for (size_t at = 0, n; at < l.size(); at += 0 == n ? 1 : n)
	{
		n = fuzz_utf8_len(l, at);

		const size_t end = run(l, at, in_range);

		if (end != at)
		{
			*out = l.substr(at, end - at);
			return true;
		}
	}

	return false;
}

const struct
{
	const char *regexp, *output;
	bool (*match)(const std::string &line, std::string *out);
} expressions[] = {
    {"^HTTP/1\\.[01] ([0-9]{3})", "\\1", status_code},
    {"^[Cc]ontent-[Ll]ength: *([0-9]+)$", "\\1", content_length},
    {"^Transfer-Encoding: *chunked", "\\0", chunked},
    {"^([0-9a-fA-F]+)(;.*)?$", "chunk of \\1", chunk_size},
    {"<title>([^<]*)</title>", "\\1", title},
    {"^([^=]+)=(.*)$", "\\2 for \\1", key_value},
    {".+", "\\0", some_text},
    {".*", "\\0", any_text},
    {"[\xd0\x90-\xd1\x8f]+", "\\0", cyrillic},
};

/* the page's lines: a CR right before a LF is no part of a line, one after the last LF is */
std::vector<std::string> page_lines(const std::string &page)
{
	std::vector<std::string> lines;

	for (size_t at = 0; at < page.size();)
	{
		const size_t lf = page.find('\n', at);

		if (std::string::npos == lf)
		{
			lines.push_back(page.substr(at));
			break;
		}

		std::string line = page.substr(at, lf - at);

		if (!line.empty() && '\r' == line.back())
			line.pop_back();

		lines.push_back(line);
		at = lf + 1;
	}

	return lines;
}

/* the first count characters of valid UTF-8 text */
std::string first_chars(const std::string &text, uint64_t count)
{
	size_t at = 0;

	for (uint64_t n = 0; n < count && at < text.size(); n++)
		at += MAX((size_t) 1, fuzz_utf8_len(text, at));

	return text.substr(0, at);
}

[[noreturn]] void mismatch(const std::string &want, const char *got)
{
	fprintf(stderr, "expected (%zu bytes): %.300s\nanswered (%zu bytes): %.300s\n", want.size(),
	        want.c_str(), NULL != got ? strlen(got) : 0, NULL != got ? got : "(nothing)");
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

	if (size < 1)
		return 0;

	const int item = (data[0] & 0x7f) % 3; /* get, perf, regexp */
	const auto &target = targets[(data[0] & 0x7f) / 3 % ARRSIZE(targets)];
	const auto &expression = expressions[(data[0] & 0x7f) / 12 % ARRSIZE(expressions)];
	const bool long_reply = 0 != (data[0] & 0x80);
	const uint8_t form = 2 == item && 1 < size ? data[1] : 0;
	size_t at = 2 == item ? 2 : 1;
	mvk_agent_request_t request;
	mvk_agent_result_t result;
	std::string message;
	uint64_t length = unlimited;

	std::vector<std::string> params = {target.host, target.path, target.port};

	if (2 == item && 0 == (form & 8))
	{
		/* the length: absent, empty, a small number, a number of 32 bits or any text */
		const int length_form = form & 7;
		std::string length_text;

		if (2 == length_form && at < size)
			length_text = std::to_string(data[at++]);
		else if (3 == length_form)
		{
			uint32_t n = 0;

			for (int i = 0; i < 4 && at < size; i++)
				n |= (uint32_t) data[at++] << (8 * i);

			length_text = std::to_string(n);
		}
		else if (4 <= length_form)
			length_text = fuzz_take(data, size, &at, 11);

		params.push_back(expression.regexp);

		/* the output parameter is left out where it is the default */
		if (0 != length_form || 0 != (form & 16) || 0 != strcmp(expression.output, "\\0"))
			params.push_back(length_text);

		if (0 != (form & 16) || 0 != strcmp(expression.output, "\\0"))
			params.push_back(expression.output);

		if ('\0' != length_text.c_str()[0] && !fuzz_decimal(length_text.c_str(), unlimited, &length))
			message = "Invalid fifth parameter.";
	}
	else if (2 == item)
		message = "Invalid number of parameters.";

	fuzz_request(&request,
	             0 == item   ? "web.page.get"
	             : 1 == item ? "web.page.perf"
	                         : "web.page.regexp",
	             params);
	mvk_init_agent_result(&result);

	const fuzz_stream stream = fuzz_expand(data + MIN(at, size), size - MIN(at, size),
	                                       long_reply ? reply_limit + 1024 : short_cap);
	const std::string &reply = stream.bytes;
	fuzz_peer peer;
	fuzz_connect_plan plan{&peer, 0, {}};

	fuzz_peer_start(&peer, stream, false);
	fuzz_next_connect = &plan;

	const int ret = 0 == item   ? web_page_get(&request, &result)
	                : 1 == item ? web_page_perf(&request, &result)
	                            : web_page_regexp(&request, &result);

	fuzz_next_connect = NULL;

	const std::string received = fuzz_peer_finish(&peer);
	const struct sockaddr_in *to = (const struct sockaddr_in *) &plan.addr;

	if (message.empty())
	{
		if (1 != plan.calls || AF_INET != to->sin_family ||
		    htonl(INADDR_LOOPBACK) != to->sin_addr.s_addr ||
		    target.connect_port != ntohs(to->sin_port) || target.request != received)
		{
			abort();
		}

		if (reply_limit <= reply.size())
			message =
			    "HTTP get error: message is longer than 16777216 bytes allowed for plain text";
	}
	else if (0 != plan.calls)
		abort();

	if (!message.empty())
	{
		if (SYSINFO_RET_FAIL != ret || !ISSET_MSG(&result))
			abort();

		if (message != result.msg)
			mismatch(message, result.msg);
	}
	else if (SYSINFO_RET_OK != ret || ISSET_MSG(&result))
		abort();
	else if (1 == item)
	{
		if (!ISSET_DBL(&result) || result.dbl < 0)
			abort();
	}
	else
	{
		const std::string page = reply.substr(0, MIN(strnlen(reply.c_str(), reply.size()), page_max));
		std::string want;

		if (0 == item)
		{
			want = page.substr(0, page.find_last_not_of("\r\n") + 1);

			if (!ISSET_TEXT(&result))
				abort();

			if (want != result.text)
				mismatch(want, result.text);
		}
		else
		{
			for (const std::string &line : page_lines(page))
			{
				if (expression.match(line, &want))
					break;
			}

			want = first_chars(want, length);

			if (!ISSET_STR(&result))
				abort();

			if (want != result.str)
				mismatch(want, result.str);
		}
	}

	mvk_free_agent_result(&result);
	mvk_free_agent_request(&request);

	return 0;
}
