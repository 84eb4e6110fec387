/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/rtc.h"

#include "common/common.h"
#include "runtime/pid.h"

#include "tests/support/log_capture.h"
#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace
{
TEST(RtcOptions, words_and_errors)
{
	const int listener = MVK_PROCESS_TYPE_LISTENER, active = MVK_PROCESS_TYPE_ACTIVE_CHECKS;
	struct
	{
		const char *option;
		int ret;
		uint32_t word;
		const char *message;
	} cases[] = {
	    {"log_level_increase", SUCCEED, 0x8101, NULL},
	    {"log_level_decrease=1234", SUCCEED, (1234u << 16) + 0x8102, NULL},
	    {"log_level_increase=65535", SUCCEED, (65535u << 16) + 0x8101, NULL},
	    {"log_level_increase=listener,2", SUCCEED, 1 | listener << 8 | 2u << 16, NULL},
	    {"log_level_decrease=active checks", SUCCEED, 2 | active << 8, NULL},
	    {"userparameter_reload", SUCCEED, 17, NULL},
	    {"logfile_redirect", SUCCEED, 245, NULL},
	    {"log_level_increase=65536", FAIL, 0,
	     "invalid log level control target: invalid or unsupported process identifier"},
	    {"log_level_increase=0", FAIL, 0,
	     "invalid log level control target: invalid or unsupported process identifier"},
	    {"log_level_increase=12abc", FAIL, 0,
	     "invalid log level control target: invalid or unsupported process identifier"},
	    {"log_level_increase=", FAIL, 0,
	     "invalid log level control target: unspecified process identifier or type"},
	    {"log_level_increase=,3", FAIL, 0, "invalid log level control target: unspecified process type"},
	    {"log_level_increase=listener,", FAIL, 0,
	     "invalid log level control target: unspecified process number"},
	    {"log_level_increase=listener,0", FAIL, 0,
	     "invalid log level control target: invalid or unsupported process number \"0\""},
	    {"log_level_increase=listener,x", FAIL, 0,
	     "invalid log level control target: invalid or unsupported process number \"x\""},
	    {"log_level_increase=nonesuch", FAIL, 0,
	     "invalid log level control target: unknown process type \"nonesuch\""},
	    {"log_level_increasefoo", FAIL, 0, "invalid runtime control option: log_level_increasefoo"},
	    {"userparameter_reload=1", FAIL, 0, "invalid runtime control option: userparameter_reload=1"},
	    {"", FAIL, 0, "invalid runtime control option: "},
	};

	mvk_test::capture_log_start();

	for (const auto &c : cases)
	{
		int word = 0;
		mvk_test::stderr_capture err;
		int ret = mvk_parse_rtc_options(c.option, &word);
		std::string text = err.text();

		EXPECT_EQ(c.ret, ret) << c.option;
		if (SUCCEED == c.ret)
		{
			EXPECT_EQ(c.word, (uint32_t) word) << c.option;
			EXPECT_EQ("", text) << c.option;
		}
		else
			EXPECT_EQ("movrik_test [" + std::to_string(getpid()) + "]: " + c.message + "\n",
			          text);
	}

	int word = 0;
	ASSERT_EQ(SUCCEED, mvk_parse_rtc_options("log_level_decrease=65535", &word));
	EXPECT_EQ(2, MVK_RTC_COMMAND(word));
	EXPECT_EQ(MVK_RTC_LOG_SCOPE_PID, MVK_RTC_SCOPE(word));
	EXPECT_EQ(65535, MVK_RTC_DATA(word));
}

/* A small receiver: holds the PID file lock like a daemon and reports every queued
 * SIGUSR1 value through a pipe. */
int report_fd = -1;

void receive(int, siginfo_t *info, void *)
{
	int value = info->si_value.sival_int;

	if (sizeof(value) != write(report_fd, &value, sizeof(value)))
		_exit(3);
}

class RtcSendTest : public ::testing::Test
{
      protected:
	std::string dir, path;
	pid_t receiver = -1;
	int reports = -1, stop = -1;

	void SetUp() override
	{
		char tmpl[] = "/tmp/mvk_rtc_test.XXXXXX";

		mvk_test::capture_log_start();
		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		path = dir + "/agentd.pid";
	}

	void TearDown() override
	{
		if (0 < receiver)
		{
			close(stop);
			waitpid(receiver, NULL, 0);
			close(reports);
		}
		std::string cmd = "rm -rf '" + dir + "'";
		ASSERT_EQ(0, system(cmd.c_str()));
	}

	void start_receiver(bool lock)
	{
		int report[2], wait_fd[2];
		char c;

		ASSERT_EQ(0, pipe(report));
		ASSERT_EQ(0, pipe(wait_fd));

		if (0 == (receiver = fork()))
		{
			struct sigaction sa = {};

			close(report[0]);
			close(wait_fd[1]);
			report_fd = report[1];
			sa.sa_sigaction = receive;
			sa.sa_flags = SA_SIGINFO | SA_RESTART;
			sigemptyset(&sa.sa_mask);
			sigaction(SIGUSR1, &sa, NULL);
			if (lock && SUCCEED != create_pid_file(path.c_str()))
				_exit(2);
			c = 'r';
			if (1 != write(report[1], &c, 1))
				_exit(2);
			while (0 > read(wait_fd[0], &c, 1) && EINTR == errno)
				;
			_exit(0);
		}

		close(report[1]);
		close(wait_fd[0]);
		reports = report[0];
		stop = wait_fd[1];
		ASSERT_EQ(1, read(reports, &c, 1));
	}

	/* the next value the receiver got, or -1 when none came within a second */
	int next_value()
	{
		struct timeval tv = {1, 0};
		fd_set set;
		int value;

		FD_ZERO(&set);
		FD_SET(reports, &set);
		if (1 != select(reports + 1, &set, NULL, NULL, &tv))
			return -1;
		if (sizeof(value) != read(reports, &value, sizeof(value)))
			return -1;
		return value;
	}
};

TEST_F(RtcSendTest, receiver_decodes_words)
{
	start_receiver(true);

	const char *options[] = {"log_level_increase=listener,3", "log_level_decrease=65535",
	                         "logfile_redirect"};

	for (const char *option : options)
	{
		int word = 0;
		mvk_test::stderr_capture err;

		ASSERT_EQ(SUCCEED, mvk_parse_rtc_options(option, &word));
		ASSERT_EQ(SUCCEED, mvk_sigusr_send(word, path.c_str())) << option;
		EXPECT_NE(std::string::npos, err.text().find("command sent successfully")) << option;

		int got = next_value();
		EXPECT_EQ(word, got) << option;
		EXPECT_EQ(MVK_RTC_COMMAND(word), MVK_RTC_COMMAND(got));
		EXPECT_EQ(MVK_RTC_SCOPE(word), MVK_RTC_SCOPE(got));
		EXPECT_EQ(MVK_RTC_DATA(word), MVK_RTC_DATA(got));
	}
}

TEST_F(RtcSendTest, unlocked_file_sends_nothing)
{
	/* a live process named by a file that it does not lock must not be signalled */
	start_receiver(false);
	{
		std::ofstream out(path);
		out << receiver;
	}

	mvk_test::stderr_capture err;
	EXPECT_EQ(FAIL, mvk_sigusr_send(0x8101, path.c_str()));
	EXPECT_NE(std::string::npos, err.text().find("PID file [" + path + "] is not locked"));
	EXPECT_EQ(-1, next_value());
}

TEST_F(RtcSendTest, missing_or_bad_file)
{
	{
		mvk_test::stderr_capture err;
		EXPECT_EQ(FAIL, mvk_sigusr_send(17, path.c_str()));
		EXPECT_NE(std::string::npos, err.text().find("cannot open PID file [" + path + "]: "));
	}

	{
		std::ofstream out(path);
		out << "none";
	}
	mvk_test::stderr_capture err;
	EXPECT_EQ(FAIL, mvk_sigusr_send(17, path.c_str()));
	EXPECT_NE(std::string::npos, err.text().find("cannot retrieve PID from file [" + path + "]"));
}
} // namespace
