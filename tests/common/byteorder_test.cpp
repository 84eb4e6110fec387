#include "common/common.h"
#include "common/byteorder.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
TEST(ByteorderTest, little_endian_in_memory)
{
	const unsigned char le32[] = {0x04, 0x03, 0x02, 0x01};
	const unsigned char le64[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
	uint32_t v32 = mvk_htole_uint32(0x01020304), in32;
	uint64_t v64 = mvk_htole_uint64(0x0102030405060708ULL), in64;

	EXPECT_EQ(0, memcmp(&v32, le32, 4));
	EXPECT_EQ(0, memcmp(&v64, le64, 8));

	memcpy(&in32, le32, 4);
	memcpy(&in64, le64, 8);
	EXPECT_EQ(0x01020304u, mvk_letoh_uint32(in32));
	EXPECT_EQ(0x0102030405060708ULL, mvk_letoh_uint64(in64));
}
} // namespace
