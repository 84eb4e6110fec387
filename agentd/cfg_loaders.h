/* Alias, UserParameter, AllowKey and DenyKey values turned into entries of the metric
 * framework, at start-up and when one worker reloads its user parameters. Nothing here
 * parses the whole configuration; that is the configuration loader's job. */
#ifndef MVK_AGENTD_CFG_LOADERS_H
#define MVK_AGENTD_CFG_LOADERS_H

#include "runtime/cfg.h"

#ifdef __cplusplus
extern "C"
{
#endif

	/* ends the process with 1 at the first invalid alias */
	void load_aliases(char **values);
	int load_user_parameters(char **values, char **error);
	int load_key_access_rule(const char *value, const mvk_cfg_param_t *cfg);
	int load_config_user_params(const char *path, char ***values);
	void reload_user_parameters(unsigned char process_type, int process_num, const char *path);

#ifdef __cplusplus
}
#endif

#endif
