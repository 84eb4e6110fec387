#include "common/common.h"
#include "common/mem.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{
class MemTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		mvk_test::capture_log_start();
	}
};

TEST_F(MemTest, zero_sized_requests_give_usable_blocks)
{
	char *a = (char *) mvk_malloc(NULL, 0);
	char *b = (char *) mvk_calloc(NULL, 0, 0);
	char *c = (char *) mvk_realloc(NULL, 0);

	ASSERT_NE(nullptr, a);
	ASSERT_NE(nullptr, b);
	ASSERT_NE(nullptr, c);
	a[0] = b[0] = c[0] = 'x';
	mvk_free(a);
	mvk_free(b);
	mvk_free(c);
	EXPECT_EQ(nullptr, a);
}

TEST_F(MemTest, malloc_over_live_block_is_reported)
{
	void *old = mvk_malloc(NULL, 4);
	void *fresh = mvk_malloc(old, 4);

	EXPECT_TRUE(mvk_test::log_contains("mvk_malloc: allocating already allocated memory. Please report this to "
					   "Movrik developers."));
	free(old);
	free(fresh);
}

TEST_F(MemTest, strdup_frees_old_copy)
{
	char *s = mvk_strdup(NULL, "first");

	s = mvk_strdup(s, "second");
	EXPECT_STREQ("second", s);
	mvk_free(s);
}

TEST_F(MemTest, out_of_memory_exits_with_message)
{
	EXPECT_EXIT(
		{
			mvk_test::capture_log_start();
			mvk_init_library_common(
				[](int, const char *fmt, va_list args) {
					vfprintf(stderr, fmt, args);
				},
				NULL, NULL);
			(void) mvk_malloc(NULL, (size_t) -1 / 2);
		},
		::testing::ExitedWithCode(1), "mvk_malloc: out of memory. Requested [0-9]+ bytes.");
}

TEST_F(MemTest, bounded_formatting_truncates)
{
	struct
	{
		size_t size;
		const char *expected;
		size_t count;
	} cases[] = {{5, "abcd", 4}, {1, "", 0}, {9, "abcdefgh", 8}, {100, "abcdefgh", 8}};

	for (const auto &c : cases)
	{
		char buf[100];

		memset(buf, 'Z', sizeof(buf));
		EXPECT_EQ(c.count, mvk_snprintf(buf, c.size, "%s", "abcdefgh")) << c.size;
		EXPECT_STREQ(c.expected, buf) << c.size;
	}

	char untouched = 'Z';
	EXPECT_EQ(0u, mvk_snprintf(&untouched, 0, "%s", "abc"));
	EXPECT_EQ('Z', untouched);
}

TEST_F(MemTest, strlcpy_returns_bytes_copied)
{
	char buf[8];

	EXPECT_EQ(1u, mvk_strlcpy(buf, "abc", 2));
	EXPECT_STREQ("a", buf);
	EXPECT_EQ(3u, mvk_strlcpy(buf, "abc", sizeof(buf)));
	EXPECT_STREQ("abc", buf);
	EXPECT_EQ(0u, mvk_strlcpy(buf, "abc", 0));
}

TEST_F(MemTest, dsprintf_may_format_its_own_old_string)
{
	char *s = mvk_strdup(NULL, "a");

	s = mvk_dsprintf(s, "%s;%s", s, "x");
	EXPECT_STREQ("a;x", s);
	mvk_free(s);

	std::string big(5000, 'q');
	s = mvk_dsprintf(NULL, "<%s>", big.c_str());
	EXPECT_EQ("<" + big + ">", std::string(s));
	mvk_free(s);
}

TEST_F(MemTest, snprintf_alloc_growth)
{
	char *buf = NULL;
	size_t alloc = 99, offset = 77; /* ignored while the block is null */

	mvk_snprintf_alloc(&buf, &alloc, &offset, "%s", "abc");
	EXPECT_EQ(5u, alloc);
	EXPECT_EQ(3u, offset);

	mvk_snprintf_alloc(&buf, &alloc, &offset, "%s", "d");
	EXPECT_EQ(10u, alloc);
	EXPECT_EQ(4u, offset);
	EXPECT_STREQ("abcd", buf);

	mvk_snprintf_alloc(&buf, &alloc, &offset, "%s", "");
	EXPECT_EQ(10u, alloc);
	EXPECT_EQ(4u, offset);

	std::string big(3000, 'z');
	mvk_snprintf_alloc(&buf, &alloc, &offset, "%s|%d", big.c_str(), 42);
	EXPECT_EQ("abcd" + big + "|42", std::string(buf));
	EXPECT_EQ(strlen(buf), offset);
	EXPECT_LT(offset, alloc);
	mvk_free(buf);
}

TEST_F(MemTest, byte_writers_growth)
{
	char *buf = NULL;
	size_t alloc = 0, offset = 0;

	mvk_strncpy_alloc(&buf, &alloc, &offset, "ab", 10);
	EXPECT_EQ(11u, alloc);
	EXPECT_EQ(2u, offset);
	EXPECT_STREQ("ab", buf);

	mvk_strncpy_alloc(&buf, &alloc, &offset, "cd", 10);
	EXPECT_EQ(22u, alloc);
	EXPECT_STREQ("abcd", buf);
	mvk_free(buf);

	mvk_chrcpy_alloc(&buf, &alloc, &offset, '\0');
	EXPECT_EQ(2u, alloc);
	EXPECT_EQ(0u, offset);
	EXPECT_STREQ("", buf);

	mvk_str_memcpy_alloc(&buf, &alloc, &offset, "x\0y", 3);
	EXPECT_EQ(3u, offset);
	EXPECT_EQ(0, memcmp(buf, "x\0y", 4));

	mvk_strcpy_alloc(&buf, &alloc, &offset, "tail");
	EXPECT_EQ(7u, offset);
	EXPECT_EQ(0, memcmp(buf + 3, "tail", 5));
	mvk_free(buf);
}

TEST_F(MemTest, byte_writer_size_that_wraps_exits)
{
	EXPECT_EXIT(
		{
			mvk_init_library_common(
				[](int, const char *fmt, va_list args) {
					vfprintf(stderr, fmt, args);
				},
				NULL, NULL);
			char *buf = NULL;
			size_t alloc = 0;
			size_t offset = 0;
			mvk_strcpy_alloc(&buf, &alloc, &offset, "abc");
			mvk_strncpy_alloc(&buf, &alloc, &offset, "x", (size_t) -2);
		},
		::testing::ExitedWithCode(1), "out of memory");
}

TEST_F(MemTest, program_name_and_errors)
{
	EXPECT_STREQ("prog", get_program_name("/usr/sbin/prog"));
	EXPECT_STREQ("prog", get_program_name("C:\\bin\\prog"));
	EXPECT_STREQ("prog", get_program_name("prog"));
	EXPECT_STREQ("", get_program_name(""));
	EXPECT_EQ(nullptr, get_program_name(NULL));

	EXPECT_EQ(std::string("[2] ") + strerror(2), mvk_strerror(2));

	unsigned char key[4] = {1, 2, 3, 4};
	EXPECT_EQ(key, mvk_guaranteed_memset(key, 0, sizeof(key)));
	for (unsigned char b : key)
		EXPECT_EQ(0, b);
}
} // namespace
