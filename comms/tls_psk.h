/* The pre-shared key this process has loaded for TLS: reading it from its file, and its
 * wipe for signal handlers. The TLS context code keeps and frees the key. */
#ifndef MVK_COMMS_TLS_PSK_H
#define MVK_COMMS_TLS_PSK_H

#include <stddef.h>

/* a PSK file holds 32 to 512 hexadecimal digits: 16 to 256 bytes of key */
#define MVK_PSK_MIN_HEX_DIGITS 32
#define MVK_PSK_MAX_HEX_DIGITS 512

#ifdef __cplusplus
extern "C"
{
#endif

	/* the key bytes read from the PSK file (null while none is loaded) and their count */
	extern thread_local unsigned char *my_psk;
	extern thread_local size_t my_psk_len;

	/* zeroes the loaded key in place, keeping pointer and length; async-signal-safe */
	void mvk_tls_free_on_signal(void);

	/* psk receives a new block of exactly psk_len bytes; every failure logs one critical
	 * line and ends the process with status 1 */
	void mvk_read_psk_file(const char *path, unsigned char **psk, size_t *psk_len);

#ifdef __cplusplus
}
#endif

#endif
