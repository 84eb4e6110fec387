/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include "regexp/regexp.h"

#include "common/common.h"
#include "common/utf8.h"
#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string pcre2_message(int code)
{
	PCRE2_UCHAR buf[256];

	pcre2_get_error_message(code, buf, sizeof(buf));
	return (const char *) buf;
}

uint32_t capture_count(const mvk_regexp_t *regexp)
{
	uint32_t n = 99;

	pcre2_pattern_info(regexp->code, PCRE2_INFO_CAPTURECOUNT, &n);
	return n;
}

bool ends_with(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() && 0 == s.compare(s.size() - tail.size(), tail.size(), tail);
}

TEST(regexp, compile_keeps_groups_only_for_back_references)
{
	const struct
	{
		const char *pattern;
		uint32_t groups;
	} cases[] = {
	    {"a(b)\\1", 1},   {"(a)\\\\1", 0}, {"(a)(b)", 0},
	    {"(a)\\g{1}", 1}, {"(a)\\d", 0},   {"(?<n>a)", 1}, /* named groups always capture */
	};

	for (const auto &c : cases)
	{
		mvk_regexp_t *regexp = NULL;
		char *error = NULL;

		SCOPED_TRACE(c.pattern);
		ASSERT_EQ(SUCCEED, mvk_regexp_compile(c.pattern, &regexp, &error));
		EXPECT_EQ(NULL, error);
		EXPECT_EQ(c.groups, capture_count(regexp));
		mvk_regexp_free(regexp);
	}
}

/* groups called by number or name exist only with captures, which the back-reference scan
 * does not keep for them: such a pattern must still compile and match as written */
TEST(regexp, patterns_calling_their_own_groups_compile_without_a_template)
{
	const struct
	{
		const char *pattern;
		const char *subject;
	} cases[] = {
	    {"^(a(?1)?b)$", "aaabbb"},
	    {"^(?<p>a(?&p)?b)$", "aabb"},
	    {"^(?P<p>a(?P>p)?b)$", "ab"},
	    {"(?<w>o)\\k<w>", "foo"},
	    {"(?<w>o)\\k{w}", "foo"},
	    {"^(x)(?-1)$", "xx"},
	};

	for (const auto &c : cases)
	{
		mvk_regexp_t *regexp = NULL;
		char *error = NULL, *out = NULL;

		SCOPED_TRACE(c.pattern);
		ASSERT_EQ(SUCCEED, mvk_regexp_compile(c.pattern, &regexp, &error)) << error;
		EXPECT_EQ(0, mvk_regexp_match_precompiled(c.subject, regexp));
		mvk_regexp_free(regexp);

		/* the log items' path: no template, so no captures are asked for */
		EXPECT_EQ(1, regexp_sub2(c.subject, c.pattern, "", PCRE2_MULTILINE, &out, &error)) << error;
		EXPECT_NE(nullptr, out);
		mvk_free(out);
		EXPECT_EQ(0, regexp_sub2("zzz", c.pattern, NULL, PCRE2_MULTILINE, &out, &error));
		EXPECT_EQ(NULL, error);
	}

	/* a pattern wrong either way is still refused, with the error it always had */
	char *error = NULL;
	ASSERT_EQ(FAIL, mvk_regexp_compile("^(a(?2)?b)$", NULL, &error));
	EXPECT_STREQ("reference to non-existent subpattern, position 6, flags:0x2400", error);
	mvk_free(error);
}

TEST(regexp, compile_errors_name_position_and_flags)
{
	char *error = NULL;
	mvk_regexp_t *regexp = NULL;
	int code;
	PCRE2_SIZE offset;

	ASSERT_EQ(FAIL, mvk_regexp_compile("(a", &regexp, &error));
	EXPECT_EQ(NULL, regexp);
	ASSERT_NE(nullptr, error);

	pcre2_code *direct = pcre2_compile((PCRE2_SPTR) "(a", PCRE2_ZERO_TERMINATED, 0, &code, &offset, NULL);
	ASSERT_EQ(nullptr, direct);
	EXPECT_EQ(pcre2_message(code) + ", position " + std::to_string(offset) + ", flags:0x2400",
	          std::string(error));
	mvk_free(error);

	/* the back-reference removes the no-capture bit from the reported flags */
	ASSERT_EQ(FAIL, mvk_regexp_compile("(a\\1", NULL, &error));
	EXPECT_TRUE(ends_with(error, "flags:0x400")) << error;
	mvk_free(error);

	ASSERT_EQ(FAIL, mvk_regexp_compile_ext("[", NULL, PCRE2_CASELESS, &error));
	EXPECT_TRUE(ends_with(error, ", position 1, flags:0x8")) << error;
	mvk_free(error);

	/* a syntax check without a handle */
	EXPECT_EQ(SUCCEED, mvk_regexp_compile("^a+$", NULL, &error));
	EXPECT_EQ(NULL, error);
	mvk_regexp_free(NULL);
}

TEST(regexp, precompiled_matching_is_multiline_and_utf)
{
	mvk_regexp_t *regexp = NULL;
	char *error = NULL;

	ASSERT_EQ(SUCCEED, mvk_regexp_compile("^b.$", &regexp, &error));
	EXPECT_EQ(SUCCEED, mvk_regexp_match_precompiled("a\nb\xc3\xa9\nc", regexp));
	EXPECT_EQ(FAIL, mvk_regexp_match_precompiled("a\nbxx\nc", regexp));
	EXPECT_EQ(1, mvk_regexp_match_precompiled2("b\xc3\xa9", regexp, &error));
	EXPECT_EQ(0, mvk_regexp_match_precompiled2("bad", regexp, &error));
	/* invalid UTF-8 in the subject neither matches nor fails */
	EXPECT_EQ(0, mvk_regexp_match_precompiled2("b\xff", regexp, &error));
	EXPECT_EQ(1, mvk_regexp_match_precompiled2("\xff\xfe\nbz", regexp, &error));
	EXPECT_EQ(NULL, error);
	mvk_regexp_free(regexp);
}

/* a nested quantifier that backtracks exponentially on a subject that almost matches */
const char *const runaway_pattern = "^(a+)+$";

