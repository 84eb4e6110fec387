/* Hex text to bytes and bytes to lower-case hex text. */
#include "common/hex.h"
#include "common/common.h"

extern "C"
{
	int mvk_hex_digit_value(unsigned char c)
	{
		if ('0' <= c && c <= '9')
			return c - '0';
		if ('a' <= c && c <= 'f')
			return c - 'a' + 10;
		if ('A' <= c && c <= 'F')
			return c - 'A' + 10;
		return -1;
	}

	int mvk_hex2bin(const unsigned char *p_hex, unsigned char *buf, int buf_len)
	{
		int written = 0;

		for (; '\0' != *p_hex; p_hex += 2)
		{
			/* an odd length meets the terminator as the second digit, which fails below */
			int hi = mvk_hex_digit_value(p_hex[0]), lo = mvk_hex_digit_value(p_hex[1]);

			if (0 > hi || 0 > lo || written >= buf_len)
				return FAIL;

			buf[written++] = (unsigned char) (hi << 4 | lo);
		}

		return written;
	}

	int mvk_bin2hex(const unsigned char *bin, size_t bin_len, char *out, size_t out_len)
	{
		static constexpr char digits[] = "0123456789abcdef";

		/* a zero-sized output has no room even for the terminator */
		if (0 == out_len)
			return 0;

		if (out_len < bin_len * 2 + 1)
			bin_len = (out_len - 1) / 2;

		for (size_t i = 0; i < bin_len; i++)
		{
			*out++ = digits[bin[i] >> 4];
			*out++ = digits[bin[i] & 0x0f];
		}
		*out = '\0';

		return (int) (bin_len * 2);
	}
}
