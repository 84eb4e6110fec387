/* Test-only views of other processes through /proc: whether one has ended and which
 * members of a process group still run. A zombie counts as ended, since the init that
 * should reap it may never do so in a container. */
#ifndef MVK_TESTS_SUPPORT_PROCESS_STATE_H
#define MVK_TESTS_SUPPORT_PROCESS_STATE_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace mvk_test
{
struct process_stat
{
	char state;
	pid_t ppid;
	pid_t pgid;
};

/* false when the process is gone */
inline bool read_process_stat(pid_t pid, process_stat *stat)
{
	char path[64], line[1024];
	FILE *f;
	size_t len;
	const char *paren = NULL;
	int ppid, pgid;

	snprintf(path, sizeof(path), "/proc/%d/stat", (int) pid);
	if (NULL == (f = fopen(path, "r")))
		return false;

	len = fread(line, 1, sizeof(line) - 1, f);
	fclose(f);
	line[len] = '\0';

	/* the command name in brackets may itself hold brackets and blanks */
	for (const char *p = line; NULL != (p = strchr(p, ')')); p++)
		paren = p;

	if (NULL == paren || 3 != sscanf(paren + 1, " %c %d %d", &stat->state, &ppid, &pgid))
		return false;

	stat->ppid = (pid_t) ppid;
	stat->pgid = (pid_t) pgid;

	return true;
}

inline bool process_ended(pid_t pid)
{
	process_stat stat;

	return !read_process_stat(pid, &stat) || 'Z' == stat.state;
}

inline bool ended_within(pid_t pid, int milliseconds)
{
	for (int waited = 0; waited < milliseconds; waited += 10)
	{
		if (process_ended(pid))
			return true;
		usleep(10000);
	}

	return process_ended(pid);
}

inline std::vector<pid_t> live_group_members(pid_t pgid)
{
	std::vector<pid_t> members;
	DIR *proc = opendir("/proc");
	struct dirent *entry;

	while (NULL != proc && NULL != (entry = readdir(proc)))
	{
		pid_t pid = (pid_t) atoi(entry->d_name);
		process_stat stat;

		if (0 < pid && read_process_stat(pid, &stat) && pgid == stat.pgid && 'Z' != stat.state)
			members.push_back(pid);
	}

	if (NULL != proc)
		closedir(proc);

	return members;
}

inline bool group_ended_within(pid_t pgid, int milliseconds)
{
	for (int waited = 0; waited < milliseconds; waited += 20)
	{
		if (live_group_members(pgid).empty())
			return true;
		usleep(20000);
	}

	return live_group_members(pgid).empty();
}
} // namespace mvk_test

#endif
