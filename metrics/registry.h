/* The process-wide metric registry: the rows (key, flags, handler, test parameters)
 * that item keys are looked up in. It owns copies of each row's texts and never calls
 * a handler itself. */
#ifndef MVK_METRICS_REGISTRY_H
#define MVK_METRICS_REGISTRY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* defined by the item request and result code with these tags */
	typedef struct mvk_agent_request_s mvk_agent_request_t;
	typedef struct mvk_agent_result_s mvk_agent_result_t;

	/* SYSINFO_RET_OK with a value set, SYSINFO_RET_FAIL with the result's message set */
	typedef int (*mvk_metric_func_t)(mvk_agent_request_t *request, mvk_agent_result_t *result);

#define METRIC_FLAG_PARAMS 0x01    /* the key accepts parameters */
#define METRIC_FLAG_MODULE 0x02    /* the row was added by a loadable module */
#define METRIC_FLAG_USERPARAM 0x04 /* a user parameter; test_param holds its command */

	/* a table or registry ends with a row whose key is null */
	typedef struct
	{
		char *key;
		unsigned int flags;
		mvk_metric_func_t function;
		char *test_param;
	} mvk_metric_t;

	int mvk_add_metric(const mvk_metric_t *metric, char *error, size_t max_error_len);
	/* the local registry, searched only by the agent's own checks */
	int add_metric_local(const mvk_metric_t *metric, char *error, size_t max_error_len);

	/* the key access rules and both registries, filled from the built-in tables; a
	 * failure to add a built-in row ends the process */
	void mvk_init_metrics(void);
	void mvk_free_metrics(void);

	/* the registries themselves, for look-ups and listings; null before they are built */
	const mvk_metric_t *mvk_get_metrics(void);
	const mvk_metric_t *mvk_get_metrics_local(void);

	/* installs a copy in place of the main registry, which is freed; ownership moves */
	void mvk_set_metrics(mvk_metric_t *metrics);
	/* removes the user parameter rows, always the last rows of the main registry */
	void mvk_remove_user_parameters(void);

	void mvk_get_metrics_copy(mvk_metric_t **metrics);
	void mvk_free_metrics_ext(mvk_metric_t **metrics);

#ifdef __cplusplus
}
#endif

#endif
