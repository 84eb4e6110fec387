/* The CRC of the POSIX cksum utility, by sixteen-way table slicing and, where the CPU can
 * multiply without carries, by folding the input sixteen bytes at a time. */
#include "common/crc32.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MVK_CRC32_X86 1
#endif

namespace
{
constexpr uint32_t polynomial = 0x04c11db7;
constexpr int slices = 16;

/* entries[k][b] is the register after the byte b followed by k zero bytes, so that
 * sixteen bytes are folded in with sixteen independent look-ups instead of sixteen
 * dependent steps; entries[0] is the classic one-byte table. */
struct crc_table
{
	uint32_t entries[slices][256];

	constexpr crc_table() : entries()
	{
		for (uint32_t i = 0; i < 256; i++)
		{
			uint32_t crc = i << 24;

			for (int bit = 0; bit < 8; bit++)
				crc = 0 != (crc & 0x80000000u) ? (crc << 1) ^ polynomial : crc << 1;

			entries[0][i] = crc;
		}

		for (int k = 1; k < slices; k++)
		{
			for (uint32_t i = 0; i < 256; i++)
			{
				uint32_t prev = entries[k - 1][i];

				entries[k][i] = (prev << 8) ^ entries[0][prev >> 24];
			}
		}
	}
};

constexpr crc_table table;

uint32_t update_portable(uint32_t crc, const unsigned char *data, size_t len)
{
	const auto &t = table.entries;

	for (; len >= slices; data += slices, len -= slices)
	{
		/* the register meets the first four bytes; the other twelve only shift through */
		uint32_t head = crc ^ ((uint32_t) data[0] << 24 | (uint32_t) data[1] << 16 |
		                       (uint32_t) data[2] << 8 | (uint32_t) data[3]);

		crc = t[15][head >> 24] ^ t[14][(head >> 16) & 0xff] ^ t[13][(head >> 8) & 0xff] ^
		      t[12][head & 0xff] ^ t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
		      t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^
		      t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
	}

	for (; 0 != len; data++, len--)
		crc = (crc << 8) ^ t[0][(crc >> 24) ^ *data];

	return crc;
}

#ifdef MVK_CRC32_X86
/* x^n modulo the generator, the constant that moves a part n bit positions onwards */
constexpr uint64_t x_power_mod(int n)
{
	uint32_t r = 1;

	while (0 != n--)
		r = 0 != (r & 0x80000000u) ? (r << 1) ^ polynomial : r << 1;

	return r;
}

/* The input read as one polynomial, first bit highest, is congruent modulo the generator
 * to a 128-bit remainder kept in a vector (byte-reversed, so that lane bit i is the
 * coefficient of x^i). Each step moves the remainder past the next part by multiplying
 * its two halves by x^(d+64) and x^d modulo the generator, and adds the part in. Four
 * remainders, 64 bytes apart, keep the multiplier busy. The final remainder, fed
 * through the table, gives the same register as the bytes themselves would. */
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i acc, __m128i constants, __m128i next)
{
	return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, constants, 0x11),
	                                   _mm_clmulepi64_si128(acc, constants, 0x00)),
	                     next);
}

__attribute__((target("pclmul,ssse3"))) uint32_t update_clmul(uint32_t crc, const unsigned char *data,
                                                              size_t len)
{
	const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
	/* high lane multiplies the high half, low lane the low half */
	const __m128i by_512 = _mm_set_epi64x((long long) x_power_mod(576), (long long) x_power_mod(512));
	const __m128i by_128 = _mm_set_epi64x((long long) x_power_mod(192), (long long) x_power_mod(128));
	size_t blocks = len / 64;
	__m128i acc[4];
	unsigned char rest[16];

	for (int i = 0; i < 4; i++)
		acc[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (data + i * 16)), reverse);

	/* the register so far stands for the first four bytes added in */
	acc[0] = _mm_xor_si128(acc[0], _mm_set_epi32((int) crc, 0, 0, 0));

	for (data += 64; 0 != --blocks; data += 64)
	{
		for (int i = 0; i < 4; i++)
		{
			acc[i] = fold(
			    acc[i], by_512,
			    _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (data + i * 16)), reverse));
		}
	}

	acc[1] = fold(acc[0], by_128, acc[1]);
	acc[2] = fold(acc[1], by_128, acc[2]);
	acc[3] = fold(acc[2], by_128, acc[3]);

	_mm_storeu_si128((__m128i *) rest, _mm_shuffle_epi8(acc[3], reverse));

	return update_portable(update_portable(0, rest, sizeof(rest)), data, len % 64);
}

bool cpu_has_clmul()
{
	unsigned int eax, ebx, ecx, edx;

	return 0 != __get_cpuid(1, &eax, &ebx, &ecx, &edx) && 0 != (ecx & bit_PCLMUL) &&
	       0 != (ecx & bit_SSSE3);
}
#endif

bool force_portable = false;

bool accelerated()
{
#ifdef MVK_CRC32_X86
	static const bool has_clmul = cpu_has_clmul();

	return has_clmul && !force_portable;
#else
	return false;
#endif
}

/* below this the set-up and the final table pass cost more than they save */
constexpr size_t clmul_min_len = 256;
} // namespace

extern "C"
{
	uint32_t mvk_crc32_update(uint32_t crc, const unsigned char *data, size_t len)
	{
#ifdef MVK_CRC32_X86
		if (clmul_min_len <= len && accelerated())
			return update_clmul(crc, data, len);
#endif
		return update_portable(crc, data, len);
	}

	uint32_t mvk_crc32_finish(uint32_t crc, uint32_t length)
	{
		/* least significant byte first, without the zero bytes above the highest set one */
		for (; 0 != length; length >>= 8)
		{
			unsigned char byte = (unsigned char) (length & 0xff);

			crc = update_portable(crc, &byte, 1);
		}

		return ~crc;
	}

	int mvk_crc32_accelerated(void)
	{
		return accelerated() ? 1 : 0;
	}

	void mvk_crc32_force_portable(int force)
	{
		force_portable = 0 != force;
	}
}
