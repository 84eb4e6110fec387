/* The exchange with failover and redirects against scripted loopback servers, and the
 * redirect and generic response formats. */
/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "comms/exchange.h"

#include "common/common.h"
#include "comms/tls_config.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_pair.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
/* Accepts connections one after another; each gets the next scripted reply after its
 * request frame has arrived (an empty reply closes the connection without one). */
struct scripted_server
{
	int fd = -1;
	unsigned short port = 0;
	std::vector<std::string> replies;
	std::vector<std::string> requests;
	std::thread thread;

	explicit scripted_server(std::vector<std::string> script) : replies(std::move(script))
	{
		fd = mvk_test::loopback_socket(SOCK_STREAM, &port);
		EXPECT_EQ(0, listen(fd, 8));
		thread = std::thread([this]() { serve(); });
	}

	~scripted_server()
	{
		shutdown(fd, SHUT_RDWR);
		close(fd);
		thread.join();
	}

	static bool read_exact(int c, char *buf, size_t n)
	{
		for (size_t off = 0; off < n;)
		{
			ssize_t got = recv(c, buf + off, n - off, 0);

			if (0 >= got)
				return false;

			off += (size_t) got;
		}

		return true;
	}

	void serve()
	{
		for (const std::string &reply : replies)
		{
			int c = accept(fd, NULL, NULL);
			char header[13];
			uint32_t len;

			if (-1 == c)
				return;

			if (read_exact(c, header, sizeof(header)))
			{
				memcpy(&len, header + 5, sizeof(len));
				std::string body(len, '\0');

				if (read_exact(c, body.data(), len))
					requests.push_back(body);

				if (!reply.empty())
				{
					uint32_t out_len = (uint32_t) reply.size(), zero = 0;
					std::string frame = std::string("MVKD\x01", 5);

					frame.append((const char *) &out_len, 4)
					    .append((const char *) &zero, 4)
					    .append(reply);
					send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
				}
			}

			close(c);
		}
	}
};

/* a bound but not listening port: connections are refused */
struct dead_port
{
	int fd;
	unsigned short port;

	dead_port()
	{
		fd = mvk_test::loopback_socket(SOCK_STREAM, &port);
	}

	~dead_port()
	{
		close(fd);
	}
};

struct exchange_fixture : ::testing::Test
{
	mvk_vector_addr_ptr_t addrs;
	mvk_config_tls_t *tls;
	char *response = NULL, *error = NULL;

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_vector_addr_ptr_create(&addrs);
		tls = mvk_config_tls_new();
	}

	void TearDown() override
	{
		mvk_vector_addr_ptr_clear_ext(&addrs, mvk_addr_free);
		mvk_vector_addr_ptr_destroy(&addrs);
		mvk_config_tls_free(tls);
		mvk_free(response);
		mvk_free(error);
	}

	void add(unsigned short port, uint64_t revision = 0)
	{
		mvk_addr_t *addr = (mvk_addr_t *) mvk_malloc(NULL, sizeof(mvk_addr_t));

		addr->ip = mvk_strdup(NULL, "127.0.0.1");
		addr->port = port;
		addr->revision = revision;
		mvk_vector_addr_ptr_append(&addrs, addr);
	}

	std::vector<std::pair<unsigned short, uint64_t>> list() const
	{
		std::vector<std::pair<unsigned short, uint64_t>> out;

		for (int i = 0; i < addrs.values_num; i++)
			out.emplace_back(addrs.values[i]->port, addrs.values[i]->revision);

		return out;
	}

	int exchange(int want_reply = 1)
	{
		return mvk_comms_exchange_with_redirect(NULL, &addrs, 5, 3, 0, LOG_LEVEL_DEBUG, tls,
		                                        "{\"request\":\"x\"}", NULL, NULL,
		                                        0 != want_reply ? &response : NULL, &error);
	}
};

const char ok[] = "{\"response\":\"success\"}";

std::string move_to(unsigned short port, int revision)
{
	return "{\"response\":\"failed\",\"redirect\":{\"revision\":" + std::to_string(revision) +
	       ",\"address\":\"127.0.0.1:" + std::to_string(port) + "\"}}";
}
} // namespace

TEST_F(exchange_fixture, refused_addresses_rotate_behind_the_one_that_answers)
{
	dead_port d1, d2;
	scripted_server live({ok});

	add(d1.port);
	add(d2.port);
	add(live.port);

	ASSERT_EQ(SUCCEED, exchange());
	EXPECT_STREQ(ok, response);
	EXPECT_EQ(
	    (std::vector<std::pair<unsigned short, uint64_t>>{{live.port, 0}, {d1.port, 0}, {d2.port, 0}}),
	    list());
}

