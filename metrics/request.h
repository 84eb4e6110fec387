/* The parsed item key every metric handler receives: key name, unquoted parameters with
 * their kinds, log position and time-out. Parsing only splits the text; it never looks
 * a key up or decides whether it may be answered. */
#ifndef MVK_METRICS_REQUEST_H
#define MVK_METRICS_REQUEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* per parameter: 0 undefined, 1 string, 2 array, as the key parameter reader reports */
	typedef int mvk_request_parameter_type_t;

#define REQUEST_PARAMETER_TYPE_UNDEFINED 0
#define REQUEST_PARAMETER_TYPE_STRING 1
#define REQUEST_PARAMETER_TYPE_ARRAY 2

	typedef struct mvk_agent_request_s
	{
		char *key;
		int nparam;
		char **params;
		uint64_t lastlogsize;
		int mtime;
		mvk_request_parameter_type_t *types;
		int timeout;
	} mvk_agent_request_t;

	void mvk_init_agent_request(mvk_agent_request_t *request);
	int mvk_parse_item_key(const char *itemkey, mvk_agent_request_t *request);
	void mvk_free_agent_request(mvk_agent_request_t *request);
	void free_request_params(mvk_agent_request_t *request);
	void add_request_param(mvk_agent_request_t *request, char *param, mvk_request_parameter_type_t type);

	/* parameter num counted from 0, or null when the request has fewer */
	const char *get_rparam(const mvk_agent_request_t *request, int num);
	mvk_request_parameter_type_t get_rparam_type(const mvk_agent_request_t *request, int num);

#ifdef __cplusplus
}
#endif

#endif
