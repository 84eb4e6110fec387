/* One node of a parsed JSON tree and the operations that initialise, fill and clear it.
 * A node owns its text, its array elements and its object members recursively; it
 * never owns its own storage, which belongs to its parent or to the caller. */
#ifndef MVK_JSON_NODE_H
#define MVK_JSON_NODE_H

#include "common/hashset.h"
#include "common/vector.h"
#include "json/writer.h"

typedef struct mvk_jsonobj_s
{
	mvk_json_type_t type;
	union
	{
		char *string;
		double number;
		mvk_vector_jsonobj_ptr_t array;
		mvk_hashset_t object; /* of mvk_jsonobj_el_t records */
	} data;
} mvk_jsonobj_t;

/* one member of an object node, stored by value in the object's hash set */
typedef struct mvk_jsonobj_el_s
{
	char *name;
	mvk_jsonobj_t value;
} mvk_jsonobj_el_t;

#ifdef __cplusplus
extern "C"
{
#endif

	void jsonobj_init(mvk_jsonobj_t *obj, mvk_json_type_t type);
	void jsonobj_set_string(mvk_jsonobj_t *obj, char *str);
	void jsonobj_set_number(mvk_jsonobj_t *obj, double number);
	void jsonobj_set_true(mvk_jsonobj_t *obj);
	void jsonobj_set_false(mvk_jsonobj_t *obj);
	void jsonobj_set_null(mvk_jsonobj_t *obj);

	void jsonobj_el_init(mvk_jsonobj_el_t *el);
	void jsonobj_el_clear(mvk_jsonobj_el_t *el);

	void mvk_jsonobj_clear(mvk_jsonobj_t *obj);

#ifdef __cplusplus
}
#endif

#endif
