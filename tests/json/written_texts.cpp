/* Prints texts built by the JSON writer, one a line, for strict_parse.py to check with
 * a strict parser: "E <hex> <text>" must decode member v to exactly the hex bytes and
 * be written as that parser writes it, "P <hex> <text>" must decode v to a prefix of
 * them, "- - <text>" must only parse. Values that are not valid UTF-8 must decode to
 * their repaired form. */
#include "common/common.h"
#include "common/utf8.h"
#include "json/writer.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace
{
std::string hex(const std::string &s)
{
	std::string out;
	char buf[3];

	for (unsigned char c : s)
	{
		snprintf(buf, sizeof(buf), "%02x", c);
		out += buf;
	}

	return out.empty() ? "00" : out;
}

void print(const char *kind, const std::string &value, const mvk_json_t &j)
{
	printf("%s %s %s\n", kind, hex(value).c_str(), j.buffer);
}

void value_line(const std::string &value, size_t limit)
{
	std::string fixed(value);
	mvk_json_t j;

	mvk_replace_invalid_utf8(fixed.data());
	mvk_json_init(&j, 4096);
	mvk_json_addstring_limit(&j, "v", value.c_str(), MVK_JSON_TYPE_STRING, limit);
	print(0 == limit ? "E" : "P", fixed.c_str(), j);
	mvk_json_free(&j);
}
} // namespace

int main()
{
	std::string all;

	for (int c = 1; c < 0x80; c++)
	{
		value_line(std::string(1, (char) c), 0);
		all.push_back((char) c);
	}

	value_line(all, 0);

	const std::string utf8 = "a\xc3\xa9\"\xe2\x82\xac\\\x01\xf0\x9f\x98\x80\n\x7f\xe4\xb8\xad";

	value_line(utf8, 0);
	value_line(utf8 + utf8, 0);

	for (size_t limit = 1; limit < 40; limit++)
		value_line(utf8, limit);

	value_line(std::string(9000, 'x') + utf8, 0);

	/* the bytes a command or a file may hold that are no UTF-8 */
	const std::string invalid =
	    "ok\xff\xfeok \x80\xbf \xc0\x80 \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 "
	    "\xf8\x88\x80\x80\x80 \xc3(\"\xe2\x82\n\xf0\x9f\x98";

	value_line(invalid, 0);
	value_line(utf8 + invalid + utf8, 0);

	for (size_t limit = 1; limit < 60; limit++)
		value_line(invalid, limit);

	for (int c = 0x80; c < 0x100; c++)
		value_line(std::string("a") + (char) c + "b", 0);

	mvk_json_t j;

	mvk_json_init(&j, 16);
	mvk_json_addarray(&j, "data");
	for (int i = 0; i < 300; i++)
	{
		mvk_json_addobject(&j, NULL);
		mvk_json_addstring(&j, "key", utf8.c_str(), MVK_JSON_TYPE_STRING);
		mvk_json_adduint64(&j, "n", UINT64_MAX);
		mvk_json_addint64(&j, "i", INT64_MIN);
		mvk_json_addfloat(&j, "f", 1.0 / 3);
		mvk_json_adddouble(&j, "d", 1e-300 * i);
		mvk_json_addstring(&j, "t", "true", MVK_JSON_TYPE_TRUE);
		mvk_json_addstring(&j, "z", NULL, MVK_JSON_TYPE_STRING);
		mvk_json_addarray(&j, "empty");
		mvk_json_close(&j);
		mvk_json_close(&j);
	}
	mvk_json_close(&j);
	mvk_json_addraw(&j, "raw", "{\"a\":[1,2]}");
	print("-", "", j);
	mvk_json_free(&j);

	const double numbers[] = {DBL_MAX, -DBL_MAX, DBL_MIN, -0.0, NAN, INFINITY, -INFINITY, 1e300, 123.456};

	mvk_json_initarray(&j, 4096);
	for (double d : numbers)
	{
		mvk_json_addfloat(&j, NULL, d);
		mvk_json_adddouble(&j, NULL, d);
	}
	print("-", "", j);
	mvk_json_free(&j);

	const char *bases[] = {"{}", "{ }", "{\t}", "{\"a\":1}", " {\"a\":{\"b\":[]}}\t\r"};

	for (const char *base : bases)
	{
		mvk_json_init_with(&j, base, strlen(base));
		mvk_json_addstring(&j, "v", "x", MVK_JSON_TYPE_STRING);
		print("-", "", j);
		mvk_json_free(&j);
	}

	return 0;
}
