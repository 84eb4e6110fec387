/* Helpers shared by the libFuzzer targets: a log sink that drops every line, socket pairs
 * whose far end plays the peer, and the peer's bytes made from a small fuzz input.
 * Nothing here touches the network: a connect the code makes is handed a socket pair. */
#ifndef MVK_TESTS_FUZZ_FUZZ_COMMON_H
#define MVK_TESTS_FUZZ_FUZZ_COMMON_H

#include "common/common.h"
#include "comms/framing.h"
#include "comms/socket.h"
#include "metrics/request.h"
#include "tests/fuzz/fuzz_reference.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

/* the line is formatted and dropped: a logged text that is freed or unterminated shows */
static void fuzz_quiet_sink(int level, const char *fmt, va_list args)
{
	char line[1024];

	MVK_UNUSED(level);
	vsnprintf(line, sizeof(line), fmt, args);
}

static const char *fuzz_progname(void)
{
	return "fuzz";
}

/* every level is let through so the formatting of each message is exercised too */
static inline void fuzz_install_quiet_log(void)
{
	mvk_init_library_common(fuzz_quiet_sink, fuzz_progname, NULL);
	mvk_set_log_level(LOG_LEVEL_TRACE);
}

/* s reads what the peer wrote; *peer stays open for the reply and is closed by the caller */
static inline void fuzz_socket_with_input(mvk_socket_t *s, int *peer, const std::string &input)
{
	int fds[2];

	if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds))
		abort();

	/* the whole input goes at once: a socket pair buffers far more than a fuzz input */
	if (!input.empty() && (ssize_t) input.size() != write(fds[1], input.data(), input.size()))
		abort();

	shutdown(fds[1], SHUT_WR);
	mvk_socket_clean(s);
	s->fd = fds[0];
	*peer = fds[1];
}

/* payload in one frame with the protocol flag, as a peer of the suite sends it */
static inline std::string fuzz_frame(const std::string &payload)
{
	std::string out(MVK_TCP_HEADER_DATA "\x01", 5);

	for (uint32_t len : {(uint32_t) payload.size(), (uint32_t) 0})
	{
		for (int i = 0; i < 4; i++)
			out.push_back((char) ((len >> (8 * i)) & 0xff));
	}

	return out + payload;
}

/* everything the code under test wrote to its end of the pair */
static inline std::string fuzz_read_all(int fd)
{
	std::string out;
	char buf[4096];
	ssize_t n;

	while (0 < (n = read(fd, buf, sizeof(buf))))
		out.append(buf, (size_t) n);

	return out;
}

/* both byte strings, for whoever reruns the input */
[[noreturn]] static inline void fuzz_abort_with_bytes(const std::string &expected,
                                                      const std::string &received)
{
	for (const std::string *bytes : {&expected, &received})
	{
		fprintf(stderr, "%s:", &expected == bytes ? "expected" : "received");

		for (unsigned char c : *bytes)
			fprintf(stderr, " %02x", c);

		fprintf(stderr, "\n");
	}

	abort();
}

/* A length byte (taken modulo max + 1) and that many bytes after it, as far as the input
 * goes: how the targets spell a short parameter text. */
static inline std::string fuzz_take(const uint8_t *data, size_t size, size_t *at, size_t max)
{
	if (*at >= size)
		return "";

	const size_t wanted = data[(*at)++] % (max + 1), len = std::min(wanted, size - *at);
	std::string text((const char *) data + *at, len);

	*at += len;

	return text;
}

/* the length of the well-formed UTF-8 character at i, or 0 when none starts there */
static inline size_t fuzz_utf8_len(const std::string &s, size_t i)
{
	static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
	const unsigned char c = (unsigned char) s[i];
	const size_t n = c < 0x80             ? 1
	                 : 0xc0 == (c & 0xe0) ? 2
	                 : 0xe0 == (c & 0xf0) ? 3
	                 : 0xf0 == (c & 0xf8) ? 4
	                                      : 0;
	uint32_t cp = n < 2 ? c : c & (0x7f >> n);

	if (0 == n || i + n > s.size())
		return 0;

	for (size_t k = 1; k < n; k++)
	{
		if (0x80 != ((unsigned char) s[i + k] & 0xc0))
			return 0;

		cp = cp << 6 | ((unsigned char) s[i + k] & 0x3f);
	}

	return cp < least[n] || 0x10ffff < cp || (0xd800 <= cp && cp < 0xe000) ? 0 : n;
}

