#include "common/macro.h"

#include "common/common.h"
#include "common/function.h"
#include "common/key.h"

#include <string.h>

static constexpr const char *strict_macros[] = {
    "{HOST.IP}",         "{IPADDRESS}",        "{HOST.DNS}",       "{HOST.CONN}",
    "{HOST.TARGET.DNS}", "{HOST.TARGET.CONN}", "{HOST.TARGET.IP}",
};

static constexpr const char *regex_prefix = "regex:";

static int is_digit(char c)
{
	return '0' <= c && c <= '9';
}

static int is_index_digit(char c)
{
	return '1' <= c && c <= '9';
}

static size_t offset_of(const char *expression, const char *p)
{
	return (size_t) (p - expression);
}

int mvk_is_macro_char(unsigned char c)
{
	if (('A' <= c && c <= 'Z') || is_digit((char) c) || '.' == c || '_' == c)
		return SUCCEED;

	return FAIL;
}

int mvk_is_function_char(unsigned char c)
{
	return 'a' <= c && c <= 'z' ? SUCCEED : FAIL;
}

int mvk_is_strict_macro(const char *macro)
{
	for (const char *strict : strict_macros)
	{
		if (0 == strcmp(strict, macro))
			return SUCCEED;
	}

	return FAIL;
}

/* the offset of the "}" that closes "{#" and one or more macro characters, 0 when none does */
static size_t lld_macro_end(const char *macro)
{
	const char *p = macro + 2;

	if ('{' != macro[0] || '#' != macro[1])
		return 0;

	while (SUCCEED == mvk_is_macro_char((unsigned char) *p))
		p++;

	if (p == macro + 2 || '}' != *p)
		return 0;

	return (size_t) (p - macro);
}

int mvk_is_discovery_macro(const char *text)
{
	size_t end = lld_macro_end(text);

	return 0 != end && '\0' == text[end + 1] ? SUCCEED : FAIL;
}

int mvk_is_user_macro(const char *text)
{
	int macro_end, context_start, context_end;

	if ('{' != text[0] || '$' != text[1] || '\0' == text[2])
		return FAIL;

	if (SUCCEED != mvk_user_macro_parse(text, &macro_end, &context_start, &context_end, NULL))
		return FAIL;

	return '\0' == text[macro_end + 1] ? SUCCEED : FAIL;
}

int mvk_user_macro_parse(const char *macro, int *macro_end, int *context_start, int *context_end,
                         unsigned char *ctx_op)
{
	const char *p = macro + 2;

	while (SUCCEED == mvk_is_macro_char((unsigned char) *p))
		p++;

	if (p == macro + 2)
		return FAIL;

	if ('}' == *p)
	{
		*macro_end = (int) (p - macro);
		*context_start = 0;
		*context_end = 0;

		if (NULL != ctx_op)
			*ctx_op = MVK_OP_EQUAL;

		return SUCCEED;
	}

	if (':' != *p)
		return FAIL;

	for (p++; ' ' == *p; p++)
		;

	unsigned char op = MVK_OP_EQUAL;

	if (NULL != ctx_op && 0 == strncmp(p, regex_prefix, strlen(regex_prefix)))
	{
		op = MVK_OP_REGEXP;
		p += strlen(regex_prefix);
	}

	const char *start = p;

	if ('"' == *p)
	{
		for (p++; '"' != *p; p++)
		{
			if ('\0' == *p)
				return FAIL;

			if ('\\' == *p && '"' == p[1])
				p++;
		}

		const char *end = p;

		for (p++; ' ' == *p; p++)
			;

		if ('}' != *p)
			return FAIL;

		*context_end = (int) (end - macro);
	}
	else
	{
		while ('}' != *p)
		{
			if ('\0' == *p)
				return FAIL;
			p++;
		}

		*context_end = (int) (p - macro) - 1;
	}

	*context_start = (int) (start - macro);
	*macro_end = (int) (p - macro);

	if (NULL != ctx_op)
		*ctx_op = op;

	return SUCCEED;
}

