/* Mount table stand-in: the mounted file systems as entries of device, mount point, type,
 * options and mount time, read from the kernel's table of this process's mounts. It only
 * reads; it never mounts, and it does not look at the file systems themselves. */
#ifndef MVK_METRICS_PLATFORM_MNTTAB_H
#define MVK_METRICS_PLATFORM_MNTTAB_H

#include <stdio.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* the kernel's own list of what is mounted, seen from this process */
#define MNTTAB "/proc/self/mounts"

/* returns of mvk_getmntent besides 0 (an entry) and -1 (end of the table) */
#define MNT_TOOFEW 3 /* a line with fewer fields than an entry has */

	struct mnttab
	{
		char *mnt_special;
		char *mnt_mountp;
		char *mnt_fstype;
		char *mnt_mntopts;
		char *mnt_time;
	};

	/* Reads the next entry of a table opened with fopen(MNTTAB, "r"). The texts point into
	 * a buffer of the calling thread that the next call overwrites. The C library here
	 * already has a getmntent of another shape, hence the prefix. */
	int mvk_getmntent(FILE *fp, struct mnttab *mp);

#ifdef __cplusplus
}
#endif

#endif
