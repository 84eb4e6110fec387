#include "runtime/threads.h"

#include "common/common.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* Kept here rather than with command execution: every way a process ends at once (the
 * hang-up of a worker, a crash) must reach it, in each program that has those handlers. */
static volatile sig_atomic_t command_group = 0;

pid_t mvk_fork(void)
{
	/* unflushed output would otherwise be written once by each process */
	fflush(stdout);
	fflush(stderr);

	return fork();
}

void mvk_child_end_with_parent(pid_t parent)
{
	/* Without this a worker outlives a main process killed outright: it keeps the
	 * listening socket and the shared memory, and a new start cannot bind. The parent
	 * may already have died before the request took effect, so that is checked after. */
	if (-1 == prctl(PR_SET_PDEATHSIG, SIGKILL) || getppid() != parent)
		_exit(EXIT_FAILURE);
}

void mvk_child_fork(pid_t *pid)
{
	pid_t parent = getpid();
	sigset_t mask, orig_mask;

	/* Signals that arrive during the fork stay pending until the mask is restored, so
	 * neither process runs a handler while the child is half set up. */
	sigemptyset(&mask);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGUSR2);
	sigaddset(&mask, SIGHUP);
	sigaddset(&mask, SIGINT);
	sigaddset(&mask, SIGQUIT);
	sigaddset(&mask, SIGCHLD);

	sigprocmask(SIG_BLOCK, &mask, &orig_mask);

	*pid = mvk_fork();

	if (0 == *pid)
		mvk_child_end_with_parent(parent);

	sigprocmask(SIG_SETMASK, &orig_mask, NULL);

	/* a worker's own children are none of the main process's business */
	if (0 == *pid)
		signal(SIGCHLD, SIG_DFL);
}

int mvk_is_child_pid(pid_t pid, const pid_t *child_pids, size_t count)
{
	if (NULL == child_pids)
		return FAIL;

	for (size_t i = 0; i < count; i++)
	{
		if (child_pids[i] == pid)
			return SUCCEED;
	}

	return FAIL;
}

void mvk_command_group_set(pid_t pgid)
{
	command_group = (sig_atomic_t) pgid;
}

void mvk_command_group_end(void)
{
	pid_t pgid = (pid_t) command_group;

	/* the group may not get to clean up: the process that waits for it is ending now */
	if (0 < pgid)
		kill(-pgid, SIGKILL);
}

void mvk_thread_start(mvk_thread_entry_func_t handler, mvk_thread_args_t *args, pid_t *thread)
{
	mvk_child_fork(thread);

	if (0 == *thread)
	{
		handler(args);

		mvk_this_should_never_happen_backtrace();
		mvk_error(
		    "ERROR [file and function: <%s,%s>, revision:%s, line:%d] Something unexpected has just "
		    "happened.",
		    "threads.c", "mvk_thread_start", MVK_REVISION, 139);
		/* the parent's exit handlers are not this process's to run */
		_exit(EXIT_FAILURE);
	}
	else if (-1 == *thread)
	{
		mvk_error("failed to fork: %s", mvk_strerror(errno));
	}
}

int mvk_thread_wait(pid_t pid)
{
	int status = 0;

	while (-1 == waitpid(pid, &status, 0))
	{
		if (EINTR != errno)
		{
			mvk_error("Error waiting for process with PID %d: %s", (int) pid,
			          mvk_strerror(errno));
			return -1;
		}
	}

	return (status >> 8) & 0xff;
}

/* without a flags array every worker is in group 0 */
static int flag_of(const int *threads_flags, int i)
{
	return NULL == threads_flags ? 0 : threads_flags[i];
}

static void signal_pass(const pid_t *threads, const int *threads_flags, int threads_num, int ret, int group)
{
	for (int i = 0; i < threads_num; i++)
	{
		if (0 >= threads[i])
			continue;

		if (0 != ret)
			kill(threads[i], SIGHUP);
		else if (group == flag_of(threads_flags, i))
			kill(threads[i], SIGUSR2);
	}
}

static void wait_slot(pid_t *threads, int i)
{
	mvk_thread_wait(threads[i]);

	/* once reaped the pid may belong to anyone: never signal it again */
	threads[i] = 0;
}

void mvk_threads_kill_and_wait(pid_t *threads, const int *threads_flags, int threads_num, int ret)
{
	sigset_t set;

	/* the child-exit handler must not take the workers reaped here for dead ones */
	sigemptyset(&set);
	sigaddset(&set, SIGCHLD);
	sigprocmask(SIG_BLOCK, &set, NULL);

	if (NULL == threads)
		return;

	signal_pass(threads, threads_flags, threads_num, ret, 0);

	for (int group = 1; group <= 2; group++)
	{
		signal_pass(threads, threads_flags, threads_num, ret, group);

		for (int i = 0; i < threads_num; i++)
		{
			if (0 < threads[i] && group == flag_of(threads_flags, i))
				wait_slot(threads, i);
		}
	}

	for (int i = 0; i < threads_num; i++)
	{
		if (0 < threads[i])
			kill(threads[i], SIGHUP);
	}

	for (int i = 0; i < threads_num; i++)
	{
		if (0 < threads[i])
			wait_slot(threads, i);
	}
}

void mvk_pthread_init_attr(pthread_attr_t *attr)
{
	int err;

	if (0 != (err = pthread_attr_init(attr)))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot initialize thread attributes: %s", mvk_strerror(err));
		mvk_this_should_never_happen_backtrace();
		mvk_error(
		    "ERROR [file and function: <%s,%s>, revision:%s, line:%d] Something unexpected has just "
		    "happened.",
		    "threads.c", "mvk_pthread_init_attr", MVK_REVISION, 306);
		exit(EXIT_FAILURE);
	}
}
