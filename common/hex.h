/* Hex text to bytes and bytes to lower-case hex text. Fixed buffers only: nothing
 * here allocates. */
#ifndef MVK_COMMON_HEX_H
#define MVK_COMMON_HEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* 0 to 15 for a hexadecimal digit of either case, -1 for any other character */
	int mvk_hex_digit_value(unsigned char c);
	int mvk_hex2bin(const unsigned char *p_hex, unsigned char *buf, int buf_len);
	int mvk_bin2hex(const unsigned char *bin, size_t bin_len, char *out, size_t out_len);

#ifdef __cplusplus
}
#endif

#endif
