/* Feeds arbitrary bytes, cut into small pieces, to the resumable framed receiver over a
 * socket pair. A reader of the header written here from the wire format tells what the
 * receiver must do: refuse the stream with the reason that fits its first fault (no
 * magic, no or a refused flags byte, no lengths, a length over the limit of the caller's
 * flags, too few data bytes, compressed data), or deliver exactly the data bytes that
 * follow the header, NUL-terminated. Bytes past the announced length may be left unread
 * or refused, as the reads that bring them fall. */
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

// max_len: 4096 a header and enough data to reach past the socket's 2048-byte inline buffer

/* valid headers announcing more than this are skipped: the receiver would only allocate */
static const uint64_t announce_limit = 1024 * 1024;

static uint64_t read_le(const std::string &s, size_t pos, size_t width)
{
	uint64_t v = 0;

	for (size_t i = 0; i < width; i++)
		v |= (uint64_t) (unsigned char) s[pos + i] << (8 * i);

	return v;
}

/* what a stream must give: the refusal's reason, or (empty reason) the data at header */
struct verdict
{
	std::string reason;
	size_t header = 0;
	uint64_t data_len = 0;
	unsigned char flags = 0;
	/* bytes follow the announced data: a read may bring them along and refuse them */
	bool trailing = false;
	bool skip = false;
};

static verdict judge(const std::string &s, unsigned char caller_flags)
{
	static const std::string magic = MVK_TCP_HEADER_DATA;
	verdict v;

	if (0 != s.compare(0, std::min(s.size(), magic.size()), magic, 0, std::min(s.size(), magic.size())) ||
	    (!s.empty() && s.size() < magic.size()))
	{
		v.reason = "message is missing header";
		return v;
	}

	if (s.empty())
		return v;

	if (s.size() == magic.size())
	{
		v.reason = "message is missing protocol version";
		return v;
	}

	v.flags = (unsigned char) s[4];

	/* the protocol bit must be set, and no bit beyond compression unless the caller
	 * allows large lengths */
	if (0 == (v.flags & 0x01) || v.flags > (caller_flags | 0x03))
	{
		v.reason = "message is using unsupported protocol version";
		return v;
	}

	const size_t width = 0 != (v.flags & 0x04) ? 8 : 4;
	const uint64_t limit = 0 != (caller_flags & 0x04) ? (uint64_t) 1 << 34 : (uint64_t) 1 << 30;

	v.header = 5 + 2 * width;

	if (s.size() < v.header)
	{
		v.reason = "message is missing data length";
		return v;
	}

	const uint64_t announced = read_le(s, 5, width), reserved = read_le(s, 5 + width, width);

	if (announced > limit)
		v.reason = "message exceeds the maximum size";
	else if (reserved > limit)
		v.reason = "uncompressed message size exceeds the maximum size";
	else if (announced > announce_limit || (0 != (v.flags & 0x02) && reserved > announce_limit))
		v.skip = true;
	else if (s.size() - v.header < announced)
		v.reason = "message length does not match expected length";
	else if (0 != (v.flags & 0x02))
		v.reason = "cannot uncompress data: ";

	v.data_len = announced;
	v.trailing = s.size() - v.header > announced;

	return v;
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

	const verdict want = judge(stream, flags);

	if (want.skip)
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
		const size_t header = 0 == rc ? 0 : want.header;

		if (!want.reason.empty() || (size_t) rc != s.data_len + header || want.data_len != s.data_len ||
		    '\0' != s.data[s.data_len] || 0 != stream.compare(header, s.data_len, s.data, s.data_len) ||
		    (0 != rc && want.flags != s.header_flags))
		{
			abort();
		}
	}
	else if (want.trailing && want.reason.empty())
	{
		if (0 != strcmp(mvk_socket_strerror(), "message length does not match expected length"))
			abort();
	}
	else if (want.trailing && 0 == want.reason.compare(0, 16, "cannot uncompres"))
	{
		if (want.reason != mvk_socket_strerror() &&
		    0 != strcmp(mvk_socket_strerror(), "message length does not match expected length"))
		{
			abort();
		}
	}
	else if (want.reason != mvk_socket_strerror())
		abort();

	mvk_tcp_close(&s);
	close(fds[1]);

	return 0;
}
