/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "comms/framing.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "tests/support/clock_script.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>

using mvk_test::bound_port;
using mvk_test::listener;

namespace
{
/* a loopback port that nothing listens on: bound by the kernel, then released */
unsigned short closed_port()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr = {};

	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(0, bind(fd, (struct sockaddr *) &addr, sizeof(addr)));
	unsigned short port = bound_port(fd);
	close(fd);

	return port;
}

/* A loopback port whose connects never complete: its accept queue (backlog 0) is full with
 * one connection nobody accepts, so the kernel drops every further SYN. */
struct black_hole
{
	int listen_fd = -1;
	int queued_fd = -1;
	unsigned short port = 0;

	black_hole()
	{
		struct sockaddr_in addr = {};

		listen_fd = mvk_test::loopback_socket(SOCK_STREAM, &port);
		EXPECT_EQ(0, listen(listen_fd, 0)) << strerror(errno);
		queued_fd = socket(AF_INET, SOCK_STREAM, 0);
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons(port);
		EXPECT_EQ(0, connect(queued_fd, (struct sockaddr *) &addr, sizeof(addr))) << strerror(errno);
	}

	~black_hole()
	{
		close(queued_fd);
		close(listen_fd);
	}

	/* whether a connect started now is still waiting after a while */
	bool swallows()
	{
		struct sockaddr_in addr = {};
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);

		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		addr.sin_port = htons(port);
		connect(fd, (struct sockaddr *) &addr, sizeof(addr));

		struct pollfd pd = {fd, POLLOUT, 0};
		int rc = poll(&pd, 1, 300);

		close(fd);

		return 0 == rc;
	}
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(tcp, connect_exchange_and_close)
{
	listener l;
	mvk_socket_t c;

	ASSERT_EQ(SUCCEED,
	          mvk_tcp_connect(&c, NULL, "127.0.0.1", l.port, 3, MVK_TCP_SEC_UNENCRYPTED, NULL, NULL))
	    << mvk_socket_strerror();
	EXPECT_STREQ("127.0.0.1", c.peer_text);
	EXPECT_EQ(MVK_TCP_SEC_UNENCRYPTED, c.connection_type);
	EXPECT_NE(0, fcntl(c.fd, F_GETFD) & FD_CLOEXEC);
	EXPECT_NE(0, fcntl(c.fd, F_GETFL) & O_NONBLOCK);
	EXPECT_NE(0, c.deadline.sec);

	ASSERT_EQ(SUCCEED, mvk_tcp_send_ext(&c, "agent.ping", 10, 0, MVK_TCP_PROTOCOL, 0));
	ASSERT_EQ(SUCCEED, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1)) << mvk_socket_strerror();
	EXPECT_NE(0, fcntl(l.s.fd, F_GETFD) & FD_CLOEXEC);
	EXPECT_EQ(23, mvk_tcp_recv_ext(&l.s, 3, 0));
	EXPECT_STREQ("agent.ping", l.s.data);
	ASSERT_EQ(SUCCEED, mvk_tcp_send_ext(&l.s, "1", 1, 0, MVK_TCP_PROTOCOL, 3));
	mvk_tcp_unaccept(&l.s);
	EXPECT_EQ(-1, l.s.fd);

	EXPECT_EQ(14, mvk_tcp_recv_ext(&c, 3, 0));
	EXPECT_STREQ("1", c.data);

	mvk_tcp_close(&c);
	EXPECT_EQ(-1, c.fd);
	mvk_tcp_close(&c);
}

TEST(tcp, refused_connect_reports_the_poll_bits)
{
	unsigned short port = closed_port();
	mvk_socket_t c;
	std::string expected =
	    "cannot connect to [[127.0.0.1]:" + std::to_string(port) + "]: connection error (";

	EXPECT_EQ(FAIL, mvk_tcp_connect(&c, NULL, "127.0.0.1", port, 3, MVK_TCP_SEC_UNENCRYPTED, NULL, NULL));
	EXPECT_EQ(expected, std::string(mvk_socket_strerror()).substr(0, expected.size()));
	EXPECT_NE(nullptr, strstr(mvk_socket_strerror(), "POLLERR"));
	EXPECT_EQ(-1, c.fd);
}

