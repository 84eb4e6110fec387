#include "common/common.h"
#include "common/numbers.h"
#include "comms/tls_psk.h"
#include "runtime/sighandler.h"
#include "runtime/threads.h"

#include "tests/support/forked.h"
#include "tests/support/process_state.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{
using mvk_test::forked_result;
using mvk_test::run_forked;

TEST(SigHandler, signal_names)
{
	struct
	{
		int sig;
		const char *name;
	} cases[] = {
	    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
	    {SIGFPE, "SIGFPE"},   {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"},
	    {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
	    {5, "unknown"},       {SIGCHLD, "unknown"}, {0, "unknown"},       {-1, "unknown"},
	};

	for (const auto &c : cases)
		EXPECT_STREQ(c.name, get_signal_name(c.sig)) << c.sig;
}

mvk_on_exit_args_t exit_args = {NULL};

void exit_callback(int ret, mvk_on_exit_args_t *args)
{
	mvk_log(LOG_LEVEL_CRIT, "exit callback ret:%d args:%s running:%d", ret,
	        &exit_args == args ? "registered" : "other", MVK_IS_RUNNING());
	_exit(42);
}

/* a short-lived process sends the signal, so the sender is not the main process */
void signal_from_other_process(int sig)
{
	pid_t target = getpid(), pid = fork();

	if (0 == pid)
	{
		kill(target, sig);
		_exit(0);
	}
	waitpid(pid, NULL, 0);
}

TEST(SigHandler, termination_in_main_runs_exit_callback)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_set_common_signal_handlers(exit_callback);
		    mvk_set_on_exit_args(&exit_args);
		    signal_from_other_process(SIGTERM);
		    return 1;
	    });

	ASSERT_TRUE(r.exited_with(42)) << r.status;
	int line = r.find("Got signal [signal:15(SIGTERM),sender_pid:", LOG_LEVEL_WARNING);
	ASSERT_LE(0, line);
	EXPECT_NE(std::string::npos,
	          r.log[(size_t) line].text.find(",sender_uid:" + std::to_string(getuid()) +
	                                         ",reason:0]. Exiting ..."));
	EXPECT_LE(0, r.find("exit callback ret:0 args:registered running:0"));
}

TEST(SigHandler, every_termination_signal_ends_main)
{
	for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGUSR2})
	{
		forked_result r = run_forked(
		    [&]
		    {
			    mvk_set_common_signal_handlers(exit_callback);
			    raise(sig);
			    return 1;
		    });

		EXPECT_TRUE(r.exited_with(42)) << sig;
		/* raised by the main process itself: a debug line */
		std::string text = std::string("Got signal [signal:") + std::to_string(sig) + "(" +
		                   get_signal_name(sig) + "),sender_pid:";
		EXPECT_LE(0, r.find(text, LOG_LEVEL_DEBUG)) << sig;
	}
}

TEST(SigHandler, deferred_termination_records_first_signal_only)
{
	forked_result r = run_forked(
	    []
	    {
		    static unsigned char key[4] = {1, 2, 3, 4};

		    my_psk = key;
		    my_psk_len = sizeof(key);

		    mvk_set_common_signal_handlers(exit_callback);
		    mvk_unset_exit_on_terminate();

		    if (1 != MVK_IS_RUNNING() || FAIL != MVK_EXIT_STATUS())
			    return 1;

		    raise(SIGTERM);
		    if (0 != MVK_IS_RUNNING() || SUCCEED != MVK_EXIT_STATUS())
			    return 2;

		    for (unsigned char byte : key)
		    {
			    if (0 != byte)
				    return 3;
		    }

		    signal_from_other_process(SIGINT);
		    mvk_log_exit_signal();
		    return 0;
	    });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	int line = r.find("Got signal [signal:");
	ASSERT_LE(0, line);
	EXPECT_EQ(LOG_LEVEL_DEBUG, r.log[(size_t) line].level);
	EXPECT_NE(std::string::npos, r.log[(size_t) line].text.find("[signal:15(SIGTERM),"));
	EXPECT_EQ(-1, r.find("SIGINT"));
}

