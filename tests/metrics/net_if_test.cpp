#include "metrics/net_if.h"
#include "common/common.h"
#include "metrics/alias.h"
#include "metrics/execute_check.h"
#include "metrics/platform/root.h"
#include "metrics/registry.h"

#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
struct check
{
	int ret;
	mvk_agent_result_t result;

	explicit check(const std::string &key)
	{
		mvk_init_agent_result(&result);
		ret = mvk_execute_agent_check(key.c_str(), 0, &result, 0);
	}

	~check()
	{
		mvk_free_agent_result(&result);
	}

	uint64_t ui64()
	{
		uint64_t *value = ISSET_UI64(&result) ? GET_UI64_RESULT(&result) : NULL;

		EXPECT_NE(nullptr, value) << msg();
		return NULL == value ? 0 : *value;
	}

	std::string str()
	{
		char **value = ISSET_STR(&result) ? GET_STR_RESULT(&result) : NULL;

		return NULL == value ? "<none>" : *value;
	}

	std::string msg()
	{
		return ISSET_MSG(&result) ? result.msg : "<none>";
	}
};

/* the sixteen counters of one interface in /proc/net/dev */
std::vector<uint64_t> netdev(const std::string &name)
{
	std::ifstream f("/proc/net/dev");
	std::string line;

	while (std::getline(f, line))
	{
		size_t colon = line.find(':');

		if (std::string::npos == colon)
			continue;

		std::string ifname = line.substr(0, colon);

		ifname.erase(0, ifname.find_first_not_of(' '));

		if (ifname != name)
			continue;

		std::istringstream in(line.substr(colon + 1));
		std::vector<uint64_t> values(16);

		for (uint64_t &v : values)
			in >> v;

		return values;
	}

	return {};
}

class net_if : public testing::Test
{
      protected:
	std::vector<int> sockets;

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();
	}

	void TearDown() override
	{
		for (int fd : sockets)
			close(fd);

		mvk_platform_set_root(NULL);
		mvk_alias_list_free();
		mvk_free_metrics();
	}

	/* a socket bound to an ephemeral loopback port; its port */
	unsigned short bound(int family, int type)
	{
		int fd = socket(family, type, 0);
		struct sockaddr_storage ss = {};
		socklen_t len;

		EXPECT_LE(0, fd);
		sockets.push_back(fd);

		if (AF_INET == family)
		{
			struct sockaddr_in *sin = (struct sockaddr_in *) &ss;

			sin->sin_family = AF_INET;
			sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			len = sizeof(*sin);
		}
		else
		{
			struct sockaddr_in6 *sin6 = (struct sockaddr_in6 *) &ss;

			sin6->sin6_family = AF_INET6;
			sin6->sin6_addr = in6addr_loopback;
			len = sizeof(*sin6);
		}

		if (0 != bind(fd, (struct sockaddr *) &ss, len))
			return 0;

		len = sizeof(ss);
		getsockname(fd, (struct sockaddr *) &ss, &len);

		return ntohs(AF_INET == family ? ((struct sockaddr_in *) &ss)->sin_port
		                               : ((struct sockaddr_in6 *) &ss)->sin6_port);
	}
};

TEST_F(net_if, loopback_counters_follow_the_kernel)
{
	/* other tests send over lo meanwhile: each value lies between two readings */
	struct
	{
		const char *key;
		std::vector<int> columns;
	} cases[] = {
	    {"net.if.in[lo]", {0}},
	    {"net.if.in[lo,bytes]", {0}},
	    {"net.if.in[lo,packets]", {1}},
	    {"net.if.in[lo,errors]", {2}},
	    {"net.if.out[lo]", {8}},
	    {"net.if.out[lo,packets]", {9}},
	    {"net.if.out[lo,errors]", {10}},
	    {"net.if.total[lo]", {0, 8}},
	    {"net.if.total[lo,packets]", {1, 9}},
	    {"net.if.total[lo,errors]", {2, 10}},
	    {"net.if.collisions[lo]", {13}},
	};

	for (const auto &c : cases)
	{
		std::vector<uint64_t> before = netdev("lo");
		uint64_t value = check(c.key).ui64();
		std::vector<uint64_t> after = netdev("lo");
		uint64_t low = 0, high = 0;

		ASSERT_EQ(16u, before.size());

		for (int column : c.columns)
		{
			low += before[(size_t) column];
			high += after[(size_t) column];
		}

		EXPECT_LE(low, value) << c.key;
		EXPECT_GE(high, value) << c.key;
	}
}

