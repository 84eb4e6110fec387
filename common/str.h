/* Byte-string toolkit: search and replace, trimming, escaping and quoting, splitting,
 * concatenation, null-terminated string arrays, shortening for display, comparisons.
 * Allocation never fails to the caller; returned strings belong to the caller. */
#ifndef MVK_COMMON_STR_H
#define MVK_COMMON_STR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* search and replace */
	char *mvk_string_replace(const char *str, const char *sub_str1, const char *sub_str2);
	void mvk_replace_string(char **data, size_t l, size_t *r, const char *value);
	int mvk_replace_mem_dyn(char **data, size_t *data_alloc, size_t *data_len, size_t offset,
	                        size_t sz_to, const char *from, size_t sz_from);
	int mvk_str_in_list(const char *list, const char *value, char delimiter);
	int mvk_str_n_in_list(const char *list, const char *value, size_t len, char delimiter);

	/* trimming, in place */
	int mvk_rtrim(char *str, const char *charlist);
	void mvk_ltrim(char *str, const char *charlist);
	void mvk_lrtrim(char *str, const char *charlist);
	void mvk_remove_chars(char *str, const char *charlist);
	void mvk_trim_str_list(char *list, char delimiter);
	void mvk_del_zeros(char *s);
	void mvk_ltrim_utf8(char *str, const char *charlist);
	void mvk_rtrim_utf8(char *str, const char *charlist);

	/* escaping and quoting */
	char *mvk_str_printable_dyn(const char *text);
	size_t mvk_get_escape_string_len(const char *src, const char *charlist);
	char *mvk_dyn_escape_string(const char *src, const char *charlist);
	int mvk_escape_string(char *dst, size_t size, const char *src, const char *charlist);
	void mvk_strquote_alloc_opt(char **data, size_t *alloc, size_t *offset, const char *text, int option);
	char *mvk_dyn_escape_shell_single_quote(const char *arg);
	char *mvk_str_linefeed(const char *src, size_t maxline, const char *delim);

	/* splitting and extraction */
	void mvk_strsplit_first(const char *src, char delimiter, char **left, char **right);
	void mvk_strsplit_last(const char *src, char delimiter, char **left, char **right);
	int mvk_str_extract(const char *text, size_t len, char **out);
	char *mvk_substr(const char *src, size_t left, size_t right);
	char *mvk_substr_unquote(const char *src, size_t left, size_t right);

	/* concatenation and bounded copies */
	char *mvk_strlcat(char *dst, const char *src, size_t size);
	size_t mvk_strlcpy_utf8(char *dst, const char *src, size_t size);
	char *mvk_strdcat(char *dest, const char *src);
	char *mvk_strdcatf(char *dest, const char *f, ...) __attribute__((format(printf, 2, 3)));

	/* null-terminated arrays of owned strings */
	void mvk_strarr_init(char ***arr);
	void mvk_strarr_add(char ***arr, const char *entry);
	void mvk_strarr_free(char ***arr);

	/* shortening for display */
	const char *mvk_truncate_itemkey(const char *key, size_t char_max, char *buf, size_t buf_len);
	const char *mvk_truncate_value(const char *value, size_t char_max, char *buf, size_t buf_len);

	/* comparisons and tests */
	int mvk_is_ascii_string(const char *str);
	int mvk_strcmp_null(const char *a, const char *b);
	int mvk_strcmp_natural(const char *s1, const char *s2);

#ifdef __cplusplus
}
#endif

#endif