TEST(regexp, match_limit_failures_are_errors_not_mismatches)
{
	mvk_regexp_t *regexp = NULL;
	char *error = NULL, *out = NULL;
	int len = 99;
	const std::string subject = std::string(40, 'a') + "!";

	ASSERT_EQ(SUCCEED, mvk_regexp_compile(runaway_pattern, &regexp, &error));
	EXPECT_EQ(-1, mvk_regexp_match_precompiled2(subject.c_str(), regexp, &error));
	ASSERT_NE(nullptr, error);
	EXPECT_EQ(pcre2_message(PCRE2_ERROR_MATCHLIMIT), error);
	mvk_free(error);
	EXPECT_EQ(FAIL, mvk_regexp_match_precompiled(subject.c_str(), regexp));
	EXPECT_EQ(FAIL, mvk_mregexp_sub_precompiled(subject.c_str(), regexp, "\\0", 0, &out));
	EXPECT_EQ(NULL, out);
	mvk_regexp_free(regexp);

	EXPECT_EQ(NULL, mvk_regexp_match(subject.c_str(), runaway_pattern, &len));
	EXPECT_EQ(-1, len);

	EXPECT_EQ(-2, regexp_sub2(subject.c_str(), runaway_pattern, "\\1", PCRE2_MULTILINE, &out, &error));
	EXPECT_EQ(pcre2_message(PCRE2_ERROR_MATCHLIMIT), error);
	EXPECT_EQ(NULL, out);
	mvk_free(error);

	EXPECT_EQ(SUCCEED, mvk_regexp_sub(subject.c_str(), runaway_pattern, "\\1", &out));
	EXPECT_EQ(NULL, out);

	/* the same pattern still matches what it should within the limits */
	EXPECT_EQ(SUCCEED, mvk_regexp_sub(std::string(40, 'a').c_str(), runaway_pattern, "\\1", &out));
	EXPECT_EQ(std::string(40, 'a'), out);
	mvk_free(out);
}

/* one way of matching: result code, output and error text */
struct match_outcome
{
	int rc;
	std::string out, error;

	bool operator==(const match_outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const match_outcome &m)
{
	return os << m.rc << " [" << m.out << "] [" << m.error << "]";
}

match_outcome match_handle(const std::string &subject, const mvk_regexp_t *regexp, const char *tmpl)
{
	match_outcome m;
	char *error = NULL, *out = NULL;

	m.rc = mvk_regexp_match_precompiled2(subject.c_str(), regexp, &error);
	m.error = NULL != error ? error : "";
	mvk_free(error);

	if (1 == m.rc && SUCCEED == mvk_mregexp_sub_precompiled(subject.c_str(), regexp, tmpl, 0, &out))
		m.out = out;
	mvk_free(out);

	return m;
}

match_outcome match_cached(const std::string &subject, const char *pattern, int flags, const char *tmpl)
{
	match_outcome m;
	char *error = NULL, *out = NULL;

	/* the cache's codes for a match error (-2) stand for the handle's -1 */
	m.rc = regexp_sub2(subject.c_str(), pattern, tmpl, flags, &out, &error);
	m.rc = -2 == m.rc ? -1 : m.rc;
	m.out = NULL != out ? out : "";
	m.error = NULL != error ? error : "";
	mvk_free(out);
	mvk_free(error);

	return m;
}

TEST(regexp, machine_code_and_interpreter_agree)
{
	uint32_t jit = 0;

	pcre2_config(PCRE2_CONFIG_JIT, &jit);
	if (0 == jit)
		GTEST_SKIP() << "the PCRE2 library has no JIT";

	const std::string as(2000, 'a');
	const struct
	{
		const char *pattern;
		int flags;
		std::string subject;
		const char *tmpl;
	} cases[] = {
	    {"([0-9]+)-([a-z]+)", PCRE2_MULTILINE, "id 12-ab x", "\\2:\\1:\\0:\\9"},
	    {"^b.$", PCRE2_MULTILINE, "a\nb\xc3\xa9\nc", "\\0"},
	    {"^b.$", 0, "a\nb\xc3\xa9\nc", "\\0"},
	    {"gr\xc3\xbcn", PCRE2_MULTILINE | PCRE2_CASELESS, "GR\xc3\x9cN ok", "\\0"},
	    {"(a)\\1", PCRE2_MULTILINE, "xaay", "\\1"},
	    {"x*", PCRE2_MULTILINE, "abc", "[\\0]"},
	    {"b.", PCRE2_MULTILINE, "\xff\xfe" "b\xff bz", "\\0"},
	    {"error", PCRE2_MULTILINE, "no such thing", "\\0"},
	    {"error|warn(ing)?", PCRE2_MULTILINE, "a warning here", "<\\0|\\1>"},
	    {"^\\s*(\\w+)=(.*)$", PCRE2_MULTILINE, "x\n  key=some value\ny", "\\1 is \\2"},
	    {"(?i)TIMEOUT", PCRE2_MULTILINE, "read timeout after 3 s", "\\0"},
	    {"[0-9]{4}-[0-9]{2}-[0-9]{2}T.*status=(5|4)[0-9]{2}", PCRE2_MULTILINE,
	     "2026-12-26T23:01:02 GET /x status=503 bytes=9", "\\1"},
	    {"\\bfoo\\b", PCRE2_MULTILINE, "foobar foo", "\\0"},
	    {"a{3,}?", PCRE2_MULTILINE, "aaaaa", "\\0"},
	    {"(?<=\\$)[0-9.]+", PCRE2_MULTILINE, "cost $12.50 now", "\\0"},
	    {"\\p{Lu}\\p{Ll}+", PCRE2_MULTILINE, "\xc3\xa9t\xc3\xa9 \xc3\x89t\xc3\xa9", "\\0"},
	    {"^$", PCRE2_MULTILINE, "a\n\nb", "[\\0]"},
	    {"x$", 0, "x\ny", "\\0"},
	    /* text beyond ASCII for escapes that some libraries' machine code gets wrong there */
	    {"\xd0\xba\xd0\xb8\xd1\x80\\S", PCRE2_MULTILINE, "\xd0\xba\xd0\xb8\xd1\x80\xd0\xb8 end", "\\0"},
	    {"\\W+\\D", PCRE2_MULTILINE, "a \xe4\xb8\xad\xf0\x9f\x98\x80", "\\0"},
	    {"x\\z", PCRE2_MULTILINE, "x\x80", "\\0"},
	    /* the match limit, counted by the interpreter */
	    {"^(a+)+$", PCRE2_MULTILINE, std::string(40, 'a') + "!", "\\1"},
	    {"^(a+)+$", PCRE2_MULTILINE, std::string(40, 'a'), "\\1"},
	    /* more than the machine code's stack, well within the interpreter's depth limit */
	    {"^(?:(?:a|b)(?:x|))*$", PCRE2_MULTILINE, as + "a", "\\0"},
	    {"^(?:(?:a|b)(?:x|))*$", PCRE2_MULTILINE, as + "!", "\\0"},
	    /* beyond the depth limit for any stack size */
	    {"^(?:(?:a|b)(?:x|))*$", PCRE2_MULTILINE, std::string(200000, 'a'), "\\0"},
	};

	for (const auto &c : cases)
	{
		mvk_regexp_t *interpreted = NULL, *compiled = NULL;
		char *error = NULL;

		SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject.substr(0, 40));
		ASSERT_EQ(SUCCEED, mvk_regexp_compile_ext(c.pattern, &interpreted, c.flags, &error));
		ASSERT_EQ(SUCCEED, mvk_regexp_compile_ext(c.pattern, &compiled, c.flags, &error));
		ASSERT_EQ(0, pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE));

		const match_outcome want = match_handle(c.subject, interpreted, c.tmpl);

