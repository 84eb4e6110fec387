#include "json/tree.h"

#include "common/common.h"
#include "common/numbers.h"
#include "json/parser.h"

#include <math.h>
#include <string.h>

MVK_VECTOR_IMPL(jsonobj_ref, mvk_jsonobj_ref_t);

static constexpr size_t number_buffer_len = 32;

static void append_quoted(char **str, size_t *str_alloc, size_t *str_offset, const char *text)
{
	char *escaped = mvk_strdup(NULL, text);

	mvk_json_escape(&escaped);
	mvk_snprintf_alloc(str, str_alloc, str_offset, "\"%s\"", escaped);
	mvk_free(escaped);
}

static int object_to_string(char **str, size_t *str_alloc, size_t *str_offset, const mvk_jsonobj_t *obj)
{
	mvk_hashset_iter_t iter;
	const mvk_jsonobj_el_t *el;

	mvk_chrcpy_alloc(str, str_alloc, str_offset, '{');
	mvk_hashset_iter_reset((mvk_hashset_t *) &obj->data.object, &iter);

	while (NULL != (el = (const mvk_jsonobj_el_t *) mvk_hashset_iter_next(&iter)))
	{
		if ('{' != (*str)[*str_offset - 1])
			mvk_chrcpy_alloc(str, str_alloc, str_offset, ',');

		append_quoted(str, str_alloc, str_offset, el->name);
		mvk_chrcpy_alloc(str, str_alloc, str_offset, ':');

		if (SUCCEED != mvk_jsonobj_to_string(str, str_alloc, str_offset, &el->value))
			return FAIL;
	}

	mvk_chrcpy_alloc(str, str_alloc, str_offset, '}');

	return SUCCEED;
}

static int array_to_string(char **str, size_t *str_alloc, size_t *str_offset, const mvk_jsonobj_t *obj)
{
	mvk_chrcpy_alloc(str, str_alloc, str_offset, '[');

	for (int i = 0; i < obj->data.array.values_num; i++)
	{
		if (0 != i)
			mvk_chrcpy_alloc(str, str_alloc, str_offset, ',');

		if (SUCCEED != mvk_jsonobj_to_string(str, str_alloc, str_offset, obj->data.array.values[i]))
			return FAIL;
	}

	mvk_chrcpy_alloc(str, str_alloc, str_offset, ']');

	return SUCCEED;
}

/* A nested node that cannot be written fails the whole text: a caller must never send
 * a document with a member silently missing. */
int mvk_jsonobj_to_string(char **str, size_t *str_alloc, size_t *str_offset, const mvk_jsonobj_t *obj)
{
	char buffer[number_buffer_len];

	switch (obj->type)
	{
	case MVK_JSON_TYPE_STRING:
		append_quoted(str, str_alloc, str_offset, obj->data.string);
		return SUCCEED;
	case MVK_JSON_TYPE_ARRAY:
		return array_to_string(str, str_alloc, str_offset, obj);
	case MVK_JSON_TYPE_OBJECT:
		return object_to_string(str, str_alloc, str_offset, obj);
	case MVK_JSON_TYPE_NULL:
		mvk_strcpy_alloc(str, str_alloc, str_offset, "null");
		return SUCCEED;
	case MVK_JSON_TYPE_TRUE:
		mvk_strcpy_alloc(str, str_alloc, str_offset, "true");
		return SUCCEED;
	case MVK_JSON_TYPE_FALSE:
		mvk_strcpy_alloc(str, str_alloc, str_offset, "false");
		return SUCCEED;
	case MVK_JSON_TYPE_NUMBER:
		/* a number too large for a double (1e999) has no JSON form once read */
		if (!isfinite(obj->data.number))
			mvk_strcpy_alloc(str, str_alloc, str_offset, "null");
		else
			mvk_strcpy_alloc(str, str_alloc, str_offset,
			                 mvk_print_double(buffer, sizeof(buffer), obj->data.number));
		return SUCCEED;
	default:
		mvk_set_json_strerror("unknown json object with type: %u", (unsigned int) obj->type);
		return FAIL;
	}
}

