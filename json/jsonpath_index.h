/* A cache of filter indexes for repeated equality filters on the same JSON tree: per
 * (filtered node, relative path) a hash set from value text to the members having it.
 * Nodes are recognised by address; the cache never refreshes nor frees tree nodes. */
#ifndef MVK_JSON_JSONPATH_INDEX_H
#define MVK_JSON_JSONPATH_INDEX_H

#include "json/jsonpath_eval.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C"
{
#endif

	struct mvk_jsonpath_index_s
	{
		mvk_vector_jsonobj_index_ptr_t indexes; /* in creation order */
		pthread_mutex_t lock;
	};

	struct mvk_jsonobj_index_s
	{
		mvk_jsonobj_t *value;  /* the filtered array or object */
		char *path;            /* the relative path as written */
		mvk_hashset_t objects; /* of mvk_jsonobj_index_el_t */
	};

	typedef struct
	{
		char *value; /* the relative path's value text */
		mvk_vector_jsonobj_ref_t objects;
	} mvk_jsonobj_index_el_t;

	mvk_jsonpath_index_t *mvk_jsonpath_index_create(char **error);
	void mvk_jsonpath_index_free(mvk_jsonpath_index_t *index);
	mvk_hashset_t *jsonpath_index_get(mvk_jsonpath_index_t *index, mvk_jsonobj_t *obj,
	                                  const mvk_jsonpath_token_t *token);
	void jsonobj_index_el_clear(void *data);

#ifdef __cplusplus
}
#endif

#endif
