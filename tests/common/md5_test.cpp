#include "common/common.h"
#include "common/md5.h"

#include <gtest/gtest.h>

#include "tests/support/tool_digest.h"

#include <string>

namespace
{
std::string md5_hex(const std::string &data, size_t piece)
{
	mvk_md5_state_t state;
	unsigned char digest[MVK_MD5_DIGEST_SIZE];
	char text[MVK_MD5_PRINT_BUF_LEN];

	mvk_md5_init(&state);
	for (size_t off = 0; off < data.size(); off += piece)
	{
		size_t n = std::min(piece, data.size() - off);

		mvk_md5_append(&state, (const unsigned char *) data.data() + off, (int) n);
	}
	mvk_md5_finish(&state, digest);
	mvk_md5buf2str(digest, text);

	return text;
}

TEST(Md5Test, rfc_1321_vectors)
{
	const struct
	{
		const char *in, *digest;
	} cases[] = {
	    {"", "d41d8cd98f00b204e9800998ecf8427e"},
	    {"a", "0cc175b9c0f1b6a831c399e269772661"},
	    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
	    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
	    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
	    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
	     "d174ab98d277d9f5a5611c2c9f419d9f"},
	    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	     "57edf4a22be3c955ac49da2e2107b67a"},
	};

	for (const auto &c : cases)
	{
		for (size_t piece : {1, 3, 64, 1000})
			EXPECT_EQ(c.digest, md5_hex(c.in, piece)) << c.in << " in pieces of " << piece;
	}
}

TEST(Md5Test, empty_and_negative_appends_change_nothing)
{
	mvk_md5_state_t state, untouched;
	unsigned char a[MVK_MD5_DIGEST_SIZE], b[MVK_MD5_DIGEST_SIZE];

	mvk_md5_init(&state);
	mvk_md5_append(&state, (const unsigned char *) "abc", 3);
	untouched = state;
	mvk_md5_append(&state, (const unsigned char *) "x", 0);
	mvk_md5_append(&state, (const unsigned char *) "x", -5);
	EXPECT_EQ(0, memcmp(&state, &untouched, sizeof(state)));

	mvk_md5_finish(&state, a);
	mvk_md5_finish(&untouched, b);
	EXPECT_EQ(0, memcmp(a, b, sizeof(a)));
}

/* The system tool is the second opinion on lengths where the padding changes blocks. */
TEST(Md5Test, agrees_with_md5sum_around_block_boundaries)
{
	for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 16383, 16384, 16385})
	{
		std::string data = digest_test_bytes(len), expected = tool_digest("md5sum", data);

		ASSERT_FALSE(expected.empty()) << "md5sum did not run";
		for (size_t piece : {1, 63, 64, 65, 1000, 1 << 20})
			EXPECT_EQ(expected, md5_hex(data, piece)) << len << " bytes in pieces of " << piece;
	}
}
} // namespace
