#include "common/common.h"
#include "common/token.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
bool is_lower_hex(const char *text)
{
	return 32 == strlen(text) && strspn(text, "0123456789abcdef") == 32;
}

TEST(TokenTest, tokens_differ_within_one_clock_tick)
{
	char *first = mvk_create_token(0);
	char *second = mvk_create_token(0);

	EXPECT_TRUE(is_lower_hex(first)) << first;
	EXPECT_TRUE(is_lower_hex(second)) << second;
	EXPECT_STRNE(first, second);

	mvk_free(first);
	mvk_free(second);
}

TEST(TokenTest, name_based_identifier)
{
	char *a = mvk_gen_uuid4("movrik");
	char *b = mvk_gen_uuid4("movrik");
	char *c = mvk_gen_uuid4("");

	EXPECT_TRUE(is_lower_hex(a)) << a;
	EXPECT_STREQ(a, b);
	EXPECT_EQ('4', a[12]);
	EXPECT_NE(nullptr, strchr("89ab", a[16]));

	/* MD5 of the empty text is d41d8cd98f00b204e9800998ecf8427e */
	EXPECT_STREQ("d41d8cd98f004204a9800998ecf8427e", c);

	mvk_free(a);
	mvk_free(b);
	mvk_free(c);
}
} // namespace
