/* Test-only peers for the network metrics: a real server started from the test in a
 * temporary directory of its own (stopped and removed by the test), a scripted TCP peer on
 * loopback that answers from a thread and records what it was sent, and a scripted UDP
 * peer that answers from a process. */
#ifndef MVK_TESTS_SUPPORT_SERVICE_PEER_H
#define MVK_TESTS_SUPPORT_SERVICE_PEER_H

#include "common/common.h"
#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mvk_test
{
/* one handler call on a parsed key, as the check execution would make it */
struct metric_call
{
	int ret;
	mvk_agent_result_t result;

	metric_call(mvk_metric_func_t handler, const char *key, int timeout = 3)
	{
		mvk_agent_request_t request;

		mvk_init_agent_request(&request);
		mvk_init_agent_result(&result);
		EXPECT_EQ(0, mvk_parse_item_key(key, &request)) << key;
		request.timeout = timeout;
		ret = handler(&request, &result);
		mvk_free_agent_request(&request);
	}

	~metric_call()
	{
		mvk_free_agent_result(&result);
	}

	std::string msg() const
	{
		return ISSET_MSG(&result) ? result.msg : "(no message)";
	}

	std::string text() const
	{
		return ISSET_TEXT(&result) ? result.text : "(no text)";
	}

	std::string str() const
	{
		return ISSET_STR(&result) ? result.str : "(no string)";
	}
};

inline std::string temp_dir(const char *name)
{
	std::string pattern = std::string("/tmp/movrik_") + name + "_XXXXXX";
	std::vector<char> buf(pattern.begin(), pattern.end());

	buf.push_back('\0');
	EXPECT_NE(nullptr, mkdtemp(buf.data()));

	return buf.data();
}

inline void write_file(const std::string &path, const std::string &content)
{
	std::ofstream f(path, std::ios::binary);

	f << content;
}

inline std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;

	ss << f.rdbuf();

	return ss.str();
}

/* a port the kernel considers free right now, for servers that need one in their command */
inline unsigned short free_port(int type)
{
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);
	int fd = socket(AF_INET, type, 0);

	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(0, bind(fd, (struct sockaddr *) &addr, sizeof(addr)));
	EXPECT_EQ(0, getsockname(fd, (struct sockaddr *) &addr, &len));
	close(fd);

	return ntohs(addr.sin_port);
}

/* a loopback TCP port held bound but never listening: a connection to it is refused, and
 * no test running beside this one can take the port while the object lives */
struct closed_port
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	unsigned short port = 0;

	closed_port()
	{
		struct sockaddr_in addr;
		socklen_t len = sizeof(addr);

		memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(0, bind(fd, (struct sockaddr *) &addr, sizeof(addr)));
		EXPECT_EQ(0, getsockname(fd, (struct sockaddr *) &addr, &len));
		port = ntohs(addr.sin_port);
	}

	~closed_port()
	{
		close(fd);
	}

	closed_port(const closed_port &) = delete;
	closed_port &operator=(const closed_port &) = delete;
};

/* a real server process; its files live in dir, which the destructor removes */
struct server_process
{
	pid_t pid = -1;
	std::string dir;

	explicit server_process(const char *name) : dir(temp_dir(name))
	{
	}

	void start(const std::vector<std::string> &args)
	{
		std::string log = dir + "/server.log";

		pid = fork();

		if (0 == pid)
		{
			std::vector<char *> argv;
			int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

			dup2(fd, STDOUT_FILENO);
			dup2(fd, STDERR_FILENO);
			setpgid(0, 0);

			for (const std::string &a : args)
				argv.push_back(const_cast<char *>(a.c_str()));

			argv.push_back(nullptr);
			execv(argv[0], argv.data());
			_exit(127);
		}
	}

	std::string log() const
	{
		return read_file(dir + "/server.log");
	}

	void stop()
	{
		if (0 < pid)
		{
			kill(-pid, SIGTERM);
			kill(pid, SIGTERM);

			for (int i = 0; i < 50 && 0 == waitpid(pid, nullptr, WNOHANG); i++)
				usleep(100000);

			if (0 == waitpid(pid, nullptr, WNOHANG))
			{
				kill(-pid, SIGKILL);
				waitpid(pid, nullptr, 0);
			}
		}

		pid = -1;
	}

	~server_process()
	{
		stop();
		std::string command = "rm -rf '" + dir + "'";
		EXPECT_EQ(0, system(command.c_str()));
	}
};

/* waits until something accepts TCP connections on ip:port */
inline bool wait_tcp(const char *ip, unsigned short port, int seconds = 5)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

	while (std::chrono::steady_clock::now() < until)
	{
		struct sockaddr_in addr;
		int fd = socket(AF_INET, SOCK_STREAM, 0), rc;

		memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_port = htons(port);
		inet_pton(AF_INET, ip, &addr.sin_addr);
		rc = connect(fd, (struct sockaddr *) &addr, sizeof(addr));
		close(fd);

		if (0 == rc)
			return true;

		usleep(50000);
	}

	return false;
}

/* A scripted TCP peer on a loopback port of its own: for each connection it sends the
 * greeting (after greeting_delay_ms, for a slow server), then records what the client
 * sends until the client closes or goes quiet. It answers from a thread: the metrics that
 * ask it run in the test process and fork nothing while it runs. */
