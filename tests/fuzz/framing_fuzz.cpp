/* Feeds arbitrary bytes, cut into small pieces, to the resumable framed receiver over a
 * socket pair: every call either refuses the stream or delivers exactly the data bytes
 * that follow a valid header, NUL-terminated. */
#include "common/common.h"
#include "comms/framing.h"
#include "comms/tcp.h"

#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

/* streams announcing more than this are skipped: the receiver would only allocate */
static const uint64_t announce_limit = 1024 * 1024;

static uint64_t read_le(const std::string &s, size_t pos, size_t width)
{
	uint64_t v = 0;

	for (size_t i = 0; i < width; i++)
		v |= (uint64_t) (unsigned char) s[pos + i] << (8 * i);

	return v;
}

static bool announces_large_block(const std::string &s, unsigned char flags)
{
	if (s.size() < 5 || 0 != s.compare(0, 4, "MVKD"))
		return false;

	size_t width = 0 != (s[4] & MVK_TCP_LARGE) && 0 != (flags & MVK_TCP_LARGE) ? 8 : 4;

	if (s.size() < 5 + 2 * width)
		return false;

	return read_le(s, 5, width) > announce_limit || read_le(s, 5 + width, width) > announce_limit;
}

static void quiet_sink(int level, const char *fmt, va_list args)
{
	MVK_UNUSED(level);
	MVK_UNUSED(fmt);
	MVK_UNUSED(args);
}

static const char *progname(void)
{
	return "fuzz_framing";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* the receiver warns about every refused stream: here they are dropped */
	mvk_init_library_common(quiet_sink, progname, NULL);
	mvk_set_log_level(LOG_LEVEL_TRACE);

	if (size < 2)
		return 0;

	unsigned char flags = data[0] & MVK_TCP_LARGE;
	size_t piece = 1 + (data[1] & 0x0f);
	std::string stream((const char *) data + 2, size - 2);

	if (announces_large_block(stream, flags))
		return 0;

	int fds[2];

	if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds))
		abort();

	mvk_socket_t s;
	mvk_tcp_recv_context_t ctx;
	short event = 0;
	size_t sent = 0;
	ssize_t rc;

	mvk_socket_clean(&s);
	s.fd = fds[0];
	mvk_socket_set_nonblocking(s.fd);
	mvk_tcp_recv_context_init(&s, &ctx, flags);

	while (FAIL == (rc = mvk_tcp_recv_context(&s, &ctx, flags, &event)) && POLLIN == event)
	{
		if (sent == stream.size())
		{
			shutdown(fds[1], SHUT_WR);
			continue;
		}

		size_t n = std::min(piece, stream.size() - sent);

		if ((ssize_t) n != write(fds[1], stream.data() + sent, n))
			abort();

		sent += n;
	}

	if (FAIL != rc)
	{
		size_t header = 0 == rc ? 0 : (0 != (s.header_flags & MVK_TCP_LARGE) ? 21 : 13);

		if ((size_t) rc != s.data_len + header || '\0' != s.data[s.data_len])
			abort();

		if (0 != rc && 0 != stream.compare(header, s.data_len, s.data, s.data_len))
			abort();
	}

	mvk_tcp_close(&s);
	close(fds[1]);

	return 0;
}
