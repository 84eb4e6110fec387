/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include "regexp/expression.h"

#include "common/common.h"
#include "regexp/regexp.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
class expressions : public ::testing::Test
{
      protected:
	mvk_vector_expression_t regexps;

	void SetUp() override
	{
		mvk_vector_expression_create(&regexps);
	}

	void TearDown() override
	{
		mvk_regexp_clean_expressions(&regexps);
		mvk_vector_expression_destroy(&regexps);
	}

	void add(const char *name, const char *expression, int type, char delimiter, int case_sensitive)
	{
		mvk_add_regexp_ex(&regexps, name, expression, type, delimiter, case_sensitive);
	}

	/* runs both evaluators; returns the ex2 result and its output and error */
	int sub(const char *text, const char *pattern, const char *tmpl, std::string *output = NULL,
	        std::string *error = NULL)
	{
		char *out = NULL, *err = NULL;
		int ret =
		    mvk_regexp_sub_ex2(&regexps, text, pattern, 1, tmpl, NULL != output ? &out : NULL, &err);

		if (NULL != output)
			*output = NULL != out ? out : "(null)";
		if (NULL != error)
			*error = NULL != err ? err : "(null)";
		mvk_free(out);
		mvk_free(err);
		return ret;
	}
};

TEST_F(expressions, substring_kinds_must_all_hold)
{
	add("errs", "error", EXPRESSION_TYPE_INCLUDED, ',', 0);
	add("errs", "debug", EXPRESSION_TYPE_NOT_INCLUDED, ',', 1);

	EXPECT_EQ(1, sub("An ERROR occurred", "@errs", NULL));
	EXPECT_EQ(0, sub("error in debug mode", "@errs", NULL));
	EXPECT_EQ(0, sub("all fine", "@errs", NULL));
	/* only the exact case of "debug" is excluded */
	EXPECT_EQ(1, sub("error in DEBUG mode", "@errs", NULL));
	EXPECT_EQ(1, mvk_regexp_match_ex(&regexps, "An ERROR occurred", "@errs", 1));
	EXPECT_EQ(0, mvk_regexp_match_ex(&regexps, "error in debug mode", "@errs", 1));

	std::string output;
	EXPECT_EQ(1, sub("An ERROR occurred", "@errs", "\\0", &output));
	EXPECT_EQ("An ERROR occurred", output);
}

TEST_F(expressions, case_sensitivity_other_than_0_and_1_never_finds)
{
	add("odd", "a", EXPRESSION_TYPE_INCLUDED, ',', 2);
	EXPECT_EQ(0, sub("aaa", "@odd", NULL));
}

TEST_F(expressions, list_kind_splits_at_delimiter_and_restores_it)
{
	const struct
	{
		const char *expression;
		const char *text;
		int ret;
	} cases[] = {
	    {"fail,timeout", "connection timeout", 1},
	    {"fail,timeout", "connection FAIL", 1},
	    {"fail,timeout", "connection ok", 0},
	    {",fail", "anything", 1},
	    {"fail,", "anything", 0},
	    {"fail,", "it failed", 1},
	    {"a,,b", "zzz", 1},
	    {"", "anything", 0},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.expression) + " in " + c.text);
		add("list", c.expression, EXPRESSION_TYPE_ANY_INCLUDED, ',', 0);
		EXPECT_EQ(c.ret, sub(c.text, "@list", NULL));
		EXPECT_EQ(c.ret, mvk_regexp_match_ex(&regexps, c.text, "@list", 1));
		EXPECT_STREQ(c.expression, regexps.values[0]->expression);
		mvk_regexp_clean_expressions(&regexps);
	}

	/* a zero delimiter (an empty delimiter text from the server) is one item */
	add("list", "a,b", EXPRESSION_TYPE_ANY_INCLUDED, '\0', 1);
	EXPECT_EQ(0, sub("a", "@list", NULL));
	EXPECT_EQ(1, sub("xa,by", "@list", NULL));
}

