/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "comms/udp.h"
#include "tests/support/clock_script.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
struct udp_server
{
	int fd;
	unsigned short port;

	udp_server()
	{
		fd = mvk_test::loopback_socket(SOCK_DGRAM, &port);
	}

	~udp_server()
	{
		close(fd);
	}

	/* receives one request and answers with a datagram of the given size */
	std::string answer(size_t reply_len)
	{
		char buf[65536];
		struct sockaddr_in from;
		socklen_t len = sizeof(from);
		ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr *) &from, &len);
		std::string reply(reply_len, 'n');

		EXPECT_EQ((ssize_t) reply_len,
		          sendto(fd, reply.data(), reply.size(), 0, (struct sockaddr *) &from, len));

		return std::string(buf, n > 0 ? (size_t) n : 0);
	}
};
} // namespace

TEST(udp, datagrams_inline_heap_and_empty)
{
	for (size_t reply : {48, 2047, 2048, 65507})
	{
		SCOPED_TRACE(reply);
		udp_server server;
		mvk_socket_t s;
		std::string request(48, '\x1b');

		ASSERT_EQ(SUCCEED, mvk_udp_connect(&s, "127.0.0.1", "127.0.0.1", server.port, 3))
		    << mvk_socket_strerror();
		EXPECT_NE(0, fcntl(s.fd, F_GETFD) & FD_CLOEXEC);
		ASSERT_EQ(SUCCEED, mvk_udp_send(&s, request.data(), request.size(), 3));
		EXPECT_EQ(request, server.answer(reply));
		ASSERT_EQ(SUCCEED, mvk_udp_recv(&s, 3)) << mvk_socket_strerror();
		EXPECT_EQ(reply, s.data_len);
		EXPECT_EQ(reply, strlen(s.data));
		EXPECT_EQ(reply < 2048 ? MVK_BUF_TYPE_STAT : MVK_BUF_TYPE_DYN, s.buffer_kind);
		mvk_udp_close(&s);
		EXPECT_EQ(-1, s.fd);
	}

	udp_server server;
	mvk_socket_t s;

	ASSERT_EQ(SUCCEED, mvk_udp_connect(&s, NULL, "127.0.0.1", server.port, 3));
	ASSERT_EQ(SUCCEED, mvk_udp_send(&s, "q", 1, 3));
	server.answer(0);
	EXPECT_EQ(FAIL, mvk_udp_recv(&s, 3));
	EXPECT_STREQ("connection shutdown", mvk_socket_strerror());
	mvk_udp_close(&s);
}

TEST(udp, silent_and_closed_peers)
{
	udp_server silent;
	mvk_socket_t s;

	ASSERT_EQ(SUCCEED, mvk_udp_connect(&s, NULL, "127.0.0.1", silent.port, 1));
	ASSERT_EQ(SUCCEED, mvk_udp_send(&s, "q", 1, 1));
	EXPECT_EQ(FAIL, mvk_udp_recv(&s, 1));
	EXPECT_STREQ("recv timeout", mvk_socket_strerror());
	mvk_udp_close(&s);

	unsigned short port;
	{
		udp_server gone;
		port = gone.port;
	}

	/* the port unreachable answer is reported or, failing that, the deadline ends the wait */
	ASSERT_EQ(SUCCEED, mvk_udp_connect(&s, NULL, "127.0.0.1", port, 1));
	ASSERT_EQ(SUCCEED, mvk_udp_send(&s, "q", 1, 1));
	EXPECT_EQ(FAIL, mvk_udp_recv(&s, 1));
	EXPECT_NE('\0', mvk_socket_strerror()[0]);
	mvk_udp_close(&s);
}

/* the wall clock stepped back an hour while a reply is awaited does not stretch the wait */
TEST(udp, silent_peer_times_out_on_time_when_clock_steps_back_during_the_wait)
{
	udp_server silent;
	mvk_socket_t s;
	int rc;

	ASSERT_EQ(SUCCEED, mvk_udp_connect(&s, NULL, "127.0.0.1", silent.port, 2));
	ASSERT_EQ(SUCCEED, mvk_udp_send(&s, "q", 1, 2));

	auto start = std::chrono::steady_clock::now();
	{
		mvk_test::clock_step_during step(-3600);

		rc = mvk_udp_recv(&s, 2);
	}
	double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	EXPECT_EQ(FAIL, rc);
	EXPECT_STREQ("recv timeout", mvk_socket_strerror());
	EXPECT_GE(waited, 1.5);
	EXPECT_LT(waited, 10.0);
	mvk_udp_close(&s);
}