TEST(SigHandler, exit_line_obeys_log_level)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_set_common_signal_handlers(exit_callback);
		    mvk_unset_exit_on_terminate();
		    signal_from_other_process(SIGTERM);
		    mvk_log_exit_signal();
		    return MVK_IS_RUNNING();
	    },
	    LOG_LEVEL_ERR);

	EXPECT_TRUE(r.exited_with(0)) << r.status;
	EXPECT_EQ(-1, r.find("Got signal"));
}

TEST(SigHandler, nothing_recorded_writes_no_exit_line)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_set_exiting_with_fail();
		    mvk_log_exit_signal();
		    return MVK_IS_RUNNING() + (FAIL == MVK_EXIT_STATUS() ? 0 : 2);
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
	EXPECT_TRUE(r.log.empty());
}

TEST(SigHandler, registered_worker_exit_fails_main)
{
	forked_result r = run_forked(
	    []
	    {
		    pid_t workers[1];
		    int go[2];
		    char byte = 0;

		    mvk_set_common_signal_handlers(exit_callback);
		    mvk_unset_exit_on_terminate();
		    mvk_set_child_signal_handler();

		    /* an exit of a process that is not a registered worker changes nothing */
		    pid_t other = fork();
		    if (0 == other)
			    _exit(0);
		    while (-1 == waitpid(other, NULL, 0))
			    ;
		    if (1 != MVK_IS_RUNNING())
			    return 1;

		    if (0 != pipe(go))
			    return 2;
		    if (0 == (workers[0] = fork()))
		    {
			    /* wait until the main process has registered this worker */
			    while (1 != read(go[0], &byte, 1))
				    ;
			    _exit(5);
		    }
		    mvk_set_child_pids(workers, 1);
		    if (1 != write(go[1], &byte, 1))
			    return 3;

		    for (int i = 0; i < 1000 && 1 == MVK_IS_RUNNING(); i++)
			    usleep(5000);

		    if (0 != MVK_IS_RUNNING() || FAIL != MVK_EXIT_STATUS())
			    return 4;

		    mvk_log_exit_signal();
		    mvk_log(LOG_LEVEL_CRIT, "worker:%d", (int) workers[0]);
		    return 0;
	    });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	int worker = r.find("worker:");
	ASSERT_LE(0, worker);
	std::string pid = r.log[(size_t) worker].text.substr(7);
	EXPECT_LE(0, r.find("One child process died (PID:" + pid + ",exitcode/signal:5). Exiting ...",
	                    LOG_LEVEL_CRIT));
}

TEST(SigHandler, crash_report_lines)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_set_common_signal_handlers(exit_callback);
		    raise(SIGSEGV);
		    return 0;
	    });

	ASSERT_TRUE(r.exited_with(1)) << r.status;
	const char *expected[] = {
	    "Got signal [signal:11(SIGSEGV),reason:",
	    "====== Fatal information: ======",
	    "program counter not available for this architecture",
	    "=== Registers: ===",
	    "register dump not available for this architecture",
	    "=== Backtrace: ===",
	    "=== Memory map: ===",
	    "================================",
	};
	int previous = -1;

	for (const char *text : expected)
	{
		int line = r.find(text, LOG_LEVEL_CRIT);

		EXPECT_LT(previous, line) << text;
		previous = line;
	}

	/* the memory map lines come without their newline, before the closing line */
	int map = r.find("=== Memory map: ===");
	ASSERT_LE(0, map);
	ASSERT_LT((size_t) map + 1, r.log.size());
	EXPECT_NE(std::string::npos, r.log[(size_t) map + 1].text.find('-'));
	EXPECT_EQ("================================", r.log.back().text);
}

