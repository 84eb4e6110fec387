#include "json/jsonpath.h"

#include "common/common.h"
#include "common/numbers.h"
#include "json/writer.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

MVK_VECTOR_IMPL(jpi_value, mvk_jpi_value_t);

typedef struct
{
	int group;
	int precedence;
	const char *symbol;
} jsonpath_token_def_t;

/* indexed by token code; a smaller precedence number binds tighter */
static constexpr jsonpath_token_def_t jsonpath_tokens[] = {
    {MVK_JSONPATH_TOKEN_GROUP_NONE, 0, "?"},        {MVK_JSONPATH_TOKEN_GROUP_OPERAND, 0, "?"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERAND, 0, "?"},     {MVK_JSONPATH_TOKEN_GROUP_OPERAND, 0, "?"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERAND, 0, "?"},     {MVK_JSONPATH_TOKEN_GROUP_NONE, 0, "("},
    {MVK_JSONPATH_TOKEN_GROUP_NONE, 0, ")"},        {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 4, "+"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 4, "-"},   {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 3, "*"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 3, "/"},   {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 7, "=="},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 7, "!="},  {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 6, ">"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 6, ">="},  {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 6, "<"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 6, "<="},  {MVK_JSONPATH_TOKEN_GROUP_OPERATOR1, 2, "!"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 11, "&&"}, {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 12, "||"},
    {MVK_JSONPATH_TOKEN_GROUP_OPERATOR2, 7, "=~"},
};

static constexpr const char *root_error = "JSONPath query must start with the root object/element $.";

/* the functions callable as a dot step followed by "()" */
static constexpr struct
{
	const char *name;
	int type;
} jsonpath_functions[] = {
    {"min", MVK_JSONPATH_FUNCTION_MIN},     {"max", MVK_JSONPATH_FUNCTION_MAX},
    {"avg", MVK_JSONPATH_FUNCTION_AVG},     {"length", MVK_JSONPATH_FUNCTION_LENGTH},
    {"first", MVK_JSONPATH_FUNCTION_FIRST}, {"sum", MVK_JSONPATH_FUNCTION_SUM},
};

static const jsonpath_token_def_t *token_def(int type)
{
	if (0 > type || (int) ARRSIZE(jsonpath_tokens) <= type)
		return &jsonpath_tokens[0];

	return &jsonpath_tokens[type];
}

int jsonpath_token_group(int type)
{
	return token_def(type)->group;
}

int jsonpath_token_precedence(int type)
{
	return token_def(type)->precedence;
}

const char *jsonpath_token_symbol(int type)
{
	return token_def(type)->symbol;
}

int jsonpath_list_index(const mvk_jsonpath_list_node_t *node)
{
	int index;

	memcpy(&index, node->data, sizeof(index));

	return index;
}

const char *jsonpath_list_name(const mvk_jsonpath_list_node_t *node)
{
	return node->data;
}

int mvk_jsonpath_error(const char *path)
{
	if ('\0' != *path)
		mvk_set_json_strerror("unsupported construct in jsonpath starting with: \"%s\"", path);
	else
		mvk_set_json_strerror("jsonpath was unexpectedly terminated");

	return FAIL;
}

