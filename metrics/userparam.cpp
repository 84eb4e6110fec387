/* Registering user parameters and turning a request into the shell command of one. */
#include "metrics/userparam.h"
#include "common/common.h"
#include "metrics/command.h"
#include "metrics/registry.h"

#include <ctype.h>
#include <string.h>

namespace
{
const char *user_parameter_dir = NULL;

/* characters the shell would give a meaning to; an operator who trusts the servers may
 * lift the check with UnsafeUserParameters */
constexpr char unsafe_chars[] = "\\'\"`*?[]{}~$!&;()<>|#@\n";
} // namespace

extern "C"
{
	void mvk_set_user_parameter_dir(const char *path)
	{
		user_parameter_dir = path;
	}

	int mvk_check_user_parameter(const char *param, int unsafe, char *error, size_t max_error_len)
	{
		char *list = NULL;
		size_t alloc = 0, offset = 0;

		if (0 != unsafe || NULL == strpbrk(param, unsafe_chars))
			return SUCCEED;

		for (const char *c = unsafe_chars; '\0' != *c; c++)
		{
			if (c != unsafe_chars)
				mvk_strcpy_alloc(&list, &alloc, &offset, ", ");

			if (0 != isprint((unsigned char) *c))
				mvk_chrcpy_alloc(&list, &alloc, &offset, *c);
			else
				mvk_snprintf_alloc(&list, &alloc, &offset, "0x%02x",
				                   (unsigned int) (unsigned char) *c);
		}

		mvk_snprintf(error, max_error_len,
		             "Special characters \"%s\" are not allowed in the parameters.", list);
		mvk_free(list);

		return FAIL;
	}

	int replace_param(const char *cmd, const mvk_agent_request_t *request, int unsafe, char **out,
	                  char *error, size_t max_error_len)
	{
		char *command = NULL;
		size_t alloc = 0, offset = 0;

		/* an empty template still gives an empty command */
		mvk_strcpy_alloc(&command, &alloc, &offset, "");

		for (const char *p = cmd; '\0' != *p; p++)
		{
			if ('$' != *p)
			{
				mvk_chrcpy_alloc(&command, &alloc, &offset, *p);
				continue;
			}

			const char next = p[1];

			if ('\0' == next)
			{
				mvk_chrcpy_alloc(&command, &alloc, &offset, '$');
				break;
			}

			p++;

			if ('0' == next)
				mvk_strcpy_alloc(&command, &alloc, &offset, cmd);
			else if ('1' <= next && next <= '9')
			{
				int n = next - '0';

				if (n > request->nparam)
					continue;

				const char *param = request->params[n - 1];

				if (SUCCEED != mvk_check_user_parameter(param, unsafe, error, max_error_len))
				{
					mvk_free(command);
					return FAIL;
				}

				mvk_strcpy_alloc(&command, &alloc, &offset, param);
			}
			else if ('$' == next)
				mvk_chrcpy_alloc(&command, &alloc, &offset, '$');
			else
			{
				mvk_chrcpy_alloc(&command, &alloc, &offset, '$');
				mvk_chrcpy_alloc(&command, &alloc, &offset, next);
			}
		}

		*out = command;

		return SUCCEED;
	}

	int execute_user_parameter(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		if (1 != request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		return execute_str_local(request->params[0], result, user_parameter_dir, request->timeout);
	}

	int mvk_add_user_parameter(const char *itemkey, char *command, char *error, size_t max_error_len)
	{
		mvk_agent_request_t request;
		mvk_metric_t metric;
		int ret = FAIL;

		mvk_init_agent_request(&request);

		if (SUCCEED != mvk_parse_item_key(itemkey, &request))
		{
			mvk_strlcpy(error, "syntax error", max_error_len);
			goto out;
		}

		metric.flags = METRIC_FLAG_USERPARAM;

		if (1 == request.nparam && 0 == strcmp(itemkey + strlen(request.key), "[*]"))
			metric.flags |= METRIC_FLAG_PARAMS;
		else if (0 != request.nparam)
		{
			mvk_strlcpy(error, "syntax error", max_error_len);
			goto out;
		}

		metric.key = request.key;
		metric.function = execute_user_parameter;
		metric.test_param = command;

		ret = mvk_add_metric(&metric, error, max_error_len);
	out:
		mvk_free_agent_request(&request);

		return ret;
	}
}
