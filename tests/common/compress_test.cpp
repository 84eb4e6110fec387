#include "common/common.h"
#include "common/compress.h"

#include <gtest/gtest.h>

namespace
{
/* the framing layer relies on both directions failing without touching its buffers */
TEST(CompressTest, always_fails_and_touches_nothing)
{
	char *out = nullptr, buf[4] = "abc";
	size_t size = 7;

	EXPECT_EQ(-1, mvk_compress("data", 4, &out, &size));
	EXPECT_EQ(nullptr, out);
	EXPECT_EQ(7u, size);
	EXPECT_EQ(-1, mvk_uncompress("data", 4, buf, &size));
	EXPECT_STREQ("abc", buf);
	EXPECT_EQ(7u, size);
	EXPECT_STREQ("", mvk_compress_strerror());
}
} // namespace
