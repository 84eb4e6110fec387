#include "common/numbers.h"

#include "common/common.h"
#include "common/codes.h"
#include "common/hex.h"

#include <assert.h>
#include <float.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static double mvk_double_epsilon = 2.22e-16;

/* Written by the alarm signal handler of the same thread, read by ordinary code. */
static thread_local volatile sig_atomic_t alarm_timed_out = 0;

/* Locale-free character classes: these texts come from configuration files and the
 * network, and their syntax must not change with the locale. */
static bool is_digit(char c)
{
	return '0' <= c && c <= '9';
}

static bool is_alnum(char c)
{
	return is_digit(c) || ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z');
}

/* Stores the low-order size bytes of value as an unsigned integer of that width. */
static void store_uint(void *dst, size_t size, uint64_t value)
{
	switch (size)
	{
	case 1:
		*(uint8_t *) dst = (uint8_t) value;
		break;
	case 2:
		*(uint16_t *) dst = (uint16_t) value;
		break;
	case 4:
		*(uint32_t *) dst = (uint32_t) value;
		break;
	case 8:
		*(uint64_t *) dst = value;
		break;
	default:
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
		memcpy(dst, &value, size);
#else
		memcpy(dst, (const char *) &value + sizeof(value) - size, size);
#endif
	}
}

static bool uint_args_valid(const char *str, size_t n, const void *value, size_t size)
{
	return '\0' != *str && 0 != n && sizeof(uint64_t) >= size && !(0 == size && NULL != value);
}

int mvk_is_uint_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min, uint64_t max)
{
	uint64_t value_uint64 = 0;

	if (!uint_args_valid(str, n, value, size))
		return FAIL;

	for (; '\0' != *str && 0 < n; str++, n--)
	{
		uint64_t c;

		if (!is_digit(*str))
			return FAIL;

		c = (uint64_t) (*str - '0');

		if ((MVK_MAX_UINT64 - c) / 10 < value_uint64)
			return FAIL;

		value_uint64 = value_uint64 * 10 + c;
	}

	if (min > value_uint64 || value_uint64 > max)
		return FAIL;

	if (NULL != value)
		store_uint(value, size, value_uint64);

	return SUCCEED;
}

int mvk_is_hex_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min, uint64_t max)
{
	uint64_t value_uint64 = 0;
	size_t len = 0;

	if (!uint_args_valid(str, n, value, size))
		return FAIL;

	for (; '\0' != *str && 0 < n; str++, n--, len++)
	{
		int c;

		if (-1 == (c = mvk_hex_digit_value((unsigned char) *str)))
			return FAIL;

		/* leading zeros do not count towards overflow, so test only once 16 digits are in */
		if (16 <= len && MVK_MAX_UINT64 / 16 < value_uint64)
			return FAIL;

		value_uint64 = value_uint64 * 16 + (uint64_t) c;
	}

	if (min > value_uint64 || value_uint64 > max)
		return FAIL;

	if (NULL != value)
		store_uint(value, size, value_uint64);

	return SUCCEED;
}

/* -2147483648 is refused on purpose: callers have always relied on the symmetric range. */
int mvk_is_int(const char *str, int *value)
{
	int sign = 1;
	uint32_t magnitude;

	if ('-' == *str)
	{
		sign = -1;
		str++;
	}

	if (FAIL == mvk_is_uint_n_range(str, SIZE_MAX, &magnitude, sizeof(magnitude), 0, 2147483647))
		return FAIL;

	if (NULL != value)
		*value = (int) magnitude * sign;

	return SUCCEED;
}

uint64_t suffix2factor(char c)
{
	switch (c)
	{
	case 'K':
		return MVK_KIBIBYTE;
	case 'M':
		return MVK_MEBIBYTE;
	case 'G':
		return MVK_GIBIBYTE;
	case 'T':
		return MVK_TEBIBYTE;
	case 'm':
		return 60;
	case 'h':
		return 3600;
	case 'd':
		return 86400;
	case 'w':
		return 7 * 86400;
	default:
		return 1;
	}
}

/* A product past 2^64-1 is refused: wrapping would turn a huge size into a small one
 * that passes every later range check. */
