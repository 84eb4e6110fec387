#include "comms/tls_psk.h"

#include "common/common.h"

unsigned char *my_psk = NULL;
size_t my_psk_len = 0;

void mvk_tls_free_on_signal(void)
{
	/* runs inside signal handlers: only overwrite, never free, so an interrupted
	 * allocator is never re-entered */
	if (NULL != my_psk && 0 != my_psk_len)
		mvk_guaranteed_memset(my_psk, 0, my_psk_len);
}
