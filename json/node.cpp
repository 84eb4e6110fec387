#include "json/node.h"

#include "common/common.h"

#include <string.h>

/* members are unique by name within one object */
static int jsonobj_el_compare(const void *d1, const void *d2)
{
	const mvk_jsonobj_el_t *el1 = (const mvk_jsonobj_el_t *) d1;
	const mvk_jsonobj_el_t *el2 = (const mvk_jsonobj_el_t *) d2;

	return strcmp(el1->name, el2->name);
}

void jsonobj_init(mvk_jsonobj_t *obj, mvk_json_type_t type)
{
	obj->type = type;

	switch (type)
	{
	case MVK_JSON_TYPE_ARRAY:
		mvk_vector_jsonobj_ptr_create(&obj->data.array);
		break;
	case MVK_JSON_TYPE_OBJECT:
		mvk_hashset_create(&obj->data.object, 0, mvk_default_string_ptr_hash_func,
		                   jsonobj_el_compare);
		break;
	default:
		memset(&obj->data, 0, sizeof(obj->data));
	}
}

void jsonobj_set_string(mvk_jsonobj_t *obj, char *str)
{
	obj->type = MVK_JSON_TYPE_STRING;
	obj->data.string = str;
}

void jsonobj_set_number(mvk_jsonobj_t *obj, double number)
{
	obj->type = MVK_JSON_TYPE_NUMBER;
	obj->data.number = number;
}

void jsonobj_set_true(mvk_jsonobj_t *obj)
{
	obj->type = MVK_JSON_TYPE_TRUE;
}

void jsonobj_set_false(mvk_jsonobj_t *obj)
{
	obj->type = MVK_JSON_TYPE_FALSE;
}

void jsonobj_set_null(mvk_jsonobj_t *obj)
{
	obj->type = MVK_JSON_TYPE_NULL;
}

void jsonobj_el_init(mvk_jsonobj_el_t *el)
{
	el->name = NULL;
	jsonobj_init(&el->value, MVK_JSON_TYPE_UNKNOWN);
}

void jsonobj_el_clear(mvk_jsonobj_el_t *el)
{
	mvk_free(el->name);
	mvk_jsonobj_clear(&el->value);
}

static void jsonobj_free_element(mvk_jsonobj_t *obj)
{
	mvk_jsonobj_clear(obj);
	mvk_free(obj);
}

void mvk_jsonobj_clear(mvk_jsonobj_t *obj)
{
	switch (obj->type)
	{
	case MVK_JSON_TYPE_ARRAY:
		mvk_vector_jsonobj_ptr_clear_ext(&obj->data.array, jsonobj_free_element);
		mvk_vector_jsonobj_ptr_destroy(&obj->data.array);
		break;
	case MVK_JSON_TYPE_OBJECT:
	{
		mvk_hashset_iter_t iter;
		mvk_jsonobj_el_t *el;

		mvk_hashset_iter_reset(&obj->data.object, &iter);

		while (NULL != (el = (mvk_jsonobj_el_t *) mvk_hashset_iter_next(&iter)))
			jsonobj_el_clear(el);

		mvk_hashset_destroy(&obj->data.object);
		break;
	}
	case MVK_JSON_TYPE_STRING:
		mvk_free(obj->data.string);
		break;
	default:
		break;
	}
}
