/* Shell commands whose output is a check's value: run through the command runner with
 * the check's time-out, output trimmed and stored as text, an unsigned integer or a
 * double. A non-zero exit status is no failure; a time-out or a signal is. */
#ifndef MVK_METRICS_COMMAND_H
#define MVK_METRICS_COMMAND_H

#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int execute_str(const char *command, mvk_agent_result_t *result, int timeout);
	int execute_str_local(const char *command, mvk_agent_result_t *result, const char *dir, int timeout);
	int execute_int(const char *command, mvk_agent_result_t *result, int timeout);
	int execute_dbl(const char *command, mvk_agent_result_t *result, int timeout);

#ifdef __cplusplus
}
#endif

#endif
