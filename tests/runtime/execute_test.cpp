#include "common/common.h"
#include "common/numbers.h"
#include "common/numbers.h"
#include "runtime/execute.h"
#include "runtime/sighandler.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/clock_script.h"
#include "tests/support/forked.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_state.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
double now()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream text;

	text << in.rdbuf();
	return text.str();
}

struct run_result
{
	int ret;
	std::string output;
	bool output_null;
	std::string error;
};

run_result run(const char *command, int timeout = 0, unsigned char flag = MVK_EXIT_CODE_CHECKS_DISABLED,
               const char *dir = NULL)
{
	char error[2048];
	char *output = mvk_strdup(NULL, "stale text from an earlier call");
	run_result result;

	result.ret = mvk_execute(command, &output, error, sizeof(error), timeout, flag, dir);
	result.output_null = NULL == output;
	result.output = NULL == output ? "" : output;
	result.error = error;
	mvk_free(output);

	return result;
}


class ExecuteTest : public ::testing::Test
{
      protected:
	char dir[64];

	void SetUp() override
	{
		/* the programs' alarm handler; the termination handlers stay out of the test
		 * process */
		mvk_test::take_alarms_as_the_agent();

		mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
		mvk_strlcpy(dir, "/tmp/movrik_execute_XXXXXX", sizeof(dir));
		ASSERT_NE(nullptr, mkdtemp(dir));
	}

	void TearDown() override
	{
		std::string command = std::string("rm -rf ") + dir;
		ASSERT_EQ(0, system(command.c_str()));
	}
};

TEST_F(ExecuteTest, exit_codes_and_signals)
{
	struct
	{
		const char *command;
		unsigned char flag;
		int ret;
		const char *output;
		const char *error;
	} cases[] = {
	    {"echo hello", 0, SUCCEED, "hello\n", ""},
	    {"printf 'two\\nlines'", 1, SUCCEED, "two\nlines", ""},
	    {"exit 3", 0, SUCCEED, "", ""},
	    {"exit 3", 1, FAIL, NULL, "Process exited with code: 3."},
	    {"echo oops; exit 1", 1, FAIL, NULL, "oops\n"},
	    {"echo to stderr >&2; exit 2", 1, FAIL, NULL, "to stderr\n"},
	    {"kill -9 $$", 0, SIG_ERROR, NULL, "Process killed by signal: 9."},
	    {"echo partial; kill -9 $$", 0, FAIL, NULL, "partial\n"},
	    {"printf 'a\\000b'", 0, SUCCEED, "a", ""},
	};

	for (const auto &c : cases)
	{
		run_result r = run(c.command, 5, c.flag);

		EXPECT_EQ(c.ret, r.ret) << c.command;
		EXPECT_EQ(c.error, r.error) << c.command;
		if (NULL == c.output)
			EXPECT_TRUE(r.output_null) << c.command;
		else
			EXPECT_EQ(c.output, r.output) << c.command;
	}

	/* nothing a call started is left for the caller to reap */
	EXPECT_EQ(-1, waitpid(-1, NULL, WNOHANG));
	EXPECT_EQ(ECHILD, errno);

	mvk_test::captured_log().clear();
	run("exit 3", 5, 1);
	EXPECT_TRUE(
	    mvk_test::log_contains("Failed to execute command \"exit 3\": Process exited with code: 3."));
}

TEST_F(ExecuteTest, output_may_be_discarded)
{
	char error[64];

	EXPECT_EQ(SUCCEED, mvk_execute("echo thrown away", NULL, error, sizeof(error), 5, 1, NULL));
	EXPECT_STREQ("", error);
}

TEST_F(ExecuteTest, long_error_is_cut_to_the_buffer)
{
	char error[8];
	char *output = NULL;

	EXPECT_EQ(FAIL, mvk_execute("echo 0123456789; exit 1", &output, error, sizeof(error), 5, 1, NULL));
	EXPECT_STREQ("0123456", error);
	EXPECT_EQ(nullptr, output);
}

