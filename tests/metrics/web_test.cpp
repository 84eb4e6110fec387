/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include "metrics/web.h"
#include "common/common.h"

#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"
#include "tests/support/service_peer.h"
#include "tests/support/skip.h"

#include <string>

using mvk_test::metric_call;
using mvk_test::tcp_peer;

namespace
{
class Web : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
	}
};

std::string request_for(const std::string &target, const std::string &host)
{
	return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

const char page[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nline one\r\nvalue=42\r\nvalue=43\n"
                    "\xc3\xbcn\xc3\xaf" "code text\r\n\r\n";
} // namespace

TEST_F(Web, urls_split_into_host_port_and_path)
{
	static const struct
	{
		const char *host, *port, *path;
		const char *want_host;
		unsigned short want_port;
		const char *want_path;
		int ipv6;
		const char *error;
	} cases[] = {
	    {"http://localhost:8080/a?b=1#frag", nullptr, nullptr, "localhost", 8080, "/a?b=1", 0, nullptr},
	    {"localhost:8080", nullptr, nullptr, "localhost", 8080, "/", 0, nullptr},
	    {"HTTP://Example.com", "", "", "Example.com", 80, "/", 0, nullptr},
	    {"example.com/status", nullptr, nullptr, "example.com", 80, "/status", 0, nullptr},
	    {"example.com?x", nullptr, nullptr, "example.com", 80, "?x", 0, nullptr},
	    {"example.com#top", nullptr, nullptr, "example.com", 80, "/", 0, nullptr},
	    {"x/y://z", nullptr, nullptr, "x", 80, "/y://z", 0, nullptr},
	    {"http://[::1]:8080/p", nullptr, nullptr, "::1", 8080, "/p", 1, nullptr},
	    {"http://[fe80::1]/", nullptr, nullptr, "fe80::1", 80, "/", 1, nullptr},
	    {"https://example.com", nullptr, nullptr, nullptr, 0, nullptr, 0, "Unsupported scheme: https."},
	    {"ftp://example.com/x", nullptr, nullptr, nullptr, 0, nullptr, 0, "Unsupported scheme: ftp."},
	    {"http://user@example.com/", nullptr, nullptr, nullptr, 0, nullptr, 0, "Unsupported URL format."},
	    {"http://example.com:/", nullptr, nullptr, nullptr, 0, nullptr, 0,
	     "URL using bad/illegal format."},
	    {"http://example.com:99999", nullptr, nullptr, nullptr, 0, nullptr, 0,
	     "URL using bad/illegal format."},
	    {"http://example.com:8o", nullptr, nullptr, nullptr, 0, nullptr, 0,
	     "URL using bad/illegal format."},
	    {"http:///path", nullptr, nullptr, nullptr, 0, nullptr, 0, "Invalid or missing host in URL."},
	    {"?query", nullptr, nullptr, nullptr, 0, nullptr, 0, "Invalid or missing host in URL."},
	    {"http://[]:80/", nullptr, nullptr, nullptr, 0, nullptr, 0, "Invalid or missing host in URL."},
	    {"localhost:8080", nullptr, "/x", nullptr, 0, nullptr, 0,
	     "Parameters \"path\" and \"port\" must be empty if URL is specified in \"host\"."},
	    {"localhost:8080", "80", nullptr, nullptr, 0, nullptr, 0,
	     "Parameters \"path\" and \"port\" must be empty if URL is specified in \"host\"."},
	};

	for (const auto &c : cases)
	{
		mvk_http_target_t target = {nullptr, nullptr, 0, 0};
		char *error = nullptr;
		int ret = process_url(c.host, c.port, c.path, &target, &error);

		if (nullptr == c.error)
		{
			ASSERT_EQ(SUCCEED, ret) << c.host << ": " << (nullptr == error ? "" : error);
			EXPECT_STREQ(c.want_host, target.host) << c.host;
			EXPECT_EQ(c.want_port, target.port) << c.host;
			EXPECT_STREQ(c.want_path, target.path) << c.host;
			EXPECT_EQ(c.ipv6, target.ipv6) << c.host;
		}
		else
		{
			EXPECT_EQ(FAIL, ret) << c.host;
			EXPECT_STREQ(c.error, error) << c.host;
		}

		mvk_free(error);
		mvk_http_target_clear(&target);
	}
}

TEST_F(Web, hosts_with_url_characters_or_one_colon_are_urls)
{
	static const struct
	{
		const char *host;
		int url;
	} cases[] = {
	    {"localhost", FAIL},    {"127.0.0.1", FAIL},    {"::1", FAIL},    {"fe80::1:2", FAIL},
	    {"host:8080", SUCCEED}, {"host/path", SUCCEED}, {"a@b", SUCCEED}, {"a#b", SUCCEED},
	    {"a?b", SUCCEED},       {"[::1]", SUCCEED},     {"x]", SUCCEED},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.url, detect_url(c.host)) << c.host;

	EXPECT_STREQ(":80", find_port_sep("[::1]:80", 8));
	EXPECT_EQ(nullptr, find_port_sep("[::1]", 5));
}

TEST_F(Web, hosts_and_paths_with_control_characters_are_refused)
{
	static const struct
	{
		const char *host, *path, *error;
	} cases[] = {
	    {nullptr, nullptr, "Invalid first parameter."},
	    {"", "/", "Invalid first parameter."},
	    {"ab\tc", nullptr, "Incorrect hostname expression. Check hostname part after: ab."},
	    {"ab\x7f", nullptr, "Incorrect hostname expression. Check hostname part after: ab."},
	    {"host", "/a\r\nInjected: 1", "Incorrect path expression. Check path part after: /a."},
	};

	for (const auto &c : cases)
	{
		char *error = nullptr;

		EXPECT_EQ(FAIL, check_common_params(c.host, c.path, &error));
		EXPECT_STREQ(c.error, error);
		mvk_free(error);
	}

	char *page = nullptr, *error = nullptr;

	EXPECT_EQ(SYSINFO_RET_FAIL, get_http_page("host", "/a\r\nX: y", "80", 1, &page, &error));
	EXPECT_STREQ("Incorrect path expression. Check path part after: /a.", error);
	mvk_free(error);
}

TEST_F(Web, requests_name_the_path_and_host_only)
{
	static const struct
	{
		const char *key_format;
		const char *target;
	} cases[] = {
	    {"web.page.get[127.0.0.1,,%s]", "/"},
	    {"web.page.get[127.0.0.1,index.html,%s]", "/index.html"},
	    {"web.page.get[127.0.0.1,/a/b?c=d,%s]", "/a/b?c=d"},
	    {"web.page.get[127.0.0.1,\"\",%s]", "/"},
	    {"web.page.get[\"http://127.0.0.1:%s/x?y=1#fragment\"]", "/x?y=1"},
	    {"web.page.get[127.0.0.1:%s]", "/"},
	    {"web.page.perf[127.0.0.1,status,%s]", "/status"},
	};

	for (const auto &c : cases)
	{
		tcp_peer peer("HTTP/1.1 200 OK\r\n\r\n", true);
		char key[256];

		snprintf(key, sizeof(key), c.key_format, std::to_string(peer.port).c_str());

		metric_call call(0 == strncmp(key, "web.page.perf", 13) ? web_page_perf : web_page_get, key);

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key << " " << call.msg();
		EXPECT_EQ(request_for(c.target, "127.0.0.1"), peer.first_received()) << key;
	}
}

TEST_F(Web, page_get_returns_the_raw_reply_without_trailing_line_ends)
{
	tcp_peer peer(page, true);
	std::string key = "web.page.get[127.0.0.1,," + std::to_string(peer.port) + "]";
	metric_call call(web_page_get, key.c_str());
	std::string want(page);

	want.resize(want.size() - 4);
	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	EXPECT_EQ(want, call.text());
}

TEST_F(Web, page_stops_at_a_zero_byte_and_at_its_size_limit)
{
	{
		tcp_peer peer(std::string("HTTP/1.1 200 OK\r\n\r\nab\0cd", 24), true);
		std::string key = "web.page.get[127.0.0.1,," + std::to_string(peer.port) + "]";
		metric_call call(web_page_get, key.c_str());

		EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\nab", call.text());
	}

	tcp_peer peer(std::string(MAX_BUFFER_LEN + 100, 'a'), true);
	std::string key = "web.page.get[127.0.0.1,," + std::to_string(peer.port) + "]";
	metric_call call(web_page_get, key.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	EXPECT_EQ((size_t) MAX_BUFFER_LEN - 1, call.text().size());
}

TEST_F(Web, regexp_answers_the_first_matching_line)
{
	static const struct
	{
		const char *params;
		const char *value;
	} cases[] = {
	    {"\"value=([0-9]+)\",,\\1", "42"},
	    {"\"value=([0-9]+)\"", "value=42"},
	    {"\"value=([0-9]+)\",1,\\1", "4"},
	    {"\"value=([0-9]+)\",0", ""},
	    {"one$", "one"},
	    {"no such line", ""},
	    {"(", ""},
	    {"code,3", "cod"},
	    {"^.*code,3", "\xc3\xbcn\xc3\xaf"},
	    /* escapes that take characters beyond ASCII */
	    {"\\S+code", "\xc3\xbcn\xc3\xaf" "code"},
	    {"^\\W", "\xc3\xbc"},
	};

	for (const auto &c : cases)
	{
		tcp_peer peer(page, true);
		std::string key =
		    "web.page.regexp[127.0.0.1,," + std::to_string(peer.port) + "," + c.params + "]";
		metric_call call(web_page_regexp, key.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << key << " " << call.msg();
		EXPECT_EQ(c.value, call.str()) << key;
	}
}

TEST_F(Web, parameter_errors_come_before_any_connection)
{
	static const struct
	{
		mvk_metric_func_t handler;
		const char *key, *message;
	} cases[] = {
	    {web_page_get, "web.page.get[a,b,80,d]", "Too many parameters."},
	    {web_page_perf, "web.page.perf[a,b,80,d]", "Too many parameters."},
	    {web_page_get, "web.page.get", "Invalid first parameter."},
	    {web_page_get, "web.page.get[,/]", "Invalid first parameter."},
	    {web_page_get, "web.page.get[localhost,/,http]", "Invalid third parameter."},
	    {web_page_get, "web.page.get[localhost,/,65536]", "Invalid third parameter."},
	    {web_page_get, "web.page.get[\"https://localhost/\"]", "Unsupported scheme: https."},
	    {web_page_regexp, "web.page.regexp[localhost,,80]", "Invalid number of parameters."},
	    {web_page_regexp, "web.page.regexp[localhost,,80,a,1,b,c]", "Too many parameters."},
	    {web_page_regexp, "web.page.regexp[localhost,,80,a,x]", "Invalid fifth parameter."},
	    {web_page_regexp, "web.page.regexp[localhost,,80,a,2147483647]", "Invalid fifth parameter."},
	};

	for (const auto &c : cases)
	{
		metric_call call(c.handler, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
	}

	mvk_test::closed_port nobody_listens;
	std::string closed = "web.page.get[127.0.0.1,," + std::to_string(nobody_listens.port) + "]";
	metric_call call(web_page_get, closed.c_str());

	EXPECT_EQ(SYSINFO_RET_FAIL, call.ret);
	EXPECT_EQ(0u, call.msg().rfind("HTTP get error: cannot connect to [[127.0.0.1]:", 0)) << call.msg();
}

/* the time to a slow server's page counts in full when the wall clock steps back while
 * the metric waits for it */
TEST_F(Web, perf_of_a_slow_page_survives_a_clock_step_back)
{
	tcp_peer peer("HTTP/1.1 200 OK\r\n\r\nslow", true, 1500);
	std::string perf = "web.page.perf[127.0.0.1,," + std::to_string(peer.port) + "]";
	mvk_test::clock_step_during step(-3600);
	metric_call call(web_page_perf, perf.c_str(), 5);

	EXPECT_EQ(SYSINFO_RET_OK, call.ret) << call.msg();
	ASSERT_TRUE(ISSET_DBL(&call.result));
	EXPECT_GE(call.result.dbl, 1.0);
	EXPECT_LT(call.result.dbl, 10.0);
}

/* a real web server on a high loopback port, serving a directory made for the test */
TEST_F(Web, real_web_server_pages)
{
	MVK_TEST_NEED_PROGRAM("/usr/bin/python3", "python3");

	mvk_test::server_process server("httpd");
	unsigned short port = mvk_test::free_port(SOCK_STREAM);
	std::string docs = server.dir + "/docs", p = std::to_string(port);

	ASSERT_EQ(0, mkdir(docs.c_str(), 0700));
	mvk_test::write_file(docs + "/index.html", "<html><h1>movrik status OK</h1></html>\n");
	server.start(
	    {"/usr/bin/python3", "-m", "http.server", p, "--bind", "127.0.0.1", "--directory", docs});
	ASSERT_TRUE(mvk_test::wait_tcp("127.0.0.1", port)) << server.log();

	std::string get = "web.page.get[127.0.0.1,/index.html," + p + "]";
	metric_call page_call(web_page_get, get.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, page_call.ret) << page_call.msg();
	EXPECT_EQ(0u, page_call.text().rfind("HTTP/1.0 200 OK\r\n", 0)) << page_call.text();
	EXPECT_NE(std::string::npos, page_call.text().find("\r\n\r\n<html><h1>movrik status OK</h1></html>"));

	std::string missing = "web.page.get[\"http://localhost:" + p + "/missing\"]";
	metric_call not_found(web_page_get, missing.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, not_found.ret) << not_found.msg();
	EXPECT_EQ(0u, not_found.text().rfind("HTTP/1.0 404", 0)) << not_found.text();

	std::string regexp = "web.page.regexp[127.0.0.1,index.html," + p + ",\"status (OK|FAIL)\",,\\1]";
	metric_call match(web_page_regexp, regexp.c_str());

	EXPECT_EQ("OK", match.str()) << match.msg();

	std::string perf = "web.page.perf[127.0.0.1,," + p + "]";
	metric_call timed(web_page_perf, perf.c_str());

	EXPECT_EQ(SYSINFO_RET_OK, timed.ret) << timed.msg();
	EXPECT_GT(timed.result.dbl, 0.0);
	EXPECT_LT(timed.result.dbl, 3.0);

	server.stop();
}
