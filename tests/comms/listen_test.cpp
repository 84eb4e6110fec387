/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/time.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_pair.h"
#include "tests/support/skip.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

using mvk_test::bound_port;
using mvk_test::listener;
using mvk_test::socket_pair;

namespace
{
/* a plain blocking client, so the test controls exactly what the listener sees */
int plain_client(unsigned short port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr = {};

	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(0, connect(fd, (struct sockaddr *) &addr, sizeof(addr)));

	return fd;
}
} // namespace

TEST(listen, same_address_twice_gives_one_descriptor)
{
	listener first;
	mvk_socket_t s;
	/* port taken by the first listener: both binds fail, nothing is open */
	EXPECT_EQ(FAIL, mvk_tcp_listen(&s, "127.0.0.1", first.port, 1, 16));
	EXPECT_EQ("mvk_tcp_listen(): failed to create listening socket for [[127.0.0.1]:" +
	              std::to_string(first.port) + "]: [" + std::to_string(EADDRINUSE) + "] " +
	              strerror(EADDRINUSE),
	          mvk_socket_strerror());
	EXPECT_EQ(0, s.listen_count);

	/* a free port of our own, so both list elements name the same address */
	mvk_socket_t probe, twice;
	ASSERT_EQ(SUCCEED, mvk_tcp_listen(&probe, "127.0.0.3", 0, 1, 16));
	unsigned short port = bound_port(probe.listen_fds[0]);
	mvk_tcp_unlisten(&probe);

	ASSERT_EQ(SUCCEED, mvk_tcp_listen(&twice, "127.0.0.3,127.0.0.3", port, 1, 16))
	    << mvk_socket_strerror();
	EXPECT_EQ(1, twice.listen_count);
	EXPECT_NE(0, fcntl(twice.listen_fds[0], F_GETFD) & FD_CLOEXEC);
	mvk_tcp_unlisten(&twice);
}

TEST(listen, host_name_is_not_resolved)
{
	mvk_socket_t s;

	EXPECT_EQ(FAIL, mvk_tcp_listen(&s, "localhost", 0, 1, 16));
	EXPECT_EQ("cannot resolve address [[localhost]:0]: [" + std::to_string(EAI_NONAME) + "] " +
	              gai_strerror(EAI_NONAME),
	          mvk_socket_strerror());
}

TEST(listen, accept_without_client_times_out_without_text)
{
	listener l;

	mvk_set_socket_strerror("untouched");
	EXPECT_EQ(TIMEOUT_ERROR, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1));
	EXPECT_STREQ("untouched", mvk_socket_strerror());
}

TEST(listen, silent_client_is_refused_at_the_listener_timeout)
{
	listener l(1);
	int fd = plain_client(l.port);

	EXPECT_EQ(FAIL, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1));
	EXPECT_EQ(std::string("from 127.0.0.1: ") + "reading first byte from connection failed: [" +
	              std::to_string(ETIMEDOUT) + "] " + strerror(ETIMEDOUT),
	          mvk_socket_strerror());
	EXPECT_EQ(0, l.s.is_accepted);
	EXPECT_EQ(-1, l.s.fd);
	close(fd);
}

/* the peer address is known before any byte arrives, so a caller can refuse by it */
TEST(listen, connection_step_gives_the_peer_without_waiting_for_a_byte)
{
	listener l(5);
	int fd = plain_client(l.port);
	double begin = mvk_time();

	ASSERT_EQ(SUCCEED, mvk_tcp_accept_connection(&l.s, 1)) << mvk_socket_strerror();
	/* far below the listener's time-out of 5 s: nothing waited for the first byte */
	EXPECT_LT(mvk_time() - begin, 2.0);
	EXPECT_EQ(1, l.s.is_accepted);
	EXPECT_STREQ("127.0.0.1", l.s.peer_text);
	EXPECT_EQ(htonl(INADDR_LOOPBACK), l.s.peer_addr.sin_addr.s_addr);

	ASSERT_EQ(10, write(fd, "agent.ping", 10));
	ASSERT_EQ(SUCCEED, mvk_tcp_accept_handshake(&l.s, MVK_TCP_SEC_UNENCRYPTED)) << mvk_socket_strerror();
	EXPECT_EQ(MVK_TCP_SEC_UNENCRYPTED, l.s.connection_type);
	mvk_tcp_unaccept(&l.s);
	EXPECT_EQ(-1, l.s.fd);
	close(fd);
}

/* Both ways of waiting (one wait set per process, or polling every descriptor) find the
 * listening socket that has the connection, whichever its place in the list, and hand
 * over a non-blocking, close-on-exec connection with its peer address. */
