/* Swap control stand-in: counts and lists the active swap areas from /proc/swaps in
 * the table form the swap metrics expect. It never adds or removes a swap area. */
#ifndef MVK_METRICS_PLATFORM_SWAPCTL_H
#define MVK_METRICS_PLATFORM_SWAPCTL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SC_LIST 2
#define SC_GETNSWP 3

/* the swap area is being deleted */
#define ST_INDEL 0x01
#define ST_DOINGDEL 0x02

	typedef struct
	{
		char *ste_path; /* the caller's buffer of MAXPATHLEN bytes, filled with the name */
		off_t ste_start;
		off_t ste_length;
		long ste_pages;
		long ste_free;
		long ste_flags;
	} swapent_t;

	typedef struct
	{
		int swt_n;
		swapent_t swt_ent[1];
	} swaptbl_t;

	/* SC_GETNSWP (arg ignored): the number of swap areas; SC_LIST (arg a table whose
	 * swt_n entries have their path buffers set): fills at most swt_n entries and returns
	 * how many areas there are; -1 with errno set on failure */
	int swapctl(int cmd, void *arg);

#ifdef __cplusplus
}
#endif

#endif