int mvk_user_macro_parse_dyn(const char *macro, char **name, char **context, int *length,
                             unsigned char *ctx_op)
{
	int macro_end, context_start, context_end;

	if (SUCCEED != mvk_user_macro_parse(macro, &macro_end, &context_start, &context_end, ctx_op))
		return FAIL;

	mvk_free(*context);

	if (0 == context_start)
	{
		*name = (char *) mvk_malloc(NULL, (size_t) macro_end + 2);
		memcpy(*name, macro, (size_t) macro_end + 1);
		(*name)[macro_end + 1] = '\0';
	}
	else
	{
		/* the name runs up to the ":" that opens the context */
		size_t name_len = strcspn(macro, ":");

		*name = (char *) mvk_malloc(NULL, name_len + 2);
		memcpy(*name, macro, name_len);
		(*name)[name_len] = '}';
		(*name)[name_len + 1] = '\0';
		*context = mvk_user_macro_unquote_context_dyn(macro + context_start,
		                                              context_end - context_start + 1);
	}

	if (NULL != length)
		*length = macro_end + 1;

	return SUCCEED;
}

char *mvk_user_macro_unquote_context_dyn(const char *context, int len)
{
	char *out = (char *) mvk_malloc(NULL, (size_t) MAX(len, 0) + 1), *q = out;
	const char *p = context, *end = context + MAX(len, 0);

	if ('"' == *p && 2 <= len)
	{
		p++;
		end--;
	}
	else
	{
		memcpy(out, context, (size_t) MAX(len, 0));
		out[MAX(len, 0)] = '\0';
		return out;
	}

	for (; p < end; p++)
	{
		if ('\\' == *p && p + 1 < end && '"' == p[1])
			p++;

		*q++ = *p;
	}

	*q = '\0';

	return out;
}

char *mvk_user_macro_quote_context_dyn(const char *context, int force_quotes, char **error)
{
	size_t len = strlen(context);
	int needed = '"' == *context || ' ' == *context || NULL != strchr(context, '}');
	int ends_in_backslash = 0 != len && '\\' == context[len - 1];

	if (!needed && !(force_quotes && !ends_in_backslash))
		return mvk_strdup(NULL, context);

	if (ends_in_backslash)
	{
		*error =
		    mvk_dsprintf(*error, "quoted context \"%s\" cannot end with '\\' character", context);
		return NULL;
	}

	char *out = (char *) mvk_malloc(NULL, len * 2 + 3), *q = out;

	*q++ = '"';

	for (const char *p = context; '\0' != *p; p++)
	{
		if ('"' == *p)
			*q++ = '\\';
		*q++ = *p;
	}

	*q++ = '"';
	*q = '\0';

	return out;
}

int mvk_is_indexed_macro(const char *text, const mvk_token_t *token)
{
	size_t r;

	switch (token->type)
	{
	case MVK_TK_MACRO:
		r = token->loc.r;
		break;
	case MVK_TK_FUNC_MACRO:
		r = token->data.func_macro.macro.r;
		break;
	case MVK_TK_USER_FUNC_MACRO:
		r = token->data.user_func_macro.macro.r;
		break;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		return -1;
	}

	return is_index_digit(text[r - 1]) ? 1 : 0;
}

const char *mvk_macro_in_list(const char *text, mvk_strloc_t loc, const char **list, int *N)
{
	size_t len = loc.r - loc.l + 1;
	const char *macro = text + loc.l;

	for (; NULL != *list; list++)
	{
		size_t entry_len = strlen(*list);

		if (entry_len == len && 0 == memcmp(*list, macro, len))
		{
			if (NULL != N)
				*N = 1;
			return *list;
		}

		/* the same macro with an index digit before its closing brace */
		if (2 <= entry_len && entry_len + 1 == len && is_index_digit(macro[len - 2]) &&
		    '}' == macro[len - 1] && '}' == (*list)[entry_len - 1] &&
		    0 == memcmp(*list, macro, entry_len - 1))
		{
			if (NULL != N)
				*N = macro[len - 2] - '0';
			return *list;
		}
	}

	return NULL;
}

char *mvk_get_macro_from_func(const char *text, const mvk_strloc_t *macro, int *N)
{
	const char *start = text + macro->l, *end = strchr(start, '}');

	if (NULL == end)
		return NULL;

	size_t len = (size_t) (end - start) + 1;
	char *out = (char *) mvk_malloc(NULL, len + 1);

	memcpy(out, start, len);
	out[len] = '\0';

	if ('?' != start[1] && '$' != start[1] && '#' != start[1] && 3 <= len && is_index_digit(out[len - 2]))
	{
		if (NULL != N)
			*N = out[len - 2] - '0';

		out[len - 2] = '}';
		out[len - 1] = '\0';
	}

	return out;
}

int mvk_strloc_cmp(const char *src, const mvk_strloc_t *loc, const char *text, size_t len)
{
	size_t loc_len = loc->r - loc->l + 1;

	if (loc_len < len)
		return -1;

	if (loc_len > len)
		return 1;

	int c = memcmp(src + loc->l, text, len);

	return 0 > c ? -1 : (0 < c ? 1 : 0);
}