TEST(tcp, connect_errors)
{
	listener l;
	mvk_socket_t c;

	EXPECT_EQ(FAIL, mvk_tcp_connect(&c, "not-an-ip", "127.0.0.1", l.port, 3, MVK_TCP_SEC_UNENCRYPTED,
	                                NULL, NULL));
	EXPECT_EQ("getaddrinfo() failed for 'not-an-ip': [" + std::to_string(EAI_NONAME) + "] " +
	              gai_strerror(EAI_NONAME),
	          mvk_socket_strerror());
	EXPECT_EQ(-1, c.fd);

	ASSERT_EQ(SUCCEED, mvk_tcp_connect(&c, "127.0.0.2", "127.0.0.1", l.port, 3, MVK_TCP_SEC_UNENCRYPTED,
	                                   NULL, NULL));
	ASSERT_EQ(1, mvk_tcp_write(&c, "x", 1, NULL));
	ASSERT_EQ(SUCCEED, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1)) << mvk_socket_strerror();
	EXPECT_STREQ("127.0.0.2", l.s.peer_text);
	mvk_tcp_close(&c);

	EXPECT_EQ(FAIL, mvk_tcp_connect(&c, NULL, "127.0.0.1", l.port, 3, MVK_TCP_SEC_TLS_PSK, "", NULL));
	EXPECT_EQ("TCP successful, cannot establish TLS to [[127.0.0.1]:" + std::to_string(l.port) +
	              "]: cannot connect with PSK: PSK not available",
	          mvk_socket_strerror());
	EXPECT_EQ(-1, c.fd);

	EXPECT_EQ(FAIL, mvk_tcp_connect(&c, NULL, "127.0.0.1", l.port, 3, 3, NULL, NULL));
}

TEST(tcp, zero_byte_write_and_broken_pipe)
{
	listener l;
	mvk_socket_t c;

	ASSERT_EQ(SUCCEED,
	          mvk_tcp_connect(&c, NULL, "127.0.0.1", l.port, 3, MVK_TCP_SEC_UNENCRYPTED, NULL, NULL));
	EXPECT_EQ(0, mvk_tcp_write(&c, "", 0, NULL));
	ASSERT_EQ(1, mvk_tcp_write(&c, "x", 1, NULL));
	ASSERT_EQ(SUCCEED, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1)) << mvk_socket_strerror();
	mvk_tcp_unaccept(&l.s);

	/* without MSG_NOSIGNAL the second write would end this process with SIGPIPE */
	std::string data(65536, 'p');
	ssize_t rc = 0;

	for (int i = 0; i < 100 && -1 != rc; i++)
		rc = mvk_tcp_write(&c, data.data(), data.size(), NULL);

	EXPECT_EQ(-1, rc);
	EXPECT_EQ(0, strncmp("cannot write data: ", mvk_socket_strerror(), 19)) << mvk_socket_strerror();
	mvk_tcp_close(&c);
}

/* The wall clock stepped back an hour while a connect waits for a peer that never answers:
 * the connect still gives up with its time-out, not an hour later. */
TEST(tcp, connect_times_out_on_time_when_clock_steps_back_during_the_wait)
{
	black_hole hole;

	if (!hole.swallows())
		GTEST_SKIP() << "this kernel completes connects beyond a full accept queue";

	mvk_socket_t c;
	auto start = std::chrono::steady_clock::now();
	int rc;
	{
		mvk_test::clock_step_during step(-3600);

		rc =
		    mvk_tcp_connect(&c, NULL, "127.0.0.1", hole.port, 2, MVK_TCP_SEC_UNENCRYPTED, NULL, NULL);
	}
	double waited = seconds_since(start);

	EXPECT_EQ(FAIL, rc);
	EXPECT_EQ("cannot connect to [[127.0.0.1]:" + std::to_string(hole.port) + "]: connection timed out",
	          std::string(mvk_socket_strerror()));
	EXPECT_EQ(-1, c.fd);
	EXPECT_GE(waited, 1.5);
	EXPECT_LT(waited, 10.0);
}
