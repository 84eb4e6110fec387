/* Process file system stand-in: the per-process information and usage records that the
 * process metrics read, filled from Linux /proc/<pid>/stat and status. It holds only
 * the fields some metric reads and never reads the command line itself. */
#ifndef MVK_METRICS_PLATFORM_PROCFS_H
#define MVK_METRICS_PLATFORM_PROCFS_H

#include "metrics/platform/zone.h"

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* process states of the representative lightweight process */
#define SSLEEP 1
#define SRUN 2
#define SZOMB 3
#define SSTOP 4
#define SIDL 5
#define SONPROC 6

/* the short command name and the first part of the argument list, with their zero */
#define PRFNSZ 16
#define PRARGSZ 80

	typedef struct
	{
		time_t tv_sec;
		long tv_nsec;
	} timestruc_t;

	typedef struct
	{
		char pr_state;
		char pr_sname;
	} lwpsinfo_t;

	typedef struct
	{
		pid_t pr_pid;
		pid_t pr_ppid;
		uid_t pr_uid;
		uid_t pr_euid;
		/* kilobytes of the address space and of the resident set */
		size_t pr_size;
		size_t pr_rssize;
		/* share of physical memory as a 16-bit binary fraction, 0x8000 being 100 % */
		uint16_t pr_pctmem;
		timestruc_t pr_start;
		char pr_fname[PRFNSZ];
		char pr_psargs[PRARGSZ];
		zoneid_t pr_zoneid;
		lwpsinfo_t pr_lwp;
	} psinfo_t;

	typedef struct
	{
		timestruc_t pr_utime;
		timestruc_t pr_stime;
	} prusage_t;

	/* the record of the process the /proc entry names; -1 with errno set when it cannot
	 * be read (ENOENT once the process is gone) */
	int mvk_psinfo_read(const char *entry, psinfo_t *psinfo);
	/* user and system CPU time the process used so far; -1 with errno set */
	int mvk_prusage_read(const char *entry, prusage_t *usage);

#ifdef __cplusplus
}
#endif

#endif
