/* Variant values and the operations of variant vectors. The order puts none first,
 * then texts and numbers, vectors, binary blobs and errors last. */
#include "common/variant.h"

#include "common/common.h"
#include "common/numbers.h"
#include "common/str.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

MVK_VECTOR_IMPL(var, mvk_variant_t);

namespace
{
/* the printed form of a double; "-1.2345678901234567E-308" is 24 bytes */
constexpr size_t DOUBLE_TEXT_LEN = 25;
/* number texts longer than this are not numbers anyway */
constexpr size_t NUMBER_TEXT_LEN = 2048;
/* 2 to the power 64, the first double above the uint64 range */
constexpr double UINT64_LIMIT = 18446744073709551616.0;
/* the bytes of a blob that its description shows */
constexpr uint32_t BIN_DESC_BYTES = 21;

thread_local char value_desc[64];

constexpr const char *type_names[] = {"none", "string", "double", "uint64", "binary", "vector", "error"};
} // namespace

void *mvk_variant_data_bin_create(const void *data, uint32_t size)
{
	char *bin = (char *) mvk_malloc(NULL, size + sizeof(uint32_t));

	memcpy(bin, &size, sizeof(uint32_t));
	memcpy(bin + sizeof(uint32_t), data, size);

	return bin;
}

uint32_t mvk_variant_data_bin_get(const void *bin, const void **data)
{
	uint32_t size;

	memcpy(&size, bin, sizeof(uint32_t));

	if (NULL != data)
		*data = (const char *) bin + sizeof(uint32_t);

	return size;
}

void *mvk_variant_data_bin_copy(const void *bin)
{
	size_t size = mvk_variant_data_bin_get(bin, NULL) + sizeof(uint32_t);
	void *copy = mvk_malloc(NULL, size);

	memcpy(copy, bin, size);

	return copy;
}

void mvk_variant_set_str(mvk_variant_t *value, char *text)
{
	value->data.str = text;
	value->type = MVK_VARIANT_STR;
}

void mvk_variant_set_dbl(mvk_variant_t *value, double dbl)
{
	value->data.dbl = dbl;
	value->type = MVK_VARIANT_DBL;
}

void mvk_variant_set_ui64(mvk_variant_t *value, uint64_t ui64)
{
	value->data.ui64 = ui64;
	value->type = MVK_VARIANT_UI64;
}

void mvk_variant_set_bin(mvk_variant_t *value, void *bin)
{
	value->data.bin = bin;
	value->type = MVK_VARIANT_BIN;
}

void mvk_variant_set_vector(mvk_variant_t *value, mvk_vector_var_t *vector)
{
	value->data.vector = vector;
	value->type = MVK_VARIANT_VECTOR;
}

void mvk_variant_set_error(mvk_variant_t *value, char *error)
{
	value->data.err = error;
	value->type = MVK_VARIANT_ERR;
}

void mvk_variant_set_none(mvk_variant_t *value)
{
	value->type = MVK_VARIANT_NONE;
}