/* One segment of a built-in macro name: a run of letters, digits and "_" (strict without
 * lower-case letters), or a non-empty quoted text. */
static const char *token_parse_macro_segment(const char *p, int *strict)
{
	if ('"' == *p)
	{
		const char *start = ++p;

		for (; '"' != *p; p++)
		{
			if ('\0' == *p)
				return NULL;

			if ('\\' == *p)
			{
				if ('\\' != p[1] && '"' != p[1])
					return NULL;
				p++;
			}
		}

		if (p == start)
			return NULL;

		*strict = 0;

		return p + 1;
	}

	const char *start = p;

	*strict = 1;

	for (;; p++)
	{
		if ('a' <= *p && *p <= 'z')
			*strict = 0;
		else if (!(('A' <= *p && *p <= 'Z') || is_digit(*p) || '_' == *p))
			break;
	}

	return p == start ? NULL : p;
}

/* a macro name from p; returns the character after the name, null when there is none */
static const char *token_parse_macro_name(const char *p)
{
	for (int first = 1;; first = 0)
	{
		int strict;

		if (NULL == (p = token_parse_macro_segment(p, &strict)))
			return NULL;

		if (first && !strict)
			return NULL;

		if (!strict || '.' != *p)
			return p;

		p++;
	}
}

static void set_loc(mvk_strloc_t *loc, size_t l, size_t r)
{
	loc->l = l;
	loc->r = r;
}

int mvk_token_parse_macro(const char *expression, const char *macro, mvk_token_t *token)
{
	const char *end = token_parse_macro_name(macro + 1);

	if (NULL == end || '}' != *end)
		return FAIL;

	token->type = MVK_TK_MACRO;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, end));
	set_loc(&token->data.macro.name, token->loc.l + 1, token->loc.r - 1);

	return SUCCEED;
}

int mvk_token_parse_lld_macro(const char *expression, const char *macro, mvk_token_t *token)
{
	size_t end = lld_macro_end(macro);

	if (0 == end)
		return FAIL;

	token->type = MVK_TK_LLD_MACRO;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, macro) + end);
	set_loc(&token->data.lld_macro.name, token->loc.l + 2, token->loc.r - 1);

	return SUCCEED;
}

int mvk_token_parse_objectid(const char *expression, const char *macro, mvk_token_t *token)
{
	const char *p = macro + 1;

	while (is_digit(*p))
		p++;

	if (p == macro + 1 || '}' != *p)
		return FAIL;

	token->type = MVK_TK_OBJECT_ID;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, p));
	set_loc(&token->data.objectid.name, token->loc.l + 1, token->loc.r - 1);

	return SUCCEED;
}

int mvk_token_parse_user_macro(const char *expression, const char *macro, mvk_token_t *token)
{
	int macro_end, context_start, context_end;

	if (SUCCEED != mvk_user_macro_parse(macro, &macro_end, &context_start, &context_end, NULL))
		return FAIL;

	size_t offset = offset_of(expression, macro), name_end = 2;

	while (SUCCEED == mvk_is_macro_char((unsigned char) macro[name_end]))
		name_end++;

	token->type = MVK_TK_USER_MACRO;
	set_loc(&token->loc, offset, offset + (size_t) macro_end);
	set_loc(&token->data.user_macro.name, offset + 2, offset + name_end - 1);

	if (0 == context_start)
		set_loc(&token->data.user_macro.context, 0, 0);
	else
		set_loc(&token->data.user_macro.context, offset + (size_t) context_start,
		        offset + (size_t) context_end);

	return SUCCEED;
}

static int token_parse_var_macro(const char *expression, const char *macro, mvk_token_t *token)
{
	const char *end = strchr(macro + 1, '}');

	if (NULL == end)
		return FAIL;

	token->type = MVK_TK_VAR_MACRO;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, end));
	set_loc(&token->data.var_macro.name, token->loc.l + 1, token->loc.r - 1);

	return SUCCEED;
}

