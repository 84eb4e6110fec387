/* Kernel statistics stand-in: a small chain of named and raw records filled from
 * /proc on each read, offering the open, look-up, read and close operations that the
 * metrics use. It holds only the records that some metric reads; nothing is cached. */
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
	} kstat_t;

	typedef struct
	{
		kid_t chain_id;
		kstat_t *chain;
	} kstat_ctl_t;

	/* null with errno set on failure */
	kstat_ctl_t *kstat_open(void);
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
