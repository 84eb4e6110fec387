/* Reading processes from /proc and matching them against a selection. */
#include "metrics/proc_list.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/numbers.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr size_t path_size = 64;
constexpr size_t cmdline_initial_size = 1024;

/* the base name of the first argument, which holds the whole program name where the
 * kernel's short name is cut */
char *first_argument_name(const char *cmdline)
{
	const char *slash = strrchr(cmdline, '/');

	return mvk_strdup(NULL, NULL == slash ? cmdline : slash + 1);
}

/* arguments separated by zero bytes become one line with single spaces; the two zero
 * bytes that end the content stay */
char *join_arguments(const char *buf, size_t len)
{
	char *line = (char *) mvk_malloc(NULL, len);

	memcpy(line, buf, len);

	for (size_t i = 0; i + 2 < len; i++)
	{
		if ('\0' == line[i])
			line[i] = ' ';
	}

	return line;
}

int read_cpu_util(mvk_procstat_util_t *proc)
{
	char entry[path_size];
	psinfo_t psinfo;
	prusage_t usage;
	long hz = sysconf(_SC_CLK_TCK);

	mvk_snprintf(entry, sizeof(entry), "%d", proc->pid);

	if (0 != mvk_psinfo_read(entry, &psinfo) || 0 != mvk_prusage_read(entry, &usage))
	{
		proc->error = -errno;
		return FAIL;
	}

	proc->start_time = (uint64_t) psinfo.pr_start.tv_sec;
	proc->utime =
	    (uint64_t) (((double) usage.pr_utime.tv_sec * 1000000000 + (double) usage.pr_utime.tv_nsec) *
	                (double) hz / 1000000000);
	proc->stime =
	    (uint64_t) (((double) usage.pr_stime.tv_sec * 1000000000 + (double) usage.pr_stime.tv_nsec) *
	                (double) hz / 1000000000);

	return SUCCEED;
}
} // namespace