TEST_F(expressions, regular_expression_kinds)
{
	std::string output, error;

	add("ids", "id=([0-9]+)", EXPRESSION_TYPE_TRUE, ',', 1);
	EXPECT_EQ(1, sub("id=42 ok", "@ids", "\\1", &output));
	EXPECT_EQ("42", output);
	EXPECT_EQ(1, sub("id=42 ok", "@ids", "", &output));
	EXPECT_EQ("id=42 ok", output);
	EXPECT_EQ(0, sub("id=x", "@ids", "\\1", &output));
	EXPECT_EQ("(null)", output);

	char *out = NULL;
	EXPECT_EQ(1, mvk_regexp_sub_ex(&regexps, "id=42 ok", "@ids", 1, "\\1", &out));
	EXPECT_STREQ("42", out);
	mvk_free(out);

	/* a later regular expression record's output replaces an earlier one */
	add("ids", "(ok)", EXPRESSION_TYPE_TRUE, ',', 1);
	EXPECT_EQ(1, sub("id=42 ok", "@ids", "\\1", &output));
	EXPECT_EQ("ok", output);

	mvk_regexp_clean_expressions(&regexps);
	add("quiet", "DEBUG", EXPRESSION_TYPE_FALSE, ',', 0);
	EXPECT_EQ(0, sub("a debug line", "@quiet", NULL));
	EXPECT_EQ(1, sub("an info line", "@quiet", "\\0", &output));
	EXPECT_EQ("an info line", output);
}

TEST_F(expressions, plain_and_empty_patterns)
{
	std::string output, error;

	EXPECT_EQ(1, sub("anything", "", "\\1", &output));
	EXPECT_EQ("anything", output);
	EXPECT_EQ(1, sub("anything", NULL, NULL, &output));
	EXPECT_EQ("anything", output);
	EXPECT_EQ(1, sub("v=7", "v=(\\d)", "\\1", &output));
	EXPECT_EQ("7", output);
	EXPECT_EQ(0, sub("V=7", "v=(\\d)", "\\1", &output));

	char *out = NULL, *err = NULL;
	EXPECT_EQ(1, mvk_regexp_sub_ex2(&regexps, "V=7", "v=(\\d)", 0, "\\1", &out, &err));
	EXPECT_STREQ("7", out);
	mvk_free(out);
	EXPECT_EQ(-1, mvk_regexp_sub_ex2(&regexps, "V=7", "v=(", 1, "\\1", &out, &err));
	ASSERT_NE(nullptr, err);
	EXPECT_EQ(0, strncmp(err, "Invalid regular expression: ", 28)) << err;
	EXPECT_EQ(NULL, out);
	mvk_free(err);
	EXPECT_EQ(-1, mvk_regexp_sub_ex(&regexps, "V=7", "v=(", 1, "\\1", &out));
}

/* A log item sends what the template makes of a matching line, and the line itself where
 * the template made nothing of it; a matching line is never sent as an empty value. */
TEST_F(expressions, template_that_makes_nothing_gives_the_whole_text)
{
	add("digits", "(\\d)?z", EXPRESSION_TYPE_TRUE, ',', 1);
	add("empty", "(a*)z", EXPRESSION_TYPE_TRUE, ',', 1);

	const struct
	{
		const char *text, *pattern, *tmpl, *want;
	} cases[] = {
	    /* the group took no part in the match */
	    {"z", "(\\d)?z", "\\1", "z"},
	    {"z", "@digits", "\\1", "z"},
	    /* no such group */
	    {"5", "^(\\d)$", "\\9", "5"},
	    /* the group matched the empty text */
	    {"z", "@empty", "\\1", "z"},
	    {"xz", "x(a*)z", "\\1\\2", "xz"},
	    /* a template that makes some text keeps it */
	    {"5z", "(\\d)?z", "\\1", "5"},
	    {"z", "(\\d)?z", "[\\1]", "[]"},
	    {"z", "@digits", "\\0", "z"},
	};

	for (const auto &c : cases)
	{
		std::string output;
		char *out = NULL;

		SCOPED_TRACE(std::string(c.pattern) + " " + c.tmpl + " on " + c.text);
		EXPECT_EQ(1, sub(c.text, c.pattern, c.tmpl, &output));
		EXPECT_EQ(c.want, output);
		EXPECT_EQ(1, mvk_regexp_sub_ex(&regexps, c.text, c.pattern, 1, c.tmpl, &out));
		EXPECT_STREQ(c.want, out);
		mvk_free(out);
	}

	/* the plain substitution of the file checks keeps an empty output */
	char *out = NULL;
	EXPECT_EQ(SUCCEED, mvk_regexp_sub("z", "(\\d)?z", "\\1", &out));
	EXPECT_STREQ("", out);
	mvk_free(out);
}

