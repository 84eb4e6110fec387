/* Session tokens and name-based identifiers built from MD5. A token is predictable from
 * the seed and the clock: it tells sessions apart and is never a secret. */
#ifndef MVK_COMMON_TOKEN_H
#define MVK_COMMON_TOKEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	char *mvk_create_token(uint64_t seed);
	char *mvk_gen_uuid4(const char *seed);

#ifdef __cplusplus
}
#endif

#endif
