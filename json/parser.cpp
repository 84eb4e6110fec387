#include "json/parser.h"

#include "common/common.h"
#include "json/node.h"
#include "json/reader.h"

#include <stdio.h>
#include <string.h>

/* how much of the rest of the text an error message quotes */
static constexpr size_t error_quote_len = 128;

static const char *skip_space(const char *p)
{
	while (' ' == *p || '\t' == *p || '\r' == *p || '\n' == *p)
		p++;

	return p;
}

static int is_digit(char c)
{
	return '0' <= c && c <= '9';
}

size_t json_error(const char *message, const char *ptr, char **error)
{
	if (NULL == error)
		return 0;

	if (NULL == ptr)
		*error = mvk_strdup(*error, message);
	else if (strlen(ptr) <= error_quote_len)
		*error = mvk_dsprintf(*error, "%s at: '%s'", message, ptr);
	else
		*error = mvk_dsprintf(*error, "%s at: '%.*s...'", message, (int) error_quote_len, ptr);

	return 0;
}

static size_t json_parse_string(const char *start, char **str, char **error)
{
	const char *p = start + 1;

	for (; '"' != *p; p++)
	{
		if ('\0' == *p)
			return json_error("unexpected end of string data", NULL, error);

		if ('\\' == *p)
		{
			const char *escape = p + 1;
			unsigned char bytes[4];

			switch (*escape)
			{
			case '\0':
				return json_error("invalid escape sequence in string", p, error);
			case '"':
			case '/':
			case '\\':
			case 'b':
			case 'f':
			case 'n':
			case 'r':
			case 't':
				p++;
				break;
			case 'u':
				if (0 == mvk_json_decode_character(&escape, bytes))
					return json_error("invalid escape sequence in string", p, error);
				p = escape - 1;
				break;
			default:
				return json_error("invalid escape sequence in string data", p, error);
			}
		}
		else if (0x20 > (unsigned char) *p)
			return json_error("invalid control character in string data", p, error);
	}

	if (NULL != str)
	{
		size_t size = (size_t) (p - start);

		*str = (char *) mvk_malloc(NULL, size);

		if (NULL == json_copy_string(start, *str, size))
		{
			mvk_free(*str);
			return json_error("invalid string data", start, error);
		}
	}

	return (size_t) (p - start + 1);
}

static size_t json_parse_number(const char *start, double *number, char **error)
{
	const char *p = start;

	if ('-' == *p)
		p++;

	const char *integer = p;

	while (is_digit(*p))
		p++;

	if (integer == p || ('0' == *integer && 1 < p - integer))
		return json_error("invalid numeric value format", start, error);

	if ('.' == *p)
	{
		for (p++; is_digit(*p); p++)
			;
	}

	if ('e' == *p || 'E' == *p)
	{
		p++;

		if ('+' == *p || '-' == *p)
			p++;

		if ('\0' == *p)
			return json_error("unexpected end of numeric value", NULL, error);

		if (!is_digit(*p))
			return json_error("invalid power value of number in E notation", p, error);

		while (is_digit(*p))
			p++;
	}

	if (NULL != number)
		*number = atof(start);

	return (size_t) (p - start);
}

static size_t json_parse_literal(const char *start, const char *text, char **error)
{
	size_t len = strlen(text);

	if (0 != strncmp(start, text, len))
		return json_error("invalid literal value", start, error);

	return len;
}

size_t json_parse_value(const char *start, mvk_jsonobj_t *obj, int depth, char **error)
{
	if (MVK_JSON_MAX_DEPTH < depth)
	{
		char message[64];

		mvk_snprintf(message, sizeof(message), "JSON depth exceeds %d", MVK_JSON_MAX_DEPTH);
		return json_error(message, start, error);
	}

	const char *p = skip_space(start);
	size_t len;

	switch (*p)
	{
	case '\0':
		return json_error("unexpected end of object value", NULL, error);
	case '"':
	{
		char *string = NULL;

		if (0 != (len = json_parse_string(p, NULL != obj ? &string : NULL, error)) && NULL != obj)
			jsonobj_set_string(obj, string);
		break;
	}
	case '-':
	case '0':
	case '1':
	case '2':
	case '3':
	case '4':
	case '5':
	case '6':
	case '7':
	case '8':
	case '9':
	{
		double number = 0;

		if (0 != (len = json_parse_number(p, &number, error)) && NULL != obj)
			jsonobj_set_number(obj, number);
		break;
	}
	case '[':
		len = json_parse_array(p, obj, depth + 1, error);
		break;
	case '{':
		len = json_parse_object(p, obj, depth + 1, error);
		break;
	case 't':
		if (0 != (len = json_parse_literal(p, "true", error)) && NULL != obj)
			jsonobj_set_true(obj);
		break;
	case 'f':
		if (0 != (len = json_parse_literal(p, "false", error)) && NULL != obj)
			jsonobj_set_false(obj);
		break;
	case 'n':
		if (0 != (len = json_parse_literal(p, "null", error)) && NULL != obj)
			jsonobj_set_null(obj);
		break;
	default:
		return json_error("invalid JSON object value starting character", p, error);
	}

	if (0 == len)
		return 0;

	return (size_t) (p - start) + len;
}