void mvk_variant_clear(mvk_variant_t *value)
{
	switch (value->type)
	{
	case MVK_VARIANT_STR:
		mvk_free(value->data.str);
		break;
	case MVK_VARIANT_BIN:
		mvk_free(value->data.bin);
		break;
	case MVK_VARIANT_ERR:
		mvk_free(value->data.err);
		break;
	case MVK_VARIANT_VECTOR:
		if (NULL != value->data.vector)
		{
			if (0 < value->data.vector->values_num)
				mvk_vector_var_clear_ext(value->data.vector);

			mvk_vector_var_destroy(value->data.vector);
			mvk_free(value->data.vector);
		}
		break;
	case MVK_VARIANT_NONE:
	case MVK_VARIANT_DBL:
	case MVK_VARIANT_UI64:
		break;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	value->type = MVK_VARIANT_NONE;
}

static mvk_vector_var_t *vector_copy(const mvk_vector_var_t *source)
{
	mvk_vector_var_t *copy = (mvk_vector_var_t *) mvk_malloc(NULL, sizeof(mvk_vector_var_t));

	mvk_vector_var_create(copy);
	mvk_vector_var_reserve(copy, (size_t) source->values_num);
	copy->values_num = source->values_num;

	for (int i = 0; i < source->values_num; i++)
		mvk_variant_copy(&copy->values[i], &source->values[i]);

	return copy;
}

void mvk_variant_copy(mvk_variant_t *value, const mvk_variant_t *source)
{
	switch (source->type)
	{
	case MVK_VARIANT_NONE:
		mvk_variant_set_none(value);
		break;
	case MVK_VARIANT_STR:
		mvk_variant_set_str(value, mvk_strdup(NULL, source->data.str));
		break;
	case MVK_VARIANT_DBL:
		mvk_variant_set_dbl(value, source->data.dbl);
		break;
	case MVK_VARIANT_UI64:
		mvk_variant_set_ui64(value, source->data.ui64);
		break;
	case MVK_VARIANT_BIN:
		mvk_variant_set_bin(value, mvk_variant_data_bin_copy(source->data.bin));
		break;
	case MVK_VARIANT_VECTOR:
		mvk_variant_set_vector(value,
		                       NULL != source->data.vector ? vector_copy(source->data.vector) : NULL);
		break;
	case MVK_VARIANT_ERR:
		mvk_variant_set_error(value, mvk_strdup(NULL, source->data.err));
		break;
	}
}

static int variant_to_dbl(mvk_variant_t *value)
{
	char buffer[NUMBER_TEXT_LEN];
	double dbl;

	switch (value->type)
	{
	case MVK_VARIANT_DBL:
		return SUCCEED;
	case MVK_VARIANT_UI64:
		mvk_variant_set_dbl(value, (double) value->data.ui64);
		return SUCCEED;
	case MVK_VARIANT_STR:
		mvk_strlcpy(buffer, value->data.str, sizeof(buffer));
		break;
	default:
		return FAIL;
	}

	mvk_rtrim(buffer, "\n\r");
	mvk_trim_float(buffer);

	if (SUCCEED != mvk_is_double(buffer, &dbl))
		return FAIL;

	mvk_variant_clear(value);
	mvk_variant_set_dbl(value, dbl);

	return SUCCEED;
}

static int dbl_to_ui64(double dbl, uint64_t *ui64)
{
	/* written so that NaN fails too */
	if (!(0 <= dbl && dbl < UINT64_LIMIT))
		return FAIL;

	*ui64 = (uint64_t) dbl;

	return SUCCEED;
}

/* the text of an integer as the uint64 parser and set_numeric take it */
static void prepare_integer_text(char *buffer, size_t size, const char *text)
{
	mvk_strlcpy(buffer, text, size);
	mvk_rtrim(buffer, "\n\r");
	mvk_trim_integer(buffer);
	mvk_del_zeros(buffer);
}

static int variant_to_ui64(mvk_variant_t *value)
{
	char buffer[NUMBER_TEXT_LEN];
	uint64_t ui64;
	double dbl;

	switch (value->type)
	{
	case MVK_VARIANT_UI64:
		return SUCCEED;
	case MVK_VARIANT_DBL:
		if (SUCCEED != dbl_to_ui64(value->data.dbl, &ui64))
			return FAIL;

		mvk_variant_set_ui64(value, ui64);
		return SUCCEED;
	case MVK_VARIANT_STR:
		prepare_integer_text(buffer, sizeof(buffer), value->data.str);
		break;
	default:
		return FAIL;
	}

	if (SUCCEED != mvk_is_uint_n_range(buffer, SIZE_MAX, &ui64, sizeof(ui64), 0, UINT64_MAX))
	{
		if (SUCCEED != mvk_is_double(buffer, &dbl) || SUCCEED != dbl_to_ui64(dbl, &ui64))
			return FAIL;
	}

	mvk_variant_clear(value);
	mvk_variant_set_ui64(value, ui64);

	return SUCCEED;
}

static int variant_to_str(mvk_variant_t *value)
{
	char buffer[DOUBLE_TEXT_LEN], *text;

	switch (value->type)
	{
	case MVK_VARIANT_STR:
		return SUCCEED;
	case MVK_VARIANT_DBL:
		text = mvk_strdup(NULL, mvk_print_double(buffer, sizeof(buffer), value->data.dbl));
		mvk_del_zeros(text);
		break;
	case MVK_VARIANT_UI64:
		text = mvk_dsprintf(NULL, "%" PRIu64, value->data.ui64);
		break;
	default:
		return FAIL;
	}

	mvk_variant_clear(value);
	mvk_variant_set_str(value, text);

	return SUCCEED;
}

int mvk_variant_convert(mvk_variant_t *value, int type)
{
	switch (type)
	{
	case MVK_VARIANT_NONE:
		mvk_variant_clear(value);
		return SUCCEED;
	case MVK_VARIANT_STR:
		return variant_to_str(value);
	case MVK_VARIANT_DBL:
		return variant_to_dbl(value);
	case MVK_VARIANT_UI64:
		return variant_to_ui64(value);
	default:
		return FAIL;
	}
}

int mvk_variant_set_numeric(mvk_variant_t *value, const char *text)
{
	char buffer[NUMBER_TEXT_LEN];
	uint64_t ui64;
	double dbl;

	prepare_integer_text(buffer, sizeof(buffer), text);

	if ('+' == buffer[0])
		return FAIL;

	if (SUCCEED == mvk_is_uint_n_range(buffer, SIZE_MAX, &ui64, sizeof(ui64), 0, UINT64_MAX))
	{
		mvk_variant_set_ui64(value, ui64);
		return SUCCEED;
	}

	if (SUCCEED == mvk_is_double(buffer, &dbl))
	{
		mvk_variant_set_dbl(value, dbl);
		return SUCCEED;
	}

	return FAIL;
}

static const char *bin_desc(const void *bin)
{
	const void *data;
	uint32_t size = mvk_variant_data_bin_get(bin, &data);
	size_t offset = 0;

	value_desc[0] = '\0';

	for (uint32_t i = 0; i < MIN(size, BIN_DESC_BYTES); i++)
	{
		offset += mvk_snprintf(value_desc + offset, sizeof(value_desc) - offset, "%02x ",
		                       ((const unsigned char *) data)[i]);
	}

	if (0 < offset)
		value_desc[offset - 1] = '\0';

	return value_desc;
}

const char *mvk_variant_value_desc(const mvk_variant_t *value)
{
	switch (value->type)
	{
	case MVK_VARIANT_NONE:
		return "";
	case MVK_VARIANT_STR:
		return value->data.str;
	case MVK_VARIANT_ERR:
		return value->data.err;
	case MVK_VARIANT_DBL:
		mvk_print_double(value_desc, sizeof(value_desc), value->data.dbl);
		mvk_del_zeros(value_desc);
		return value_desc;
	case MVK_VARIANT_UI64:
		mvk_snprintf(value_desc, sizeof(value_desc), "%" PRIu64, value->data.ui64);
		return value_desc;
	case MVK_VARIANT_BIN:
		return bin_desc(value->data.bin);
	case MVK_VARIANT_VECTOR:
		mvk_snprintf(value_desc, sizeof(value_desc), "var vector[0:%d]",
		             NULL != value->data.vector ? value->data.vector->values_num : 0);
		return value_desc;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		return "MVK_UNKNOWN";
	}
}

const char *mvk_get_variant_type_desc(unsigned char type)
{
	if (type < ARRSIZE(type_names))
		return type_names[type];

	THIS_SHOULD_NEVER_HAPPEN;
	return "MVK_UNKNOWN";
}

const char *mvk_variant_type_desc(const mvk_variant_t *value)
{
	return mvk_get_variant_type_desc(value->type);
}

size_t mvk_variant_size(const mvk_variant_t *value)
{
	size_t size = sizeof(mvk_variant_t);

	switch (value->type)
	{
	case MVK_VARIANT_STR:
		size += strlen(value->data.str) + 1;
		break;
	case MVK_VARIANT_ERR:
		size += strlen(value->data.err);
		break;
	case MVK_VARIANT_BIN:
		size += mvk_variant_data_bin_get(value->data.bin, NULL);
		break;
	case MVK_VARIANT_VECTOR:
		if (NULL == value->data.vector)
			break;

		size += sizeof(mvk_vector_var_t);

		for (int i = 0; i < value->data.vector->values_num; i++)
			size += mvk_variant_size(&value->data.vector->values[i]);

		size += (size_t) (value->data.vector->values_alloc - value->data.vector->values_num) *
		        sizeof(mvk_variant_t);
		break;
	}

	return size;
}

static int sign(int result)
{
	return (0 < result) - (0 > result);
}

static int variant_compare_empty(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (MVK_VARIANT_NONE == value1->type)
		return MVK_VARIANT_NONE == value2->type ? 0 : -1;

	return 1;
}

static int variant_compare_error(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (MVK_VARIANT_ERR != value1->type)
		return -1;

	if (MVK_VARIANT_ERR != value2->type)
		return 1;

	return sign(strcmp(value1->data.err, value2->data.err));
}

static int variant_compare_bin(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (MVK_VARIANT_BIN != value1->type)
		return -1;

	if (MVK_VARIANT_BIN != value2->type)
		return 1;

	uint32_t size1 = mvk_variant_data_bin_get(value1->data.bin, NULL);
	uint32_t size2 = mvk_variant_data_bin_get(value2->data.bin, NULL);

	if (size1 != size2)
		return size1 < size2 ? -1 : 1;

	return sign(memcmp(value1->data.bin, value2->data.bin, size1 + sizeof(uint32_t)));
}

static int vector_count(const mvk_variant_t *value)
{
	return NULL != value->data.vector ? value->data.vector->values_num : 0;
}

static int variant_compare_vector(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (MVK_VARIANT_VECTOR != value1->type)
		return -1;

	if (MVK_VARIANT_VECTOR != value2->type)
		return 1;

	int count1 = vector_count(value1), count2 = vector_count(value2);

	if (count1 != count2)
		return count1 < count2 ? -1 : 1;

	for (int i = 0; i < count1; i++)
	{
		int ret =
		    mvk_variant_compare(&value1->data.vector->values[i], &value2->data.vector->values[i]);

		if (0 != ret)
			return ret;
	}

	return 0;
}

static int variant_compare_ui64(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (value1->data.ui64 == value2->data.ui64)
		return 0;

	return value1->data.ui64 < value2->data.ui64 ? -1 : 1;
}

static int is_text(const mvk_variant_t *value)
{
	return MVK_VARIANT_STR == value->type && SUCCEED != mvk_is_double(value->data.str, NULL);
}

/* One side is a text that is not a number: compare as texts, the other side described.
 * Only one side is described, so the per-thread description buffer is enough. */
static int variant_compare_str(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (MVK_VARIANT_STR == value1->type)
		return sign(strcmp(value1->data.str, mvk_variant_value_desc(value2)));

	return sign(strcmp(mvk_variant_value_desc(value1), value2->data.str));
}

static double variant_to_double(const mvk_variant_t *value)
{
	switch (value->type)
	{
	case MVK_VARIANT_DBL:
		return value->data.dbl;
	case MVK_VARIANT_UI64:
		return (double) value->data.ui64;
	case MVK_VARIANT_STR:
		return atof(value->data.str);
	default:
		return 0;
	}
}

static int variant_compare_dbl(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	double dbl1 = variant_to_double(value1), dbl2 = variant_to_double(value2);

	if (SUCCEED == mvk_double_compare(dbl1, dbl2))
		return 0;

	if (dbl1 < dbl2)
		return -1;

	if (dbl1 > dbl2)
		return 1;

	if (MVK_CHECK_LOG_LEVEL(LOG_LEVEL_ERR))
	{
		char buffer1[DOUBLE_TEXT_LEN], buffer2[DOUBLE_TEXT_LEN];

		mvk_log_handle(LOG_LEVEL_ERR, "\"%s\" to \"%s\" comparison result forced to 0",
		               mvk_print_double(buffer1, sizeof(buffer1), dbl1),
		               mvk_print_double(buffer2, sizeof(buffer2), dbl2));
	}

	THIS_SHOULD_NEVER_HAPPEN;

	return 0;
}

int mvk_variant_compare(const mvk_variant_t *value1, const mvk_variant_t *value2)
{
	if (MVK_VARIANT_NONE == value1->type || MVK_VARIANT_NONE == value2->type)
		return variant_compare_empty(value1, value2);

	if (MVK_VARIANT_ERR == value1->type || MVK_VARIANT_ERR == value2->type)
		return variant_compare_error(value1, value2);

	if (MVK_VARIANT_BIN == value1->type || MVK_VARIANT_BIN == value2->type)
		return variant_compare_bin(value1, value2);

	if (MVK_VARIANT_VECTOR == value1->type || MVK_VARIANT_VECTOR == value2->type)
		return variant_compare_vector(value1, value2);

	if (MVK_VARIANT_UI64 == value1->type && MVK_VARIANT_UI64 == value2->type)
		return variant_compare_ui64(value1, value2);

	if (0 != is_text(value1) || 0 != is_text(value2))
		return variant_compare_str(value1, value2);

	return variant_compare_dbl(value1, value2);
}

void mvk_vector_var_clear_ext(mvk_vector_var_t *vector)
{
	for (int i = 0; i < vector->values_num; i++)
		mvk_variant_clear(&vector->values[i]);
}

int mvk_vector_var_get_type(const mvk_vector_var_t *vector)
{
	int ui64 = 0, dbl = 0;

	if (0 == vector->values_num)
		return ITEM_VALUE_TYPE_NONE;

	for (int i = 0; i < vector->values_num; i++)
	{
		if (MVK_VARIANT_UI64 == vector->values[i].type)
			ui64++;
		else if (MVK_VARIANT_DBL == vector->values[i].type)
			dbl++;
		else
			return ITEM_VALUE_TYPE_STR;
	}

	if (0 == dbl)
		return ITEM_VALUE_TYPE_UINT64;

	if (0 == ui64)
		return ITEM_VALUE_TYPE_FLOAT;

	return ITEM_VALUE_TYPE_STR;
}
