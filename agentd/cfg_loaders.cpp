/* Aliases, user parameters and key access rules from the configuration values into the
 * metric framework, and the per-worker reload of the user parameters. */
#include "agentd/cfg_loaders.h"

#include "common/codes.h"
#include "common/common.h"
#include "common/key.h"
#include "common/str.h"
#include "metrics/alias.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "metrics/userparam.h"

#include <stdlib.h>
#include <string.h>

#define MVK_USER_PARAMETER_ERROR_LEN 2048

void load_aliases(char **values)
{
	for (char **value = values; NULL != value && NULL != *value; value++)
	{
		const char *cursor = *value;
		char *colon;

		if (SUCCEED != mvk_parse_key(&cursor) || ':' != *cursor)
			goto invalid;

		colon = (char *) cursor++;

		if (SUCCEED != mvk_parse_key(&cursor) || '\0' != *cursor)
			goto invalid;

		*colon = '\0';
		mvk_add_alias(*value, colon + 1);
		*colon = ':';
		continue;
	invalid:
		mvk_log(LOG_LEVEL_CRIT, "cannot add alias \"%s\": invalid character at position %d", *value,
		        (int) (cursor - *value) + 1);
		exit(EXIT_FAILURE);
	}
}

int load_user_parameters(char **values, char **error)
{
	char reason[MVK_USER_PARAMETER_ERROR_LEN];

	for (char **value = values; NULL != value && NULL != *value; value++)
	{
		char *comma = strchr(*value, ',');
		int ret;

		if (NULL == comma)
		{
			*error = mvk_dsprintf(*error, "user parameter \"%s\": not comma-separated", *value);
			return FAIL;
		}

		*comma = '\0';
		ret = mvk_add_user_parameter(*value, comma + 1, reason, sizeof(reason));
		*comma = ',';

		if (SUCCEED != ret)
		{
			*error = mvk_dsprintf(*error, "user parameter \"%s\": %s", *value, reason);
			return FAIL;
		}
	}

	return SUCCEED;
}

int load_key_access_rule(const char *value, const mvk_cfg_param_t *cfg)
{
	int type, ret;
	char *pattern;

	if (0 == strcmp(cfg->name, "AllowKey"))
		type = MVK_KEY_ACCESS_ALLOW;
	else if (0 == strcmp(cfg->name, "DenyKey"))
		type = MVK_KEY_ACCESS_DENY;
	else
		return FAIL;

	pattern = mvk_strdup(NULL, value);
	ret = mvk_add_key_access_rule(cfg->name, pattern, type);
	mvk_free(pattern);

	return ret;
}

int load_config_user_params(const char *path, char ***values)
{
	const mvk_cfg_param_t cfg[] = {
	    {"UserParameter", values, MVK_CFG_TYPE_MULTISTRING, MVK_CFG_PARM_OPT, 0, 0},
	    {NULL, NULL, 0, 0, 0, 0}};

	return mvk_parse_cfg_file(path, cfg, MVK_CFG_FILE_REQUIRED, MVK_CFG_NOT_STRICT,
	                          MVK_CFG_NO_EXIT_FAILURE);
}

void reload_user_parameters(unsigned char process_type, int process_num, const char *path)
{
	char **values = NULL, *error = NULL;
	mvk_metric_t *backup = NULL;

	mvk_strarr_init(&values);

	if (SUCCEED != load_config_user_params(path, &values))
	{
		mvk_log(LOG_LEVEL_ERR,
		        "cannot reload user parameters [%s #%d]: error processing configuration file",
		        get_process_type_string(process_type), process_num);
		goto out;
	}

	mvk_get_metrics_copy(&backup);
	mvk_remove_user_parameters();

	if (SUCCEED != load_user_parameters(values, &error))
	{
		/* the copy holds the previous user parameters, so the worker keeps answering them */
		mvk_set_metrics(backup);
		mvk_log(LOG_LEVEL_ERR, "cannot reload user parameters [%s #%d], %s",
		        get_process_type_string(process_type), process_num, error);
		mvk_free(error);
		goto out;
	}

	mvk_free_metrics_ext(&backup);
	mvk_log(LOG_LEVEL_INFORMATION, "user parameters reloaded [%s #%d]",
	        get_process_type_string(process_type), process_num);
out:
	mvk_strarr_free(&values);
}