		EXPECT_EQ(want, match_handle(c.subject, compiled, c.tmpl));

		/* through the cache, the 40th use as the first */
		for (int i = 0; i < 40; i++)
			EXPECT_EQ(want, match_cached(c.subject, c.pattern, c.flags, c.tmpl)) << "use " << i;

		mvk_regexp_free(interpreted);
		mvk_regexp_free(compiled);
	}
}

TEST(regexp, depth_limit_failure_is_reported_alike_after_translation)
{
	const std::string subject(200000, 'a');
	char *error = NULL, *out = NULL;

	for (int i = 0; i < 40; i++)
	{
		ASSERT_EQ(-2, regexp_sub2(subject.c_str(), "^(?:(?:a|b)(?:x|))*$", "\\0", PCRE2_MULTILINE, &out,
		                          &error))
		    << "use " << i;
		EXPECT_EQ(pcre2_message(PCRE2_ERROR_DEPTHLIMIT), error);
		EXPECT_EQ(NULL, out);
		mvk_free(error);
		error = NULL;
	}
}

/* matches another pattern, so that the next cached match compiles its own entry afresh */
void forget_cached_pattern()
{
	ASSERT_EQ(1, mvk_regexp2("x", "x", PCRE2_MULTILINE, NULL, NULL, NULL));
}

uint32_t library_has_jit()
{
	uint32_t jit = 0;

	pcre2_config(PCRE2_CONFIG_JIT, &jit);
	return jit;
}

/* The machine code and the interpreter count their work differently, so on these subjects
 * one of them gives up where the other does not; what the cache answers must still be one
 * answer, whatever the entry went through before. */
TEST(regexp, limit_sensitive_subject_gets_one_answer_at_every_use)
{
	const std::string as = std::string(18, 'a') + "c";
	const struct
	{
		const char *pattern;
		std::string subject;
		/* as matched through the cache: with machine code, and by the interpreter alone */
		int with_jit, interpreted;
		int error;
	} cases[] = {
	    /* the interpreter runs out of its match limit before it reaches the "c" */
	    {"(?:a|a)+b|c", as, 1, -1, PCRE2_ERROR_MATCHLIMIT},
	    {"(?:a|a)+b|d", as, 0, -1, PCRE2_ERROR_MATCHLIMIT},
	    /* the machine code's stack runs out: the interpreter, well within its depth limit */
	    {"^(?:(?:a|b)(?:x|))*$", std::string(2000, 'a'), 1, 1, 0},
	    {"^(?:(?:a|b)(?:x|))*$", std::string(200000, 'a'), -1, -1, PCRE2_ERROR_DEPTHLIMIT},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject.substr(0, 30) + "...");
		forget_cached_pattern();

		std::vector<match_outcome> uses;

		for (int i = 0; i < 100; i++)
			uses.push_back(match_cached(c.subject, c.pattern, PCRE2_MULTILINE, "\\0"));

		/* the first use that answers otherwise, if any */
		for (size_t i = 1; i < uses.size(); i++)
		{
			if (uses[0] != uses[i])
			{
				EXPECT_EQ(uses[0], uses[i]) << "use " << i + 1;
				break;
			}
		}

		EXPECT_EQ(0 != library_has_jit() ? c.with_jit : c.interpreted, uses[0].rc);
		if (-1 == uses[0].rc)
		{
			EXPECT_EQ(pcre2_message(c.error), uses[0].error);
		}

		/* a thread of its own starts with an empty cache, as another process does */
		match_outcome first;
		std::thread([&] { first = match_cached(c.subject, c.pattern, PCRE2_MULTILINE, "\\0"); }).join();
		EXPECT_EQ(uses[0], first);

		/* the callers behind vfs.file.regmatch and vfs.file.regexp, alike on every line of
		 * a file longer than 32 lines */
		int want_len = 1 == uses[0].rc ? (int) uses[0].out.size() : uses[0].rc;

		forget_cached_pattern();
		for (int i = 0; i < 40; i++)
		{
			int len = 99;
			char *out = NULL;

			mvk_regexp_match(c.subject.c_str(), c.pattern, &len);
			EXPECT_EQ(SUCCEED, mvk_regexp_sub(c.subject.c_str(), c.pattern, "\\0", &out));
			bool has_output = NULL != out;
			mvk_free(out);

			if (want_len != len || (1 == uses[0].rc) != has_output)
			{
				ADD_FAILURE() << "line " << i + 1 << ": length " << len << ", output "
				              << (has_output ? "set" : "none");
				break;
			}
		}
	}
}

/* Where a match starts and how long it is, or start -1 for no match, as PCRE2's
 * interpreter finds it with the layer's compile flags. */
struct span
{
	int start, len;

	bool operator==(const span &) const = default;
};

std::ostream &operator<<(std::ostream &os, const span &s)
{
	return os << "[" << s.start << "+" << s.len << "]";
}

span interpreted_span(const char *pattern, int flags, const std::string &subject)
{
	int error;
	PCRE2_SIZE offset;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
	                                 (uint32_t) flags | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset,
	                                 NULL);
	pcre2_match_data *match_data = pcre2_match_data_create(1, NULL);
	span s = {-1, 0};

	EXPECT_NE(nullptr, code) << pattern;
	if (NULL != code && 0 <= pcre2_match(code, (PCRE2_SPTR) subject.c_str(), subject.size(), 0,
	                                     PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, match_data, NULL))
	{
		const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match_data);

		s = {(int) ovector[0], (int) (ovector[1] - ovector[0])};
	}

	pcre2_match_data_free(match_data);
	pcre2_code_free(code);

	return s;
}

/* whether the library's machine code answers otherwise than its interpreter */
bool machine_code_differs(const char *pattern, const std::string &subject)
{
	int error;
	PCRE2_SIZE offset;
	pcre2_code *code = pcre2_compile((PCRE2_SPTR) pattern, PCRE2_ZERO_TERMINATED,
	                                 PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset,
	                                 NULL);
	pcre2_match_data *match_data = pcre2_match_data_create(1, NULL);
	bool differs = false;

	if (0 == pcre2_jit_compile(code, PCRE2_JIT_COMPLETE))
	{
		int r = pcre2_match(code, (PCRE2_SPTR) subject.c_str(), subject.size(), 0,
		                    PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, match_data, NULL);
		PCRE2_SIZE start = pcre2_get_ovector_pointer(match_data)[0];

		differs = r != pcre2_jit_match(code, (PCRE2_SPTR) subject.c_str(), subject.size(), 0,
		                               PCRE2_NO_UTF_CHECK, match_data, NULL) ||
		          (0 <= r && start != pcre2_get_ovector_pointer(match_data)[0]);
	}

	pcre2_match_data_free(match_data);
	pcre2_code_free(code);

	return differs;
}

/* Every way the file, log and web checks match gives the interpreter's answer, on every
 * kind of text: the machine code of some libraries gets escapes wrong on characters of
 * more than one byte and reads invalid UTF-8 its own way. */
