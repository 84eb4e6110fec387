/* Global regular expressions: the named expressions a server sends, kept per worker in
 * a vector and matched as a group by a pattern of "@" and a name, plus the decoding of
 * event-log filter expressions. Never talks to a server and never reads files. */
#ifndef MVK_REGEXP_EXPRESSION_H
#define MVK_REGEXP_EXPRESSION_H

#include "common/vector.h"

#include <stddef.h>

#define EXPRESSION_TYPE_INCLUDED 0
#define EXPRESSION_TYPE_ANY_INCLUDED 1
#define EXPRESSION_TYPE_NOT_INCLUDED 2
#define EXPRESSION_TYPE_TRUE 3
#define EXPRESSION_TYPE_FALSE 4
#define EXPRESSION_TYPE_EVENTLOG_FILTER 250
#define EXPRESSION_TYPE_EVENTLOG_FILTER_EXCLUDE 251

/* the number of fields an event-log filter expression decodes into */
#define MVK_EVENTLOG_FILTER_FIELDS 4

struct mvk_expression_s
{
	char *name;
	char *expression;
	int expression_type;
	char exp_delimiter;
	unsigned char case_sensitive;
};

typedef struct
{
	int expression_type;
	char *fields[MVK_EVENTLOG_FILTER_FIELDS];
	int result;
	unsigned char case_sensitive;
} mvk_eventlog_ext_filter_t;

#ifdef __cplusplus
extern "C"
{
#endif

	void mvk_add_regexp_ex(mvk_vector_expression_t *regexps, const char *name, const char *expression,
	                       int expression_type, char exp_delimiter, int case_sensitive);
	void mvk_regexp_clean_expressions(mvk_vector_expression_t *expressions);

	int mvk_regexp_sub_ex2(const mvk_vector_expression_t *regexps, const char *string,
	                       const char *pattern, int case_sensitive, const char *output_template,
	                       char **output, char **err_msg);
	int mvk_regexp_sub_ex(const mvk_vector_expression_t *regexps, const char *string, const char *pattern,
	                      int case_sensitive, const char *output_template, char **output);
	int mvk_regexp_match_ex(const mvk_vector_expression_t *regexps, const char *string,
	                        const char *pattern, int case_sensitive);
	/* Leading bytes of a plain pattern that a text must hold for mvk_regexp_sub_ex2 and
	 * mvk_regexp_sub_ex to give anything but 0 (no match, no error); 0 when not known. */
	size_t mvk_regexp_sub_ex_literal_prefix(const char *pattern, int case_sensitive);
	int mvk_global_regexp_exists(const char *name, const mvk_vector_expression_t *regexps);

	/* event-log filters: the caller allocates room for every record of the name */
	void construct_eventlog_ext_filters(mvk_eventlog_ext_filter_t *filters, int *filters_num,
	                                    const char *pattern, const mvk_vector_expression_t *regexps);
	void parse_eventlog_ext_filter(const mvk_expression_t *regexp, mvk_eventlog_ext_filter_t *filter);
	void decode_filter(const char *text, char **fields, char delimiter, int level);
	void decode_filter_rltrim(char *text);
	int el_exp_filter_compare(const void *d1, const void *d2);
	void flush_eventlog_ext_filters_res(int filters_num, mvk_eventlog_ext_filter_t *filters);
	void deconstruct_eventlog_ext_filters(int filters_num, mvk_eventlog_ext_filter_t *filters);

#ifdef __cplusplus
}
#endif

#endif