/* the request a key with these parameters makes, as the key parser hands it over */
static inline void fuzz_request(mvk_agent_request_t *request, const char *key,
                                const std::vector<std::string> &params)
{
	mvk_init_agent_request(request);
	request->key = mvk_strdup(NULL, key);
	request->timeout = 30;

	for (const std::string &param : params)
		add_request_param(request, mvk_strdup(NULL, param.c_str()), REQUEST_PARAMETER_TYPE_STRING);
}

/* The peer's bytes as a fuzz input spells them, so that a reply of megabytes comes from a
 * few bytes of input. Every byte stands for itself except FUZZ_MARK, which starts one of:
 *   MARK 0x00                 a pause: the peer sends nothing more until the code has read
 *                             everything before it and waits for more
 *   MARK 0x01                 the byte MARK itself
 *   MARK n c0 c1 c2 chunk     (n >= 2) the n - 1 bytes of chunk, c0 + 256 c1 + 65536 c2 times
 * MARK is 0xf5, a byte no UTF-8 text holds, so that seeds of text stay readable. A directive
 * cut short by the end of the input is dropped; the bytes stop at the cap. */
#define FUZZ_MARK '\xf5'
static const char FUZZ_MARK_BYTE = FUZZ_MARK;

struct fuzz_stream
{
	std::string bytes;
	std::vector<size_t> pauses; /* offsets into bytes, in order */
};

/* walks the input's directives: each literal byte, repeat or pause in turn, up to the cap */
template <typename F>
static inline void fuzz_walk(const uint8_t *data, size_t size, size_t cap, F put)
{
	size_t i = 0, total = 0;

	while (i < size && total < cap)
	{
		if (FUZZ_MARK != (char) data[i])
		{
			put((const char *) data + i++, 1, (size_t) 1, false);
			total++;
			continue;
		}

		if (i + 1 >= size)
			break;

		const size_t kind = data[i + 1];

		if (0 == kind)
			put(NULL, 0, (size_t) 0, true);
		else if (1 == kind)
		{
			put(&FUZZ_MARK_BYTE, 1, (size_t) 1, false);
			total++;
		}

		if (kind < 2)
		{
			i += 2;
			continue;
		}

		const size_t len = kind - 1;

		if (i + 5 + len > size)
			break;

		const size_t count = data[i + 2] | (size_t) data[i + 3] << 8 | (size_t) data[i + 4] << 16;
		const size_t bytes = std::min(count * len, cap - total);

		put((const char *) data + i + 5, len, bytes, false);
		total += bytes;
		i += 5 + len;
	}
}

static inline fuzz_stream fuzz_expand(const uint8_t *data, size_t size, size_t cap)
{
	fuzz_stream out;
	size_t total = 0;

	/* the size first: a reply of megabytes is allocated once */
	fuzz_walk(data, size, cap, [&total](const char *, size_t, size_t bytes, bool) { total += bytes; });
	out.bytes.reserve(total);
	fuzz_walk(data, size, cap,
	          [&out](const char *chunk, size_t len, size_t bytes, bool pause)
	          {
		          const size_t start = out.bytes.size();

		          if (pause)
			          out.pauses.push_back(start);

		          if (0 == bytes)
			          return;

		          /* a repeat doubles what it has written so far: the chunk's period stays */
		          out.bytes.append(chunk, std::min(len, bytes));

		          for (size_t done = std::min(len, bytes); done < bytes;
		               done += std::min(done, bytes - done))
			          out.bytes.append(out.bytes, start, std::min(done, bytes - done));
	          });

	return out;
}

/* The peer's side below counts as no coverage: its branches follow the machine's timing, so
 * counting them would show the fuzzer news where there is none. */
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)

