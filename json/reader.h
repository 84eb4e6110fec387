/* Walks a JSON text in place without building a tree: a cursor holds the bounds of one
 * object or array, and values are decoded one at a time into the caller's buffers.
 * The text is validated once at open; nothing here changes or copies the text itself. */
#ifndef MVK_JSON_READER_H
#define MVK_JSON_READER_H

#include "json/writer.h"

#include <stddef.h>

typedef struct
{
	const char *start; /* the opening bracket */
	const char *end;   /* its matching closing bracket */
} mvk_json_brackets_t;

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_json_open(const char *buffer, mvk_json_brackets_t *jp);
	const char *mvk_json_next(const mvk_json_brackets_t *jp, const char *p);
	const char *mvk_json_next_value(const mvk_json_brackets_t *jp, const char *p, char *string,
	                                size_t len, mvk_json_type_t *type);
	const char *mvk_json_next_value_dyn(const mvk_json_brackets_t *jp, const char *p, char **string,
	                                    size_t *string_alloc, mvk_json_type_t *type);
	const char *mvk_json_pair_next(const mvk_json_brackets_t *jp, const char *p, char *name, size_t len);
	const char *mvk_json_pair_by_name(const mvk_json_brackets_t *jp, const char *name);
	int mvk_json_value_by_name(const mvk_json_brackets_t *jp, const char *name, char *string, size_t len,
	                           mvk_json_type_t *type);
	int mvk_json_value_by_name_dyn(const mvk_json_brackets_t *jp, const char *name, char **string,
	                               size_t *string_alloc, mvk_json_type_t *type);
	const char *mvk_json_decodevalue(const char *p, char *string, size_t size, mvk_json_type_t *type);
	const char *mvk_json_decodevalue_dyn(const char *p, char **string, size_t *string_alloc,
	                                     mvk_json_type_t *type);
	int mvk_json_brackets_open(const char *p, mvk_json_brackets_t *jp);
	int mvk_json_brackets_by_name(const mvk_json_brackets_t *jp, const char *name,
	                              mvk_json_brackets_t *out);
	int mvk_json_object_is_empty(const mvk_json_brackets_t *jp);
	int mvk_json_count(const mvk_json_brackets_t *jp);
	mvk_json_type_t mvk_json_valuetype(const char *p);

	unsigned int mvk_json_decode_character(const char **p, unsigned char *bytes);
	const char *json_copy_string(const char *p, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
