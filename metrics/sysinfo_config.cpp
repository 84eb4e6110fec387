/* Holds the configuration getters the agent registers and answers through them. */
#include "metrics/sysinfo_config.h"
#include "common/common.h"

namespace
{
mvk_get_config_int_func_t config_timeout = NULL;
mvk_get_config_int_func_t config_enable_remote_commands = NULL;
mvk_get_config_int_func_t config_log_remote_commands = NULL;
mvk_get_config_int_func_t config_unsafe_user_parameters = NULL;
mvk_get_config_str_func_t config_source_ip = NULL;
mvk_get_config_str_func_t config_hostname = NULL;
mvk_get_config_str_func_t config_hostnames = NULL;
mvk_get_config_str_func_t config_host_metadata = NULL;
mvk_get_config_str_func_t config_host_metadata_item = NULL;
mvk_get_config_str_func_t config_service_name = NULL;

int get_int(mvk_get_config_int_func_t getter)
{
	return NULL == getter ? 0 : getter();
}

const char *get_str(mvk_get_config_str_func_t getter)
{
	return NULL == getter ? NULL : getter();
}
} // namespace

extern "C"
{
	void mvk_init_library_sysinfo(mvk_get_config_int_func_t get_config_timeout,
	                              mvk_get_config_int_func_t get_config_enable_remote_commands,
	                              mvk_get_config_int_func_t get_config_log_remote_commands,
	                              mvk_get_config_int_func_t get_config_unsafe_user_parameters,
	                              mvk_get_config_str_func_t get_config_source_ip,
	                              mvk_get_config_str_func_t get_config_hostname,
	                              mvk_get_config_str_func_t get_config_hostnames,
	                              mvk_get_config_str_func_t get_config_host_metadata,
	                              mvk_get_config_str_func_t get_config_host_metadata_item,
	                              mvk_get_config_str_func_t get_config_service_name)
	{
		config_timeout = get_config_timeout;
		config_enable_remote_commands = get_config_enable_remote_commands;
		config_log_remote_commands = get_config_log_remote_commands;
		config_unsafe_user_parameters = get_config_unsafe_user_parameters;
		config_source_ip = get_config_source_ip;
		config_hostname = get_config_hostname;
		config_hostnames = get_config_hostnames;
		config_host_metadata = get_config_host_metadata;
		config_host_metadata_item = get_config_host_metadata_item;
		config_service_name = get_config_service_name;
	}

	int sysinfo_get_config_timeout(void)
	{
		return get_int(config_timeout);
	}

	int sysinfo_get_config_log_remote_commands(void)
	{
		return get_int(config_log_remote_commands);
	}

	int sysinfo_get_config_unsafe_user_parameters(void)
	{
		return get_int(config_unsafe_user_parameters);
	}

	const char *sysinfo_get_config_source_ip(void)
	{
		return get_str(config_source_ip);
	}

	const char *sysinfo_get_config_hostname(void)
	{
		return get_str(config_hostname);
	}

	const char *sysinfo_get_config_hostnames(void)
	{
		return get_str(config_hostnames);
	}

	const char *sysinfo_get_config_host_metadata(void)
	{
		return get_str(config_host_metadata);
	}

	const char *sysinfo_get_config_host_metadata_item(void)
	{
		return get_str(config_host_metadata_item);
	}

	const char *sysinfo_get_config_service_name(void)
	{
		return get_str(config_service_name);
	}
}