TEST_F(expressions, missing_name)
{
	char *out = NULL;

	add("present", "x", EXPRESSION_TYPE_INCLUDED, ',', 1);
	EXPECT_EQ(0, sub("x", "@missing", NULL));
	EXPECT_EQ(-1, mvk_regexp_sub_ex(&regexps, "x", "@missing", 1, NULL, &out));
	EXPECT_EQ(-1, mvk_regexp_match_ex(&regexps, "x", "@missing", 1));
	EXPECT_EQ(FAIL, mvk_global_regexp_exists("missing", &regexps));
	EXPECT_EQ(SUCCEED, mvk_global_regexp_exists("present", &regexps));
	EXPECT_EQ(NULL, out);
}

TEST_F(expressions, failures_carry_error_texts)
{
	std::string output, error;
	char *compile_error = NULL;

	add("bad", "id=(", EXPRESSION_TYPE_TRUE, ',', 1);
	ASSERT_EQ(FAIL, mvk_regexp_compile_ext("id=(", NULL, PCRE2_MULTILINE, &compile_error));
	EXPECT_EQ(-1, sub("id=1", "@bad", "\\1", &output, &error));
	EXPECT_EQ(std::string("Invalid regular expression: ") + compile_error, error);
	EXPECT_EQ("(null)", output);
	mvk_free(compile_error);
	EXPECT_EQ(-1, mvk_regexp_match_ex(&regexps, "id=1", "@bad", 1));

	mvk_regexp_clean_expressions(&regexps);
	add("slow", "^(a+)+$", EXPRESSION_TYPE_FALSE, ',', 1);
	const std::string subject = std::string(40, 'a') + "!";
	EXPECT_EQ(-2, sub(subject.c_str(), "@slow", NULL, NULL, &error));
	EXPECT_EQ(0u, error.find("Error occurred while matching regular expression: match limit exceeded"))
	    << error;
	EXPECT_EQ(-1, mvk_regexp_match_ex(&regexps, subject.c_str(), "@slow", 1));

	mvk_regexp_clean_expressions(&regexps);
	add("typo", "x", 7, ',', 1);
	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	EXPECT_EQ(-1, sub("x", "@typo", "\\0", &output, &error));
	EXPECT_EQ("Invalid regular expression type: 7", error);
	EXPECT_EQ("(null)", output);
	EXPECT_TRUE(mvk_test::log_contains(
	    "mvk_regexp_sub_ex2() Invalid regular expression_type: 7, name:'typo', expression:'x'"));
	EXPECT_EQ(-1, mvk_regexp_match_ex(&regexps, "x", "@typo", 1));
}

TEST_F(expressions, event_log_kinds_cannot_match_text)
{
	std::string output, error;

	add("ev", "a|b", EXPRESSION_TYPE_EVENTLOG_FILTER, '|', 1);
	EXPECT_EQ(-1, sub("a", "@ev", NULL, NULL, &error));
	EXPECT_NE("(null)", error);
	EXPECT_EQ(-1, mvk_regexp_match_ex(&regexps, "a", "@ev", 1));

	/* a later record of the name still decides */
	add("ev", "a", EXPRESSION_TYPE_INCLUDED, '|', 1);
	EXPECT_EQ(1, sub("a", "@ev", NULL, NULL, &error));
	EXPECT_EQ("(null)", error);
	EXPECT_EQ(-1, mvk_regexp_match_ex(&regexps, "a", "@ev", 1));
}

