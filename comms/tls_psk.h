/* The pre-shared key this process has loaded for TLS, and its wipe for signal
 * handlers. The TLS code fills and frees the key; nothing here allocates or frees. */
#ifndef MVK_COMMS_TLS_PSK_H
#define MVK_COMMS_TLS_PSK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* the key bytes read from the PSK file (null while none is loaded) and their count */
	extern unsigned char *my_psk;
	extern size_t my_psk_len;

	/* zeroes the loaded key in place, keeping pointer and length; async-signal-safe */
	void mvk_tls_free_on_signal(void);

#ifdef __cplusplus
}
#endif

#endif
