#include "common/common.h"
#include "runtime/sighandler.h"
#include "runtime/threads.h"

#include "tests/support/forked.h"
#include "tests/support/process_state.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace
{
using mvk_test::forked_result;
using mvk_test::run_forked;

TEST(Threads, is_child_pid)
{
	const pid_t pids[] = {10, 20, 30};
	struct
	{
		pid_t pid;
		const pid_t *array;
		size_t count;
		int expected;
	} cases[] = {
	    {20, pids, 3, SUCCEED}, {30, pids, 3, SUCCEED}, {30, pids, 2, FAIL},
	    {40, pids, 3, FAIL},    {10, NULL, 3, FAIL},    {10, pids, 0, FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, mvk_is_child_pid(c.pid, c.array, c.count)) << c.pid << " " << c.count;
}

/* Workers report each stop signal as one byte on a shared pipe: a group-0 worker writes
 * 'u' for SIGUSR2 and then 'h' for SIGHUP, a group-1 worker 'U' or 'H' for the first of
 * them and ends. The signals are taken with sigwait: when both are pending the kernel
 * would hand over SIGHUP first, whatever order they were sent in. */
int events_fd = -1;

void record(char event)
{
	if (1 != write(events_fd, &event, 1))
		_exit(98);
}

void recording_worker(mvk_thread_args_t *args)
{
	sigset_t both, usr2, hup;
	struct timespec request_wait = {0, 300000000};

	sigemptyset(&usr2);
	sigaddset(&usr2, SIGUSR2);
	sigemptyset(&hup);
	sigaddset(&hup, SIGHUP);
	sigemptyset(&both);
	sigaddset(&both, SIGUSR2);
	sigaddset(&both, SIGHUP);
	sigprocmask(SIG_BLOCK, &both, NULL);

	record('r');

	if (1 == args->process_num)
	{
		record(SIGUSR2 == sigwaitinfo(&both, NULL) ? 'U' : 'H');
		_exit(0);
	}

	if (SIGUSR2 == sigtimedwait(&usr2, NULL, &request_wait))
		record('u');

	if (SIGHUP == sigwaitinfo(&hup, NULL))
		record('h');

	_exit(0);
}

/* starts one recording worker per flag, runs the stop, and logs what the workers saw */
int run_stop(const int *flags, int count, int ret)
{
	pid_t threads[4];
	int fd[2];
	char buf[64];
	std::string events;
	ssize_t n;

	if (0 != pipe(fd))
		return 90;
	events_fd = fd[1];

	for (int i = 0; i < count; i++)
	{
		mvk_thread_args_t args = {MVK_PROGRAM_TYPE_AGENTD, i + 1, flags[i], 0, NULL};

		mvk_thread_start(recording_worker, &args, &threads[i]);
		if (0 >= threads[i])
			return 91;
	}

	/* wait until every worker has its handlers */
	for (int ready = 0; ready < count;)
	{
		if (1 != read(fd[0], buf, 1))
			return 92;
		ready++;
	}

	mvk_threads_kill_and_wait(threads, flags, count, ret);
	close(fd[1]);

	while (0 < (n = read(fd[0], buf, sizeof(buf))))
		events.append(buf, (size_t) n);

	for (int i = 0; i < count; i++)
	{
		if (0 != threads[i])
			return 93;
	}

	/* every slot is 0 now: a second stop signals and waits for nothing */
	mvk_threads_kill_and_wait(threads, flags, count, ret);

	mvk_log(LOG_LEVEL_CRIT, "events:%s", events.c_str());

	return 0;
}

std::string events_of(const forked_result &r)
{
	int i = r.find("events:");

	return -1 == i ? "<none>" : r.log[(size_t) i].text.substr(7);
}

TEST(Threads, orderly_stop_requests_then_hangs_up)
{
	const int flags[] = {0, 0};
	forked_result r = run_forked([&] { return run_stop(flags, 2, SUCCEED); });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	std::string events = events_of(r);
	std::sort(events.begin(), events.end());
	EXPECT_EQ("hhuu", events);
}

TEST(Threads, failure_stop_only_hangs_up)
{
	const int flags[] = {0, 0};
	forked_result r = run_forked([&] { return run_stop(flags, 2, FAIL); });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	EXPECT_EQ("hh", events_of(r));
}

TEST(Threads, later_groups_are_reaped_before_group_zero_hangs_up)
{
	const int flags[] = {0, 1};
	forked_result r = run_forked([&] { return run_stop(flags, 2, SUCCEED); });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	std::string events = events_of(r);
	ASSERT_EQ(3u, events.size()) << events;
	EXPECT_LT(events.find('U'), events.find('h')) << events;
	EXPECT_LT(events.find('u'), events.find('h')) << events;
	EXPECT_EQ(std::string::npos, events.find('H')) << events;
}

TEST(Threads, empty_slots_are_neither_signalled_nor_waited_for)
{
	/* a signal to pid 0 would reach the harness's own process group and end it */
	forked_result r = run_forked(
	    []
	    {
		    pid_t threads[] = {0, 0};
		    const int flags[] = {0, 0};

		    mvk_threads_kill_and_wait(threads, flags, 2, SUCCEED);
		    mvk_threads_kill_and_wait(threads, NULL, 2, FAIL);
		    return 0;
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
}

void exit_three(mvk_thread_args_t *args)
{
	_exit(NULL == args->args ? 2 : *(int *) args->args);
}

void wait_forever(mvk_thread_args_t *args)
{
	MVK_UNUSED(args);
	for (;;)
		pause();
}

void returning_worker(mvk_thread_args_t *args)
{
	MVK_UNUSED(args);
}

TEST(Threads, wait_returns_exit_status_byte)
{
	forked_result r = run_forked(
	    []
	    {
		    int code = 3;
		    mvk_thread_args_t args = {0, 1, 1, 0, &code};
		    pid_t pid;

		    mvk_thread_start(exit_three, &args, &pid);
		    if (3 != mvk_thread_wait(pid))
			    return 1;

		    mvk_thread_start(wait_forever, &args, &pid);
		    kill(pid, SIGKILL);
		    if (0 != mvk_thread_wait(pid))
			    return 2;

		    /* not a child any more */
		    if (-1 != mvk_thread_wait(pid))
			    return 3;

		    mvk_thread_start(returning_worker, &args, &pid);
		    if (1 != mvk_thread_wait(pid))
			    return 4;

		    return 0;
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
}

void looping_worker(mvk_thread_args_t *args)
{
	MVK_UNUSED(args);

	while (MVK_IS_RUNNING())
		usleep(5000);

	_exit(7);
}

void never_called(int ret, mvk_on_exit_args_t *args)
{
	MVK_UNUSED(ret);
	MVK_UNUSED(args);
	_exit(42);
}

/* a worker still running after a pause: waitpid without blocking finds nothing */
bool still_running(pid_t pid)
{
	int status;

	usleep(100000);
	return 0 == waitpid(pid, &status, WNOHANG);
}

TEST(Threads, worker_signals_follow_the_worker_rules)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_thread_args_t args = {0, 1, 1, 0, NULL};
		    pid_t pid;
		    int status;

		    mvk_set_common_signal_handlers(never_called);

		    mvk_thread_start(looping_worker, &args, &pid);
		    usleep(50000);
		    kill(pid, SIGTERM);
		    kill(pid, SIGINT);
		    kill(pid, SIGQUIT);
		    if (!still_running(pid))
			    return 1;

		    kill(pid, SIGUSR2);
		    if (pid != waitpid(pid, &status, 0) || !WIFEXITED(status) || 7 != WEXITSTATUS(status))
			    return 2;

		    mvk_thread_start(looping_worker, &args, &pid);
		    usleep(50000);
		    kill(pid, SIGHUP);
		    if (pid != waitpid(pid, &status, 0) || !WIFEXITED(status) || 1 != WEXITSTATUS(status))
			    return 3;

		    return 0;
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
}

void ignore_signal(int sig)
{
	MVK_UNUSED(sig);
}

void sleeping_worker(mvk_thread_args_t *args)
{
	MVK_UNUSED(args);

	for (;;)
		pause();
}

/* A main process killed outright must not leave its workers serving: each worker
 * goes with the process that started it. */
TEST(Threads, worker_ends_when_its_parent_is_killed)
{
	int fds[2];

	ASSERT_EQ(0, pipe(fds));

	pid_t parent = fork();

	if (0 == parent)
	{
		mvk_thread_args_t args = {};
		pid_t worker;

		close(fds[0]);
		mvk_thread_start(sleeping_worker, &args, &worker);
		if (sizeof(worker) != write(fds[1], &worker, sizeof(worker)))
			_exit(2);
		for (;;)
			pause();
	}

	close(fds[1]);

	pid_t worker = -1;

	ASSERT_EQ((ssize_t) sizeof(worker), read(fds[0], &worker, sizeof(worker)));
	close(fds[0]);
	ASSERT_LT(0, worker);
	EXPECT_FALSE(mvk_test::ended_within(worker, 100)) << "the worker runs while its parent does";

	kill(parent, SIGKILL);
	waitpid(parent, NULL, 0);

	bool ended = mvk_test::ended_within(worker, 2000);

	EXPECT_TRUE(ended);
	if (!ended)
		kill(worker, SIGKILL);
}

/* the parent may die between the fork and the request to follow it */
TEST(Threads, child_of_a_parent_already_gone_ends_at_once)
{
	forked_result r = run_forked(
	    []()
	    {
		    mvk_child_end_with_parent(getppid() + 1);
		    return 0;
	    });

	EXPECT_TRUE(r.exited_with(EXIT_FAILURE));

	r = run_forked(
	    []()
	    {
		    mvk_child_end_with_parent(getppid());
		    return 0;
	    });

	EXPECT_TRUE(r.exited_with(0));
}

TEST(Threads, child_fork_restores_mask_and_resets_sigchld)
{
	forked_result r = run_forked(
	    []
	    {
		    struct sigaction action, current;
		    sigset_t after;
		    pid_t pid;

		    memset(&action, 0, sizeof(action));
		    action.sa_handler = ignore_signal;
		    action.sa_flags = SA_RESTART;
		    sigaction(SIGCHLD, &action, NULL);

		    mvk_child_fork(&pid);
		    sigprocmask(SIG_SETMASK, NULL, &after);
		    if (0 == pid)
		    {
			    sigaction(SIGCHLD, NULL, &current);
			    _exit(SIG_DFL == current.sa_handler && 0 == sigismember(&after, SIGTERM) ? 0 : 5);
		    }

		    if (0 != sigismember(&after, SIGTERM) || 0 != sigismember(&after, SIGCHLD))
			    return 1;

		    sigaction(SIGCHLD, NULL, &current);
		    if (ignore_signal != current.sa_handler)
			    return 2;

		    return mvk_thread_wait(pid);
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
}
} // namespace
