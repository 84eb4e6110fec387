/* Streaming MD5 as RFC 1321 defines it, and the hex text of a digest. */
#include "common/md5.h"

#include <string.h>

namespace
{
constexpr uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t rotl(uint32_t x, int n)
{
	return (x << n) | (x >> (32 - n));
}

inline uint32_t load_le32(const unsigned char *p)
{
	return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

inline void store_le32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char) v;
	p[1] = (unsigned char) (v >> 8);
	p[2] = (unsigned char) (v >> 16);
	p[3] = (unsigned char) (v >> 24);
}

/* Round functions written so that as little as possible waits for b, the word the
 * previous step just produced: F selects by xor and and, G adds its two disjoint halves
 * (the half without b is ready early), I keeps the or with the complement. */
inline uint32_t round_f(uint32_t b, uint32_t c, uint32_t d)
{
	return d ^ (b & (c ^ d));
}

inline uint32_t round_g(uint32_t b, uint32_t c, uint32_t d)
{
	return (b & d) + (c & ~d);
}

inline uint32_t round_h(uint32_t b, uint32_t c, uint32_t d)
{
	return b ^ c ^ d;
}

inline uint32_t round_i(uint32_t b, uint32_t c, uint32_t d)
{
	return c ^ (b | ~d);
}

/* Every step written out, so that message indices, constants and rotations are
 * immediates and the four chaining words rotate through registers by renaming. */
#define MD5_STEP(fn, a, b, c, d, k, s, i) a = b + rotl(a + x[k] + sine_table[i] + fn(b, c, d), s)

#define MD5_ROUND(fn, k0, k1, k2, k3, s0, s1, s2, s3, i)                                                     \
	MD5_STEP(fn, a, b, c, d, k0, s0, i);                                                                 \
	MD5_STEP(fn, d, a, b, c, k1, s1, i + 1);                                                             \
	MD5_STEP(fn, c, d, a, b, k2, s2, i + 2);                                                             \
	MD5_STEP(fn, b, c, d, a, k3, s3, i + 3)

void process_block(uint32_t state[4], const unsigned char *data)
{
	uint32_t x[16];
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

	/* byte by byte, which compilers turn into plain loads on little-endian hosts, and
	 * which stays legal on unaligned input */
	for (int i = 0; i < 16; i++)
		x[i] = load_le32(data + i * 4);

	MD5_ROUND(round_f, 0, 1, 2, 3, 7, 12, 17, 22, 0);
	MD5_ROUND(round_f, 4, 5, 6, 7, 7, 12, 17, 22, 4);
	MD5_ROUND(round_f, 8, 9, 10, 11, 7, 12, 17, 22, 8);
	MD5_ROUND(round_f, 12, 13, 14, 15, 7, 12, 17, 22, 12);

	MD5_ROUND(round_g, 1, 6, 11, 0, 5, 9, 14, 20, 16);
	MD5_ROUND(round_g, 5, 10, 15, 4, 5, 9, 14, 20, 20);
	MD5_ROUND(round_g, 9, 14, 3, 8, 5, 9, 14, 20, 24);
	MD5_ROUND(round_g, 13, 2, 7, 12, 5, 9, 14, 20, 28);

	MD5_ROUND(round_h, 5, 8, 11, 14, 4, 11, 16, 23, 32);
	MD5_ROUND(round_h, 1, 4, 7, 10, 4, 11, 16, 23, 36);
	MD5_ROUND(round_h, 13, 0, 3, 6, 4, 11, 16, 23, 40);
	MD5_ROUND(round_h, 9, 12, 15, 2, 4, 11, 16, 23, 44);

	MD5_ROUND(round_i, 0, 7, 14, 5, 6, 10, 15, 21, 48);
	MD5_ROUND(round_i, 12, 3, 10, 1, 6, 10, 15, 21, 52);
	MD5_ROUND(round_i, 8, 15, 6, 13, 6, 10, 15, 21, 56);
	MD5_ROUND(round_i, 4, 11, 2, 9, 6, 10, 15, 21, 60);

	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
}

#undef MD5_ROUND
#undef MD5_STEP
} // namespace

extern "C"
{

	void mvk_md5_init(mvk_md5_state_t *pms)
	{
		pms->bit_count[0] = pms->bit_count[1] = 0;
		pms->state[0] = 0x67452301;
		pms->state[1] = 0xefcdab89;
		pms->state[2] = 0x98badcfe;
		pms->state[3] = 0x10325476;
	}

	void mvk_md5_append(mvk_md5_state_t *pms, const unsigned char *data, int nbytes)
	{
		if (0 >= nbytes)
			return;

		size_t left = (size_t) nbytes;
		size_t offset = (pms->bit_count[0] >> 3) & 63;
		uint32_t bits = (uint32_t) nbytes << 3;

		/* the high word takes both the bits shifted out of nbytes and the low word's carry */
		pms->bit_count[1] += (uint32_t) nbytes >> 29;
		pms->bit_count[0] += bits;
		if (pms->bit_count[0] < bits)
			pms->bit_count[1]++;

		if (0 != offset)
		{
			size_t copy = 64 - offset < left ? 64 - offset : left;

			memcpy(pms->block + offset, data, copy);
			if (offset + copy < 64)
				return;

			process_block(pms->state, pms->block);
			data += copy;
			left -= copy;
		}

		/* whole blocks are hashed in place: a local copy of the state stays in registers */
		if (left >= 64)
		{
			uint32_t state[4] = {pms->state[0], pms->state[1], pms->state[2], pms->state[3]};

			for (; left >= 64; data += 64, left -= 64)
				process_block(state, data);

			memcpy(pms->state, state, sizeof(state));
		}

		if (0 != left)
			memcpy(pms->block, data, left);
	}

	void mvk_md5_finish(mvk_md5_state_t *pms, unsigned char digest[16])
	{
		static constexpr unsigned char pad[64] = {0x80};
		unsigned char length[8];
		size_t offset = (pms->bit_count[0] >> 3) & 63;

		/* the length is taken before the padding changes the count */
		store_le32(length, pms->bit_count[0]);
		store_le32(length + 4, pms->bit_count[1]);

		mvk_md5_append(pms, pad, (int) ((offset < 56 ? 56 : 120) - offset));
		mvk_md5_append(pms, length, 8);

		for (int i = 0; i < 4; i++)
			store_le32(digest + i * 4, pms->state[i]);
	}

	void mvk_md5buf2str(const unsigned char *md5, char *str)
	{
		static constexpr char digits[] = "0123456789abcdef";

		for (int i = 0; i < MVK_MD5_DIGEST_SIZE; i++)
		{
			*str++ = digits[md5[i] >> 4];
			*str++ = digits[md5[i] & 0x0f];
		}
		*str = '\0';
	}
}