extern "C"
{
	int get_cmdline(FILE *f_cmd, char **line, size_t *line_offset)
	{
		size_t line_alloc = cmdline_initial_size, n;

		rewind(f_cmd);

		/* two spare bytes for the zero bytes that may be appended */
		*line = (char *) mvk_malloc(NULL, line_alloc + 2);
		*line_offset = 0;

		while (0 != (n = fread(*line + *line_offset, 1, line_alloc - *line_offset, f_cmd)))
		{
			*line_offset += n;

			if (0 != feof(f_cmd))
				break;

			if (*line_offset == line_alloc)
			{
				line_alloc *= 2;
				*line = (char *) mvk_realloc(*line, line_alloc + 2);
			}
		}

		if (0 != ferror(f_cmd))
		{
			mvk_free(*line);
			*line_offset = 0;
			return FAIL;
		}

		if (0 == *line_offset || '\0' != (*line)[*line_offset - 1])
			(*line)[(*line_offset)++] = '\0';

		if (1 == *line_offset || '\0' != (*line)[*line_offset - 2])
			(*line)[(*line_offset)++] = '\0';

		return SUCCEED;
	}

	int proc_get_process_info(const char *entry, unsigned int flags, mvk_sysinfo_proc_t *proc,
	                          psinfo_t *psinfo)
	{
		char path[path_size];
		psinfo_t psinfo_local;
		uint32_t pid;
		FILE *f_cmd;

		memset(proc, 0, sizeof(*proc));

		if (SUCCEED != mvk_is_uint_n_range(entry, SIZE_MAX, &pid, sizeof(pid), 0, UINT32_MAX))
			return FAIL;

		proc->pid = (int) pid;

		if (NULL == psinfo)
			psinfo = &psinfo_local;

		if (0 != mvk_psinfo_read(entry, psinfo))
			return FAIL;

		proc->zoneid = psinfo->pr_zoneid;

		if (0 != (flags & MVK_SYSINFO_PROC_USER))
			proc->uid = (int) psinfo->pr_uid;

		if (0 != (flags & MVK_SYSINFO_PROC_NAME))
			proc->name = mvk_strdup(NULL, psinfo->pr_fname);

		if (0 == (flags & (MVK_SYSINFO_PROC_NAME | MVK_SYSINFO_PROC_CMDLINE)))
			return SUCCEED;

		mvk_snprintf(path, sizeof(path), "/proc/%s/cmdline", entry);

		if (NULL != (f_cmd = fopen(path, "r")))
		{
			char *buf = NULL;
			size_t len;

			if (SUCCEED == get_cmdline(f_cmd, &buf, &len))
			{
				if (0 != (flags & MVK_SYSINFO_PROC_NAME))
					proc->name_arg0 = first_argument_name(buf);

				if (0 != (flags & MVK_SYSINFO_PROC_CMDLINE))
					proc->cmdline = join_arguments(buf, len);

				mvk_free(buf);
			}

			fclose(f_cmd);
		}

		if (0 != (flags & MVK_SYSINFO_PROC_CMDLINE) && NULL == proc->cmdline)
			proc->cmdline = mvk_strdup(NULL, psinfo->pr_psargs);

		return SUCCEED;
	}

	int proc_match_user(const mvk_sysinfo_proc_t *proc, const struct passwd *usrinfo)
	{
		if (NULL != usrinfo && (uid_t) proc->uid != usrinfo->pw_uid)
			return FAIL;

		return SUCCEED;
	}

	int proc_match_name(const mvk_sysinfo_proc_t *proc, const char *procname)
	{
		if (NULL == procname)
			return SUCCEED;

		if (NULL != proc->name && 0 == strcmp(procname, proc->name))
			return SUCCEED;

		if (NULL != proc->name_arg0 && 0 == strcmp(procname, proc->name_arg0))
			return SUCCEED;

		return FAIL;
	}

	int proc_match_cmdline(const mvk_sysinfo_proc_t *proc, const mvk_regexp_t *cmdline)
	{
		if (NULL == cmdline)
			return SUCCEED;

		if (NULL != proc->cmdline && 0 == mvk_regexp_match_precompiled(proc->cmdline, cmdline))
			return SUCCEED;

		return FAIL;
	}

	int proc_match_props(const mvk_sysinfo_proc_t *proc, const struct passwd *usrinfo,
	                     const char *procname, const mvk_regexp_t *cmdline)
	{
		if (SUCCEED != proc_match_user(proc, usrinfo))
			return FAIL;

		if (SUCCEED != proc_match_name(proc, procname))
			return FAIL;

		if (SUCCEED != proc_match_cmdline(proc, cmdline))
			return FAIL;

		return SUCCEED;
	}

	int proc_match_zone(const mvk_sysinfo_proc_t *proc, uint64_t flags, zoneid_t zoneid)
	{
		if (0 != (flags & MVK_PROCSTAT_FLAGS_ZONE_ALL))
			return SUCCEED;

		return proc->zoneid == zoneid ? SUCCEED : FAIL;
	}

	int check_procstate(const psinfo_t *psinfo, int zbx_proc_stat)
	{
		switch (zbx_proc_stat)
		{
		case MVK_PROC_STAT_ALL:
			return SUCCEED;
		case MVK_PROC_STAT_RUN:
			return SRUN == psinfo->pr_lwp.pr_state || SONPROC == psinfo->pr_lwp.pr_state ? SUCCEED
			                                                                             : FAIL;
		case MVK_PROC_STAT_SLEEP:
			return SSLEEP == psinfo->pr_lwp.pr_state ? SUCCEED : FAIL;
		case MVK_PROC_STAT_ZOMB:
			return SZOMB == psinfo->pr_lwp.pr_state ? SUCCEED : FAIL;
		}

		return FAIL;
	}

	void mvk_sysinfo_proc_clear(mvk_sysinfo_proc_t *proc)
	{
		mvk_free(proc->name);
		mvk_free(proc->name_arg0);
		mvk_free(proc->cmdline);
	}

	void mvk_sysinfo_proc_free(mvk_sysinfo_proc_t *proc)
	{
		mvk_sysinfo_proc_clear(proc);
		mvk_free(proc);
	}

	int mvk_proc_get_processes(mvk_vector_ptr_t *processes, unsigned int flags)
	{
		DIR *dir;
		struct dirent *entries;
		mvk_sysinfo_proc_t *proc = NULL;
		int ret = FAIL;

		mvk_log(LOG_LEVEL_TRACE, "In %s()", __func__);

		if (NULL == (dir = opendir("/proc")))
			goto out;

		while (NULL != (entries = readdir(dir)))
		{
			/* a record whose entry did not read is used again for the next one */
			if (NULL == proc)
				proc = (mvk_sysinfo_proc_t *) mvk_malloc(NULL, sizeof(mvk_sysinfo_proc_t));

			if (SUCCEED != proc_get_process_info(entries->d_name, flags, proc, NULL))
				continue;

			mvk_vector_ptr_append(processes, proc);
			proc = NULL;
		}

		mvk_free(proc);
		closedir(dir);
		ret = SUCCEED;
	out:
		mvk_log(LOG_LEVEL_TRACE, "End of %s(): %s", __func__, mvk_result_string(ret));

		return ret;
	}

	void mvk_proc_free_processes(mvk_vector_ptr_t *processes)
	{
		for (int i = 0; i < processes->values_num; i++)
			mvk_sysinfo_proc_free((mvk_sysinfo_proc_t *) processes->values[i]);

		mvk_vector_ptr_clear(processes);
	}

	void mvk_proc_get_matching_pids(const mvk_vector_ptr_t *processes, const char *procname,
	                                const char *username, const char *cmdline, uint64_t flags,
	                                mvk_vector_uint64_t *pids)
	{
		struct passwd *usrinfo = NULL;
		mvk_regexp_t *proc_regex = NULL;
		char *error = NULL;
		zoneid_t zoneid;

		mvk_log(LOG_LEVEL_TRACE, "In %s() procname:%s username:%s cmdline:%s zone:%llu", __func__,
		        NULL == procname ? "" : procname, NULL == username ? "" : username,
		        NULL == cmdline ? "" : cmdline, (unsigned long long) flags);

		if (NULL != username && NULL == (usrinfo = getpwnam(username)))
			goto out;

		if (NULL != cmdline && SUCCEED != mvk_regexp_compile(cmdline, &proc_regex, &error))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() Invalid regular expression: %s", __func__, error);
			mvk_free(error);
			goto out;
		}

		zoneid = getzoneid();

		for (int i = 0; i < processes->values_num; i++)
		{
			const mvk_sysinfo_proc_t *proc = (const mvk_sysinfo_proc_t *) processes->values[i];

			if (SUCCEED != proc_match_props(proc, usrinfo, procname, proc_regex))
				continue;

			if (SUCCEED != proc_match_zone(proc, flags, zoneid))
				continue;

			mvk_vector_uint64_append(pids, (uint64_t) proc->pid);
		}
	out:
		if (NULL != proc_regex)
			mvk_regexp_free(proc_regex);

		mvk_log(LOG_LEVEL_TRACE, "End of %s()", __func__);
	}

	void mvk_proc_get_process_stats(mvk_procstat_util_t *procs, int procs_num)
	{
		mvk_log(LOG_LEVEL_TRACE, "In %s() procs_num:%d", __func__, procs_num);

		for (int i = 0; i < procs_num; i++)
			read_cpu_util(&procs[i]);

		mvk_log(LOG_LEVEL_TRACE, "End of %s()", __func__);
	}
}