TEST_F(net_if, counters_keep_64_bits_and_the_32_bit_ones_wrap)
{
	char tmpl[] = "/tmp/movrik_net_if_XXXXXX";

	ASSERT_NE(nullptr, mkdtemp(tmpl));

	std::string root = tmpl;

	mkdir((root + "/proc").c_str(), 0755);
	mkdir((root + "/proc/net").c_str(), 0755);
	std::ofstream(root + "/proc/net/dev")
	    << "Inter-|   Receive                                                |  Transmit\n"
	       " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
	       "fifo "
	       "colls carrier compressed\n"
	       "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0 "
	       "   0     "
	       "0       0          0\n"
	       "eth_fixture: 4294967301 7 3 1 0 0 0 0 20 4294967297 5 0 0 9 0 0\n";

	/* the processor records come from the same root */
	std::ofstream(root + "/proc/stat") << "cpu  1 2 3 4 0 0 0 0\ncpu0 1 2 3 4 0 0 0 0\nbtime 1\n";
	mvk_platform_set_root(root.c_str());

	EXPECT_EQ(4294967301u, check("net.if.in[eth_fixture]").ui64());
	EXPECT_EQ(7u, check("net.if.in[eth_fixture,packets]").ui64());
	EXPECT_EQ(3u, check("net.if.in[eth_fixture,errors]").ui64());
	EXPECT_EQ(20u, check("net.if.out[eth_fixture]").ui64());
	EXPECT_EQ(4294967297u, check("net.if.out[eth_fixture,packets]").ui64());
	EXPECT_EQ(5u, check("net.if.out[eth_fixture,errors]").ui64());
	EXPECT_EQ(4294967321u, check("net.if.total[eth_fixture,bytes]").ui64());
	EXPECT_EQ(4294967304u, check("net.if.total[eth_fixture,packets]").ui64());
	EXPECT_EQ(8u, check("net.if.total[eth_fixture,errors]").ui64());
	EXPECT_EQ(9u, check("net.if.collisions[eth_fixture]").ui64());

	uint64_t value = 0;
	char *error = NULL;

	ASSERT_EQ(SUCCEED, get_kstat_named_field("eth_fixture", "rbytes", &value, &error));
	EXPECT_EQ(5u, value);
	ASSERT_EQ(SUCCEED, get_kstat_named_field("eth_fixture", "opackets", &value, &error));
	EXPECT_EQ(1u, value);
	EXPECT_EQ(FAIL, get_kstat_named_field("eth_fixture", "no_such_counter", &value, &error));
	EXPECT_STREQ("Cannot look up data in kernel statistics facility: [2] No such file or directory", error);
	mvk_free(error);

	mvk_platform_set_root(NULL);
	system(("rm -rf " + root).c_str());
}

