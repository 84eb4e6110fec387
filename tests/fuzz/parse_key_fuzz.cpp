/* Item keys arrive from servers and configuration files. A reader of the key syntax
 * written here from its grammar (key characters, quoted parameters with their one escape,
 * one level of arrays, where spaces and brackets may stand) tells whether a text is a
 * whole key and, read as a parameter list, how many parameters it holds and what each
 * one's value and kind are; locating, counting, extracting and quoting must agree with
 * it, and a quoted parameter must read back as itself. */
#include "common/common.h"
#include "common/key.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// max_len: 4096 an item key with its parameters, as a server or a configuration line sends it

struct param
{
	mvk_param_type_t type;
	std::string value;
};

/* A quoted string from the quote at p: its characters with each backslash-quote pair as a
 * quote, and the position after the closing quote; false when the text ends first. */
static bool quoted(const std::string &s, size_t *p, std::string *value, std::string *as_written)
{
	const size_t start = *p;

	for (size_t i = start + 1; i < s.size(); i++)
	{
		if ('\\' == s[i] && i + 1 < s.size() && '"' == s[i + 1])
		{
			*value += '"';
			i++;
		}
		else if ('"' == s[i])
		{
			*as_written = s.substr(start, i + 1 - start);
			*p = i + 1;
			return true;
		}
		else
			*value += s[i];
	}

	return false;
}

static size_t skip_spaces(const std::string &s, size_t p)
{
	while (p < s.size() && ' ' == s[p])
		p++;

	return p;
}

/* one array from the '[' at p; its value is its elements as the extraction gives them */
static bool array(const std::string &s, size_t *p, std::string *value)
{
	size_t i = *p + 1;

	for (;;)
	{
		i = skip_spaces(s, i);

		if (i == s.size() || '[' == s[i])
			return false;

		if ('"' == s[i])
		{
			std::string decoded, written;

			if (!quoted(s, &i, &decoded, &written))
				return false;

			*value += written;
			i = skip_spaces(s, i);

			if (i == s.size() || (',' != s[i] && ']' != s[i]))
				return false;
		}
		else
		{
			const size_t end = s.find_first_of(",]", i);

			if (std::string::npos == end)
				return false;

			*value += s.substr(i, end - i);
			i = end;
		}

		if (']' == s[i])
		{
			*p = i + 1;
			return true;
		}

		*value += ',';
		i++;
	}
}

/* the parameters of a list text, or false when it breaks a rule */
static bool read_list(const std::string &s, std::vector<param> *params)
{
	size_t p = 0;

	for (;;)
	{
		param prm = {MVK_PARAM_TYPE_NONE, ""};

		p = skip_spaces(s, p);

		if (p == s.size() || ',' == s[p])
		{
			/* an empty parameter */
		}
		else if ('"' == s[p])
		{
			std::string written;

			prm.type = MVK_PARAM_TYPE_STRING;

			if (!quoted(s, &p, &prm.value, &written))
				return false;
		}
		else if ('[' == s[p])
		{
			prm.type = MVK_PARAM_TYPE_ARRAY;

			if (!array(s, &p, &prm.value))
				return false;
		}
		else
		{
			const size_t end = std::min(s.find(',', p), s.size());

			prm.type = MVK_PARAM_TYPE_STRING;
			prm.value = s.substr(p, end - p);

			/* a ']' is reserved for ending the key */
			if (std::string::npos != prm.value.find(']'))
				return false;

			p = end;
		}

		p = skip_spaces(s, p);
		params->push_back(prm);

		if (p == s.size())
			return true;

		if (',' != s[p])
			return false;

		p++;
	}
}

/* a name of key characters, then nothing or a bracketed list that ends the text */
static bool is_whole_key(const std::string &s)
{
	size_t n = 0;
	std::vector<param> params;

	while (n < s.size() && fuzz_is_key_char((unsigned char) s[n]))
		n++;

	if (0 == n)
		return false;

	if (n == s.size())
		return true;

	return '[' == s[n] && ']' == s.back() && n + 1 < s.size() && read_list(s.substr(n + 1, s.size() - n - 2), &params);
}

