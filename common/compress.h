/* Entry points of message compression. This build has no compression library: both
 * directions always fail, so a compressed message can be neither sent nor accepted. */
#ifndef MVK_COMMON_COMPRESS_H
#define MVK_COMMON_COMPRESS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_compress(const char *in, size_t size_in, char **out, size_t *size_out);
	int mvk_uncompress(const char *in, size_t size_in, char *out, size_t *size_out);
	const char *mvk_compress_strerror(void);

#ifdef __cplusplus
}
#endif

#endif