TEST_F(exchange_fixture, reset_redirect_retries_the_next_address)
{
	scripted_server first({"{\"response\":\"failed\",\"redirect\":{\"reset\":\"true\"}}"});
	scripted_server second({ok});

	add(first.port);
	add(second.port);

	ASSERT_EQ(SUCCEED, exchange());
	EXPECT_STREQ(ok, response);
	EXPECT_EQ((std::vector<std::pair<unsigned short, uint64_t>>{{second.port, 0}, {first.port, 0}}),
	          list());
	EXPECT_TRUE(mvk_test::log_contains("redirect response found, retrying to: [127.0.0.1]:" +
	                                   std::to_string(second.port)));
}

TEST_F(exchange_fixture, move_redirect_puts_the_target_first_and_a_newer_one_replaces_it)
{
	scripted_server target({ok});
	scripted_server newer({ok});
	scripted_server configured({move_to(target.port, 5), move_to(newer.port, 7)});

	add(configured.port);

	ASSERT_EQ(SUCCEED, exchange());
	EXPECT_EQ((std::vector<std::pair<unsigned short, uint64_t>>{{target.port, 5}, {configured.port, 0}}),
	          list());
	EXPECT_TRUE(mvk_test::log_contains("redirect connection without failover to: [127.0.0.1]:" +
	                                   std::to_string(target.port)));

	/* the caller went back to the configured address, which now moves on to revision 7 */
	mvk_addrs_failover(&addrs);
	mvk_free(response);
	ASSERT_EQ(SUCCEED, exchange());
	EXPECT_EQ((std::vector<std::pair<unsigned short, uint64_t>>{{newer.port, 7}, {configured.port, 0}}),
	          list());
	EXPECT_EQ(1u, newer.requests.size());
}

TEST_F(exchange_fixture, older_redirect_is_reported_but_the_reply_is_kept)
{
	std::string outdated = move_to(1, 3);
	scripted_server current({outdated});

	add(current.port, 5);

	ASSERT_EQ(SUCCEED, exchange());
	EXPECT_STREQ(outdated.c_str(), response);
	EXPECT_STREQ("connection was reset because of service being offline", error);
	EXPECT_EQ((std::vector<std::pair<unsigned short, uint64_t>>{{current.port, 5}}), list());
}

TEST_F(exchange_fixture, second_redirect_in_one_call_is_a_connect_error)
{
	scripted_server third({ok});
	scripted_server second({move_to(third.port, 7)});
	scripted_server first({move_to(second.port, 5)});

	add(first.port);

	EXPECT_EQ(CONNECT_ERROR, exchange());
	EXPECT_STREQ("sequential redirect responses detected", error);
	EXPECT_TRUE(third.requests.empty());
}

TEST_F(exchange_fixture, redirect_target_must_be_a_usable_address)
{
	const char *bad[] = {
	    "{\"response\":\"failed\",\"redirect\":{\"revision\":5,\"address\":\"bad host!\"}}",
	    "{\"response\":\"failed\",\"redirect\":{\"revision\":5,\"address\":\"-x.example\"}}",
	    "{\"response\":\"failed\",\"redirect\":{\"revision\":5,\"address\":\"127.0.0.1:70000\"}}",
	    "{\"response\":\"failed\",\"redirect\":{\"revision\":\"5a\",\"address\":\"127.0.0.1\"}}",
	};

	for (const char *reply : bad)
	{
		scripted_server server({reply});

		mvk_vector_addr_ptr_clear_ext(&addrs, mvk_addr_free);
		add(server.port);
		mvk_free(response);

		EXPECT_EQ(SUCCEED, exchange()) << reply;
		EXPECT_STREQ(reply, response);
		EXPECT_EQ(1, addrs.values_num) << reply;
	}
}

TEST_F(exchange_fixture, missing_reply_fails_only_when_one_is_wanted)
{
	scripted_server wanted({""});
	scripted_server unwanted({""});

	add(wanted.port);
	EXPECT_EQ(SUCCEED, exchange());
	EXPECT_STREQ("", response);

	mvk_vector_addr_ptr_clear_ext(&addrs, mvk_addr_free);
	add(unwanted.port);
	EXPECT_EQ(SUCCEED, exchange(0));
}

