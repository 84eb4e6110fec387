#include "json/reader.h"

#include "common/common.h"
#include "common/hex.h"
#include "json/parser.h"

#include <string.h>

/* decoded member names longer than this are not looked at by name */
static constexpr size_t pair_name_len = 2048;

static const char *skip_space(const char *p)
{
	while (' ' == *p || '\t' == *p || '\r' == *p || '\n' == *p)
		p++;

	return p;
}

static mvk_json_type_t __mvk_json_type(const char *p)
{
	if ('"' == *p)
		return MVK_JSON_TYPE_STRING;
	if ('-' == *p || ('0' <= *p && *p <= '9'))
		return MVK_JSON_TYPE_INT;
	if ('[' == *p)
		return MVK_JSON_TYPE_ARRAY;
	if ('{' == *p)
		return MVK_JSON_TYPE_OBJECT;
	if (0 == strncmp(p, "null", 4))
		return MVK_JSON_TYPE_NULL;
	if (0 == strncmp(p, "true", 4))
		return MVK_JSON_TYPE_TRUE;
	if (0 == strncmp(p, "false", 5))
		return MVK_JSON_TYPE_FALSE;

	mvk_set_json_strerror("invalid type of JSON value \"%.64s\"", p);

	return MVK_JSON_TYPE_UNKNOWN;
}

static const char *__mvk_json_rbracket(const char *p)
{
	if ('{' != *p && '[' != *p)
		return NULL;

	char rbracket = ('{' == *p ? '}' : ']');
	int level = 0, in_string = 0;

	for (; '\0' != *p; p++)
	{
		if ('"' == *p)
		{
			in_string = !in_string;
		}
		else if (in_string)
		{
			if ('\\' == *p)
			{
				if ('\0' == p[1])
					return NULL;
				p++;
			}
		}
		else if ('{' == *p || '[' == *p)
		{
			level++;
		}
		else if ('}' == *p || ']' == *p)
		{
			if (0 == --level)
				return rbracket == *p ? p : NULL;
		}
	}

	return NULL;
}

static int mvk_is_valid_json_hex(const char *p)
{
	for (int i = 0; i < 4; i++)
	{
		if (-1 == mvk_hex_digit_value((unsigned char) p[i]))
			return 0;
	}

	return 1;
}

/* only ever given digits that mvk_is_valid_json_hex has passed */
static unsigned int mvk_hex2num(char c)
{
	return (unsigned int) mvk_hex_digit_value((unsigned char) c);
}

static unsigned int hex4(const char *p)
{
	return mvk_hex2num(p[0]) << 12 | mvk_hex2num(p[1]) << 8 | mvk_hex2num(p[2]) << 4 | mvk_hex2num(p[3]);
}

struct simple_escape
{
	char escape;
	unsigned char byte;
};

static constexpr simple_escape simple_escapes[] = {
    {'"', 0x22}, {'/', 0x2f}, {'\\', 0x5c}, {'b', 0x08}, {'f', 0x0c}, {'n', 0x0a}, {'r', 0x0d}, {'t', 0x09},
};

unsigned int mvk_json_decode_character(const char **p, unsigned char *bytes)
{
	const char *ptr = *p;

	for (const simple_escape &e : simple_escapes)
	{
		if (e.escape == *ptr)
		{
			bytes[0] = e.byte;
			*p = ptr + 1;
			return 1;
		}
	}

	if ('u' != *ptr || !mvk_is_valid_json_hex(ptr + 1))
		return 0;

	unsigned int code = hex4(ptr + 1), len;

	ptr += 5;

	if (code < 0x80)
	{
		bytes[0] = (unsigned char) code;
		len = 1;
	}
	else if (code < 0x800)
	{
		bytes[0] = (unsigned char) (0xc0 | code >> 6);
		bytes[1] = (unsigned char) (0x80 | (code & 0x3f));
		len = 2;
	}
	else if (code < 0xd800 || code >= 0xe000)
	{
		bytes[0] = (unsigned char) (0xe0 | code >> 12);
		bytes[1] = (unsigned char) (0x80 | ((code >> 6) & 0x3f));
		bytes[2] = (unsigned char) (0x80 | (code & 0x3f));
		len = 3;
	}
	else if (code <= 0xdbff)
	{
		/* a high surrogate half means something only with its low half right after it */
		if ('\\' != ptr[0] || 'u' != ptr[1] || !mvk_is_valid_json_hex(ptr + 2))
			return 0;

		unsigned int low = hex4(ptr + 2);

		if (low < 0xdc00 || low > 0xdfff)
			return 0;

		ptr += 6;

		unsigned int c = 0x10000 + ((code & 0x3ff) << 10 | (low & 0x3ff));

		bytes[0] = (unsigned char) (0xf0 | c >> 18);
		bytes[1] = (unsigned char) (0x80 | ((c >> 12) & 0x3f));
		bytes[2] = (unsigned char) (0x80 | ((c >> 6) & 0x3f));
		bytes[3] = (unsigned char) (0x80 | (c & 0x3f));
		len = 4;
	}
	else
		return 0;

	*p = ptr;

	return len;
}

