#include "common/function.h"

#include "common/common.h"
#include "common/macro.h"

#include <string.h>

static constexpr const char *number_suffixes = "KMGTsmhdw";

typedef enum
{
	PARAM_NEW,
	PARAM_QUOTED,
	PARAM_UNQUOTED,
	PARAM_AFTER_QUOTE
} param_state_t;

static int is_lower(char c)
{
	return 'a' <= c && c <= 'z';
}

/* Checks a parameter list up to the terminator; on failure tells where the parameter
 * being read starts and how much of it was read. */
static int function_validate_parameters(const char *expr, char terminator, size_t *par_r, size_t *lpp_offset,
                                        size_t *lpp_len)
{
	param_state_t state = PARAM_NEW;
	const char *param = expr;

	for (const char *p = expr;; p++)
	{
		if (terminator == *p && PARAM_QUOTED != state)
		{
			*par_r = (size_t) (p - expr);
			return SUCCEED;
		}

		if ('\0' == *p)
		{
			*lpp_offset = (size_t) (param - expr);
			*lpp_len = (size_t) (p - param);
			return FAIL;
		}

		switch (state)
		{
		case PARAM_NEW:
			param = p;
			if ('"' == *p)
				state = PARAM_QUOTED;
			else if (' ' != *p && ',' != *p)
				state = PARAM_UNQUOTED;
			break;
		case PARAM_QUOTED:
			if ('"' == *p && '\\' != p[-1])
				state = PARAM_AFTER_QUOTE;
			break;
		case PARAM_UNQUOTED:
			if (',' == *p)
				state = PARAM_NEW;
			break;
		case PARAM_AFTER_QUOTE:
			if (',' == *p)
			{
				state = PARAM_NEW;
			}
			else if (' ' != *p)
			{
				*lpp_offset = (size_t) (param - expr);
				*lpp_len = (size_t) (p - param) + 1;
				return FAIL;
			}
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
		}
	}
}

static int function_match_parenthesis(const char *expr, size_t open_pos, size_t *close_pos,
                                      size_t *lpp_offset, size_t *lpp_len)
{
	size_t len;

	if (SUCCEED != function_validate_parameters(expr + open_pos + 1, ')', &len, lpp_offset, lpp_len))
	{
		*lpp_offset += open_pos + 1;
		return FAIL;
	}

	*close_pos = open_pos + 1 + len;

	return SUCCEED;
}

/* one or more lower-case letters and "("; the letters read are counted either way */
static int function_parse_name(const char *expr, size_t *len)
{
	const char *p = expr;

	while (is_lower(*p))
		p++;

	*len = (size_t) (p - expr);

	return 0 != *len && '(' == *p ? SUCCEED : FAIL;
}

int mvk_function_validate(const char *expr, size_t *open_pos, size_t *close_pos, char *error, int error_size)
{
	size_t name_len, lpp_offset, lpp_len;

	if (SUCCEED == function_parse_name(expr, &name_len))
	{
		*open_pos = name_len;

		if (SUCCEED == function_match_parenthesis(expr, name_len, close_pos, &lpp_offset, &lpp_len))
			return SUCCEED;

		if (NULL != error && *close_pos < *open_pos)
		{
			mvk_snprintf(
			    error, (size_t) error_size,
			    "Incorrect function '%.*s' expression. Check expression part starting from: %.*s",
			    (int) name_len, expr, (int) lpp_len, expr + lpp_offset);
			return FAIL;
		}
	}

	if (NULL != error)
		mvk_snprintf(error, (size_t) error_size, "Incorrect function expression: %s", expr);

	return FAIL;
}

int mvk_function_validate_parameters(const char *expr, size_t *length)
{
	size_t lpp_offset, lpp_len;

	return function_validate_parameters(expr, '\0', length, &lpp_offset, &lpp_len);
}

static size_t word_len(const char *p)
{
	static constexpr const char *words[] = {"and", "not", "or"};

	for (const char *word : words)
	{
		size_t len = strlen(word);

		if (0 == strncmp(p, word, len) && ('\0' == p[len] || NULL != strchr("() \t\r\n", p[len])))
			return len;
	}

	return 0;
}

