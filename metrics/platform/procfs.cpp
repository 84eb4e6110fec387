/* Per-process information and usage records built from Linux /proc: the state, times
 * and short name from /proc/<pid>/stat, the users and sizes from /proc/<pid>/status,
 * the argument summary from /proc/<pid>/cmdline. */
#include "metrics/platform/procfs.h"
#include "common/common.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr size_t path_size = 64;
constexpr size_t stat_size = 4096;

struct state_row_t
{
	char linux_state;
	char state;
	char sname;
};

/* Linux does not tell running from runnable, so both are runnable here; an
 * uninterruptible sleep and an idle kernel thread are sleeps all the same */
constexpr state_row_t state_rows[] = {
    {'R', SRUN, 'R'},   {'S', SSLEEP, 'S'}, {'D', SSLEEP, 'S'}, {'I', SSLEEP, 'S'},
    {'Z', SZOMB, 'Z'},  {'X', SZOMB, 'Z'},  {'T', SSTOP, 'T'},  {'t', SSTOP, 'T'},
    {'W', SSLEEP, 'S'}, {'P', SSLEEP, 'S'}, {'K', SSLEEP, 'S'}, {'x', SZOMB, 'Z'},
};

/* the whole of a small /proc file, zero-terminated; -1 with errno set */
int read_file(const char *entry, const char *file, char *buf, size_t size, size_t *length)
{
	char path[path_size];
	size_t got = 0;
	int fd, saved, ret = -1;

	/* the entry names a directory under /proc and nothing else */
	if ('\0' == *entry || NULL != strchr(entry, '/'))
	{
		errno = EINVAL;
		return -1;
	}

	mvk_snprintf(path, sizeof(path), "/proc/%s/%s", entry, file);

	if (-1 == (fd = open(path, O_RDONLY | O_CLOEXEC)))
		return -1;

	for (;;)
	{
		ssize_t n = read(fd, buf + got, size - 1 - got);

		if (0 > n && EINTR == errno)
			continue;

		if (0 > n)
			break;

		if (0 == n || size - 1 == (got += (size_t) n))
		{
			ret = 0;
			break;
		}
	}

	saved = errno;
	close(fd);
	errno = saved;

	buf[got] = '\0';
	*length = got;

	return ret;
}

long clock_ticks(void)
{
	long hz = sysconf(_SC_CLK_TCK);

	return 0 < hz ? hz : 100;
}

/* Boot time in seconds: the start of a process is counted in ticks from it. It does
 * not change while the system runs, so one read serves the process's lifetime. */
time_t boot_time(void)
{
	static time_t btime = -1;

	if (-1 == btime)
	{
		char line[256];
		FILE *f;

		if (NULL != (f = fopen("/proc/stat", "r")))
		{
			while (NULL != fgets(line, sizeof(line), f))
			{
				if (0 == strncmp(line, "btime ", 6))
				{
					btime = (time_t) strtoll(line + 6, NULL, 10);
					break;
				}
			}

			fclose(f);
		}

		if (-1 == btime)
			return 0;
	}

	return btime;
}

void ticks_to_timestruc(unsigned long long ticks, timestruc_t *ts)
{
	long hz = clock_ticks();

	ts->tv_sec = (time_t) (ticks / (unsigned long long) hz);
	ts->tv_nsec = (long) ((ticks % (unsigned long long) hz) * 1000000000ULL / (unsigned long long) hz);
}

/* the fields after the command name, whose closing parenthesis is the last one on the
 * line since the name itself may hold any character */
struct stat_line_t
{
	char comm[PRFNSZ];
	char state;
	int ppid;
	unsigned long long utime;
	unsigned long long stime;
	unsigned long long starttime;
};

int parse_stat(char *buf, stat_line_t *st)
{
	char *open_paren, *close_paren;
	size_t len;

	if (NULL == (open_paren = strchr(buf, '(')) || NULL == (close_paren = strrchr(buf, ')')) ||
	    close_paren < open_paren)
	{
		errno = EINVAL;
		return -1;
	}

	len = MIN((size_t) (close_paren - open_paren - 1), sizeof(st->comm) - 1);
	memcpy(st->comm, open_paren + 1, len);
	st->comm[len] = '\0';

	/* state, ppid, pgrp, session, tty, tpgid, flags, four fault counters, utime, stime,
	 * cutime, cstime, priority, nice, threads, itrealvalue, starttime */
	if (5 != sscanf(close_paren + 1,
	                " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
	                &st->state, &st->ppid, &st->utime, &st->stime, &st->starttime))
	{
		errno = EINVAL;
		return -1;
	}

	return 0;
}

