/* Test-only sockets: a connected pair whose one end a socket object owns (the test writes
 * or reads the other, from a thread when the data would not fit the pair's buffers), and
 * loopback sockets and listeners on ports the kernel picks. */
#ifndef MVK_TESTS_SUPPORT_SOCKET_PAIR_H
#define MVK_TESTS_SUPPORT_SOCKET_PAIR_H

#include "common/common.h"
#include "comms/listen.h"
#include "comms/tcp.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mvk_test
{
/* A connected pair: the socket object owns one end, the test writes or reads the other. */
struct socket_pair
{
	mvk_socket_t s;
	int peer = -1;
	std::atomic<bool> stop{false};

	socket_pair()
	{
		int fds[2];

		EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
		mvk_socket_clean(&s);
		s.fd = fds[0];
		s.connection_type = MVK_TCP_SEC_UNENCRYPTED;
		mvk_strlcpy(s.peer_text, "peer", sizeof(s.peer_text));
		EXPECT_EQ(0, mvk_socket_set_nonblocking(s.fd));
		peer = fds[1];
	}

	~socket_pair()
	{
		mvk_tcp_close(&s);
		close_peer();
	}

	void close_peer()
	{
		if (-1 != peer)
			close(peer);

		peer = -1;
	}

	/* writes everything from a thread so large frames do not block on the pair's buffer */
	std::thread feed(std::string bytes, bool close_after = true, int drip_ms = 0)
	{
		return std::thread(
		    [this, bytes, close_after, drip_ms]()
		    {
			    size_t step = 0 == drip_ms ? bytes.size() : 1;

			    for (size_t off = 0; off < bytes.size() && !stop; off += step)
			    {
				    if (0 != drip_ms)
					    std::this_thread::sleep_for(std::chrono::milliseconds(drip_ms));

				    size_t len = std::min(step, bytes.size() - off);

				    for (size_t done = 0; done < len;)
				    {
					    ssize_t n = send(peer, bytes.data() + off + done, len - done,
					                     MSG_NOSIGNAL);

					    if (0 >= n)
						    return;

					    done += (size_t) n;
				    }
			    }

			    if (close_after)
				    shutdown(peer, SHUT_WR);
		    });
	}

	std::string drain()
	{
		std::string out;
		char buf[65536];
		ssize_t n;

		while (0 < (n = read(peer, buf, sizeof(buf))))
			out.append(buf, (size_t) n);

		return out;
	}
};

inline unsigned short bound_port(int fd)
{
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);

	EXPECT_EQ(0, getsockname(fd, (struct sockaddr *) &addr, &len));

	return ntohs(addr.sin_port);
}

/* a socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to a loopback port the kernel picks */
inline int loopback_socket(int type, unsigned short *port)
{
	struct sockaddr_in addr = {};
	int fd = socket(AF_INET, type, 0);

	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(0, bind(fd, (struct sockaddr *) &addr, sizeof(addr))) << strerror(errno);
	*port = bound_port(fd);

	return fd;
}

/* a listener on a loopback port of its own, picked by the kernel */
struct listener
{
	mvk_socket_t s;
	unsigned short port;

	explicit listener(int timeout = 3)
	{
		EXPECT_EQ(0, mvk_tcp_listen(&s, "127.0.0.1", 0, timeout, 16)) << mvk_socket_strerror();
		port = bound_port(s.listen_fds[0]);
	}

	~listener()
	{
		mvk_tcp_unaccept(&s);
		mvk_tcp_unlisten(&s);
	}
};
} // namespace mvk_test

#endif