size_t mvk_no_function(const char *expr)
{
	const char *p = expr;

	while ('\0' != *p)
	{
		mvk_token_t token;
		int macro_end, context_start, context_end;
		size_t len;

		if ('"' == *p)
		{
			for (p++; '\0' != *p && '"' != *p; p++)
			{
				if ('\\' == *p && '\0' != p[1])
					p++;
			}

			if ('\0' != *p)
				p++;
		}
		else if ('{' == *p && '$' == p[1] &&
		         SUCCEED == mvk_user_macro_parse(p, &macro_end, &context_start, &context_end, NULL))
		{
			p += macro_end + 1;
		}
		else if ('{' == *p && '{' == p[1] && '#' == p[2] &&
		         SUCCEED == mvk_token_parse_nested_macro(p, p, 0, &token))
		{
			p += token.loc.r + 1;
		}
		else if (!is_lower(*p))
		{
			p++;
		}
		else if (0 != (len = word_len(p)))
		{
			p += len;
		}
		else if (p > expr && '0' <= p[-1] && p[-1] <= '9' && NULL != strchr(number_suffixes, *p))
		{
			p++;
		}
		else
			break;
	}

	return (size_t) (p - expr);
}

int mvk_function_find(const char *expr, size_t *func_start, size_t *open_pos, size_t *close_pos, char *error,
                      int error_size)
{
	size_t offset = 0;

	while ('\0' != expr[(offset += mvk_no_function(expr + offset))])
	{
		size_t letters;

		*open_pos = 0;
		*close_pos = 0;

		if (SUCCEED == mvk_function_validate(expr + offset, open_pos, close_pos, error, error_size))
		{
			*func_start = offset;
			*open_pos += offset;
			*close_pos += offset;
			return SUCCEED;
		}

		/* a name and "(" were read: this is a broken call, not something else */
		if (*close_pos < *open_pos)
			return FAIL;

		(void) function_parse_name(expr + offset, &letters);
		offset += MAX(letters, 1);
	}

	if (NULL != error)
		mvk_snprintf(error, (size_t) error_size, "Incorrect function expression: %s", expr);

	return FAIL;
}

/* the length of a macro of one of the kinds asked for that starts exactly at p, else 0 */
static size_t macro_len(const char *p, int macro_kinds)
{
	mvk_token_t token;
	int ret;

	switch (p[1])
	{
	case '$':
		ret = mvk_token_parse_user_macro(p, p, &token);
		break;
	case '#':
		ret = mvk_token_parse_lld_macro(p, p, &token);
		break;
	case '{':
		ret = mvk_token_parse_nested_macro(p, p, 0, &token);
		break;
	default:
		return 0;
	}

	if (SUCCEED != ret || 0 == (token.type & macro_kinds))
		return 0;

	return token.loc.r + 1;
}

void mvk_function_param_parse_ext(const char *expr, int macro_kinds, int bs_escapes, size_t *param_start,
                                  size_t *length, size_t *end_pos)
{
	const char *p = expr;

	while (' ' == *p)
		p++;

	*param_start = (size_t) (p - expr);

	if ('"' == *p)
	{
		for (p++; '\0' != *p && '"' != *p; p++)
		{
			if ('\\' == *p && ('"' == p[1] || (0 != bs_escapes && '\0' != p[1])))
				p++;
		}

		if ('"' == *p)
			p++;

		*length = (size_t) (p - expr) - *param_start;

		while (' ' == *p)
			p++;
	}
	else
	{
		while ('\0' != *p && ',' != *p && ')' != *p)
		{
			size_t len;

			if ('{' == *p && 0 != macro_kinds && 0 != (len = macro_len(p, macro_kinds)))
				p += len;
			else
				p++;
		}

		*length = (size_t) (p - expr) - *param_start;
	}

	*end_pos = (size_t) (p - expr);
}

