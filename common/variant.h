/* Typed values that own their payload (text, double, uint64, binary blob, vector of
 * variants, error text): setters, deep copies, conversions, descriptions, sizes and one
 * total order over all of them. Variants never share a payload. */
#ifndef MVK_COMMON_VARIANT_H
#define MVK_COMMON_VARIANT_H

#include "common/vector.h"

#include <stddef.h>
#include <stdint.h>

#define MVK_VARIANT_NONE 0
#define MVK_VARIANT_STR 1
#define MVK_VARIANT_DBL 2
#define MVK_VARIANT_UI64 3
#define MVK_VARIANT_BIN 4
#define MVK_VARIANT_VECTOR 5
#define MVK_VARIANT_ERR 6

#ifdef __cplusplus
extern "C"
{
#endif

	typedef union
	{
		char *str;
		double dbl;
		uint64_t ui64;
		/* a 32-bit length in host byte order followed by that many bytes */
		void *bin;
		mvk_vector_var_t *vector;
		char *err;
	} mvk_variant_data_t;

	struct mvk_variant_s
	{
		unsigned char type;
		mvk_variant_data_t data;
	};

	void *mvk_variant_data_bin_create(const void *data, uint32_t size);
	void *mvk_variant_data_bin_copy(const void *bin);
	uint32_t mvk_variant_data_bin_get(const void *bin, const void **data);

	/* the setters take ownership and never free what the variant held before */
	void mvk_variant_set_str(mvk_variant_t *value, char *text);
	void mvk_variant_set_dbl(mvk_variant_t *value, double dbl);
	void mvk_variant_set_ui64(mvk_variant_t *value, uint64_t ui64);
	void mvk_variant_set_bin(mvk_variant_t *value, void *bin);
	void mvk_variant_set_vector(mvk_variant_t *value, mvk_vector_var_t *vector);
	void mvk_variant_set_error(mvk_variant_t *value, char *error);
	void mvk_variant_set_none(mvk_variant_t *value);

	void mvk_variant_clear(mvk_variant_t *value);
	void mvk_variant_copy(mvk_variant_t *value, const mvk_variant_t *source);

	int mvk_variant_convert(mvk_variant_t *value, int type);
	int mvk_variant_set_numeric(mvk_variant_t *value, const char *text);

	/* valid until the next call in the same thread, or as long as the variant's own text */
	const char *mvk_variant_value_desc(const mvk_variant_t *value);
	const char *mvk_get_variant_type_desc(unsigned char type);
	const char *mvk_variant_type_desc(const mvk_variant_t *value);
	size_t mvk_variant_size(const mvk_variant_t *value);

	int mvk_variant_compare(const mvk_variant_t *value1, const mvk_variant_t *value2);

	void mvk_vector_var_clear_ext(mvk_vector_var_t *vector);
	int mvk_vector_var_get_type(const mvk_vector_var_t *vector);

#ifdef __cplusplus
}
#endif

#endif