const char *json_copy_string(const char *p, char *out, size_t size)
{
	if (0 == size)
		return NULL;

	size_t written = 0;

	for (p++; '\0' != *p;)
	{
		if ('"' == *p)
		{
			out[written] = '\0';
			return p + 1;
		}

		if ('\\' == *p)
		{
			unsigned char bytes[4];
			unsigned int n;

			p++;

			if (0 == (n = mvk_json_decode_character(&p, bytes)) || written + n >= size)
				return NULL;

			memcpy(out + written, bytes, n);
			written += n;
			continue;
		}

		if (written + 1 >= size)
			return NULL;

		out[written++] = *p++;
	}

	return NULL;
}

static const char *mvk_json_copy_unquoted_value(const char *p, size_t len, char *out, size_t size)
{
	if (size < len + 1)
		return NULL;

	memcpy(out, p, len);
	out[len] = '\0';

	return p + len;
}

int mvk_json_open(const char *buffer, mvk_json_brackets_t *jp)
{
	const char *start = skip_space(buffer);

	if ('\0' == *start)
		return FAIL;

	char *error = NULL;
	size_t len = mvk_json_validate(start, &error);

	if (0 == len)
	{
		if (NULL != error)
			mvk_set_json_strerror("cannot parse as a valid JSON object: %s", error);
		else
			mvk_set_json_strerror("cannot parse as a valid JSON object \"%.64s\"", start);

		mvk_free(error);
		return FAIL;
	}

	jp->start = start;
	jp->end = start + len - 1;

	return SUCCEED;
}

const char *mvk_json_next(const mvk_json_brackets_t *jp, const char *p)
{
	if (1 == jp->end - jp->start)
		return NULL;

	if (NULL == p)
	{
		p = skip_space(jp->start + 1);
		return p == jp->end ? NULL : p;
	}

	int level = 0, in_string = 0;

	for (; p <= jp->end; p++)
	{
		if ('"' == *p)
		{
			in_string = !in_string;
		}
		else if (in_string)
		{
			if ('\\' == *p)
				p++;
		}
		else if ('{' == *p || '[' == *p)
		{
			level++;
		}
		else if ('}' == *p || ']' == *p)
		{
			if (0 == level)
				return NULL;
			level--;
		}
		else if (',' == *p && 0 == level)
		{
			return skip_space(p + 1);
		}
	}

	return NULL;
}

/* the type and text length of a scalar value, 0 for a container or a malformed value */
static size_t measure_scalar(const char *p, mvk_json_type_t *jtype)
{
	*jtype = __mvk_json_type(p);

	if (MVK_JSON_TYPE_UNKNOWN == *jtype || MVK_JSON_TYPE_ARRAY == *jtype ||
	    MVK_JSON_TYPE_OBJECT == *jtype)
		return 0;

	return json_parse_value(p, NULL, 0, NULL);
}

const char *mvk_json_decodevalue(const char *p, char *string, size_t size, mvk_json_type_t *type)
{
	mvk_json_type_t jtype;
	size_t len = measure_scalar(p, &jtype);

	if (0 == len)
		return NULL;

	if (NULL != type)
		*type = jtype;

	switch (jtype)
	{
	case MVK_JSON_TYPE_STRING:
		return json_copy_string(p, string, size);
	case MVK_JSON_TYPE_NULL:
		if (0 == size)
			return NULL;
		*string = '\0';
		return p + len;
	default:
		return mvk_json_copy_unquoted_value(p, len, string, size);
	}
}

