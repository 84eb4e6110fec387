/* The root directory of the platform stand-ins' files. */
#include "metrics/platform/root.h"
#include "common/common.h"

namespace
{
char platform_root[256];
}

extern "C"
{
	void mvk_platform_set_root(const char *root)
	{
		mvk_strlcpy(platform_root, NULL == root ? "" : root, sizeof(platform_root));
	}

	const char *mvk_platform_path(char *buf, size_t size, const char *path)
	{
		mvk_snprintf(buf, size, "%s%s", platform_root, path);
		return buf;
	}
}
