/* Test helper: one item key evaluated through the agent's check entry, with readers for
 * each kind of value and the failure message. Test-only. */
#ifndef MVK_TESTS_SUPPORT_METRIC_CHECK_H
#define MVK_TESTS_SUPPORT_METRIC_CHECK_H

#include "metrics/execute_check.h"
#include "metrics/result.h"

#include <stdint.h>
#include <string>

namespace mvk_test
{
struct metric_check
{
	int ret;
	mvk_agent_result_t result;

	explicit metric_check(const std::string &key, int timeout = 0)
	{
		mvk_init_agent_result(&result);
		ret = mvk_execute_agent_check(key.c_str(), 0, &result, timeout);
	}

	~metric_check()
	{
		mvk_free_agent_result(&result);
	}

	metric_check(const metric_check &) = delete;
	metric_check &operator=(const metric_check &) = delete;

	std::string str()
	{
		char **value = GET_STR_RESULT(&result);

		return NULL == value ? "<none>" : *value;
	}

	std::string text()
	{
		char **value = GET_TEXT_RESULT(&result);

		return NULL == value ? "<none>" : *value;
	}

	uint64_t ui64()
	{
		uint64_t *value = GET_UI64_RESULT(&result);

		return NULL == value ? UINT64_MAX : *value;
	}

	double dbl()
	{
		double *value = GET_DBL_RESULT(&result);

		return NULL == value ? -1.0 : *value;
	}

	/* the failure message, or "<none>" when the check succeeded */
	std::string msg()
	{
		return ISSET_MSG(&result) ? result.msg : "<none>";
	}
};
} // namespace mvk_test

#endif
