/* The item key syntax: locating a key, counting, extracting, quoting and unquoting its
 * parameters, and the host-name and host:key checks. Every function works on plain
 * NUL-terminated byte strings and keeps no state; none evaluates a key. */
#ifndef MVK_COMMON_KEY_H
#define MVK_COMMON_KEY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int mvk_param_type_t;

#define MVK_PARAM_TYPE_NONE 0
#define MVK_PARAM_TYPE_STRING 1
#define MVK_PARAM_TYPE_ARRAY 2

/* the longest name mvk_check_hostname accepts */
#define MVK_MAX_HOSTNAME_LEN 128

	int mvk_is_key_char(unsigned char c);
	int mvk_parse_key(const char **cursor);

	int mvk_num_param(const char *list);
	int mvk_get_param(const char *list, int n, char *buf, size_t size, mvk_param_type_t *type);
	char *mvk_get_param_dyn(const char *list, int n, mvk_param_type_t *type);
	int mvk_num_key_param(char *key);
	int mvk_get_key_param(char *key, int n, char *buf, size_t size);

	int mvk_quote_key_param(char **param, int forced);
	void mvk_unquote_key_param(char *param);

	int mvk_is_hostname_char(unsigned char c);
	int mvk_parse_host_key(char *text, char **host, char **key);
	void mvk_make_hostname(char *host);
	int mvk_check_hostname(const char *name, char **error);

#ifdef __cplusplus
}
#endif

#endif
