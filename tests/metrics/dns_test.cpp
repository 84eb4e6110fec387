/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include "metrics/dns.h"
#include "common/common.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"
#include "tests/support/service_peer.h"
#include "tests/support/skip.h"

#include <regex>
#include <string>

#include <dlfcn.h>
#include <netdb.h>

/* the service database look-ups the decoder makes, counted on their way to the C library */
static int service_lookups;

extern "C" struct servent *getservbyport(int port, const char *proto)
{
	using lookup_t = struct servent *(*) (int, const char *);
	static lookup_t real = (lookup_t) dlsym(RTLD_NEXT, "getservbyport");

	service_lookups++;

	return NULL == real ? NULL : real(port, proto);
}

using mvk_test::metric_call;

namespace
{
class Dns : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		/* the queries run in a data process whose wait ends on the alarm */
		mvk_test::take_alarms_as_the_agent();
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
	}
};

/* Name servers are always asked on port 53, so each test process takes a loopback address
 * of its own (ctest runs the tests of this file side by side). */
std::string own_address(int net)
{
	unsigned int pid = (unsigned int) getpid();

	return "127." + std::to_string(net) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
	       std::to_string(1 + pid % 250);
}

bool can_bind_port_53(const std::string &ip)
{
	struct sockaddr_in addr;
	int fd = socket(AF_INET, SOCK_DGRAM, 0), rc;

	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons(53);
	inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
	rc = bind(fd, (struct sockaddr *) &addr, sizeof(addr));
	close(fd);

	return 0 == rc;
}

/* dnsmasq, authoritative for a small zone, on port 53 of its own loopback address */
struct zone_server
{
	mvk_test::server_process process{"dnsmasq"};
	std::string ip = own_address(53);
	bool port_free = false, started = false;

	zone_server()
	{
		if (!mvk_test::program_found("/usr/sbin/dnsmasq") || !(port_free = can_bind_port_53(ip)))
			return;

		std::string conf = process.dir + "/dnsmasq.conf";

		mvk_test::write_file(conf, "port=53\nlisten-address=" + ip +
		                               "\nbind-interfaces\nno-resolv\nno-hosts\nno-poll\n"
		                               "auth-server=ns.test.movrik," +
		                               ip +
		                               "\nauth-zone=test.movrik\n"
		                               "auth-soa=2024010101,hostmaster.test.movrik,1200,120,604800\n"
		                               "host-record=www.test.movrik,192.0.2.1,2001:db8::1\n"
		                               "host-record=ns.test.movrik," +
		                               ip +
		                               "\ntxt-record=txt.test.movrik,\"first\",\"second\"\n"
		                               "mx-host=test.movrik,mx2.test.movrik,20\n"
		                               "mx-host=test.movrik,mail.test.movrik,10\n"
		                               "srv-host=_http._tcp.test.movrik,www.test.movrik,80,1,2\n"
		                               "cname=alias.test.movrik,www.test.movrik\n"
		                               "ptr-record=1.2.0.192.in-addr.arpa,www.test.movrik\n");
		process.start({"/usr/sbin/dnsmasq", "--conf-file=" + conf, "--keep-in-foreground",
		               "--user=root", "--pid-file=" + process.dir + "/pid",
		               "--log-facility=" + process.dir + "/log"});
		started = mvk_test::wait_tcp(ip.c_str(), 53);
	}
};

std::string record_key(const std::string &ip, const char *rest)
{
	return "net.dns.record[" + ip + "," + rest + "]";
}

/* a reply to the query carrying the given answer records */
std::string dns_reply(const std::string &query, const std::vector<std::string> &answers)
{
	size_t qend = 12;

	while (qend < query.size() && 0 != query[qend])
		qend += 1 + (unsigned char) query[qend];

	qend += 5;

	std::string reply = query.substr(0, 2) + std::string("\x81\x80\x00\x01\x00", 5) +
	                    (char) answers.size() + std::string(4, '\0') + query.substr(12, qend - 12);

	for (const std::string &a : answers)
		reply += a;

	return reply;
}

