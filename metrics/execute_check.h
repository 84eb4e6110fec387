/* The one entry through which every item key is evaluated: aliases, parsing, key access
 * rules, registry look-up, user parameter commands, the time-out and the handler. It
 * also validates item time-out texts. It keeps no state between checks. */
#ifndef MVK_METRICS_EXECUTE_CHECK_H
#define MVK_METRICS_EXECUTE_CHECK_H

#include "metrics/result.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define CHECK_LOCAL 0x01
#define CHECK_MODULE_ONLY 0x02
#define CHECK_WITH_ALIAS 0x04

	/* SUCCEED, or NOTSUPPORTED with the reason in the result's message when there is one;
	 * a timeout of 0 means the Timeout setting */
	int mvk_execute_agent_check(const char *in_command, unsigned int flags, mvk_agent_result_t *result,
	                            int timeout);

	int mvk_validate_item_timeout(const char *timeout_str, int *sec_out, char *error, size_t error_len);

#ifdef __cplusplus
}
#endif

#endif
