/* The agent.* identification handlers and the Modbus placeholder. */
#include "metrics/agent_info.h"
#include "common/common.h"
#include "metrics/execute_check.h"
#include "metrics/sysinfo_config.h"

#include <string.h>

namespace
{
/* set while the metadata item is being evaluated, so that an item leading back here
 * fails instead of recursing without end */
bool host_metadata_busy = false;

/* this build has one variant of the agent */
constexpr int agent_variant_number = 1;
} // namespace

extern "C"
{
	int agent_hostname(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *hostname = sysinfo_get_config_hostname();

		MVK_UNUSED(request);

		if (NULL != hostname)
		{
			SET_STR_RESULT(result, mvk_strdup(NULL, hostname));
			return SYSINFO_RET_OK;
		}

		const char *hostnames = sysinfo_get_config_hostnames();

		if (NULL == hostnames)
			hostnames = "";

		size_t len = strcspn(hostnames, ",");
		char *first = (char *) mvk_malloc(NULL, len + 1);

		memcpy(first, hostnames, len);
		first[len] = '\0';
		SET_STR_RESULT(result, first);

		return SYSINFO_RET_OK;
	}

	int agent_hostmetadata(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *metadata = sysinfo_get_config_host_metadata(), *item;
		char **value = NULL;
		int ret;

		MVK_UNUSED(request);

		if (NULL != metadata)
		{
			SET_STR_RESULT(result, mvk_strdup(NULL, metadata));
			return SYSINFO_RET_OK;
		}

		if (NULL == (item = sysinfo_get_config_host_metadata_item()))
		{
			SET_STR_RESULT(result, mvk_strdup(NULL, ""));
			return SYSINFO_RET_OK;
		}

		if (host_metadata_busy)
			ret = NOTSUPPORTED;
		else
		{
			host_metadata_busy = true;
			ret = mvk_execute_agent_check(item, CHECK_LOCAL | CHECK_WITH_ALIAS, result,
			                              sysinfo_get_config_timeout());
			host_metadata_busy = false;
		}

		if (SUCCEED == ret)
			value = (char **) get_result_value_by_type(result, RESULT_STR);

		if (NULL == value)
		{
			mvk_free_agent_result(result);
			SET_MSG_RESULT(
			    result, mvk_dsprintf(NULL, "Cannot get host metadata using item \"%s\"", item));
			return SYSINFO_RET_FAIL;
		}

		mvk_unset_result_excluding(result, RESULT_STR);

		return SYSINFO_RET_OK;
	}

	int agent_ping(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);

		SET_UI64_RESULT(result, 1);

		return SYSINFO_RET_OK;
	}

	int agent_variant(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);

		SET_UI64_RESULT(result, agent_variant_number);

		return SYSINFO_RET_OK;
	}

	int agent_version(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);

		SET_STR_RESULT(result, mvk_strdup(NULL, MVK_VERSION));

		return SYSINFO_RET_OK;
	}

	int modbus_get(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		MVK_UNUSED(request);
		MVK_UNUSED(result);

		/* no Modbus support in this build, and no reason is given */
		return SYSINFO_RET_FAIL;
	}

	int mvk_init_modbus(void)
	{
		return SUCCEED;
	}

	void mvk_deinit_modbus(void)
	{
	}
}
