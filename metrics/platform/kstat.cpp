/* The kernel statistics records this host can offer, each filled from /proc when it is
 * read: the boot time from the "btime" line of /proc/stat and the process limit from
 * /proc/sys/kernel/pid_max. */
#include "metrics/platform/kstat.h"
#include "common/common.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace
{
/* the first line of a /proc file that starts with the prefix, as a number */
int read_proc_number(const char *path, const char *prefix, long long *value)
{
	char line[256];
	size_t prefix_len = strlen(prefix);
	int ret = -1;
	FILE *f;

	if (NULL == (f = fopen(path, "r")))
		return -1;

	while (NULL != fgets(line, sizeof(line), f))
	{
		if (0 != strncmp(line, prefix, prefix_len))
			continue;

		char *end;

		errno = 0;
		*value = strtoll(line + prefix_len, &end, 10);

		if (0 == errno && end != line + prefix_len)
			ret = 0;
		break;
	}

	fclose(f);

	if (0 != ret && 0 == errno)
		errno = ENODATA;

	return ret;
}

int read_system_misc(void *data)
{
	kstat_named_t *boot_time = (kstat_named_t *) data;
	long long value;

	if (0 != read_proc_number("/proc/stat", "btime ", &value))
		return -1;

	memset(boot_time, 0, sizeof(*boot_time));
	mvk_strlcpy(boot_time->name, "boot_time", sizeof(boot_time->name));
	boot_time->data_type = KSTAT_DATA_UINT32;
	boot_time->value.ui32 = (uint32_t) value;

	return 0;
}

int read_var(void *data)
{
	kstat_var_t *var = (kstat_var_t *) data;
	long long value;

	if (0 != read_proc_number("/proc/sys/kernel/pid_max", "", &value))
		return -1;

	memset(var, 0, sizeof(*var));
	var->proc = (int32_t) value;

	return 0;
}

struct record_source_t
{
	const char *module;
	int instance;
	const char *name;
	unsigned char type;
	const char *class_name;
	size_t data_size;
	unsigned int ndata;
	int (*read)(void *data);
};

constexpr record_source_t record_sources[] = {
    {"unix", 0, "system_misc", KSTAT_TYPE_NAMED, "misc", sizeof(kstat_named_t), 1, read_system_misc},
    {"unix", 0, "var", KSTAT_TYPE_RAW, "misc", sizeof(kstat_var_t), 1, read_var},
};

/* the handle and its records live in one block so that closing frees everything */
struct handle_t
{
	kstat_ctl_t ctl;
	kstat_t records[ARRSIZE(record_sources)];
};

const record_source_t *source_of(const kstat_ctl_t *kc, const kstat_t *ksp)
{
	const handle_t *handle = (const handle_t *) kc;

	for (size_t i = 0; i < ARRSIZE(record_sources); i++)
	{
		if (&handle->records[i] == ksp)
			return &record_sources[i];
	}

	return NULL;
}
} // namespace

extern "C"
{
	kstat_ctl_t *kstat_open(void)
	{
		handle_t *handle = (handle_t *) mvk_calloc(NULL, 1, sizeof(handle_t));

		for (size_t i = 0; i < ARRSIZE(record_sources); i++)
		{
			const record_source_t *src = &record_sources[i];
			kstat_t *ksp = &handle->records[i];

			ksp->next = (i + 1 < ARRSIZE(record_sources) ? &handle->records[i + 1] : NULL);
			mvk_strlcpy(ksp->module, src->module, sizeof(ksp->module));
			ksp->instance = src->instance;
			mvk_strlcpy(ksp->name, src->name, sizeof(ksp->name));
			ksp->type = src->type;
			mvk_strlcpy(ksp->class_name, src->class_name, sizeof(ksp->class_name));
			ksp->data_size = src->data_size;
			ksp->ndata = src->ndata;
		}

		handle->ctl.chain_id = 1;
		handle->ctl.chain = &handle->records[0];

		return &handle->ctl;
	}

	kid_t kstat_chain_update(kstat_ctl_t *kc)
	{
		MVK_UNUSED(kc);

		/* the set of records never changes */
		return 0;
	}

	kstat_t *kstat_lookup(kstat_ctl_t *kc, const char *module, int instance, const char *name)
	{
		for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
		{
			if (NULL != module && 0 != strcmp(module, ksp->module))
				continue;

			if (-1 != instance && instance != ksp->instance)
				continue;

			if (NULL != name && 0 != strcmp(name, ksp->name))
				continue;

			return ksp;
		}

		errno = ENOENT;

		return NULL;
	}

	kid_t kstat_read(kstat_ctl_t *kc, kstat_t *ksp, void *buf)
	{
		const record_source_t *src;

		if (NULL == (src = source_of(kc, ksp)))
		{
			errno = EINVAL;
			return -1;
		}

		if (NULL == ksp->data)
			ksp->data = mvk_calloc(NULL, 1, ksp->data_size);

		if (0 != src->read(ksp->data))
			return -1;

		if (NULL != buf)
			memcpy(buf, ksp->data, ksp->data_size);

		return kc->chain_id;
	}

	void *kstat_data_lookup(kstat_t *ksp, const char *name)
	{
		if (KSTAT_TYPE_NAMED == ksp->type && NULL != ksp->data)
		{
			kstat_named_t *named = (kstat_named_t *) ksp->data;

			for (unsigned int i = 0; i < ksp->ndata; i++)
			{
				if (0 == strcmp(named[i].name, name))
					return &named[i];
			}
		}

		errno = ENOENT;

		return NULL;
	}

	int kstat_close(kstat_ctl_t *kc)
	{
		handle_t *handle = (handle_t *) kc;

		if (NULL == handle)
			return 0;

		for (size_t i = 0; i < ARRSIZE(record_sources); i++)
			mvk_free(handle->records[i].data);

		mvk_free(handle);

		return 0;
	}
}