void mvk_function_param_parse(const char *expr, size_t *param_start, size_t *length, size_t *end_pos)
{
	mvk_function_param_parse_ext(expr, 0, 0, param_start, length, end_pos);
}

void mvk_trigger_function_param_parse(const char *expr, size_t *param_start, size_t *length, size_t *end_pos)
{
	mvk_function_param_parse_ext(expr, MVK_TK_USER_MACRO, 1, param_start, length, end_pos);
}

void mvk_lld_function_param_parse(const char *expr, int bs_escapes, size_t *param_start, size_t *length,
                                  size_t *end_pos)
{
	mvk_function_param_parse_ext(expr, MVK_TK_USER_MACRO | MVK_TK_LLD_MACRO | MVK_TK_LLD_FUNC_MACRO,
	                             bs_escapes, param_start, length, end_pos);
}

int mvk_function_param_parse_count(const char *params)
{
	size_t pos = 0, total = strlen(params);
	int count = 0;

	while (pos < total)
	{
		size_t start, len, sep;

		mvk_function_param_parse_ext(params + pos, 0, 1, &start, &len, &sep);
		count++;
		pos += sep + 1;
	}

	return count;
}

char *mvk_function_param_unquote_dyn_ext(const char *param, size_t len, int *quoted, int bs_escapes)
{
	char *out = (char *) mvk_malloc(NULL, len + 1), *q = out;

	*quoted = 0 != len && '"' == *param ? 1 : 0;

	if (0 == *quoted)
	{
		memcpy(out, param, len);
		out[len] = '\0';
		return out;
	}

	for (size_t i = 1; i + 1 < len; i++)
	{
		if ('\\' == param[i] && i + 2 < len &&
		    ('"' == param[i + 1] || (0 != bs_escapes && '\\' == param[i + 1])))
			i++;

		*q++ = param[i];
	}

	*q = '\0';

	return out;
}

char *mvk_function_param_unquote_dyn(const char *param, size_t len, int *quoted)
{
	return mvk_function_param_unquote_dyn_ext(param, len, quoted, 1);
}

char *mvk_function_param_unquote_dyn_compat(const char *param, size_t len, int *quoted)
{
	return mvk_function_param_unquote_dyn_ext(param, len, quoted, 0);
}

int mvk_function_param_quote(char **param, int forced, int bs_escapes)
{
	const char *text = *param;
	size_t len = strlen(text);

	if (0 == forced && '"' != *text && ' ' != *text && NULL == strchr(text, ',') &&
	    NULL == strchr(text, ')'))
		return SUCCEED;

	/* without escapes a final backslash would escape the closing quote */
	if (0 == bs_escapes && 0 != len && '\\' == text[len - 1])
		return FAIL;

	char *out = (char *) mvk_malloc(NULL, len * 2 + 3), *q = out;

	*q++ = '"';

	for (const char *p = text; '\0' != *p; p++)
	{
		if ('"' == *p || (0 != bs_escapes && '\\' == *p))
			*q++ = '\\';
		*q++ = *p;
	}

	*q++ = '"';
	*q = '\0';

	mvk_free(*param);
	*param = out;

	return SUCCEED;
}

char *mvk_function_get_param_dyn(const char *params, int param_no)
{
	size_t pos = 0, total = strlen(params);

	for (int i = 1; pos < total; i++)
	{
		size_t start, len, sep;

		mvk_function_param_parse_ext(params + pos, 0, 1, &start, &len, &sep);

		if (i == param_no)
		{
			int quoted;

			return mvk_function_param_unquote_dyn(params + pos + start, len, &quoted);
		}

		pos += sep + 1;
	}

	return NULL;
}

int mvk_get_function_type(const char *func)
{
	if (0 == strncmp(func, "trend", 5) || 0 == strncmp(func, "baseline", 8))
		return MVK_FUNC_KIND_TREND;

	if (0 == strcmp(func, "nodata"))
		return MVK_FUNC_KIND_NODATA;

	return MVK_FUNC_KIND_HISTORY;
}
