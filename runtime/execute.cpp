#include "runtime/execute.h"

#include "common/common.h"
#include "common/numbers.h"
#include "comms/tls_psk.h"
#include "runtime/log_sink.h"
#include "runtime/setproctitle.h"
#include "runtime/threads.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define PIPE_BUFFER_SIZE 4096
#define MAX_EXECUTE_OUTPUT_LEN (16 * MVK_MEBIBYTE - 1)

/* how long a timed-out command's group may take to end on SIGTERM before SIGKILL */
#define TIMEOUT_KILL_GRACE_MS 1000
#define TIMEOUT_KILL_POLL_MS 10

/* cleared for the rest of the process once the system refuses WCONTINUED */
static int waitpid_continued = WCONTINUED;

/* The command must start as if from a clean shell: no handler or ignored signal of the
 * agent (an ignored SIGPIPE would make "cmd | head" run forever) and no blocked signal. */
static void reset_signal_state(void)
{
	struct sigaction action;
	sigset_t empty;

	memset(&action, 0, sizeof(action));
	action.sa_handler = SIG_DFL;
	sigemptyset(&action.sa_mask);

	for (int sig = 1; sig < NSIG; sig++)
	{
		if (SIGKILL != sig && SIGSTOP != sig)
			sigaction(sig, &action, NULL);
	}

	sigemptyset(&empty);
	sigprocmask(SIG_SETMASK, &empty, NULL);
}

/* A command, above all a detached one, must not keep the agent's sockets or files open.
 * Marking rather than closing keeps descriptors this child still writes to (the log, the
 * kept standard streams) usable until the exec. */
static void set_cloexec_above_stderr(void)
{
	DIR *dir;
	long max_fd;

	if (0 == close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC))
		return;

	if (NULL != (dir = opendir("/proc/self/fd")))
	{
		int dir_fd = dirfd(dir);
		struct dirent *entry;

		while (NULL != (entry = readdir(dir)))
		{
			int fd = atoi(entry->d_name);

			if (STDERR_FILENO < fd && dir_fd != fd)
				fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
		}

		closedir(dir);
		return;
	}

	if (0 > (max_fd = sysconf(_SC_OPEN_MAX)))
		max_fd = 1024;

	for (int fd = STDERR_FILENO + 1; fd < max_fd; fd++)
		fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

static void exec_shell(const char *command)
{
	reset_signal_state();
	set_cloexec_above_stderr();
	execl("/bin/sh", "sh", "-c", command, (char *) NULL);
}

static int keep_stream(int fd, const char *name)
{
	int copy;

	if (-1 == (copy = dup(fd)))
	{
		mvk_log(LOG_LEVEL_ERR, "%s(): failed to duplicate %s: %s", "mvk_popen", name,
		        mvk_strerror(errno));
		_exit(EXIT_FAILURE);
	}

	if (-1 == fcntl(copy, F_SETFD, FD_CLOEXEC))
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "%s(): failed to set the FD_CLOEXEC file descriptor flag on %s: %s", "mvk_popen",
		        name, mvk_strerror(errno));
	}

	return copy;
}

static void run_popen_child(int fd[2], const char *command, const char *dir)
{
	int stdout_orig, stderr_orig;

	close(fd[0]);

	/* a group of its own, so that a time-out reaches every process the command started */
	if (-1 == setpgid(0, 0))
	{
		mvk_log(LOG_LEVEL_ERR, "%s(): failed to create a process group: %s", "mvk_popen",
		        mvk_strerror(errno));
		_exit(EXIT_FAILURE);
	}

	mvk_log(LOG_LEVEL_DEBUG, "%s(): executing script", "mvk_popen");

	stdout_orig = keep_stream(STDOUT_FILENO, "stdout");
	stderr_orig = keep_stream(STDERR_FILENO, "stderr");

	dup2(fd[1], STDOUT_FILENO);
	dup2(fd[1], STDERR_FILENO);
	close(fd[1]);

	if (NULL != dir && 0 != chdir(dir))
	{
		/* standard error is the pipe now: the caller reads this as the command's output */
		dprintf(STDERR_FILENO, "cannot change directory to UserParameterDir: %s\n",
		        mvk_strerror(errno));
		_exit(EXIT_FAILURE);
	}

	exec_shell(command);

	dup2(stdout_orig, STDOUT_FILENO);
	dup2(stderr_orig, STDERR_FILENO);
	close(stdout_orig);
	close(stderr_orig);

	mvk_log(LOG_LEVEL_WARNING, "execl() failed for [%s]: %s", command, mvk_strerror(errno));
	_exit(EXIT_FAILURE);
}