TEST_F(ExecuteTest, time_out_kills_the_process_group)
{
	std::string pid_file = std::string(dir) + "/pid";
	std::string command = "sleep 30 & echo $! > " + pid_file + "; wait";
	double start = now();
	run_result r = run(command.c_str(), 1);

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("Timeout while executing a shell script.", r.error);
	EXPECT_TRUE(r.output_null);
	EXPECT_LT(now() - start, 5.0);

	pid_t sleep_pid = (pid_t) atoi(read_file(pid_file).c_str());
	ASSERT_LT(0, sleep_pid);

	/* the background sleep was in the command's group, so it went too */
	for (int i = 0; i < 100 && !mvk_test::process_ended(sleep_pid); i++)
		usleep(20000);
	EXPECT_TRUE(mvk_test::process_ended(sleep_pid));
}

/* the wall clock stepped back an hour while the command runs does not stretch its time-out */
TEST_F(ExecuteTest, time_out_holds_when_clock_steps_back_during_the_run)
{
	double start = now();
	run_result r;
	{
		mvk_test::clock_step_during step(-3600);

		r = run("sleep 30", 2);
	}

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("Timeout while executing a shell script.", r.error);
	EXPECT_LE(1.5, now() - start);
	EXPECT_GT(10.0, now() - start);
}

TEST_F(ExecuteTest, command_ignoring_sigterm_is_killed_after_grace)
{
	double start = now();
	run_result r = run("trap '' TERM; sleep 30; echo finished", 1);

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("Timeout while executing a shell script.", r.error);
	EXPECT_LT(now() - start, 6.0);
}

TEST_F(ExecuteTest, zero_time_out_never_fires)
{
	run_result r = run("sleep 1.2; echo late", 0);

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ("late\n", r.output);
}

TEST_F(ExecuteTest, output_over_limit_fails_with_empty_error)
{
	run_result r = run("head -c 20971520 /dev/zero | tr '\\000' a", 30);

	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ("", r.error);
	EXPECT_TRUE(r.output_null);
	EXPECT_TRUE(mvk_test::log_contains("command output exceeded limit of 16384 KB"));

	/* zero bytes count towards the limit although they end each piece's text */
	r = run("head -c 20971520 /dev/zero", 30);
	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ("", r.error);
}

TEST_F(ExecuteTest, output_just_under_limit_is_kept)
{
	run_result r = run("head -c 16777215 /dev/zero | tr '\\000' b", 30);

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ(16777215u, r.output.size());
}

TEST_F(ExecuteTest, working_directory)
{
	std::string file = std::string(dir) + "/plain";
	int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);

	ASSERT_LE(0, fd);
	close(fd);

	run_result r = run("pwd", 5, 1, dir);
	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ(std::string(dir) + "\n", r.output);

	std::string missing = std::string(dir) + "/missing";
	r = run("pwd", 5, 1, missing.c_str());
	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ(std::string("[") + std::to_string(ENOENT) + "] " + strerror(ENOENT), r.error);

	r = run("pwd", 5, 1, file.c_str());
	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ(std::string("[") + std::to_string(ENOTDIR) + "] " + strerror(ENOTDIR), r.error);
}

TEST_F(ExecuteTest, child_gets_clean_signal_state_and_no_descriptors)
{
	std::string file = std::string(dir) + "/inherited";
	int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
	sigset_t mask, orig_mask;
	struct sigaction ignore, orig_pipe;

	ASSERT_LE(0, fd);

	memset(&ignore, 0, sizeof(ignore));
	ignore.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &ignore, &orig_pipe);
	sigemptyset(&mask);
	sigaddset(&mask, SIGWINCH);
	sigprocmask(SIG_BLOCK, &mask, &orig_mask);

	/* grep replaces the shell, so it reports the state the command started with, not the
	 * mask the shell holds while it waits for a child */
	std::string command = "test -e /proc/$$/fd/" + std::to_string(fd) +
	                      " && echo inherited; exec grep -E '^Sig(Ign|Blk)' /proc/self/status";
	run_result r = run(command.c_str(), 5);

	sigprocmask(SIG_SETMASK, &orig_mask, NULL);
	sigaction(SIGPIPE, &orig_pipe, NULL);
	close(fd);

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", r.output);

	/* the caller's own mask is back as it was */
	sigset_t current;
	sigprocmask(SIG_SETMASK, NULL, &current);
	for (int sig : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT, SIGQUIT})
		EXPECT_EQ(0, sigismember(&current, sig)) << sig;
}

void no_exit(int ret, mvk_on_exit_args_t *args)
{
	MVK_UNUSED(ret);
	MVK_UNUSED(args);
	_exit(42);
}