/* one record owned by the question's name, with a data length that may lie */
std::string rr(int type, const std::string &data, int length = -1)
{
	size_t len = -1 == length ? data.size() : (size_t) length;

	return std::string("\xc0\x0c", 2) + (char) (type >> 8) + (char) type +
	       std::string("\x00\x01\x00\x00\x0e\x10", 6) + (char) (len >> 8) + (char) len + data;
}
} // namespace

TEST_F(Dns, parameter_errors_fail_the_item)
{
	static const struct
	{
		const char *key, *message;
	} cases[] = {
	    {"net.dns[,a,A,1,1,udp,x]", "Too many parameters."},
	    {"net.dns[]", "Second parameter cannot be empty."},
	    {"net.dns[127.0.0.1,]", "Second parameter cannot be empty."},
	    {"net.dns[,example.com,BOGUS]", "Invalid third parameter."},
	    {"net.dns[,example.com,A,0]", "Invalid fourth parameter."},
	    {"net.dns[,example.com,A,abc]", "Invalid fourth parameter."},
	    {"net.dns[,example.com,A,2147483648]", "Invalid fourth parameter."},
	    {"net.dns[,example.com,A,1,0]", "Invalid fifth parameter."},
	    {"net.dns[,example.com,A,1,1,TCP]", "Invalid sixth parameter."},
	    {"net.dns.perf[,example.com,A,1,1,icmp]", "Invalid sixth parameter."},
	    {"net.dns[localhost,example.com]", "Invalid IP address."},
	    {"net.dns[::g,example.com]", "Invalid IP address."},
	    {"net.dns.record[,host.example,PTR]", "IP: 'host.example' could not be parsed."},
	    {"net.dns.record[,256.1.1.1,ptr]", "IP: '256.1.1.1' could not be parsed."},
	};

	for (const auto &c : cases)
	{
		mvk_metric_func_t handler = 0 == strncmp(c.key, "net.dns.record", 14) ? net_dns_record
		                            : 0 == strncmp(c.key, "net.dns.perf", 12) ? net_dns_perf
		                                                                      : net_dns;
		metric_call call(handler, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
	}
}

TEST_F(Dns, reverse_names_for_ptr_queries)
{
	static const struct
	{
		const char *ip, *name;
	} cases[] = {
	    {"192.0.2.1", "1.2.0.192.in-addr.arpa"},
	    {"10.0.0.255", "255.0.0.10.in-addr.arpa"},
	    {"4.3.2.1.in-addr.arpa", "4.3.2.1.in-addr.arpa"},
	    {"b.a.9.8.ip6.arpa", "b.a.9.8.ip6.arpa"},
	    {"::1", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa"},
	    {"2001:db8::567:89ab",
	     "b.a.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
	};

	for (const auto &c : cases)
	{
		char *name = nullptr, *error = nullptr;

		ASSERT_EQ(SUCCEED, mvk_ip_reverse(c.ip, &name, &error)) << c.ip;
		EXPECT_STREQ(c.name, name);
		mvk_free(name);
	}

	for (const char *bad : {"www.example.com", "1.2.3", "1.2.3.4.5"})
	{
		char *name = nullptr, *error = nullptr;

		EXPECT_EQ(FAIL, mvk_ip_reverse(bad, &name, &error)) << bad;
		EXPECT_EQ(std::string("IP: '") + bad + "' could not be parsed.", error);
		mvk_free(error);
	}
}

TEST_F(Dns, real_name_server_answers_and_records)
{
	MVK_TEST_NEED_PROGRAM("/usr/sbin/dnsmasq", "dnsmasq-base");

	zone_server server;

	if (!server.port_free)
		GTEST_SKIP() << "cannot use port 53 of " << server.ip;

	ASSERT_TRUE(server.started) << "dnsmasq did not start: " << server.process.log();

	const std::string &ip = server.ip;
	static const struct
	{
		const char *rest, *text;
	} records[] = {
	    {"www.test.movrik,A", "www.test.movrik      A        192.0.2.1"},
	    {"www.test.movrik,aaaa", "www.test.movrik      AAAA     2001:db8::1"},
	    {"test.movrik,mx", "test.movrik          MX       10 mail.test.movrik\n"
	                       "test.movrik          MX       20 mx2.test.movrik"},
	    {"txt.test.movrik,TXT", "txt.test.movrik      TXT      \"firstsecond\""},
	    {"_http._tcp.test.movrik,SRV", "_http._tcp.test.movrik SRV      1 2 80 www.test.movrik"},
	    {"alias.test.movrik,CNAME", "alias.test.movrik    CNAME    www.test.movrik"},
	    {"192.0.2.1,PTR", "1.2.0.192.in-addr.arpa PTR      www.test.movrik"},
	    {"1.2.0.192.in-addr.arpa,PTR", "1.2.0.192.in-addr.arpa PTR      www.test.movrik"},
	    {"test.movrik,NS", "test.movrik          NS       ns.test.movrik"},
	    {"www.test.movrik,A,1,1,tcp", "www.test.movrik      A        192.0.2.1"},
	};

	for (const auto &c : records)
	{
		std::string key = record_key(ip, c.rest);
		metric_call call(net_dns_record, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key << " " << call.msg();
		EXPECT_EQ(c.text, call.text()) << key;
	}

	std::string soa = record_key(ip, "test.movrik");
	metric_call soa_call(net_dns_record, soa.c_str());

	EXPECT_TRUE(std::regex_match(
	    soa_call.text(), std::regex("test\\.movrik +SOA +ns\\.test\\.movrik hostmaster\\.test\\.movrik "
	                                "2024010101 1200 120 604800 [0-9]+")))
	    << soa_call.text();

	static const struct
	{
		mvk_metric_func_t handler;
		const char *rest;
		uint64_t value;
	} answered[] = {
	    {net_dns, "test.movrik", 1},
	    {net_dns, "test.movrik,SOA,1,1,tcp", 1},
	    {net_dns, "nx.test.movrik,A", 0},
	    {net_dns, "www.test.movrik,MX", 0},
	    {net_dns, "nx.test.movrik,A,1,1,tcp", 0},
	};

	for (const auto &c : answered)
	{
		std::string key = "net.dns[" + ip + "," + c.rest + "]";
		metric_call call(c.handler, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key << " " << call.msg();
		EXPECT_EQ(c.value, call.result.ui64) << key;
	}

	std::string missing = record_key(ip, "nx.test.movrik,A");
	metric_call none(net_dns_record, missing.c_str());

	EXPECT_EQ(SYSINFO_RET_FAIL, none.ret);
	EXPECT_EQ("Cannot perform DNS query.", none.msg());

	/* an error answer still took time; only silence is 0 */
	for (const char *rest : {"test.movrik", "nx.test.movrik,A", "test.movrik,SOA,1,1,tcp"})
	{
		std::string key = "net.dns.perf[" + ip + "," + rest + "]";
		metric_call call(net_dns_perf, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key << " " << call.msg();
		EXPECT_GE(call.result.dbl, 0.0001) << key;
		EXPECT_LT(call.result.dbl, 3.0) << key;
	}

	server.process.stop();
}

TEST_F(Dns, silent_name_server_is_zero_not_a_failure)
{
	std::string ip = own_address(54);

	if (!can_bind_port_53(ip))
		GTEST_SKIP() << "cannot use port 53 of " << ip;

	/* a bound socket that never answers */
	mvk_test::udp_peer quiet([](const std::string &) { return std::string(); }, ip.c_str(), 53);
	std::string available = "net.dns[" + ip + ",test.movrik,SOA,1,1]";
	std::string perf = "net.dns.perf[" + ip + ",test.movrik,SOA,1,1]";
	metric_call call(net_dns, available.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	EXPECT_EQ(0u, call.result.ui64);

	metric_call timed(net_dns_perf, perf.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, timed.ret) << timed.msg();
	ASSERT_TRUE(ISSET_DBL(&timed.result));
	EXPECT_EQ(0.0, timed.result.dbl);
}

/* the time to a slow name server's answer counts in full when the wall clock steps back
 * while the metric waits for it */
TEST_F(Dns, response_time_of_a_slow_server_survives_a_clock_step_back)
{
	std::string ip = own_address(56);

	if (!can_bind_port_53(ip))
		GTEST_SKIP() << "cannot use port 53 of " << ip;

	mvk_test::udp_peer slow(
	    [](const std::string &query)
	    {
		    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
		    return dns_reply(query, {});
	    },
	    ip.c_str(), 53);
	std::string perf = "net.dns.perf[" + ip + ",test.movrik,SOA,4,1]";
	mvk_test::clock_step_during step(-3600);
	metric_call timed(net_dns_perf, perf.c_str(), 6);

	EXPECT_EQ(SYSINFO_RET_OK, timed.ret) << timed.msg();
	ASSERT_TRUE(ISSET_DBL(&timed.result));
	EXPECT_GE(timed.result.dbl, 1.0);
	EXPECT_LT(timed.result.dbl, 10.0);
}

TEST_F(Dns, scripted_replies_decode_every_record_kind)
{
	std::string ip = own_address(55);

	if (!can_bind_port_53(ip))
		GTEST_SKIP() << "cannot use port 53 of " << ip;

	static const struct
	{
		std::vector<std::string> answers;
		int ret;
		const char *expected; /* a regular expression for the text, or the message */
	} cases[] = {
	    {{rr(13, std::string("\x03"
	                         "CPU\x02OS",
	                         7))},
	     SYSINFO_RET_OK,
	     "q\\.test +HINFO +\"CPU\" \"OS\""},
	    {{rr(13, std::string("\x00\x02OS", 4))}, SYSINFO_RET_OK, "q\\.test +HINFO +\"OS\""},
	    {{rr(14, std::string("\x02ml\x04test\x00\x03"
	                         "err\xc0\x0c",
	                         16))},
	     SYSINFO_RET_OK,
	     "q\\.test +MINFO +ml\\.test err\\.q\\.test"},
	    {{rr(10, "abcde")}, SYSINFO_RET_OK, "q\\.test +NULL +len:5"},
	    {{rr(99, "xy")}, SYSINFO_RET_OK, "q\\.test +T_99 +"},
	    {{rr(11, std::string("\xc0\x00\x02\x01\x06\x00\x00\x00\x40", 9))},
	     SYSINFO_RET_OK,
	     "q\\.test +WKS +192\\.0\\.2\\.1 (tcp|6) (smtp|#25)"},
	    {{rr(16, std::string("\x02"
	                         "ab\x00\x02"
	                         "cd",
	                         7))},
	     SYSINFO_RET_OK,
	     "q\\.test +TXT +\"abcd\""},
	    {{rr(1, std::string("\x0a\x00\x00\x02", 4)), rr(1, std::string("\x0a\x00\x00\x01", 4)),
	      rr(1, std::string("\x09\x00\x00\x03", 4))},
	     SYSINFO_RET_OK,
	     "q\\.test +A +10\\.0\\.0\\.1\nq\\.test +A +10\\.0\\.0\\.2\nq\\.test +A +9\\.0\\.0\\.3"},
	    {{rr(11, std::string("\xc0\x00\x02\x01", 4))},
	     SYSINFO_RET_FAIL,
	     "Cannot decode DNS response: malformed WKS resource record."},
	    {{rr(1, std::string("\x0a\x00\x00\x01", 4), 100)},
	     SYSINFO_RET_FAIL,
	     "Cannot decode DNS response: record overflow."},
	    {{rr(15, std::string("\x00\x0a\xc0\x7f", 4))},
	     SYSINFO_RET_FAIL,
	     "Cannot decode DNS response: cannot expand mail exchange name."},
	    {{rr(2, std::string("\xc0\x7f", 2))},
	     SYSINFO_RET_FAIL,
	     "Cannot decode DNS response: cannot expand name server name."},
	    {{rr(6, std::string("\x02ns\xc0\x0c\x02hm\xc0\x0c", 10))},
	     SYSINFO_RET_FAIL,
	     "Cannot decode DNS response: record overflow."},
	};

	for (const auto &c : cases)
	{
		mvk_test::udp_peer peer(
		    [&c](const std::string &query) { return dns_reply(query, c.answers); }, ip.c_str(), 53);
		std::string key = "net.dns.record[" + ip + ",q.test,A,1,1]";
		metric_call call(net_dns_record, key.c_str());

		EXPECT_EQ(c.ret, call.ret) << c.expected << " " << call.msg();

		if (SYSINFO_RET_OK == c.ret)
		{
			EXPECT_TRUE(std::regex_match(call.text(), std::regex(c.expected))) << call.text();
		}
		else
			EXPECT_EQ(c.expected, call.msg());
	}
}

TEST_F(Dns, ipv6_name_server_is_asked)
{
	mvk_test::udp_peer server(
	    [](const std::string &query) { return dns_reply(query, {rr(1, std::string("\x0a\x00\x00\x07", 4))}); },
	    "::1", 53);

	if (!server.ready())
		GTEST_SKIP() << "cannot use port 53 of ::1";

	metric_call call(net_dns_record, "net.dns.record[::1,v6.test,A,1,1]");

	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	EXPECT_EQ("v6.test              A        10.0.0.7", call.text());
}

TEST_F(Dns, decoder_reads_nothing_past_the_reply_length)
{
	/* a reply to "q.test" with one A record, in a query's reply buffer */
	std::string query = std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) +
	                    std::string("\x01q\x04test\x00\x00\x01\x00\x01", 12);
	std::string reply = dns_reply(query, {rr(1, std::string("\x0a\x00\x00\x01", 4))});
	std::vector<unsigned char> buffer(512, 0);

	memcpy(buffer.data(), reply.data(), reply.size());

	static const struct
	{
		int cut; /* bytes dropped from the end of the reply */
		int ret;
		const char *expected; /* a regular expression for the text, or the message */
	} cases[] = {
	    {0, SUCCEED, "q\\.test +A +10\\.0\\.0\\.1"},
	    {2, FAIL, "Cannot decode DNS response: record overflow."},
	    /* the header alone: its counts promise records that are not there */
	    {(int) reply.size() - 12, SUCCEED, ""},
	    /* shorter than a header: the counts behind it are not the reply's */
	    {(int) reply.size() - 5, FAIL, "Cannot decode DNS response: record overflow."},
	    {(int) reply.size(), FAIL, "Cannot decode DNS response: record overflow."},
	};

	for (const auto &c : cases)
	{
		char *text = NULL, *error = NULL;
		int ret = mvk_dns_decode_reply(buffer.data(), reply.size() - (size_t) c.cut, &text, &error);

		EXPECT_EQ(c.ret, ret) << "cut " << c.cut << ": " << (NULL != error ? error : text);

		if (SUCCEED == ret)
		{
			ASSERT_NE(nullptr, text);
			EXPECT_TRUE(std::regex_match(text, std::regex(c.expected))) << text;
		}
		else
		{
			ASSERT_NE(nullptr, error);
			EXPECT_STREQ(c.expected, error);
		}

		mvk_free(text);
		mvk_free(error);
	}
}

TEST_F(Dns, wks_port_names_stop_once_the_line_is_full)
{
	/* 3200 ports in the bit map, far more than one line can name */
	std::string wks = std::string("\xc0\x00\x02\x01\x06", 5) + std::string(400, '\xff');
	std::string reply = std::string("\x12\x34\x81\x80\x00\x00\x00\x01\x00\x00\x00\x00", 12) +
	                    std::string("\x01q\x00\x00\x0b\x00\x01\x00\x00\x0e\x10", 11) +
	                    (char) (wks.size() >> 8) + (char) wks.size() + wks;
	char *text = NULL, *error = NULL;

	service_lookups = 0;
	ASSERT_EQ(SUCCEED,
	          mvk_dns_decode_reply((const unsigned char *) reply.data(), reply.size(), &text, &error))
	    << error;

	std::string value(text);

	mvk_free(text);

	/* the line is cut where it is full, and every name took two characters at least */
	EXPECT_EQ(2046u, value.size());
	EXPECT_EQ(0u, value.find("q                    WKS      192.0.2.1 ")) << value.substr(0, 60);
	EXPECT_GT(2047 / 2, service_lookups);
}
