/* Streaming MD5 as RFC 1321 defines it, and the hex text of a digest. Not for
 * anything that must resist an attacker: it names files and log positions only. */
#ifndef MVK_COMMON_MD5_H
#define MVK_COMMON_MD5_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_MD5_DIGEST_SIZE 16
/* 32 hex characters and the terminator */
#define MVK_MD5_PRINT_BUF_LEN (MVK_MD5_DIGEST_SIZE * 2 + 1)

	typedef struct
	{
		uint32_t bit_count[2];
		uint32_t state[4];
		unsigned char block[64];
	} mvk_md5_state_t;

	void mvk_md5_init(mvk_md5_state_t *pms);
	void mvk_md5_append(mvk_md5_state_t *pms, const unsigned char *data, int nbytes);
	void mvk_md5_finish(mvk_md5_state_t *pms, unsigned char digest[16]);
	void mvk_md5buf2str(const unsigned char *md5, char *str);

#ifdef __cplusplus
}
#endif

#endif
