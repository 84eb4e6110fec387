/* Test helper: a JSON object, or an array of objects, read with the project's own reader
 * into flat maps whose keys join nested member names with dots ("bytes.total") and whose
 * values are the decoded scalars (null as "null"). Test-only. */
#ifndef MVK_TESTS_SUPPORT_JSON_FLAT_H
#define MVK_TESTS_SUPPORT_JSON_FLAT_H

#include "json/reader.h"

#include <map>
#include <string>
#include <vector>

namespace mvk_test
{
struct flat_object
{
	std::map<std::string, std::string> values;
	std::vector<std::string> order; /* member names in text order */

	bool has(const std::string &name) const
	{
		return 0 != values.count(name);
	}

	std::string operator[](const std::string &name) const
	{
		auto it = values.find(name);

		return values.end() == it ? "<absent>" : it->second;
	}
};

inline bool flatten_object(const mvk_json_brackets_t *jp, const std::string &prefix, flat_object *out)
{
	char name[256];

	for (const char *p = NULL; NULL != (p = mvk_json_pair_next(jp, p, name, sizeof(name)));)
	{
		std::string key = prefix + name;

		if (MVK_JSON_TYPE_OBJECT == mvk_json_valuetype(p))
		{
			mvk_json_brackets_t inner;

			if (0 != mvk_json_brackets_open(p, &inner) || !flatten_object(&inner, key + ".", out))
				return false;
			continue;
		}

		char value[4096];
		mvk_json_type_t type;

		if (NULL == mvk_json_decodevalue(p, value, sizeof(value), &type))
			return false;

		out->values[key] = MVK_JSON_TYPE_NULL == type ? "null" : value;
		out->order.push_back(key);
	}

	return true;
}

/* false when the text is no JSON object */
inline bool parse_object(const std::string &text, flat_object *out)
{
	mvk_json_brackets_t jp;

	return 0 == mvk_json_open(text.c_str(), &jp) && '{' == *jp.start && flatten_object(&jp, "", out);
}

/* false when the text is no JSON array of objects */
inline bool parse_array(const std::string &text, std::vector<flat_object> *out)
{
	mvk_json_brackets_t jp;

	if (0 != mvk_json_open(text.c_str(), &jp) || '[' != *jp.start)
		return false;

	for (const char *p = NULL; NULL != (p = mvk_json_next(&jp, p));)
	{
		mvk_json_brackets_t inner;
		flat_object object;

		if (0 != mvk_json_brackets_open(p, &inner) || !flatten_object(&inner, "", &object))
			return false;

		out->push_back(object);
	}

	return true;
}
} // namespace mvk_test

#endif
