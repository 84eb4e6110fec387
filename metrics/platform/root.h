/* Where the platform stand-ins find /proc and /sys: the real root, or a directory of
 * fixture files that a test lays out. It never opens a file itself. */
#ifndef MVK_METRICS_PLATFORM_ROOT_H
#define MVK_METRICS_PLATFORM_ROOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* tests only: read every file under this directory instead of "/"; null restores */
	void mvk_platform_set_root(const char *root);
	/* the absolute path (such as "/proc/stat") under the current root, in the buffer */
	const char *mvk_platform_path(char *buf, size_t size, const char *path);
	/* changes whenever the root does; never 0 */
	unsigned int mvk_platform_root_generation(void);

#ifdef __cplusplus
}
#endif

#endif
