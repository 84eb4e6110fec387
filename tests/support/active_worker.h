/* Test-only pieces for the active-check worker: a loopback server that answers each
 * framed request through a handler and keeps the request texts, an address list for it,
 * and the set-up and reset of one worker's state inside the test process. */
#ifndef MVK_TESTS_SUPPORT_ACTIVE_WORKER_H
#define MVK_TESTS_SUPPORT_ACTIVE_WORKER_H

#include "agentd/active_items.h"
#include "agentd/active_protocol.h"
#include "agentd/persistent_state.h"
#include "agentd/remote_commands.h"
#include "agentd/result_buffer.h"
#include "common/common.h"
#include "comms/tls_config.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvk_test
{
/* the capacity of the one value array of the test process; tests pass smaller sizes */
constexpr int worker_buffer_capacity = 64;

/* Answers every framed request with handler(request); an empty answer closes the
 * connection without a reply. Requests are kept in arrival order. */
struct agent_server
{
	int fd = -1;
	unsigned short port = 0;
	std::function<std::string(const std::string &)> handler;
	std::vector<std::string> requests;
	std::mutex lock;
	std::thread thread;
	bool stop = false;

	explicit agent_server(std::function<std::string(const std::string &)> h) : handler(std::move(h))
	{
		struct sockaddr_in sa = {};
		socklen_t len = sizeof(sa);

		fd = socket(AF_INET, SOCK_STREAM, 0);
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(0, bind(fd, (struct sockaddr *) &sa, sizeof(sa)));
		EXPECT_EQ(0, listen(fd, 16));
		getsockname(fd, (struct sockaddr *) &sa, &len);
		port = ntohs(sa.sin_port);
		thread = std::thread([this]() { serve(); });
	}

	~agent_server()
	{
		{
			std::lock_guard<std::mutex> g(lock);
			stop = true;
		}
		thread.join();
		close(fd);
	}

	std::vector<std::string> received()
	{
		std::lock_guard<std::mutex> g(lock);
		return requests;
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

	void serve_one(int c)
	{
		char header[13];
		uint32_t len;

		if (!read_exact(c, header, sizeof(header)))
			return;

		memcpy(&len, header + 5, sizeof(len));
		std::string body(len, '\0');

		if (!read_exact(c, body.data(), len))
			return;

		{
			std::lock_guard<std::mutex> g(lock);
			requests.push_back(body);
		}

		std::string reply = handler(body);

		if (reply.empty())
			return;

		uint32_t out_len = (uint32_t) reply.size(), zero = 0;
		std::string frame("MVKD\x01", 5);

		frame.append((const char *) &out_len, 4).append((const char *) &zero, 4).append(reply);
		send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
	}

	void serve()
	{
		for (;;)
		{
			struct pollfd p = {fd, POLLIN, 0};

			{
				std::lock_guard<std::mutex> g(lock);
				if (stop)
					return;
			}

			if (0 >= poll(&p, 1, 50))
				continue;

			int c = accept(fd, NULL, NULL);

			if (-1 == c)
				continue;

			serve_one(c);
			close(c);
		}
	}
};

/* an address list owning its records */
struct address_list
{
	mvk_vector_addr_ptr_t addrs;

	address_list()
	{
		mvk_vector_addr_ptr_create(&addrs);
	}

	explicit address_list(unsigned short port) : address_list()
	{
		add(port);
	}

	~address_list()
	{
		mvk_vector_addr_ptr_clear_ext(&addrs, mvk_addr_free);
		mvk_vector_addr_ptr_destroy(&addrs);
	}

	void add(unsigned short port)
	{
		mvk_addr_t *addr = (mvk_addr_t *) mvk_malloc(NULL, sizeof(mvk_addr_t));

		addr->ip = mvk_strdup(NULL, "127.0.0.1");
		addr->port = port;
		addr->revision = 0;
		mvk_vector_addr_ptr_append(&addrs, addr);
	}
};

/* a port that refuses connections: bound, never listening */
struct refused_port
{
	int fd;
	unsigned short port;

	refused_port()
	{
		struct sockaddr_in sa = {};
		socklen_t len = sizeof(sa);

		fd = socket(AF_INET, SOCK_STREAM, 0);
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(fd, (struct sockaddr *) &sa, sizeof(sa));
		getsockname(fd, (struct sockaddr *) &sa, &len);
		port = ntohs(sa.sin_port);
	}

	~refused_port()
	{
		close(fd);
	}
};

/* The containers of a worker are made once per process, as in the agent; between tests
 * the state goes back to that of a fresh worker. */
inline void active_worker_reset()
{
	static bool initialised = false;

	if (!initialised)
	{
		init_active_metrics(worker_buffer_capacity);
		initialised = true;
	}

	for (int i = 0; i < buffer.count; i++)
	{
		mvk_free(buffer.data[i].value);
		mvk_free(buffer.data[i].source);
	}

	buffer.count = 0;
	buffer.persistent_count = 0;
	buffer.lastsent = (int) time(NULL);
	buffer.upload_failed_since = 0;
	last_valueid = 0;
	history_upload = MVK_HISTORY_UPLOAD_ENABLED;

	mvk_vector_active_metrics_ptr_clear_ext(&active_metrics, free_active_metric);
	reset_remote_commands();
	mvk_clean_pre_persistent_elements(&pre_persistent_vec);

	for (int i = 0; i < persistent_inactive_vec.values_num; i++)
		mvk_free(persistent_inactive_vec.values[i].persistent_file_name);

	mvk_vector_persistent_inactive_clear(&persistent_inactive_vec);
	mvk_regexp_clean_expressions(&regexps);

	if (NULL == session_token)
		session_token = mvk_strdup(NULL, "0123456789abcdef0123456789abcdef");
}

/* the request text with the values of "clock" and "ns" (which differ per run) blanked */
inline std::string blank_clocks(std::string text)
{
	for (const char *name : {"\"clock\":", "\"ns\":"})
	{
		for (size_t pos = text.find(name); std::string::npos != pos; pos = text.find(name, pos + 1))
		{
			size_t start = pos + strlen(name), end = start;

			while (end < text.size() && isdigit((unsigned char) text[end]))
				end++;

			text.replace(start, end - start, "N");
		}
	}

	return text;
}
/* a fresh worker per test, unencrypted TLS settings and an address nobody answers on:
 * stores reach the network only when something is due, and then fail */
struct worker_test : ::testing::Test
{
	mvk_config_tls_t *tls = nullptr;
	refused_port refused;
	address_list nowhere{refused.port};

	void SetUp() override
	{
		capture_log_start(LOG_LEVEL_WARNING);
		active_worker_reset();
		tls = mvk_config_tls_new();
	}

	void TearDown() override
	{
		active_worker_reset();
		mvk_config_tls_free(tls);
	}
};

/* the same with the built-in metrics and the default key access rules */
struct worker_metrics_test : worker_test
{
	static void SetUpTestSuite()
	{
		register_metric_settings();
		mvk_init_metrics();
		mvk_finalize_key_access_rules_configuration();
	}

	static void TearDownTestSuite()
	{
		mvk_free_metrics();
	}
};
} // namespace mvk_test

#endif