int mvk_popen(pid_t *pid, const char *command, const char *dir)
{
	int fd[2], dir_fd, saved_errno;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() command:'%s'", "mvk_popen", command);

	if (NULL != dir)
	{
		if (-1 == (dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
			return -1;

		if (-1 == close(dir_fd))
			return -1;
	}

	if (-1 == pipe2(fd, O_CLOEXEC))
		return -1;

	if (-1 == (*pid = mvk_fork()))
	{
		saved_errno = errno;
		close(fd[0]);
		close(fd[1]);
		errno = saved_errno;
		return -1;
	}

	if (0 != *pid)
	{
		/* the child does the same; whichever comes first, the group exists on return */
		setpgid(*pid, *pid);
		close(fd[1]);
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():%d", "mvk_popen", fd[0]);
		return fd[0];
	}

	run_popen_child(fd, command, dir);

	return -1;
}

int mvk_waitpid(pid_t pid, int *status)
{
	int rc, result = 0, saved_errno = 0;

	mvk_log(LOG_LEVEL_DEBUG, "In %s()", "mvk_waitpid");

	for (;;)
	{
		if (-1 == (rc = waitpid(pid, &result, WUNTRACED | waitpid_continued)))
		{
			if (EINVAL == errno && 0 != waitpid_continued)
			{
				waitpid_continued = 0;
				continue;
			}

			saved_errno = errno;
			mvk_log(LOG_LEVEL_DEBUG, "%s() waitpid failure: %s", "mvk_waitpid",
			        mvk_strerror(errno));
			break;
		}

		if (WIFEXITED(result))
			mvk_log(LOG_LEVEL_DEBUG, "%s() exited, status:%d", "mvk_waitpid",
			        WEXITSTATUS(result));
		else if (WIFSIGNALED(result))
			mvk_log(LOG_LEVEL_DEBUG, "%s() killed by signal %d", "mvk_waitpid", WTERMSIG(result));
		else if (WIFSTOPPED(result))
			mvk_log(LOG_LEVEL_DEBUG, "%s() stopped by signal %d", "mvk_waitpid",
			        WSTOPSIG(result));
		else if (WIFCONTINUED(result))
			mvk_log(LOG_LEVEL_DEBUG, "%s() continued", "mvk_waitpid");

		if (WIFEXITED(result) || WIFSIGNALED(result))
			break;
	}

	if (NULL != status)
		*status = result;

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%d", "mvk_waitpid", rc);

	/* the caller tells a time-out from other failures by errno */
	if (-1 == rc)
		errno = saved_errno;

	return rc;
}

/* Asks the group to end, then makes sure it does: a command that ignores SIGTERM must
 * not hold the caller past its time-out. The leader is only peeked at (WNOWAIT), so it
 * stays a zombie and its pid cannot be reused as a group id before SIGKILL is sent. */
static void kill_process_group(pid_t pid, const char *command)
{
	struct timespec pause = {0, TIMEOUT_KILL_POLL_MS * 1000000L};
	siginfo_t info;

	if (-1 == kill(-pid, SIGTERM))
		mvk_log(LOG_LEVEL_ERR, "failed to kill [%s]: %s", command, mvk_strerror(errno));

	for (int waited = 0; waited < TIMEOUT_KILL_GRACE_MS; waited += TIMEOUT_KILL_POLL_MS)
	{
		memset(&info, 0, sizeof(info));

		if (-1 == waitid(P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT))
		{
			if (EINTR == errno)
				continue;

			break;
		}

		if (0 != info.si_pid)
			break;

		nanosleep(&pause, NULL);
	}

	kill(-pid, SIGKILL);
}

/* A member of the command's group that lives as long as the caller does. A caller
 * killed outright cannot end the command, and once it is gone nobody outside the group
 * may: the command's leader goes to init, and after it is reaped its group id can be
 * handed to someone else. A member can, since a group id is never reused while a member
 * lives: the caller's death wakes this process, which kills its own group. */
[[noreturn]] static void watch_group(pid_t caller, pid_t group, const char *command)
{
	sigset_t all, hang_up;

	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, NULL);
	mvk_tls_free_on_signal();

	if (-1 == setpgid(0, group) || -1 == prctl(PR_SET_PDEATHSIG, SIGHUP))
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot watch the process group of [%s]: %s", command,
		        mvk_strerror(errno));
		_exit(EXIT_FAILURE);
	}

	mvk_setproctitle("command group %d watch", (int) group);
	close_range(0, ~0U, 0);

	sigemptyset(&hang_up);
	sigaddset(&hang_up, SIGHUP);

	/* SIGHUP stays blocked, so one that comes before the wait is not lost */
	while (getppid() == caller)
		sigwaitinfo(&hang_up, NULL);

	kill(0, SIGKILL);
	_exit(EXIT_FAILURE);
}