TEST(listen, accepted_connection_is_ready_with_either_wait)
{
	for (int exclusive = 0; exclusive < 2; exclusive++)
	{
		for (int target = 0; target < 2; target++)
		{
			SCOPED_TRACE("exclusive " + std::to_string(exclusive) + ", socket " +
			             std::to_string(target));
			mvk_socket_t s;

			/* port 0: the kernel picks one port per listed address */
			ASSERT_EQ(SUCCEED, mvk_tcp_listen(&s, "127.0.0.1,127.0.0.3", 0, 3, 16))
			    << mvk_socket_strerror();
			ASSERT_EQ(2, s.listen_count);

			if (0 != exclusive)
			{
				ASSERT_EQ(SUCCEED, mvk_tcp_listen_exclusive(&s)) << mvk_socket_strerror();
			}

			EXPECT_EQ(TIMEOUT_ERROR, mvk_tcp_accept_connection(&s, 0));

			int fd = socket(AF_INET, SOCK_STREAM, 0);
			struct sockaddr_in addr = {};

			addr.sin_family = AF_INET;
			addr.sin_port = htons(bound_port(s.listen_fds[target]));
			addr.sin_addr.s_addr = htonl(0 == target ? 0x7f000001 : 0x7f000003);
			ASSERT_EQ(0, connect(fd, (struct sockaddr *) &addr, sizeof(addr)));

			ASSERT_EQ(SUCCEED, mvk_tcp_accept_connection(&s, 1)) << mvk_socket_strerror();
			EXPECT_STREQ("127.0.0.1", s.peer_text);
			EXPECT_EQ(htonl(INADDR_LOOPBACK), s.peer_addr.sin_addr.s_addr);
			EXPECT_NE(0, fcntl(s.fd, F_GETFL) & O_NONBLOCK);
			EXPECT_NE(0, fcntl(s.fd, F_GETFD) & FD_CLOEXEC);

			ASSERT_EQ(10, write(fd, "agent.ping", 10));
			shutdown(fd, SHUT_WR);
			EXPECT_EQ(SUCCEED, mvk_tcp_accept_handshake(&s, MVK_TCP_SEC_UNENCRYPTED));
			EXPECT_EQ(10, mvk_tcp_recv_raw_ext(&s, 3));
			EXPECT_STREQ("agent.ping", s.data);

			close(fd);
			mvk_tcp_unaccept(&s);
			mvk_tcp_unlisten(&s);
			EXPECT_EQ(-1, s.listen_epoll_fd);
		}
	}
}

TEST(listen, closed_client_is_accepted_as_unencrypted)
{
	listener l;
	int fd = plain_client(l.port);

	close(fd);
	ASSERT_EQ(SUCCEED, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1)) << mvk_socket_strerror();
	EXPECT_EQ(MVK_TCP_SEC_UNENCRYPTED, l.s.connection_type);
	EXPECT_EQ(0, mvk_tcp_recv_ext(&l.s, 3, 0));
	EXPECT_STREQ("", l.s.data);
	EXPECT_EQ(SUCCEED, mvk_tcp_read_close_notify(&l.s, 1, NULL));
}

TEST(listen, plain_request_to_tls_only_listener_is_refused)
{
	listener l;
	int fd = plain_client(l.port);

	ASSERT_EQ(4, write(fd, "MVKD", 4));
	EXPECT_EQ(FAIL, mvk_tcp_accept(&l.s, MVK_TCP_SEC_TLS_CERT | MVK_TCP_SEC_TLS_PSK, 1));
	EXPECT_EQ(std::string("from 127.0.0.1: ") + "unencrypted connections are not allowed",
	          mvk_socket_strerror());
	close(fd);
}

/* A real TLS client: its ClientHello starts with the handshake record byte. */
TEST(listen, tls_client_is_refused_by_plain_only_listener)
{
	MVK_TEST_NEED_PROGRAM("openssl", "openssl");

	listener l;
	std::string command =
	    "openssl s_client -connect 127.0.0.1:" + std::to_string(l.port) + " </dev/null >/dev/null 2>&1";
	FILE *client = popen(command.c_str(), "r");

	ASSERT_NE(nullptr, client);

	int rc;

	for (int i = 0; i < 10 && TIMEOUT_ERROR == (rc = mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 1));
	     i++)
		;

	EXPECT_EQ(FAIL, rc);
	EXPECT_EQ(std::string("from 127.0.0.1: ") + "TLS connections are not allowed", mvk_socket_strerror());
	EXPECT_EQ(-1, l.s.fd);
	pclose(client);
}

