/* Runs a check's shell command and keeps its output as the check's value. */
#include "metrics/command.h"
#include "common/common.h"
#include "common/str.h"
#include "runtime/execute.h"

#include <string.h>

namespace
{
int run_command(const char *function, const char *command, mvk_agent_result_t *result, const char *dir,
                int timeout)
{
	char error[2048], *output = NULL;

	if (SUCCEED !=
	    mvk_execute(command, &output, error, sizeof(error), timeout, MVK_EXIT_CODE_CHECKS_DISABLED, dir))
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, error));
		return SYSINFO_RET_FAIL;
	}

	mvk_rtrim(output, " \t\r\n");
	mvk_log(LOG_LEVEL_DEBUG, "%s() command:'%s' len:%llu cmd_result:'%.20s'", function, command,
	        (unsigned long long) strlen(output), output);
	SET_TEXT_RESULT(result, output);

	return SYSINFO_RET_OK;
}

/* keeps the number alone on success, the message alone on failure */
int run_numeric(const char *command, mvk_agent_result_t *result, int timeout, int kind, const char *kind_name,
                const char *expected)
{
	if (SYSINFO_RET_OK != run_command("execute_str", command, result, NULL, timeout))
		return SYSINFO_RET_FAIL;

	if (NULL == get_result_value_by_type(result, kind))
	{
		mvk_log(LOG_LEVEL_WARNING, "Remote command [%s] result is not %s", command, kind_name);
		mvk_free_agent_result(result);
		SET_MSG_RESULT(result, mvk_strdup(NULL, expected));
		return SYSINFO_RET_FAIL;
	}

	mvk_unset_result_excluding(result, (uint32_t) kind);

	return SYSINFO_RET_OK;
}
} // namespace

extern "C"
{
	int execute_str_local(const char *command, mvk_agent_result_t *result, const char *dir, int timeout)
	{
		return run_command(__func__, command, result, dir, timeout);
	}

	int execute_str(const char *command, mvk_agent_result_t *result, int timeout)
	{
		return run_command(__func__, command, result, NULL, timeout);
	}

	int execute_int(const char *command, mvk_agent_result_t *result, int timeout)
	{
		return run_numeric(command, result, timeout, RESULT_UI64, "unsigned integer",
		                   "Invalid result. Unsigned integer is expected.");
	}

	int execute_dbl(const char *command, mvk_agent_result_t *result, int timeout)
	{
		return run_numeric(command, result, timeout, RESULT_DBL, "double",
		                   "Invalid result. Double is expected.");
	}
}