/* the watcher's pid, or -1 when there is none; the command runs either way */
static pid_t start_watch(pid_t group, const char *command)
{
	pid_t caller = getpid(), watcher;

	if (-1 == (watcher = mvk_fork()))
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot watch the process group of [%s]: %s", command,
		        mvk_strerror(errno));
		return -1;
	}

	if (0 == watcher)
		watch_group(caller, group, command);

	return watcher;
}

/* once the command has been reaped: the watcher is what keeps the group id from being
 * reused, so the record of the group goes before the watcher is reaped */
static void end_watch(pid_t watcher)
{
	if (-1 != watcher)
		kill(watcher, SIGKILL);

	mvk_command_group_set(0);

	if (-1 != watcher)
	{
		while (-1 == waitpid(watcher, NULL, 0) && EINTR == errno)
			;
	}
}

static void block_user_signals(sigset_t *orig_mask)
{
	sigset_t mask;

	if (0 > sigemptyset(&mask))
		mvk_log(LOG_LEVEL_WARNING, "cannot initialize signal set: %s", mvk_strerror(errno));

	if (0 > sigaddset(&mask, SIGUSR1))
		mvk_log(LOG_LEVEL_WARNING, "cannot add SIGUSR1 signal to signal mask: %s",
		        mvk_strerror(errno));

	if (0 > sigaddset(&mask, SIGUSR2))
		mvk_log(LOG_LEVEL_WARNING, "cannot add SIGUSR2 signal to signal mask: %s",
		        mvk_strerror(errno));

	if (0 > sigprocmask(SIG_BLOCK, &mask, orig_mask))
		mvk_log(LOG_LEVEL_WARNING, "cannot set signal mask to block the signal: %s",
		        mvk_strerror(errno));
}

/* fills the output block from the pipe; 1 when the output limit stopped the reading */
static int read_output(int fd, char **buffer, size_t *buf_size, size_t *offset, ssize_t *rc)
{
	char piece[PIPE_BUFFER_SIZE];
	size_t total = 0;

	while (0 < (*rc = read(fd, piece, sizeof(piece) - 1)))
	{
		/* counted in bytes read, so that zero bytes in the output cannot evade it */
		if (MAX_EXECUTE_OUTPUT_LEN < total + (size_t) *rc)
			return 1;

		total += (size_t) *rc;
		piece[*rc] = '\0';
		mvk_strcpy_alloc(buffer, buf_size, offset, piece);
	}

	return 0;
}

static int status_result(int status, const char *buffer, char *error, size_t max_error_len,
                         unsigned char flag)
{
	if (WIFEXITED(status) && (MVK_EXIT_CODE_CHECKS_ENABLED != flag || 0 == WEXITSTATUS(status)))
		return SUCCEED;

	if ('\0' != *buffer)
	{
		mvk_strlcpy(error, buffer, max_error_len);
		return FAIL;
	}

	if (WIFEXITED(status))
	{
		mvk_snprintf(error, max_error_len, "Process exited with code: %d.", WEXITSTATUS(status));
		return FAIL;
	}

	if (WIFSIGNALED(status))
	{
		mvk_snprintf(error, max_error_len, "Process killed by signal: %d.", WTERMSIG(status));
		return SIG_ERROR;
	}

	mvk_strlcpy(error, "Process terminated unexpectedly.", max_error_len);

	return FAIL;
}

