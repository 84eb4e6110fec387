/* Reading a member of a JSON object the way the code under test reads it, for the
 * oracles of the targets whose input is a JSON reply or request. */
#ifndef MVK_TESTS_FUZZ_FUZZ_JSON_H
#define MVK_TESTS_FUZZ_FUZZ_JSON_H

#include "common/common.h"
#include "json/reader.h"

#include <string>
#include <vector>

/* The member's value as text, read through a buffer of size bytes (0: of any length), so
 * that a value too long for the buffer is no value, as it is for the reader's callers. */
static inline bool fuzz_json_member(const mvk_json_brackets_t *jp, const char *name, size_t size,
                                    std::string *value, mvk_json_type_t *type = NULL)
{
	bool found;

	if (0 == size)
	{
		char *buf = NULL;
		size_t alloc = 0;

		if ((found = SUCCEED == mvk_json_value_by_name_dyn(jp, name, &buf, &alloc, type)))
			*value = buf;

		mvk_free(buf);
	}
	else
	{
		std::vector<char> buf(size);

		if ((found = SUCCEED == mvk_json_value_by_name(jp, name, buf.data(), size, type)))
			*value = buf.data();
	}

	return found;
}

#endif
