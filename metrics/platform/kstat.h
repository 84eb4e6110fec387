/* Kernel statistics stand-in: a chain of named, raw and I/O records named from /proc
 * and /sys when a look-up, a walk of the chain or a chain update needs them and filled
 * when a record is read, offering the open, chain update, look-up, read and close
 * operations that the metrics use. It holds only the records that some metric reads. */
#ifndef MVK_METRICS_PLATFORM_KSTAT_H
#define MVK_METRICS_PLATFORM_KSTAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int kid_t;

#define KSTAT_TYPE_RAW 0
#define KSTAT_TYPE_NAMED 1
#define KSTAT_TYPE_IO 3

#define KSTAT_DATA_INT32 1
#define KSTAT_DATA_UINT32 2
#define KSTAT_DATA_INT64 3
#define KSTAT_DATA_UINT64 4

#define KSTAT_STRLEN 31

	typedef struct
	{
		char name[KSTAT_STRLEN];
		unsigned char data_type;
		union
		{
			int32_t i32;
			uint32_t ui32;
			int64_t i64;
			uint64_t ui64;
		} value;
	} kstat_named_t;

	/* the raw process-table record: the process limit is the third field, at byte 8 */
	typedef struct
	{
		int32_t buffers;
		int32_t callouts;
		int32_t proc;
		int32_t maxupttl;
	} kstat_var_t;

	/* unix:vminfo: freemem grows by the number of free pages once a second, so its
	 * growth over an interval divided by the seconds is the average free page count */
	typedef struct
	{
		uint64_t freemem;
		uint64_t updates;
	} vminfo_t;

/* indexes of the CPU state tick counters */
#define CPU_IDLE 0
#define CPU_USER 1
#define CPU_KERNEL 2
#define CPU_WAIT 3
#define CPU_STATES 4

	/* the wrapping 32-bit counters of one processor; context switches, interrupts and
	 * swap traffic are kept for the host as a whole here, so each processor's record
	 * holds an even share and only the sum over all processors is meaningful */
	typedef struct
	{
		uint32_t cpu[CPU_STATES];
		uint32_t pswitch;
		uint32_t intr;
	} cpu_sysinfo_t;

	typedef struct
	{
		uint32_t swapin;
		uint32_t swapout;
		uint32_t pgswapin;
		uint32_t pgswapout;
	} cpu_vminfo_t;

	typedef struct
	{
		cpu_sysinfo_t cpu_sysinfo;
		cpu_vminfo_t cpu_vminfo;
	} cpu_stat_t;

	/* one block device: bytes and completed operations since boot */
	typedef struct
	{
		uint64_t nread;
		uint64_t nwritten;
		uint32_t reads;
		uint32_t writes;
	} kstat_io_t;

	typedef struct kstat_s
	{
		struct kstat_s *next;
		char module[KSTAT_STRLEN];
		int instance;
		char name[KSTAT_STRLEN];
		unsigned char type;
		char class_name[KSTAT_STRLEN];
		void *data;
		size_t data_size;
		unsigned int ndata;
		/* the stand-in's own: which source fills the record, the second and running
		 * sum of an accumulating counter, and the reading of its source it was last
		 * filled from */
		int source;
		int64_t accumulated_at;
		uint64_t accumulated;
		uint64_t served;
	} kstat_t;

	struct kstat_readings_s;

	/* The first record of the chain. A handle names the processors, devices and
	 * interfaces only when a look-up asks for one of them, since most callers want a
	 * single record that needs none of those files; reading the chain here names every
	 * kind not named yet, so that a caller walking it from the start sees all of it. A
	 * record's next record is the whole chain's only from then on. */
	typedef struct mvk_kstat_chain_s
	{
		kstat_t *first;
		/* the stand-in's own: one bit for each source whose records the chain holds */
		unsigned int listed;

#ifdef __cplusplus
		operator kstat_t *();
#endif
	} mvk_kstat_chain_t;

	typedef struct
	{
		kid_t chain_id;
		mvk_kstat_chain_t chain;
		/* the stand-in's own: the latest reading of each source of many records */
		struct kstat_readings_s *readings;
		/* the stand-in's own, 0 unless the caller sets it: a caller that reads only the
		 * processor states and the host-wide counters of cpu_stat records leaves their
		 * swap counters at 0, which spares every read of them a second file */
		int cpu_stat_without_swap;
	} kstat_ctl_t;

	/* null with errno set on failure */
	kstat_ctl_t *kstat_open(void);
	/* the new chain identifier when records came or went, 0 when unchanged, -1 on failure */
	kid_t kstat_chain_update(kstat_ctl_t *kc);
	/* null module or name and instance -1 match anything; null with errno ENOENT */
	kstat_t *kstat_lookup(kstat_ctl_t *kc, const char *module, int instance, const char *name);
	/* fills buf, or the record's own data area when buf is null; -1 with errno set */
	kid_t kstat_read(kstat_ctl_t *kc, kstat_t *ksp, void *buf);
	/* null with errno ENOENT */
	void *kstat_data_lookup(kstat_t *ksp, const char *name);
	int kstat_close(kstat_ctl_t *kc);

#ifdef __cplusplus
}
#endif

#endif
