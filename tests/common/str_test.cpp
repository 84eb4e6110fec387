#include "common/common.h"
#include "common/str.h"

#include "tests/support/log_capture.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace
{
/* Takes ownership of an allocated result and returns it as a std::string. */
std::string take(char *s)
{
	if (NULL == s)
		return "<null>";

	std::string r(s);

	mvk_free(s);

	return r;
}

TEST(StrTest, string_replace_all_occurrences_without_overlap)
{
	const struct
	{
		const char *text, *pattern, *replacement, *expected;
	} cases[] = {
	    {"a-b-c", "-", "+", "a+b+c"}, {"aaa", "aa", "b", "ba"},
	    {"abc", "", "x", "abc"},      {"abc", "z", "x", "abc"},
	    {"xx", "x", "", ""},          {"{HOME}/{HOME}", "{HOME}", "/root", "/root//root"},
	    {"", "a", "b", ""},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, take(mvk_string_replace(c.text, c.pattern, c.replacement))) << c.text;
}

TEST(StrTest, string_replace_refuses_null_arguments)
{
	EXPECT_DEATH(mvk_string_replace(NULL, "a", "b"), "`str' failed");
	EXPECT_DEATH(mvk_string_replace("a", NULL, "b"), "`sub_str1' failed");
	EXPECT_DEATH(mvk_string_replace("a", "a", NULL), "`sub_str2' failed");
}

TEST(StrTest, replace_string_range)
{
	const struct
	{
		const char *text;
		size_t l, r;
		const char *value, *expected;
		size_t new_r;
	} cases[] = {
	    {"abc", 1, 1, "XYZ", "aXYZc", 3},
	    {"abc", 1, 1, "", "ac", 0},
	    {"abcdef", 1, 4, "X", "aXf", 1},
	    {"abc", 0, 2, "xyz", "xyz", 2},
	    {"abc", 2, 2, "long tail", "ablong tail", 10},
	};

	for (const auto &c : cases)
	{
		char *data = mvk_strdup(NULL, c.text);
		size_t r = c.r;

		mvk_replace_string(&data, c.l, &r, c.value);
		EXPECT_STREQ(c.expected, data);
		EXPECT_EQ(c.new_r, r);
		mvk_free(data);
	}
}

TEST(StrTest, replace_mem_dyn_grows_by_doubling)
{
	char *data = mvk_strdup(NULL, "abc");
	size_t alloc = 4, len = 4;

	EXPECT_EQ(5, mvk_replace_mem_dyn(&data, &alloc, &len, 1, 1, "123456", 6));
	EXPECT_EQ(9u, len);
	EXPECT_EQ(16u, alloc);
	EXPECT_STREQ("a123456c", data);

	EXPECT_EQ(-5, mvk_replace_mem_dyn(&data, &alloc, &len, 1, 6, "B", 1));
	EXPECT_EQ(4u, len);
	EXPECT_EQ(16u, alloc);
	EXPECT_STREQ("aBc", data);

	EXPECT_EQ(0, mvk_replace_mem_dyn(&data, &alloc, &len, 0, 1, "Z", 1));
	EXPECT_STREQ("ZBc", data);
	mvk_free(data);
}

TEST(StrTest, list_membership)
{
	const struct
	{
		const char *list, *value;
		int expected;
	} cases[] = {
	    {"a,b,c", "b", SUCCEED}, {"a,b,c", "a", SUCCEED}, {"a,b,c", "c", SUCCEED},
	    {"", "", SUCCEED},       {"a,,b", "", SUCCEED},   {",a", "", SUCCEED},
	    {"a,", "", SUCCEED},     {"a", "", FAIL},         {"a,b", "ab", FAIL},
	    {"ab,c", "a", FAIL},     {"", "a", FAIL},         {"abc", "abc", SUCCEED},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, mvk_str_in_list(c.list, c.value, ',')) << c.list << " / " << c.value;

	EXPECT_EQ(SUCCEED, mvk_str_n_in_list("x;yz", "yzzz", 2, ';'));
	EXPECT_EQ(FAIL, mvk_str_n_in_list("x;yz", "yzzz", 3, ';'));

	/* a zero delimiter makes the whole list one item */
	EXPECT_EQ(SUCCEED, mvk_str_in_list("a,b", "a,b", '\0'));
	EXPECT_EQ(FAIL, mvk_str_in_list("a,b", "", '\0'));
}

TEST(StrTest, byte_trims)
{
	char a[] = "abc  ";

	EXPECT_EQ(2, mvk_rtrim(a, " "));
	EXPECT_STREQ("abc", a);

	char b[] = "  x ";

	mvk_lrtrim(b, " ");
	EXPECT_STREQ("x", b);

	char c[] = " \t ";

	EXPECT_EQ(3, mvk_rtrim(c, " \t"));
	EXPECT_STREQ("", c);

	char d[] = "\t\tvalue";

	mvk_ltrim(d, "\t");
	EXPECT_STREQ("value", d);

	char e[] = "";

	EXPECT_EQ(0, mvk_rtrim(e, " "));
	EXPECT_EQ(0, mvk_rtrim(NULL, " "));
	mvk_ltrim(NULL, " ");

	char f[] = "a-b_c-";

	mvk_remove_chars(f, "-_");
	EXPECT_STREQ("abc", f);
	mvk_remove_chars(f, "");
	mvk_remove_chars(NULL, "a");
	EXPECT_STREQ("abc", f);
}

TEST(StrTest, trim_str_list_keeps_delimiters)
{
	const struct
	{
		const char *text, *expected;
	} cases[] = {
	    {" a , b ,c ", "a,b,c"},  {"\ta\t,\t", "a,"}, {" , ", ","}, {"", ""},
	    {"a b , c d", "a b,c d"}, {"   ", ""},
	};

	for (const auto &c : cases)
	{
		std::string text(c.text);

		mvk_trim_str_list(text.data(), ',');
		EXPECT_STREQ(c.expected, text.c_str()) << c.text;
	}

	char whole[] = " a , b ";

	mvk_trim_str_list(whole, '\0');
	EXPECT_STREQ("a , b", whole);
}

TEST(StrTest, del_zeros)
{
	const struct
	{
		const char *text, *expected;
	} cases[] = {
	    {"1.500", "1.5"},   {"2.000", "2"},     {"0.0", "0"},      {".0", ""},  {"100", "100"},
	    {"1.0e5", "1.0e5"}, {"1.2.0", "1.2.0"}, {"10.10", "10.1"}, {"3.", "3"}, {"", ""},
	};

	for (const auto &c : cases)
	{
		std::string text(c.text);

		mvk_del_zeros(text.data());
		EXPECT_STREQ(c.expected, text.c_str()) << c.text;
	}
}

TEST(StrTest, utf8_trims_whole_characters)
{
	enum side
	{
		LEFT = 1,
		RIGHT = 2
	};

	const struct
	{
		const char *text, *charlist;
		int sides;
		const char *expected;
	} cases[] = {
	    {"abc\xc2\xa0\xc2\xa0", "\xc2\xa0", RIGHT, "abc"},
	    {"\xc2\xa0\xc2\xa0", "\xc2\xa0", RIGHT, ""},
	    {"\xc2\xa0 x \xc2\xa0", " \xc2\xa0", LEFT, "x \xc2\xa0"},
	    /* only trim characters: the text empties and the walk ends at its terminator */
	    {" \xc2\xa0 ", " \xc2\xa0", LEFT, ""},
	    /* a byte of a longer character is not the character */
	    {"\xc3\xa0", "\xc2\xa0", LEFT | RIGHT, "\xc3\xa0"},
	    /* a character cut short is never in the list */
	    {"a\xc2", "\xc2\xa0", RIGHT, "a\xc2"},
	    {"\xc2", "\xc2\xa0", LEFT, "\xc2"},
	    {"\xe2\x80\x83word\xe2\x80\x83", "\xe2\x80\x83", LEFT | RIGHT, "word"},
	    {"", " ", LEFT | RIGHT, ""},
	};

	for (const auto &c : cases)
	{
		std::string text(c.text);

		if (0 != (c.sides & LEFT))
			mvk_ltrim_utf8(text.data(), c.charlist);
		if (0 != (c.sides & RIGHT))
			mvk_rtrim_utf8(text.data(), c.charlist);
		EXPECT_STREQ(c.expected, text.c_str()) << c.text;
	}

	mvk_rtrim_utf8(NULL, " ");
	mvk_ltrim_utf8(NULL, " ");
}

TEST(StrTest, printable_and_escaped_copies)
{
	EXPECT_EQ("a\\nb\\rc\\td", take(mvk_str_printable_dyn("a\nb\rc\td")));
	EXPECT_EQ("", take(mvk_str_printable_dyn("")));

	EXPECT_EQ(4u, mvk_get_escape_string_len("a'b", "'"));
	EXPECT_EQ("a\\'b", take(mvk_dyn_escape_string("a'b", "'")));
	EXPECT_EQ("\\\\\\\"", take(mvk_dyn_escape_string("\\\"", "\\\"")));
	EXPECT_EQ("it'\\''s", take(mvk_dyn_escape_shell_single_quote("it's")));
	EXPECT_EQ("'\\'''\\''", take(mvk_dyn_escape_shell_single_quote("''")));
}

TEST(StrTest, escape_into_fixed_buffer)
{
	char buf[8];

	EXPECT_EQ(SUCCEED, mvk_escape_string(buf, 5, "a'b", "'"));
	EXPECT_STREQ("a\\'b", buf);

	/* a failure still leaves a terminated text behind */
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(FAIL, mvk_escape_string(buf, 4, "a'b", "'"));
	EXPECT_STREQ("a\\'", buf);

	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(FAIL, mvk_escape_string(buf, 2, "'", "'"));
	EXPECT_STREQ("\\", buf);

	EXPECT_EQ(FAIL, mvk_escape_string(buf, 1, "a", "'"));
	EXPECT_STREQ("", buf);
	EXPECT_EQ(SUCCEED, mvk_escape_string(buf, 1, "", "'"));
	EXPECT_EQ(FAIL, mvk_escape_string(buf, 0, "", "'"));
}

TEST(StrTest, quote_into_growable_buffer)
{
	char *data = NULL;
	size_t alloc = 0, offset = 0;

	mvk_strquote_alloc_opt(&data, &alloc, &offset, "a\"b\\c", 0);
	EXPECT_STREQ("\"a\\\"b\\c\"", data);
	EXPECT_EQ(strlen(data), offset);
	EXPECT_LT(offset, alloc);

	mvk_strquote_alloc_opt(&data, &alloc, &offset, "\\", 1);
	EXPECT_STREQ("\"a\\\"b\\c\"\"\\\\\"", data);
	EXPECT_EQ(strlen(data), offset);
	EXPECT_LT(offset, alloc);

	for (int i = 0; i < 100; i++)
		mvk_strquote_alloc_opt(&data, &alloc, &offset, "0123456789", 0);
	EXPECT_EQ(strlen(data), offset);
	EXPECT_LT(offset, alloc);
	mvk_free(data);

	/* stale counters beside a null block are ignored */
	alloc = 1000;
	offset = 500;
	mvk_strquote_alloc_opt(&data, &alloc, &offset, "x", 0);
	EXPECT_STREQ("\"x\"", data);
	EXPECT_EQ(3u, offset);
	mvk_free(data);
}

TEST(StrTest, linefeed_pieces)
{
	EXPECT_EQ("abcde\nfghij", take(mvk_str_linefeed("abcdefghij", 5, NULL)));
	EXPECT_EQ("abcde\nfghij\nk", take(mvk_str_linefeed("abcdefghijk", 5, NULL)));
	EXPECT_EQ("", take(mvk_str_linefeed("", 5, NULL)));
	EXPECT_EQ("ab", take(mvk_str_linefeed("ab", 5, NULL)));
	EXPECT_EQ("a<br>b<br>c", take(mvk_str_linefeed("abc", 1, "<br>")));
	EXPECT_DEATH(mvk_str_linefeed(NULL, 5, NULL), "`NULL != src' failed");
	EXPECT_DEATH(mvk_str_linefeed("a", 0, NULL), "`0 < maxline' failed");
}

TEST(StrTest, split_first_and_last)
{
	char *left = NULL, *right = NULL;

	mvk_strsplit_last("a.b.c", '.', &left, &right);
	EXPECT_EQ("a.b", take(left));
	EXPECT_EQ("c", take(right));

	mvk_strsplit_first("a.b.c", '.', &left, &right);
	EXPECT_EQ("a", take(left));
	EXPECT_EQ("b.c", take(right));

	mvk_strsplit_first("abc", '.', &left, &right);
	EXPECT_EQ("abc", take(left));
	EXPECT_EQ(nullptr, right);

	mvk_strsplit_last("abc.", '.', &left, &right);
	EXPECT_EQ("abc", take(left));
	EXPECT_EQ("", take(right));
}

TEST(StrTest, extract_quoted_and_plain)
{
	const struct
	{
		const char *text;
		int result;
		const char *expected;
	} cases[] = {
	    {"abc", SUCCEED, "abc"},
	    {"\"a\\\"b\"", SUCCEED, "a\"b"},
	    {"\"a\\\\b\"", SUCCEED, "a\\b"},
	    {"\"\"", SUCCEED, ""},
	    {"\"", FAIL, NULL},
	    {"\"abc\"x", FAIL, NULL},
	    {"\"a\\nb\"", FAIL, NULL},
	    {"\"abc", FAIL, NULL},
	    {"\"abc\\\"", FAIL, NULL},
	    {"", SUCCEED, ""},
	};

	for (const auto &c : cases)
	{
		char *out = NULL;

		EXPECT_EQ(c.result, mvk_str_extract(c.text, strlen(c.text), &out)) << c.text;
		if (NULL == c.expected)
			EXPECT_EQ(nullptr, out) << c.text;
		else
			EXPECT_EQ(c.expected, take(out)) << c.text;
	}

	char *out = NULL;

	EXPECT_EQ(SUCCEED, mvk_str_extract("\"ab\",rest", 4, &out));
	EXPECT_EQ("ab", take(out));
	EXPECT_EQ(SUCCEED, mvk_str_extract("abc,def", 3, &out));
	EXPECT_EQ("abc", take(out));
}

TEST(StrTest, substrings_and_unquoting)
{
	EXPECT_EQ("bcd", take(mvk_substr("abcdef", 1, 3)));
	EXPECT_EQ("a", take(mvk_substr("abcdef", 0, 0)));

	const char *params = "x,\"a\\\"b\\\\c\\d\",y";

	/* the quoted parameter spans positions 2 to 12 */
	EXPECT_EQ("a\"b\\c", take(mvk_substr_unquote(params, 2, 12)));
	EXPECT_EQ("x", take(mvk_substr_unquote(params, 0, 0)));

	/* the range ends before the closing quote: nothing after right is copied */
	EXPECT_EQ("a\"b", take(mvk_substr_unquote(params, 2, 6)));
	EXPECT_EQ("", take(mvk_substr_unquote("\"", 0, 0)));
}

TEST(StrTest, unquote_reports_trailing_backslash)
{
	mvk_test::capture_log_start();
	testing::internal::CaptureStderr();
	EXPECT_EQ("ab", take(mvk_substr_unquote("\"ab\\", 0, 3)));
	EXPECT_NE(std::string::npos,
	          testing::internal::GetCapturedStderr().find("Something unexpected has just happened."));
}

TEST(StrTest, bounded_concatenation)
{
	char buf[16] = "abc";

	EXPECT_EQ(buf, mvk_strlcat(buf, "def", 5));
	EXPECT_STREQ("abcd", buf);

	strcpy(buf, "abc");
	mvk_strlcat(buf, "def", 3);
	EXPECT_STREQ("abc", buf);
	mvk_strlcat(buf, "def", 4);
	EXPECT_STREQ("abc", buf);
	mvk_strlcat(buf, "def", sizeof(buf));
	EXPECT_STREQ("abcdef", buf);

	/* the third byte starts a two-byte character */
	EXPECT_EQ(2u, mvk_strlcpy_utf8(buf, "ab\xc3\xa9z", 4));
	EXPECT_STREQ("ab", buf);
	EXPECT_EQ(4u, mvk_strlcpy_utf8(buf, "ab\xc3\xa9z", 5));
	EXPECT_STREQ("ab\xc3\xa9", buf);
	EXPECT_EQ(0u, mvk_strlcpy_utf8(buf, "abc", 1));
	EXPECT_STREQ("", buf);
}

TEST(StrTest, heap_concatenation)
{
	char *s = mvk_strdcat(NULL, "ab");

	s = mvk_strdcat(s, "cd");
	s = mvk_strdcat(s, NULL);
	EXPECT_STREQ("abcd", s);

	s = mvk_strdcatf(s, "-%d-%s", 42, "x");
	EXPECT_STREQ("abcd-42-x", s);
	mvk_free(s);

	s = mvk_strdcatf(NULL, "%s", "new");
	EXPECT_EQ("new", take(s));
}

TEST(StrTest, string_arrays)
{
	char **arr = NULL;

	mvk_strarr_init(&arr);
	ASSERT_NE(nullptr, arr);
	EXPECT_EQ(nullptr, arr[0]);

	mvk_strarr_add(&arr, "one");
	mvk_strarr_add(&arr, "two");
	EXPECT_STREQ("one", arr[0]);
	EXPECT_STREQ("two", arr[1]);
	EXPECT_EQ(nullptr, arr[2]);

	EXPECT_DEATH(mvk_strarr_add(&arr, NULL), "`entry' failed");

	mvk_strarr_free(&arr);
	EXPECT_EQ(nullptr, arr);
	mvk_strarr_free(&arr);
}

TEST(StrTest, item_key_truncation_for_messages)
{
	const struct
	{
		const char *key;
		size_t char_max;
		const char *expected;
	} cases[] = {
	    {"abcdefghij[1,2,3,4,5,6]", 20, "abcdefghij[1,2,3...]"},
	    {"abcdefghijk[a]", 10, "abcd...[a]"},
	    {"abcdefghij[1,2,3,4]", 12, "abcd...[...]"},
	    {"abcdefghij", 8, "abcde..."},
	    {"abcdefghij[a]", 4, "abcdefghij[a]"},
	    {"abcdefghij", 10, "abcdefghij"},
	    {"abcdefghij", 2, "abcdefghij"},
	    {"abcdefghij[1,2,3,4]", 8, "abcdefghij[1,2,3,4]"},
	    {"abcdefghijk[abc]", 7, "abcdefghijk[abc]"},
	    {"abcdefghijk[abc]", 8, "...[abc]"},
	    {"abcdefghij", 3, "..."},
	    /* multi-byte characters are counted and kept whole */
	    {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9\xc3\xa9..."},
	    {"k\xc3\xa9y.name.long[\xc3\xa9,b]", 12, "k\xc3\xa9y....[\xc3\xa9,b]"},
	};
	char buf[64];

	for (const auto &c : cases)
	{
		const char *r = mvk_truncate_itemkey(c.key, c.char_max, buf, sizeof(buf));

		EXPECT_STREQ(c.expected, r) << c.key << " " << c.char_max;
		if (0 != strcmp(c.expected, c.key))
			EXPECT_EQ(buf, r);
		else
			EXPECT_EQ(c.key, r);
	}

	/* a buffer too small for the result gives the key itself */
	const char *key = "abcdefghij[1,2,3,4,5,6]";

	EXPECT_EQ(key, mvk_truncate_itemkey(key, 20, buf, 20));
	EXPECT_STREQ("abcdefghij[1,2,3...]", mvk_truncate_itemkey(key, 20, buf, 21));
}

TEST(StrTest, value_truncation)
{
	char buf[16];
	const char *value = "abcdefghij";

	EXPECT_STREQ("abcde...", mvk_truncate_value(value, 8, buf, sizeof(buf)));
	EXPECT_EQ(value, mvk_truncate_value(value, 10, buf, sizeof(buf)));
	EXPECT_EQ(value, mvk_truncate_value(value, 8, buf, 8));
	EXPECT_STREQ("abcde...", mvk_truncate_value(value, 8, buf, 9));
	EXPECT_STREQ("...", mvk_truncate_value(value, 3, buf, sizeof(buf)));
	EXPECT_STREQ("\xc3\xa9...",
	             mvk_truncate_value("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4, buf, sizeof(buf)));
}

TEST(StrTest, comparisons)
{
	EXPECT_EQ(SUCCEED, mvk_is_ascii_string("plain text ~"));
	EXPECT_EQ(SUCCEED, mvk_is_ascii_string(""));
	EXPECT_EQ(FAIL, mvk_is_ascii_string("caf\xc3\xa9"));

	EXPECT_EQ(0, mvk_strcmp_null(NULL, NULL));
	EXPECT_EQ(-1, mvk_strcmp_null(NULL, ""));
	EXPECT_EQ(1, mvk_strcmp_null("", NULL));
	EXPECT_EQ(0, mvk_strcmp_null("a", "a"));
	EXPECT_GT(0, mvk_strcmp_null("a", "b"));

	EXPECT_GT(0, mvk_strcmp_natural("item2", "item10"));
	EXPECT_LT(0, mvk_strcmp_natural("item10", "item2"));
	EXPECT_EQ(0, mvk_strcmp_natural("a01", "a1"));
	EXPECT_GT(0, mvk_strcmp_natural("a1b", "a1c"));
	EXPECT_GT(0, mvk_strcmp_natural("a1", "a1b"));
	EXPECT_EQ(0, mvk_strcmp_natural("", ""));
	EXPECT_GT(0, mvk_strcmp_natural("", "a"));
	EXPECT_GT(0, mvk_strcmp_natural("disk9", "disk"
	                                         "99999999999999999999"));
	EXPECT_LT(0, mvk_strcmp_natural("v100000000000000000000", "v99999999999999999999"));
	EXPECT_EQ(0, mvk_strcmp_natural("x10y20", "x010y020"));
}
} // namespace
