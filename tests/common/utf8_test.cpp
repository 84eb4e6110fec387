#include "common/common.h"
#include "common/utf8.h"

#include "tests/support/log_capture.h"
#include "tests/support/skip.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct validity_case
{
	const char *text;
	int expected;
};

TEST(Utf8Test, validation_accepts_only_well_formed_text)
{
	const validity_case cases[] = {
	    {"", SUCCEED},
	    {"plain ascii", SUCCEED},
	    {"\xc3\xa9", SUCCEED},
	    {"\xf0\x9d\xa0\x80", SUCCEED},
	    {"\xf4\x8f\xbf\xbf", SUCCEED},
	    {"\xef\xbf\xbf", SUCCEED},
	    {"\xc0\x80", FAIL},
	    {"\xc1\xbf", FAIL},
	    {"\xe0\x80\x80", FAIL},
	    {"\xe0\x9f\xbf", FAIL},
	    {"\xf0\x80\x80\x80", FAIL},
	    {"\xed\xa0\x80", FAIL},
	    {"\xed\xbf\xbf", FAIL},
	    {"\xf4\x90\x80\x80", FAIL},
	    {"\x80", FAIL},
	    {"a\xc3", FAIL},
	    {"\xe2\x82", FAIL},
	    {"\xfe", FAIL},
	    {"\xff", FAIL},
	    {"\xf8\x88\x80\x80\x80", FAIL},
	    {"\xfc\x84\x80\x80\x80\x80", FAIL},
	    {"\xc3\x28", FAIL},
	};

	for (const validity_case &c : cases)
	{
		EXPECT_EQ(c.expected, mvk_is_utf8(c.text)) << c.text;

		/* the counted check alike, also where the text begins after a long ASCII run */
		const std::string longer = std::string(13, 'a') + c.text + std::string(9, 'b');

		EXPECT_EQ(c.expected, mvk_is_utf8_nbytes(c.text, strlen(c.text))) << c.text;
		EXPECT_EQ(c.expected, mvk_is_utf8_nbytes(longer.c_str(), longer.size())) << c.text;
	}

	/* the counted check reads no further than it is told, and takes zero bytes as text */
	EXPECT_EQ(FAIL, mvk_is_utf8_nbytes("\xc3\xa9", 1));
	EXPECT_EQ(FAIL, mvk_is_utf8_nbytes("\xf0\x9d\xa0\x80", 3));
	EXPECT_EQ(SUCCEED, mvk_is_utf8_nbytes("a\0\xc3\xa9", 4));
	EXPECT_EQ(FAIL, mvk_is_utf8_nbytes("a\0\xc3\x28", 4));
	EXPECT_EQ(SUCCEED, mvk_is_utf8_nbytes("\xff", 0));
}

struct repair_case
{
	const char *text;
	const char *repaired;
	const char *repaired_nonprintable;
};

