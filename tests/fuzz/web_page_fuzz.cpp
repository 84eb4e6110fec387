/* Feeds arbitrary HTTP replies, over a socket pair, to the web page fetch once connected,
 * then to the value web.page.regexp makes of the page with one of a few expressions
 * (chosen by the first byte). The server must receive the request unchanged; the page is
 * the reply up to its first zero byte; a value is never longer than its length allows and,
 * for a whole match, is part of one line of the page. */
#include "common/common.h"
#include "common/str.h"
#include "common/utf8.h"
#include "comms/tcp.h"
#include "metrics/result.h"
#include "metrics/web.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
constexpr unsigned int unlimited = 2147483646;
constexpr char request[] = "GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

const struct
{
	const char *regexp;
	const char *output;
	unsigned int length;
} expressions[] = {
    {"^HTTP/1\\.[01] ([0-9]{3})", "\\1", unlimited},
    {"^[Cc]ontent-[Ll]ength: *([0-9]+)$", "\\1", unlimited},
    {"^Transfer-Encoding: *chunked", "\\0", unlimited},
    {"^([0-9a-fA-F]+)(;.*)?$", "chunk of \\1", unlimited},
    {"<title>(.*)</title>", "\\1", 5},
    {"([^=]+)=(.*)", "\\2 for \\1", 3},
    {".+", "\\0", 0},
    {".*", "\\0", unlimited},
    {"(", "\\0", unlimited},
};

/* whether value is a part of one line of the page, a CR before its LF excluded */
bool within_a_line(const char *page, const char *value)
{
	for (const char *line = page;; line++)
	{
		const char *end = strchr(line, '\n');
		std::string text = NULL == end ? std::string(line) : std::string(line, (size_t) (end - line));

		if (NULL != end && !text.empty() && '\r' == text.back())
			text.pop_back();

		if (std::string::npos != text.find(value))
			return true;

		if (NULL == (line = end))
			return false;
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	const auto &expression = expressions[(data[0] & 0x7f) % ARRSIZE(expressions)];
	const bool perf = 0 != (data[0] & 0x80); /* web.page.perf keeps no page */
	const std::string reply((const char *) data + 1, size - 1);
	char *page = NULL, *error = NULL;
	mvk_socket_t s;
	int peer;

	fuzz_socket_with_input(&s, &peer, reply);

	if (SYSINFO_RET_OK != mvk_http_page_exchange(&s, request, perf ? NULL : &page, &error))
		abort();

	mvk_tcp_close(&s);

	if (request != fuzz_read_all(peer))
		abort();

	close(peer);

	if (perf)
	{
		if (NULL != page || NULL != error)
			abort();

		return 0;
	}

	if (NULL == page || NULL != error || reply.c_str() != std::string(page))
		abort();

	char *value = mvk_web_page_regexp_value(page, expression.regexp, expression.output, expression.length);

	if (NULL == value || expression.length < mvk_strlen_utf8(value) ||
	    (0 == strcmp(expression.output, "\\0") && unlimited == expression.length &&
	     !within_a_line(page, value)))
	{
		abort();
	}

	mvk_free(value);

	/* web.page.get answers the page without its trailing line ends */
	mvk_rtrim(page, "\r\n");

	size_t len = strlen(page);

	if ((0 != len && ('\r' == page[len - 1] || '\n' == page[len - 1])) || 0 != reply.compare(0, len, page))
		abort();

	mvk_free(page);

	return 0;
}