TEST(regexp, answers_as_the_interpreter_on_text_of_every_kind)
{
	static const char *const patterns[] = {
	    "\\S", "\\W", "\\D", "\\s", "\\w", "\\d", "\\b", "\\B", "\\h", "\\v", "\\H", "\\V",
	    "[\\S]", "[\\W]", "[\\D]", "[\\s]", "[\\w]", "[\\d]", "[\\h]", "[\\v]",
	    "[^\\s]", "[^\\w]", "[^\\d]", "[^\\S]", "[^a]", "[^\xd0\xb6]", "[^\\x00-\\x7f]",
	    "[[:^alpha:]]", "[^[:alpha:]]", "[[:^space:]]", "[[:^digit:]]",
	    "\xd0\xba\xd0\xb8\xd1\x80\\S", "^\\S+\xd1\x86\xd0\xb0", "\\S+$", "\\W+", "\\D+", "\\w\\W", "\\S\\s\\S",
	    "(?i)\\W", "\\b\\w+\\b", "\\B\\S", "(?<=\\S)x", "\\S{3}", "\\D\\d", "x\\z", "^$", "",
	};
	static const char *const subjects[] = {
	    "plain ascii, 42 words_here x",
	    "\xd0\xba\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0 end", /* кириллица end */
	    "\xd1\x91\xd0\xb6\xd0\xb8\xd0\xba x",                                         /* ёжик x */
	    "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 ok",                                     /* 中文字 ok */
	    "\xf0\x9f\x98\x80\xf0\x9d\x84\x9e x",                                          /* two 4-byte */
	    "\xc3\xa9" "1_\xd0\xb6 9",                                                   /* é1_ж 9 */
	    "a\t\xd0\xb1\xc2\xa0\xd0\xb2 x\xe2\x80\xa8y",                                  /* NBSP, U+2028 */
	    "\xff\xfe x",
	    "x\xe2\x82",
	    "a\x80" "b",
	    "\x80z",
	    "\xd0\xba\xd0\xb8\xd1\x80\xd0",
	    "ab\xc0\xaf" "cd",
	    "\xed\xa0\x80 s",
	    "\xf4\x90\x80\x80y x",
	};

	for (const char *pattern : patterns)
	{
		/* the pattern's cache entry is made anew and then used for every subject */
		forget_cached_pattern();

		for (const char *text : subjects)
		{
			const std::string subject = text;
			const span want = interpreted_span(pattern, PCRE2_MULTILINE, subject);
			span got = {-1, 0};
			int len = 99;
			char *start, *out = NULL;

			SCOPED_TRACE(std::string(pattern) + " on " + subject);

			if (NULL != (start = mvk_regexp_match(text, pattern, &len)))
				got = {(int) (start - text), len};
			else
				EXPECT_EQ(0, len);
			EXPECT_EQ(want, got);

			/* a match never holds invalid UTF-8, so the output is the matched bytes */
			EXPECT_EQ(SUCCEED, mvk_regexp_sub(text, pattern, "[\\0]", &out));
			EXPECT_EQ(-1 != want.start ? "[" + subject.substr(want.start, want.len) + "]" : "(none)",
			          NULL != out ? out : "(none)");
			mvk_free(out);

			got = {-1, 0};
			if (NULL != (start = mvk_regexp_match_full(text, pattern, &len)))
				got = {(int) (start - text), len};
			EXPECT_EQ(interpreted_span(pattern, 0, subject), got) << "without multi-line";
		}
	}

	/* global replace matches again and again from inside the subject */
	const struct
	{
		const char *pattern, *subject, *want;
	} replaced[] = {
	    {"\\S+", "\xd0\xba\xd0\xb8\xd1\x80 end", "<\xd0\xba\xd0\xb8\xd1\x80> <end>"},
	    {"\\W", "a\xc3\xa9" "b", "a<\xc3\xa9>b"},
	    {"\\D+", "1\xe4\xb8\xad" "2", "1<\xe4\xb8\xad>2"},
	};

	for (const auto &c : replaced)
	{
		char *out = NULL;

		SCOPED_TRACE(c.pattern);
		ASSERT_EQ(SUCCEED, mvk_regexp_repl(c.subject, c.pattern, "<\\0>", &out));
		EXPECT_STREQ(c.want, out);
		mvk_free(out);
	}
}

/* Only what the machine code would answer otherwise goes to the interpreter: a pattern
 * without a faulty escape keeps its machine code on every valid text, and so does one with
 * such an escape, spelled as a class, unless its text cannot be read for that. Which of the
 * two matched shows where they count the match limit differently: the interpreter gives
 * up before it reaches the "c". */
TEST(regexp, machine_code_stays_where_it_answers_as_the_interpreter)
{
	const std::string as = std::string(18, 'a') + "c";
	const std::string cyrillic = "\xd0\xb6 " + as, invalid = "\x80 " + as;
	const bool jit = 0 != library_has_jit();
	/* what the library gets wrong, found here on other text than the layer's own probe */
	const bool escapes_wrong = machine_code_differs("\\S", "\xc3\xa9"),
	           classes_wrong = machine_code_differs("[^\\s]", "\xc3\xa9") ||
	                           machine_code_differs("[\\S]", "\xc3\xa9"),
	           invalid_wrong = machine_code_differs("x\\z", "x\xe2\x82");
	const struct
	{
		const char *pattern;
		std::string subject;
		/* the text goes to the interpreter on a library with such faults */
		bool kept_away;
		/* with machine code; the interpreter runs out of its match limit (-1) */
		int with_jit;
	} cases[] = {
	    {"(?:a|a)+b|c", as, false, 1},
	    {"(?:a|a)+b|c", cyrillic, false, 1},
	    {"(?:a|a)+b|c\\S?", as, false, 1},
	    {"(?:a|a)+b|c\\S?", cyrillic, escapes_wrong && classes_wrong, 1},
	    {"(?:a|a)+b|c\\W?", cyrillic, escapes_wrong && classes_wrong, 1},
	    {"(?:a|a)+b|c\\D?", cyrillic, escapes_wrong && classes_wrong, 1},
	    {"(?:a|a)+b|c[\\S]?", cyrillic, escapes_wrong && classes_wrong, 1},
	    /* extended mode and callouts are not read for spelling */
	    {"(?x)(?:a|a)+b|c\\S?", cyrillic, escapes_wrong, 1},
	    {"(?C1)(?:a|a)+b|c\\S?", cyrillic, escapes_wrong, 1},
	    {"(?x)(?:a|a)+b|c\\S?", as, false, 1},
	    /* a backslash, then the letter */
	    {"(?:a|a)+b|c\\\\S", cyrillic, false, 0},
	    {"(?:a|a)+b|c", invalid, invalid_wrong, 1},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
		forget_cached_pattern();

		for (int i = 0; i < 3; i++)
		{
			match_outcome m = match_cached(c.subject, c.pattern, PCRE2_MULTILINE, "\\0");

			EXPECT_EQ(jit && !c.kept_away ? c.with_jit : -1, m.rc) << "use " << i + 1;
		}
	}
}

