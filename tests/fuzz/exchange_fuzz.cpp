/* Feeds arbitrary server replies to the redirect reader, the generic response reader
 * (over a socket pair) and the configuration sanitizer. What each must make of a reply is
 * worked out here from the reply's members by rules of its own: the redirect's reset
 * flag, revision, host and port (a host-name check, a port of 0 to 65535, 10051 for none),
 * the response reader's verdict and the exact reason it gives for a refusal, and a
 * sanitized configuration that is JSON again, holds no secret member any more and keeps
 * every other member. */
#include "common/common.h"
#include "common/utf8.h"
#include "comms/exchange.h"
#include "comms/framing.h"
#include "comms/tcp.h"
#include "json/reader.h"
#include "json/writer.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_reference.h"
#include "tests/fuzz/fuzz_json.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// max_len: 8192 a redirect or a response object is a few members long

struct redirect
{
	bool accepted;
	unsigned char reset;
	std::string host;
	unsigned short port;
	uint64_t revision;
};

/* a reply's values are read through a 2048-byte buffer */
static bool member(const mvk_json_brackets_t *jp, const char *name, std::string *value)
{
	return fuzz_json_member(jp, name, MVK_REDIRECT_VALUE_LEN, value);
}

static redirect expected_redirect(const mvk_json_brackets_t *jp)
{
	mvk_json_brackets_t object;
	std::string reset, revision, address;
	redirect r = {};

	if (SUCCEED != mvk_json_brackets_by_name(jp, "redirect", &object))
		return r;

	if (member(&object, "reset", &reset) && "true" == reset)
	{
		r.accepted = true;
		r.reset = 1;
		return r;
	}

	if (!member(&object, "revision", &revision) || !fuzz_decimal(revision, UINT64_MAX, &r.revision) ||
	    !member(&object, "address", &address))
	{
		return r;
	}

	const size_t colon = address.find(':');
	uint64_t port = 0;

	if (std::string::npos != colon && !fuzz_decimal(address.substr(colon + 1), 65535, &port))
		return r;

	r.host = address.substr(0, colon);
	r.port = 0 == port ? 10051 : (unsigned short) port;
	r.accepted = fuzz_host_name(r.host);

	return r;
}

static void check_redirect(const std::string &text)
{
	mvk_json_brackets_t jp;
	char *host = NULL;
	unsigned short port = 0;
	uint64_t revision = 0;
	unsigned char reset = 0;

	if (SUCCEED != mvk_json_open(text.c_str(), &jp))
		return;

	const redirect want = expected_redirect(&jp);
	const int ret = mvk_parse_redirect_response(&jp, &host, &port, &revision, &reset);

	if ((SUCCEED == ret) != want.accepted)
		abort();

	if (SUCCEED != ret || 0 != reset)
	{
		if (NULL != host || (SUCCEED == ret && 1 != want.reset))
			abort();

		return;
	}

	if (0 != want.reset || NULL == host || want.host != host || want.port != port || want.revision != revision)
		abort();

	mvk_free(host);
}

/* the verdict on a generic response, and the reason of a refusal */
static bool expected_response(const std::string &text, std::string *reason)
{
	mvk_json_brackets_t jp;
	char value[16];

	if (text.empty())
	{
		*reason = "empty string received";
		return false;
	}

	if (SUCCEED != mvk_json_open(text.c_str(), &jp))
	{
		*reason = mvk_json_strerror();
		return false;
	}

	/* the value is read through 16 bytes: a longer one is no value at all */
	if (SUCCEED != mvk_json_value_by_name(&jp, "response", value, sizeof(value), NULL))
	{
		*reason = "no \"response\" tag";
		return false;
	}

	if (0 == strcmp(value, "success"))
		return true;

	char *info = NULL;
	size_t info_alloc = 0;

	if (SUCCEED == mvk_json_value_by_name_dyn(&jp, "info", &info, &info_alloc, NULL))
		*reason = info;
	else
		*reason = "negative response \"" + std::string(value) + "\"";

	mvk_free(info);

	return false;
}

static void check_response_reader(const std::string &payload)
{
	mvk_socket_t s;
	char *error = NULL;
	int peer;
	std::string reason;
	/* the reader takes the data as a text: it ends at the first zero byte */
	const bool want = expected_response(payload.c_str(), &reason);

	fuzz_socket_with_input(&s, &peer, fuzz_frame(payload));

	if (SUCCEED == mvk_recv_response(&s, 3, &error))
	{
		if (!want || NULL != error)
			abort();
	}
	else if (want || NULL == error || reason != error)
		abort();

	mvk_free(error);
	mvk_tcp_close(&s);
	close(peer);
}

/* no member of this name at the top of the object at text, if it is an object */
static void check_absent(const mvk_json_brackets_t *jp, const char *name)
{
	if ('{' == *jp->start && NULL != mvk_json_pair_by_name(jp, name))
		abort();
}

/* every other member of the object in the input is still there: the sanitizer removes
 * the secrets and nothing else (names the writer would have to repair are passed over) */
static void check_kept(const mvk_json_brackets_t *in, const mvk_json_brackets_t *out, const char *removed[])
{
	char name[MVK_REDIRECT_VALUE_LEN];

	if ('{' != *in->start || '{' != *out->start)
		return;

	for (const char *p = NULL; NULL != (p = mvk_json_pair_next(in, p, name, sizeof(name)));)
	{
		bool secret = false;

		for (const char **r = removed; NULL != *r; r++)
			secret = secret || 0 == strcmp(*r, name);

		if (!secret && SUCCEED == mvk_is_utf8(name) && NULL == mvk_json_pair_by_name(out, name))
			abort();
	}
}

static int members_named(const mvk_json_brackets_t *jp, const char *wanted)
{
	char name[MVK_REDIRECT_VALUE_LEN];
	int count = 0;

	if ('{' != *jp->start)
		return 0;

	for (const char *p = NULL; NULL != (p = mvk_json_pair_next(jp, p, name, sizeof(name)));)
		count += 0 == strcmp(name, wanted) ? 1 : 0;

	return count;
}

static void check_sanitized(const std::string &text)
{
	static const char *top[] = {"macro.secrets", NULL}, *inside[] = {"globalmacro", "hostmacro", NULL};
	char *sanitized = mvk_sanitize_proxyconfig_json(text.c_str());
	mvk_json_brackets_t in, out, in_data, out_data;

	if (NULL == sanitized)
		return;

	if (SUCCEED != mvk_json_open(sanitized, &out))
		abort();

	check_absent(&out, top[0]);

	if (SUCCEED == mvk_json_brackets_by_name(&out, "data", &out_data))
	{
		for (const char **name = inside; NULL != *name; name++)
			check_absent(&out_data, *name);
	}

	if (SUCCEED == mvk_json_open(text.c_str(), &in))
	{
		check_kept(&in, &out, top);

		/* of members named alike the last one stays: only a single "data" is compared */
		if (1 == members_named(&in, "data") && SUCCEED == mvk_json_brackets_by_name(&in, "data", &in_data) &&
		    SUCCEED == mvk_json_brackets_by_name(&out, "data", &out_data))
		{
			check_kept(&in_data, &out_data, inside);
		}
	}

	mvk_free(sanitized);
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
