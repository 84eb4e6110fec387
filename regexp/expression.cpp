#include "regexp/expression.h"

#include "common/common.h"
#include "common/utf8.h"
#include "regexp/regexp.h"

#include <stdlib.h>
#include <string.h>

static void expression_free(mvk_expression_t *regexp)
{
	mvk_free(regexp->name);
	mvk_free(regexp->expression);
	mvk_free(regexp);
}

void mvk_add_regexp_ex(mvk_vector_expression_t *regexps, const char *name, const char *expression,
                       int expression_type, char exp_delimiter, int case_sensitive)
{
	mvk_expression_t *regexp = (mvk_expression_t *) mvk_malloc(NULL, sizeof(mvk_expression_t));

	regexp->name = mvk_strdup(NULL, name);
	regexp->expression = mvk_strdup(NULL, expression);
	regexp->expression_type = expression_type;
	regexp->exp_delimiter = exp_delimiter;
	regexp->case_sensitive = (unsigned char) case_sensitive;

	mvk_vector_expression_append(regexps, regexp);
}

void mvk_regexp_clean_expressions(mvk_vector_expression_t *expressions)
{
	mvk_vector_expression_clear_ext(expressions, expression_free);
}

static void set_error(char **err_msg, char *text)
{
	if (NULL == err_msg)
	{
		mvk_free(text);
		return;
	}

	mvk_free(*err_msg);
	*err_msg = text;
}

/* case_sensitive: 0 ignores ASCII case, 1 compares bytes, anything else never matches */
static int regexp_match_ex_substring(const char *string, const char *pattern, unsigned char case_sensitive)
{
	const char *ptr;

	switch (case_sensitive)
	{
	case 0:
		ptr = mvk_strcasestr(string, pattern);
		break;
	case 1:
		ptr = strstr(string, pattern);
		break;
	default:
		ptr = NULL;
	}

	return NULL != ptr ? 1 : 0;
}

/* Each item is cut out by writing a zero over the delimiter and put back at once, so the
 * record reads unchanged after the call. */
static int regexp_match_ex_substring_list(const char *string, char *pattern, unsigned char case_sensitive,
                                          char delimiter)
{
	char *item = pattern, *end;
	int ret = 0;

	if ('\0' == *pattern)
		return 0;

	/* a zero delimiter would be found at the terminator and walk past it */
	if ('\0' == delimiter)
		return regexp_match_ex_substring(string, pattern, case_sensitive);

	for (;;)
	{
		if (NULL == (end = strchr(item, delimiter)))
			return regexp_match_ex_substring(string, item, case_sensitive);

		*end = '\0';
		ret = regexp_match_ex_substring(string, item, case_sensitive);
		*end = delimiter;

		if (1 == ret || '\0' == end[1])
			return ret;

		item = end + 1;
	}
}

/* the three substring kinds: 1 match, 0 no match */
static int match_substring_kind(const mvk_expression_t *regexp, const char *string)
{
	switch (regexp->expression_type)
	{
	case EXPRESSION_TYPE_INCLUDED:
		return regexp_match_ex_substring(string, regexp->expression, regexp->case_sensitive);
	case EXPRESSION_TYPE_ANY_INCLUDED:
		return regexp_match_ex_substring_list(string, regexp->expression, regexp->case_sensitive,
		                                      regexp->exp_delimiter);
	default:
		return 1 - regexp_match_ex_substring(string, regexp->expression, regexp->case_sensitive);
	}
}

static int regexp_flags(unsigned char case_sensitive)
{
	return 0 == case_sensitive ? PCRE2_MULTILINE | PCRE2_CASELESS : PCRE2_MULTILINE;
}

static int regexp_match_ex_regsub2(const char *string, const char *pattern, unsigned char case_sensitive,
                                   const char *output_template, char **output, char **err_msg)
{
	char *error = NULL;
	int ret, flags = regexp_flags(case_sensitive);

	if (NULL != output)
		ret = regexp_sub2(string, pattern, output_template, flags, output, &error);
	else
		ret = mvk_regexp2(string, pattern, flags, NULL, NULL, &error);

	if (-1 == ret || -2 == ret)
	{
		set_error(err_msg, mvk_dsprintf(NULL, "%s regular expression: %s",
		                                -1 == ret ? "Invalid" : "Error occurred while matching",
		                                NULL != error ? error : "cannot create pcre2 match data"));
	}

	mvk_free(error);

	return ret;
}

static int regexp_match_ex_regsub(const char *string, const char *pattern, unsigned char case_sensitive,
                                  const char *output_template, char **output)
{
	int flags = regexp_flags(case_sensitive);

	if (NULL == output)
	{
		char *error = NULL;
		int ret = mvk_regexp2(string, pattern, flags, NULL, NULL, &error);

		mvk_free(error);

		return -2 == ret ? -1 : ret;
	}

	if (FAIL == regexp_sub(string, pattern, output_template, flags, 0, output))
		return -1;

	return NULL != *output ? 1 : 0;
}

