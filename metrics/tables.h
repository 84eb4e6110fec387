/* The built-in metric tables, static rows ended by a null key, in the order the main
 * registry lists them. They are read-only; registering them is the registry's job. */
#ifndef MVK_METRICS_TABLES_H
#define MVK_METRICS_TABLES_H

#include "metrics/registry.h"

#ifdef __cplusplus
extern "C"
{
#endif

	mvk_metric_t *get_parameters_agent(void);
	mvk_metric_t *get_parameters_common(void);
	mvk_metric_t *get_parameters_common_local(void);
	mvk_metric_t *get_parameters_common_http(void);
	mvk_metric_t *get_parameters_specific(void);
	mvk_metric_t *get_parameters_simple(void);
	/* system.hostname: one row on its own, not ended by a null row */
	mvk_metric_t *get_parameter_hostname(void);

#ifdef __cplusplus
}
#endif

#endif