/* A caller that ends while its command runs takes the command's whole group with it,
 * the shell's own children included: hung up as a worker is on a stop, or killed
 * outright, when nothing in the caller can run. */
TEST_F(ExecuteTest, command_group_ends_with_its_caller)
{
	struct
	{
		const char *how;
		int sig;
	} cases[] = {
	    {"worker hung up", SIGHUP},
	    {"killed outright", SIGKILL},
	};

	for (const auto &c : cases)
	{
		std::string pid_file = std::string(dir) + "/pids";
		std::string command = "sleep 30 & echo $$ $! > " + pid_file + ".new; mv " + pid_file +
		                      ".new " + pid_file + "; sleep 30; echo done";
		pid_t group = 0;

		unlink(pid_file.c_str());

		mvk_test::forked_result r = mvk_test::run_forked(
		    [&]
		    {
			    /* the handlers of a main process; the caller forked below acts as a worker */
			    mvk_set_common_signal_handlers(no_exit);

			    pid_t caller = fork();

			    if (0 == caller)
			    {
				    char error[256];

				    mvk_execute(command.c_str(), NULL, error, sizeof(error), 60, 0, NULL);
				    _exit(3);
			    }

			    std::string pids;
			    for (int i = 0; i < 500 && pids.empty(); i++)
			    {
				    usleep(10000);
				    pids = read_file(pid_file);
			    }

			    if (pids.empty())
				    return 1;

			    kill(caller, c.sig);
			    waitpid(caller, NULL, 0);
			    return 0;
		    });

		ASSERT_TRUE(r.exited_with(0)) << c.how << " " << r.status;

		std::istringstream pids(read_file(pid_file));
		pid_t background = 0;
		pids >> group >> background;
		ASSERT_LT(0, group) << c.how;
		ASSERT_LT(0, background) << c.how;

		bool ended = mvk_test::group_ended_within(group, 5000);
		EXPECT_TRUE(ended) << c.how;
		if (!ended)
			kill(-group, SIGKILL);
		EXPECT_TRUE(mvk_test::process_ended(background)) << c.how;
	}
}

void note_signal(int sig)
{
	MVK_UNUSED(sig);
}

TEST_F(ExecuteTest, signal_during_wait_is_reported)
{
	struct sigaction action, orig;

	memset(&action, 0, sizeof(action));
	action.sa_handler = note_signal;
	sigaction(SIGWINCH, &action, &orig);

	/* A signal that comes before the parent has begun to wait is handled and forgotten, so
	 * the script goes on signalling (for 30 seconds at the most) until one interrupts the wait. */
	run_result r = run("i=0; while [ $i -lt 300 ]; do kill -WINCH $PPID; sleep 0.1; i=$((i+1)); done", 0);

	sigaction(SIGWINCH, &orig, NULL);

	EXPECT_EQ(SIG_ERROR, r.ret);
	EXPECT_EQ("Signal received while executing a shell script.", r.error);
}

TEST_F(ExecuteTest, nowait_returns_at_once_and_leaves_no_zombie)
{
	std::string file = std::string(dir) + "/ran";
	std::string command = "echo $$ > " + file + "; sleep 3";
	double start = now();

	ASSERT_EQ(SUCCEED, mvk_execute_nowait(command.c_str()));
	EXPECT_LT(now() - start, 1.0);

	/* the first child is reaped and the grandchild is not ours */
	EXPECT_EQ(-1, waitpid(-1, NULL, WNOHANG));
	EXPECT_EQ(ECHILD, errno);

	std::string text;
	for (int i = 0; i < 200 && text.empty(); i++)
	{
		usleep(10000);
		text = read_file(file);
	}
	pid_t pid = (pid_t) atoi(text.c_str());
	ASSERT_LT(0, pid);
	kill(pid, SIGKILL);
}

TEST_F(ExecuteTest, waitpid_reports_exit_status)
{
	pid_t pid = fork();

	ASSERT_LE(0, pid);
	if (0 == pid)
		_exit(5);

	int status = 0;
	EXPECT_EQ(pid, mvk_waitpid(pid, &status));
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(5, WEXITSTATUS(status));

	EXPECT_EQ(-1, mvk_waitpid(pid, &status));
	EXPECT_EQ(ECHILD, errno);
}
} // namespace
