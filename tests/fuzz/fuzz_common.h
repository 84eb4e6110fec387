/* Helpers shared by the libFuzzer targets: a log sink that drops every line, and a
 * connected socket pair whose far end has already sent its bytes and closed. Nothing
 * here touches the network. */
#ifndef MVK_TESTS_FUZZ_FUZZ_COMMON_H
#define MVK_TESTS_FUZZ_FUZZ_COMMON_H

#include "common/common.h"
#include "comms/framing.h"
#include "comms/socket.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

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

#endif
