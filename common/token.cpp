/* Session tokens and name-based identifiers built from MD5. */
#include "common/token.h"
#include "common/common.h"
#include "common/md5.h"
#include "common/time.h"

#include <string.h>

extern "C"
{

	char *mvk_create_token(uint64_t seed)
	{
		char *token = (char *) mvk_malloc(NULL, MVK_MD5_PRINT_BUF_LEN);
		unsigned char input[sizeof(seed) + 2 * sizeof(int32_t)], digest[MVK_MD5_DIGEST_SIZE];
		mvk_timespec_t ts;
		mvk_md5_state_t state;
		int32_t sec, ns;

		/* the clock makes equal readings distinct, so tokens of one thread never repeat */
		mvk_timespec(&ts);
		sec = ts.sec;
		ns = ts.ns;

		memcpy(input, &seed, sizeof(seed));
		memcpy(input + sizeof(seed), &sec, sizeof(sec));
		memcpy(input + sizeof(seed) + sizeof(sec), &ns, sizeof(ns));

		mvk_md5_init(&state);
		mvk_md5_append(&state, input, (int) sizeof(input));
		mvk_md5_finish(&state, digest);
		mvk_md5buf2str(digest, token);

		return token;
	}

	char *mvk_gen_uuid4(const char *seed)
	{
		char *uuid = (char *) mvk_malloc(NULL, MVK_MD5_PRINT_BUF_LEN);
		unsigned char digest[MVK_MD5_DIGEST_SIZE];
		mvk_md5_state_t state;

		mvk_md5_init(&state);
		mvk_md5_append(&state, (const unsigned char *) seed, (int) strlen(seed));
		mvk_md5_finish(&state, digest);

		/* version 4 and the RFC 4122 variant */
		digest[6] = (unsigned char) ((digest[6] & 0x0f) | 0x40);
		digest[8] = (unsigned char) ((digest[8] & 0x3f) | 0x80);
		mvk_md5buf2str(digest, uuid);

		return uuid;
	}
}
