/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "comms/allowed_peers.h"
#include "comms/listen.h"
#include "comms/tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

namespace
{
struct sockaddr_in peer(const char *ip)
{
	struct sockaddr_in addr = {};

	addr.sin_family = AF_INET;
	EXPECT_EQ(1, inet_pton(AF_INET, ip, &addr.sin_addr));

	return addr;
}
} // namespace

TEST(allowed_peers, validation)
{
	struct
	{
		std::string list;
		const char *error;
	} cases[] = {
	    {"127.0.0.1,10.0.0.0/8", NULL},
	    {"0.0.0.0/0", NULL},
	    {"localhost,monitor-01.example.com", NULL},
	    {"127.0.0.1,", NULL},
	    {"10.0.0.0/33", "\"10.0.0.0/33\""},
	    {"::1/128", "\"::1/128\""},
	    {"::1", "\"::1\""},
	    {"127.0.0.1,,10.0.0.1", "\"\""},
	    {",127.0.0.1", "\"\""},
	    {"127.0.0.1, 10.0.0.1", "\" 10.0.0.1\""},
	    {"127.0.0.1/", "\"127.0.0.1/\""},
	    {"127.0.0/24", "\"127.0.0/24\""},
	    {"-bad", "\"-bad\""},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.list);
		char *error = NULL;

		if (NULL == c.error)
		{
			EXPECT_EQ(SUCCEED, mvk_validate_peer_list(c.list.c_str(), &error));
			EXPECT_EQ(nullptr, error);
		}
		else
		{
			EXPECT_EQ(FAIL, mvk_validate_peer_list(c.list.c_str(), &error));
			EXPECT_STREQ(c.error, error);
		}

		mvk_free(error);
	}
}

/* valid entries ending in a comma, exactly len bytes long */
static std::string valid_prefix(size_t len)
{
	std::string out;

	while (len - out.size() > 200)
		out += "127.0.0.1,";

	out += std::string(len - out.size() - 1, 'h') + ",";

	return out;
}

/* The matcher reads 2047 bytes; an entry cut there could widen access, so a longer list
 * is refused, naming the first entry that does not fit, whole. */
TEST(allowed_peers, list_longer_than_the_buffer_is_refused)
{
	struct sockaddr_in outside = peer("127.0.0.127");
	char *error = NULL;

	std::string fits = valid_prefix(2033) + "127.0.0.128/25";
	ASSERT_EQ(2047u, fits.size());
	EXPECT_EQ(SUCCEED, mvk_validate_peer_list(fits.c_str(), &error));
	EXPECT_EQ(FAIL, mvk_tcp_check_allowed_peers_info(&outside, fits.c_str()));

	std::string crossing = valid_prefix(2034) + "127.0.0.128/25";
	EXPECT_EQ(FAIL, mvk_validate_peer_list(crossing.c_str(), &error));
	EXPECT_STREQ("\"127.0.0.128/25\"", error);
	mvk_free(error);
	/* what the refusal prevents: read as "127.0.0.128/2" */
	EXPECT_EQ(SUCCEED, mvk_tcp_check_allowed_peers_info(&outside, crossing.c_str()));

	std::string longer = fits + ",127.0.0.2";
	EXPECT_EQ(FAIL, mvk_validate_peer_list(longer.c_str(), &error));
	EXPECT_STREQ("\"127.0.0.2\"", error);
	mvk_free(error);
}

TEST(allowed_peers, matching_over_loopback_addresses)
{
	struct
	{
		const char *list;
		const char *peer;
		int result;
	} cases[] = {
	    {"127.0.0.1,10.0.0.0/8", "127.0.0.1", SUCCEED},
	    {"127.0.0.1,10.0.0.0/8", "10.200.1.1", SUCCEED},
	    {"127.0.0.1,10.0.0.0/8", "192.168.0.1", FAIL},
	    {"0.0.0.0/0", "127.9.8.7", SUCCEED},
	    {"127.0.0.0/8", "127.255.255.254", SUCCEED},
	    {"127.0.0.128/25", "127.0.0.200", SUCCEED},
	    {"127.0.0.128/25", "127.0.0.127", FAIL},
	    {"127.0.0.128/2", "127.0.0.127", SUCCEED},
	    {"127.0.1.0/23", "127.0.0.5", SUCCEED},
	    {"127.0.1.0/24", "127.0.0.5", FAIL},
	    {"127.0.0.2/32", "127.0.0.2", SUCCEED},
	    {"127.0.0.2/32", "127.0.0.3", FAIL},
	    {"127.0.0.2", "127.0.0.3", FAIL},
	    {"localhost", "127.0.0.1", SUCCEED},
	    /* a label over 63 characters fails inside the resolver: no query leaves the host */
	    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example,127.0.0.4",
	     "127.0.0.4", SUCCEED},
	    {"10.0.0.0/33,127.0.0.5", "127.0.0.5", SUCCEED},
	    {"::1,127.0.0.6", "127.0.0.6", SUCCEED},
	    {"::1", "127.0.0.1", FAIL},
	    {"", "127.0.0.1", FAIL},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.list) + " / " + c.peer);
		struct sockaddr_in addr = peer(c.peer);

		EXPECT_EQ(c.result, mvk_tcp_check_allowed_peers_info(&addr, c.list));
	}
}

TEST(allowed_peers, accepted_peer_is_checked_with_its_text)
{
	mvk_socket_t l, c;
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);

	ASSERT_EQ(SUCCEED, mvk_tcp_listen(&l, "127.0.0.1", 0, 3, 16));
	ASSERT_EQ(0, getsockname(l.listen_fds[0], (struct sockaddr *) &addr, &len));
	ASSERT_EQ(SUCCEED, mvk_tcp_connect(&c, "127.0.0.7", "127.0.0.1", ntohs(addr.sin_port), 3,
	                                   MVK_TCP_SEC_UNENCRYPTED, NULL, NULL));
	ASSERT_EQ(1, mvk_tcp_write(&c, "x", 1, NULL));
	ASSERT_EQ(SUCCEED, mvk_tcp_accept(&l, MVK_TCP_SEC_UNENCRYPTED, 1));

	EXPECT_EQ(SUCCEED, mvk_tcp_check_allowed_peers(&l, "127.0.0.4/30"));
	EXPECT_EQ(FAIL, mvk_tcp_check_allowed_peers(&l, "127.0.0.1,127.0.0.8/30"));
	EXPECT_STREQ("connection from \"127.0.0.7\" rejected, allowed hosts: \"127.0.0.1,127.0.0.8/30\"",
	             mvk_socket_strerror());

	mvk_tcp_close(&c);
	mvk_tcp_unaccept(&l);
	mvk_tcp_unlisten(&l);
}

TEST(allowed_peers, connection_type_names)
{
	EXPECT_STREQ("unencrypted", mvk_tcp_connection_type_name(1));
	EXPECT_STREQ("TLS with PSK", mvk_tcp_connection_type_name(2));
	EXPECT_STREQ("TLS with certificate", mvk_tcp_connection_type_name(4));
	EXPECT_STREQ("unknown", mvk_tcp_connection_type_name(3));
}