TEST_F(expressions, event_log_filters_decode_into_four_fields)
{
	mvk_eventlog_ext_filter_t *filters;
	int n = -1;

	add("ev", "x", EXPRESSION_TYPE_INCLUDED, '|', 1);
	add("ev", " a \t|b|| d|e", EXPRESSION_TYPE_EVENTLOG_FILTER_EXCLUDE, '|', 0);
	add("other", "q", EXPRESSION_TYPE_EVENTLOG_FILTER, '|', 1);
	add("ev", "only", EXPRESSION_TYPE_EVENTLOG_FILTER, '|', 1);

	filters = (mvk_eventlog_ext_filter_t *) mvk_malloc(NULL, sizeof(mvk_eventlog_ext_filter_t) * 3);
	construct_eventlog_ext_filters(filters, &n, "@ev", &regexps);
	ASSERT_EQ(3, n);

	/* sorted by type: 0, 250, 251 */
	EXPECT_EQ(EXPRESSION_TYPE_INCLUDED, filters[0].expression_type);
	for (const char *field : filters[0].fields)
		EXPECT_STREQ("", field);

	EXPECT_EQ(EXPRESSION_TYPE_EVENTLOG_FILTER, filters[1].expression_type);
	EXPECT_STREQ("only", filters[1].fields[0]);
	EXPECT_STREQ("", filters[1].fields[1]);
	EXPECT_STREQ("", filters[1].fields[3]);

	EXPECT_EQ(EXPRESSION_TYPE_EVENTLOG_FILTER_EXCLUDE, filters[2].expression_type);
	EXPECT_EQ(0, filters[2].case_sensitive);
	EXPECT_STREQ("a ", filters[2].fields[0]);
	EXPECT_STREQ("b", filters[2].fields[1]);
	EXPECT_STREQ("", filters[2].fields[2]);
	EXPECT_STREQ("d", filters[2].fields[3]);

	filters[1].result = 1;
	flush_eventlog_ext_filters_res(n, filters);
	EXPECT_EQ(0, filters[1].result);
	deconstruct_eventlog_ext_filters(n, filters);

	n = -1;
	construct_eventlog_ext_filters(NULL, &n, "ev", &regexps);
	EXPECT_EQ(0, n);
	construct_eventlog_ext_filters(NULL, &n, NULL, &regexps);
	EXPECT_EQ(0, n);
}

TEST(expression_filters, trim_and_decode)
{
	const struct
	{
		const char *in;
		const char *out;
	} trims[] = {{" \tx \t\t", "x "}, {"\t\t", ""}, {"  ", ""}, {"x", "x"}};

	for (const auto &c : trims)
	{
		std::string s = c.in;

		decode_filter_rltrim(s.data());
		EXPECT_STREQ(c.out, s.c_str());
	}

	char *fields[MVK_EVENTLOG_FILTER_FIELDS] = {};

	decode_filter("a|b|", fields, '|', 2);
	EXPECT_EQ(NULL, fields[0]);
	EXPECT_STREQ("a", fields[2]);
	EXPECT_STREQ("b", fields[3]);
	for (char *&f : fields)
		mvk_free(f);

	decode_filter("a|b", fields, '\0', 0);
	EXPECT_STREQ("a|b", fields[0]);
	EXPECT_STREQ("", fields[1]);
	for (char *&f : fields)
		mvk_free(f);
}
} // namespace

/* A log item applies its expression to line after line, with or without an output: the
 * 40th line of a file of equal lines must be answered as the first was, also where the
 * interpreter alone would give up on the line and the machine code does not. */
