#include "common/condition.h"

#include "common/common.h"
#include "common/macro.h"
#include "common/numbers.h"

#include <stdlib.h>
#include <string.h>

static constexpr const char *number_suffixes = "KMGTsmhdw";

static int is_suffix(char c)
{
	return '\0' != c && NULL != strchr(number_suffixes, c);
}

int mvk_is_double_suffix(const char *str, int flags)
{
	int len;

	if ('-' == *str)
		str++;

	if (SUCCEED != mvk_number_parse(str, &len))
		return FAIL;

	str += len;

	if (0 != (flags & MVK_FLAG_DOUBLE_SUFFIX) && is_suffix(*str))
		str++;

	return '\0' == *str ? SUCCEED : FAIL;
}

int mvk_suffixed_number_parse(const char *number, int *len)
{
	if (SUCCEED != mvk_number_parse(number, len))
		return FAIL;

	if (is_suffix(number[*len]))
		(*len)++;

	return SUCCEED;
}

double mvk_str2double(const char *str)
{
	size_t len = strlen(str);

	return atof(str) * (double) (0 != len ? suffix2factor(str[len - 1]) : 1);
}

int mvk_strmatch_condition(const char *value, const char *pattern, unsigned char op)
{
	switch (op)
	{
	case MVK_OP_EQUAL:
		return 0 == strcmp(value, pattern) ? SUCCEED : FAIL;
	case MVK_OP_NOT_EQUAL:
		return 0 != strcmp(value, pattern) ? SUCCEED : FAIL;
	case MVK_OP_CONTAINS:
		return NULL != strstr(value, pattern) ? SUCCEED : FAIL;
	case MVK_OP_NOT_CONTAINS:
		return NULL == strstr(value, pattern) ? SUCCEED : FAIL;
	default:
		return FAIL;
	}
}

int mvk_uint64match_condition(uint64_t value, uint64_t pattern, unsigned char op)
{
	switch (op)
	{
	case MVK_OP_EQUAL:
		return value == pattern ? SUCCEED : FAIL;
	case MVK_OP_NOT_EQUAL:
		return value != pattern ? SUCCEED : FAIL;
	default:
		return FAIL;
	}
}