TEST_F(net_if, parameter_and_lookup_errors)
{
	struct
	{
		const char *key;
		const char *message;
	} cases[] = {
	    {"net.if.in[lo,bytes,x]", "Too many parameters."},
	    {"net.if.in", "Invalid first parameter."},
	    {"net.if.in[]", "Invalid first parameter."},
	    {"net.if.out[,bytes]", "Invalid first parameter."},
	    {"net.if.total[lo,octets]", "Invalid second parameter."},
	    {"net.if.collisions[lo,x]", "Too many parameters."},
	    {"net.if.collisions[]", "Invalid first parameter."},
	    {"net.if.in[movrik_none]",
	     "Cannot look up interface \"movrik_none\" in kernel statistics facility"},
	    {"net.if.total[movrik_none,errors]",
	     "Cannot look up interface \"movrik_none\" in kernel statistics facility"},
	    {"net.tcp.listen[80,x]", "Too many parameters."},
	    {"net.tcp.listen", "Invalid first parameter."},
	    {"net.tcp.listen[]", "Invalid first parameter."},
	    {"net.tcp.listen[65536]", "Invalid first parameter."},
	    {"net.udp.listen[-1]", "Invalid first parameter."},
	    {"net.udp.listen[http]", "Invalid first parameter."},
	};

	for (const auto &c : cases)
	{
		check result(c.key);

		EXPECT_EQ(NOTSUPPORTED, result.ret) << c.key;
		EXPECT_EQ(c.message, result.msg()) << c.key;
	}
}

TEST_F(net_if, discovery_lists_every_interface)
{
	struct if_nameindex *ni = if_nameindex();
	std::string expected = "[";

	ASSERT_NE(nullptr, ni);

	for (struct if_nameindex *i = ni; 0 != i->if_index; i++)
	{
		if (ni != i)
			expected += ",";
		expected += std::string("{\"{#IFNAME}\":\"") + i->if_name + "\"}";
	}

	if_freenameindex(ni);
	expected += "]";

	check result("net.if.discovery");

	EXPECT_EQ(SUCCEED, result.ret);
	EXPECT_EQ(expected, result.str());
	EXPECT_NE(std::string::npos, expected.find("{\"{#IFNAME}\":\"lo\"}"));
}

TEST_F(net_if, listening_ports_of_sockets_the_test_binds)
{
	unsigned short tcp4 = bound(AF_INET, SOCK_STREAM);

	ASSERT_NE(0, tcp4);
	/* bound but not listening yet */
	EXPECT_EQ(0u, check("net.tcp.listen[" + std::to_string(tcp4) + "]").ui64());
	ASSERT_EQ(0, listen(sockets.back(), 5));
	EXPECT_EQ(1u, check("net.tcp.listen[" + std::to_string(tcp4) + "]").ui64());
	EXPECT_EQ(0u, check("net.udp.listen[" + std::to_string(tcp4) + "]").ui64());

	close(sockets.back());
	sockets.pop_back();
	EXPECT_EQ(0u, check("net.tcp.listen[" + std::to_string(tcp4) + "]").ui64());

	unsigned short tcp6 = bound(AF_INET6, SOCK_STREAM);

	if (0 != tcp6)
	{
		ASSERT_EQ(0, listen(sockets.back(), 5));
		EXPECT_EQ(1u, check("net.tcp.listen[" + std::to_string(tcp6) + "]").ui64());
	}

	unsigned short udp4 = bound(AF_INET, SOCK_DGRAM);

	ASSERT_NE(0, udp4);
	EXPECT_EQ(1u, check("net.udp.listen[" + std::to_string(udp4) + "]").ui64());
	EXPECT_EQ(0u, check("net.tcp.listen[" + std::to_string(udp4) + "]").ui64());

	/* a connected UDP socket talks to one peer and is not waiting for anybody */
	struct sockaddr_in peer = {};

	peer.sin_family = AF_INET;
	peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	peer.sin_port = htons(9);
	ASSERT_EQ(0, connect(sockets.back(), (struct sockaddr *) &peer, sizeof(peer)));
	EXPECT_EQ(0u, check("net.udp.listen[" + std::to_string(udp4) + "]").ui64());

	unsigned short udp6 = bound(AF_INET6, SOCK_DGRAM);

	if (0 != udp6)
	{
		EXPECT_EQ(1u, check("net.udp.listen[" + std::to_string(udp6) + "]").ui64());
	}
}
} // namespace