const char *mvk_json_decodevalue_dyn(const char *p, char **string, size_t *string_alloc,
                                     mvk_json_type_t *type)
{
	mvk_json_type_t jtype;
	size_t len = measure_scalar(p, &jtype);

	if (0 == len)
		return NULL;

	/* decoding never makes a value longer than its text */
	if (*string_alloc <= len)
	{
		*string_alloc = len + 1;
		*string = (char *) mvk_realloc(*string, *string_alloc);
	}

	return mvk_json_decodevalue(p, *string, *string_alloc, type);
}

const char *mvk_json_next_value(const mvk_json_brackets_t *jp, const char *p, char *string, size_t len,
                                mvk_json_type_t *type)
{
	if (NULL == (p = mvk_json_next(jp, p)))
		return NULL;

	return mvk_json_decodevalue(p, string, len, type);
}

const char *mvk_json_next_value_dyn(const mvk_json_brackets_t *jp, const char *p, char **string,
                                    size_t *string_alloc, mvk_json_type_t *type)
{
	if (NULL == (p = mvk_json_next(jp, p)))
		return NULL;

	return mvk_json_decodevalue_dyn(p, string, string_alloc, type);
}

const char *mvk_json_pair_next(const mvk_json_brackets_t *jp, const char *p, char *name, size_t len)
{
	if (NULL == (p = mvk_json_next(jp, p)))
		return NULL;

	if (MVK_JSON_TYPE_STRING != __mvk_json_type(p))
		return NULL;

	if (NULL == (p = json_copy_string(p, name, len)))
		return NULL;

	p = skip_space(p);

	if (':' != *p)
		return NULL;

	return skip_space(p + 1);
}

const char *mvk_json_pair_by_name(const mvk_json_brackets_t *jp, const char *name)
{
	char buffer[pair_name_len];
	const char *p = NULL;

	while (NULL != (p = mvk_json_pair_next(jp, p, buffer, sizeof(buffer))))
	{
		if (0 == strcmp(name, buffer))
			return p;
	}

	mvk_set_json_strerror("cannot find pair with name \"%s\"", name);

	return NULL;
}

int mvk_json_value_by_name(const mvk_json_brackets_t *jp, const char *name, char *string, size_t len,
                           mvk_json_type_t *type)
{
	const char *p;

	if (NULL == (p = mvk_json_pair_by_name(jp, name)))
		return FAIL;

	if (NULL == mvk_json_decodevalue(p, string, len, type))
		return FAIL;

	return SUCCEED;
}

int mvk_json_value_by_name_dyn(const mvk_json_brackets_t *jp, const char *name, char **string,
                               size_t *string_alloc, mvk_json_type_t *type)
{
	const char *p;

	if (NULL == (p = mvk_json_pair_by_name(jp, name)))
		return FAIL;

	if (NULL == mvk_json_decodevalue_dyn(p, string, string_alloc, type))
		return FAIL;

	return SUCCEED;
}

int mvk_json_brackets_open(const char *p, mvk_json_brackets_t *jp)
{
	const char *end;

	if (NULL == (end = __mvk_json_rbracket(p)))
	{
		mvk_set_json_strerror("cannot open JSON object or array \"%.64s\"", p);
		return FAIL;
	}

	jp->start = p;
	jp->end = end;

	return SUCCEED;
}

int mvk_json_brackets_by_name(const mvk_json_brackets_t *jp, const char *name, mvk_json_brackets_t *out)
{
	const char *p;

	if (NULL == (p = mvk_json_pair_by_name(jp, name)))
		return FAIL;

	return mvk_json_brackets_open(p, out);
}

int mvk_json_object_is_empty(const mvk_json_brackets_t *jp)
{
	return 1 == jp->end - jp->start ? SUCCEED : FAIL;
}

int mvk_json_count(const mvk_json_brackets_t *jp)
{
	int num = 0;

	for (const char *p = NULL; NULL != (p = mvk_json_next(jp, p));)
		num++;

	return num;
}

mvk_json_type_t mvk_json_valuetype(const char *p)
{
	return __mvk_json_type(p);
}