/* Patterns made of pieces whose text is easy to misread (brackets that open no class, a
 * "]" that is a member, quoted runs, comments, control escapes) next to escapes that some
 * libraries' machine code gets wrong: however the layer reads and compiles them, each
 * answers every text as the interpreter does. */
TEST(regexp, patterns_of_every_piece_answer_as_the_interpreter)
{
	static const char *const pieces[] = {
	    "\\S", "\\W", "\\D", "\\s", "\\w", "\\d", "\\\\", "\\\\S", "[\\S]", "[^\\S]", "[]\\S]", "[^]\\W]",
	    "[\\]\\S]", "[[:alpha:]\\D]", "[[:^space:]]", "[[:alpha]\\S]", "[\\Q]\\E\\S]", "[\\Q\\E]\\S]",
	    "[\\E^\\S]", "[^\\Q\\E]\\D]", "\\Q\\S[\\E", "\\Q]\\E", "\\Q\\S", "(?#[)", "(?#\\S)", "\\c\\", "\\c[",
	    "[\\c]]", "[a\\]]", "]", "a", "\xd0\xb6", ".", "+", "*?", "{2}", "(", ")", "(?:", "|", "^", "$",
	    "(?i)", "(?<n>", "\\p{L}", "\\x{436}", "[\\x{430}-\\x{44f}]", "(?<=\\S)", "(?!\\W)", "\\b", "x",
	};
	/* pieces that a misreading turns into another pattern, each after what hides it */
	static const char *const misread[] = {
	    "(?#[)[]\\S]", "\\c[[]\\S]", "[\\c]\\S]", "\\Q[\\E[]\\S]", "[[:a]\\S:]]", "\\\\S\\S",
	    "[\\Q\\E]\\S]", "[^\\Q\\E]\\S]", "[\\E]\\S]", "[\\]\\S]\\S", "[[:alpha:]]\\S]",
	};
	static const char *const subjects[] = {
	    "a]b[c^d\\e S:f",
	    "\xd0\xb6]\xd0\xb8[ \xd0\xba^\\ 9",
	    "\xe4\xb8\xad\xe6\x96\x87 x] \xf0\x9f\x98\x80",
	    "\x1c\x1b\x1d ab",
	    "S\\S ]] [[",
	    "x\xe2\x82 ]",
	    "\x1b\xd0\xb6",
	    "[\xd0\xb6",
	    "[\xd0\xb6:]]",
	    "\\S\xd0\xb6",
	    "\xd0\xb6",
	};
	const size_t misread_count = sizeof(misread) / sizeof(misread[0]);
	std::mt19937 random(27);
	int compiled = 0;

	for (size_t n = 0; n < misread_count + 4000; n++)
	{
		std::string pattern = n < misread_count ? misread[n] : "";

		for (int k = n < misread_count ? 0 : 1 + (int) (random() % 5); 0 < k; k--)
			pattern += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];

		int error;
		PCRE2_SIZE offset;
		pcre2_code *code = pcre2_compile((PCRE2_SPTR) pattern.c_str(), PCRE2_ZERO_TERMINATED,
		                                 PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error,
		                                 &offset, NULL);

		if (NULL == code)
			continue;

		pcre2_code_free(code);
		compiled++;

		for (const char *text : subjects)
		{
			const span want = interpreted_span(pattern.c_str(), PCRE2_MULTILINE, text);
			span got = {-1, 0};
			int len = 0;
			char *start = mvk_regexp_match(text, pattern.c_str(), &len);

			if (NULL != start)
				got = {(int) (start - text), len};

			if (want != got)
			{
				ADD_FAILURE() << pattern << " on " << text << ": " << got << ", the interpreter " << want;
				break;
			}
		}
	}

	/* most of the patterns are worth the test */
	EXPECT_LT(1000, compiled);
}

TEST(regexp, debug_log_names_the_match_error)
{
	mvk_regexp_t *regexp = NULL;
	char *error = NULL;

	mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
	ASSERT_EQ(SUCCEED, mvk_regexp_compile(runaway_pattern, &regexp, &error));
	EXPECT_EQ(FAIL, mvk_regexp_match_precompiled((std::string(30, 'a') + "!").c_str(), regexp));
	EXPECT_TRUE(mvk_test::log_contains("regexp_exec() pcre2_match() returned error -47 '" +
	                                   pcre2_message(PCRE2_ERROR_MATCHLIMIT) +
	                                   "' while matching against subject string 'aaa"));
	mvk_regexp_free(regexp);
	mvk_set_log_level(LOG_LEVEL_WARNING);
}

TEST(regexp, match_position_and_length)
{
	const char *subject = "abbbc";
	int len = 99;

	EXPECT_EQ(subject + 1, mvk_regexp_match(subject, "b+", &len));
	EXPECT_EQ(3, len);
	EXPECT_EQ(NULL, mvk_regexp_match("xyz", "b+", &len));
	EXPECT_EQ(0, len);
	EXPECT_EQ(NULL, mvk_regexp_match("xyz", "(b", &len));
	EXPECT_EQ(-1, len);
	EXPECT_EQ(NULL, mvk_regexp_match(NULL, "b", &len));
	EXPECT_EQ(-1, len);
	EXPECT_EQ(subject, mvk_regexp_match(subject, "", NULL));

	/* multi-line: ^ also after a line feed; the full form anchors at the text start only */
	const char *lines = "x\nbc";
	EXPECT_EQ(lines + 2, mvk_regexp_match(lines, "^b", &len));
	EXPECT_EQ(NULL, mvk_regexp_match_full(lines, "^b", &len));
	EXPECT_EQ(0, len);
}

TEST(regexp, templates)
{
	const struct
	{
		const char *subject;
		const char *pattern;
		const char *tmpl;
		const char *out;
	} cases[] = {
	    {"12 apples", "([0-9]+) apples", "\\1", "12"},
	    {"12 apples", "([0-9]+) apples", "n=\\1\\\\", "n=12\\"},
	    {"12 apples", "([0-9]+) apples", "\\5", ""},
	    {"12 apples", "([0-9]+) apples", "", "12 apples"},
	    {"12 apples", "([0-9]+) apples", NULL, "12 apples"},
	    {"12 apples", "([0-9]+) apples", "\\0!", "12 apples!"},
	    {"12 apples", "([0-9]+) apples", "\\\\1", "\\1"},
	    {"12 apples", "([0-9]+) apples", "\\x\\", "\\x\\"},
	    {"12 apples", "([0-9]+) apples", "[\\1]-[\\1]", "[12]-[12]"},
	    {"12 apples", "(1)(2)( )(a)(p)(p)(l)(e)(s)", "\\9\\8\\7\\6\\5\\4\\3\\2\\1\\0",
	     "selppa 2112 apples"},
	    {"ab", "(a)|(b)", "<\\1|\\2>", "<a|>"},
	    {"key=val", "(\\w+)=(\\w+)", "\\2\\\\\\1", "val\\key"},
	    {"x", "x", "\xff\\0\xc3", "?x?"},
	    {"caf\xc3\xa9", "(.)$", "\\1", "\xc3\xa9"},
	    {"\xff"
	     "abc",
	     "a(b)", "\\1", "b"},
	};

	for (const auto &c : cases)
	{
		char *out = NULL;

		SCOPED_TRACE(std::string(c.pattern) + " / " + (c.tmpl ? c.tmpl : "(null)"));
		ASSERT_EQ(SUCCEED, mvk_regexp_sub(c.subject, c.pattern, c.tmpl, &out));
		ASSERT_NE(nullptr, out);
		EXPECT_STREQ(c.out, out);
		mvk_free(out);
	}
}

