#include "common/common.h"
#include "common/ip.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct check_case_t
{
	const char *ip;
	int ip4;
	int ip6;
};

TEST(IpTest, address_syntax)
{
	const check_case_t cases[] = {
	    {"192.168.0.1", SUCCEED, FAIL},
	    {"0.0.0.0", SUCCEED, FAIL},
	    {"010.001.0.1", SUCCEED, FAIL},
	    {"255.255.255.255", SUCCEED, FAIL},
	    {"256.1.1.1", FAIL, FAIL},
	    {"1.2.3", FAIL, FAIL},
	    {"1.2.3.4.5", FAIL, FAIL},
	    {"1..2.3", FAIL, FAIL},
	    {"1234.1.1.1", FAIL, FAIL},
	    {"1.2.3.0004", FAIL, FAIL},
	    {"99999999999999999999.1.1.1", FAIL, FAIL},
	    {"", FAIL, FAIL},
	    {"1.2.3.4 ", FAIL, FAIL},
	    {".1.2.3", FAIL, FAIL},
	    {"1.2.3.", FAIL, FAIL},
	    {"::1", FAIL, SUCCEED},
	    {"::", FAIL, SUCCEED},
	    {"fe80::1", FAIL, SUCCEED},
	    {"FE80::ABCD", FAIL, SUCCEED},
	    {"1:2:3:4:5:6:7:8", FAIL, SUCCEED},
	    {"::ffff:192.168.0.1", FAIL, SUCCEED},
	    {"1:2:3:4:5:6:7:8:9", FAIL, FAIL},
	    {"1::2::3", FAIL, FAIL},
	    {"12345::1", FAIL, FAIL},
	    {"1:2:3:4:5:6:7:1.2.3.4", FAIL, FAIL},
	    {"1:2", FAIL, FAIL},
	    {"1:2:", FAIL, SUCCEED},
	    {":1:2", FAIL, SUCCEED},
	    {"::ffff:1.2.3", FAIL, FAIL},
	    {"::g", FAIL, FAIL},
	    {"1:2:12345", FAIL, FAIL},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.ip);
		EXPECT_EQ(c.ip4, mvk_is_ip4(c.ip));
		EXPECT_EQ(c.ip6, mvk_is_ip6(c.ip));
		EXPECT_EQ(c.ip4, mvk_is_supported_ip(c.ip));
		EXPECT_EQ(SUCCEED == c.ip4 || SUCCEED == c.ip6 ? SUCCEED : FAIL, mvk_is_ip(c.ip));
	}
}

TEST(IpTest, serveractive_elements)
{
	const struct
	{
		const char *text;
		int ret;
		const char *host;
		unsigned short port;
	} cases[] = {
	    {"agent1", SUCCEED, "agent1", 10051}, {"agent1:10052", SUCCEED, "agent1", 10052},
	    {"agent1:0", SUCCEED, "agent1", 0},   {"agent1:65535", SUCCEED, "agent1", 65535},
	    {"agent1:", FAIL, nullptr, 10051},    {"agent1:65536", FAIL, nullptr, 10051},
	    {"agent1:12a", FAIL, nullptr, 10051}, {"agent1:-1", FAIL, nullptr, 10051},
	    {"agent1: 1", FAIL, nullptr, 10051},  {"::1", FAIL, nullptr, 10051},
	    {":10052", SUCCEED, "", 10052},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		std::string text(c.text);
		char *host = nullptr;
		unsigned short port = 1;

		EXPECT_EQ(c.ret, mvk_parse_serveractive_element(text.data(), &host, &port, 10051));
		EXPECT_EQ(c.text, text);
		EXPECT_EQ(c.port, port);
		if (nullptr == c.host)
			EXPECT_EQ(nullptr, host);
		else
			EXPECT_STREQ(c.host, host);
		mvk_free(host);
	}
}

TEST(IpTest, joining_host_and_port)
{
	char buf[64];

	EXPECT_STREQ("10.0.0.1:10051", mvk_join_hostport(buf, sizeof(buf), "10.0.0.1", 10051));
	EXPECT_STREQ("[::1]:10051", mvk_join_hostport(buf, sizeof(buf), "::1", 10051));
	EXPECT_STREQ("host:0", mvk_join_hostport(buf, sizeof(buf), "host", 0));
	EXPECT_STREQ("ab", mvk_join_hostport(buf, 3, "abc", 1));
}

