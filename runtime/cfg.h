/* The configuration file reader: key and value lines into a caller's table, Include of
 * files, directories and masks, and the ServerActive-style address lists. It knows no
 * key of its own but "Include"; every error goes to standard error, never the log. */
#ifndef MVK_RUNTIME_CFG_H
#define MVK_RUNTIME_CFG_H

#include "common/vector.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* value types of a table row */
#define MVK_CFG_TYPE_INT 0
#define MVK_CFG_TYPE_STRING 1
#define MVK_CFG_TYPE_MULTISTRING 2
#define MVK_CFG_TYPE_UINT64 3
#define MVK_CFG_TYPE_STRING_LIST 4
#define MVK_CFG_TYPE_CUSTOM 5

#define MVK_CFG_PARM_OPT 0
#define MVK_CFG_PARM_MAND 1

/* mvk_parse_cfg_file flags */
#define MVK_CFG_FILE_REQUIRED 0
#define MVK_CFG_FILE_OPTIONAL 1
#define MVK_CFG_NOT_STRICT 0
#define MVK_CFG_STRICT 1
#define MVK_CFG_EXIT_FAILURE 0
#define MVK_CFG_NO_EXIT_FAILURE 1

/* a line may hold this many bytes before its line end */
#define MAX_CFG_LINE_LEN 2048

/* the deepest Include nesting; the main file is level 1 */
#define MVK_MAX_INCLUDE_LEVEL 10

	/* one table row; a table ends with a row whose name is null. max 0 means no upper
	 * bound. For MVK_CFG_TYPE_CUSTOM, variable points at an mvk_cfg_parse_func_t. */
	typedef struct mvk_cfg_param_s
	{
		const char *name;
		void *variable;
		int type;
		int mandatory;
		uint64_t min;
		uint64_t max;
	} mvk_cfg_param_t;

	/* 0 accepts the value; the row tells apart keys that share one function */
	typedef int (*mvk_cfg_parse_func_t)(const char *value, const mvk_cfg_param_t *cfg);

	typedef struct mvk_addr_s
	{
		char *ip;
		unsigned short port;
		uint64_t revision;
	} mvk_addr_t;

	/* called once per destination; the address records are freed after the whole list has
	 * been parsed, so the callback copies what it keeps */
	typedef int (*mvk_dest_hosts_func_t)(mvk_vector_addr_ptr_t *addrs, mvk_vector_str_t *hostnames,
	                                     void *data);

	void mvk_init_library_cfg(unsigned char program_type, const char *cfg_file);

	int mvk_parse_cfg_file(const char *cfg_file, const mvk_cfg_param_t *cfg, int optional, int strict,
	                       int noexit);

	int mvk_check_cfg_feature_int(const char *parameter, int value, const char *feature);
	int mvk_check_cfg_feature_str(const char *parameter, const char *value, const char *feature);

	int mvk_set_data_destination_hosts(char *str, unsigned short port, const char *name,
	                                   mvk_dest_hosts_func_t cb, mvk_vector_str_t *hostnames, void *data,
	                                   char **error);

	void mvk_addr_copy(mvk_vector_addr_ptr_t *addr_to, const mvk_vector_addr_ptr_t *addr_from);
	void mvk_addr_free(mvk_addr_t *addr);

#ifdef __cplusplus
}
#endif

#endif
