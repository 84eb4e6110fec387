/* Test-only harness for code that signals, forks or ends processes: the body runs in a
 * forked child with a process group of its own, and every line it (or its own children)
 * logs comes back through a pipe for the test to compare. */
#ifndef MVK_TESTS_SUPPORT_FORKED_H
#define MVK_TESTS_SUPPORT_FORKED_H

#include "common/common.h"

#include "tests/support/log_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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

/* The body's return value is the child's exit status; a body that hangs is ended by an
 * alarm after 20 seconds. */
template <typename F>
forked_result run_forked(F body, int level = LOG_LEVEL_TRACE)
{
	forked_result result = {0, {}};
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
		alarm(20);
		forked_log_fd() = fd[1];
		mvk_init_library_common(forked_sink, test_progname, NULL);
		mvk_set_log_level(level);
		_exit(body());
	}

	close(fd[1]);
	while (0 < (n = read(fd[0], buf, sizeof(buf))))
		text.append(buf, (size_t) n);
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
