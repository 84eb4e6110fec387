/* The root directory of the platform stand-ins' files. */
#include "metrics/platform/root.h"
#include "common/common.h"

namespace
{
char platform_root[256];
/* moves on with every change of root, so that what a stand-in keeps between calls is
 * dropped when a test lays out other files */
unsigned int root_generation = 1;
} // namespace

extern "C"
{
	void mvk_platform_set_root(const char *root)
	{
		mvk_strlcpy(platform_root, NULL == root ? "" : root, sizeof(platform_root));
		root_generation++;
	}

	unsigned int mvk_platform_root_generation(void)
	{
		return root_generation;
	}

	const char *mvk_platform_path(char *buf, size_t size, const char *path)
	{
		mvk_snprintf(buf, size, "%s%s", platform_root, path);
		return buf;
	}
}
