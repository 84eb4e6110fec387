/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/utf8.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <string>

namespace
{
std::string text(const mvk_json_t &j)
{
	EXPECT_EQ(strlen(j.buffer), j.buffer_size);
	return std::string(j.buffer, j.buffer_size);
}

/* what one byte becomes inside a written value, standing alone between ASCII bytes */
std::string escaped(unsigned char c)
{
	static const char hex[] = "0123456789abcdef";

	switch (c)
	{
	case 0x08:
		return "\\b";
	case 0x09:
		return "\\t";
	case 0x0a:
		return "\\n";
	case 0x0c:
		return "\\f";
	case 0x0d:
		return "\\r";
	case '"':
		return "\\\"";
	case '\\':
		return "\\\\";
	}

	if (c < 0x20)
		return std::string("\\u00") + hex[c >> 4] + hex[c & 0xf];

	/* no byte from 0x80 up is a character on its own */
	if (c >= 0x80)
		return "?";

	return std::string(1, (char) c);
}

/* the written form of a value without quotes, byte by byte */
std::string escaped(const std::string &value)
{
	std::string out;

	for (unsigned char c : value)
		out += c < 0x80 ? escaped(c) : std::string(1, (char) c);

	return out;
}

std::string hex_of(const std::string &value)
{
	std::string out;
	char buf[4];

	for (unsigned char c : value)
	{
		snprintf(buf, sizeof(buf), "%02x ", c);
		out += buf;
	}

	return out;
}

std::string repaired(const char *value)
{
	std::string copy(value);

	mvk_replace_invalid_utf8(copy.data());
	return copy.c_str();
}

TEST(JsonWriterTest, first_buffer_follows_the_hint)
{
	mvk_json_t j;

	mvk_json_init(&j, 4096);
	EXPECT_EQ(j.inline_buffer, j.buffer);
	EXPECT_EQ(4096u, j.buffer_allocated);
	EXPECT_EQ("{}", text(j));
	mvk_json_free(&j);
	EXPECT_EQ(nullptr, j.buffer);

	mvk_json_init(&j, 4097);
	EXPECT_NE(j.inline_buffer, j.buffer);
	EXPECT_EQ(4097u, j.buffer_allocated);
	EXPECT_EQ("{}", text(j));
	mvk_json_free(&j);

	mvk_json_initarray(&j, 0);
	EXPECT_EQ("[]", text(j));
	EXPECT_EQ(1, j.level);
	mvk_json_free(&j);
}

TEST(JsonWriterTest, growth_leaves_the_inline_buffer_and_doubles)
{
	mvk_json_t j;

	mvk_json_init(&j, 4096);

	/* {"v":"<n x a>"} needs 9 + n bytes with the zero byte */
	std::string value(4096 - 9, 'a');

	mvk_json_addstring(&j, "v", value.c_str(), MVK_JSON_TYPE_STRING);
	EXPECT_EQ(j.inline_buffer, j.buffer);
	EXPECT_EQ(4095u, j.buffer_size);

	mvk_json_t k;

	mvk_json_init(&k, 4096);
	value.push_back('a');
	mvk_json_addstring(&k, "v", value.c_str(), MVK_JSON_TYPE_STRING);
	EXPECT_NE(k.inline_buffer, k.buffer);
	EXPECT_EQ(8192u, k.buffer_allocated);
	EXPECT_EQ("{\"v\":\"" + value + "\"}", text(k));

	std::string big(5000, 'b');

	mvk_json_addstring(&k, "w", big.c_str(), MVK_JSON_TYPE_STRING);
	EXPECT_EQ(16384u, k.buffer_allocated);
	mvk_json_addstring(&k, "x", big.c_str(), MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&k, "y", big.c_str(), MVK_JSON_TYPE_STRING);
	EXPECT_EQ(32768u, k.buffer_allocated);
	EXPECT_EQ("{\"v\":\"" + value + "\",\"w\":\"" + big + "\",\"x\":\"" + big + "\",\"y\":\"" + big +
	              "\"}",
	          text(k));

	mvk_json_free(&j);
	mvk_json_free(&k);
}

TEST(JsonWriterTest, nesting_moves_the_cursor)
{
	mvk_json_t j;

	mvk_json_init(&j, 4096);
	mvk_json_addarray(&j, "data");
	EXPECT_EQ("{\"data\":[]}", text(j));
	EXPECT_EQ(']', j.buffer[j.buffer_offset]);
	EXPECT_EQ(2, j.level);

	mvk_json_addstring(&j, NULL, "a", MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&j, NULL, "b", MVK_JSON_TYPE_STRING);
	EXPECT_EQ("{\"data\":[\"a\",\"b\"]}", text(j));

	mvk_json_addobject(&j, NULL);
	mvk_json_addstring(&j, "ok", "true", MVK_JSON_TYPE_TRUE);
	mvk_json_addraw(&j, "raw", "[1,{\"x\":null}]");
	EXPECT_EQ(SUCCEED, mvk_json_close(&j));
	EXPECT_EQ(SUCCEED, mvk_json_close(&j));
	mvk_json_addstring(&j, "after", "1", MVK_JSON_TYPE_INT);
	EXPECT_EQ("{\"data\":[\"a\",\"b\",{\"ok\":true,\"raw\":[1,{\"x\":null}]}],\"after\":1}", text(j));

	EXPECT_EQ(FAIL, mvk_json_close(&j));
	EXPECT_STREQ("cannot close top level object", mvk_json_strerror());
	EXPECT_EQ("{\"data\":[\"a\",\"b\",{\"ok\":true,\"raw\":[1,{\"x\":null}]}],\"after\":1}", text(j));

	mvk_json_clean(&j);
	EXPECT_EQ("{}", text(j));
	EXPECT_EQ(1, j.level);
	mvk_json_addstring(&j, "n", NULL, MVK_JSON_TYPE_STRING);
	EXPECT_EQ("{\"n\":null}", text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, every_byte_is_escaped_as_written)
{
	for (int c = 1; c < 256; c++)
	{
		char value[] = {'x', (char) c, 'y', '\0'};
		mvk_json_t j;

		mvk_json_init(&j, 4096);
		mvk_json_addstring(&j, value, value, MVK_JSON_TYPE_STRING);

		std::string quoted = "\"x" + escaped((unsigned char) c) + "y\"";

		EXPECT_EQ("{" + quoted + ":" + quoted + "}", text(j)) << "byte " << c;
		mvk_json_free(&j);
	}

	mvk_json_t j;

	mvk_json_initarray(&j, 4096);
	mvk_json_addstring(&j, NULL, "\x01\x1f\x7f/", MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&j, NULL, "\x1b", MVK_JSON_TYPE_STRING);
	EXPECT_EQ("[\"\\u0001\\u001f\x7f/\",\"\\u001b\"]", text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, invalid_utf8_is_written_as_the_repair_writes_it)
{
	const struct
	{
		const char *what;
		const char *value;
		const char *written; /* without quotes */
	} cases[] = {
	    {"lone continuation bytes",
	     "a\x80"
	     "b\xbf\xbf",
	     "a?b??"},
	    {"bytes that never start a character", "ok\xff\xfeok", "ok??ok"},
	    {"two-byte over-long forms", "\xc0\x80|\xc1\xbf", "?|?"},
	    {"three-byte over-long form", "\xe0\x80\xaf", "?"},
	    {"four-byte over-long form", "\xf0\x80\x80\xaf", "?"},
	    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "??"},
	    {"past U+10FFFF", "\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xf7\xbf\xbf\xbf", "? ? ?"},
	    {"five- and six-byte forms", "\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80", "??"},
	    {"sequence cut at the end", "ok\xe2\x82", "ok?"},
	    {"four-byte sequence cut at the end", "\xf0\x9f\x98", "?"},
	    {"sequence cut by ASCII", "a\xc3(b", "a?(b"},
	    {"sequence cut by an escaped byte", "\xe2\x82\"\xc3\n", "?\\\"?\\n"},
	    {"sequence cut by a character", "\xe2\x82\xc3\xa9", "?\xc3\xa9"},
	    {"lead after a whole character", "\xe2\x82\xac\xe2", "\xe2\x82\xac?"},
	    {"valid multibyte text", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe4\xb8\xad",
	     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe4\xb8\xad"},
	    {"edges of the valid ranges",
	     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf"
	     "\xbf",
	     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf"
	     "\xbf"},
	    /* long enough for the words of plain ASCII that are measured eight at a time */
	    {"invalid bytes between long ASCII runs", "abcdefghijklmnop\xffqrstuvwxyz0123456789\xc3",
	     "abcdefghijklmnop?qrstuvwxyz0123456789?"},
	    {"invalid bytes among long multibyte text",
	     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x80\xd0\x9f\xd1\x80\xd0\xb8\xed\xa0\x80\xd0"
	     "\xb2"
	     "\xd0\xb5\xd1\x82 ascii \xd1",
	     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82?\xd0\x9f\xd1\x80\xd0\xb8?"
	     "\xd0\xb2\xd0\xb5\xd1\x82 ascii ?"},
	};

	for (const auto &c : cases)
	{
		const std::string quoted = std::string("\"") + c.written + "\"";
		mvk_json_t j;

		mvk_json_init(&j, 4096);
		mvk_json_addstring(&j, c.value, c.value, MVK_JSON_TYPE_STRING);
		EXPECT_EQ("{" + quoted + ":" + quoted + "}", text(j)) << c.what;
		EXPECT_EQ(SUCCEED, mvk_is_utf8(j.buffer)) << c.what;
		/* active uploads repair before writing: repairing again changes nothing */
		EXPECT_EQ(escaped(repaired(c.value)), c.written) << c.what;
		mvk_json_free(&j);

		char *escaped_copy = mvk_strdup(NULL, c.value);

		mvk_json_escape(&escaped_copy);
		EXPECT_STREQ(c.written, escaped_copy) << c.what;
		mvk_free(escaped_copy);
	}
}

TEST(JsonWriterTest, size_limit_counts_a_replaced_sequence_as_one_byte)
{
	const char *values[] = {
	    "ab\xff\xfe"
	    "cd",
	    "\xe2\x82xyz",
	    "a\xe2\x82",
	    "\xc3\xa9\x80\xc3\xa9",
	    "x\ny\xed\xa0\x80z\"",
	    "abcdefghijklmnop\xffqrstuvwxyz\xf0\x9f\x98\x80\xf0\x9f\x98",
	};

	/* a cut value of invalid text is the same cut of its repaired text */
	for (const char *value : values)
	{
		const std::string fixed = repaired(value);

		for (size_t limit = 0; limit <= strlen(value) + 2; limit++)
		{
			mvk_json_t j, k;

			mvk_json_init(&j, 4096);
			mvk_json_init(&k, 4096);
			EXPECT_EQ(
			    mvk_json_addstring_limit(&k, "v", fixed.c_str(), MVK_JSON_TYPE_STRING, limit),
			    mvk_json_addstring_limit(&j, "v", value, MVK_JSON_TYPE_STRING, limit))
			    << value << " limit " << limit;
			EXPECT_EQ(text(k), text(j)) << value << " limit " << limit;
			mvk_json_free(&j);
			mvk_json_free(&k);
		}
	}

	mvk_json_t j;

	mvk_json_init(&j, 4096);
	EXPECT_EQ(5u, mvk_json_addstring_limit(&j, "v",
	                                       "ab\xff\xfe"
	                                       "c",
	                                       MVK_JSON_TYPE_STRING, 3));
	EXPECT_EQ("{\"v\":\"ab?\"}", text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, mixed_texts_are_written_as_their_repair)
{
	/* bytes from every class the writer tells apart: plain ASCII, escaped ASCII, every
	 * kind of lead, continuation bytes at the edges of the second-byte ranges */
	static const unsigned char alphabet[] = {'a',  ' ',  '"',  '\\', '\n', 0x01, 0x7f, 0x80, 0x8f, 0x90,
	                                         0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed,
	                                         0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xf8, 0xfc, 0xfe, 0xff};
	uint32_t seed = 12345;

	for (int n = 0; n < 20000; n++)
	{
		std::string value;
		const size_t len = n % 41;

		for (size_t i = 0; i < len; i++)
		{
			seed = seed * 1103515245 + 12345;
			/* long plain stretches too, so that words of eight bytes are taken whole */
			value.push_back(
			    (char) (0 == (seed >> 28) % 3 ? 'x' : alphabet[(seed >> 16) % sizeof(alphabet)]));
		}

		const std::string fixed = repaired(value.c_str());
		mvk_json_t j, k;

		mvk_json_init(&j, 4096);
		mvk_json_init(&k, 4096);
		mvk_json_addstring(&j, value.c_str(), value.c_str(), MVK_JSON_TYPE_STRING);
		ASSERT_EQ("{\"" + escaped(fixed) + "\":\"" + escaped(fixed) + "\"}", text(j))
		    << hex_of(value);
		ASSERT_EQ(
		    mvk_json_addstring_limit(&k, NULL, fixed.c_str(), MVK_JSON_TYPE_STRING, len / 2 + 1),
		    mvk_json_addstring_limit(&j, NULL, value.c_str(), MVK_JSON_TYPE_STRING, len / 2 + 1))
		    << hex_of(value);
		ASSERT_EQ(text(k).substr(1), text(j).substr(text(j).size() - text(k).size() + 1))
		    << hex_of(value);
		mvk_json_free(&j);
		mvk_json_free(&k);
	}
}

TEST(JsonWriterTest, values_added_as_bytes_keep_them)
{
	mvk_json_t j;

	mvk_json_init(&j, 4096);
	mvk_json_addbytes(&j, "f\xe9", "/var/log/caf\xe9\xff\x80\"\n.log");
	mvk_json_addbytes(&j, "n", NULL);
	EXPECT_EQ("{\"f?\":\"/var/log/caf\xe9\xff\x80\\\"\\n.log\",\"n\":null}", text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, size_limit_never_splits_a_character)
{
	struct
	{
		const char *value;
		size_t limit;
		const char *written;
		size_t full_size;
	} cases[] = {
	    {"abcdef", 3, "\"abc\"", 6},
	    {"abcdef", 0, "\"abcdef\"", 6},
	    {"abcdef", 6, "\"abcdef\"", 6},
	    {"abcdef", 100, "\"abcdef\"", 6},
	    {"\xc3\xa9xyz", 1, "\"\"", 5},
	    {"\xc3\xa9xyz", 2, "\"\xc3\xa9\"", 5},
	    {"a\xe2\x82\xac", 3, "\"a\"", 4},
	    {"a\xe2\x82\xac", 2, "\"a\"", 4},
	    {"a\xe2\x82\xac", 4, "\"a\xe2\x82\xac\"", 4},
	    {"a\xf0\x9f\x98\x80z", 4, "\"a\"", 6},
	    {"a\xf0\x9f\x98\x80z", 5, "\"a\xf0\x9f\x98\x80\"", 6},
	    {"a\nb", 2, "\"a\"", 4},
	    {"a\nb", 3, "\"a\\n\"", 4},
	    {"\x01z", 5, "\"\"", 7},
	    {"\x01z", 6, "\"\\u0001\"", 7},
	    {"", 1, "\"\"", 0},
	};

	for (const auto &c : cases)
	{
		mvk_json_t j;

		mvk_json_init(&j, 4096);
		EXPECT_EQ(c.full_size,
		          mvk_json_addstring_limit(&j, "v", c.value, MVK_JSON_TYPE_STRING, c.limit))
		    << c.value << " limit " << c.limit;
		EXPECT_EQ(std::string("{\"v\":") + c.written + "}", text(j))
		    << c.value << " limit " << c.limit;
		mvk_json_free(&j);
	}

	mvk_json_t j;

	mvk_json_init(&j, 4096);
	EXPECT_EQ(4u, mvk_json_addstring_limit(&j, "v", NULL, MVK_JSON_TYPE_STRING, 2));
	EXPECT_EQ("{\"v\":null}", text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, init_with_appends_inside_the_object)
{
	struct
	{
		const char *src;
		const char *result;
	} cases[] = {
	    {"{}", "{\"x\":\"1\"}"},
	    {"{\"a\":1}", "{\"a\":1,\"x\":\"1\"}"},
	    {"{ }", "{ \"x\":\"1\"}"},
	    {"{\n\t}", "{\n\t\"x\":\"1\"}"},
	    {"  {\"a\":[]} \r\n", "  {\"a\":[],\"x\":\"1\"}"},
	};

	for (const auto &c : cases)
	{
		mvk_json_t j;

		ASSERT_EQ(SUCCEED, mvk_json_init_with(&j, c.src, strlen(c.src))) << c.src;
		mvk_json_addstring(&j, "x", "1", MVK_JSON_TYPE_STRING);
		EXPECT_EQ(c.result, text(j)) << c.src;
		EXPECT_EQ(FAIL, mvk_json_close(&j));
		mvk_json_free(&j);
	}

	/* only len bytes are taken, the rest of the buffer is not looked at */
	mvk_json_t j;

	ASSERT_EQ(SUCCEED, mvk_json_init_with(&j, "{\"a\":1}garbage", 7));
	mvk_json_adduint64(&j, "b", 2);
	EXPECT_EQ("{\"a\":1,\"b\":2}", text(j));
	mvk_json_free(&j);

	ASSERT_EQ(SUCCEED, mvk_json_init_with(&j, NULL, 0));
	EXPECT_EQ("{}", text(j));
	EXPECT_EQ(j.inline_buffer, j.buffer);
	mvk_json_free(&j);

	std::string big = "{\"a\":\"" + std::string(5000, 'z') + "\"}";

	ASSERT_EQ(SUCCEED, mvk_json_init_with(&j, big.c_str(), big.size()));
	EXPECT_EQ(big.size() + 1, j.buffer_allocated);
	mvk_json_addint64(&j, "b", -1);
	EXPECT_EQ(big.substr(0, big.size() - 1) + ",\"b\":-1}", text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, init_with_refuses_what_is_not_an_object)
{
	const char *refused[] = {"", " ", "}", "{", "x", "[]", "{} x", "\"}\"", "{\"a\":1]"};

	for (const char *src : refused)
	{
		mvk_json_t j;

		mvk_set_json_strerror("none");
		EXPECT_EQ(FAIL, mvk_json_init_with(&j, src, strlen(src))) << src;
		EXPECT_STRNE("none", mvk_json_strerror());
		/* the writer is still usable and freeable */
		mvk_json_addstring(&j, "x", "1", MVK_JSON_TYPE_STRING);
		EXPECT_EQ("{\"x\":\"1\"}", text(j));
		mvk_json_free(&j);
	}
}

TEST(JsonWriterTest, numbers)
{
	mvk_json_t j;

	mvk_json_initarray(&j, 4096);
	mvk_json_adduint64(&j, NULL, UINT64_MAX);
	mvk_json_addint64(&j, NULL, INT64_MIN);
	mvk_json_addint64(&j, NULL, 0);
	mvk_json_addfloat(&j, NULL, 1.5);
	mvk_json_addfloat(&j, NULL, -0.25);
	mvk_json_adddouble(&j, NULL, 0.1);
	mvk_json_adddouble(&j, NULL, 3.0);
	mvk_json_adddouble(&j, NULL, 1e20);
	mvk_json_adddouble(&j, NULL, -DBL_MIN);
	EXPECT_EQ("[18446744073709551615,-9223372036854775808,0,1.500000,-0.250000,0.1,3,1E+20,"
	          "-2.2250738585072014E-308]",
	          text(j));
	mvk_json_free(&j);

	/* values that have no JSON number form become null */
	mvk_json_init(&j, 4096);
	mvk_json_addfloat(&j, "a", NAN);
	mvk_json_addfloat(&j, "b", INFINITY);
	mvk_json_adddouble(&j, "c", -INFINITY);
	mvk_json_adddouble(&j, "d", NAN);
	EXPECT_EQ("{\"a\":null,\"b\":null,\"c\":null,\"d\":null}", text(j));
	mvk_json_free(&j);

	/* fixed notation of the largest doubles is never cut */
	char expected[800];

	snprintf(expected, sizeof(expected), "{\"max\":%lf,\"min\":%lf}", DBL_MAX, -DBL_MAX);
	mvk_json_init(&j, 4096);
	mvk_json_addfloat(&j, "max", DBL_MAX);
	mvk_json_addfloat(&j, "min", -DBL_MAX);
	EXPECT_EQ(expected, text(j));
	mvk_json_free(&j);
}

TEST(JsonWriterTest, escape_replaces_heap_string)
{
	char *s = NULL;

	mvk_json_escape(&s);
	EXPECT_STREQ("null", s);
	mvk_free(s);

	s = mvk_strdup(NULL, "");
	char *before = s;

	mvk_json_escape(&s);
	EXPECT_EQ(before, s);
	EXPECT_STREQ("", s);
	mvk_free(s);

	s = mvk_strdup(NULL, "a\"b\\c\n/\x02");
	mvk_json_escape(&s);
	EXPECT_STREQ("a\\\"b\\\\c\\n/\\u0002", s);
	mvk_free(s);
}

TEST(JsonWriterTest, clone_is_independent)
{
	mvk_json_t j;

	mvk_json_init(&j, 4096);
	mvk_json_addarray(&j, "a");

	mvk_json_t *copy = mvk_json_clone(&j);

	EXPECT_EQ(copy->inline_buffer, copy->buffer);
	mvk_json_addstring(copy, NULL, "x", MVK_JSON_TYPE_STRING);
	EXPECT_EQ("{\"a\":[\"x\"]}", text(*copy));
	EXPECT_EQ("{\"a\":[]}", text(j));
	mvk_json_free(copy);
	mvk_free(copy);

	std::string big(10000, 'q');

	mvk_json_addstring(&j, NULL, big.c_str(), MVK_JSON_TYPE_STRING);
	copy = mvk_json_clone(&j);
	EXPECT_NE(j.buffer, copy->buffer);
	EXPECT_EQ(j.buffer_allocated, copy->buffer_allocated);
	mvk_json_free(&j);
	mvk_json_addstring(copy, NULL, "y", MVK_JSON_TYPE_STRING);
	EXPECT_EQ("{\"a\":[\"" + big + "\",\"y\"]}", text(*copy));
	mvk_json_free(copy);
	mvk_free(copy);
}

TEST(JsonWriterTest, error_text_never_ends_in_half_a_character)
{
	struct
	{
		size_t prefix; /* ASCII bytes before the euro sign */
		size_t kept;
	} cases[] = {
	    {251, 254}, /* the sign ends exactly at byte 254 */
	    {252, 252}, /* two of its three bytes fit */
	    {253, 253}, /* one of them fits */
	    {254, 254}, /* it starts after the cut */
	    {100, 254},
	};

	for (const auto &c : cases)
	{
		std::string msg = std::string(c.prefix, 'a') + "\xe2\x82\xac" + std::string(300, 'b');

		mvk_set_json_strerror("%s", msg.c_str());
		EXPECT_EQ(c.kept, strlen(mvk_json_strerror())) << c.prefix;
		EXPECT_EQ(msg.substr(0, c.kept), mvk_json_strerror()) << c.prefix;
	}

	mvk_set_json_strerror("short %d", 1);
	EXPECT_STREQ("short 1", mvk_json_strerror());
}
} // namespace