static int token_parse_expression_macro(const char *expression, const char *macro, int search,
                                        mvk_token_t *token)
{
	const char *p = macro + 2;
	int quoted = 0;

	for (; quoted || '}' != *p; p++)
	{
		if ('\0' == *p)
			return FAIL;

		if (quoted)
		{
			if ('\\' == *p)
			{
				if ('\0' == *++p)
					return FAIL;
			}
			else if ('"' == *p)
				quoted = 0;
			continue;
		}

		if ('"' == *p)
		{
			quoted = 1;
		}
		else if ('{' == *p && '?' != p[1])
		{
			mvk_token_t inner;
			size_t at = offset_of(expression, p);

			/* macros inside may hold a "}" of their own: step over them whole */
			if (SUCCEED == mvk_token_find(expression, (int) at, &inner,
			                              search & ~MVK_TK_FIND_EXPR_MACRO) &&
			    at == inner.loc.l &&
			    0 != (inner.type & (MVK_TK_MACRO | MVK_TK_LLD_MACRO | MVK_TK_USER_MACRO |
			                        MVK_TK_SIMPLE_MACRO | MVK_TK_LLD_FUNC_MACRO)))
				p = expression + inner.loc.r;
		}
	}

	if (p == macro + 2)
		return FAIL;

	token->type = MVK_TK_EXPR_MACRO;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, p));
	set_loc(&token->data.expression_macro.expression, token->loc.l + 2, token->loc.r - 1);

	return SUCCEED;
}

/* a function call at p, optional spaces and "}"; fills the call's locations */
static const char *token_parse_function(const char *expression, const char *p, mvk_strloc_t *func,
                                        mvk_strloc_t *func_param)
{
	size_t open_pos, close_pos = 0;

	if (SUCCEED != mvk_function_validate(p, &open_pos, &close_pos, NULL, 0))
		return NULL;

	size_t offset = offset_of(expression, p);

	set_loc(func, offset, offset + close_pos);
	set_loc(func_param, offset + open_pos, offset + close_pos);

	for (p += close_pos + 1; ' ' == *p; p++)
		;

	return '}' == *p ? p : NULL;
}

/* After the ":" of a simple macro: an item key or a built-in macro, ".", a function
 * call and "}". A key directly followed by "(" swallowed the function name. */
static int token_parse_simple_macro_key(const char *expression, const char *macro, const char *key,
                                        mvk_token_t *token)
{
	const char *p = key, *key_end;
	mvk_token_t key_token;

	if (SUCCEED == mvk_parse_key(&p))
	{
		if ('(' == *p)
		{
			const char *dot = NULL;

			for (const char *q = key; q < p; q++)
			{
				if ('.' == *q)
					dot = q;
			}

			if (NULL == dot)
				return FAIL;

			p = dot;
		}
		key_end = p;
	}
	else if ('{' == *key && SUCCEED == mvk_token_parse_macro(expression, key, &key_token))
		key_end = expression + key_token.loc.r + 1;
	else
		return FAIL;

	if (key_end == key || '.' != *key_end)
		return FAIL;

	mvk_token_simple_macro_t *simple = &token->data.simple_macro;
	const char *end = token_parse_function(expression, key_end + 1, &simple->func, &simple->func_param);

	if (NULL == end)
		return FAIL;

	set_loc(&simple->key, offset_of(expression, key), offset_of(expression, key_end) - 1);
	token->type = MVK_TK_SIMPLE_MACRO;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, end));

	return SUCCEED;
}

static int token_parse_simple_macro(const char *expression, const char *macro, mvk_token_t *token)
{
	const char *p = macro + 1;

	while (SUCCEED == mvk_is_hostname_char((unsigned char) *p))
		p++;

	if (p == macro + 1 || ':' != *p)
		return FAIL;

	if (SUCCEED != token_parse_simple_macro_key(expression, macro, p + 1, token))
		return FAIL;

	set_loc(&token->data.simple_macro.host, offset_of(expression, macro) + 1,
	        offset_of(expression, p) - 1);

	return SUCCEED;
}

static int token_parse_func_macro(const char *expression, const char *macro, const char *func,
                                  const mvk_token_t *inner, int type, mvk_token_t *token)
{
	mvk_token_func_macro_t *data = &token->data.func_macro;
	const char *end = token_parse_function(expression, func, &data->func, &data->func_param);

	if (NULL == end)
		return FAIL;

	data->macro = inner->loc;
	token->type = type;
	set_loc(&token->loc, offset_of(expression, macro), offset_of(expression, end));

	return SUCCEED;
}

