/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/listener.h"

#include "common/common.h"
#include "comms/listen.h"
#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
/* a loopback client that sent these bytes and then fell silent */
int half_sending_client(unsigned short port, const std::string &bytes)
{
	struct sockaddr_in addr = {};
	int fd = socket(AF_INET, SOCK_STREAM, 0);

	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(port);
	EXPECT_EQ(0, connect(fd, (struct sockaddr *) &addr, sizeof(addr))) << strerror(errno);
	EXPECT_EQ((ssize_t) bytes.size(), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));

	return fd;
}
} // namespace

/* A client that sent half a request holds the listener for the time-out only, also when
 * the wall clock steps back an hour while the listener waits for the rest. */
TEST(listener, half_sent_request_is_dropped_on_time_when_clock_steps_back)
{
	mvk_test::capture_log_start();
	mvk_test::listener l(3);
	int client = half_sending_client(l.port, std::string("MVKD\x01\x0a\x00", 7));

	ASSERT_EQ(SUCCEED, mvk_tcp_accept(&l.s, MVK_TCP_SEC_UNENCRYPTED, 5)) << mvk_socket_strerror();

	auto start = std::chrono::steady_clock::now();
	{
		mvk_test::clock_step_during step(-3600);

		process_listener(&l.s, 3);
	}
	double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	EXPECT_GE(waited, 2.5);
	EXPECT_LT(waited, 12.0);
	EXPECT_TRUE(mvk_test::log_contains("Process listener error: read timeout"));

	char byte;

	mvk_tcp_unaccept(&l.s);
	EXPECT_EQ(0, recv(client, &byte, 1, 0)) << "the listener must close without a reply";
	close(client);
}
