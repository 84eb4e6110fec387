/* Feeds arbitrary DNS replies to the decoder of net.dns.record, once in a buffer of
 * exactly their size and once at the start of a 512-byte reply buffer whose other bytes
 * are not zero: nothing past the reply may be read, so both must decode alike.
 * A decoded value is at most 2047 characters; a failure says why it could not decode. */
#include "common/common.h"
#include "metrics/dns.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr size_t reply_buf_size = 512;
constexpr size_t text_limit = 2047;

struct decoded
{
	int ret;
	std::string out; /* the text, or the message */
};

decoded decode(const unsigned char *reply, size_t len)
{
	char *text = NULL, *error = NULL;
	decoded d;

	d.ret = mvk_dns_decode_reply(reply, len, &text, &error);

	if (SUCCEED == d.ret)
	{
		if (NULL == text || NULL != error || text_limit < strlen(text))
			abort();

		d.out = text;
	}
	else if (FAIL != d.ret || NULL != text || NULL == error ||
	         0 != strncmp(error, "Cannot decode DNS response: ", 28))
	{
		abort();
	}
	else
		d.out = error;

	mvk_free(text);
	mvk_free(error);

	return d;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	/* the query never hands over more than its buffer holds */
	if (reply_buf_size < size)
		return 0;

	/* a block of its own, even when empty, so that any read past the reply shows */
	std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
	std::vector<unsigned char> in_buffer(reply_buf_size, 0xff);

	if (0 != size)
	{
		memcpy(exact.get(), data, size);
		memcpy(in_buffer.data(), data, size);
	}

	decoded a = decode(exact.get(), size), b = decode(in_buffer.data(), size);

	if (a.ret != b.ret || a.out != b.out)
		abort();

	return 0;
}