int mvk_token_parse_nested_macro(const char *expression, const char *macro, int search, mvk_token_t *token)
{
	const char *inner_start = macro + 1;
	mvk_token_t inner;
	int type, ret;

	if (0 != (search & MVK_TK_FIND_VAR_MACRO))
	{
		ret = token_parse_var_macro(expression, inner_start, &inner);
		type = MVK_TK_VAR_FUNC_MACRO;
	}
	else
	{
		switch (inner_start[1])
		{
		case '#':
			ret = mvk_token_parse_lld_macro(expression, inner_start, &inner);
			type = MVK_TK_LLD_FUNC_MACRO;
			break;
		case '?':
			if (0 == (search & MVK_TK_FIND_EXPR_MACRO))
				return FAIL;
			ret = token_parse_expression_macro(expression, inner_start, search, &inner);
			type = MVK_TK_FUNC_MACRO;
			break;
		case '$':
			ret = mvk_token_parse_user_macro(expression, inner_start, &inner);
			type = MVK_TK_USER_FUNC_MACRO;
			break;
		default:
			ret = mvk_token_parse_macro(expression, inner_start, &inner);
			type = MVK_TK_FUNC_MACRO;
		}
	}

	if (SUCCEED != ret)
		return FAIL;

	const char *after = expression + inner.loc.r + 1;

	if ('.' == *after)
		return token_parse_func_macro(expression, macro, after + 1, &inner, type, token);

	if (0 != (search & MVK_TK_FIND_SIMPLE_MACRO) && MVK_TK_LLD_MACRO != inner.type && ':' == *after)
	{
		if (SUCCEED != token_parse_simple_macro_key(expression, macro, after + 1, token))
			return FAIL;

		token->data.simple_macro.host = inner.loc;

		return SUCCEED;
	}

	return FAIL;
}

/* the next "{" at or after p, outside double quotes when asked; null at the end */
static const char *next_brace(const char *p, int skip_quoted)
{
	if (!skip_quoted)
		return strchr(p, '{');

	for (int quoted = 0; '\0' != *p; p++)
	{
		if ('"' == *p)
			quoted = !quoted;
		else if (quoted && '\\' == *p)
		{
			if ('\0' == *++p)
				return NULL;
		}
		else if (!quoted && '{' == *p)
			return p;
	}

	return NULL;
}

/* the first "$" and digit before limit (the end of the text when null) */
static const char *find_reference(const char **dollar, const char *limit, int *search)
{
	const char *p = *dollar;

	while (NULL != (p = strchr(p, '$')))
	{
		if (NULL != limit && p > limit)
			break;

		if (is_digit(p[1]))
			return p;

		p++;
	}

	if (NULL == p)
		*search &= ~MVK_TK_FIND_REFERENCES;
	else
		*dollar = p;

	return NULL;
}

static int token_parse_at(const char *expression, const char *brace, int search, mvk_token_t *token)
{
	if (0 != (search & MVK_TK_FIND_VAR_MACRO) && '{' != brace[1])
		return token_parse_var_macro(expression, brace, token);

	switch (brace[1])
	{
	case '$':
		return mvk_token_parse_user_macro(expression, brace, token);
	case '#':
		return mvk_token_parse_lld_macro(expression, brace, token);
	case '?':
		if (0 == (search & MVK_TK_FIND_EXPR_MACRO))
			return FAIL;
		return token_parse_expression_macro(expression, brace, search, token);
	case '{':
		return mvk_token_parse_nested_macro(expression, brace, search, token);
	default:
		if (is_digit(brace[1]) && SUCCEED == mvk_token_parse_objectid(expression, brace, token))
			return SUCCEED;

		if (SUCCEED == mvk_token_parse_macro(expression, brace, token))
			return SUCCEED;

		if (0 != (search & MVK_TK_FIND_SIMPLE_MACRO))
			return token_parse_simple_macro(expression, brace, token);

		return FAIL;
	}
}

int mvk_token_find(const char *expression, int pos, mvk_token_t *token, int search)
{
	const char *p = expression + pos, *dollar = p;

	for (;;)
	{
		const char *brace = next_brace(p, 0 != (search & MVK_TK_FIND_SKIP_QUOTED));

		if (0 != (search & MVK_TK_FIND_REFERENCES))
		{
			const char *reference = find_reference(&dollar, brace, &search);

			if (NULL != reference)
			{
				token->type = MVK_TK_REFERENCE;
				set_loc(&token->loc, offset_of(expression, reference),
				        offset_of(expression, reference) + 1);
				token->data.reference.index = reference[1] - '0';
				return SUCCEED;
			}
		}

		if (NULL == brace || '\0' == brace[1])
			return FAIL;

		if (SUCCEED == token_parse_at(expression, brace, search, token))
			return SUCCEED;

		p = brace + 1;
	}
}
