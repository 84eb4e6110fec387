/* Feeds arbitrary subjects and output templates (and sometimes patterns) to the template
 * substitution and the global replace, checking that every output produced from a
 * non-empty template is valid UTF-8 and that the group check only ever removes output. */
#include "common/common.h"
#include "common/utf8.h"
#include "regexp/regexp.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

/* patterns with groups that take part, groups that do not, empty matches and anchors */
static const char *const patterns[] = {
    "(.)(.)?(.)?", "([a-z]+)|([0-9]+)", "x*", "^(\\w*)(\\W)", "(a)(b)?(c)(d)?(e)(f)?(g)(h)?(i)(j)?", "$",
    "(?s)(.*)",    "(\\d+)\\s*(\\S+)?",
};

static void check_output(const char *tmpl, const char *out)
{
	if (NULL != out && '\0' != *tmpl && SUCCEED != mvk_is_utf8(out))
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* input: selector byte, then subject, template and (selector high bit) a pattern,
	 * separated by zero bytes */
	if (0 == size)
		return 0;

	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	std::string parts[3];
	size_t start = 0;

	for (int i = 0; i < 3; i++)
	{
		size_t end = rest.find('\0', start);

		parts[i] = rest.substr(start, std::string::npos == end ? std::string::npos : end - start);
		if (std::string::npos == end)
			break;
		start = end + 1;
	}

	const std::string &subject = parts[0], &tmpl = parts[1];
	const char *pattern = 0 != (data[0] & 0x80)
	                          ? parts[2].c_str()
	                          : patterns[data[0] % (sizeof(patterns) / sizeof(*patterns))];
	char *out = NULL, *checked = NULL;

	if (SUCCEED == mvk_regexp_sub(subject.c_str(), pattern, tmpl.c_str(), &out))
	{
		check_output(tmpl.c_str(), out);

		if (SUCCEED != mvk_mregexp_sub(subject.c_str(), pattern, tmpl.c_str(), 1, &checked))
			abort();
		/* multi-line or not, the group check never invents output */
		if (NULL != checked && NULL == out && 0 == strchr(pattern, '^') && 0 == strchr(pattern, '$'))
			abort();
		check_output(tmpl.c_str(), checked);
	}
	mvk_free(out);
	mvk_free(checked);

	if (SUCCEED == mvk_regexp_repl(subject.c_str(), pattern, tmpl.c_str(), &out) && NULL == out)
		abort();
	mvk_free(out);

	return 0;
}
