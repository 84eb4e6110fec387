/* Feeds arbitrary server replies to the redirect reader, the generic response reader
 * (over a socket pair) and the configuration sanitizer. An accepted redirect names a
 * usable host and port; a sanitized configuration is JSON again. */
#include "common/common.h"
#include "comms/exchange.h"
#include "comms/framing.h"
#include "comms/tcp.h"
#include "json/reader.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static void check_redirect(const std::string &text)
{
	mvk_json_brackets_t jp;
	char *host = NULL;
	unsigned short port = 0;
	uint64_t revision = 0;
	unsigned char reset = 0;

	if (SUCCEED != mvk_json_open(text.c_str(), &jp))
		return;

	if (SUCCEED != mvk_parse_redirect_response(&jp, &host, &port, &revision, &reset))
	{
		if (NULL != host)
			abort();

		return;
	}

	if (0 == reset &&
	    (NULL == host || '\0' == *host || 0 == port || MVK_REDIRECT_ADDRESS_LEN <= strlen(host)))
		abort();

	mvk_free(host);
}

static void check_sanitized(const std::string &text)
{
	char *sanitized = mvk_sanitize_proxyconfig_json(text.c_str());
	mvk_json_brackets_t jp;

	if (NULL == sanitized)
		return;

	if (SUCCEED != mvk_json_open(sanitized, &jp))
		abort();

	mvk_free(sanitized);
}

static void check_response_reader(const std::string &payload)
{
	mvk_socket_t s;
	char *error = NULL;
	int peer;

	fuzz_socket_with_input(&s, &peer, fuzz_frame(payload));

	if (SUCCEED == mvk_recv_response(&s, 3, &error))
	{
		if (NULL != error)
			abort();
	}
	else if (NULL == error)
		abort();

	mvk_free(error);
	mvk_tcp_close(&s);
	close(peer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	const std::string payload((const char *) data, size);
	const std::string text(payload.c_str());

	check_redirect(text);
	check_sanitized(text);
	check_response_reader(payload);

	return 0;
}
