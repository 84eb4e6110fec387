/* Explicit little-endian conversion of 32- and 64-bit integers, whatever the host's own
 * byte order; used for the length fields of framed messages. */
#ifndef MVK_COMMON_BYTEORDER_H
#define MVK_COMMON_BYTEORDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	uint64_t mvk_htole_uint64(uint64_t data);
	uint64_t mvk_letoh_uint64(uint64_t data);
	uint32_t mvk_htole_uint32(uint32_t data);
	uint32_t mvk_letoh_uint32(uint32_t data);

#ifdef __cplusplus
}
#endif

#endif
