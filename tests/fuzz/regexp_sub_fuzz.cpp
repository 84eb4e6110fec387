/* Feeds arbitrary subjects and output templates (and sometimes patterns) to the template
 * substitution, with and without the group check, and to the global replace. The
 * expected output is built here: the match comes from the regular expression library
 * called directly (with the same options and limits), and the template is expanded by
 * rules of its own (group references, a doubled backslash, everything else as text,
 * invalid UTF-8 repaired). Where the library's machine code and its interpreter tell a
 * subject apart, the input says nothing about the code under test and is passed over. */
#include "common/common.h"
#include "common/utf8.h"
#include "regexp/regexp.h"
#include "tests/fuzz/fuzz_common.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <vector>

// max_len: 4096 a log line, a pattern and a template of a log item

/* patterns with groups that take part, groups that do not, empty matches and anchors */
static const char *const patterns[] = {
    "(.)(.)?(.)?", "([a-z]+)|([0-9]+)", "x*", "^(\\w*)(\\W)", "(a)(b)?(c)(d)?(e)(f)?(g)(h)?(i)(j)?", "$",
    "(?s)(.*)",    "(\\d+)\\s*(\\S+)?",
};

/* what one match gives: 1 with the offsets of the whole match and groups 1 to 9 (-1 for a
 * group that took no part), 0 no match, -1 a match error, -2 a pattern that does not
 * compile; skip when machine code and interpreter disagree */
struct match
{
	int rc = 0;
	long start[10], end[10];
	bool skip = false;
};

static uint32_t depth_limit(void)
{
	struct rlimit rlim;
	rlim_t stack = 0;

	if (0 == getrlimit(RLIMIT_STACK, &rlim))
		stack = std::min(rlim.rlim_cur, (rlim_t) 80000000);

	return (uint32_t) ((0 == stack ? 8000000 : stack) / 800);
}

/* one match of the library, as the machine code or the interpreter gives it */
static int run(pcre2_code *code, const std::string &subject, size_t from, bool jit, match *m)
{
	pcre2_match_data *data = pcre2_match_data_create(10, NULL);
	pcre2_match_context *context = pcre2_match_context_create(NULL);
	int r;

	pcre2_set_match_limit(context, 1000000);
	pcre2_set_depth_limit(context, depth_limit());

	r = jit ? pcre2_jit_match(code, (PCRE2_SPTR) subject.c_str(), subject.size(), from, PCRE2_NO_UTF_CHECK, data, context)
	        : pcre2_match(code, (PCRE2_SPTR) subject.c_str(), subject.size(), from, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
	                      data, context);

	for (int i = 0; i < 10; i++)
		m->start[i] = m->end[i] = -1;

	if (0 <= r)
	{
		const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
		const int n = 0 == r ? 10 : std::min(r, 10);

		for (int i = 0; i < n; i++)
		{
			m->start[i] = PCRE2_UNSET == ov[2 * i] ? -1 : (long) ov[2 * i];
			m->end[i] = PCRE2_UNSET == ov[2 * i + 1] ? -1 : (long) ov[2 * i + 1];
		}
	}

	m->rc = 0 <= r ? 1 : PCRE2_ERROR_NOMATCH == r ? 0 : -1;
	pcre2_match_context_free(context);
	pcre2_match_data_free(data);

	return r;
}

static bool same(const match &a, const match &b)
{
	if (a.rc != b.rc)
		return false;

	for (int i = 0; i < 10; i++)
	{
		if (a.start[i] != b.start[i] || a.end[i] != b.end[i])
			return false;
	}

	return true;
}

static match reference_match(const char *pattern, uint32_t flags, const std::string &subject, size_t from)
{
	int error;
	PCRE2_SIZE offset;
	match m, by_jit;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
	                                 flags | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, NULL);
	size_t jit_size = 0;

	if (NULL == code)
	{
		m.rc = -2;
		return m;
	}

	run(code, subject, from, false, &m);

	if (0 == pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) &&
	    0 == pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size) && 0 != jit_size)
	{
		run(code, subject, from, true, &by_jit);

		/* a match error of the machine code is judged again by the interpreter */
		if (-1 != by_jit.rc && !same(m, by_jit))
			m.skip = true;
	}

	pcre2_code_free(code);

	return m;
}

/* a back-reference in the pattern keeps the groups that no template needs */
static uint32_t capture_flags(const char *pattern, uint32_t flags)
{
	for (const char *p = pattern; '\0' != *p; p++)
	{
		if ('\\' != *p)
			continue;

		if (('1' <= p[1] && p[1] <= '9') || 'g' == p[1])
			return flags & ~(uint32_t) PCRE2_NO_AUTO_CAPTURE;

		if ('\\' == p[1])
			p++;
	}

	return flags;
}