int mvk_str2uint64(const char *str, const char *suffixes, uint64_t *value)
{
	size_t sz;
	uint64_t factor = 1, number;

	if (0 == (sz = strlen(str)))
		return FAIL;

	if (NULL != suffixes && NULL != strchr(suffixes, str[sz - 1]))
	{
		factor = suffix2factor(str[sz - 1]);
		sz--;
	}

	if (FAIL == mvk_is_uint_n_range(str, sz, &number, sizeof(number), 0, MVK_MAX_UINT64))
		return FAIL;

	if (MVK_MAX_UINT64 / factor < number)
		return FAIL;

	*value = number * factor;

	return SUCCEED;
}

int is_int_prefix(const char *str)
{
	while (' ' == *str)
		str++;

	if ('+' == *str || '-' == *str)
		str++;

	return is_digit(*str) ? SUCCEED : FAIL;
}

int mvk_int_in_list(char *list, int value)
{
	char *start = list;
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() list:'%s' value:%d", __func__, list, value);

	while (NULL != start)
	{
		char *end = strchr(start, ',');
		int lo, hi;

		if (NULL != end)
			*end = '\0';

		if (2 == sscanf(start, "%d-%d", &lo, &hi))
		{
			if (lo <= value && value <= hi)
				ret = SUCCEED;
		}
		else if (value == atoi(start))
			ret = SUCCEED;

		if (NULL != end)
		{
			*end = ',';
			start = end + 1;
		}
		else
			start = NULL;

		if (SUCCEED == ret)
			break;
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

int mvk_number_parse(const char *text, int *len)
{
	const char *p = text;
	int digits = 0, dots = 0;

	for (;; p++)
	{
		if (is_digit(*p))
			digits++;
		else if ('.' == *p)
			dots++;
		else
			break;
	}

	if ('e' == *p || 'E' == *p)
	{
		p++;

		if ('+' == *p || '-' == *p)
			p++;

		if (!is_digit(*p))
			return FAIL;

		while (is_digit(*p))
			p++;

		if ('.' == *p || 'e' == *p || 'E' == *p)
			return FAIL;
	}

	if (0 == digits || 1 < dots)
		return FAIL;

	*len = (int) (p - text);

	return SUCCEED;
}

static int is_double_valid_syntax(const char *str)
{
	int len;

	if ('+' == *str || '-' == *str)
		str++;

	if (FAIL == mvk_number_parse(str, &len))
		return FAIL;

	return '\0' == str[len] ? SUCCEED : FAIL;
}

int mvk_is_double(const char *str, double *value)
{
	char *endptr;
	double tmp;

	if (FAIL == is_double_valid_syntax(str))
		return FAIL;

	tmp = strtod(str, &endptr);

	if ('\0' != *endptr || DBL_MAX < tmp || -DBL_MAX > tmp)
		return FAIL;

	if (NULL != value)
		*value = tmp;

	return SUCCEED;
}

char *mvk_print_double(char *buf, size_t size, double value)
{
	double integral;

	if (0.0 == modf(value, &integral))
	{
		mvk_snprintf(buf, size, "%.17G", value);
		return buf;
	}

	mvk_snprintf(buf, size, "%.15G", value);

	if (atof(buf) != value)
		mvk_snprintf(buf, size, "%.17G", value);

	return buf;
}

double mvk_get_float_epsilon(void)
{
	return MVK_FLOAT_EPSILON;
}

double mvk_get_double_epsilon(void)
{
	return mvk_double_epsilon;
}

void mvk_update_epsilon_to_float_precision(void)
{
	mvk_double_epsilon = 0.000001;
}

void mvk_update_epsilon_to_python_compatible_precision(void)
{
	mvk_double_epsilon = 0.0001;
}

int mvk_double_compare(double a, double b)
{
	if (isnan(a) || isnan(b))
		return FAIL;

	return fabs(a - b) <= mvk_double_epsilon ? SUCCEED : FAIL;
}

int mvk_validate_value_dbl(double x)
{
	return isnan(x) || isinf(x) ? FAIL : SUCCEED;
}

void mvk_trim_number(char *str, int strip_plus)
{
	size_t left = 0, right = strlen(str); /* right is one past the last kept byte */

	while (' ' == str[left])
		left++;

	while (right > left && ' ' == str[right - 1])
		right--;

	if (2 <= right - left && '"' == str[left] && '"' == str[right - 1])
	{
		left++;
		right--;
	}

	if (0 != strip_plus && right > left && '+' == str[left])
		left++;

	memmove(str, str + left, right - left);
	str[right - left] = '\0';
}

void mvk_trim_integer(char *str)
{
	mvk_trim_number(str, 1);
}

void mvk_trim_float(char *str)
{
	mvk_trim_number(str, 0);
}

int mvk_is_hex_string(const char *str)
{
	if ('\0' == *str)
		return FAIL;

	while ('\0' != *str)
	{
		if (-1 == mvk_hex_digit_value((unsigned char) str[0]) ||
		    -1 == mvk_hex_digit_value((unsigned char) str[1]))
			return FAIL;

		if ('\0' == str[2])
			return SUCCEED;

		if (' ' != str[2] && '\n' != str[2])
			return FAIL;

		str += 3;
	}

	return SUCCEED;
}

#define MVK_HOSTNAME_MAX_LEN 255

int mvk_validate_hostname_len(const char *name, size_t len)
{
	if (0 == len || !is_alnum(name[0]))
		return FAIL;

	for (size_t i = 1; i < len && '\0' != name[i]; i++)
	{
		if (MVK_HOSTNAME_MAX_LEN <= i)
			return FAIL;

		if ('.' == name[i])
		{
			if ('.' == name[i - 1])
				return FAIL;
		}
		else if (!is_alnum(name[i]) && '-' != name[i] && '_' != name[i])
			return FAIL;
	}

	return SUCCEED;
}

int mvk_validate_hostname(const char *name)
{
	return mvk_validate_hostname_len(name, SIZE_MAX);
}

static uint64_t record_key(const void *records, size_t record_size, int index)
{
	uint64_t key;

	memcpy(&key, (const char *) records + (size_t) index * record_size, sizeof(key));

	return key;
}

int get_nearestindex(const void *records, size_t record_size, int num, uint64_t key)
{
	int lo = 0, hi, mid;
	uint64_t mid_key;

	if (0 == num)
		return 0;

	hi = num - 1;

	for (;;)
	{
		mid = lo + (hi - lo) / 2;
		mid_key = record_key(records, record_size, mid);

		if (mid_key == key)
			return mid;

		if (lo == hi)
			break;

		if (mid_key < key)
			lo = mid + 1;
		else
			hi = mid;
	}

	return mid_key < key ? mid + 1 : mid;
}

int uint64_array_add(uint64_t **values, int *alloc, int *num, uint64_t value, int alloc_step)
{
	int index = get_nearestindex(*values, sizeof(uint64_t), *num, value);

	if (index < *num && (*values)[index] == value)
		return index;

	if (*num == *alloc)
	{
		if (0 >= alloc_step)
		{
			mvk_error("Unable to reallocate buffer");
			mvk_this_should_never_happen_backtrace();
			assert(0 && "uint64 array cannot grow by a step of 0");
			abort();
		}

		*alloc += alloc_step;
		*values = (uint64_t *) mvk_realloc(*values, (size_t) *alloc * sizeof(uint64_t));
	}

	memmove(&(*values)[index + 1], &(*values)[index], sizeof(uint64_t) * (size_t) (*num - index));
	(*values)[index] = value;
	(*num)++;

	return index;
}

void uint64_array_remove(uint64_t *values, int *num, const uint64_t *rm_values, int rm_num)
{
	for (int i = 0; i < rm_num; i++)
	{
		int index = get_nearestindex(values, sizeof(uint64_t), *num, rm_values[i]);

		if (index == *num || values[index] != rm_values[i])
			continue;

		memmove(&values[index], &values[index + 1], sizeof(uint64_t) * (size_t) (*num - index - 1));
		(*num)--;
	}
}

void mvk_alarm_flag_set(void)
{
	alarm_timed_out = 1;
}

void mvk_alarm_flag_clear(void)
{
	alarm_timed_out = 0;
}

unsigned int mvk_alarm_on(unsigned int seconds)
{
	mvk_alarm_flag_clear();

	return alarm(seconds);
}

unsigned int mvk_alarm_off(void)
{
	unsigned int ret = alarm(0);

	mvk_alarm_flag_clear();

	return ret;
}

int mvk_alarm_timed_out(void)
{
	return 0 == alarm_timed_out ? FAIL : SUCCEED;
}
