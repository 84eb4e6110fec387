#include "common/common.h"
#include "common/sha256.h"
#include "common/hex.h"

#include <gtest/gtest.h>

#include "tests/support/tool_digest.h"

#include <iostream>
#include <string>
#include <vector>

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
/* The CPU's SHA instructions, where it has them, and the portable code give the same
 * digests for every length up to a few blocks and for inputs far longer, however split. */
TEST(Sha256Test, sha_instructions_and_portable_code_agree)
{
	struct portable_code
	{
		~portable_code()
		{
			mvk_sha256_force_portable(0);
		}
	} restore;

	if (0 == mvk_sha256_accelerated())
		std::cout << "this CPU has no SHA instructions: only the portable code runs\n";

	std::vector<size_t> lengths = {1000, 4096 + 7, (1 << 20) + 1};

	for (size_t len = 0; len <= 200; len++)
		lengths.push_back(len);

	for (size_t len : lengths)
	{
		std::string data = digest_test_bytes(len);

		for (size_t piece : {1, 63, 64, 65, 1000, 1 << 21})
		{
			mvk_sha256_force_portable(0);
			std::string fast = sha256_hex(data, piece);

			mvk_sha256_force_portable(1);
			ASSERT_EQ(0, mvk_sha256_accelerated());
			EXPECT_EQ(sha256_hex(data, piece), fast) << len << " bytes in pieces of " << piece;
		}
	}
}

TEST(Sha256Test, portable_code_agrees_with_sha256sum_and_the_standard)
{
	struct portable_code
	{
		portable_code()
		{
			mvk_sha256_force_portable(1);
		}
		~portable_code()
		{
			mvk_sha256_force_portable(0);
		}
	} portable;

	EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256_hex("abc", 1));
	EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
	          sha256_hex(std::string(1000000, 'a'), 1000));

	for (size_t len : {0, 55, 56, 63, 64, 65, 127, 128, 129, 16385, (1 << 20) + 1})
	{
		std::string data = digest_test_bytes(len), expected = tool_digest("sha256sum", data);

		ASSERT_FALSE(expected.empty()) << "sha256sum did not run";
		EXPECT_EQ(expected, sha256_hex(data, 1000)) << len;
	}
}
} // namespace