int read_stat(const char *entry, stat_line_t *st)
{
	char buf[stat_size];
	size_t len;

	if (0 != read_file(entry, "stat", buf, sizeof(buf), &len))
		return -1;

	return parse_stat(buf, st);
}

/* the real and effective user and the memory sizes; a zombie or a kernel thread has
 * no memory lines and keeps the sizes at 0 */
struct status_t
{
	uid_t uid;
	uid_t euid;
	unsigned long long vmsize_kib;
	unsigned long long vmrss_kib;
	bool has_uid;
};

int read_status(const char *entry, status_t *status)
{
	char buf[stat_size];
	const char *line;
	size_t len;

	memset(status, 0, sizeof(*status));

	if (0 != read_file(entry, "status", buf, sizeof(buf), &len))
		return -1;

	for (line = buf; NULL != line; line = strchr(line, '\n'))
	{
		unsigned long real, effective;

		if ('\n' == *line)
			line++;

		if (2 == sscanf(line, "Uid: %lu %lu", &real, &effective))
		{
			status->uid = (uid_t) real;
			status->euid = (uid_t) effective;
			status->has_uid = true;
		}
		else if (1 == sscanf(line, "VmSize: %llu", &status->vmsize_kib))
			continue;
		else
			sscanf(line, "VmRSS: %llu", &status->vmrss_kib);
	}

	if (!status->has_uid)
	{
		errno = EINVAL;
		return -1;
	}

	return 0;
}

/* the first bytes of the argument list joined by spaces, or the short name in brackets
 * for a process without arguments, as the kernel's own threads are */
void read_psargs(const char *entry, const char *comm, char *psargs, size_t size)
{
	char buf[PRARGSZ];
	size_t len;

	if (0 == read_file(entry, "cmdline", buf, sizeof(buf), &len) && 0 < len)
	{
		while (0 < len && '\0' == buf[len - 1])
			len--;

		for (size_t i = 0; i < len; i++)
		{
			if ('\0' == buf[i])
				buf[i] = ' ';
		}

		buf[len] = '\0';
		mvk_strlcpy(psargs, buf, size);
	}
	else
		mvk_snprintf(psargs, size, "[%s]", comm);
}

uint16_t memory_share(unsigned long long rss_bytes)
{
	long pages = sysconf(_SC_PHYS_PAGES), pagesize = sysconf(_SC_PAGESIZE);
	double total, share;

	if (0 >= pages || 0 >= pagesize)
		return 0;

	total = (double) pages * (double) pagesize;
	share = (double) rss_bytes / total * 0x8000;

	return (uint16_t) MIN(share, (double) 0x8000);
}
} // namespace

extern "C"
{
	int mvk_psinfo_read(const char *entry, psinfo_t *psinfo)
	{
		stat_line_t st;
		status_t status;

		memset(psinfo, 0, sizeof(*psinfo));

		if (0 != read_stat(entry, &st) || 0 != read_status(entry, &status))
			return -1;

		psinfo->pr_pid = (pid_t) strtol(entry, NULL, 10);
		psinfo->pr_ppid = (pid_t) st.ppid;
		psinfo->pr_uid = status.uid;
		psinfo->pr_euid = status.euid;

		/* the status lines sum every kind of resident page; the stat line's count lags
		 * behind them */
		psinfo->pr_size = (size_t) status.vmsize_kib;
		psinfo->pr_rssize = (size_t) status.vmrss_kib;
		psinfo->pr_pctmem = memory_share(status.vmrss_kib * 1024);

		ticks_to_timestruc(st.starttime, &psinfo->pr_start);
		psinfo->pr_start.tv_sec += boot_time();

		mvk_strlcpy(psinfo->pr_fname, st.comm, sizeof(psinfo->pr_fname));
		read_psargs(entry, st.comm, psinfo->pr_psargs, sizeof(psinfo->pr_psargs));

		psinfo->pr_zoneid = getzoneid();

		for (const state_row_t &row : state_rows)
		{
			if (row.linux_state == st.state)
			{
				psinfo->pr_lwp.pr_state = row.state;
				psinfo->pr_lwp.pr_sname = row.sname;
				break;
			}
		}

		return 0;
	}

	int mvk_prusage_read(const char *entry, prusage_t *usage)
	{
		stat_line_t st;

		memset(usage, 0, sizeof(*usage));

		if (0 != read_stat(entry, &st))
			return -1;

		ticks_to_timestruc(st.utime, &usage->pr_utime);
		ticks_to_timestruc(st.stime, &usage->pr_stime);

		return 0;
	}
}
