/* Test-only harness for code that signals, forks or ends processes: the body runs in a
 * forked child with a process group of its own, and every line it (or its own children)
 * logs comes back through a pipe for the test to compare. */
#ifndef MVK_TESTS_SUPPORT_FORKED_H
#define MVK_TESTS_SUPPORT_FORKED_H

#include "common/common.h"

#include "tests/support/log_capture.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace mvk_test
{
inline int &forked_log_fd()
{
	static int fd = -1;
	return fd;
}

/* one write per line, so lines of several processes never interleave */
inline void forked_sink(int level, const char *fmt, va_list args)
{
	char buf[4096];
	int len = snprintf(buf, sizeof(buf), "%d ", level);

	len += vsnprintf(buf + len, sizeof(buf) - (size_t) len - 1, fmt, args);
	if ((int) sizeof(buf) - 1 < len)
		len = (int) sizeof(buf) - 1;
	buf[len++] = '\n';

	if (len != write(forked_log_fd(), buf, (size_t) len))
		_exit(99);
}

struct forked_result
{
	int status;
	bool timed_out; /* killed by the parent past forked_limit_seconds */
	std::vector<logged_line> log;

	bool exited_with(int code) const
	{
		return WIFEXITED(status) && code == WEXITSTATUS(status);
	}

	bool killed_by(int sig) const
	{
		return WIFSIGNALED(status) && sig == WTERMSIG(status);
	}

	/* index of the first line holding the text, or -1 */
	int find(const std::string &text, int level = -1) const
	{
		for (size_t i = 0; i < log.size(); i++)
		{
			if (std::string::npos != log[i].text.find(text) &&
			    (-1 == level || level == log[i].level))
				return (int) i;
		}
		return -1;
	}
};

/* how long a body may run before the parent kills its process group */
constexpr int forked_limit_seconds = 20;

/* The body's return value is the child's exit status. A body that hangs is killed, with
 * its process group, by the parent once forked_limit_seconds have passed: the result then
 * says timed_out and the status is that of SIGKILL. The limit is kept by the parent, not
 * by an alarm in the child, so the code under test has the alarm to itself: its own
 * time-outs neither cancel the limit nor are taken for it. */
template <typename F>
forked_result run_forked(F body, int level = LOG_LEVEL_TRACE)
{
	forked_result result = {0, false, {}};
	std::string text;
	char buf[4096];
	ssize_t n;
	int fd[2];
	pid_t pid;

	if (0 != pipe(fd) || -1 == (pid = fork()))
	{
		result.status = -1;
		return result;
	}

	if (0 == pid)
	{
		close(fd[0]);
		setpgid(0, 0);
		forked_log_fd() = fd[1];
		mvk_init_library_common(forked_sink, test_progname, NULL);
		mvk_set_log_level(level);
		_exit(body());
	}

	close(fd[1]);

	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(forked_limit_seconds);

	for (;;)
	{
		struct pollfd p = {fd[0], POLLIN, 0};
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());

		if (0 >= left.count())
		{
			result.timed_out = true;
			kill(-pid, SIGKILL);
			kill(pid, SIGKILL);
			break;
		}

		if (0 > poll(&p, 1, (int) left.count()))
		{
			if (EINTR == errno)
				continue;

			break;
		}

		if (0 == p.revents)
			continue;

		if (0 < (n = read(fd[0], buf, sizeof(buf))))
			text.append(buf, (size_t) n);
		else if (0 == n || EINTR != errno)
			break;
	}

	close(fd[0]);

	while (-1 == waitpid(pid, &result.status, 0) && EINTR == errno)
		;

	for (size_t start = 0, end; start < text.size(); start = end + 1)
	{
		if (std::string::npos == (end = text.find('\n', start)))
			end = text.size();

		std::string line = text.substr(start, end - start);
		size_t space = line.find(' ');

		result.log.push_back(
		    {atoi(line.c_str()), std::string::npos == space ? "" : line.substr(space + 1)});
	}

	return result;
}
} // namespace mvk_test

#endif
