/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include "metrics/net_tcp.h"
#include "common/common.h"

#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"
#include "tests/support/service_peer.h"
#include "tests/support/skip.h"
#include "tests/support/socket_pair.h"

#include <string>
#include <sys/socket.h>

using mvk_test::metric_call;
using mvk_test::tcp_peer;

namespace
{
class NetTcp : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
		mvk_test::register_metric_settings();
	}
};

int handler_for(const std::string &key, mvk_metric_func_t *handler)
{
	if (0 == key.rfind("net.tcp.port", 0))
		*handler = net_tcp_port;
	else if (std::string::npos != key.find(".perf"))
		*handler = check_service_perf;
	else
		*handler = check_service;

	return 0;
}

std::string key_for(const char *service, unsigned short port)
{
	return std::string("net.tcp.service[") + service + ",127.0.0.1," + std::to_string(port) + "]";
}
} // namespace

TEST_F(NetTcp, parameter_errors_fail_the_item_with_their_messages)
{
	static const struct
	{
		const char *key;
		const char *message;
	} cases[] = {
	    {"net.tcp.service[ssh,127.0.0.1,22,x]", "Too many parameters."},
	    {"net.tcp.service[]", "Invalid first parameter."},
	    {"net.tcp.service", "Invalid first parameter."},
	    {"net.tcp.service[gopher]", "Invalid first parameter."},
	    {"net.tcp.service[SSH]", "Invalid first parameter."},
	    {"net.tcp.service[ssh,,70000]", "Invalid third parameter."},
	    {"net.tcp.service[ssh,,22x]", "Invalid third parameter."},
	    {"net.tcp.service[tcp]", "Invalid third parameter."},
	    {"net.tcp.service[tcp,127.0.0.1,]", "Invalid third parameter."},
	    {"net.tcp.service[ldap]", "Support for LDAP check was not compiled in."},
	    {"net.tcp.service[https]", "Support for HTTPS check was not compiled in."},
	    {"net.tcp.service.perf[ldap]", "Support for LDAP check was not compiled in."},
	    {"net.udp.service[ssh]", "Invalid first parameter."},
	    {"net.udp.service.perf[tcp,,80]", "Invalid first parameter."},
	    {"net.tcp.port[,70000]", "Invalid second parameter."},
	    {"net.tcp.port[,-1]", "Invalid second parameter."},
	    {"net.tcp.port[]", "Invalid second parameter."},
	    {"net.tcp.port", "Invalid second parameter."},
	    {"net.tcp.port[1.2.3.4,80,x]", "Too many parameters."},
	};

	for (const auto &c : cases)
	{
		mvk_metric_func_t handler;

		handler_for(c.key, &handler);
		metric_call call(handler, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
	}
}

TEST_F(NetTcp, missing_address_without_default_fails)
{
	mvk_agent_request_t request;
	mvk_agent_result_t result;

	mvk_init_agent_request(&request);
	mvk_init_agent_result(&result);
	ASSERT_EQ(0, mvk_parse_item_key("net.tcp.service[ssh,,22]", &request));
	request.timeout = 1;

	EXPECT_EQ(SYSINFO_RET_FAIL, mvk_check_service_default_addr(&request, "", &result, 0));
	EXPECT_STREQ("Check service item must have IP parameter or host interface specified.", result.msg);

	mvk_free_agent_result(&result);
	mvk_free_agent_request(&request);
}

TEST_F(NetTcp, greeting_rules_decide_line_by_line)
{
	static const struct
	{
		unsigned char type;
		const char *line;
		int verdict;
	} cases[] = {
	    {SVC_SMTP, "220 mail ready", MVK_SVC_PROVED},
	    {SVC_SMTP, "220", MVK_SVC_PROVED},
	    {SVC_SMTP, "220-first of several", MVK_SVC_READ_NEXT},
	    {SVC_SMTP, "2200 odd", MVK_SVC_DISPROVED},
	    {SVC_SMTP, "554 go away", MVK_SVC_DISPROVED},
	    {SVC_FTP, "220 ready", MVK_SVC_PROVED},
	    {SVC_FTP, "220-banner", MVK_SVC_READ_NEXT},
	    {SVC_FTP, "421 busy", MVK_SVC_READ_NEXT},
	    {SVC_POP, "+OK POP3", MVK_SVC_PROVED},
	    {SVC_POP, "-ERR", MVK_SVC_DISPROVED},
	    {SVC_NNTP, "200 posting ok", MVK_SVC_PROVED},
	    {SVC_NNTP, "201 no posting", MVK_SVC_PROVED},
	    {SVC_NNTP, "502 denied", MVK_SVC_DISPROVED},
	    {SVC_IMAP, "* OK IMAP4rev1", MVK_SVC_PROVED},
	    {SVC_IMAP, "* BYE", MVK_SVC_DISPROVED},
	    {SVC_IMAP, nullptr, MVK_SVC_DISPROVED},
	    {SVC_SSH, "SSH-2.0-x", NOTSUPPORTED},
	    {SVC_TCP, "x", NOTSUPPORTED},
	    {200, "x", NOTSUPPORTED},
	};

	for (const auto &c : cases)
	{
		EXPECT_EQ(c.verdict, mvk_check_service_validate(c.type, c.line))
		    << (int) c.type << " " << (nullptr == c.line ? "(null)" : c.line);
	}
}

TEST_F(NetTcp, dialogues_on_a_connected_socket_answer_what_the_greeting_calls_for)
{
	static const struct
	{
		unsigned char type;
		std::string greeting; /* everything the server sends before it closes */
		int ret;
		int value;
		std::string answer; /* everything the check sends */
	} cases[] = {
	    {SVC_SSH, "Welcome\r\nSSH-2.0-OpenSSH_9.2\r\n", SUCCEED, 1, "SSH-2.0-movrik_agent\r\n"},
	    {SVC_SSH, "SSH-1.99-old", SUCCEED, 1, "SSH-1.99-movrik_agent\r\n"},
	    {SVC_SSH, "HTTP/1.1 400 Bad Request\r\n", SUCCEED, 0, "0\n"},
	    {SVC_SMTP, "220-mail ESMTP\r\n220 ready\r\n", SUCCEED, 1, "QUIT\r\n"},
	    {SVC_SMTP, "554 go away\r\n220 ready\r\n", SUCCEED, 0, ""},
	    {SVC_FTP, "220-only continuation\r\n", SUCCEED, 0, ""},
	    {SVC_FTP, "421-busy\r\n220 ready\r\n", SUCCEED, 1, "QUIT\r\n"},
	    {SVC_POP, "+OK", SUCCEED, 1, "QUIT\r\n"},
	    {SVC_NNTP, "201 no posting\n", SUCCEED, 1, "QUIT\r\n"},
	    {SVC_IMAP, "* OK ready\r\n", SUCCEED, 1, "a1 LOGOUT\r\n"},
	    {SVC_IMAP, "", SUCCEED, 0, ""},
	    {SVC_HTTP, "", SUCCEED, 1, ""},
	    {SVC_TCP, "anything", SUCCEED, 1, ""},
	    /* a server that closes right after its prompt never paused at it */
	    {SVC_TELNET, std::string("\xff\xfd\x01login: ", 10), SUCCEED, 0, "\xff\xfc\x01"},
	    {SVC_LDAP, "", NOTSUPPORTED, 0, ""},
	    {SVC_HTTPS, "", NOTSUPPORTED, 0, ""},
	    {200, "", NOTSUPPORTED, 0, ""},
	};

	for (const auto &c : cases)
	{
		mvk_test::socket_pair pair;
		int value = -1;
		std::string answer;
		char buf[256];
		ssize_t n;

		ASSERT_EQ((ssize_t) c.greeting.size(), write(pair.peer, c.greeting.data(), c.greeting.size()));
		shutdown(pair.peer, SHUT_WR);

		EXPECT_EQ(c.ret, mvk_check_service_dialogue(&pair.s, c.type, &value)) << (int) c.type << " " << c.greeting;
		EXPECT_EQ(c.value, value) << (int) c.type << " " << c.greeting;

		mvk_tcp_close(&pair.s);

		while (0 < (n = read(pair.peer, buf, sizeof(buf))))
			answer.append(buf, (size_t) n);

		EXPECT_EQ(c.answer, answer) << (int) c.type << " " << c.greeting;
	}
}

TEST_F(NetTcp, scripted_services_prove_or_disprove_their_greetings)
{
	static const struct
	{
		const char *service;
		const char *greeting;
		bool close_after;
		int timeout;
		uint64_t value;
		const char *client_sent;
	} cases[] = {
	    {"smtp", "220-mail.example\r\n220-more\r\n220 ready\r\n", false, 3, 1, "QUIT\r\n"},
	    {"smtp", "220\r\n", false, 3, 1, "QUIT\r\n"},
	    {"smtp", "554 no service\r\n", false, 3, 0, ""},
	    {"ftp", "welcome\r\n220 ftp ready\r\n", false, 3, 1, "QUIT\r\n"},
	    {"ftp", "220-only\r\n220-continuation\r\n", false, 1, 0, ""},
	    {"pop", "+OK POP3 ready\r\n", false, 3, 1, "QUIT\r\n"},
	    {"pop", "-ERR busy\r\n", false, 3, 0, ""},
	    {"nntp", "200 news\r\n", false, 3, 1, "QUIT\r\n"},
	    {"nntp", "201 read only\r\n", false, 3, 1, "QUIT\r\n"},
	    {"nntp", "502 denied\r\n", false, 3, 0, ""},
	    {"imap", "* OK IMAP4 ready\r\n", false, 3, 1, "a1 LOGOUT\r\n"},
	    {"imap", "* BYE\r\n", false, 3, 0, ""},
	    {"imap", "", true, 3, 0, ""},
	    {"http", "", false, 3, 1, ""},
	    {"tcp", "", false, 3, 1, ""},
	    {"ssh", "a notice first\r\nSSH-2.0-Scripted_1.0\r\n", false, 3, 1, "SSH-2.0-movrik_agent\r\n"},
	    {"ssh", "SSH-1.99-old\r\n", false, 3, 1, "SSH-1.99-movrik_agent\r\n"},
	    {"ssh", "not ssh at all\r\n", true, 3, 0, "0\n"},
	    {"telnet", "\xff\xfd\x18welcome\r\nlogin: ", false, 3, 1, "\xff\xfc\x18"},
	    {"telnet", "no prompt here\r\n", true, 3, 0, ""},
	};

	for (const auto &c : cases)
	{
		tcp_peer peer(c.greeting, c.close_after);
		std::string key = key_for(c.service, peer.port);
		metric_call call(check_service, key.c_str(), c.timeout);

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key << " " << call.msg();
		ASSERT_TRUE(ISSET_UI64(&call.result)) << key;
		EXPECT_EQ(c.value, call.result.ui64) << key << " greeting " << c.greeting;
		EXPECT_EQ(c.client_sent, peer.first_received()) << key;
	}

	EXPECT_TRUE(mvk_test::log_contains("TCP expect content error, received [554 no service]"));
}

TEST_F(NetTcp, closed_ports_are_a_zero_value_not_a_failure)
{
	mvk_test::closed_port closed;
	unsigned short port = closed.port;
	std::string service = key_for("smtp", port);
	std::string ssh = key_for("ssh", port), telnet = key_for("telnet", port);
	std::string tcp_port = "net.tcp.port[," + std::to_string(port) + "]";
	std::string perf = "net.tcp.service.perf[http,127.0.0.1," + std::to_string(port) + "]";

	for (const std::string &key : {service, ssh, telnet, tcp_port})
	{
		mvk_metric_func_t handler;

		handler_for(key, &handler);
		metric_call call(handler, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key;
		EXPECT_TRUE(ISSET_UI64(&call.result)) << key;
		EXPECT_EQ(0u, call.result.ui64) << key;
	}

	metric_call call(check_service_perf, perf.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, call.ret);
	ASSERT_TRUE(ISSET_DBL(&call.result));
	EXPECT_EQ(0.0, call.result.dbl);
	EXPECT_TRUE(mvk_test::log_contains("TCP expect network error: cannot connect to [[127.0.0.1]:"));
	EXPECT_TRUE(mvk_test::log_contains("SSH check error: "));
	EXPECT_TRUE(mvk_test::log_contains("check_telnet error: "));
}

TEST_F(NetTcp, open_port_answers_one_and_a_positive_time)
{
	tcp_peer peer("");
	std::string port = std::to_string(peer.port);
	std::string keys[] = {"net.tcp.port[," + port + "]", "net.tcp.port[127.0.0.1," + port + "]",
	                      "net.tcp.service[tcp,," + port + "]"};

	for (const std::string &key : keys)
	{
		mvk_metric_func_t handler;

		handler_for(key, &handler);
		metric_call call(handler, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key;
		EXPECT_EQ(1u, call.result.ui64) << key;
	}

	std::string perf = "net.tcp.service.perf[http,127.0.0.1," + port + "]";
	metric_call call(check_service_perf, perf.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, call.ret);
	ASSERT_TRUE(ISSET_DBL(&call.result));
	EXPECT_GE(call.result.dbl, 0.0001);
	EXPECT_LT(call.result.dbl, 3.0);
}

/* the time to a slow server's greeting counts in full when the wall clock steps back while
 * the check waits for it */
TEST_F(NetTcp, perf_of_a_slow_service_survives_a_clock_step_back)
{
	tcp_peer peer("SSH-2.0-Scripted_1.0\r\n", false, 1500);
	std::string perf = "net.tcp.service.perf[ssh,127.0.0.1," + std::to_string(peer.port) + "]";
	mvk_test::clock_step_during step(-3600);
	metric_call call(check_service_perf, perf.c_str(), 5);

	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	ASSERT_TRUE(ISSET_DBL(&call.result));
	EXPECT_GE(call.result.dbl, 1.0);
	EXPECT_LT(call.result.dbl, 10.0);
}

/* a real SSH server on a high loopback port with a host key made for the test */
TEST_F(NetTcp, ssh_check_reads_a_real_server_banner)
{
	MVK_TEST_NEED_PROGRAM("/usr/sbin/dropbear", "dropbear-bin");
	MVK_TEST_NEED_PROGRAM("/usr/bin/dropbearkey", "dropbear-bin");

	mvk_test::server_process server("sshd");
	std::string key_file = server.dir + "/host_key";
	std::string keygen = "/usr/bin/dropbearkey -t ed25519 -f '" + key_file + "' >/dev/null 2>&1";

	ASSERT_EQ(0, system(keygen.c_str()));

	unsigned short port = mvk_test::free_port(SOCK_STREAM);

	server.start({"/usr/sbin/dropbear", "-F", "-E", "-s", "-p", "127.0.0.1:" + std::to_string(port), "-r",
	              key_file, "-P", server.dir + "/pid"});
	ASSERT_TRUE(mvk_test::wait_tcp("127.0.0.1", port)) << server.log();

	std::string key = key_for("ssh", port),
	            perf = "net.tcp.service.perf[ssh,," + std::to_string(port) + "]";
	metric_call call(check_service, key.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	EXPECT_EQ(1u, call.result.ui64) << server.log();

	metric_call timed(check_service_perf, perf.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, timed.ret);
	EXPECT_GE(timed.result.dbl, 0.0001);

	server.stop();
}
