/* Suffixed numbers of expressions and the two small condition tests of equality and
 * containment. Nothing here allocates or keeps state. */
#ifndef MVK_COMMON_CONDITION_H
#define MVK_COMMON_CONDITION_H

#include <stdint.h>

/* the flag of mvk_is_double_suffix that allows one suffix letter */
#define MVK_FLAG_DOUBLE_SUFFIX 0x0001

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_is_double_suffix(const char *str, int flags);
	int mvk_suffixed_number_parse(const char *number, int *len);
	double mvk_str2double(const char *str);
	int mvk_strmatch_condition(const char *value, const char *pattern, unsigned char op);
	int mvk_uint64match_condition(uint64_t value, uint64_t pattern, unsigned char op);

#ifdef __cplusplus
}
#endif

#endif