TEST(Utf8Test, repair_replaces_each_bad_sequence_by_one_mark)
{
	const repair_case cases[] = {
	    {"a\xc3\x28"
	     "b",
	     "a?(b", "a?(b"},
	    {"a\xed\xa0\x80"
	     "b",
	     "a?b", "a?b"},
	    {"\xf8\x88\x80\x80\x80", "?", "?"},
	    {"\x80\x80x", "??x", "??x"},
	    {"\xfe\xff", "??", "??"},
	    {"\xc0\x80z", "?z", "?z"},
	    {"\xf4\x90\x80\x80", "?", "?"},
	    {"a\tb\nc\x7f", "a\tb\nc\x7f", "a.b.c."},
	    {"\xc2\x85", "\xc2\x85", "?"},
	    {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
	    {"\xc2\x9f\xc2\xa0", "\xc2\x9f\xc2\xa0", "?\xc2\xa0"},
	    {"ok \xf0\x9d\xa0\x80", "ok \xf0\x9d\xa0\x80", "ok \xf0\x9d\xa0\x80"},
	    {"cut\xe2\x82", "cut?", "cut?"},
	    {"", "", ""},
	};

	for (const repair_case &c : cases)
	{
		std::string plain(c.text), nonprintable(c.text);

		mvk_replace_invalid_utf8(plain.data());
		mvk_replace_invalid_utf8_and_nonprintable(nonprintable.data());

		EXPECT_STREQ(c.repaired, plain.c_str()) << c.text;
		EXPECT_STREQ(c.repaired_nonprintable, nonprintable.c_str()) << c.text;
		EXPECT_EQ(SUCCEED, mvk_is_utf8(plain.c_str())) << c.text;
	}
}

TEST(Utf8Test, sequence_length_is_the_piece_repair_replaces)
{
	const struct
	{
		const char *text;
		size_t len;
		int valid;
	} cases[] = {
	    {"a\xc3", 1, 1},
	    {"\xc3\xa9z", 2, 1},
	    {"\xf4\x8f\xbf\xbf", 4, 1},
	    {"\x80\x80", 1, 0},
	    {"\xfe", 1, 0},
	    {"\xc3(", 1, 0},
	    {"\xe2\x82", 2, 0},
	    {"\xe2\x82\xc3\xa9", 2, 0},
	    {"\xc0\x80", 2, 0},
	    {"\xed\xa0\x80", 3, 0},
	    {"\xf4\x90\x80\x80", 4, 0},
	    {"\xf8\x88\x80\x80\x80", 5, 0},
	    {"\xfc\x84\x80\x80\x80\x80\x80", 6, 0},
	};

	for (const auto &c : cases)
	{
		int valid = -1;

		EXPECT_EQ(c.len, mvk_utf8_sequence_len(c.text, &valid)) << c.text;
		EXPECT_EQ(c.valid, valid) << c.text;
	}
}

TEST(Utf8Test, measuring_and_walking)
{
	const char *text = "a\xc3\xa9"
	                   "b";

	EXPECT_EQ(1u, mvk_utf8_char_len("a"));
	EXPECT_EQ(2u, mvk_utf8_char_len("\xc3\xa9"));
	EXPECT_EQ(3u, mvk_utf8_char_len("\xe2\x82\xac"));
	EXPECT_EQ(4u, mvk_utf8_char_len("\xf0\x9d\xa0\x80"));
	EXPECT_EQ(0u, mvk_utf8_char_len("\x80"));
	EXPECT_EQ(0u, mvk_utf8_char_len("\xf8"));

	EXPECT_EQ(3u, mvk_strlen_utf8(text));
	EXPECT_EQ(0u, mvk_strlen_utf8(""));

	EXPECT_EQ(text + 3, mvk_strshift_utf8(text, 2));
	EXPECT_EQ(text, mvk_strshift_utf8(text, 0));
	EXPECT_EQ(text + 4, mvk_strshift_utf8(text, 3));
	EXPECT_EQ(text + 4, mvk_strshift_utf8(text, 100));

	EXPECT_EQ(3u, mvk_strlen_utf8_nchars(text, 2));
	EXPECT_EQ(4u, mvk_strlen_utf8_nchars(text, 100));
	EXPECT_EQ(1u, mvk_strlen_utf8_nchars("a\xc3", 2));
	EXPECT_EQ(1u, mvk_strlen_utf8_nchars("a\x80z", 3));

	EXPECT_EQ(1u, mvk_charcount_utf8_nbytes(text, 2));
	EXPECT_EQ(2u, mvk_charcount_utf8_nbytes(text, 3));
	EXPECT_EQ(3u, mvk_charcount_utf8_nbytes(text, 100));
	EXPECT_EQ(0u, mvk_charcount_utf8_nbytes(text, 0));
}

TEST(Utf8Test, printable_ascii_ignores_high_bytes)
{
	EXPECT_EQ(SUCCEED, mvk_is_ascii_printable("Hello, world!\t\r\n\v\f~"));
	EXPECT_EQ(SUCCEED, mvk_is_ascii_printable("\xc3\xa9\xff"));
	EXPECT_EQ(FAIL, mvk_is_ascii_printable("bell\a"));
	EXPECT_EQ(FAIL, mvk_is_ascii_printable("del\x7f"));
	EXPECT_EQ(FAIL, mvk_is_ascii_printable("\x1b[0m"));
}

TEST(Utf8Test, byte_order_marks)
{
	EXPECT_STREQ("UTF-8", mvk_get_bom_econding("\xef\xbb\xbf\x41", 4));
	EXPECT_STREQ("", mvk_get_bom_econding("\xef\xbb\xbf", 2));
	EXPECT_STREQ("UTF-16LE", mvk_get_bom_econding("\xff\xfe\x41\x00", 4));
	EXPECT_STREQ("UTF-16BE", mvk_get_bom_econding("\xfe\xff", 2));
	EXPECT_STREQ("", mvk_get_bom_econding("\xfe\xff", 1));
	EXPECT_STREQ("", mvk_get_bom_econding("abc", 3));
	EXPECT_STREQ("", mvk_get_bom_econding("", 0));
}

std::string convert(const std::string &in, const char *encoding)
{
	char *error = NULL;
	char *out = mvk_convert_to_utf8(in.data(), in.size(), encoding, &error);

	EXPECT_EQ(nullptr, error) << error;
	if (NULL == out)
		return "<null>";

	std::string result(out);

	mvk_free(out);

	return result;
}

TEST(Utf8Test, conversion_main_paths)
{
	EXPECT_EQ("AB", convert(std::string("A\0B\0", 4), "UTF-16LE"));
	EXPECT_EQ("AB", convert(std::string("\xff\xfe"
	                                    "A\0B\0",
	                                    6),
	                        ""));
	EXPECT_EQ("AB", convert(std::string("\xfe\xff\0A\0B", 6), ""));
	EXPECT_EQ("abc", convert("\xef\xbb\xbf"
	                         "abc",
	                         ""));
	EXPECT_EQ("abc", convert("\xef\xbb\xbf"
	                         "abc",
	                         "UTF-8"));
	EXPECT_EQ("raw \xff bytes", convert("raw \xff bytes", ""));
	EXPECT_EQ("", convert("", "UTF-16LE"));
	EXPECT_EQ("", convert("", ""));
	EXPECT_EQ("caf\xc3\xa9", convert("caf\xe9", "ISO-8859-1"));
}

TEST(Utf8Test, conversion_grows_output_for_wide_characters)
{
	/* every byte becomes three, so the output block must grow several times */
	std::string in(1000, '\xa4');
	std::string expected;

	for (int i = 0; i < 1000; i++)
		expected += "\xe2\x82\xac";

	EXPECT_EQ(expected, convert(in, "ISO-8859-15"));
}

TEST(Utf8Test, conversion_stops_quietly_at_bad_input)
{
	/* an odd trailing byte of UTF-16 and an invalid UTF-8 byte both end the text there */
	EXPECT_EQ("AB", convert(std::string("A\0B\0C", 5), "UTF-16LE"));
	EXPECT_EQ("ab", convert("ab\xff"
	                        "cd",
	                        "UTF-8"));
}

TEST(Utf8Test, conversion_from_unknown_encoding_fails_with_message)
{
	char *error = NULL;
	char *out = mvk_convert_to_utf8("abc", 3, "NO-SUCH-CHARSET", &error);

	EXPECT_EQ(nullptr, out);
	ASSERT_NE(nullptr, error);
	EXPECT_EQ(0, strncmp(error, "Failed to convert from encoding NO-SUCH-CHARSET to utf8. Error: ", 63))
	    << error;
	EXPECT_EQ('.', error[strlen(error) - 1]);
	mvk_free(error);
}

/* Runs the system's iconv command over the same bytes; empty when it is missing. */
bool system_iconv(const std::string &in, const char *encoding, std::string *out)
{
	char in_path[] = "/tmp/mvk_utf8_test_XXXXXX";
	const int fd = mkstemp(in_path);

	if (-1 == fd)
		return false;
	if ((ssize_t) in.size() != write(fd, in.data(), in.size()))
	{
		close(fd);
		unlink(in_path);
		return false;
	}
	close(fd);

	const std::string command =
	    std::string("iconv -f ") + encoding + " -t UTF-8 " + in_path + " 2>/dev/null";
	FILE *pipe = popen(command.c_str(), "r");
	char buf[4096];
	size_t n;

	if (NULL == pipe)
	{
		unlink(in_path);
		return false;
	}

	out->clear();
	while (0 < (n = fread(buf, 1, sizeof(buf), pipe)))
		out->append(buf, n);

	const int status = pclose(pipe);

	unlink(in_path);

	return WIFEXITED(status) && 0 == WEXITSTATUS(status);
}

TEST(Utf8Test, conversion_matches_system_iconv)
{
	MVK_TEST_NEED_PROGRAM("iconv", "libc-bin");

	struct sample
	{
		const char *encoding;
		std::string bytes;
	};

	std::string latin1, cp1251, utf16le, utf16be, utf32le, koi8;

	for (int c = 1; c < 256; c++)
		latin1 += (char) c;
	for (int c = 0x20; c < 256; c++)
	{
		if (0x98 != c)
			cp1251 += (char) c;
	}
	for (int c = 0xc0; c < 256; c++)
		koi8 += (char) c;
	for (unsigned cp : {0x41u, 0xe9u, 0x20acu, 0x4e2du, 0xffu, 0x0au})
	{
		utf16le += (char) (cp & 0xff);
		utf16le += (char) (cp >> 8);
		utf16be += (char) (cp >> 8);
		utf16be += (char) (cp & 0xff);
	}
	/* a surrogate pair: U+1D11E */
	utf16le += std::string("\x34\xd8\x1e\xdd", 4);
	utf16be += std::string("\xd8\x34\xdd\x1e", 4);
	for (unsigned cp : {0x41u, 0x1f600u, 0x10ffffu})
	{
		for (int i = 0; i < 4; i++)
			utf32le += (char) ((cp >> (8 * i)) & 0xff);
	}

	const sample samples[] = {
	    {"ISO-8859-1", latin1}, {"CP1251", cp1251},    {"KOI8-R", koi8},       {"UTF-16LE", utf16le},
	    {"UTF-16BE", utf16be},  {"UTF-32LE", utf32le}, {"ISO-8859-2", latin1},
	};

	for (const sample &s : samples)
	{
		std::string expected;

		ASSERT_TRUE(system_iconv(s.bytes, s.encoding, &expected)) << "iconv cannot convert from " << s.encoding;

		EXPECT_EQ(expected, convert(s.bytes, s.encoding)) << s.encoding;
	}
}

TEST(Utf8Test, dos2unix_removes_only_cr_before_lf)
{
	const struct
	{
		const char *text, *expected;
	} cases[] = {
	    {"a\r\nb\rc", "a\nb\rc"}, {"\r\n\r\n", "\n\n"}, {"\r\r\n", "\r\n"}, {"\r", "\r"}, {"", ""},
	};

	for (const auto &c : cases)
	{
		std::string text(c.text);

		mvk_dos2unix(text.data());
		EXPECT_STREQ(c.expected, text.c_str());
	}
}

TEST(Utf8Test, case_insensitive_compare_and_search)
{
	EXPECT_EQ(0, mvk_strncasecmp("ABC", "abd", 2));
	EXPECT_GT(0, mvk_strncasecmp("ABC", "abd", 3));
	EXPECT_EQ(0, mvk_strncasecmp("abc", "ABC", 10));
	EXPECT_LT(0, mvk_strncasecmp("abcd", "ABC", 10));
	EXPECT_EQ(0, mvk_strncasecmp("x", "y", 0));
	EXPECT_EQ(0, mvk_strncasecmp(NULL, NULL, 3));
	EXPECT_EQ(1, mvk_strncasecmp(NULL, "a", 3));
	EXPECT_EQ(-1, mvk_strncasecmp("a", NULL, 3));

	const char *hello = "Hello World";

	EXPECT_EQ(hello + 6, mvk_strcasestr(hello, "WORLD"));
	EXPECT_EQ(hello, mvk_strcasestr(hello, ""));
	EXPECT_EQ(hello, mvk_strcasestr(hello, NULL));
	EXPECT_EQ(nullptr, mvk_strcasestr(hello, "worlds"));
	EXPECT_EQ(nullptr, mvk_strcasestr("", "a"));
	EXPECT_EQ(nullptr, mvk_strcasestr(NULL, "a"));
	EXPECT_EQ(nullptr, mvk_strcasestr("ab", "abc"));
	EXPECT_EQ(hello + 10, mvk_strcasestr(hello, "D"));

	char text[] = "MiXeD 123 \xc3\x89";

	mvk_strlower(text);
	EXPECT_STREQ("mixed 123 \xc3\x89", text);
	mvk_strupper(text);
	EXPECT_STREQ("MIXED 123 \xc3\x89", text);
}
} // namespace
