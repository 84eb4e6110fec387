#include "common/common.h"
#include "comms/tls_psk.h"

#include <gtest/gtest.h>

namespace
{
TEST(TlsPsk, wipe_zeroes_key_and_keeps_pointer_and_length)
{
	unsigned char *key = (unsigned char *) mvk_malloc(NULL, 16);

	for (int i = 0; i < 16; i++)
		key[i] = (unsigned char) (0xa0 + i);

	my_psk = key;
	my_psk_len = 16;
	mvk_tls_free_on_signal();

	EXPECT_EQ(key, my_psk);
	EXPECT_EQ(16u, my_psk_len);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(0, key[i]) << i;

	my_psk = NULL;
	my_psk_len = 0;
	mvk_free(key);

	/* nothing loaded: nothing to do, and no crash */
	mvk_tls_free_on_signal();
}
} // namespace