TEST(listen, lines_with_cr_lf_and_a_final_line_without_lf)
{
	socket_pair pair;
	std::thread writer = pair.feed("first\r\nsecond\n\nlast\r");

	EXPECT_STREQ("first", mvk_tcp_recv_line(&pair.s));
	EXPECT_STREQ("second", mvk_tcp_recv_line(&pair.s));
	EXPECT_STREQ("", mvk_tcp_recv_line(&pair.s));
	EXPECT_STREQ("last\r", mvk_tcp_recv_line(&pair.s));
	EXPECT_EQ(nullptr, mvk_tcp_recv_line(&pair.s));
	writer.join();
}

TEST(listen, long_lines_are_capped)
{
	struct
	{
		size_t len;
		size_t kept;
	} cases[] = {{3000, 3000}, {65535, 65535}, {65536, 65536}, {65537, 65536}, {70000, 65536}};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.len);
		socket_pair pair;
		std::thread writer = pair.feed(std::string(c.len, 'L') + "\r\nnext\nrest");
		const char *line = mvk_tcp_recv_line(&pair.s);

		ASSERT_NE(nullptr, line);
		EXPECT_EQ(std::string(c.kept, 'L'), std::string(line).substr(0, c.kept));
		EXPECT_EQ(c.kept, strlen(line));
		EXPECT_STREQ("next", mvk_tcp_recv_line(&pair.s));
		EXPECT_STREQ("rest", mvk_tcp_recv_line(&pair.s));
		EXPECT_EQ(nullptr, mvk_tcp_recv_line(&pair.s));
		writer.join();
	}

	socket_pair unterminated;
	std::thread writer = unterminated.feed(std::string(5000, 'U'));
	const char *line = mvk_tcp_recv_line(&unterminated.s);
	ASSERT_NE(nullptr, line);
	EXPECT_EQ(5000u, strlen(line));
	EXPECT_EQ(nullptr, mvk_tcp_recv_line(&unterminated.s));
	writer.join();
}

TEST(listen, raw_reply_limit)
{
	for (size_t len : {0, 5, 2047, 2048, 16777215, 16777216})
	{
		SCOPED_TRACE(len);
		mvk_test::capture_log_start();
		socket_pair pair;
		std::thread writer = pair.feed(std::string(len, 'r'));
		ssize_t n = mvk_tcp_recv_raw_ext(&pair.s, 10);

		pair.stop = true;
		shutdown(pair.s.fd, SHUT_RD);
		writer.join();

		if (16777216 == len)
		{
			EXPECT_EQ(FAIL, n);
			EXPECT_STREQ("message is longer than 16777216 bytes allowed for plain text",
			             mvk_socket_strerror());
			EXPECT_TRUE(
			    mvk_test::log_contains("Message from peer is longer than 16777216 bytes allowed "
			                           "for plain text. Message ignored."));
			continue;
		}

		ASSERT_EQ((ssize_t) len, n) << mvk_socket_strerror();
		EXPECT_EQ(len, strlen(pair.s.data));
		EXPECT_EQ(len < 2048 ? MVK_BUF_TYPE_STAT : MVK_BUF_TYPE_DYN, pair.s.buffer_kind);
	}
}

TEST(listen, event_driven_line_reader)
{
	socket_pair pair;
	mvk_tcp_recv_context_t ctx;
	short event = 0;

	mvk_tcp_recv_context_init(&pair.s, &ctx, 0);
	EXPECT_EQ(nullptr, mvk_tcp_recv_context_line(&pair.s, &ctx, &event));
	EXPECT_EQ(POLLIN, event);

	std::string text = "220 ready\r\npart";
	ASSERT_EQ((ssize_t) text.size(), write(pair.peer, text.data(), text.size()));
	EXPECT_STREQ("220 ready", mvk_tcp_recv_context_line(&pair.s, &ctx, &event));
	EXPECT_EQ(nullptr, mvk_tcp_recv_context_line(&pair.s, &ctx, &event));
	EXPECT_EQ(POLLIN, event);

	std::string more = "ial\n" + std::string(3000, 'b') + "\nend";
	ASSERT_EQ((ssize_t) more.size(), write(pair.peer, more.data(), more.size()));
	shutdown(pair.peer, SHUT_WR);
	EXPECT_STREQ("partial", mvk_tcp_recv_context_line(&pair.s, &ctx, &event));
	EXPECT_EQ(std::string(3000, 'b'), mvk_tcp_recv_context_line(&pair.s, &ctx, &event));
	EXPECT_STREQ("end", mvk_tcp_recv_context_line(&pair.s, &ctx, NULL));
	EXPECT_EQ(nullptr, mvk_tcp_recv_context_line(&pair.s, &ctx, NULL));
}