std::vector<std::string> walk(const mvk_iprange_t &range)
{
	std::vector<std::string> out;
	int address[8] = {0};
	char text[64];

	mvk_iprange_first(&range, address);
	do
	{
		mvk_iprange_ip2str(range.type, address, text, sizeof(text));
		out.push_back(text);
	} while (SUCCEED == mvk_iprange_next(&range, address) && out.size() < 100000);

	return out;
}

struct range_case_t
{
	const char *text;
	int ret;
	uint64_t volume;
	const char *first;
	const char *last; /* of the walk */
};

TEST(IpTest, address_ranges)
{
	const range_case_t cases[] = {
	    {"192.168.1.1-254", SUCCEED, 254, "192.168.1.1", "192.168.1.254"},
	    {"10.0.0.0/24", SUCCEED, 254, "10.0.0.1", "10.0.0.254"},
	    {"10.0.0.0/30", SUCCEED, 2, "10.0.0.1", "10.0.0.2"},
	    {"10.1.2.3/16", SUCCEED, 65534, "10.1.0.1", "10.1.255.254"},
	    {" \t10.0.0.1\r\n", SUCCEED, 1, "10.0.0.1", "10.0.0.1"},
	    {"1.2.3.4.5", SUCCEED, 1, "1.2.3.4", "1.2.3.4"},
	    {"10.0-1.0.1-2", SUCCEED, 4, "10.0.0.1", "10.1.0.2"},
	    {"fe80::1-ff", SUCCEED, 255, "fe80:0:0:0:0:0:0:1", "fe80:0:0:0:0:0:0:ff"},
	    {"::1", SUCCEED, 1, "0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1"},
	    {"1::", SUCCEED, 1, "1:0:0:0:0:0:0:0", "1:0:0:0:0:0:0:0"},
	    {"1:2:3:4:5:6:7:8", SUCCEED, 1, "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
	    {"fe80::/120", SUCCEED, 256, "fe80:0:0:0:0:0:0:0", "fe80:0:0:0:0:0:0:ff"},
	    {"::/0", SUCCEED, MVK_MAX_UINT64, nullptr, nullptr},
	    {"10.0.0.0/31", FAIL, 0, nullptr, nullptr},
	    {"10.0.0.1-5/24", FAIL, 0, nullptr, nullptr},
	    {"1.2.3.5-4", FAIL, 0, nullptr, nullptr},
	    {"1.2.3", FAIL, 0, nullptr, nullptr},
	    {"1.2..3", FAIL, 0, nullptr, nullptr},
	    {"1.2.3.256", FAIL, 0, nullptr, nullptr},
	    {"1.2.3.x", FAIL, 0, nullptr, nullptr},
	    {"1.2.3.4/", FAIL, 0, nullptr, nullptr},
	    {"1::2::3", FAIL, 0, nullptr, nullptr},
	    {"1:2", FAIL, 0, nullptr, nullptr},
	    {"1:2:", FAIL, 0, nullptr, nullptr},
	    {":1", FAIL, 0, nullptr, nullptr},
	    {"1:2:3:4:5:6:7::8", FAIL, 0, nullptr, nullptr},
	    {"10000::1", FAIL, 0, nullptr, nullptr},
	    {"::/129", FAIL, 0, nullptr, nullptr},
	    {"", FAIL, 0, nullptr, nullptr},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		mvk_iprange_t range;

		ASSERT_EQ(c.ret, mvk_iprange_parse(&range, c.text));
		if (SUCCEED != c.ret)
			continue;

		EXPECT_EQ(c.volume, mvk_iprange_volume(&range));
		if (nullptr == c.first)
			continue;

		std::vector<std::string> addresses = walk(range);

		EXPECT_EQ(c.volume, addresses.size());
		EXPECT_EQ(c.first, addresses.front());
		EXPECT_EQ(c.last, addresses.back());
	}
}

TEST(IpTest, masked_range_validates_network_and_broadcast)
{
	mvk_iprange_t range;
	int network[8] = {10, 0, 0, 0}, broadcast[8] = {10, 0, 0, 255}, outside[8] = {10, 0, 1, 0};

	ASSERT_EQ(SUCCEED, mvk_iprange_parse(&range, "10.0.0.7/24"));
	EXPECT_EQ(SUCCEED, mvk_iprange_validate(&range, network));
	EXPECT_EQ(SUCCEED, mvk_iprange_validate(&range, broadcast));
	EXPECT_EQ(FAIL, mvk_iprange_validate(&range, outside));
}

TEST(IpTest, address_in_list)
{
	EXPECT_EQ(SUCCEED, mvk_ip_in_list("10.0.0.1, 10.0.0.0/24", "10.0.0.5"));
	EXPECT_EQ(SUCCEED, mvk_ip_in_list("bad,::1,10.0.0.1-9", "10.0.0.5"));
	EXPECT_EQ(FAIL, mvk_ip_in_list("10.0.0.1,10.0.1.0/24", "10.0.0.5"));
	EXPECT_EQ(FAIL, mvk_ip_in_list("::/0", "::1"));
	EXPECT_EQ(FAIL, mvk_ip_in_list("10.0.0.0/8", "::1"));
	EXPECT_EQ(FAIL, mvk_ip_in_list("", "10.0.0.1"));
	EXPECT_EQ(FAIL, mvk_ip_in_list("10.0.0.1", "bad"));
}

TEST(IpTest, unique_address_walk)
{
	mvk_iprange_t ranges[2];
	std::vector<std::string> seen;
	char ip[64] = "";

	ASSERT_EQ(SUCCEED, mvk_iprange_parse(&ranges[0], "10.0.0.1-3"));
	ASSERT_EQ(SUCCEED, mvk_iprange_parse(&ranges[1], "10.0.0.2-5"));

	while (SUCCEED == mvk_iprange_uniq_next(ranges, 2, ip, sizeof(ip)) && seen.size() < 100)
		seen.push_back(ip);

	EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}),
	          seen);

	/* the caller-held form of the same walk */
	int idx = -1, address[8] = {0}, count = 0;

	while (SUCCEED == mvk_iprange_uniq_iter(ranges, 2, &idx, address) && count < 100)
		count++;
	EXPECT_EQ(5, count);
	EXPECT_EQ(FAIL, mvk_iprange_uniq_iter(ranges, 0, &idx, address));

	mvk_iprange_uniq_last(ranges, 2, ip, sizeof(ip));
	EXPECT_STREQ("10.0.0.5", ip);

	/* ranges out of order still report the highest last address */
	mvk_iprange_t reversed[2] = {ranges[1], ranges[0]};

	mvk_iprange_uniq_last(reversed, 2, ip, sizeof(ip));
	EXPECT_STREQ("10.0.0.5", ip);
}