struct tcp_peer
{
	int listen_fd = -1;
	unsigned short port = 0;
	std::atomic<bool> stop{false};
	std::thread worker;
	std::string greeting;
	bool close_after_greeting = false;
	int greeting_delay_ms = 0;
	int quiet_ms = 1000;
	std::vector<std::string> received;
	std::atomic<int> connections{0};

	explicit tcp_peer(std::string greeting_, bool close_after = false, int delay_ms = 0)
	    : greeting(std::move(greeting_)), close_after_greeting(close_after), greeting_delay_ms(delay_ms)
	{
		struct sockaddr_in addr;
		socklen_t len = sizeof(addr);
		int on = 1;

		listen_fd = socket(AF_INET, SOCK_STREAM, 0);
		setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		memset(&addr, 0, sizeof(addr));
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(0, bind(listen_fd, (struct sockaddr *) &addr, sizeof(addr)));
		EXPECT_EQ(0, listen(listen_fd, 8));
		getsockname(listen_fd, (struct sockaddr *) &addr, &len);
		port = ntohs(addr.sin_port);
		worker = std::thread([this] { run(); });
	}

	void run()
	{
		while (!stop)
		{
			struct pollfd pfd = {listen_fd, POLLIN, 0};

			if (1 != poll(&pfd, 1, 100))
				continue;

			int fd = accept(listen_fd, nullptr, nullptr);

			if (-1 == fd)
				continue;

			std::string got;

			if (0 != greeting_delay_ms)
				std::this_thread::sleep_for(std::chrono::milliseconds(greeting_delay_ms));

			if (!greeting.empty())
				(void) send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);

			if (close_after_greeting)
				shutdown(fd, SHUT_WR);

			for (;;)
			{
				struct pollfd cfd = {fd, POLLIN, 0};
				char buf[4096];

				if (1 != poll(&cfd, 1, quiet_ms) || stop)
					break;

				ssize_t n = read(fd, buf, sizeof(buf));

				if (0 >= n)
					break;

				got.append(buf, (size_t) n);
			}

			close(fd);
			received.push_back(got);
			connections++;
		}
	}

	/* what the first connection sent, once it is over */
	std::string first_received(int seconds = 5)
	{
		for (int i = 0; i < seconds * 20 && 0 == connections; i++)
			usleep(50000);

		return received.empty() ? std::string() : received[0];
	}

	~tcp_peer()
	{
		stop = true;
		worker.join();
		close(listen_fd);
	}
};

/* A scripted UDP peer on an IPv4 or IPv6 address: each datagram is answered with what the
 * reply function makes of it (no answer when it returns the empty text). It answers from a
 * process of its own, so the reply function sees the test's state as it was at the start
 * and changes none of it. A process, not a thread: the metrics that ask it run in forked
 * children, and a child forked while a thread allocates can inherit the allocator's lock
 * and hang. Start it before any thread of the test. */
struct udp_peer
{
	int fd = -1;
	unsigned short port = 0;
	pid_t pid = -1;

	explicit udp_peer(const std::function<std::string(const std::string &)> &reply,
	                  const char *ip = "127.0.0.1", unsigned short fixed_port = 0)
	{
		struct sockaddr_storage addr;
		struct sockaddr_in *v4 = (struct sockaddr_in *) &addr;
		struct sockaddr_in6 *v6 = (struct sockaddr_in6 *) &addr;
		socklen_t len;

		memset(&addr, 0, sizeof(addr));

		if (NULL == strchr(ip, ':'))
		{
			v4->sin_family = AF_INET;
			v4->sin_port = htons(fixed_port);
			inet_pton(AF_INET, ip, &v4->sin_addr);
			len = sizeof(*v4);
		}
		else
		{
			v6->sin6_family = AF_INET6;
			v6->sin6_port = htons(fixed_port);
			inet_pton(AF_INET6, ip, &v6->sin6_addr);
			len = sizeof(*v6);
		}

		fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);

		if (0 != bind(fd, (struct sockaddr *) &addr, len))
		{
			close(fd);
			fd = -1;
			return;
		}

		getsockname(fd, (struct sockaddr *) &addr, &len);
		port = ntohs(AF_INET == addr.ss_family ? v4->sin_port : v6->sin6_port);

		fflush(stdout);
		fflush(stderr);

		if (0 == (pid = fork()))
			answer(reply);
	}

	bool ready() const
	{
		return -1 != fd && 0 < pid;
	}

	[[noreturn]] void answer(const std::function<std::string(const std::string &)> &reply)
	{
		static char buf[65536];

		for (;;)
		{
			struct sockaddr_storage from;
			socklen_t len = sizeof(from);
			ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr *) &from, &len);

			if (0 > n)
			{
				if (EINTR == errno)
					continue;

				_exit(1);
			}

			std::string out = reply(std::string(buf, (size_t) n));

			if (!out.empty())
				sendto(fd, out.data(), out.size(), 0, (struct sockaddr *) &from, len);
		}
	}

	~udp_peer()
	{
		if (0 < pid)
		{
			kill(pid, SIGKILL);

			while (-1 == waitpid(pid, nullptr, 0) && EINTR == errno)
				;
		}

		if (-1 != fd)
			close(fd);
	}

	udp_peer(const udp_peer &) = delete;
	udp_peer &operator=(const udp_peer &) = delete;
};
} // namespace mvk_test

#endif