/* the template's output for a match; false for a missing group under the group check */
static bool expand(const std::string &subject, const std::string &tmpl, const match &m, bool group_check,
                   std::string *out)
{
	out->clear();

	for (size_t i = 0; i < tmpl.size(); i++)
	{
		if ('\\' == tmpl[i] && i + 1 < tmpl.size() && '0' <= tmpl[i + 1] && tmpl[i + 1] <= '9')
		{
			const int g = tmpl[++i] - '0';

			if (-1 != m.start[g])
				*out += subject.substr((size_t) m.start[g], (size_t) (m.end[g] - m.start[g]));
			else if (group_check)
				return false;
		}
		else if ('\\' == tmpl[i] && i + 1 < tmpl.size() && '\\' == tmpl[i + 1])
		{
			*out += '\\';
			i++;
		}
		else
			*out += tmpl[i];
	}

	mvk_replace_invalid_utf8(out->data());
	out->resize(strlen(out->c_str()));

	return true;
}

/* one substitution: false with nothing to compare; otherwise whether the call succeeds
 * and the output it must give, has_output false for none */
static bool reference_sub(const std::string &subject, const char *pattern, const std::string &tmpl, uint32_t flags,
                          bool group_check, bool *ok, bool *has_output, std::string *out)
{
	if (tmpl.empty())
		flags = capture_flags(pattern, flags | PCRE2_NO_AUTO_CAPTURE);

	const match m = reference_match(pattern, flags, subject, 0);

	if (m.skip)
		return false;

	*ok = -2 != m.rc;
	*has_output = false;

	if (1 != m.rc)
		return true;

	if (tmpl.empty())
	{
		*out = subject;
		*has_output = true;
		return true;
	}

	*has_output = expand(subject, tmpl, m, group_check, out);

	return true;
}

static void check_sub(const std::string &subject, const char *pattern, const std::string &tmpl, bool multiline_form)
{
	for (int group_check = 0; group_check < (multiline_form ? 1 : 2); group_check++)
	{
		char *out = NULL;
		const int ret = multiline_form ? mvk_regexp_sub(subject.c_str(), pattern, tmpl.c_str(), &out)
		                               : mvk_mregexp_sub(subject.c_str(), pattern, tmpl.c_str(), group_check, &out);
		bool ok, has_output;
		std::string want;

		if (reference_sub(subject, pattern, tmpl, multiline_form ? PCRE2_MULTILINE : 0, 1 == group_check, &ok,
		                  &has_output, &want) &&
		    ((SUCCEED == ret) != ok || (NULL != out) != has_output || (has_output && want != out)))
		{
			abort();
		}

		mvk_free(out);
	}
}

/* The global replace: every match from the start, an empty one stepping on by a byte,
 * each replaced by the template's output (nothing for an empty template). False when the
 * reference cannot tell: the machine code and the interpreter disagree, or a match
 * failed, which only a pattern that works the library hard does. */
static bool reference_repl(const std::string &subject, const char *pattern, const std::string &tmpl, bool *ok,
                           std::string *out)
{
	std::vector<match> matches;
	size_t from = 0;

	*ok = true;
	*out = subject;

	if ('\0' == *pattern)
		return true;

	for (;;)
	{
		const match m = reference_match(pattern, PCRE2_MULTILINE, subject, from);

		if (m.skip || -1 == m.rc)
			return false;

		if (-2 == m.rc)
		{
			*ok = false;
			return true;
		}

		if (0 == m.rc)
			break;

		matches.push_back(m);
		from = (size_t) m.end[0];

		if (from >= subject.size())
			break;

		if (m.start[0] == m.end[0])
			from++;
	}

	for (size_t i = matches.size(); 0 < i--;)
	{
		std::string replacement;

		if (!tmpl.empty())
			expand(subject, tmpl, matches[i], false, &replacement);

		out->replace((size_t) matches[i].start[0], (size_t) (matches[i].end[0] - matches[i].start[0]), replacement);
	}

	return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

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
	const bool custom = 0 != (data[0] & 0x80);
	const char *pattern = custom ? parts[2].c_str() : patterns[data[0] % (sizeof(patterns) / sizeof(*patterns))];

	check_sub(subject, pattern, tmpl, true);
	check_sub(subject, pattern, tmpl, false);

	char *out = NULL;
	const int ret = mvk_regexp_repl(subject.c_str(), pattern, tmpl.c_str(), &out);
	bool ok;
	std::string want;

	/* a short subject keeps the replace far from its time and size limits */
	if (subject.size() <= 256 && reference_repl(subject, pattern, tmpl, &ok, &want) &&
	    ((SUCCEED == ret) != ok || (ok && (NULL == out || want != out))))
	{
		abort();
	}

	mvk_free(out);

	return 0;
}