/* The last occurrence of a repeated member name wins: the earlier member is freed and
 * its record takes the new name and value. */
static void object_add_member(mvk_jsonobj_t *obj, mvk_jsonobj_el_t *el)
{
	mvk_jsonobj_el_t *found;

	if (NULL != (found = (mvk_jsonobj_el_t *) mvk_hashset_search(&obj->data.object, el)))
	{
		jsonobj_el_clear(found);
		*found = *el;
		return;
	}

	mvk_hashset_insert(&obj->data.object, el, sizeof(*el));
}

size_t json_parse_object(const char *start, mvk_jsonobj_t *obj, int depth, char **error)
{
	if (NULL != obj)
		jsonobj_init(obj, MVK_JSON_TYPE_OBJECT);

	const char *p = skip_space(start + 1);

	if ('}' == *p)
		return (size_t) (p - start + 1);

	for (;;)
	{
		if ('"' != *p)
			return json_error("invalid object name", p, error);

		mvk_jsonobj_el_t el;
		size_t len;

		jsonobj_el_init(&el);

		if (0 == (len = json_parse_string(p, NULL != obj ? &el.name : NULL, error)))
			goto fail;

		p = skip_space(p + len);

		if (':' != *p)
		{
			json_error("invalid object name/value separator", p, error);
			goto fail;
		}

		if (0 == (len = json_parse_value(p + 1, NULL != obj ? &el.value : NULL, depth, error)))
			goto fail;

		p = skip_space(p + 1 + len);

		if (NULL != obj)
			object_add_member(obj, &el);

		if (',' == *p)
		{
			p = skip_space(p + 1);
			continue;
		}

		if ('}' == *p)
			break;

		return json_error("invalid object format, expected closing character '}'", p, error);
	fail:
		jsonobj_el_clear(&el);
		return 0;
	}

	return (size_t) (p - start + 1);
}

size_t json_parse_array(const char *start, mvk_jsonobj_t *obj, int depth, char **error)
{
	if (NULL != obj)
		jsonobj_init(obj, MVK_JSON_TYPE_ARRAY);

	const char *p = skip_space(start + 1);

	if (']' == *p)
		return (size_t) (p - start + 1);

	for (;;)
	{
		mvk_jsonobj_t *element = NULL;

		if (NULL != obj)
		{
			element = (mvk_jsonobj_t *) mvk_malloc(NULL, sizeof(mvk_jsonobj_t));
			jsonobj_init(element, MVK_JSON_TYPE_UNKNOWN);
		}

		size_t len = json_parse_value(p, element, depth, error);

		if (0 == len)
		{
			if (NULL != element)
			{
				mvk_jsonobj_clear(element);
				mvk_free(element);
			}
			return 0;
		}

		if (NULL != element)
			mvk_vector_jsonobj_ptr_append(&obj->data.array, element);

		p = skip_space(p + len);

		if (',' == *p)
		{
			p++;
			continue;
		}

		if (']' == *p)
			break;

		return json_error("invalid array format, expected closing character ']'", p, error);
	}

	return (size_t) (p - start + 1);
}

size_t mvk_json_validate(const char *start, char **error)
{
	const char *p = skip_space(start);
	size_t len;

	if ('[' == *p)
		len = json_parse_array(p, NULL, 0, error);
	else if ('{' == *p)
		len = json_parse_object(p, NULL, 0, error);
	else
		return json_error("invalid object format, expected opening character '{' or '['", p, error);

	if (0 == len)
		return 0;

	const char *rest = skip_space(p + len);

	if ('\0' != *rest)
		return json_error("invalid character following JSON object", rest, error);

	return len;
}
