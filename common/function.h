/* Function calls of expressions: the name and parenthesised parameter list, locating,
 * counting, quoting and unquoting parameters, and finding the first call in a text.
 * Plain parsers: they allocate only the texts they return. */
#ifndef MVK_COMMON_FUNCTION_H
#define MVK_COMMON_FUNCTION_H

#include <stddef.h>

#define MVK_FUNC_KIND_HISTORY 1
#define MVK_FUNC_KIND_NODATA 2
#define MVK_FUNC_KIND_TREND 3

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_function_validate(const char *expr, size_t *open_pos, size_t *close_pos, char *error,
	                          int error_size);
	int mvk_function_validate_parameters(const char *expr, size_t *length);
	int mvk_function_find(const char *expr, size_t *func_start, size_t *open_pos, size_t *close_pos,
	                      char *error, int error_size);
	size_t mvk_no_function(const char *expr);

	void mvk_function_param_parse_ext(const char *expr, int macro_kinds, int bs_escapes,
	                                  size_t *param_start, size_t *length, size_t *end_pos);
	void mvk_function_param_parse(const char *expr, size_t *param_start, size_t *length, size_t *end_pos);
	void mvk_trigger_function_param_parse(const char *expr, size_t *param_start, size_t *length,
	                                      size_t *end_pos);
	void mvk_lld_function_param_parse(const char *expr, int bs_escapes, size_t *param_start,
	                                  size_t *length, size_t *end_pos);
	int mvk_function_param_parse_count(const char *params);

	char *mvk_function_param_unquote_dyn_ext(const char *param, size_t len, int *quoted, int bs_escapes);
	char *mvk_function_param_unquote_dyn(const char *param, size_t len, int *quoted);
	char *mvk_function_param_unquote_dyn_compat(const char *param, size_t len, int *quoted);
	int mvk_function_param_quote(char **param, int forced, int bs_escapes);
	char *mvk_function_get_param_dyn(const char *params, int param_no);

	int mvk_get_function_type(const char *func);

#ifdef __cplusplus
}
#endif

#endif