TEST(IpTest, unique_walk_passes_the_zero_address)
{
	mvk_iprange_t range;
	std::vector<std::string> seen;
	char ip[64] = "";

	ASSERT_EQ(SUCCEED, mvk_iprange_parse(&range, "0.0.0.0-2"));
	while (SUCCEED == mvk_iprange_uniq_next(&range, 1, ip, sizeof(ip)) && seen.size() < 100)
		seen.push_back(ip);

	EXPECT_EQ((std::vector<std::string>{"0.0.0.0", "0.0.0.1", "0.0.0.2"}), seen);
}

TEST(IpTest, unique_port_walk)
{
	const mvk_range_t ranges[] = {{80, 81}, {81, 82}, {80, 80}, {90, 90}};
	std::vector<int> seen;
	int port = -1;

	while (SUCCEED == mvk_portrange_uniq_next(ranges, 4, &port) && seen.size() < 100)
		seen.push_back(port);

	EXPECT_EQ((std::vector<int>{80, 81, 82, 90}), seen);
	EXPECT_EQ(FAIL, mvk_portrange_uniq_next(ranges, 4, &port));

	port = -1;
	EXPECT_EQ(SUCCEED, mvk_portrange_uniq_next(ranges, 4, &port));
	EXPECT_EQ(80, port);

	int idx = 0;

	port = -1;
	EXPECT_EQ(FAIL, mvk_portrange_uniq_iter(ranges, 0, &idx, &port));
}
} // namespace