/* The far end of a socket pair, played by a thread while the code under test works on its
 * own end: the thread sends the peer's bytes as fast as the code reads them and keeps
 * everything the code sends, so neither side ever waits on the other and replies far larger
 * than a socket buffer reach the code. Paced, the thread sends one part at a time, the next
 * only when the code waits for more with nothing left to read (see fuzz_paced_poll). */
struct fuzz_peer
{
	int code_fd = -1; /* the code's end, non-blocking as a connected socket of the suite is */
	int fd = -1;
	int wake[2] = {-1, -1};           /* to the thread: more may go */
	int done[2] = {-1, -1};           /* from the thread: a part is sent whole */
	const fuzz_stream *stream = NULL; /* the caller's, alive until fuzz_peer_finish */
	std::vector<size_t> ends;         /* where each part ends: the pauses, then the end of the bytes */
	size_t part = 0;
	bool pause_shown = false;
	/* bytes the thread may send by now; one past the end: shut the sending side down */
	std::atomic<size_t> allowed{0};
	std::atomic<size_t> sent{0};
	std::string received;
	std::thread thread;
	bool given = false; /* the code's end went to the code, which closes it */
};

/* EINTR is the fuzzer's own timer, no event of the dialogue */
static inline int fuzz_ppoll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
	struct timespec wait = {timeout_ms / 1000, (long) (timeout_ms % 1000) * 1000000};
	int rc;

	while (-1 == (rc = ppoll(fds, nfds, 0 > timeout_ms ? NULL : &wait, NULL)) && EINTR == errno)
		;

	return rc;
}

static inline void fuzz_peer_run(fuzz_peer *p)
{
	const std::string &out = p->stream->bytes;
	bool shut = false, broken = false;
	char buf[65536];

	for (;;)
	{
		const size_t allowed = p->allowed.load(), sent = p->sent.load();

		if (!shut && allowed > out.size() && (sent == out.size() || broken))
		{
			shutdown(p->fd, SHUT_WR);
			shut = true;
		}

		struct pollfd fds[2] = {
		    {p->fd, (short) (POLLIN | (!broken && sent < MIN(allowed, out.size()) ? POLLOUT : 0)), 0},
		    {p->wake[0], POLLIN, 0}};

		if (-1 == fuzz_ppoll(fds, 2, -1))
			abort();

		if (0 != fds[1].revents)
			(void) read(p->wake[0], buf, sizeof(buf));

		if (0 != (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
		{
			ssize_t n = recv(p->fd, buf, sizeof(buf), MSG_DONTWAIT);

			if (0 < n)
				p->received.append(buf, (size_t) n);
			else if (0 == n || (EAGAIN != errno && EINTR != errno))
				break; /* the code closed its end */
		}

		if (0 != (fds[0].revents & POLLOUT))
		{
			const size_t end = MIN(allowed, out.size());
			ssize_t n = send(p->fd, out.data() + sent, MIN(end - sent, sizeof(buf)),
			                 MSG_NOSIGNAL | MSG_DONTWAIT);

			if (0 >= n)
			{
				if (EAGAIN != errno && EINTR != errno)
					broken = true; /* the code closed its end while bytes were left */

				continue;
			}

			/* the paced code waits for this once it has read everything */
			if (end == (p->sent += (size_t) n) && 1 != write(p->done[1], "", 1) &&
			    EAGAIN != errno)
				abort();
		}
	}
}

static inline void fuzz_peer_start(fuzz_peer *p, const fuzz_stream &stream, bool paced)
{
	int fds[2];

	if (0 != socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) ||
	    0 != pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) || 0 != pipe2(p->done, O_CLOEXEC | O_NONBLOCK) ||
	    0 != fcntl(fds[0], F_SETFL, O_NONBLOCK) || 0 != fcntl(fds[1], F_SETFL, O_NONBLOCK))
	{
		abort();
	}

	p->code_fd = fds[0];
	p->fd = fds[1];
	p->given = false;
	p->stream = &stream;
	p->ends = stream.pauses;
	p->ends.push_back(stream.bytes.size());
	p->allowed = paced ? p->ends[0] : stream.bytes.size() + 1;
	p->thread = std::thread(fuzz_peer_run, p);
}

