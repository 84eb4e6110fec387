/* Processes read from /proc and matched by name, user, command line, zone and state, and
 * the CPU times of chosen processes. Unreadable or vanished processes are skipped; it
 * never keeps anything between calls. */
#ifndef MVK_METRICS_PROC_LIST_H
#define MVK_METRICS_PROC_LIST_H

#include "common/vector.h"
#include "metrics/platform/procfs.h"
#include "regexp/regexp.h"

#include <pwd.h>
#include <stdint.h>
#include <stdio.h>

/* what to read of each process; the pid is always read */
#define MVK_SYSINFO_PROC_NONE 0x0000
#define MVK_SYSINFO_PROC_PID 0x0001
#define MVK_SYSINFO_PROC_NAME 0x0002
#define MVK_SYSINFO_PROC_CMDLINE 0x0004
#define MVK_SYSINFO_PROC_USER 0x0008

/* zone scope of a selection */
#define MVK_PROCSTAT_FLAGS_ZONE_CURRENT 0
#define MVK_PROCSTAT_FLAGS_ZONE_ALL 1

/* states a process count may ask for */
#define MVK_PROC_STAT_ALL 0
#define MVK_PROC_STAT_RUN 1
#define MVK_PROC_STAT_SLEEP 2
#define MVK_PROC_STAT_ZOMB 3

typedef struct
{
	int pid;
	int uid;
	char *name;
	char *name_arg0;
	char *cmdline;
	int zoneid;
} mvk_sysinfo_proc_t;

/* one process of a CPU-time snapshot */
typedef struct
{
	int pid;
	/* 0, or the negated system error number of the failed read */
	int error;
	/* clock ticks since the process started */
	uint64_t utime;
	uint64_t stime;
	/* the second at which the process started */
	uint64_t start_time;
} mvk_procstat_util_t;

#ifdef __cplusplus
extern "C"
{
#endif

	int proc_get_process_info(const char *entry, unsigned int flags, mvk_sysinfo_proc_t *proc,
	                          psinfo_t *psinfo);
	int get_cmdline(FILE *f_cmd, char **line, size_t *line_offset);

	int proc_match_user(const mvk_sysinfo_proc_t *proc, const struct passwd *usrinfo);
	int proc_match_name(const mvk_sysinfo_proc_t *proc, const char *procname);
	int proc_match_cmdline(const mvk_sysinfo_proc_t *proc, const mvk_regexp_t *cmdline);
	int proc_match_props(const mvk_sysinfo_proc_t *proc, const struct passwd *usrinfo,
	                     const char *procname, const mvk_regexp_t *cmdline);
	int proc_match_zone(const mvk_sysinfo_proc_t *proc, uint64_t flags, zoneid_t zoneid);
	int check_procstate(const psinfo_t *psinfo, int zbx_proc_stat);

	void mvk_sysinfo_proc_clear(mvk_sysinfo_proc_t *proc);
	void mvk_sysinfo_proc_free(mvk_sysinfo_proc_t *proc);

	int mvk_proc_get_processes(mvk_vector_ptr_t *processes, unsigned int flags);
	void mvk_proc_free_processes(mvk_vector_ptr_t *processes);
	void mvk_proc_get_matching_pids(const mvk_vector_ptr_t *processes, const char *procname,
	                                const char *username, const char *cmdline, uint64_t flags,
	                                mvk_vector_uint64_t *pids);
	void mvk_proc_get_process_stats(mvk_procstat_util_t *procs, int procs_num);

#ifdef __cplusplus
}
#endif

#endif
