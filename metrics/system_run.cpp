/* The system.run handlers of both registries and the active-only handler. */
#include "metrics/system_run.h"
#include "common/common.h"
#include "metrics/command.h"
#include "metrics/sysinfo_config.h"
#include "runtime/execute.h"

#include <string.h>

namespace
{
int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return SYSINFO_RET_FAIL;
}
} // namespace

extern "C"
{
	int system_run_local(mvk_agent_request_t *request, mvk_agent_result_t *result, int level)
	{
		const char *command, *mode;

		if (2 < request->nparam)
			return fail(result, "Too many parameters.");

		command = get_rparam(request, 0);
		mode = get_rparam(request, 1);

		if (NULL == command || '\0' == *command)
			return fail(result, "Invalid first parameter.");

		mvk_log(level, "Executing command '%s'", command);

		if (NULL == mode || '\0' == *mode || 0 == strcmp(mode, "wait"))
			return execute_str(command, result, request->timeout);

		if (0 != strcmp(mode, "nowait"))
			return fail(result, "Invalid second parameter.");

		if (SUCCEED != mvk_execute_nowait(command))
			return fail(result, "Cannot execute command.");

		SET_UI64_RESULT(result, 1);

		return SYSINFO_RET_OK;
	}

	int system_run(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		int level =
		    (1 == sysinfo_get_config_log_remote_commands() ? LOG_LEVEL_WARNING : LOG_LEVEL_DEBUG);

		return system_run_local(request, result, level);
	}

	int system_run_no_remote(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return system_run_local(request, result, LOG_LEVEL_DEBUG);
	}

	int only_active(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);

		return fail(result, "Accessible only as active check.");
	}
}
