#include "common/common.h"
#include "common/sha256.h"
#include "common/hex.h"

#include <gtest/gtest.h>

#include "tests/support/tool_digest.h"

#include <string>

namespace
{
std::string hex(const unsigned char *bytes, size_t n)
{
	char text[MVK_SHA256_DIGEST_SIZE * 2 + 1];

	mvk_bin2hex(bytes, n, text, sizeof(text));
	return text;
}

std::string sha256_hex(const std::string &data, size_t piece)
{
	mvk_sha256_ctx_t ctx;
	unsigned char digest[MVK_SHA256_DIGEST_SIZE];

	mvk_sha256_init(&ctx);
	for (size_t off = 0; off < data.size(); off += piece)
		mvk_sha256_process_bytes(data.data() + off, std::min(piece, data.size() - off), &ctx);
	mvk_sha256_finish(&ctx, digest);

	return hex(digest, sizeof(digest));
}

TEST(Sha256Test, fips_180_vectors)
{
	const struct
	{
		std::string in;
		const char *digest;
	} cases[] = {
	    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};

	for (const auto &c : cases)
	{
		for (size_t piece : {1, 63, 64, 65, 1000})
			EXPECT_EQ(c.digest, sha256_hex(c.in, piece))
			    << c.in.size() << " bytes in pieces of " << piece;
	}
}

TEST(Sha256Test, whole_text_helpers)
{
	char digest[MVK_SHA256_DIGEST_SIZE];

	mvk_sha256_hash("abc", digest);
	EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
	          hex((unsigned char *) digest, sizeof(digest)));

	mvk_sha256_hash_len("abc\0def", 7, digest);
	EXPECT_EQ(sha256_hex(std::string("abc\0def", 7), 7), hex((unsigned char *) digest, sizeof(digest)));
}

TEST(Sha256Test, agrees_with_sha256sum_around_block_boundaries)
{
	for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 16383, 16384, 16385})
	{
		std::string data = digest_test_bytes(len), expected = tool_digest("sha256sum", data);

		ASSERT_FALSE(expected.empty()) << "sha256sum did not run";
		for (size_t piece : {1, 63, 64, 65, 1000, 1 << 20})
			EXPECT_EQ(expected, sha256_hex(data, piece))
			    << len << " bytes in pieces of " << piece;
	}
}
} // namespace