/* counting and extracting agree with the reader for every parameter of a list */
static void check_list(const std::string &list)
{
	std::vector<param> params;
	const bool valid = read_list(list, &params);
	const int num = mvk_num_param(list.c_str());

	if ((valid ? (int) params.size() : 0) != num)
		abort();

	for (size_t i = 0; valid && i < params.size(); i++)
	{
		mvk_param_type_t type;
		char *value = mvk_get_param_dyn(list.c_str(), (int) i + 1, &type);
		char small[8];

		if (NULL == value || params[i].value != value || params[i].type != type)
			abort();

		/* a buffer takes the value only with room for its terminator */
		if ((0 == mvk_get_param(list.c_str(), (int) i + 1, small, sizeof(small), NULL)) !=
		        (params[i].value.size() < sizeof(small)) ||
		    (params[i].value.size() < sizeof(small) && params[i].value != small))
		{
			abort();
		}

		mvk_free(value);
	}

	if (valid && NULL != mvk_get_param_dyn(list.c_str(), (int) params.size() + 1, NULL))
		abort();
}

/* quoting, by its three modes, and unquoting back */
static void check_quoting(const std::string &text)
{
	const bool needed = (!text.empty() && ('"' == text[0] || ' ' == text[0] || '[' == text[0])) ||
	                    std::string::npos != text.find_first_of(",]");
	const bool backslash = !text.empty() && '\\' == text.back();
	std::string escaped = "\"";

	for (char c : text)
		escaped += '"' == c ? std::string("\\\"") : std::string(1, c);

	escaped += '"';

	for (int mode = 0; mode < 3; mode++)
	{
		char *q = mvk_strdup(NULL, text.c_str());
		const int ret = mvk_quote_key_param(&q, mode);

		if (backslash && (needed || 2 == mode))
		{
			if (SUCCEED == ret || text != q)
				abort();
		}
		else if (SUCCEED != ret || ((0 == mode && !needed) || backslash ? text : escaped) != q)
			abort();

		/* what the quoting gave is one parameter whose value is the text */
		std::vector<param> params;

		if (SUCCEED == ret && (!read_list(q, &params) || 1 != params.size() || params[0].value != text))
			abort();

		if (SUCCEED == ret && '"' == *q)
		{
			mvk_unquote_key_param(q);

			if (text != q)
				abort();
		}

		mvk_free(q);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

	/* the functions read zero-terminated texts: the first zero byte ends the text */
	const std::string text((const char *) data, strnlen((const char *) data, size));
	const char *cursor = text.c_str();
	const bool parsed = SUCCEED == mvk_parse_key(&cursor);

	if (is_whole_key(text) != (parsed && '\0' == *cursor))
		abort();

	check_list(text);

	/* the list of a whole key: between the first '[' and the last ']' */
	const size_t open = text.find('['), close = text.rfind(']');

	if (std::string::npos != open && std::string::npos != close && open < close)
	{
		const std::string list = text.substr(open + 1, close - open - 1);
		std::vector<param> params;
		char *key = mvk_strdup(NULL, text.c_str()), buf[64];

		check_list(list);

		const bool valid = read_list(list, &params);

		if ((valid ? (int) params.size() : 0) != mvk_num_key_param(key) || text != key)
			abort();

		if (valid && (0 == mvk_get_key_param(key, 1, buf, sizeof(buf))) != (params[0].value.size() < sizeof(buf)))
			abort();

		mvk_free(key);
	}
	else
	{
		char *key = mvk_strdup(NULL, text.c_str()), buf[8];

		if (0 != mvk_num_key_param(key) || 0 == mvk_get_key_param(key, 1, buf, sizeof(buf)))
			abort();

		mvk_free(key);
	}

	check_quoting(text);

	return 0;
}
