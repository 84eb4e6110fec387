/* Check results: storing a text by item value type and reading a value in another
 * kind than the one stored, converting once and keeping the conversion. */
#include "metrics/result.h"
#include "common/common.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/utf8.h"

#include <math.h>
#include <string.h>

namespace
{
/* 2^64, the first double that no unsigned 64-bit value can hold */
constexpr double ui64_limit = 18446744073709551616.0;

/* Parses an unsigned integer the way value type 3 takes it: the text is trimmed in place,
 * the fractional zeros are dropped from a copy so the stored text keeps its meaning. */
bool text_to_ui64(char *text, uint64_t *value)
{
	char *copy;
	bool ok;

	mvk_trim_integer(text);
	copy = mvk_strdup(NULL, text);
	mvk_del_zeros(copy);
	ok = (SUCCEED == mvk_is_uint64(copy, value));
	mvk_free(copy);

	return ok;
}

bool text_to_dbl(char *text, double *value)
{
	mvk_trim_float(text);

	return SUCCEED == mvk_is_double(text, value);
}

char *ui64_text(uint64_t value)
{
	return mvk_dsprintf(NULL, "%llu", (unsigned long long) value);
}

char *dbl_text(double value)
{
	return mvk_dsprintf(NULL, "%lf", value);
}

/* the first line of a text, without its line end */
char *first_line(const char *text)
{
	size_t len = strcspn(text, "\r\n");
	char *line = (char *) mvk_malloc(NULL, len + 1);

	memcpy(line, text, len);
	line[len] = '\0';

	return line;
}
} // namespace

