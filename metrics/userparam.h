/* User parameters: configured keys answered by a shell command template, with $1 to $9
 * taken from the request's parameters after the unsafe-character check. It registers
 * rows and builds commands; running them is the command runner's job. */
#ifndef MVK_METRICS_USERPARAM_H
#define MVK_METRICS_USERPARAM_H

#include "metrics/request.h"
#include "metrics/result.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_add_user_parameter(const char *itemkey, char *command, char *error, size_t max_error_len);
	/* the pointer is kept, not a copy */
	void mvk_set_user_parameter_dir(const char *path);
	int execute_user_parameter(mvk_agent_request_t *request, mvk_agent_result_t *result);

	int replace_param(const char *cmd, const mvk_agent_request_t *request, int unsafe, char **out,
	                  char *error, size_t max_error_len);
	int mvk_check_user_parameter(const char *param, int unsafe, char *error, size_t max_error_len);

#ifdef __cplusplus
}
#endif

#endif