TEST(regexp, substitution_results)
{
	char *out = mvk_strdup(NULL, "stale");

	/* no match frees an earlier output and leaves none */
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("pears", "apples", "\\0", &out));
	EXPECT_EQ(NULL, out);

	EXPECT_EQ(FAIL, mvk_regexp_sub("pears", "(", "\\0", &out));
	EXPECT_EQ(SUCCEED, mvk_regexp_sub(NULL, "x", "\\0", &out));
	EXPECT_EQ(NULL, out);

	/* the group check refuses a template that names a group that did not take part */
	EXPECT_EQ(SUCCEED, mvk_mregexp_sub("12 apples", "([0-9]+) apples", "\\5", 1, &out));
	EXPECT_EQ(NULL, out);
	EXPECT_EQ(SUCCEED, mvk_mregexp_sub("12 apples", "([0-9]+) apples", "\\1", 1, &out));
	EXPECT_STREQ("12", out);
	EXPECT_EQ(SUCCEED, mvk_mregexp_sub("12 apples", "([0-9]+) apples", "\\5", 0, &out));
	EXPECT_STREQ("", out);

	/* without multi-line, ^ is the text start only */
	EXPECT_EQ(SUCCEED, mvk_mregexp_sub("x\nab", "^a(b)", "\\1", 0, &out));
	EXPECT_EQ(NULL, out);

	EXPECT_EQ(SUCCEED, mvk_iregexp_sub("APPLES", "ap(pl)es", "\\1", &out));
	EXPECT_STREQ("PL", out);
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("APPLES", "ap(pl)es", "\\1", &out));
	EXPECT_EQ(NULL, out);

	char *error = NULL;
	EXPECT_EQ(1, regexp_sub2("id=42", "id=([0-9]+)", "\\1", PCRE2_MULTILINE, &out, &error));
	EXPECT_STREQ("42", out);
	EXPECT_EQ(0, regexp_sub2("id=x", "id=([0-9]+)", "\\1", PCRE2_MULTILINE, &out, &error));
	EXPECT_EQ(NULL, out);
	EXPECT_EQ(-1, regexp_sub2("id=x", "id=(", "\\1", PCRE2_MULTILINE, &out, &error));
	EXPECT_NE(nullptr, error);
	mvk_free(error);
}

TEST(regexp, output_limit_never_splits_a_character)
{
	mvk_regexp_t *regexp = NULL;
	char *error = NULL, *out = NULL;
	/* ten bytes; the fifth starts a two-byte character */
	const char *subject = "abcd\xc3\xa9"
	                      "fghi";

	ASSERT_EQ(SUCCEED, mvk_regexp_compile(".*", &regexp, &error));
	const struct
	{
		size_t limit;
		const char *out;
	} cases[] = {
	    {5, "abcd"},
	    {6, "abcd\xc3\xa9"},
	    {4, "abcd"},
	    {1, "a"},
	    {0, "abcd\xc3\xa9"
	        "fghi"},
	    {100, "abcd\xc3\xa9"
	          "fghi"},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.limit);
		ASSERT_EQ(SUCCEED, mvk_mregexp_sub_precompiled(subject, regexp, "\\0", c.limit, &out));
		EXPECT_STREQ(c.out, out);
	}

	/* the cut also applies to template text; a three-byte character cut after two bytes goes */
	ASSERT_EQ(SUCCEED, mvk_mregexp_sub_precompiled("x", regexp, "ab\xe2\x82\xac", 4, &out));
	EXPECT_STREQ("ab", out);
	ASSERT_EQ(SUCCEED, mvk_mregexp_sub_precompiled("x", regexp, "ab\xe2\x82\xac", 5, &out));
	EXPECT_STREQ("ab\xe2\x82\xac", out);

	EXPECT_EQ(SUCCEED, mvk_mregexp_sub_precompiled("", regexp, "\\0", 0, &out));
	EXPECT_STREQ("", out);
	mvk_free(out);
	mvk_regexp_free(regexp);

	ASSERT_EQ(SUCCEED, mvk_regexp_compile("z", &regexp, &error));
	out = mvk_strdup(NULL, "stale");
	EXPECT_EQ(FAIL, mvk_mregexp_sub_precompiled("abc", regexp, "\\0", 0, &out));
	EXPECT_EQ(NULL, out);
	mvk_regexp_free(regexp);
}

TEST(regexp, global_replace)
{
	const struct
	{
		const char *subject;
		const char *pattern;
		const char *tmpl;
		const char *out;
	} cases[] = {
	    {"banana", "a", "b", "bbnbnb"},
	    {"abc", "x*", "-", "-a-b-c-"},
	    {"abc", "", "-", "abc"},
	    {"abc", "z", "-", "abc"},
	    {"a@b c@d", "(\\w)@(\\w)", "\\2@\\1", "b@a d@c"},
	    {"aaa", "a", "", ""},
	    {"aaa", "a", NULL, ""},
	    {"x1\ny2", "^(\\w)", "<\\1>", "<x>1\n<y>2"},
	    {"caf\xc3\xa9!", "\xc3\xa9", "e", "cafe!"},
	    {"\xc3\xa9\xc3\xa9", "", "-", "\xc3\xa9\xc3\xa9"},
	};

	for (const auto &c : cases)
	{
		char *out = NULL;

		SCOPED_TRACE(std::string(c.subject) + " / " + c.pattern);
		ASSERT_EQ(SUCCEED, mvk_regexp_repl(c.subject, c.pattern, c.tmpl, &out));
		EXPECT_STREQ(c.out, out);
		mvk_free(out);
	}

	char *out = mvk_strdup(NULL, "kept");
	EXPECT_EQ(FAIL, mvk_regexp_repl("abc", "(", "-", &out));
	EXPECT_STREQ("kept", out);
	mvk_free(out);
}