extern "C"
{
	void mvk_log_init(mvk_log_t *log)
	{
		log->value = NULL;
		log->source = NULL;
		log->timestamp = 0;
		log->severity = 0;
		log->logeventid = 0;
	}

	void mvk_log_free(mvk_log_t *log)
	{
		mvk_free(log->source);
		mvk_free(log->value);
		mvk_free(log);
	}

	void mvk_init_agent_result(mvk_agent_result_t *result)
	{
		memset(result, 0, sizeof(*result));
	}

	void mvk_unset_result_value(mvk_agent_result_t *result, uint32_t kind)
	{
		if (0 == (result->type & kind))
			return;

		switch (kind)
		{
		case RESULT_UI64:
			result->ui64 = 0;
			break;
		case RESULT_DBL:
			result->dbl = 0;
			break;
		case RESULT_STR:
			mvk_free(result->str);
			break;
		case RESULT_TEXT:
			mvk_free(result->text);
			break;
		case RESULT_LOG:
			mvk_log_free(result->log);
			result->log = NULL;
			break;
		case RESULT_MSG:
			mvk_free(result->msg);
			break;
		case RESULT_SPARE:
			mvk_free(result->reserved);
			break;
		default:
			return;
		}

		result->type &= ~kind;
	}

	void mvk_unset_result_excluding(mvk_agent_result_t *result, uint32_t keep)
	{
		static constexpr uint32_t kinds[] = {RESULT_UI64, RESULT_DBL, RESULT_STR,  RESULT_TEXT,
		                                     RESULT_LOG,  RESULT_MSG, RESULT_SPARE};

		for (uint32_t kind : kinds)
		{
			if (0 == (keep & kind))
				mvk_unset_result_value(result, kind);
		}
	}

	void mvk_free_agent_result(mvk_agent_result_t *result)
	{
		mvk_unset_result_excluding(result, 0);
		result->ui64 = 0;
		result->dbl = 0;
	}

	void add_log_result(mvk_agent_result_t *result, const char *value)
	{
		mvk_log_t *log = (mvk_log_t *) mvk_malloc(NULL, sizeof(mvk_log_t));

		mvk_log_init(log);
		log->value = mvk_strdup(NULL, value);
		mvk_unset_result_value(result, RESULT_LOG);
		result->log = log;
		result->type |= RESULT_LOG;
	}

	void mvk_set_agent_result_meta(mvk_agent_result_t *result, uint64_t lastlogsize, int mtime)
	{
		result->lastlogsize = lastlogsize;
		result->mtime = mtime;
		result->type |= RESULT_META;
	}

	int mvk_set_agent_result_type(mvk_agent_result_t *result, unsigned char value_type, char *c)
	{
		uint64_t value_ui64;
		double value_dbl;

		switch (value_type)
		{
		case ITEM_VALUE_TYPE_FLOAT:
			if (!text_to_dbl(c, &value_dbl))
				return FAIL;
			SET_DBL_RESULT(result, value_dbl);
			return SUCCEED;
		case ITEM_VALUE_TYPE_STR:
			mvk_replace_invalid_utf8(c);
			mvk_unset_result_value(result, RESULT_STR);
			SET_STR_RESULT(result, mvk_strdup(NULL, c));
			return SUCCEED;
		case ITEM_VALUE_TYPE_LOG:
			mvk_replace_invalid_utf8(c);
			add_log_result(result, c);
			return SUCCEED;
		case ITEM_VALUE_TYPE_UINT64:
			if (!text_to_ui64(c, &value_ui64))
				return FAIL;
			SET_UI64_RESULT(result, value_ui64);
			return SUCCEED;
		case ITEM_VALUE_TYPE_TEXT:
			mvk_replace_invalid_utf8(c);
			mvk_unset_result_value(result, RESULT_TEXT);
			SET_TEXT_RESULT(result, mvk_strdup(NULL, c));
			return SUCCEED;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}
	}

	uint64_t *get_result_ui64_value(mvk_agent_result_t *result)
	{
		uint64_t value;

		if (ISSET_UI64(result))
			return &result->ui64;

		if (ISSET_DBL(result))
		{
			/* a negative, NaN or too large double has no unsigned value: refuse it
			 * rather than let the conversion yield an arbitrary number */
			if (isnan(result->dbl) || result->dbl < 0 || result->dbl >= ui64_limit)
				return NULL;

			SET_UI64_RESULT(result, (uint64_t) result->dbl);
			return &result->ui64;
		}

		if (ISSET_STR(result))
		{
			if (!text_to_ui64(result->str, &value))
				return NULL;
		}
		else if (ISSET_TEXT(result))
		{
			if (!text_to_ui64(result->text, &value))
				return NULL;
		}
		else
			return NULL;

		SET_UI64_RESULT(result, value);
		return &result->ui64;
	}

	double *get_result_dbl_value(mvk_agent_result_t *result)
	{
		double value;

		if (ISSET_DBL(result))
			return &result->dbl;

		if (ISSET_UI64(result))
			value = (double) result->ui64;
		else if (ISSET_STR(result))
		{
			if (!text_to_dbl(result->str, &value))
				return NULL;
		}
		else if (ISSET_TEXT(result))
		{
			if (!text_to_dbl(result->text, &value))
				return NULL;
		}
		else
			return NULL;

		SET_DBL_RESULT(result, value);
		return &result->dbl;
	}

	char **get_result_str_value(mvk_agent_result_t *result)
	{
		char *value;

		if (ISSET_STR(result))
			return &result->str;

		if (ISSET_TEXT(result))
			value = first_line(result->text);
		else if (ISSET_UI64(result))
			value = ui64_text(result->ui64);
		else if (ISSET_DBL(result))
			value = dbl_text(result->dbl);
		else
			return NULL;

		SET_STR_RESULT(result, value);
		return &result->str;
	}

	char **get_result_text_value(mvk_agent_result_t *result)
	{
		char *value;

		if (ISSET_TEXT(result))
			return &result->text;

		if (ISSET_STR(result))
			value = mvk_strdup(NULL, result->str);
		else if (ISSET_UI64(result))
			value = ui64_text(result->ui64);
		else if (ISSET_DBL(result))
			value = dbl_text(result->dbl);
		else
			return NULL;

		SET_TEXT_RESULT(result, value);
		return &result->text;
	}

	mvk_log_t *get_result_log_value(mvk_agent_result_t *result)
	{
		char *value;

		if (ISSET_LOG(result))
			return result->log;

		if (ISSET_STR(result))
			value = mvk_strdup(NULL, result->str);
		else if (ISSET_TEXT(result))
			value = mvk_strdup(NULL, result->text);
		else if (ISSET_UI64(result))
			value = ui64_text(result->ui64);
		else if (ISSET_DBL(result))
			value = dbl_text(result->dbl);
		else
			return NULL;

		result->log = (mvk_log_t *) mvk_malloc(NULL, sizeof(mvk_log_t));
		mvk_log_init(result->log);
		result->log->value = value;
		result->type |= RESULT_LOG;

		return result->log;
	}

	void *get_result_value_by_type(mvk_agent_result_t *result, int require_type)
	{
		switch (require_type)
		{
		case RESULT_UI64:
			return get_result_ui64_value(result);
		case RESULT_DBL:
			return get_result_dbl_value(result);
		case RESULT_STR:
			return get_result_str_value(result);
		case RESULT_TEXT:
			return get_result_text_value(result);
		case RESULT_LOG:
			return get_result_log_value(result);
		case RESULT_MSG:
			if (ISSET_MSG(result))
				return &result->msg;
			return NULL;
		default:
			return NULL;
		}
	}
}
