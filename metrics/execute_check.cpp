/* Evaluates one item key into a result, refusing it with a fixed message at the first
 * step that does not allow it. */
#include "metrics/execute_check.h"
#include "common/common.h"
#include "common/time.h"
#include "metrics/alias.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/sysinfo_config.h"
#include "metrics/userparam.h"

#include <string.h>

namespace
{
/* the longest time-out a check may be given, in seconds */
constexpr int max_item_timeout = 600;

const mvk_metric_t *find_metric(const mvk_metric_t *metrics, const char *key)
{
	if (NULL == metrics)
		return NULL;

	for (const mvk_metric_t *row = metrics; NULL != row->key; row++)
	{
		if (0 == strcmp(row->key, key))
			return row;
	}

	return NULL;
}

void set_message(mvk_agent_result_t *result, const char *message)
{
	mvk_unset_result_value(result, RESULT_MSG);
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
}
} // namespace

extern "C"
{
	int mvk_execute_agent_check(const char *in_command, unsigned int flags, mvk_agent_result_t *result,
	                            int timeout)
	{
		const char *text = in_command;
		const mvk_metric_t *metric = NULL;
		mvk_agent_request_t request;
		int ret = NOTSUPPORTED;

		mvk_init_agent_request(&request);

		if (0 != (flags & CHECK_WITH_ALIAS))
			text = mvk_alias_get(in_command);

		if (SUCCEED != mvk_parse_item_key(text, &request))
		{
			set_message(result, "Invalid item key format.");
			goto out;
		}

		if (0 == (flags & CHECK_LOCAL) &&
		    MVK_KEY_ACCESS_DENY == mvk_check_request_access_rules(&request))
		{
			mvk_log(LOG_LEVEL_DEBUG, "Key access denied: \"%s\"", in_command);
			set_message(result, "Unsupported item key.");
			goto out;
		}

		if (0 != (flags & CHECK_LOCAL))
			metric = find_metric(mvk_get_metrics_local(), request.key);

		if (NULL == metric)
			metric = find_metric(mvk_get_metrics(), request.key);

		if (NULL == metric ||
		    (0 != (flags & CHECK_MODULE_ONLY) && 0 == (metric->flags & METRIC_FLAG_MODULE)))
		{
			set_message(result, "Unsupported item key.");
			goto out;
		}

		if (0 == (metric->flags & METRIC_FLAG_PARAMS) && 0 != request.nparam)
		{
			set_message(result, "Item does not allow parameters.");
			goto out;
		}

		if (0 != (metric->flags & METRIC_FLAG_USERPARAM))
		{
			char *command = NULL, error[2048];

			if (0 != (metric->flags & METRIC_FLAG_PARAMS))
			{
				if (SUCCEED != replace_param(metric->test_param, &request,
				                             sysinfo_get_config_unsafe_user_parameters(),
				                             &command, error, sizeof(error)))
				{
					set_message(result, error);
					goto out;
				}
			}
			else
				command = mvk_strdup(NULL, metric->test_param);

			free_request_params(&request);
			add_request_param(&request, command, REQUEST_PARAMETER_TYPE_STRING);
		}

		request.timeout = (0 == timeout ? sysinfo_get_config_timeout() : timeout);

		if (SYSINFO_RET_OK == metric->function(&request, result))
		{
			ret = SUCCEED;
			goto out;
		}

		/* a module gives no reason of its own often enough to deserve a generic one */
		if (0 != (metric->flags & METRIC_FLAG_MODULE) && !ISSET_MSG(result))
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Unknown error."));
	out:
		mvk_free_agent_request(&request);

		return ret;
	}

	int mvk_validate_item_timeout(const char *timeout_str, int *sec_out, char *error, size_t error_len)
	{
		int sec;

		if (SUCCEED != mvk_is_time_suffix(timeout_str, &sec, MVK_LENGTH_UNLIMITED) || 1 > sec ||
		    max_item_timeout < sec)
		{
			mvk_strlcpy(error, "Unsupported timeout value.", error_len);
			return FAIL;
		}

		if (NULL != sec_out)
			*sec_out = sec;

		return SUCCEED;
	}
}