/* the replace's time limit measures how long it has run, not where the wall clock is */
TEST(regexp, global_replace_ignores_a_wall_clock_step_forward)
{
	struct timespec now;
	char *out = NULL;

	clock_gettime(CLOCK_REALTIME, &now);
	std::vector<struct timespec> readings(1, now);
	now.tv_sec += 3600;
	readings.resize(100, now);
	mvk_test::clock_script_set(readings);

	int ret = mvk_regexp_repl("banana", "a", "o", &out);

	mvk_test::clock_script_reset();
	ASSERT_EQ(SUCCEED, ret);
	EXPECT_STREQ("bonono", out);
	mvk_free(out);
}

TEST(regexp, global_replace_refuses_huge_output)
{
	/* each match doubles into 1 KiB: 16384 matches would need 16 MiB */
	std::string subject(16384, 'a');
	std::string tmpl(1024, 'b');
	char *out = NULL;

	mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
	EXPECT_EQ(FAIL, mvk_regexp_repl(subject.c_str(), "a", tmpl.c_str(), &out));
	EXPECT_EQ(NULL, out);
	EXPECT_TRUE(mvk_test::log_contains("macro function output exceeded limit of 16384 Kb"));
	EXPECT_TRUE(mvk_test::log_contains("End of mvk_regexp_repl():FAIL"));
	mvk_set_log_level(LOG_LEVEL_WARNING);
}

TEST(regexp, escape_metacharacters)
{
	const struct
	{
		const char *in;
		const char *out;
	} cases[] = {
	    {"a.b*c", "a\\.b\\*c"},
	    {"/path", "/path"},
	    {"!#$()*+-.:<=>?[\\]^{|}", "\\!\\#\\$\\(\\)\\*\\+\\-\\.\\:\\<\\=\\>\\?\\[\\\\\\]\\^\\{\\|\\}"},
	    {"caf\xc3\xa9", "caf\xc3\xa9"},
	};

	for (const auto &c : cases)
	{
		char *s = mvk_strdup(NULL, c.in);
		int len;

		mvk_regexp_escape(&s);
		EXPECT_STREQ(c.out, s);
		/* the escaped text matches the literal text as a pattern */
		EXPECT_NE(nullptr, mvk_regexp_match(c.in, s, &len));
		EXPECT_EQ((int) strlen(c.in), len);
		mvk_free(s);
	}

	char *empty = mvk_strdup(NULL, ""), *none = NULL;
	mvk_regexp_escape(&empty);
	EXPECT_STREQ("", empty);
	mvk_free(empty);
	mvk_regexp_escape(&none);
	EXPECT_EQ(NULL, none);
}

TEST(regexp, wildcards)
{
	const struct
	{
		const char *value;
		const char *wildcard;
		int ret;
	} cases[] = {
	    {"vfs.file.contents", "vfs.*", 1},
	    {"vfs.file.contents", "vfs.*.size", 0},
	    {"vfs.file.contents", "*", 1},
	    {"vfs.file.contents", "VFS.*", 0},
	    {"vfs.file.size", "vfs.*.size", 1},
	    {"", "*", 1},
	    {"", "", 1},
	    {"a", "", 0},
	    {"", "a", 0},
	    {"abc", "a*c", 1},
	    {"abcbc", "a*bc", 1},
	    {"abcbd", "a*bc", 0},
	    {"mississippi", "*sip*", 1},
	    {"mississippi", "m*iss*ppi", 1},
	    {"ab", "a**b", 1},
	    {"ab", "ab*", 1},
	    {"ab", "abc*", 0},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.value) + " ~ " + c.wildcard);
		EXPECT_EQ(c.ret, mvk_wildcard_match(c.value, c.wildcard));
	}

	char w[] = "**a***b*c**";
	mvk_wildcard_minimize(w);
	EXPECT_STREQ("*a*b*c*", w);
	char plain[] = "abc";
	mvk_wildcard_minimize(plain);
	EXPECT_STREQ("abc", plain);
}

/* The oracle: the wildcard as an anchored regular expression in which "*" is ".*" and
 * everything else is literal, matched byte-wise over any bytes. */
bool oracle_match(const std::string &value, const std::string &wildcard)
{
	std::string pattern = "^";
	int code;
	PCRE2_SIZE offset;

	for (char c : wildcard)
	{
		if ('*' == c)
			pattern += ".*";
		else
		{
			char hex[8];

			snprintf(hex, sizeof(hex), "\\x{%02x}", (unsigned char) c);
			pattern += hex;
		}
	}
	pattern += "$";

	pcre2_code *re = pcre2_compile((PCRE2_SPTR) pattern.c_str(), pattern.size(),
	                               PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &code, &offset, NULL);
	EXPECT_NE(nullptr, re) << pattern;
	pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, NULL);
	int r = pcre2_match(re, (PCRE2_SPTR) value.c_str(), value.size(), 0, 0, md, NULL);

	pcre2_match_data_free(md);
	pcre2_code_free(re);
	return 0 <= r;
}

TEST(regexp, wildcard_agrees_with_regex_oracle)
{
	std::mt19937 rng(20260925);
	const char alphabet[] = "ab.\n\xc3*";

	for (int i = 0; i < 20000; i++)
	{
		std::string value, wildcard;
		size_t vlen = rng() % 9, wlen = rng() % 7;

		for (size_t j = 0; j < vlen; j++)
			value += alphabet[rng() % 5]; /* values hold no "*" */
		for (size_t j = 0; j < wlen; j++)
			wildcard += alphabet[rng() % 6];

		bool expected = oracle_match(value, wildcard);

		ASSERT_EQ(expected ? 1 : 0, mvk_wildcard_match(value.c_str(), wildcard.c_str()))
		    << "value '" << value << "' wildcard '" << wildcard << "'";

		std::string minimized = wildcard;
		mvk_wildcard_minimize(minimized.data());
		minimized.resize(strlen(minimized.c_str()));
		ASSERT_EQ(std::string::npos, minimized.find("**"));
		ASSERT_EQ(expected ? 1 : 0, mvk_wildcard_match(value.c_str(), minimized.c_str()))
		    << "value '" << value << "' minimized wildcard '" << minimized << "'";
	}
}

TEST(regexp, cache_follows_pattern_and_flags)
{
	char *out = NULL;

	/* the same text alternately as case-sensitive and case-insensitive pattern */
	for (int i = 0; i < 3; i++)
	{
		EXPECT_EQ(SUCCEED, mvk_iregexp_sub("ABC", "b", "\\0", &out));
		EXPECT_STREQ("B", out);
		EXPECT_EQ(SUCCEED, mvk_regexp_sub("ABC", "b", "\\0", &out));
		EXPECT_EQ(NULL, out);
		EXPECT_EQ(SUCCEED, mvk_regexp_sub("ABC", "B", "\\0", &out));
		EXPECT_STREQ("B", out);
	}

	/* a failed compile leaves the cache empty, and the next good one refills it */
	EXPECT_EQ(FAIL, mvk_regexp_sub("ABC", "(", "\\0", &out));
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("ABC", "B", "\\0", &out));
	EXPECT_STREQ("B", out);
	mvk_free(out);
}

