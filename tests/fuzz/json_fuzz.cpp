/* Feeds arbitrary bytes to the JSON validator, the reader and the tree: the three must
 * agree on what is valid, the reader must walk every accepted text without leaving it,
 * and a tree written back must open again. A string the reader decodes must be what a
 * decoder of the escapes written here makes of it; any value the writer writes must
 * validate, be valid UTF-8 and read back as the same value repaired by
 * mvk_replace_invalid_utf8. */
#include "common/common.h"
#include "common/utf8.h"
#include "json/parser.h"
#include "json/reader.h"
#include "json/tree.h"
#include "json/writer.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// max_len: 8192 a reply of a few hundred members nests and escapes every way

static void utf8_append(std::string *out, uint32_t cp)
{
	if (cp < 0x80)
		*out += (char) cp;
	else if (cp < 0x800)
	{
		*out += (char) (0xc0 | cp >> 6);
		*out += (char) (0x80 | (cp & 0x3f));
	}
	else if (cp < 0x10000)
	{
		*out += (char) (0xe0 | cp >> 12);
		*out += (char) (0x80 | ((cp >> 6) & 0x3f));
		*out += (char) (0x80 | (cp & 0x3f));
	}
	else
	{
		*out += (char) (0xf0 | cp >> 18);
		*out += (char) (0x80 | ((cp >> 12) & 0x3f));
		*out += (char) (0x80 | ((cp >> 6) & 0x3f));
		*out += (char) (0x80 | (cp & 0x3f));
	}
}

static bool hex4(const std::string &s, size_t p, uint32_t *v)
{
	*v = 0;

	if (p + 4 > s.size())
		return false;

	for (size_t i = p; i < p + 4; i++)
	{
		const char c = s[i];
		const int d = '0' <= c && c <= '9' ? c - '0' : 'a' <= c && c <= 'f' ? c - 'a' + 10 : 'A' <= c && c <= 'F' ? c - 'A' + 10 : -1;

		if (0 > d)
			return false;

		*v = *v << 4 | (uint32_t) d;
	}

	return true;
}

/* the string at the quotation mark at text[0]: its bytes with the escapes decoded, a
 * surrogate only as the high half of a pair; false when it is no string */
static bool decode_string(const std::string &s, std::string *out)
{
	static const std::string simple = "\"/\\bfnrt", bytes = "\"/\\\b\f\n\r\t";

	for (size_t i = 1; i < s.size(); i++)
	{
		if ('"' == s[i])
			return true;

		if ('\\' != s[i])
		{
			*out += s[i];
			continue;
		}

		if (++i == s.size())
			return false;

		const size_t k = simple.find(s[i]);
		uint32_t u, low;

		if (std::string::npos != k)
		{
			*out += bytes[k];
			continue;
		}

		if ('u' != s[i] || !hex4(s, i + 1, &u) || (0xdc00 <= u && u <= 0xdfff))
			return false;

		i += 4;

		if (0xd800 <= u && u <= 0xdbff)
		{
			if (i + 2 >= s.size() || '\\' != s[i + 1] || 'u' != s[i + 2] || !hex4(s, i + 3, &low) ||
			    low < 0xdc00 || 0xdfff < low)
			{
				return false;
			}

			u = 0x10000 + ((u & 0x3ff) << 10 | (low & 0x3ff));
			i += 6;
		}

		utf8_append(out, u);
	}

	return false;
}

/* what the reader decodes from a string must be what the escapes say: the reader may
 * refuse more (the validator's rules), never decode otherwise */
static void check_string(const char *p)
{
	std::string want;
	char *value = NULL;
	size_t alloc = 0;
	mvk_json_type_t type;

	if ('"' != *p || NULL == mvk_json_decodevalue_dyn(p, &value, &alloc, &type))
	{
		mvk_free(value);
		return;
	}

	if (MVK_JSON_TYPE_STRING != type || !decode_string(p, &want) || 0 != strcmp(want.c_str(), value))
		abort();

	mvk_free(value);
}

