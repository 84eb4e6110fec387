/* Streaming SHA-256 as FIPS 180-4 defines it. */
#include "common/sha256.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MVK_SHA256_X86 1
#endif

namespace
{
constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t initial_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n)
{
	return (x >> n) | (x << (32 - n));
}

inline uint32_t load_be32(const unsigned char *p)
{
	return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

inline void store_be32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char) (v >> 24);
	p[1] = (unsigned char) (v >> 16);
	p[2] = (unsigned char) (v >> 8);
	p[3] = (unsigned char) v;
}

void process_block_portable(uint32_t state[8], const unsigned char *data)
{
	uint32_t w[64];
	uint32_t s[8];

	for (int i = 0; i < 16; i++)
		w[i] = load_be32(data + i * 4);

	for (int i = 16; i < 64; i++)
	{
		uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
		uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);

		w[i] = w[i - 16] + s0 + w[i - 7] + s1;
	}

	memcpy(s, state, sizeof(s));

	for (int i = 0; i < 64; i++)
	{
		uint32_t e = s[4], a = s[0];
		uint32_t t1 = s[7] + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & s[5]) ^ (~e & s[6])) +
		              round_constants[i] + w[i];
		uint32_t t2 =
		    (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]));

		s[7] = s[6];
		s[6] = s[5];
		s[5] = s[4];
		s[4] = s[3] + t1;
		s[3] = s[2];
		s[2] = s[1];
		s[1] = s[0];
		s[0] = t1 + t2;
	}

	for (int i = 0; i < 8; i++)
		state[i] += s[i];
}

void process_blocks_portable(uint32_t state[8], const unsigned char *data, size_t blocks)
{
	for (; 0 != blocks; blocks--, data += 64)
		process_block_portable(state, data);
}

#ifdef MVK_SHA256_X86
/* The SHA instructions keep the working words as two vectors: A, B, E, F in one and
 * C, D, G, H in the other (highest lane first), and do two rounds per instruction with
 * the message words already added to the round constants. */
__attribute__((target("sha,sse4.1,ssse3"))) void
process_blocks_sha_ni(uint32_t state[8], const unsigned char *data, size_t blocks)
{
	const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
	__m128i abcd = _mm_loadu_si128((const __m128i *) state);
	__m128i efgh = _mm_loadu_si128((const __m128i *) (state + 4));
	__m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
	__m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
	__m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
	__m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);

	for (; 0 != blocks; blocks--, data += 64)
	{
		__m128i abef_before = abef, cdgh_before = cdgh;
		__m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) data), byte_swap);
		__m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (data + 16)), byte_swap);
		__m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (data + 32)), byte_swap);
		__m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (data + 48)), byte_swap);

		/* QUAD(g, ...) does rounds 4g to 4g + 3 with the words W[4g..4g+3] in its first
		 * argument; SCHEDULE then replaces those words, no longer needed, with
		 * W[4g+16..4g+19]. Written out so that the four word vectors stay in registers. */
#define QUAD(g, w0)                                                                                          \
	do                                                                                                   \
	{                                                                                                    \
		__m128i wk =                                                                                 \
		    _mm_add_epi32(w0, _mm_loadu_si128((const __m128i *) (round_constants + (g) *4)));        \
		cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                \
		abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));                       \
	} while (0)
#define SCHEDULE(w0, w1, w2, w3)                                                                             \
	w0 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3)

		for (int g = 0; g < 12; g += 4)
		{
			QUAD(g, w0);
			SCHEDULE(w0, w1, w2, w3);
			QUAD(g + 1, w1);
			SCHEDULE(w1, w2, w3, w0);
			QUAD(g + 2, w2);
			SCHEDULE(w2, w3, w0, w1);
			QUAD(g + 3, w3);
			SCHEDULE(w3, w0, w1, w2);
		}
		QUAD(12, w0);
		QUAD(13, w1);
		QUAD(14, w2);
		QUAD(15, w3);