static bool is_eventlog_type(int expression_type)
{
	return EXPRESSION_TYPE_EVENTLOG_FILTER == expression_type ||
	       EXPRESSION_TYPE_EVENTLOG_FILTER_EXCLUDE == expression_type;
}

static void hand_over_output(int ret, const char *string, char **output, char *output_accu)
{
	if (1 != ret || NULL == output)
	{
		mvk_free(output_accu);
		return;
	}

	/* A match that produced no text gives the line: no expression records, an empty pattern,
	 * or a template whose groups took no part or matched nothing (after a match a template
	 * always yields a text, so an empty one is the only way it can produce nothing). */
	if (NULL == output_accu || '\0' == *output_accu)
	{
		mvk_free(output_accu);
		output_accu = mvk_strdup(NULL, string);
	}

	mvk_free(*output);
	*output = output_accu;
}

/* both kinds of regular expression record, matched the way the caller asked for */
static int match_regexp(int with_error, const char *string, const char *pattern, unsigned char case_sensitive,
                        const char *output_template, char **output, char **err_msg)
{
	if (0 != with_error)
		return regexp_match_ex_regsub2(string, pattern, case_sensitive, output_template, output,
		                               err_msg);

	return regexp_match_ex_regsub(string, pattern, case_sensitive, output_template, output);
}

/* The one walk behind both evaluations. With an error text (with_error) a name no record
 * carries is no match and an event-log record leaves the decision to later records; without
 * one both are errors. */
static int regexp_walk(const mvk_vector_expression_t *regexps, const char *string, const char *pattern,
                       int case_sensitive, const char *output_template, char **output, char **err_msg,
                       int with_error)
{
	char *output_accu = NULL;
	int ret = 0 != with_error ? 0 : -1, last_type = -1;

	if (NULL == pattern || '\0' == *pattern)
	{
		ret = 1;
		goto out;
	}

	if ('@' != *pattern)
	{
		ret = match_regexp(with_error, string, pattern, (unsigned char) case_sensitive,
		                   output_template, NULL != output ? &output_accu : NULL, err_msg);
		goto out;
	}

	pattern++;

	for (int i = 0; i < regexps->values_num; i++)
	{
		const mvk_expression_t *regexp = regexps->values[i];

		if (0 != strcmp(regexp->name, pattern))
			continue;

		last_type = regexp->expression_type;

		switch (regexp->expression_type)
		{
		case EXPRESSION_TYPE_TRUE:
		{
			char *record_output = NULL;

			ret = match_regexp(with_error, string, regexp->expression, regexp->case_sensitive,
			                   output_template, NULL != output ? &record_output : NULL, err_msg);
			if (1 == ret && NULL != record_output)
			{
				mvk_free(output_accu);
				output_accu = record_output;
			}
			else
				mvk_free(record_output);
			break;
		}
		case EXPRESSION_TYPE_FALSE:
			ret = match_regexp(with_error, string, regexp->expression, regexp->case_sensitive,
			                   NULL, NULL, err_msg);
			if (0 <= ret)
				ret = 1 - ret;
			break;
		case EXPRESSION_TYPE_INCLUDED:
		case EXPRESSION_TYPE_ANY_INCLUDED:
		case EXPRESSION_TYPE_NOT_INCLUDED:
			ret = match_substring_kind(regexp, string);
			break;
		case EXPRESSION_TYPE_EVENTLOG_FILTER:
		case EXPRESSION_TYPE_EVENTLOG_FILTER_EXCLUDE:
			ret = -1;

			/* a later record of the name may still decide */
			if (0 != with_error)
				continue;

			break;
		default:
			if (0 != with_error)
			{
				mvk_log(
				    LOG_LEVEL_WARNING,
				    "%s() Invalid regular expression_type: %d, name:'%s', expression:'%s'",
				    "mvk_regexp_sub_ex2", regexp->expression_type, regexp->name,
				    regexp->expression);
				set_error(err_msg, mvk_dsprintf(NULL, "Invalid regular expression type: %d",
				                                regexp->expression_type));
			}

			THIS_SHOULD_NEVER_HAPPEN;
			ret = -1;
			goto out;
		}

		if (1 != ret)
			goto out;
	}

	/* the walk ended on an event-log record: say why instead of leaving no text */
	if (-1 == ret && is_eventlog_type(last_type))
	{
		set_error(err_msg,
		          mvk_dsprintf(NULL, "Cannot match text against event log filter expression type: %d",
		                       last_type));
	}
out:
	hand_over_output(ret, string, output, output_accu);

	return ret;
}

int mvk_regexp_sub_ex2(const mvk_vector_expression_t *regexps, const char *string, const char *pattern,
                       int case_sensitive, const char *output_template, char **output, char **err_msg)
{
	return regexp_walk(regexps, string, pattern, case_sensitive, output_template, output, err_msg, 1);
}

int mvk_regexp_sub_ex(const mvk_vector_expression_t *regexps, const char *string, const char *pattern,
                      int case_sensitive, const char *output_template, char **output)
{
	return regexp_walk(regexps, string, pattern, case_sensitive, output_template, output, NULL, 0);
}

