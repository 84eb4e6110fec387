/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include "metrics/net_udp.h"
#include "common/common.h"
#include "common/time.h"
#include "metrics/net_tcp.h"

#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"
#include "tests/support/service_peer.h"
#include "tests/support/skip.h"

#include <functional>
#include <string>

using mvk_test::metric_call;
using mvk_test::udp_peer;

namespace
{
class NetUdp : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
		mvk_test::register_metric_settings();
	}
};

/* a well-formed server reply to the request, then changed by the case */
std::string server_reply(const std::string &request, const std::function<void(std::string &)> &change)
{
	std::string reply(48, '\0');

	reply[0] = (char) (3 << 3 | 4);
	reply[1] = 2;
	reply.replace(24, 8, request.substr(40, 8));
	reply.replace(40, 8, std::string("\xe9\x00\x00\x01\x00\x00\x00\x02", 8));
	change(reply);

	return reply;
}

std::string key_for(const char *key, unsigned short port)
{
	return std::string(key) + "[ntp,127.0.0.1," + std::to_string(port) + "]";
}
} // namespace

TEST_F(NetUdp, request_carries_version_mode_and_the_current_time)
{
	ntp_data_t data;
	unsigned char request[NTP_PACKET_SIZE], reply[NTP_PACKET_SIZE];

	make_packet(&data);
	pack_ntp(&data, request, sizeof(request));

	EXPECT_EQ(0x1b, request[0]);

	for (int i = 1; i < 40; i++)
		EXPECT_EQ(0, request[i]) << i;

	/* the transmit time reads back as the time it was made from */
	memset(reply, 0, sizeof(reply));
	reply[0] = 0x1c;
	memcpy(reply + 24, request + 40, 8);
	memcpy(reply + 40, request + 40, 8);

	ntp_data_t back;
	double sent = data.transmit_time;

	EXPECT_EQ(SUCCEED, unpack_ntp(&back, request, reply, sizeof(reply)));
	EXPECT_NEAR(sent, back.transmit_time, 1e-6);
	EXPECT_NEAR(mvk_current_time(), back.transmit_time, 5.0);
	EXPECT_EQ(3, back.version);
	EXPECT_EQ(4, back.mode);
}

TEST_F(NetUdp, replies_are_checked_field_by_field)
{
	static const struct
	{
		const char *name;
		std::function<void(std::string &)> change;
		uint64_t value;
		const char *logged;
	} cases[] = {
	    {"good", [](std::string &) {}, 1, nullptr},
	    {"kiss of death", [](std::string &r) { r[1] = 0; }, 1, nullptr},
	    {"stratum 15", [](std::string &r) { r[1] = 15; }, 1, nullptr},
	    {"unsynchronised", [](std::string &r) { r[1] = 16; }, 0, "invalid stratum in the response: 16"},
	    {"version 4", [](std::string &r) { r[0] = (char) (4 << 3 | 4); }, 0,
	     "invalid NTP version in the response: 4"},
	    {"client mode", [](std::string &r) { r[0] = (char) (3 << 3 | 3); }, 0,
	     "invalid mode in the response: 3"},
	    {"short", [](std::string &r) { r.resize(47); }, 0, "invalid response size: 47"},
	    {"long", [](std::string &r) { r.append(4, '\0'); }, 0, "invalid response size: 52"},
	    {"earlier request", [](std::string &r) { r[31] ^= 1; }, 0,
	     "originate timestamp in the response does not match transmit timestamp in the request: 0x"},
	    {"no transmit time", [](std::string &r) { r.replace(40, 8, std::string(8, '\0')); }, 0,
	     "invalid transmit timestamp in the response: 0.000000"},
	};

	for (const auto &c : cases)
	{
		mvk_test::captured_log().clear();

		udp_peer peer([&c](const std::string &request) { return server_reply(request, c.change); });
		std::string key = key_for("net.udp.service", peer.port);
		metric_call call(check_service, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << c.name;
		EXPECT_EQ(c.value, call.result.ui64) << c.name;

		if (nullptr != c.logged)
		{
			EXPECT_TRUE(mvk_test::log_contains(c.logged)) << c.name;
		}
	}
}

TEST_F(NetUdp, silent_server_gives_zero_at_the_time_out)
{
	udp_peer peer([](const std::string &) { return std::string(); });
	std::string key = key_for("net.udp.service", peer.port),
	            perf = key_for("net.udp.service.perf", peer.port);
	metric_call call(check_service, key.c_str(), 1);

	EXPECT_EQ(SYSINFO_RET_OK, call.ret);
	EXPECT_EQ(0u, call.result.ui64);
	EXPECT_TRUE(mvk_test::log_contains("NTP check error: recv timeout"));

	metric_call timed(check_service_perf, perf.c_str(), 1);

	EXPECT_EQ(SYSINFO_RET_OK, timed.ret);
	ASSERT_TRUE(ISSET_DBL(&timed.result));
	EXPECT_EQ(0.0, timed.result.dbl);
}

/* a real NTP server on a high loopback port that serves its local clock and never sets it */
TEST_F(NetUdp, real_ntp_server_answers)
{
	MVK_TEST_NEED_PROGRAM("/usr/sbin/chronyd", "chrony");

	mvk_test::server_process server("chronyd");
	unsigned short port = mvk_test::free_port(SOCK_DGRAM);
	std::string conf = server.dir + "/chrony.conf";

	/* no command socket at all: the default one is the host chronyd's, in /run */
	mvk_test::write_file(conf,
	                     "port " + std::to_string(port) +
	                         "\nbindaddress 127.0.0.1\ncmdport 0\nbindcmdaddress /\nallow 127.0.0.1\n"
	                         "local stratum 10\npidfile " +
	                         server.dir + "/chronyd.pid\ndriftfile " + server.dir + "/drift\n");
	/* chronyd drops root to its own user, which must be able to reach its files */
	chmod(server.dir.c_str(), 0755);
	/* -U lets an ordinary user start it: with -x and a high port it needs no privilege */
	server.start({"/usr/sbin/chronyd", "-f", conf, "-d", "-x", "-U", "-L", "0"});

	std::string key = key_for("net.udp.service", port), perf = key_for("net.udp.service.perf", port);
	uint64_t value = 0;

	for (int i = 0; i < 25 && 1 != value; i++)
	{
		metric_call call(check_service, key.c_str(), 1);

		EXPECT_EQ(SYSINFO_RET_OK, call.ret);

		/* until chronyd has bound its port the request is refused at once */
		if (1 != (value = call.result.ui64))
			usleep(200000);
	}

	std::string why;

	for (const auto &line : mvk_test::captured_log())
		why += line.text + "\n";

	EXPECT_EQ(1u, value) << server.log() << why;

	metric_call timed(check_service_perf, perf.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, timed.ret);
	EXPECT_GE(timed.result.dbl, 0.0001);

	server.stop();
}