#undef SCHEDULE
#undef QUAD

		abef = _mm_add_epi32(abef, abef_before);
		cdgh = _mm_add_epi32(cdgh, cdgh_before);
	}

	__m128i feba = _mm_shuffle_epi32(abef, 0x1b);
	__m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);

	_mm_storeu_si128((__m128i *) state, _mm_blend_epi16(feba, dchg, 0xf0));
	_mm_storeu_si128((__m128i *) (state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpu_has_sha_ni()
{
	unsigned int eax, ebx, ecx, edx;

	/* SSSE3 and SSE4.1 for the shuffles and blends around the SHA instructions */
	if (0 == __get_cpuid(1, &eax, &ebx, &ecx, &edx) || 0 == (ecx & bit_SSSE3) || 0 == (ecx & bit_SSE4_1))
		return false;

	if (7 > __get_cpuid_max(0, NULL))
		return false;

	__cpuid_count(7, 0, eax, ebx, ecx, edx);

	return 0 != (ebx & bit_SHA);
}
#endif

bool force_portable = false;

bool accelerated()
{
#ifdef MVK_SHA256_X86
	static const bool has_sha_ni = cpu_has_sha_ni();

	return has_sha_ni && !force_portable;
#else
	return false;
#endif
}

void process_blocks(uint32_t state[8], const unsigned char *data, size_t blocks)
{
#ifdef MVK_SHA256_X86
	if (accelerated())
	{
		process_blocks_sha_ni(state, data, blocks);
		return;
	}
#endif
	process_blocks_portable(state, data, blocks);
}

void add_length(mvk_sha256_ctx_t *ctx, size_t len)
{
	uint64_t total = ((uint64_t) ctx->total[1] << 32 | ctx->total[0]) + (uint64_t) len;

	ctx->total[0] = (uint32_t) total;
	ctx->total[1] = (uint32_t) (total >> 32);
}
} // namespace

extern "C"
{

	void mvk_sha256_init(mvk_sha256_ctx_t *ctx)
	{
		memcpy(ctx->state, initial_state, sizeof(initial_state));
		ctx->total[0] = ctx->total[1] = 0;
		ctx->buffered = 0;
	}

	void mvk_sha256_process_bytes(const void *buffer, size_t len, mvk_sha256_ctx_t *ctx)
	{
		const unsigned char *data = (const unsigned char *) buffer;

		add_length(ctx, len);

		if (0 != ctx->buffered)
		{
			size_t copy = 64 - ctx->buffered < len ? 64 - ctx->buffered : len;

			memcpy(ctx->buffer + ctx->buffered, data, copy);
			ctx->buffered += (uint32_t) copy;
			data += copy;
			len -= copy;

			if (64 > ctx->buffered)
				return;

			process_blocks(ctx->state, ctx->buffer, 1);
			ctx->buffered = 0;
		}

		if (len >= 64)
		{
			process_blocks(ctx->state, data, len / 64);
			data += len & ~(size_t) 63;
			len &= 63;
		}

		if (0 != len)
		{
			memcpy(ctx->buffer, data, len);
			ctx->buffered = (uint32_t) len;
		}
	}

	void mvk_sha256_finish(mvk_sha256_ctx_t *ctx, void *resbuf)
	{
		uint32_t used = ctx->buffered;
		/* the 0x80 marker and the 8-byte length need a second block past 55 bytes */
		uint32_t size = (used < 56) ? 64 : 128;
		uint64_t bits = ((uint64_t) ctx->total[1] << 32 | ctx->total[0]) << 3;
		unsigned char *out = (unsigned char *) resbuf;

		ctx->buffer[used] = 0x80;
		memset(ctx->buffer + used + 1, 0, size - 8 - used - 1);
		store_be32(ctx->buffer + size - 8, (uint32_t) (bits >> 32));
		store_be32(ctx->buffer + size - 4, (uint32_t) bits);

		process_blocks(ctx->state, ctx->buffer, size / 64);

		for (int i = 0; i < 8; i++)
			store_be32(out + i * 4, ctx->state[i]);
	}

	int mvk_sha256_accelerated(void)
	{
		return accelerated() ? 1 : 0;
	}

	void mvk_sha256_force_portable(int force)
	{
		force_portable = 0 != force;
	}

	void mvk_sha256_hash(const char *in, char *out)
	{
		mvk_sha256_hash_len(in, strlen(in), out);
	}

	void mvk_sha256_hash_len(const char *in, size_t len, char *out)
	{
		mvk_sha256_ctx_t ctx;

		mvk_sha256_init(&ctx);
		mvk_sha256_process_bytes(in, len, &ctx);
		mvk_sha256_finish(&ctx, out);
	}
}