TEST(regexp, scan_pattern_is_known_by_address_only_while_the_scan_lasts)
{
	char pattern[] = "b+";
	char *out = NULL;

	mvk_regexp_scan_begin(pattern);

	/* many uses of one entry */
	for (int i = 0; i < 40; i++)
	{
		EXPECT_EQ(SUCCEED, mvk_regexp_sub("abbc", pattern, "\\0", &out)) << "use " << i;
		EXPECT_STREQ("bb", out) << "use " << i;
	}

	/* other patterns and other flags take the entry in between */
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("abbc", "c", "\\0", &out));
	EXPECT_STREQ("c", out);
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("abbc", pattern, "\\0", &out));
	EXPECT_STREQ("bb", out);
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("abbc", "c", "\\0", &out));
	EXPECT_EQ(SUCCEED, mvk_iregexp_sub("ABBC", pattern, "\\0", &out));
	EXPECT_STREQ("BB", out);
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("ABBC", pattern, "\\0", &out));
	EXPECT_EQ(NULL, out);
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("abbc", pattern, "\\0", &out));
	EXPECT_STREQ("bb", out);

	mvk_regexp_scan_end();

	/* once the scan is over the same address may hold another text */
	strcpy(pattern, "c+");
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("abbc", pattern, "\\0", &out));
	EXPECT_STREQ("c", out);

	mvk_free(out);
}

/* more patterns than the cache holds, taking turns, each with its own answer; the scan's
 * pattern among them is pushed out and compiled again on its way back */
TEST(regexp, patterns_taking_turns_beyond_the_cache_keep_their_answers)
{
	char scan[] = "k+";
	char *out = NULL;

	mvk_regexp_scan_begin(scan);

	for (int round = 0; round < 3; round++)
	{
		/* first every other line, then only after all the others */
		for (int i = 0; i < 20; i++)
		{
			std::string pattern = "p" + std::to_string(i) + "([a-z])";
			std::string subject = "xp" + std::to_string(i) + "q p" + std::to_string(i + 1) + "r";

			EXPECT_EQ(SUCCEED, mvk_regexp_sub(subject.c_str(), pattern.c_str(), "\\1", &out));
			EXPECT_STREQ("q", out) << pattern << " round " << round;

			if (0 == round || 19 == i)
			{
				EXPECT_EQ(SUCCEED, mvk_regexp_sub("akkb", scan, "\\0", &out));
				EXPECT_STREQ("kk", out) << "after " << pattern << " round " << round;
			}
		}
	}

	mvk_regexp_scan_end();
	mvk_free(out);
}

TEST(regexp, threads_keep_their_own_cache)
{
	auto worker = [](const char *pattern, const char *subject, const char *want, bool *ok)
	{
		*ok = true;
		for (int i = 0; i < 2000 && *ok; i++)
		{
			char *out = NULL;

			*ok = SUCCEED == mvk_regexp_sub(subject, pattern, "\\1", &out) && NULL != out &&
			      0 == strcmp(want, out);
			mvk_free(out);
		}
	};
	bool ok1 = false, ok2 = false;
	std::thread t1(worker, "a(\\d+)", "a123 b456", "123", &ok1);
	std::thread t2(worker, "b(\\d+)", "a123 b456", "456", &ok2);

	t1.join();
	t2.join();
	EXPECT_TRUE(ok1);
	EXPECT_TRUE(ok2);
}

TEST(regexp, template_output_is_always_valid_utf8)
{
	std::mt19937 rng(7);

	for (int i = 0; i < 2000; i++)
	{
		std::string subject, tmpl;
		char *out = NULL;

		for (int j = 0; j < 12; j++)
			subject += (char) (1 + rng() % 255);
		for (int j = 0; j < 8; j++)
			tmpl += "\\0\\1\\2ab\xc3\xe2\x82"[rng() % 11];

		ASSERT_EQ(SUCCEED, mvk_regexp_sub(subject.c_str(), "(.)(.)?", tmpl.c_str(), &out));
		if (NULL != out)
		{
			{
			std::string hex;
			for (unsigned char ch : std::string(out))
			{
				char b[4];
				snprintf(b, sizeof(b), "%02x ", ch);
				hex += b;
			}
			ASSERT_EQ(SUCCEED, mvk_is_utf8(out)) << hex;
		}
			mvk_free(out);
		}
	}
}
} // namespace

TEST(regexp, literal_prefix_is_read_only_where_it_is_certain)
{
	const struct
	{
		const char *pattern;
		int flags;
		size_t expected;
	} cases[] = {
	    {"status=5[0-9]{2}", PCRE2_MULTILINE, 8},
	    {"status=5[0-9]{2}", PCRE2_MULTILINE | PCRE2_NO_AUTO_CAPTURE, 8},
	    {"status=5[0-9]{2}", PCRE2_MULTILINE | PCRE2_CASELESS, 0},
	    {"status=5[0-9]{2}", 0, 8},
	    {"(?i)status", PCRE2_MULTILINE, 0},
	    {"stat(?i)us", PCRE2_MULTILINE, 4},
	    {"ERROR|FATAL", PCRE2_MULTILINE, 0},
	    {"ERROR disk (a|b)", PCRE2_MULTILINE, 0},
	    {"^status", PCRE2_MULTILINE, 0},
	    {"status$", PCRE2_MULTILINE, 6},
	    {"a.b", PCRE2_MULTILINE, 1},
	    {"status=5?", PCRE2_MULTILINE, 7},
	    {"status=5*", PCRE2_MULTILINE, 7},
	    {"status=5+", PCRE2_MULTILINE, 7},
	    {"status=5{0}", PCRE2_MULTILINE, 7},
	    {"s?", PCRE2_MULTILINE, 0},
	    {"x{2,}", PCRE2_MULTILINE, 0},
	    {"gr\xc3\xbc", PCRE2_MULTILINE, 2},
	    {"\xc3\xbc", PCRE2_MULTILINE, 0},
	    {"", PCRE2_MULTILINE, 0},
	    {"[a]bc", PCRE2_MULTILINE, 0},
	    {"a\\Kbc", PCRE2_MULTILINE, 1},
	    {"\\Qa|b\\E", PCRE2_MULTILINE, 0},
	    {"ab c", PCRE2_MULTILINE, 4},
	    {"ab c", PCRE2_MULTILINE | PCRE2_EXTENDED, 0},
	    {"ab#c", PCRE2_MULTILINE, 2},
	    {"(*CR)abc", PCRE2_MULTILINE, 0},
	    /* a group called without captures asked for compiles with them, so its prefix
	     * holds; patterns that do not compile must reach the matcher to report it */
	    {"ab(c)(?1)", PCRE2_MULTILINE, 2},
	    {"ab(c)(?1)", PCRE2_MULTILINE | PCRE2_NO_AUTO_CAPTURE, 2},
	    {"abc(", PCRE2_MULTILINE, 0},
	    {"ab[", PCRE2_MULTILINE, 0},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, mvk_regexp_literal_prefix(c.pattern, c.flags))
		    << c.pattern << " " << c.flags;
}
