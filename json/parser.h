/* Recursive-descent validation of JSON text with a nesting limit and positioned error
 * texts; with a node given, the same rules fill a JSON tree while they validate.
 * Never reads past the terminating zero byte, never recurses past the depth limit. */
#ifndef MVK_JSON_PARSER_H
#define MVK_JSON_PARSER_H

#include <stddef.h>

#define MVK_JSON_MAX_DEPTH 64

typedef struct mvk_jsonobj_s mvk_jsonobj_t;

#ifdef __cplusplus
extern "C"
{
#endif

	size_t mvk_json_validate(const char *start, char **error);
	size_t json_parse_value(const char *start, mvk_jsonobj_t *obj, int depth, char **error);
	size_t json_parse_object(const char *start, mvk_jsonobj_t *obj, int depth, char **error);
	size_t json_parse_array(const char *start, mvk_jsonobj_t *obj, int depth, char **error);
	size_t json_error(const char *message, const char *ptr, char **error);

#ifdef __cplusplus
}
#endif

#endif
