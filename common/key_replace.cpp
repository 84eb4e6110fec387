#include "common/key_replace.h"

#include "common/common.h"
#include "common/key.h"
#include "common/macro.h"
#include "common/str.h"

#include <string.h>

typedef enum
{
	STATE_NEW,
	STATE_END,
	STATE_UNQUOTED,
	STATE_QUOTED
} walk_state_t;

/* Calls the callback on the span [l, r) and splices in its replacement; returns the
 * offset right after the span as it now stands. */
static int visit(char **data, size_t l, size_t r, int key_type, int level, int num, int quoted,
                 mvk_replace_key_param_func_t cb, void *cb_data, size_t *after)
{
	char *new_param = NULL, saved = (*data)[r];
	int ret;

	(*data)[r] = '\0';
	ret = cb(*data + l, key_type, level, num, quoted, cb_data, &new_param);
	(*data)[r] = saved;

	*after = r;

	if (NULL != new_param)
	{
		size_t last = r - 1; /* wraps for an empty span, as the replacer expects */

		mvk_replace_string(data, l, &last, new_param);
		*after = last + 1;
		mvk_free(new_param);
	}

	return ret;
}

/* the end of an OID's part before its parameters: macros may hold brackets of their own */
static size_t oid_prefix_end(const char *data)
{
	size_t i = 0;

	while ('\0' != data[i] && '[' != data[i])
	{
		int macro_end, context_start, context_end;
		mvk_token_t token;

		if ('{' == data[i] && '$' == data[i + 1] &&
		    SUCCEED == mvk_user_macro_parse(data + i, &macro_end, &context_start, &context_end, NULL))
			i += (size_t) macro_end + 1;
		else if ('{' == data[i] && '{' == data[i + 1] && '#' == data[i + 2] &&
		         SUCCEED == mvk_token_parse_nested_macro(data + i, data + i, 0, &token))
			i += token.loc.r + 1;
		else
			i++;
	}

	return i;
}

int mvk_replace_key_params_dyn(char **data, int key_type, mvk_replace_key_param_func_t cb, void *cb_data,
                               char *error, size_t max_error_len)
{
	walk_state_t state = STATE_NEW;
	int level = 0, num = 0, ret;
	size_t i = 0, start = 0, after;

	if (MVK_KEY_TYPE_ITEM == key_type)
	{
		while (SUCCEED == mvk_is_key_char((unsigned char) (*data)[i]))
			i++;

		if (0 == i || ('[' != (*data)[i] && '\0' != (*data)[i]))
			goto fail;
	}
	else
		i = oid_prefix_end(*data);

	if (SUCCEED != (ret = visit(data, 0, i, key_type, 0, 0, 0, cb, cb_data, &i)))
		return ret;

	for (; '\0' != (*data)[i]; i++)
	{
		char c = (*data)[i];

		switch (state)
		{
		case STATE_NEW:
			if (',' == c)
			{
				if (SUCCEED !=
				    (ret = visit(data, i, i, key_type, level, num, 0, cb, cb_data, &i)))
					return ret;
				if (1 == level)
					num++;
			}
			else if ('[' == c)
			{
				if (2 == level)
					goto fail;
				if (1 == ++level)
					num++;
			}
			else if (']' == c)
			{
				if (SUCCEED !=
				    (ret = visit(data, i, i, key_type, level, num, 0, cb, cb_data, &i)))
					return ret;
				level--;
				state = STATE_END;
			}
			else if (' ' != c)
			{
				start = i;
				state = '"' == c ? STATE_QUOTED : STATE_UNQUOTED;
			}
			break;
		case STATE_END:
			if (',' == c)
			{
				state = STATE_NEW;
				if (1 == level)
					num++;
			}
			else if (']' == c)
			{
				if (0 == level)
					goto fail;
				level--;
			}
			else if (' ' != c)
				goto fail;
			break;
		case STATE_UNQUOTED:
			if (']' == c || ',' == c)
			{
				if (SUCCEED != (ret = visit(data, start, i, key_type, level, num, 0, cb,
				                            cb_data, &after)))
					return ret;
				/* the separator is read again as the end of the parameter */
				i = after - 1;
				state = STATE_END;
			}
			break;
		case STATE_QUOTED:
			if ('"' == c && '\\' != (*data)[i - 1])
			{
				if (SUCCEED != (ret = visit(data, start, i + 1, key_type, level, num, 1, cb,
				                            cb_data, &after)))
					return ret;
				i = after - 1;
				state = STATE_END;
			}
			break;
		}
	}

	if (0 != i && 0 == level && (STATE_NEW == state || STATE_END == state))
		return ret;
fail:
	if (NULL != error)
	{
		mvk_snprintf(error, max_error_len, "Invalid %s at position %llu",
		             MVK_KEY_TYPE_ITEM == key_type ? "item key" : "SNMP OID", (unsigned long long) i);
	}

	return FAIL;
}
