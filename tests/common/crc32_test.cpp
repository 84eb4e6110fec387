#include "common/common.h"
#include "common/crc32.h"

#include <gtest/gtest.h>

#include "tests/support/tool_digest.h"

#include <iostream>
#include <string>
#include <vector>

namespace
{
std::string cksum_of(const std::string &data, size_t piece)
{
	uint32_t crc = 0;

	for (size_t off = 0; off < data.size(); off += piece)
	{
		crc = mvk_crc32_update(crc, (const unsigned char *) data.data() + off,
		                       std::min(piece, data.size() - off));
	}

	return std::to_string(mvk_crc32_finish(crc, (uint32_t) data.size()));
}

struct restore_default
{
	~restore_default()
	{
		mvk_crc32_force_portable(0);
	}
};

TEST(Crc32Test, known_values)
{
	restore_default restore;

	for (int portable : {0, 1})
	{
		mvk_crc32_force_portable(portable);
		EXPECT_EQ("4294967295", cksum_of("", 1)) << portable;
		/* the length goes in lowest byte first, inner zero bytes included: 65537 is 0x010001 */
		EXPECT_EQ(~mvk_crc32_update(0x1234u, (const unsigned char *) "\x01\x00\x01", 3),
		          mvk_crc32_finish(0x1234u, 65537))
		    << portable;
		EXPECT_EQ(~mvk_crc32_update(0x1234u, (const unsigned char *) "\x00\x01", 2),
		          mvk_crc32_finish(0x1234u, 256))
		    << portable;
		/* the check value of this CRC without the appended length and the complement */
		EXPECT_EQ(0x89a1897fu, mvk_crc32_update(0, (const unsigned char *) "123456789", 9))
		    << portable;
		EXPECT_EQ(0u, mvk_crc32_update(0, (const unsigned char *) "", 0)) << portable;
	}
}

/* Lengths around the 16-byte slices, the 64-byte folding steps and the shortest input
 * that is folded, split so that the register carried into a call is not zero. */
TEST(Crc32Test, agrees_with_cksum_by_either_code)
{
	restore_default restore;
	std::vector<size_t> lengths = {0,   1,   15,  16,  17,  63,  64,        65,
	                               255, 256, 257, 319, 320, 321, 16384 + 5, (1 << 20) + 1};

	if (0 == mvk_crc32_accelerated())
		std::cout << "this CPU has no carry-less multiply: only the table code runs\n";

	for (size_t len : lengths)
	{
		std::string data = digest_test_bytes(len), expected = tool_digest("cksum", data);

		ASSERT_FALSE(expected.empty()) << "cksum did not run";
		for (int portable : {0, 1})
		{
			mvk_crc32_force_portable(portable);
			if (portable)
			{
				ASSERT_EQ(0, mvk_crc32_accelerated());
			}
			for (size_t piece : {1, 16, 100, 256, 300, 4096, 1 << 21})
			{
				EXPECT_EQ(expected, cksum_of(data, piece))
				    << len << " bytes in pieces of " << piece
				    << (portable ? " by the table" : "");
			}
		}
	}
}

/* every length up to several folding steps, both ways, against each other */
TEST(Crc32Test, folding_and_table_agree_for_every_short_length)
{
	restore_default restore;
	std::string data = digest_test_bytes(1200);

	for (size_t len = 0; len <= data.size(); len++)
	{
		for (uint32_t start : {0u, 0xffffffffu, 0x12345678u})
		{
			mvk_crc32_force_portable(0);
			uint32_t fast = mvk_crc32_update(start, (const unsigned char *) data.data(), len);

			mvk_crc32_force_portable(1);
			EXPECT_EQ(mvk_crc32_update(start, (const unsigned char *) data.data(), len), fast)
			    << len << " bytes from " << start;
		}
	}
}
} // namespace
