/* The walk over an item key or SNMP OID that visits the key name, every parameter and
 * every array element in text order and splices in replacements; brackets inside
 * macros of an OID never count. The walk never interprets what it visits. */
#ifndef MVK_COMMON_KEY_REPLACE_H
#define MVK_COMMON_KEY_REPLACE_H

#include <stddef.h>

#define MVK_KEY_TYPE_ITEM 0
#define MVK_KEY_TYPE_OID 1

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int (*mvk_replace_key_param_func_t)(const char *param, int key_type, int level, int num,
	                                            int quoted, void *cb_data, char **new_param);

	int mvk_replace_key_params_dyn(char **data, int key_type, mvk_replace_key_param_func_t cb,
	                               void *cb_data, char *error, size_t max_error_len);

#ifdef __cplusplus
}
#endif

#endif
