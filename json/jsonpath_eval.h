/* JSONPath queries over a JSON tree or text: the walk that collects matching nodes,
 * filter evaluation, trailing functions and the result text, and opening a reader
 * cursor by a definite path. Queries only read the tree they are given. */
#ifndef MVK_JSON_JSONPATH_EVAL_H
#define MVK_JSON_JSONPATH_EVAL_H

#include "json/jsonpath.h"
#include "json/reader.h"
#include "json/tree.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct mvk_jsonpath_index_s mvk_jsonpath_index_t;

	/* the state of one query */
	typedef struct
	{
		mvk_jsonobj_t *root; /* absolute path operands are evaluated against it */
		const mvk_jsonpath_t *path;
		unsigned char found; /* a result was added and the path stops at its first match */
		mvk_vector_jsonobj_ref_t objects;
		mvk_jsonpath_index_t *index; /* may be null */
	} mvk_jsonpath_context_t;

	int mvk_jsonobj_query_ext(mvk_jsonobj_t *obj, mvk_jsonpath_index_t *index, const char *path,
	                          char **output);
	int mvk_jsonobj_query(mvk_jsonobj_t *obj, const char *path, char **output);
	int mvk_jsonpath_query(const mvk_json_brackets_t *jp, const char *path, char **output);
	int mvk_json_open_path(const mvk_json_brackets_t *jp, const char *path, mvk_json_brackets_t *out);

	/* the walk from segment i of the context's path, shared with the filter index */
	int jsonpath_query_object(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *obj, int path_depth);
	int jsonpath_query_array(mvk_jsonpath_context_t *ctx, mvk_jsonobj_t *array, int path_depth);
	/* the text a node contributes to comparisons: a string's raw text, else its JSON text */
	char *jsonpath_node_text_dyn(const mvk_jsonobj_t *node);

#ifdef __cplusplus
}
#endif

#endif
