/* Strict number parsing with width, range and unit suffixes, double printing that
 * reads back exactly, number-text trimming, integer lists, host name checks, sorted
 * uint64 arrays and the per-thread alarm flag. Parsers never log and never allocate. */
#ifndef MVK_COMMON_NUMBERS_H
#define MVK_COMMON_NUMBERS_H

#include <stddef.h>
#include <stdint.h>

#define MVK_FLOAT_EPSILON 0.0001
/* the current double comparison epsilon; changed only by the two update functions */
#define MVK_DOUBLE_EPSILON mvk_get_double_epsilon()

/* enough for any "%.17G" text of a double */
#define MVK_MAX_DOUBLE_LEN 32

#ifdef __cplusplus
extern "C"
{
#endif

	/* integer parsing; n counts the characters read (SIZE_MAX for the whole text) */
	int mvk_is_uint_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min,
	                        uint64_t max);
	int mvk_is_hex_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min,
	                       uint64_t max);
	int mvk_is_int(const char *str, int *value);
	int mvk_str2uint64(const char *str, const char *suffixes, uint64_t *value);
	int is_int_prefix(const char *str);
	int mvk_int_in_list(char *list, int value);
	uint64_t suffix2factor(char c);

	/* floating point */
	int mvk_number_parse(const char *text, int *len);
	int mvk_is_double(const char *str, double *value);
	char *mvk_print_double(char *buf, size_t size, double value);
	double mvk_get_float_epsilon(void);
	double mvk_get_double_epsilon(void);
	void mvk_update_epsilon_to_float_precision(void);
	void mvk_update_epsilon_to_python_compatible_precision(void);
	int mvk_double_compare(double a, double b);
	int mvk_validate_value_dbl(double x);

	/* trimming number texts, in place */
	void mvk_trim_number(char *str, int strip_plus);
	void mvk_trim_integer(char *str);
	void mvk_trim_float(char *str);
	int mvk_is_hex_string(const char *str);

	/* host names */
	int mvk_validate_hostname(const char *name);
	int mvk_validate_hostname_len(const char *name, size_t len);

	/* sorted arrays of uint64 keys */
	int get_nearestindex(const void *records, size_t record_size, int num, uint64_t key);
	int uint64_array_add(uint64_t **values, int *alloc, int *num, uint64_t value, int alloc_step);
	void uint64_array_remove(uint64_t *values, int *num, const uint64_t *rm_values, int rm_num);

	/* the calling thread's timed-out flag behind alarm-based time-outs */
	void mvk_alarm_flag_set(void);
	void mvk_alarm_flag_clear(void);
	unsigned int mvk_alarm_on(unsigned int seconds);
	unsigned int mvk_alarm_off(void);
	int mvk_alarm_timed_out(void);

#ifdef __cplusplus
}
#endif

/* the usual whole-text forms of the range parser */
#define mvk_is_ushort(str, value) mvk_is_uint_n_range(str, SIZE_MAX, value, sizeof(unsigned short), 0, 0xffff)
#define mvk_is_uint16(str, value) mvk_is_uint_n_range(str, SIZE_MAX, value, sizeof(uint16_t), 0, 0xffff)
#define mvk_is_uint32(str, value) mvk_is_uint_n_range(str, SIZE_MAX, value, sizeof(uint32_t), 0, 0xffffffffu)
#define mvk_is_uint31(str, value) mvk_is_uint_n_range(str, SIZE_MAX, value, 4, 0, 0x7fffffff)
#define mvk_is_uint64(str, value) mvk_is_uint_n_range(str, SIZE_MAX, value, 8, 0, UINT64_MAX)
#define mvk_is_uint_range(str, value, min, max)                                                              \
	mvk_is_uint_n_range(str, SIZE_MAX, value, sizeof(unsigned int), min, max)

#endif
