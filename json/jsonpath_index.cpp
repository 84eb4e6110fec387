#include "json/jsonpath_index.h"

#include "common/common.h"

#include <string.h>

static int index_el_compare(const void *d1, const void *d2)
{
	const mvk_jsonobj_index_el_t *el1 = (const mvk_jsonobj_index_el_t *) d1;
	const mvk_jsonobj_index_el_t *el2 = (const mvk_jsonobj_index_el_t *) d2;

	return strcmp(el1->value, el2->value);
}

void jsonobj_index_el_clear(void *data)
{
	mvk_jsonobj_index_el_t *el = (mvk_jsonobj_index_el_t *) data;

	mvk_free(el->value);

	/* the nodes belong to the tree: only the names are the index's own */
	for (int i = 0; i < el->objects.values_num; i++)
		mvk_free(el->objects.values[i].name);

	mvk_vector_jsonobj_ref_destroy(&el->objects);
}

static void jsonobj_index_free(mvk_jsonobj_index_t *index)
{
	mvk_free(index->path);
	mvk_hashset_destroy(&index->objects);
	mvk_free(index);
}

mvk_jsonpath_index_t *mvk_jsonpath_index_create(char **error)
{
	mvk_jsonpath_index_t *index = (mvk_jsonpath_index_t *) mvk_malloc(NULL, sizeof(mvk_jsonpath_index_t));
	int err;

	if (0 != (err = pthread_mutex_init(&index->lock, NULL)))
	{
		*error = mvk_dsprintf(NULL, "cannot initialize jsonpath index mutex: %s", mvk_strerror(err));
		mvk_free(index);
		return NULL;
	}

	mvk_vector_jsonobj_index_ptr_create(&index->indexes);

	return index;
}

void mvk_jsonpath_index_free(mvk_jsonpath_index_t *index)
{
	pthread_mutex_destroy(&index->lock);
	mvk_vector_jsonobj_index_ptr_clear_ext(&index->indexes, jsonobj_index_free);
	mvk_vector_jsonobj_index_ptr_destroy(&index->indexes);
	mvk_free(index);
}

static void index_add_element(mvk_jsonobj_index_t *index, const char *name, mvk_jsonobj_t *node,
                              const mvk_jsonobj_t *result)
{
	mvk_jsonobj_index_el_t el_local, *el;

	if (NULL == (el_local.value = jsonpath_node_text_dyn(result)))
		return;

	if (NULL == (el = (mvk_jsonobj_index_el_t *) mvk_hashset_search(&index->objects, &el_local)))
	{
		mvk_vector_jsonobj_ref_create(&el_local.objects);
		el = (mvk_jsonobj_index_el_t *) mvk_hashset_insert(&index->objects, &el_local,
		                                                   sizeof(el_local));
	}
	else
		mvk_free(el_local.value);

	mvk_vector_jsonobj_ref_add_object(&el->objects, name, node);
}

/* Lists every member or element of obj under the text of its relative path's value;
 * those for which the path names nothing are left out. */
static mvk_jsonobj_index_t *jsonpath_index_add(mvk_jsonobj_t *obj, const mvk_jsonpath_token_t *token)
{
	mvk_jsonobj_index_t *index = (mvk_jsonobj_index_t *) mvk_malloc(NULL, sizeof(mvk_jsonobj_index_t));
	mvk_jsonpath_context_t ctx;
	char name[16];

	index->value = obj;
	index->path = mvk_strdup(NULL, token->text);
	mvk_hashset_create_ext(&index->objects, 0, mvk_default_string_ptr_hash_func, index_el_compare,
	                       jsonobj_index_el_clear, mvk_default_mem_malloc_func,
	                       mvk_default_mem_realloc_func, mvk_default_mem_free_func);

	ctx.root = obj;
	ctx.path = token->path;
	ctx.index = NULL;
	mvk_vector_jsonobj_ref_create(&ctx.objects);

	auto add_member = [&](const char *member_name, mvk_jsonobj_t *member)
	{
		ctx.found = 0;

		if (MVK_JSON_TYPE_ARRAY == member->type)
			(void) jsonpath_query_array(&ctx, member, 0);
		else if (MVK_JSON_TYPE_OBJECT == member->type)
			(void) jsonpath_query_object(&ctx, member, 0);

		if (1 == ctx.objects.values_num)
			index_add_element(index, member_name, member, ctx.objects.values[0].value);

		jsonobj_clear_ref_vector(&ctx.objects);
	};

	if (MVK_JSON_TYPE_OBJECT == obj->type)
	{
		mvk_hashset_iter_t iter;
		mvk_jsonobj_el_t *el;

		mvk_hashset_iter_reset(&obj->data.object, &iter);

		while (NULL != (el = (mvk_jsonobj_el_t *) mvk_hashset_iter_next(&iter)))
			add_member(el->name, &el->value);
	}
	else
	{
		for (int i = 0; i < obj->data.array.values_num; i++)
		{
			mvk_snprintf(name, sizeof(name), "%d", i);
			add_member(name, obj->data.array.values[i]);
		}
	}

	mvk_vector_jsonobj_ref_destroy(&ctx.objects);

	return index;
}

mvk_hashset_t *jsonpath_index_get(mvk_jsonpath_index_t *index, mvk_jsonobj_t *obj,
                                  const mvk_jsonpath_token_t *token)
{
	mvk_jsonobj_index_t *found = NULL;

	if (NULL == index)
		return NULL;

	pthread_mutex_lock(&index->lock);

	for (int i = 0; i < index->indexes.values_num; i++)
	{
		mvk_jsonobj_index_t *candidate = index->indexes.values[i];

		if (candidate->value == obj && 0 == strcmp(candidate->path, token->text))
		{
			found = candidate;
			break;
		}
	}

	if (NULL == found)
	{
		found = jsonpath_index_add(obj, token);
		mvk_vector_jsonobj_index_ptr_append(&index->indexes, found);
	}

	pthread_mutex_unlock(&index->lock);

	return &found->objects;
}
