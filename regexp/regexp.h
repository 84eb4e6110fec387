/* Regular expressions over PCRE2 (8-bit, always UTF with invalid-UTF tolerance), with
 * bounded matching, a small per-thread compile cache whose entries run as machine code
 * wherever it answers as the interpreter does, output templates, global replace,
 * metacharacter escaping and the "*" wildcard. Nothing here keeps a subject. */
#ifndef MVK_REGEXP_REGEXP_H
#define MVK_REGEXP_REGEXP_H

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <stddef.h>

/* the number of offset pairs a template can refer to: \0 the match, \1-\9 its groups */
#define MVK_REGEXP_GROUPS_MAX 10

typedef struct mvk_regexp_s
{
	pcre2_code *code;
	pcre2_match_context *match_context;
} mvk_regexp_t;

/* byte offsets of one capture group, end exclusive; start -1 when the group is unset */
typedef struct mvk_match_offsets_s
{
	int start;
	int end;
} mvk_match_offsets_t;

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_regexp_compile(const char *pattern, mvk_regexp_t **regexp, char **err_msg);
	int mvk_regexp_compile_ext(const char *pattern, mvk_regexp_t **regexp, int flags, char **err_msg);
	void mvk_regexp_free(mvk_regexp_t *regexp);

	int mvk_regexp_match_precompiled(const char *string, const mvk_regexp_t *regexp);
	int mvk_regexp_match_precompiled2(const char *string, const mvk_regexp_t *regexp, char **err_msg);
	char *mvk_regexp_match(const char *string, const char *pattern, int *len);
	char *mvk_regexp_match_full(const char *string, const char *pattern, int *len);

	int mvk_regexp_sub(const char *string, const char *pattern, const char *output_template, char **out);
	int mvk_mregexp_sub(const char *string, const char *pattern, const char *output_template, int gcheck,
	                    char **out);
	int mvk_iregexp_sub(const char *string, const char *pattern, const char *output_template, char **out);
	int mvk_mregexp_sub_precompiled(const char *string, const mvk_regexp_t *regexp,
	                                const char *output_template, size_t limit, char **out);
	int mvk_regexp_repl(const char *string, const char *pattern, const char *output_template, char **out);

	/* The number of leading bytes of the pattern, taken as they are written, that every
	 * subject must contain for a match with these flags; 0 when that cannot be told. A
	 * subject without them neither matches nor fails to match. */
	size_t mvk_regexp_literal_prefix(const char *pattern, int flags);

	/* A caller that matches one pattern text many times in a row names it for that while:
	 * the cache then knows the text by its address, so the text must stay unchanged until
	 * the scan ends. Other patterns go through the cache as ever. */
	void mvk_regexp_scan_begin(const char *pattern);
	void mvk_regexp_scan_end(void);

	void mvk_regexp_escape(char **string);
	void mvk_wildcard_minimize(char *str);
	int mvk_wildcard_match(const char *value, const char *wildcard);
	void mvk_init_regexp_env(void);

	/* The shared bodies behind the functions above, called by the global expressions.
	 * mvk_regexp2: 1 match (start and length set), 0 no match, -1 the pattern does not
	 * compile, -2 matching failed. regexp_sub2 returns the same codes and builds the output
	 * from the template; regexp_sub is mvk_mregexp_sub with the caller's flags. */
	int mvk_regexp2(const char *string, const char *pattern, int flags, char **match_start, int *len,
	                char **err_msg);
	int regexp_sub(const char *string, const char *pattern, const char *output_template, int flags,
	               int gcheck, char **out);
	int regexp_sub2(const char *string, const char *pattern, const char *output_template, int flags,
	                char **out, char **err_msg);

#ifdef __cplusplus
}
#endif

#endif