static int is_space(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

static const char *skip_spaces(const char *p)
{
	while (is_space(*p))
		p++;

	return p;
}

static int is_digit(char c)
{
	return '0' <= c && c <= '9';
}

static int is_name_char(char c)
{
	return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || is_digit(c) || '_' == c || '$' == c;
}

static void reserve_segments(mvk_jsonpath_t *jsonpath, int num)
{
	if (jsonpath->segments_num + num <= jsonpath->segments_alloc)
		return;

	int old_alloc = jsonpath->segments_alloc;

	if (old_alloc < num)
		jsonpath->segments_alloc = jsonpath->segments_num + num;
	else
		jsonpath->segments_alloc = old_alloc * 2;

	jsonpath->segments = (mvk_jsonpath_segment_t *) mvk_realloc(
	    jsonpath->segments, sizeof(mvk_jsonpath_segment_t) * (size_t) jsonpath->segments_alloc);

	memset(jsonpath->segments + old_alloc, 0,
	       sizeof(mvk_jsonpath_segment_t) * (size_t) (jsonpath->segments_alloc - old_alloc));
}

static void list_free(mvk_jsonpath_list_node_t *node)
{
	while (NULL != node)
	{
		mvk_jsonpath_list_node_t *next = node->next;

		mvk_free(node);
		node = next;
	}
}

static void token_free(mvk_jsonpath_token_t *token)
{
	mvk_free(token->text);

	if (NULL != token->path)
	{
		mvk_jsonpath_clear(token->path);
		mvk_free(token->path);
	}

	mvk_free(token);
}

static void tokens_free(mvk_vector_jsonpath_token_ptr_t *tokens)
{
	mvk_vector_jsonpath_token_ptr_clear_ext(tokens, token_free);
	mvk_vector_jsonpath_token_ptr_destroy(tokens);
}

static void segment_clear(mvk_jsonpath_segment_t *segment)
{
	switch (segment->type)
	{
	case MVK_JSONPATH_SEGMENT_MATCH_LIST:
		list_free(segment->data.list.values);
		break;
	case MVK_JSONPATH_SEGMENT_MATCH_EXPRESSION:
		tokens_free(&segment->data.expression.tokens);
		break;
	default:
		break;
	}
}

void mvk_jsonpath_clear(mvk_jsonpath_t *jsonpath)
{
	for (int i = 0; i < jsonpath->segments_num; i++)
		segment_clear(&jsonpath->segments[i]);

	mvk_free(jsonpath->segments);
}

static int list_has_name(const mvk_jsonpath_list_node_t *node, const char *name)
{
	for (; NULL != node; node = node->next)
	{
		if (0 == strcmp(jsonpath_list_name(node), name))
			return SUCCEED;
	}

	return FAIL;
}

static int list_has_index(const mvk_jsonpath_list_node_t *node, int index)
{
	for (; NULL != node; node = node->next)
	{
		if (jsonpath_list_index(node) == index)
			return SUCCEED;
	}

	return FAIL;
}

static void list_prepend_name(mvk_jsonpath_list_node_t **head, const char *name, size_t len)
{
	mvk_jsonpath_list_node_t *node =
	    (mvk_jsonpath_list_node_t *) mvk_malloc(NULL, sizeof(mvk_jsonpath_list_node_t) + len + 1);

	memcpy(node->data, name, len);
	node->data[len] = '\0';
	node->next = *head;
	*head = node;
}

static void list_prepend_index(mvk_jsonpath_list_node_t **head, int index)
{
	mvk_jsonpath_list_node_t *node =
	    (mvk_jsonpath_list_node_t *) mvk_malloc(NULL, sizeof(mvk_jsonpath_list_node_t) + sizeof(int));

	memcpy(node->data, &index, sizeof(index));
	node->next = *head;
	*head = node;
}

static int list_count(const mvk_jsonpath_list_node_t *node)
{
	int count = 0;

	for (; NULL != node; node = node->next)
		count++;

	return count;
}

/* fills the current segment with a list; a list of several entries selects several nodes */
static void set_list(mvk_jsonpath_t *jsonpath, int type, mvk_jsonpath_list_node_t *head)
{
	mvk_jsonpath_segment_t *segment = &jsonpath->segments[jsonpath->segments_num];

	segment->type = MVK_JSONPATH_SEGMENT_MATCH_LIST;
	segment->data.list.type = type;
	segment->data.list.values = head;

	if (1 < list_count(head))
		jsonpath->definite = 0;
}

/* Reads a quoted text from its opening quote; the other quote character is an ordinary
 * character inside, and only the two escapes of the quote and the backslash are known.
 * The decoded text goes to a heap buffer the caller frees. */
static int parse_quoted(const char *start, char **text, size_t *len, const char **next)
{
	char quote = *start;
	const char *p = start + 1;
	size_t offset = 0;
	char *out = (char *) mvk_malloc(NULL, strlen(start));

	for (; quote != *p; p++)
	{
		if ('\0' == *p || ('\\' == *p && '\\' != p[1] && quote != p[1]))
		{
			mvk_free(out);
			return mvk_jsonpath_error(p);
		}

		if ('\\' == *p)
			p++;

		out[offset++] = *p;
	}

	out[offset] = '\0';
	*text = out;
	*len = offset;
	*next = p + 1;

	return SUCCEED;
}

static int parse_names(const char *start, mvk_jsonpath_t *jsonpath, const char **next)
{
	mvk_jsonpath_list_node_t *head = NULL;
	int name_since_comma = 0;
	const char *p = start;

	for (;;)
	{
		if ('\'' == *p || '"' == *p)
		{
			char *name = NULL;
			size_t len = 0;

			const char *quote = p;

			if (SUCCEED != parse_quoted(p, &name, &len, &p))
				goto fail;

			if (0 == len)
			{
				mvk_free(name);
				mvk_jsonpath_error(quote);
				goto fail;
			}

			if (SUCCEED != list_has_name(head, name))
				list_prepend_name(&head, name, len);

			mvk_free(name);
			name_since_comma = 1;
		}
		else if (',' == *p)
		{
			if (0 == name_since_comma)
			{
				mvk_jsonpath_error(p);
				goto fail;
			}
			name_since_comma = 0;
			p++;
		}
		else if (' ' == *p || '\t' == *p)
		{
			p++;
		}
		else if (']' == *p)
		{
			if (0 == name_since_comma)
			{
				mvk_jsonpath_error(p);
				goto fail;
			}
			break;
		}
		else
		{
			mvk_jsonpath_error(p);
			goto fail;
		}
	}

	set_list(jsonpath, MVK_JSONPATH_LIST_NAME, head);

	jsonpath->segments_num++;
	*next = p;

	return SUCCEED;
fail:
	list_free(head);

	return FAIL;
}

/* a decimal index text, kept within the int range so that huge indexes simply match nothing */
static int index_value(const char *start, const char *end)
{
	long long value = 0;
	int negative = 0;

	if ('-' == *start)
	{
		negative = 1;
		start++;
	}

	for (; start < end; start++)
	{
		if (value <= (long long) INT_MAX + 1)
			value = value * 10 + (*start - '0');
	}

	if (negative)
		value = -value;

	if (value > INT_MAX)
		return INT_MAX;

	if (value < INT_MIN)
		return INT_MIN;

	return (int) value;
}

static int parse_indexes(const char *start, mvk_jsonpath_t *jsonpath, const char **next)
{
	mvk_jsonpath_segment_t *segment = &jsonpath->segments[jsonpath->segments_num];
	mvk_jsonpath_list_node_t *head = NULL;
	int comma_seen = 0, colon_seen = 0, numbers_since_separator = 0, start_given = 0;
	int range_start = 0, value = 0;
	const char *p = start;

	for (;;)
	{
		if (is_digit(*p) || '-' == *p)
		{
			const char *number = p;

			if ('-' == *p && !is_digit(*++p))
			{
				mvk_jsonpath_error(number);
				goto fail;
			}

			while (is_digit(*p))
				p++;

			if ('-' == *p)
			{
				mvk_jsonpath_error(p);
				goto fail;
			}

			/* a bound of a range is one number */
			if (0 != colon_seen && 0 != numbers_since_separator)
			{
				mvk_jsonpath_error(number);
				goto fail;
			}

			value = index_value(number, p);

			if (0 == comma_seen || SUCCEED != list_has_index(head, value))
				list_prepend_index(&head, value);

			numbers_since_separator++;
		}
		else if (',' == *p)
		{
			if (0 != colon_seen || 0 == numbers_since_separator)
			{
				mvk_jsonpath_error(p);
				goto fail;
			}
			comma_seen = 1;
			numbers_since_separator = 0;
			p++;
		}
		else if (':' == *p)
		{
			if (0 != colon_seen || 0 != comma_seen || 1 < numbers_since_separator)
			{
				mvk_jsonpath_error(p);
				goto fail;
			}
			colon_seen = 1;
			start_given = numbers_since_separator;
			if (0 != start_given)
				range_start = jsonpath_list_index(head);
			numbers_since_separator = 0;
			p++;
		}
		else if (' ' == *p || '\t' == *p)
		{
			p++;
		}
		else if (']' == *p)
		{
			break;
		}
		else
		{
			mvk_jsonpath_error(p);
			goto fail;
		}
	}

	if (0 != colon_seen)
	{
		segment->type = MVK_JSONPATH_SEGMENT_MATCH_RANGE;
		segment->data.range.flags = 0;
		segment->data.range.start = 0;
		segment->data.range.end = 0;

		if (0 != start_given)
		{
			segment->data.range.flags |= MVK_JSONPATH_RANGE_START;
			segment->data.range.start = range_start;
		}

		if (0 != numbers_since_separator)
		{
			segment->data.range.flags |= MVK_JSONPATH_RANGE_END;
			segment->data.range.end = value;
		}

		list_free(head);
		jsonpath->definite = 0;
	}
	else
	{
		if (0 == numbers_since_separator)
		{
			mvk_jsonpath_error(p);
			goto fail;
		}

		set_list(jsonpath, MVK_JSONPATH_LIST_INDEX, head);
	}

	jsonpath->segments_num++;
	*next = p;

	return SUCCEED;
fail:
	list_free(head);

	return FAIL;
}

/* Number constant of a filter: an optional minus and a number; the C library must read
 * exactly that text and the value must be finite. */
static int parse_number(const char *start, size_t *len)
{
	const char *p = '-' == *start ? start + 1 : start;
	int number_len;

	if (SUCCEED != mvk_number_parse(p, &number_len))
		return FAIL;

	p += number_len;

	char *end;
	double value = strtod(start, &end);

	if (end != p || DBL_MAX < fabs(value))
		return FAIL;

	*len = (size_t) (p - start);

	return SUCCEED;
}

/* One step of a path operand: a dot name, or a bracketed index or quoted name. */
static int path_operand_next(const char *start, const char **next)
{
	const char *p = start;

	if ('.' == *p)
	{
		const char *name = ++p;

		while (is_name_char(*p))
			p++;

		if (p == name)
			return mvk_jsonpath_error(start);

		*next = p;

		return SUCCEED;
	}

	p = skip_spaces(p + 1);

	if (is_digit(*p))
	{
		while (is_digit(*p))
			p++;
	}
	else if ('\'' == *p || '"' == *p)
	{
		const char *end = strchr(p + 1, *p);

		if (NULL == end)
			return mvk_jsonpath_error(start);

		p = end + 1;
	}
	else
		return mvk_jsonpath_error(start);

	p = skip_spaces(p);

	if (']' != *p)
		return mvk_jsonpath_error(start);

	*next = p + 1;

	return SUCCEED;
}

static int parse_path_operand(const char *start, mvk_jsonpath_token_t *token, const char **next)
{
	const char *p = start + 1;

	while ('.' == *p || '[' == *p)
	{
		if (SUCCEED != path_operand_next(p, &p))
			return FAIL;
	}

	size_t len = (size_t) (p - start);
	char *text = (char *) mvk_malloc(NULL, len + 1);
	mvk_jsonpath_t path;

	memcpy(text, start, len);
	text[len] = '\0';
	text[0] = '$';

	if (SUCCEED != mvk_jsonpath_compile(text, &path))
	{
		mvk_free(text);
		return FAIL;
	}

	text[0] = *start;
	token->text = text;
	token->path = (mvk_jsonpath_t *) mvk_malloc(NULL, sizeof(mvk_jsonpath_t));
	*token->path = path;
	*next = p;

	return SUCCEED;
}

static int parse_string_constant(const char *start, mvk_jsonpath_token_t *token, const char **next)
{
	size_t len;

	return parse_quoted(start, &token->text, &len, next);
}

/* Reads the token at p into a new token record; prev_group tells a binary minus from
 * the sign of a number. */
static int next_token(const char *p, int prev_group, mvk_jsonpath_token_t **token_out, const char **next)
{
	mvk_jsonpath_token_t token = {0, NULL, NULL};
	const char *start = p = skip_spaces(p);
	int ret = SUCCEED;

	switch (*p)
	{
	case '!':
		if ('=' == p[1])
		{
			token.type = MVK_JSONPATH_TOKEN_OP_NE;
			p += 2;
		}
		else
		{
			token.type = MVK_JSONPATH_TOKEN_OP_NOT;
			p++;
		}
		break;
	case '\'':
	case '"':
		token.type = MVK_JSONPATH_TOKEN_CONST_STR;
		ret = parse_string_constant(p, &token, &p);
		break;
	case '$':
		token.type = MVK_JSONPATH_TOKEN_PATH_ABSOLUTE;
		ret = parse_path_operand(p, &token, &p);
		break;
	case '@':
		token.type = MVK_JSONPATH_TOKEN_PATH_RELATIVE;
		ret = parse_path_operand(p, &token, &p);
		break;
	case '&':
		if ('&' != p[1])
			return mvk_jsonpath_error(start);
		token.type = MVK_JSONPATH_TOKEN_OP_AND;
		p += 2;
		break;
	case '|':
		if ('|' != p[1])
			return mvk_jsonpath_error(start);
		token.type = MVK_JSONPATH_TOKEN_OP_OR;
		p += 2;
		break;
	case '(':
		token.type = MVK_JSONPATH_TOKEN_PAREN_LEFT;
		p++;
		break;
	case ')':
		token.type = MVK_JSONPATH_TOKEN_PAREN_RIGHT;
		p++;
		break;
	case '*':
		token.type = MVK_JSONPATH_TOKEN_OP_MULT;
		p++;
		break;
	case '+':
		token.type = MVK_JSONPATH_TOKEN_OP_PLUS;
		p++;
		break;
	case '/':
		token.type = MVK_JSONPATH_TOKEN_OP_DIV;
		p++;
		break;
	case '<':
	case '>':
		if ('=' == p[1])
		{
			token.type = '<' == *p ? MVK_JSONPATH_TOKEN_OP_LE : MVK_JSONPATH_TOKEN_OP_GE;
			p += 2;
		}
		else
		{
			token.type = '<' == *p ? MVK_JSONPATH_TOKEN_OP_LT : MVK_JSONPATH_TOKEN_OP_GT;
			p++;
		}
		break;
	case '=':
		if ('=' == p[1])
			token.type = MVK_JSONPATH_TOKEN_OP_EQ;
		else if ('~' == p[1])
			token.type = MVK_JSONPATH_TOKEN_OP_REGEXP;
		else
			return mvk_jsonpath_error(start);
		p += 2;
		break;
	default:
		if ('-' == *p && MVK_JSONPATH_TOKEN_GROUP_OPERAND == prev_group)
		{
			token.type = MVK_JSONPATH_TOKEN_OP_MINUS;
			p++;
		}
		else if ('-' == *p || is_digit(*p))
		{
			size_t len;

			if (SUCCEED != parse_number(p, &len))
				return mvk_jsonpath_error(start);

			token.type = MVK_JSONPATH_TOKEN_CONST_NUM;
			token.text = (char *) mvk_malloc(NULL, len + 1);
			memcpy(token.text, p, len);
			token.text[len] = '\0';
			p += len;
		}
		else
			return mvk_jsonpath_error(start);
	}

	if (SUCCEED != ret)
		return FAIL;

	*token_out = (mvk_jsonpath_token_t *) mvk_malloc(NULL, sizeof(mvk_jsonpath_token_t));
	**token_out = token;
	*next = p;

	return SUCCEED;
}

/* A symbolic run of the postfix filter that finds an equality between a relative path
 * and a constant, alone or as a conjunct of "&&", which a filter index can serve. */
static void prepare_index(mvk_jsonpath_expression_t *expression)
{
	mvk_vector_jpi_value_t stack;

	mvk_vector_jpi_value_create(&stack);

	for (int i = 0; i < expression->tokens.values_num; i++)
	{
		mvk_jsonpath_token_t *token = expression->tokens.values[i];
		mvk_jpi_value_t value = {MVK_JSONPATH_JPI_OTHER, NULL, NULL};

		switch (token->type)
		{
		case MVK_JSONPATH_TOKEN_PATH_ABSOLUTE:
			mvk_vector_jpi_value_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_PATH_RELATIVE:
			value.type = MVK_JSONPATH_JPI_RELATIVE_PATH;
			value.path = token;
			mvk_vector_jpi_value_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_CONST_STR:
		case MVK_JSONPATH_TOKEN_CONST_NUM:
			value.type = MVK_JSONPATH_JPI_CONST;
			value.value = token;
			mvk_vector_jpi_value_append(&stack, value);
			continue;
		case MVK_JSONPATH_TOKEN_OP_NOT:
			if (0 == stack.values_num)
				goto out;
			stack.values[stack.values_num - 1] = value;
			continue;
		default:
			break;
		}

		if (2 > stack.values_num)
			goto out;

		mvk_jpi_value_t right = stack.values[--stack.values_num];
		mvk_jpi_value_t *left = &stack.values[stack.values_num - 1];

		if (MVK_JSONPATH_TOKEN_OP_EQ == token->type)
		{
			if (MVK_JSONPATH_JPI_RELATIVE_PATH == left->type &&
			    MVK_JSONPATH_JPI_CONST == right.type)
			{
				left->type = MVK_JSONPATH_JPI_INDEXABLE;
				left->value = right.value;
			}
			else if (MVK_JSONPATH_JPI_CONST == left->type &&
			         MVK_JSONPATH_JPI_RELATIVE_PATH == right.type)
			{
				left->type = MVK_JSONPATH_JPI_INDEXABLE;
				left->path = right.path;
			}
			else
				*left = value;
		}
		else if (MVK_JSONPATH_TOKEN_OP_AND == token->type)
		{
			int l = MVK_JSONPATH_JPI_RELATIVE_PATH == left->type ? MVK_JSONPATH_JPI_OTHER
			                                                     : left->type;
			int r = MVK_JSONPATH_JPI_RELATIVE_PATH == right.type ? MVK_JSONPATH_JPI_OTHER
			                                                     : right.type;

			if (MVK_JSONPATH_JPI_INDEXABLE == l &&
			    (MVK_JSONPATH_JPI_INDEXABLE == r || MVK_JSONPATH_JPI_OTHER == r))
				continue;

			if (MVK_JSONPATH_JPI_OTHER == l && MVK_JSONPATH_JPI_INDEXABLE == r)
				*left = right;
			else
				*left = value;
		}
		else
			*left = value;
	}

	if (1 == stack.values_num && MVK_JSONPATH_JPI_INDEXABLE == stack.values[0].type)
	{
		expression->relative_path = stack.values[0].path;
		expression->value = stack.values[0].value;
	}
out:
	mvk_vector_jpi_value_destroy(&stack);
}

static void move_top(mvk_vector_jsonpath_token_ptr_t *stack, mvk_vector_jsonpath_token_ptr_t *output)
{
	mvk_vector_jsonpath_token_ptr_append(output, stack->values[--stack->values_num]);
}

/* A filter from the "(" after "?": tokens into postfix order by precedence, every
 * operator associating to the left. */
static int parse_expression(const char *start, mvk_jsonpath_t *jsonpath, const char **next)
{
	mvk_jsonpath_segment_t *segment = &jsonpath->segments[jsonpath->segments_num];
	mvk_vector_jsonpath_token_ptr_t output, stack;
	int depth = 1, prev_group = MVK_JSONPATH_TOKEN_GROUP_NONE;
	const char *p = start + 1;

	mvk_vector_jsonpath_token_ptr_create(&output);
	mvk_vector_jsonpath_token_ptr_create(&stack);

	for (;;)
	{
		mvk_jsonpath_token_t *token = NULL;
		const char *token_start = skip_spaces(p);

		if (SUCCEED != next_token(p, prev_group, &token, &p))
			goto fail;

		int group = jsonpath_token_group(token->type);

		if (MVK_JSONPATH_TOKEN_PAREN_LEFT == token->type)
		{
			depth++;
			mvk_vector_jsonpath_token_ptr_append(&stack, token);
			prev_group = MVK_JSONPATH_TOKEN_GROUP_NONE;
			continue;
		}

		if (MVK_JSONPATH_TOKEN_PAREN_RIGHT == token->type)
		{
			token_free(token);

			if (MVK_JSONPATH_TOKEN_GROUP_OPERAND != prev_group)
			{
				mvk_jsonpath_error(token_start);
				goto fail;
			}

			if (0 == --depth)
				break;

			while (MVK_JSONPATH_TOKEN_PAREN_LEFT != stack.values[stack.values_num - 1]->type)
				move_top(&stack, &output);

			token_free(stack.values[--stack.values_num]);
			prev_group = MVK_JSONPATH_TOKEN_GROUP_OPERAND;
			continue;
		}

		if (MVK_JSONPATH_TOKEN_GROUP_OPERAND == group)
		{
			if (MVK_JSONPATH_TOKEN_GROUP_OPERAND == prev_group)
			{
				token_free(token);
				mvk_jsonpath_error(token_start);
				goto fail;
			}
			mvk_vector_jsonpath_token_ptr_append(&stack, token);
			prev_group = group;
			continue;
		}

		if ((MVK_JSONPATH_TOKEN_GROUP_OPERATOR2 == group &&
		     MVK_JSONPATH_TOKEN_GROUP_OPERAND != prev_group) ||
		    (MVK_JSONPATH_TOKEN_GROUP_OPERATOR1 == group &&
		     MVK_JSONPATH_TOKEN_GROUP_OPERAND == prev_group))
		{
			token_free(token);
			mvk_jsonpath_error(token_start);
			goto fail;
		}

		while (0 < stack.values_num)
		{
			const mvk_jsonpath_token_t *top = stack.values[stack.values_num - 1];

			if (MVK_JSONPATH_TOKEN_PAREN_LEFT == top->type ||
			    jsonpath_token_precedence(top->type) > jsonpath_token_precedence(token->type))
				break;

			move_top(&stack, &output);
		}

		mvk_vector_jsonpath_token_ptr_append(&stack, token);
		prev_group = group;
	}

	while (0 < stack.values_num)
		move_top(&stack, &output);

	mvk_vector_jsonpath_token_ptr_destroy(&stack);

	segment->type = MVK_JSONPATH_SEGMENT_MATCH_EXPRESSION;
	segment->data.expression.tokens = output;
	segment->data.expression.relative_path = NULL;
	segment->data.expression.value = NULL;

	if (1 == jsonpath->definite)
		prepare_index(&segment->data.expression);

	jsonpath->definite = 0;
	jsonpath->segments_num++;
	*next = p;

	return SUCCEED;
fail:
	tokens_free(&output);
	tokens_free(&stack);

	return FAIL;
}

static int parse_bracket_segment(const char *start, mvk_jsonpath_t *jsonpath, const char **next)
{
	const char *p = skip_spaces(start);
	int ret;

	switch (*p)
	{
	case '?':
		if ('(' != p[1])
			return mvk_jsonpath_error(p + 1);
		ret = parse_expression(p + 1, jsonpath, &p);
		break;
	case '*':
		jsonpath->segments[jsonpath->segments_num++].type = MVK_JSONPATH_SEGMENT_MATCH_ALL;
		jsonpath->definite = 0;
		p++;
		ret = SUCCEED;
		break;
	case '\'':
	case '"':
		ret = parse_names(p, jsonpath, &p);
		break;
	default:
		if (!is_digit(*p) && ':' != *p && '-' != *p)
			return mvk_jsonpath_error(p);
		ret = parse_indexes(p, jsonpath, &p);
	}

	if (SUCCEED != ret)
		return FAIL;

	p = skip_spaces(p);

	if (']' != *p)
		return mvk_jsonpath_error(p);

	*next = p + 1;

	return SUCCEED;
}

static int parse_dot_segment(const char *start, mvk_jsonpath_t *jsonpath, const char **next)
{
	mvk_jsonpath_segment_t *segment = &jsonpath->segments[jsonpath->segments_num];
	const char *p = start;

	if ('*' == *p)
	{
		segment->type = MVK_JSONPATH_SEGMENT_MATCH_ALL;
		jsonpath->definite = 0;
		jsonpath->segments_num++;
		*next = p + 1;

		return SUCCEED;
	}

	while (is_name_char(*p))
		p++;

	size_t len = (size_t) (p - start);

	if ('(' == *p)
	{
		const char *q = skip_spaces(p + 1);

		if (')' == *q)
		{
			for (const auto &function : jsonpath_functions)
			{
				if (strlen(function.name) != len || 0 != strncmp(function.name, start, len))
					continue;

				segment->type = MVK_JSONPATH_SEGMENT_FUNCTION;
				segment->data.function.type = function.type;

				if (MVK_JSONPATH_FUNCTION_FIRST == function.type)
					jsonpath->first_match = 1;

				jsonpath->segments_num++;
				*next = q + 1;

				return SUCCEED;
			}

			return mvk_jsonpath_error(start);
		}
	}

	if (0 == len)
		return mvk_jsonpath_error(start);

	segment->type = MVK_JSONPATH_SEGMENT_MATCH_LIST;
	segment->data.list.type = MVK_JSONPATH_LIST_NAME;
	segment->data.list.values = NULL;
	list_prepend_name(&segment->data.list.values, start, len);
	jsonpath->segments_num++;
	*next = p;

	return SUCCEED;
}

int mvk_jsonpath_compile(const char *path, mvk_jsonpath_t *jsonpath)
{
	mvk_jsonpath_t compiled = {NULL, 0, 0, 1, 0};
	const char *p = path + 1;

	if ('$' != path[0] || '\0' == path[1])
	{
		mvk_set_json_strerror("%s", root_error);
		return FAIL;
	}

	reserve_segments(&compiled, 4);

	while ('\0' != *p)
	{
		int ret, prev_function = 0 < compiled.segments_num &&
		                         MVK_JSONPATH_SEGMENT_FUNCTION ==
		                             compiled.segments[compiled.segments_num - 1].type;
		const char *step = p;

		reserve_segments(&compiled, 1);

		switch (*p)
		{
		case '[':
			ret = parse_bracket_segment(p + 1, &compiled, &p);
			break;
		case '~':
			compiled.segments[compiled.segments_num].type = MVK_JSONPATH_SEGMENT_FUNCTION;
			compiled.segments[compiled.segments_num].data.function.type =
			    MVK_JSONPATH_FUNCTION_NAME;
			compiled.segments_num++;
			p++;
			ret = SUCCEED;
			break;
		case '.':
			if ('.' == *++p)
			{
				compiled.segments[compiled.segments_num].detached = 1;
				compiled.definite = 0;
				p++;
			}

			step = p;

			if ('[' == *p)
				ret = parse_bracket_segment(p + 1, &compiled, &p);
			else if ('\0' == *p || '.' == *p)
				ret = mvk_jsonpath_error(p);
			else
				ret = parse_dot_segment(p, &compiled, &p);
			break;
		default:
			ret = mvk_jsonpath_error(p);
		}

		if (SUCCEED != ret)
			goto fail;

		/* a function works on the results so far: nothing may select after it */
		if (prev_function &&
		    MVK_JSONPATH_SEGMENT_FUNCTION != compiled.segments[compiled.segments_num - 1].type)
		{
			mvk_jsonpath_error(step);
			goto fail;
		}
	}

	compiled.first_match |= compiled.definite;
	*jsonpath = compiled;

	return SUCCEED;
fail:
	mvk_jsonpath_clear(&compiled);

	return FAIL;
}