int mvk_execute(const char *command, char **output, char *error, size_t max_error_len, int timeout,
                unsigned char flag, const char *dir)
{
	size_t buf_size = PIPE_BUFFER_SIZE, offset = 0;
	int ret = FAIL, fd, status = 0;
	pid_t pid, watcher = -1;
	char *buffer;
	sigset_t orig_mask, ending, before_start;

	*error = '\0';

	if (NULL != output)
		mvk_free(*output);

	buffer = (char *) mvk_malloc(NULL, buf_size);
	*buffer = '\0';

	block_user_signals(&orig_mask);
	mvk_alarm_on((unsigned int) timeout);

	/* a signal that ends this process must find the command's group recorded and
	 * watched, or the command would outlive it */
	sigemptyset(&ending);
	sigaddset(&ending, SIGHUP);
	sigaddset(&ending, SIGTERM);
	sigaddset(&ending, SIGINT);
	sigaddset(&ending, SIGQUIT);
	sigprocmask(SIG_BLOCK, &ending, &before_start);

	if (-1 != (fd = mvk_popen(&pid, command, dir)))
	{
		mvk_command_group_set(pid);
		watcher = start_watch(pid, command);
	}

	sigprocmask(SIG_SETMASK, &before_start, NULL);

	if (-1 != fd)
	{
		ssize_t rc;
		int limit_reached, read_errno;

		limit_reached = read_output(fd, &buffer, &buf_size, &offset, &rc);
		read_errno = errno;
		close(fd);
		errno = read_errno;

		if (-1 == rc || -1 == mvk_waitpid(pid, &status))
		{
			if (EINTR == errno)
			{
				if (SUCCEED == mvk_alarm_timed_out())
					ret = TIMEOUT_ERROR;
				else
				{
					ret = SIG_ERROR;
					mvk_strlcpy(error, "Signal received while executing a shell script.",
					            max_error_len);
				}
			}
			else
			{
				mvk_snprintf(error, max_error_len, "mvk_waitpid() failed: %s",
				             mvk_strerror(errno));
				ret = FAIL;
			}

			kill_process_group(pid, command);
			mvk_waitpid(pid, &status);
		}
		else if (1 == limit_reached)
		{
			mvk_log(LOG_LEVEL_ERR, "command output exceeded limit of %d KB",
			        (MAX_EXECUTE_OUTPUT_LEN + 1) / MVK_KIBIBYTE);
			ret = FAIL;
		}
		else
			ret = status_result(status, buffer, error, max_error_len, flag);

		end_watch(watcher);
	}
	else
		mvk_strlcpy(error, mvk_strerror(errno), max_error_len);

	mvk_alarm_off();

	if (0 > sigprocmask(SIG_SETMASK, &orig_mask, NULL))
		mvk_log(LOG_LEVEL_WARNING, "cannot restore signal mask: %s", mvk_strerror(errno));

	if (TIMEOUT_ERROR == ret)
		mvk_strlcpy(error, "Timeout while executing a shell script.", max_error_len);

	if ('\0' != *error)
		mvk_log(LOG_LEVEL_WARNING, "Failed to execute command \"%s\": %s", command, error);

	if (SUCCEED != ret || NULL == output)
		mvk_free(buffer);

	if (NULL != output)
		*output = buffer;

	return ret;
}

int mvk_execute_nowait(const char *command)
{
	pid_t pid;

	if (-1 == (pid = mvk_fork()))
	{
		mvk_log(LOG_LEVEL_WARNING, "first fork() failed for executing [%s]: %s", command,
		        mvk_strerror(errno));
		return FAIL;
	}

	if (0 != pid)
	{
		/* the first child ends at once; reaping it leaves no zombie behind */
		while (-1 == waitpid(pid, NULL, 0) && EINTR == errno)
			;

		return SUCCEED;
	}

	if (-1 == (pid = mvk_fork()))
	{
		mvk_log(LOG_LEVEL_WARNING, "second fork() failed for executing [%s]: %s", command,
		        mvk_strerror(errno));
		_exit(EXIT_SUCCESS);
	}

	if (0 != pid)
	{
		/* the grandchild goes to init once this process ends, so the agent never waits */
		waitpid(pid, NULL, WNOHANG);
		_exit(EXIT_SUCCESS);
	}

	mvk_redirect_stdio(NULL);
	exec_shell(command);

	mvk_log(LOG_LEVEL_WARNING, "execl() failed for [%s]: %s", command, mvk_strerror(errno));
	_exit(EXIT_SUCCESS);
}
