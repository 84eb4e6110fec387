/* Test-only call of one metric handler on an item key: parses the key, runs the
 * handler and keeps the return code and result for the test to read. */
#ifndef MVK_TESTS_SUPPORT_HANDLER_CALL_H
#define MVK_TESTS_SUPPORT_HANDLER_CALL_H

#include "common/common.h"
#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"

#include <string>

namespace mvk_test
{
struct handler_call
{
	int ret;
	mvk_agent_request_t request;
	mvk_agent_result_t result;

	handler_call(mvk_metric_func_t handler, const char *key)
	{
		mvk_init_agent_request(&request);
		mvk_init_agent_result(&result);
		ret = SUCCEED == mvk_parse_item_key(key, &request) ? handler(&request, &result) : -100;
	}

	~handler_call()
	{
		mvk_free_agent_request(&request);
		mvk_free_agent_result(&result);
	}

	handler_call(const handler_call &) = delete;
	handler_call &operator=(const handler_call &) = delete;

	bool ok() const
	{
		return SYSINFO_RET_OK == ret;
	}

	std::string msg() const
	{
		return ISSET_MSG(&result) ? result.msg : "<none>";
	}

	uint64_t ui64() const
	{
		return ISSET_UI64(&result) ? result.ui64 : 0;
	}

	double dbl() const
	{
		return ISSET_DBL(&result) ? result.dbl : -1.0;
	}

	std::string str() const
	{
		return ISSET_STR(&result) ? result.str : "<none>";
	}

	bool has_value() const
	{
		return ISSET_VALUE(&result);
	}
};
} // namespace mvk_test

#endif
