#include "common/common.h"
#include "common/hex.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string.h>

namespace
{
TEST(HexTest, digit_values_end_at_the_neighbouring_characters)
{
	const struct
	{
		unsigned char c;
		int value;
	} cases[] = {
	    {'/', -1}, {'0', 0},  {'9', 9},  {':', -1}, {'@', -1}, {'A', 10},  {'F', 15},
	    {'G', -1}, {'`', -1}, {'a', 10}, {'f', 15}, {'g', -1}, {'\0', -1}, {0xc1, -1},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.value, mvk_hex_digit_value(c.c)) << (int) c.c;
}

TEST(HexTest, decoding)
{
	const struct
	{
		const char *in;
		int buf_len;
		int ret;
		const char *bytes; /* what the buffer holds afterwards */
	} cases[] = {
	    {"", 4, 0, ""},
	    {"0aFf", 4, 2, "\x0a\xff"},
	    {"0aFf", 2, 2, "\x0a\xff"},
	    {"abc", 4, FAIL, "\xab"},
	    {"zz", 4, FAIL, ""},
	    {"a", 4, FAIL, ""},
	    {"1234", 1, FAIL, "\x12"},
	    {"12 4", 4, FAIL, "\x12"},
	    {"0g", 4, FAIL, ""},
	    {"DEADbeef", 4, 4, "\xde\xad\xbe\xef"},
	};

	for (const auto &c : cases)
	{
		unsigned char buf[8] = {0};

		EXPECT_EQ(c.ret, mvk_hex2bin((const unsigned char *) c.in, buf, c.buf_len)) << c.in;
		EXPECT_EQ(0, memcmp(c.bytes, buf, strlen(c.bytes) + 1)) << c.in;
	}
}

TEST(HexTest, encoding_truncates_to_whole_bytes)
{
	const unsigned char bin[] = {0x01, 0xab, 0xff, 0x10};
	char out[16];

	EXPECT_EQ(8, mvk_bin2hex(bin, sizeof(bin), out, sizeof(out)));
	EXPECT_STREQ("01abff10", out);
	EXPECT_EQ(8, mvk_bin2hex(bin, sizeof(bin), out, 9));
	EXPECT_STREQ("01abff10", out);
	EXPECT_EQ(6, mvk_bin2hex(bin, sizeof(bin), out, 8));
	EXPECT_STREQ("01abff", out);
	EXPECT_EQ(0, mvk_bin2hex(bin, sizeof(bin), out, 2));
	EXPECT_STREQ("", out);
	EXPECT_EQ(0, mvk_bin2hex(bin, 0, out, sizeof(out)));
	EXPECT_STREQ("", out);

	/* no room even for the terminator: nothing is written */
	memset(out, 'X', sizeof(out));
	EXPECT_EQ(0, mvk_bin2hex(bin, sizeof(bin), out, 0));
	EXPECT_EQ('X', out[0]);
}
} // namespace
