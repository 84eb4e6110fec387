/* A JSON document held as a tree of nodes: opened from text through the validating
 * parser, written back as compact text, members found and removed by name, and the
 * node references that queries collect. Never keeps a copy of the text it opened. */
#ifndef MVK_JSON_TREE_H
#define MVK_JSON_TREE_H

#include "json/node.h"

/* a node found by a query, under its member name or decimal array index */
typedef struct mvk_jsonobj_ref_s
{
	char *name;
	mvk_jsonobj_t *value;
	unsigned char external; /* 1: value belongs to a tree, 0: a string node owned here */
} mvk_jsonobj_ref_t;

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_jsonobj_to_string(char **str, size_t *str_alloc, size_t *str_offset,
	                          const mvk_jsonobj_t *obj);
	int mvk_jsonobj_open(const char *data, mvk_jsonobj_t *obj);
	mvk_jsonobj_t *mvk_jsonobj_get_value(mvk_jsonobj_t *obj, const char *name);
	void mvk_jsonobj_remove_value(mvk_jsonobj_t *obj, const char *name);

	void jsonobj_clear_ref_vector(mvk_vector_jsonobj_ref_t *refs);
	void mvk_vector_jsonobj_ref_add_object(mvk_vector_jsonobj_ref_t *refs, const char *name,
	                                       mvk_jsonobj_t *value);
	void mvk_vector_jsonobj_ref_add_string(mvk_vector_jsonobj_ref_t *refs, const char *name,
	                                       const char *str);
	void mvk_vector_jsonobj_ref_add(mvk_vector_jsonobj_ref_t *refs, const mvk_jsonobj_ref_t *ref);
	void mvk_vector_jsonobj_ref_copy(mvk_vector_jsonobj_ref_t *dst, const mvk_vector_jsonobj_ref_t *src);

#ifdef __cplusplus
}
#endif

#endif