TEST(SigHandler, metric_child_has_default_termination_and_short_report)
{
	forked_result r = run_forked(
	    []
	    {
		    int status;

		    mvk_set_common_signal_handlers(exit_callback);

		    pid_t pid = fork();
		    if (0 == pid)
		    {
			    mvk_set_metric_thread_signal_handler();
			    if (getpid() != get_sig_parent_pid())
				    _exit(9);
			    raise(SIGTERM);
			    _exit(8);
		    }
		    waitpid(pid, &status, 0);
		    if (!WIFSIGNALED(status) || SIGTERM != WTERMSIG(status))
			    return 1;

		    if (0 == (pid = fork()))
		    {
			    mvk_set_metric_thread_signal_handler();
			    mvk_metric_child_exit(4);
		    }
		    waitpid(pid, &status, 0);
		    if (!WIFEXITED(status) || 4 != WEXITSTATUS(status))
			    return 2;

		    if (0 == (pid = fork()))
		    {
			    mvk_set_metric_thread_signal_handler();
			    raise(SIGFPE);
			    _exit(8);
		    }
		    waitpid(pid, &status, 0);
		    if (!WIFEXITED(status) || 1 != WEXITSTATUS(status))
			    return 3;

		    return 0;
	    });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	EXPECT_EQ(-1, r.find("exit callback"));
	EXPECT_LE(0, r.find("Got signal [signal:8(SIGFPE),reason:"));
	EXPECT_LE(0, r.find("=== Backtrace: ==="));
	EXPECT_EQ(-1, r.find("=== Memory map: ==="));
}

/* Every way a worker ends at once takes the command group it waits for along, so that
 * group cannot outlive it; a termination signal that a worker ignores does not. */
TEST(SigHandler, worker_ending_at_once_ends_its_command_group)
{
	struct
	{
		int sig;
		bool ends;
	} cases[] = {
	    {SIGHUP, true},
	    {SIGSEGV, true},
	    {SIGTERM, false},
	};

	for (const auto &c : cases)
	{
		forked_result r = run_forked(
		    [&]
		    {
			    int ready[2];
			    pid_t group = 0;

			    mvk_set_common_signal_handlers(exit_callback);

			    if (0 != pipe(ready))
				    return 1;

			    pid_t worker = fork();
			    if (0 == worker)
			    {
				    /* stands for the command: a group of its own that only a signal ends */
				    if (0 == (group = fork()))
				    {
					    setpgid(0, 0);
					    for (;;)
						    pause();
				    }
				    setpgid(group, group);
				    mvk_command_group_set(group);
				    if (sizeof(group) != write(ready[1], &group, sizeof(group)))
					    _exit(5);
				    for (;;)
					    pause();
			    }

			    if (sizeof(group) != read(ready[0], &group, sizeof(group)))
				    return 2;

			    kill(worker, c.sig);
			    if (!c.ends)
			    {
				    usleep(100000);
				    kill(worker, SIGKILL);
			    }
			    waitpid(worker, NULL, 0);

			    /* the group's one member, its leader, goes a little after the worker */
			    bool ended = c.ends ? mvk_test::ended_within(group, 2000) : mvk_test::process_ended(group);

			    kill(-group, SIGKILL);
			    return ended == c.ends ? 0 : 3;
		    });

		EXPECT_TRUE(r.exited_with(0)) << c.sig << " " << r.status;
	}
}

TEST(SigHandler, alarm_sets_the_timed_out_flag)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_set_common_signal_handlers(exit_callback);
		    mvk_alarm_on(1);
		    pause();
		    return SUCCEED == mvk_alarm_timed_out() ? 0 : 1;
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
}

TEST(SigHandler, block_and_unblock_signals)
{
	sigset_t orig, current;

	mvk_block_signals(&orig);
	sigprocmask(SIG_SETMASK, NULL, &current);
	for (int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGQUIT})
		EXPECT_EQ(1, sigismember(&current, sig)) << sig;

	mvk_unblock_signals(&orig);
	sigprocmask(SIG_SETMASK, NULL, &current);
	EXPECT_EQ(sigismember(&orig, SIGTERM), sigismember(&current, SIGTERM));
}
} // namespace