/* once the code closed its end (or never had it): everything it sent */
static inline const std::string &fuzz_peer_finish(fuzz_peer *p)
{
	if (!p->given)
		close(p->code_fd);

	p->thread.join();
	close(p->fd);
	for (int end : {p->wake[0], p->wake[1], p->done[0], p->done[1]})
		close(end);

	return p->received;
}

/* the code's end as an already connected socket */
static inline void fuzz_peer_socket(fuzz_peer *p, mvk_socket_t *s)
{
	mvk_socket_clean(s);
	s->fd = p->code_fd;
	p->given = true;
	s->connection_type = MVK_TCP_SEC_UNENCRYPTED;
	mvk_strlcpy(s->peer_text, "fuzz peer", sizeof(s->peer_text));
}

/* the peer whose parts the next waits of the code pace, or null */
static fuzz_peer *fuzz_paced_peer;

/* A target that paces its peer defines poll() as this. A wait of the code on its end with
 * nothing to read is a pause when the peer has sent its whole part: the wait ends at once
 * as if the time had run out, and the wait after that brings the next part. Every part's
 * end is so a pause the code sees, whatever the machine's speed; every other poll is a
 * plain one. */
static inline int fuzz_paced_poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
	fuzz_peer *p = fuzz_paced_peer;
	const size_t size = NULL != p ? p->stream->bytes.size() : 0;
	int rc;

	if (NULL == p || 1 != nfds || fds[0].fd != p->code_fd || 0 == (fds[0].events & POLLIN) ||
	    0 == timeout)
		return fuzz_ppoll(fds, nfds, timeout);

	for (;;)
	{
		/* the part was sent whole before the code found nothing left: it has read it all */
		const size_t allowed = p->allowed.load();
		const bool whole = p->sent.load() >= MIN(allowed, size);
		char buf[64];

		if (0 != (rc = fuzz_ppoll(fds, nfds, 0)))
			return rc;

		if (whole)
			break;

		struct pollfd both[2] = {fds[0], {p->done[0], POLLIN, 0}};

		if (-1 == fuzz_ppoll(both, 2, -1))
			abort();

		(void) read(p->done[0], buf, sizeof(buf));
	}

	if (!p->pause_shown)
	{
		p->pause_shown = true;
		return 0;
	}

	const size_t before = p->allowed.load();

	p->pause_shown = false;
	p->allowed = ++p->part < p->ends.size() ? p->ends[p->part] : size + 1;

	if (1 != write(p->wake[1], "", 1))
		abort();

	/* an empty part is one more pause */
	if (p->allowed.load() == before)
	{
		p->pause_shown = true;
		return 0;
	}

	return fuzz_ppoll(fds, nfds, -1);
}

/* The next connect the code makes: handed the code's end of a peer, or refused when the
 * peer is null, as a closed port refuses. A target that lets the code connect defines
 * connect() as fuzz_connect; the address asked for is kept for the target to check. */
struct fuzz_connect_plan
{
	fuzz_peer *peer;
	int calls;
	struct sockaddr_storage addr;
};

static fuzz_connect_plan *fuzz_next_connect;

static inline int fuzz_connect(int fd, const struct sockaddr *addr, socklen_t len)
{
	fuzz_connect_plan *plan = fuzz_next_connect;

	if (NULL == plan)
		return (int) syscall(SYS_connect, fd, addr, len);

	plan->calls++;
	memcpy(&plan->addr, addr, MIN((size_t) len, sizeof(plan->addr)));

	if (NULL == plan->peer || plan->peer->given)
	{
		errno = ECONNREFUSED;
		return -1;
	}

	/* the code's descriptor becomes the code's end of the pair, non-blocking as it asked */
	if (-1 == dup3(plan->peer->code_fd, fd, O_CLOEXEC))
		abort();

	close(plan->peer->code_fd);
	plan->peer->code_fd = fd;
	plan->peer->given = true;

	return 0;
}

#pragma clang attribute pop

#endif
