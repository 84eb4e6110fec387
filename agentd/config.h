/* The agent's settings: the process-wide variables the configuration file fills, the
 * loader that reads, completes and validates them, and the getters through which other
 * subsystems read them. Settings are written only before the workers fork. */
#ifndef MVK_AGENTD_CONFIG_H
#define MVK_AGENTD_CONFIG_H

#include "agentd/active_check_args.h"
#include "agentd/callbacks.h"
#include "common/common.h"
#include "comms/tls_config.h"
#include "runtime/cfg.h"
#include "runtime/log_sink.h"

#define MVK_DEFAULT_AGENT_PID_FILE "/tmp/movrik_agentd.pid"
#define MVK_DEFAULT_LOAD_MODULE_PATH "/usr/local/movrik/lib/modules"
#define MVK_DEFAULT_HOSTNAME_ITEM "system.hostname"
#define MVK_SERVICE_NAME "Movrik Agent"
#define MVK_SERVICE_NAME_LEN 64
/* a host name without commas taken from the host-name item is cut to this many bytes */
#define MVK_HOSTNAME_ITEM_MAX_LEN 128
#define MVK_HOST_INTERFACE_MAX_LEN 255

#ifdef __cplusplus
extern "C"
{
#endif

	extern char *CONFIG_HOSTS_ALLOWED;
	extern char *CONFIG_HOSTNAMES;
	extern char *CONFIG_HOSTNAME_ITEM;
	extern char *CONFIG_HOST_METADATA;
	extern char *CONFIG_HOST_METADATA_ITEM;
	extern char *CONFIG_HOST_INTERFACE;
	extern char *CONFIG_HOST_INTERFACE_ITEM;
	extern int CONFIG_BUFFER_SIZE;
	extern int CONFIG_BUFFER_SEND;
	extern mvk_log_parameters_t log_file_cfg;
	extern int CONFIG_TIMEOUT;
	extern int CONFIG_LISTEN_PORT;
	extern char *CONFIG_LISTEN_IP;
	extern char *CONFIG_SOURCE_IP;
	extern int CONFIG_LOG_LEVEL;
	extern int CONFIG_REFRESH_ACTIVE_CHECKS;
	extern int CONFIG_MAX_LINES_PER_SECOND;
	extern int CONFIG_EVENTLOG_MAX_LINES_PER_SECOND;
	extern int CONFIG_LOG_REMOTE_COMMANDS;
	extern int CONFIG_UNSAFE_USER_PARAMETERS;
	extern int CONFIG_ALLOW_ROOT;
	extern char **CONFIG_ALIASES;
	extern char **CONFIG_USER_PARAMETERS;
	extern char **CONFIG_LOAD_MODULE;
	extern char *CONFIG_USER_PARAMETER_DIR;
	extern char *CONFIG_LOAD_MODULE_PATH;
	extern char *CONFIG_USER;
	extern int CONFIG_LISTEN_BACKLOG;
	extern int CONFIG_HEARTBEAT_FREQUENCY;
	extern mvk_active_check_args_t *config_active_args;

	/* the TLS settings record, created by the program entry and kept until exit */
	extern mvk_config_tls_t *mvk_config_tls;

	/* optional 1: -p and -t, a missing file is fine and nothing is validated;
	 * run_request is the parsed command line. Every error ends the process with 1. */
	void mvk_load_config(int optional, const void *run_request);
	void mvk_free_config(void);

	int load_enable_remote_commands(const char *value, const mvk_cfg_param_t *cfg);

	int get_mvk_config_timeout(void);
	int get_mvk_config_enable_remote_commands(void);
	int get_mvk_config_log_remote_commands(void);
	int get_mvk_config_unsafe_user_parameters(void);
	const char *get_mvk_config_source_ip(void);
	const char *get_mvk_config_hostname(void);
	const char *get_mvk_config_hostnames(void);
	const char *get_mvk_config_host_metadata(void);
	const char *get_mvk_config_host_metadata_item(void);
	const char *get_mvk_service_name(void);
	unsigned char get_mvk_program_type(void);

	/* the per-process current host name; an active-check worker sets its own */
	void mvk_config_set_hostname(const char *hostname);

#ifdef __cplusplus
}
#endif

#endif