TEST_F(exchange_fixture, connect_failure_leaves_the_list_as_it_was)
{
	dead_port d1, d2;

	add(d1.port);
	add(d2.port);

	EXPECT_EQ(CONNECT_ERROR, exchange());
	EXPECT_NE(nullptr, error);
	EXPECT_EQ((std::vector<std::pair<unsigned short, uint64_t>>{{d1.port, 0}, {d2.port, 0}}), list());
}

TEST(exchange, redirect_objects_parse_in_both_forms)
{
	mvk_test::capture_log_start(LOG_LEVEL_WARNING);

	struct
	{
		const char *text;
		int ret;
		const char *host;
		unsigned short port;
		uint64_t revision;
		unsigned char reset;
	} cases[] = {
	    {"{\"redirect\":{\"reset\":true}}", SUCCEED, NULL, 0, 0, 1},
	    {"{\"redirect\":{\"reset\":\"true\"}}", SUCCEED, NULL, 0, 0, 1},
	    {"{\"redirect\":{\"revision\":\"18446744073709551615\",\"address\":\"srv.example\"}}", SUCCEED,
	     "srv.example", 10051, UINT64_MAX, 0},
	    {"{\"redirect\":{\"revision\":2,\"address\":\"10.0.0.1:0\"}}", SUCCEED, "10.0.0.1", 10051, 2, 0},
	    {"{\"redirect\":{\"revision\":2,\"address\":\"10.0.0.1:10052\"}}", SUCCEED, "10.0.0.1", 10052, 2,
	     0},
	    {"{\"redirect\":{\"reset\":false,\"revision\":2}}", FAIL, NULL, 0, 0, 0},
	    {"{\"redirect\":{\"address\":\"10.0.0.1\"}}", FAIL, NULL, 0, 0, 0},
	    {"{\"redirect\":{\"revision\":-1,\"address\":\"10.0.0.1\"}}", FAIL, NULL, 0, 0, 0},
	    {"{\"redirect\":{\"revision\":1,\"address\":\"10.0.0.1:x\"}}", FAIL, NULL, 0, 0, 0},
	    {"{\"redirect\":\"elsewhere\"}", FAIL, NULL, 0, 0, 0},
	    {"{}", FAIL, NULL, 0, 0, 0},
	};

	for (const auto &c : cases)
	{
		mvk_json_brackets_t jp;
		char *host = NULL;
		unsigned short port = 0;
		uint64_t revision = 0;
		unsigned char reset = 0;

		ASSERT_EQ(SUCCEED, mvk_json_open(c.text, &jp)) << c.text;
		EXPECT_EQ(c.ret, mvk_parse_redirect_response(&jp, &host, &port, &revision, &reset)) << c.text;

		if (SUCCEED == c.ret)
		{
			EXPECT_EQ(c.reset, reset) << c.text;

			if (0 == c.reset)
			{
				EXPECT_STREQ(c.host, host) << c.text;
				EXPECT_EQ(c.port, port) << c.text;
				EXPECT_EQ(c.revision, revision) << c.text;
			}
		}

		mvk_free(host);
	}
}

TEST(exchange, redirect_and_generic_responses_are_written_as_peers_read_them)
{
	mvk_json_t json;
	mvk_comms_redirect_t reset = {"", 0, 1}, move = {"10.0.0.9:10052", 12, 0};

	mvk_json_init(&json, 4096);
	mvk_json_addstring(&json, "response", "failed", MVK_JSON_TYPE_STRING);
	mvk_add_redirect_response(&json, &reset);
	EXPECT_STREQ("{\"response\":\"failed\",\"redirect\":{\"reset\":true}}", json.buffer);
	mvk_json_free(&json);

	mvk_json_init(&json, 4096);
	mvk_add_redirect_response(&json, &move);
	EXPECT_STREQ("{\"redirect\":{\"revision\":12,\"address\":\"10.0.0.9:10052\"}}", json.buffer);
	mvk_json_free(&json);
}

TEST(exchange, sanitized_configuration_loses_its_secret_members)
{
	mvk_test::capture_log_start(LOG_LEVEL_WARNING);

	char *out = mvk_sanitize_proxyconfig_json("{\"macro.secrets\":{\"a\":1},\"data\":{\"globalmacro\":[1]"
	                                          ",\"hostmacro\":[2],\"hosts\":[3]},\"x\":1}");

	ASSERT_NE(nullptr, out);
	EXPECT_EQ(nullptr, strstr(out, "secrets"));
	EXPECT_EQ(nullptr, strstr(out, "macro\""));
	EXPECT_NE(nullptr, strstr(out, "\"hosts\":[3]"));
	mvk_free(out);

	EXPECT_EQ(nullptr, mvk_sanitize_proxyconfig_json("{not json"));
}
