/* The CRC of the POSIX cksum utility: generator 04C11DB7, most significant bit first, no
 * reflection, the length appended after the data and the result complemented. Keeps no
 * state beside the caller's register. */
#ifndef MVK_COMMON_CRC32_H
#define MVK_COMMON_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* the register after feeding len bytes to a register holding crc (0 at the start) */
	uint32_t mvk_crc32_update(uint32_t crc, const unsigned char *data, size_t len);
	/* the value cksum prints for data that left the register crc; the length is counted
	 * modulo 2^32, as the utility counts it */
	uint32_t mvk_crc32_finish(uint32_t crc, uint32_t length);

	/* Long inputs go through the CPU's carry-less multiplication when it has it. The first
	 * call says whether it is in use; the second sets the table code aside it (non-zero)
	 * or lets it back (zero), so that tests can check both ways alike. */
	int mvk_crc32_accelerated(void);
	void mvk_crc32_force_portable(int force);

#ifdef __cplusplus
}
#endif

#endif