TEST_F(expressions, regular_expression_records_answer_every_line_alike)
{
	const std::string line = std::string(18, 'a') + "c";
	const char *pattern = "(?:a|a)+b|c";
	uint32_t jit = 0;

	pcre2_config(PCRE2_CONFIG_JIT, &jit);
	add("wanted", pattern, EXPRESSION_TYPE_TRUE, ',', 1);
	add("unwanted", pattern, EXPRESSION_TYPE_FALSE, ',', 1);

	const struct
	{
		const char *pattern, *tmpl;
		/* with machine code; the interpreter gives up (-2) on every line */
		int with_jit;
	} cases[] = {
	    {"@wanted", "\\0", 1}, {"@wanted", NULL, 1}, {"@unwanted", "\\0", 0},
	    {"@unwanted", NULL, 0},  {pattern, "\\0", 1}, {pattern, NULL, 1},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.pattern) + (NULL != c.tmpl ? " with output" : " without output"));

		/* another pattern takes the cache first, so each case starts a new entry */
		ASSERT_EQ(1, sub("x", "x", NULL));

		std::string first_output, first_error;
		/* the count items ask for no output at all */
		int first = sub(line.c_str(), c.pattern, c.tmpl, NULL != c.tmpl ? &first_output : NULL,
		                &first_error);

		EXPECT_EQ(0 != jit ? c.with_jit : -2, first);

		for (int i = 2; i <= 40; i++)
		{
			std::string output, error;
			int rc = sub(line.c_str(), c.pattern, c.tmpl, NULL != c.tmpl ? &output : NULL, &error);

			if (first != rc || first_output != output || first_error != error)
			{
				ADD_FAILURE() << "line " << i << " gives " << rc << " [" << output << "] [" << error
				              << "], line 1 gave " << first << " [" << first_output << "] ["
				              << first_error << "]";
				break;
			}
		}
	}
}

/* A text without a pattern's literal prefix must evaluate to a plain "no match" in every
 * way a caller can ask, or skipping such texts would change results. */
TEST_F(expressions, text_without_literal_prefix_never_matches)
{
	const struct
	{
		const char *pattern;
		size_t prefix;
	} cases[] = {
	    {"status=5[0-9]{2}", 8},
	    {"status=5?0", 7},
	    {"sta(tus)=(5)([0-9]+)", 3},
	    {"status=5$", 8},
	    {"ab(?i)c", 2},
	    {"a\\Kbc", 1},
	    {"abd", 3},
	    {"gr\xc3\xbc", 2},
	    {"status=5\\d{2}", 8},
	    {"a.b", 1},
	    {"ab(a+)+$", 2},
	    {"s", 1},
	    {"ab(c)(?1)", 2}, /* compiles once captures are asked for */
	    /* no prefix: the reader must keep matching every record */
	    {"(?i)status", 0},
	    {"status|x", 0},
	    {"^status", 0},
	    {"", 0},
	    {"@name", 0},
	    {"s*", 0},
	    {"[", 0},
	};
	const char *pieces[] = {"status", "STATUS", "=",    "5",  "50",  "0", "9",        "sta",     "tus",
	                        "a",      "b",      "c",    "C",  "d",   " ", "\xc3\xbc", "gr",      "\xff",
	                        "\r",     "x",      "aaaa", "ab", "abd", "!", "\xc3",     "Status=5"};
	std::mt19937 random(7);

	add("name", "x", EXPRESSION_TYPE_FALSE, ',', 1);

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.pattern);
		ASSERT_EQ(c.prefix, mvk_regexp_sub_ex_literal_prefix(c.pattern, 1));

		if (0 != c.prefix)
		{
			EXPECT_EQ(0u, mvk_regexp_sub_ex_literal_prefix(c.pattern, 0)) << "case-insensitive";
		}

		const std::string prefix(c.pattern, c.prefix);
		int without = 0;

		for (int i = 0; i < 3000; i++)
		{
			std::string text;

			for (int n = (int) (random() % 12); 0 < n; n--)
				text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];

			if (0 == c.prefix || std::string::npos != text.find(prefix))
				continue;

			std::string output, error;
			char *out = NULL;

			without++;
			EXPECT_EQ(0, sub(text.c_str(), c.pattern, "", &output, &error)) << text;
			EXPECT_EQ("(null)", output) << text;
			EXPECT_EQ("(null)", error) << text;
			EXPECT_EQ(0, sub(text.c_str(), c.pattern, "\\1", &output)) << text;
			EXPECT_EQ(0, sub(text.c_str(), c.pattern, NULL)) << text;
			EXPECT_EQ(0, mvk_regexp_sub_ex(&regexps, text.c_str(), c.pattern, 1, "\\0", &out))
			    << text;
			EXPECT_EQ(NULL, out);
			EXPECT_EQ(0, mvk_regexp_match_ex(&regexps, text.c_str(), c.pattern, 1)) << text;
		}

		if (0 != c.prefix)
		{
			EXPECT_LT(100, without) << "too few texts without the prefix";
		}
	}
}
