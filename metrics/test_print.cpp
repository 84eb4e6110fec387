/* Evaluates keys and prints each as the padded key followed by one tag per value. */
#include "metrics/test_print.h"
#include "common/common.h"
#include "common/numbers.h"
#include "metrics/alias.h"
#include "metrics/execute_check.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/sysinfo_config.h"

#include <stdio.h>
#include <string.h>

namespace
{
void print_values(mvk_agent_result_t *result)
{
	if (!ISSET_UI64(result) && !ISSET_DBL(result) && !ISSET_STR(result) && !ISSET_TEXT(result) &&
	    !ISSET_LOG(result))
	{
		printf(" [-|MVK_NODATA]");
	}

	if (ISSET_UI64(result))
		printf(" [u|%llu]", (unsigned long long) result->ui64);

	if (ISSET_DBL(result))
	{
		char buffer[25];

		printf(" [d|%s]", mvk_print_double(buffer, sizeof(buffer), result->dbl));
	}

	if (ISSET_STR(result))
		printf(" [s|%s]", result->str);

	if (ISSET_TEXT(result))
		printf(" [t|%s]", result->text);

	if (ISSET_MSG(result))
		printf(" [m|%s]", result->msg);
}
} // namespace

extern "C"
{
	void mvk_test_parameter(const char *key)
	{
		mvk_agent_result_t result;

		mvk_init_agent_result(&result);
		printf("%-45s", key);

		if (SUCCEED ==
		    mvk_execute_agent_check(key, CHECK_WITH_ALIAS, &result, sysinfo_get_config_timeout()))
			print_values(&result);
		else if (ISSET_MSG(&result))
			printf(" [m|MVK_NOTSUPPORTED] [%s]", result.msg);
		else
			printf(" [m|MVK_NOTSUPPORTED]");

		printf("\n");
		fflush(stdout);

		mvk_free_agent_result(&result);
	}

	void test_aliases(void)
	{
		for (const mvk_alias_t *alias = mvk_alias_list(); NULL != alias; alias = alias->next)
			mvk_test_parameter(alias->name);
	}

	void mvk_test_parameters(void)
	{
		const mvk_metric_t *metrics = mvk_get_metrics();
		char *key = NULL;
		size_t key_alloc = 0;

		for (const mvk_metric_t *row = metrics; NULL != row && NULL != row->key; row++)
		{
			size_t key_offset = 0;

			if (0 == strcmp(row->key, "__UserPerfCounter"))
				continue;

			mvk_strcpy_alloc(&key, &key_alloc, &key_offset, row->key);

			/* a user parameter's template is its command, never shown */
			if (0 == (row->flags & METRIC_FLAG_USERPARAM) && NULL != row->test_param)
				mvk_snprintf_alloc(&key, &key_alloc, &key_offset, "[%s]", row->test_param);

			if (MVK_KEY_ACCESS_DENY == mvk_check_key_access_rules(key))
				continue;

			mvk_test_parameter(key);
		}

		mvk_free(key);

		test_aliases();
	}
}
