/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "comms/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <string.h>
#include <string>

TEST(socket, poll_error_names_the_bits_in_order)
{
	struct
	{
		short revents;
		const char *text;
	} cases[] = {
	    {POLLERR | POLLHUP, "connection error (POLLERR,POLLHUP)"},
	    {POLLHUP, "connection error (POLLHUP)"},
	    {POLLNVAL | POLLERR | POLLHUP, "connection error (POLLERR,POLLHUP,POLLNVAL)"},
	    {POLLIN, "connection error "},
	};

	for (const auto &c : cases)
	{
		char *text = mvk_socket_poll_error(c.revents);
		EXPECT_STREQ(c.text, text);
		mvk_free(text);
	}
}

TEST(socket, error_text_is_cut_to_511_characters)
{
	std::string longer(1000, 'e');

	mvk_set_socket_strerror("%s", longer.c_str());
	EXPECT_EQ(511u, strlen(mvk_socket_strerror()));
}

TEST(socket, clean_and_detach_buffer)
{
	mvk_socket_t s;

	mvk_socket_clean(&s);
	EXPECT_EQ(-1, s.fd);
	EXPECT_EQ(nullptr, s.data);
	EXPECT_EQ(nullptr, s.tls);
	EXPECT_EQ(MVK_BUF_TYPE_STAT, s.buffer_kind);

	s.data = s.inline_buf;
	strcpy(s.inline_buf, "inline text");
	s.data_len = strlen(s.inline_buf);

	char *copy = mvk_socket_detach_buffer(&s);
	EXPECT_STREQ("inline text", copy);
	EXPECT_NE(copy, s.inline_buf);
	EXPECT_STREQ("", s.data);
	EXPECT_EQ(0u, s.data_len);
	mvk_free(copy);

	s.data = mvk_strdup(NULL, "heap text");
	s.buffer_kind = MVK_BUF_TYPE_DYN;
	char *heap = s.data;
	char *taken = mvk_socket_detach_buffer(&s);
	EXPECT_EQ(heap, taken);
	EXPECT_EQ(MVK_BUF_TYPE_STAT, s.buffer_kind);
	EXPECT_EQ(s.inline_buf, s.data);
	mvk_free(taken);
}

TEST(socket, deadline_zero_means_none)
{
	mvk_socket_t s;

	mvk_socket_clean(&s);
	EXPECT_EQ(SUCCEED, mvk_socket_check_deadline(&s));
	mvk_socket_set_deadline(&s, 5);
	EXPECT_NE(0, s.deadline.sec);
	EXPECT_EQ(SUCCEED, mvk_socket_check_deadline(&s));
	s.deadline.sec -= 10;
	EXPECT_EQ(FAIL, mvk_socket_check_deadline(&s));
	mvk_socket_set_deadline(&s, 0);
	EXPECT_EQ(0, s.deadline.sec);
	EXPECT_EQ(SUCCEED, mvk_socket_check_deadline(&s));
}

TEST(socket, address_conversion)
{
	unsigned char v4[4], v6[16];
	char text[64];

	EXPECT_EQ(SUCCEED, mvk_inet_pton(AF_INET, "127.0.0.2", v4));
	EXPECT_EQ(0, memcmp(v4, "\x7f\x00\x00\x02", 4));
	EXPECT_EQ(FAIL, mvk_inet_pton(AF_INET, "127.0.0", v4));
	EXPECT_EQ(SUCCEED, mvk_inet_pton(AF_INET6, "::1", v6));
	EXPECT_EQ(1, v6[15]);
	EXPECT_EQ(FAIL, mvk_inet_pton(AF_UNIX, "x", v6));

	struct sockaddr_in in = {};
	in.sin_family = AF_INET;
	in.sin_addr.s_addr = htonl(0x7f000003);
	EXPECT_EQ(SUCCEED, mvk_inet_ntop((struct sockaddr *) &in, text, sizeof(text)));
	EXPECT_STREQ("127.0.0.3", text);

	struct sockaddr_in6 in6 = {};
	in6.sin6_family = AF_INET6;
	in6.sin6_addr.s6_addr[15] = 1;
	EXPECT_EQ(SUCCEED, mvk_inet_ntop((struct sockaddr *) &in6, text, sizeof(text)));
	EXPECT_STREQ("::1", text);

	mvk_getip_by_host("127.0.0.1", text, sizeof(text));
	EXPECT_STREQ("127.0.0.1", text);
}
