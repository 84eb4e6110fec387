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

/* per round, the four rotations that repeat over its sixteen steps */
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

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

void process_block(mvk_md5_state_t *pms, const unsigned char *data)
{
	uint32_t x[16];
	uint32_t a = pms->state[0], b = pms->state[1], c = pms->state[2], d = pms->state[3];

	for (int i = 0; i < 16; i++)
		x[i] = load_le32(data + i * 4);

	for (int i = 0; i < 64; i++)
	{
		uint32_t f;
		int g, round = i / 16;

		switch (round)
		{
		case 0:
			f = (b & c) | (~b & d);
			g = i;
			break;
		case 1:
			f = (b & d) | (c & ~d);
			g = (5 * i + 1) % 16;
			break;
		case 2:
			f = b ^ c ^ d;
			g = (3 * i + 5) % 16;
			break;
		default:
			f = c ^ (b | ~d);
			g = (7 * i) % 16;
			break;
		}

		uint32_t t = d;
		d = c;
		c = b;
		b = b + rotl(a + f + sine_table[i] + x[g], shifts[round][i % 4]);
		a = t;
	}

	pms->state[0] += a;
	pms->state[1] += b;
	pms->state[2] += c;
	pms->state[3] += d;
}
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

			process_block(pms, pms->block);
			data += copy;
			left -= copy;
		}

		for (; left >= 64; data += 64, left -= 64)
			process_block(pms, data);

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
