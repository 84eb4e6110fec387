/* Streaming SHA-256 as FIPS 180-4 defines it; results are raw digest bytes and the
 * callers format hex themselves. Keeps no digest state outside the caller's context. */
#ifndef MVK_COMMON_SHA256_H
#define MVK_COMMON_SHA256_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_SHA256_DIGEST_SIZE 32

	typedef struct
	{
		uint32_t state[8];
		uint32_t total[2];
		uint32_t buffered;
		alignas(4) unsigned char buffer[128];
	} mvk_sha256_ctx_t;

	void mvk_sha256_init(mvk_sha256_ctx_t *ctx);
	void mvk_sha256_process_bytes(const void *buffer, size_t len, mvk_sha256_ctx_t *ctx);
	void mvk_sha256_finish(mvk_sha256_ctx_t *ctx, void *resbuf);
	void mvk_sha256_hash(const char *in, char *out);
	void mvk_sha256_hash_len(const char *in, size_t len, char *out);

	/* Whole blocks go through the CPU's SHA instructions when it has them. The first
	 * call says whether they are in use; the second sets the portable code aside them
	 * (non-zero) or lets them back (zero), so that tests can check both ways alike. */
	int mvk_sha256_accelerated(void);
	void mvk_sha256_force_portable(int force);

#ifdef __cplusplus
}
#endif

#endif
