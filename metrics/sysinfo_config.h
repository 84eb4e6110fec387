/* The settings metrics may read without knowing the agent's configuration: ten getters
 * the agent hands over once at start-up. Nothing here parses or stores configuration. */
#ifndef MVK_METRICS_SYSINFO_CONFIG_H
#define MVK_METRICS_SYSINFO_CONFIG_H

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int (*mvk_get_config_int_func_t)(void);
	typedef const char *(*mvk_get_config_str_func_t)(void);

	void mvk_init_library_sysinfo(mvk_get_config_int_func_t get_config_timeout,
	                              mvk_get_config_int_func_t get_config_enable_remote_commands,
	                              mvk_get_config_int_func_t get_config_log_remote_commands,
	                              mvk_get_config_int_func_t get_config_unsafe_user_parameters,
	                              mvk_get_config_str_func_t get_config_source_ip,
	                              mvk_get_config_str_func_t get_config_hostname,
	                              mvk_get_config_str_func_t get_config_hostnames,
	                              mvk_get_config_str_func_t get_config_host_metadata,
	                              mvk_get_config_str_func_t get_config_host_metadata_item,
	                              mvk_get_config_str_func_t get_config_service_name);

	/* a getter that was never set answers 0 or null */
	int sysinfo_get_config_timeout(void);
	int sysinfo_get_config_log_remote_commands(void);
	int sysinfo_get_config_unsafe_user_parameters(void);
	const char *sysinfo_get_config_source_ip(void);
	const char *sysinfo_get_config_hostname(void);
	const char *sysinfo_get_config_hostnames(void);
	const char *sysinfo_get_config_host_metadata(void);
	const char *sysinfo_get_config_host_metadata_item(void);
	const char *sysinfo_get_config_service_name(void);

#ifdef __cplusplus
}
#endif

#endif
