/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "comms/telnet.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using mvk_test::socket_pair;

namespace
{
/* reads what the client sent within the given time */
std::string collect(int fd, int ms)
{
	std::string out;
	char buf[4096];
	struct pollfd pd = {fd, POLLIN, 0};

	while (0 < poll(&pd, 1, ms))
	{
		ssize_t n = read(fd, buf, sizeof(buf));

		if (0 >= n)
			break;

		out.append(buf, (size_t) n);
	}

	return out;
}

void say(int fd, const std::string &text)
{
	ASSERT_EQ((ssize_t) text.size(), write(fd, text.data(), text.size()));
}

/* reads until the client has sent a full CR LF line */
std::string read_line(int fd)
{
	std::string out;
	char c;

	while (1 == read(fd, &c, 1))
	{
		out.push_back(c);

		if (out.size() >= 2 && 0 == out.compare(out.size() - 2, 2, "\r\n"))
			break;
	}

	return out;
}
} // namespace

TEST(telnet, option_negotiation_answers)
{
	struct
	{
		std::string offer;
		std::string answer;
	} cases[] = {
	    {"\xff\xfd\x1f", std::string("\xff\xfb\x1f\xff\xfa\x1f\x05\x00\x00\x78\xff\xf0", 12)},
	    {"\xff\xfb\x01", "\xff\xfe\x01"},
	    {"\xff\xfd\x18", "\xff\xfc\x18"},
	    {"\xff\xfb\x03", "\xff\xfd\x03"},
	    {"\xff\xfd\x03", "\xff\xfb\x03"},
	    {"\xff\xfc\x05", "\xff\xfe\x05"},
	    {"\xff\xfe\x05", "\xff\xfc\x05"},
	    {"\xff\xf1", ""},
	};

	for (const auto &c : cases)
	{
		socket_pair pair;

		mvk_socket_set_deadline(&pair.s, 5);
		say(pair.peer, c.offer + "login: ");
		EXPECT_EQ(SUCCEED, mvk_telnet_test_login(&pair.s));
		EXPECT_EQ(c.answer, collect(pair.peer, 50));
	}
}

TEST(telnet, prompt_recognition)
{
	struct
	{
		std::string banner;
		int result;
		const char *logged;
	} cases[] = {
	    {"Welcome\r\nlogin: ", SUCCEED, "mvk_telnet_test_login() login prompt:'Welcome\nlogin: '"},
	    {"a\xff\xff"
	     "b:",
	     SUCCEED,
	     "mvk_telnet_test_login() login prompt:'a\xff"
	     "b:'"},
	    {"login:\r\n", FAIL, NULL},
	    {"no prompt here", FAIL, NULL},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.banner);
		mvk_test::capture_log_start();
		socket_pair pair;

		mvk_socket_set_deadline(&pair.s, 1);
		say(pair.peer, c.banner);
		EXPECT_EQ(c.result, mvk_telnet_test_login(&pair.s));

		if (NULL != c.logged)
		{
			EXPECT_TRUE(mvk_test::log_contains(c.logged));
		}
	}

	/* the banner overflows the buffer: the prompt after it is dropped with the excess */
	socket_pair flood;
	std::thread writer = flood.feed(std::string(70000, 'x') + "login: ", false);
	mvk_socket_set_deadline(&flood.s, 2);
	EXPECT_EQ(FAIL, mvk_telnet_test_login(&flood.s));
	writer.join();
}

TEST(telnet, login_and_command_with_echo_and_prompt_removed)
{
	socket_pair pair;
	std::vector<std::string> received;
	std::thread server(
	    [&]()
	    {
		    say(pair.peer, "\xff\xfd\x1f"
		                   "login: ");
		    received.push_back(read_line(pair.peer));
		    say(pair.peer, "Password: ");
		    received.push_back(read_line(pair.peer));
		    say(pair.peer, "Last login: today\r\nhost$ ");
		    received.push_back(read_line(pair.peer));
		    say(pair.peer, "ls -1\r\nfile1\r\nfile2\r\nhost$ ");
	    });
	mvk_agent_result_t result;

	mvk_init_agent_result(&result);
	mvk_socket_set_deadline(&pair.s, 10);
	ASSERT_EQ(SUCCEED, mvk_telnet_login(&pair.s, "monitor", "secret", &result));
	ASSERT_EQ(SUCCEED, mvk_telnet_execute(&pair.s, "ls -1", &result, ""));
	server.join();

	ASSERT_EQ(3u, received.size());
	EXPECT_EQ(std::string("\xff\xfb\x1f\xff\xfa\x1f\x05\x00\x00\x78\xff\xf0", 12) + "monitor\r\n",
	          received[0]);
	EXPECT_EQ("secret\r\n", received[1]);
	EXPECT_EQ("ls -1\r\n", received[2]);
	ASSERT_TRUE(ISSET_TEXT(&result));
	EXPECT_STREQ("file1\nfile2", result.text);
	mvk_free_agent_result(&result);
}

TEST(telnet, login_failures_carry_their_messages)
{
	struct
	{
		std::vector<std::string> script;
		const char *message;
	} cases[] = {
	    {{"banner only\r\n"}, "No login prompt."},
	    {{"login: ", "\r\n"}, "No password prompt."},
	    {{"login: ", "Password: ", "Login incorrect\r\n"}, "Login failed."},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.message);
		socket_pair pair;
		std::thread server(
		    [&]()
		    {
			    for (size_t i = 0; i < c.script.size(); i++)
			    {
				    say(pair.peer, c.script[i]);

				    if (i + 1 < c.script.size())
					    read_line(pair.peer);
			    }
		    });
		mvk_agent_result_t result;

		mvk_init_agent_result(&result);
		mvk_socket_set_deadline(&pair.s, 1);
		EXPECT_EQ(FAIL, mvk_telnet_login(&pair.s, "u", "p", &result));
		server.join();
		ASSERT_TRUE(ISSET_MSG(&result));
		EXPECT_STREQ(c.message, result.msg);
		mvk_free_agent_result(&result);
	}
}
