/* The swap areas of this host as /proc/swaps lists them: sizes in KiB turned into
 * pages. Linux shows no area in the middle of its removal, so no flag is ever set. */
#include "metrics/platform/swapctl.h"
#include "common/common.h"
#include "metrics/platform/root.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace
{
struct swap_area_t
{
	char name[PATH_MAX];
	unsigned long long size_kib;
	unsigned long long used_kib;
};

/* calls back once per area; -1 when the list cannot be read */
template <typename F>
int for_each_area(F &&callback)
{
	char path[512], line[PATH_MAX + 128];
	swap_area_t area;
	FILE *f;

	if (NULL == (f = fopen(mvk_platform_path(path, sizeof(path), "/proc/swaps"), "r")))
		return -1;

	/* the first line holds the column titles */
	if (NULL == fgets(line, sizeof(line), f))
	{
		fclose(f);
		return 0;
	}

	while (NULL != fgets(line, sizeof(line), f))
	{
		if (3 != sscanf(line, "%4095s %*s %llu %llu", area.name, &area.size_kib, &area.used_kib))
			continue;

		callback(area);
	}

	fclose(f);

	return 0;
}

long kib_to_pages(unsigned long long kib)
{
	long pagesize = getpagesize();

	return (long) (kib * 1024 / (unsigned long long) pagesize);
}
} // namespace

extern "C"
{
	int swapctl(int cmd, void *arg)
	{
		int count = 0;

		switch (cmd)
		{
		case SC_GETNSWP:
			if (0 != for_each_area([&](const swap_area_t &) { count++; }))
				return -1;

			return count;
		case SC_LIST:
		{
			swaptbl_t *table = (swaptbl_t *) arg;

			if (NULL == table || 0 > table->swt_n)
			{
				errno = EINVAL;
				return -1;
			}

			if (0 != for_each_area(
			             [&](const swap_area_t &area)
			             {
				             if (count < table->swt_n)
				             {
					             swapent_t *ent = &table->swt_ent[count];
					             unsigned long long free_kib =
					                 area.size_kib > area.used_kib
					                     ? area.size_kib - area.used_kib
					                     : 0;

					             if (NULL != ent->ste_path)
						             mvk_strlcpy(ent->ste_path, area.name, PATH_MAX);

					             ent->ste_start = 0;
					             ent->ste_length = (off_t) (area.size_kib * 2);
					             ent->ste_pages = kib_to_pages(area.size_kib);
					             ent->ste_free = kib_to_pages(free_kib);
					             ent->ste_flags = 0;
				             }
				             count++;
			             }))
			{
				return -1;
			}

			return count;
		}
		default:
			errno = EINVAL;
			return -1;
		}
	}
}