int mvk_jsonobj_open(const char *data, mvk_jsonobj_t *obj)
{
	char *error = NULL;
	size_t len;

	while (' ' == *data || '\t' == *data || '\r' == *data || '\n' == *data)
		data++;

	switch (*data)
	{
	case '[':
		len = json_parse_array(data, obj, 0, &error);
		break;
	case '{':
		len = json_parse_object(data, obj, 0, &error);
		break;
	default:
		jsonobj_init(obj, MVK_JSON_TYPE_UNKNOWN);
		len =
		    json_error("invalid object format, expected opening character '{' or '['", data, &error);
	}

	if (0 == len)
	{
		mvk_jsonobj_clear(obj);
		mvk_set_json_strerror("%s", error);
		mvk_free(error);
		return FAIL;
	}

	return SUCCEED;
}

static mvk_jsonobj_el_t *find_member(mvk_jsonobj_t *obj, const char *name)
{
	if (MVK_JSON_TYPE_OBJECT != obj->type)
		return NULL;

	mvk_jsonobj_el_t key;

	key.name = (char *) name;

	return (mvk_jsonobj_el_t *) mvk_hashset_search(&obj->data.object, &key);
}

mvk_jsonobj_t *mvk_jsonobj_get_value(mvk_jsonobj_t *obj, const char *name)
{
	mvk_jsonobj_el_t *el = find_member(obj, name);

	return NULL != el ? &el->value : NULL;
}

void mvk_jsonobj_remove_value(mvk_jsonobj_t *obj, const char *name)
{
	mvk_jsonobj_el_t *el;

	if (NULL == (el = find_member(obj, name)))
		return;

	jsonobj_el_clear(el);
	mvk_hashset_remove_direct(&obj->data.object, el);
}

void jsonobj_clear_ref_vector(mvk_vector_jsonobj_ref_t *refs)
{
	for (int i = 0; i < refs->values_num; i++)
	{
		mvk_jsonobj_ref_t *ref = &refs->values[i];

		mvk_free(ref->name);

		if (0 == ref->external)
		{
			mvk_jsonobj_clear(ref->value);
			mvk_free(ref->value);
		}
	}

	refs->values_num = 0;
}

void mvk_vector_jsonobj_ref_add_object(mvk_vector_jsonobj_ref_t *refs, const char *name, mvk_jsonobj_t *value)
{
	mvk_jsonobj_ref_t ref = {mvk_strdup(NULL, name), value, 1};

	mvk_vector_jsonobj_ref_reserve(refs, 3);
	mvk_vector_jsonobj_ref_append(refs, ref);
}

void mvk_vector_jsonobj_ref_add_string(mvk_vector_jsonobj_ref_t *refs, const char *name, const char *str)
{
	mvk_jsonobj_t *node = (mvk_jsonobj_t *) mvk_malloc(NULL, sizeof(mvk_jsonobj_t));

	jsonobj_init(node, MVK_JSON_TYPE_STRING);
	jsonobj_set_string(node, mvk_strdup(NULL, str));

	mvk_jsonobj_ref_t ref = {mvk_strdup(NULL, name), node, 0};

	mvk_vector_jsonobj_ref_reserve(refs, 3);
	mvk_vector_jsonobj_ref_append(refs, ref);
}

void mvk_vector_jsonobj_ref_add(mvk_vector_jsonobj_ref_t *refs, const mvk_jsonobj_ref_t *ref)
{
	if (0 != ref->external)
		mvk_vector_jsonobj_ref_add_object(refs, ref->name, ref->value);
	else
		mvk_vector_jsonobj_ref_add_string(refs, ref->name, ref->value->data.string);
}

void mvk_vector_jsonobj_ref_copy(mvk_vector_jsonobj_ref_t *dst, const mvk_vector_jsonobj_ref_t *src)
{
	for (int i = 0; i < src->values_num; i++)
		mvk_vector_jsonobj_ref_add(dst, &src->values[i]);
}