static void walk(const mvk_json_brackets_t *jp, int depth)
{
	char *value = NULL;
	size_t value_alloc = 0;
	char name[64];
	mvk_json_type_t type;

	for (const char *p = NULL; NULL != (p = mvk_json_next(jp, p));)
	{
		if (p < jp->start || p > jp->end)
			abort();

		mvk_json_brackets_t inner;

		if ('{' == *p || '[' == *p)
		{
			if (SUCCEED != mvk_json_brackets_open(p, &inner))
				abort();
			if (depth < 70)
				walk(&inner, depth + 1);
		}
		else if (NULL == mvk_json_decodevalue_dyn(p, &value, &value_alloc, &type))
		{
			abort();
		}
		else
			check_string(p);
	}

	if ('{' == *jp->start)
	{
		for (const char *p = NULL; NULL != (p = mvk_json_pair_next(jp, p, name, sizeof(name)));)
		{
			if (NULL == mvk_json_pair_by_name(jp, name))
				abort();
		}
	}

	mvk_free(value);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	char *error = NULL;

	check_string(text.c_str());
	size_t len = mvk_json_validate(text.c_str(), &error);

	if ((0 == len) != (NULL != error))
		abort();
	mvk_free(error);

	mvk_json_brackets_t jp;

	if ((SUCCEED == mvk_json_open(text.c_str(), &jp)) != (0 != len))
		abort();

	if (0 != len)
	{
		if (jp.end - jp.start + 1 != (ptrdiff_t) len)
			abort();
		walk(&jp, 0);
	}

	mvk_jsonobj_t obj;

	if (SUCCEED == mvk_jsonobj_open(text.c_str(), &obj))
	{
		char *out = NULL;
		size_t out_alloc = 0, out_offset = 0;

		if (SUCCEED != mvk_jsonobj_to_string(&out, &out_alloc, &out_offset, &obj))
			abort();

		mvk_jsonobj_t again;

		if (SUCCEED != mvk_jsonobj_open(out, &again) || 0 == mvk_json_validate(out, NULL))
			abort();

		mvk_jsonobj_clear(&again);
		mvk_free(out);
		mvk_jsonobj_clear(&obj);
	}
	else if (0 != len)
		abort();

	/* whatever bytes a value holds, the writer's text stays valid JSON and valid UTF-8,
	 * and equals the text written from the repaired value */
	std::string fixed(text);
	mvk_json_t j, k;

	mvk_replace_invalid_utf8(fixed.data());
	fixed.resize(strlen(fixed.c_str()));

	mvk_json_init(&j, MVK_JSON_STAT_BUF_LEN);
	mvk_json_init(&k, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addarray(&j, text.c_str());
	mvk_json_addarray(&k, fixed.c_str());
	mvk_json_addstring(&j, NULL, text.c_str(), MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&k, NULL, fixed.c_str(), MVK_JSON_TYPE_STRING);
	if (mvk_json_addstring_limit(&j, NULL, text.c_str(), MVK_JSON_TYPE_STRING, size % 64 + 1) !=
	    mvk_json_addstring_limit(&k, NULL, fixed.c_str(), MVK_JSON_TYPE_STRING, size % 64 + 1))
	{
		abort();
	}
	mvk_json_close(&j);
	mvk_json_close(&k);
	if (0 == mvk_json_validate(j.buffer, NULL) || SUCCEED != mvk_is_utf8(j.buffer))
		abort();
	if (j.buffer_size != k.buffer_size || 0 != strcmp(j.buffer, k.buffer))
		abort();

	/* the written string reads back as the repaired text */
	mvk_json_t a;
	mvk_json_brackets_t written;
	const char *first;
	char *back = NULL;
	size_t back_alloc = 0;

	mvk_json_initarray(&a, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addstring(&a, NULL, text.c_str(), MVK_JSON_TYPE_STRING);
	mvk_json_close(&a);

	if (SUCCEED != mvk_json_open(a.buffer, &written) || NULL == (first = mvk_json_next(&written, NULL)) ||
	    NULL == mvk_json_decodevalue_dyn(first, &back, &back_alloc, NULL) || fixed != back)
	{
		abort();
	}

	mvk_json_free(&a);
	mvk_free(back);
	mvk_json_free(&j);
	mvk_json_free(&k);

	char *escaped = mvk_strdup(NULL, text.c_str());

	mvk_json_escape(&escaped);
	if (SUCCEED != mvk_is_utf8(escaped))
		abort();
	mvk_free(escaped);

	return 0;
}
