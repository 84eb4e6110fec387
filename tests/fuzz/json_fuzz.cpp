/* Feeds arbitrary bytes to the JSON validator, the reader and the tree: the three must
 * agree on what is valid, the reader must walk every accepted text without leaving it,
 * a tree written back must open again, and any value the writer writes must validate,
 * be valid UTF-8 and read as the same value repaired by mvk_replace_invalid_utf8. */
#include "common/common.h"
#include "common/utf8.h"
#include "json/parser.h"
#include "json/reader.h"
#include "json/tree.h"
#include "json/writer.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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
	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	char *error = NULL;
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
	mvk_json_free(&j);
	mvk_json_free(&k);

	char *escaped = mvk_strdup(NULL, text.c_str());

	mvk_json_escape(&escaped);
	if (SUCCEED != mvk_is_utf8(escaped))
		abort();
	mvk_free(escaped);

	return 0;
}