int mvk_regexp_match_ex(const mvk_vector_expression_t *regexps, const char *string, const char *pattern,
                        int case_sensitive)
{
	return mvk_regexp_sub_ex(regexps, string, pattern, case_sensitive, NULL, NULL);
}

/* Global expressions are left out: their records may fail or negate, so a text without
 * one record's prefix can still decide otherwise than "no match". */
size_t mvk_regexp_sub_ex_literal_prefix(const char *pattern, int case_sensitive)
{
	if (NULL == pattern || '\0' == *pattern || '@' == *pattern)
		return 0;

	return mvk_regexp_literal_prefix(pattern, regexp_flags((unsigned char) case_sensitive));
}

int mvk_global_regexp_exists(const char *name, const mvk_vector_expression_t *regexps)
{
	for (int i = 0; i < regexps->values_num; i++)
	{
		if (0 == strcmp(regexps->values[i]->name, name))
			return SUCCEED;
	}

	return FAIL;
}

void decode_filter_rltrim(char *text)
{
	size_t len = strlen(text), start = 0;

	while (0 < len && '\t' == text[len - 1])
		len--;

	while (start < len && (' ' == text[start] || '\t' == text[start]))
		start++;

	memmove(text, text + start, len - start);
	text[len - start] = '\0';
}

static void set_field(char **fields, int level, const char *text, size_t len)
{
	fields[level] = (char *) mvk_malloc(NULL, len + 1);
	memcpy(fields[level], text, len);
	fields[level][len] = '\0';
	decode_filter_rltrim(fields[level]);
}

void decode_filter(const char *text, char **fields, char delimiter, int level)
{
	const char *end;

	if (MVK_EVENTLOG_FILTER_FIELDS <= level)
		return;

	if (NULL == text || '\0' == *text)
	{
		for (int i = level; i < MVK_EVENTLOG_FILTER_FIELDS; i++)
			fields[i] = mvk_strdup(NULL, "");
		return;
	}

	/* a zero delimiter would be found at the terminator: the whole text is one field */
	end = '\0' != delimiter ? strchr(text, delimiter) : NULL;

	set_field(fields, level, text, NULL != end ? (size_t) (end - text) : strlen(text));
	mvk_log(LOG_LEVEL_DEBUG, "%s() string: %s, level = %d, filter = %s", __func__, text, level,
	        fields[level]);

	if (NULL != end)
	{
		decode_filter(end + 1, fields, delimiter, level + 1);
		return;
	}

	for (int i = level + 1; i < MVK_EVENTLOG_FILTER_FIELDS; i++)
		fields[i] = mvk_strdup(NULL, "");
}

void parse_eventlog_ext_filter(const mvk_expression_t *regexp, mvk_eventlog_ext_filter_t *filter)
{
	if (is_eventlog_type(regexp->expression_type))
	{
		mvk_log(LOG_LEVEL_DEBUG, "%s(): About to decode for expression: %s", __func__,
		        regexp->expression);
		decode_filter(regexp->expression, filter->fields, regexp->exp_delimiter, 0);
		return;
	}

	for (char *&field : filter->fields)
		field = mvk_strdup(NULL, "");
}

int el_exp_filter_compare(const void *d1, const void *d2)
{
	const mvk_eventlog_ext_filter_t *f1 = (const mvk_eventlog_ext_filter_t *) d1;
	const mvk_eventlog_ext_filter_t *f2 = (const mvk_eventlog_ext_filter_t *) d2;

	if (f1->expression_type < f2->expression_type)
		return -1;

	return f1->expression_type > f2->expression_type ? 1 : 0;
}

void construct_eventlog_ext_filters(mvk_eventlog_ext_filter_t *filters, int *filters_num, const char *pattern,
                                    const mvk_vector_expression_t *regexps)
{
	mvk_log(LOG_LEVEL_DEBUG, "%s(): constructing filter for pattern -> %s", __func__,
	        NULL != pattern ? pattern : "(null)");

	*filters_num = 0;

	if (NULL == pattern || '@' != *pattern)
		return;

	for (int i = 0; i < regexps->values_num; i++)
	{
		const mvk_expression_t *regexp = regexps->values[i];
		mvk_eventlog_ext_filter_t *filter;

		if (0 != strcmp(regexp->name, pattern + 1))
			continue;

		filter = &filters[(*filters_num)++];
		filter->expression_type = regexp->expression_type;
		filter->case_sensitive = regexp->case_sensitive;
		filter->result = 0;
		parse_eventlog_ext_filter(regexp, filter);
	}

	if (1 < *filters_num)
		qsort(filters, (size_t) *filters_num, sizeof(mvk_eventlog_ext_filter_t),
		      el_exp_filter_compare);
}

void flush_eventlog_ext_filters_res(int filters_num, mvk_eventlog_ext_filter_t *filters)
{
	for (int i = 0; i < filters_num; i++)
		filters[i].result = 0;
}

void deconstruct_eventlog_ext_filters(int filters_num, mvk_eventlog_ext_filter_t *filters)
{
	for (int i = 0; i < filters_num; i++)
	{
		for (char *&field : filters[i].fields)
			mvk_free(field);
	}

	mvk_free(filters);
}
