/* The agent's configuration table, its loader with the defaults that depend on other
 * settings, the ServerActive worker records, the start-up validation and the getters. */
#include "agentd/config.h"

#include "agentd/cfg_loaders.h"
#include "agentd/cmdline.h"
#include "common/hash.h"
#include "common/ip.h"
#include "common/key.h"
#include "common/str.h"
#include "common/utf8.h"
#include "comms/allowed_peers.h"
#include "metrics/execute_check.h"
#include "metrics/key_access.h"
#include "metrics/result.h"

#include <stdlib.h>
#include <string.h>

char *CONFIG_HOSTS_ALLOWED = NULL;
char *CONFIG_HOSTNAMES = NULL;
char *CONFIG_HOSTNAME_ITEM = NULL;
char *CONFIG_HOST_METADATA = NULL;
char *CONFIG_HOST_METADATA_ITEM = NULL;
char *CONFIG_HOST_INTERFACE = NULL;
char *CONFIG_HOST_INTERFACE_ITEM = NULL;
int CONFIG_BUFFER_SIZE = 100;
int CONFIG_BUFFER_SEND = 5;
mvk_log_parameters_t log_file_cfg = {NULL, NULL, LOG_TYPE_UNDEFINED, 1};
int CONFIG_TIMEOUT = 3;
int CONFIG_LISTEN_PORT = 10050;
char *CONFIG_LISTEN_IP = NULL;
char *CONFIG_SOURCE_IP = NULL;
int CONFIG_LOG_LEVEL = LOG_LEVEL_WARNING;
int CONFIG_REFRESH_ACTIVE_CHECKS = 5;
int CONFIG_MAX_LINES_PER_SECOND = 20;
int CONFIG_EVENTLOG_MAX_LINES_PER_SECOND = 20;
int CONFIG_LOG_REMOTE_COMMANDS = 0;
int CONFIG_UNSAFE_USER_PARAMETERS = 0;
int CONFIG_ALLOW_ROOT = 0;
char **CONFIG_ALIASES = NULL;
char **CONFIG_USER_PARAMETERS = NULL;
char **CONFIG_LOAD_MODULE = NULL;
char *CONFIG_USER_PARAMETER_DIR = NULL;
char *CONFIG_LOAD_MODULE_PATH = NULL;
char *CONFIG_USER = NULL;
int CONFIG_LISTEN_BACKLOG = 128;
int CONFIG_HEARTBEAT_FREQUENCY = 60;
mvk_active_check_args_t *config_active_args = NULL;
mvk_config_tls_t *mvk_config_tls = NULL;

/* never changed: remote commands are governed by the key access rules */
static const int CONFIG_ENABLE_REMOTE_COMMANDS = 1;
static char *CONFIG_SERVER_ACTIVE = NULL;
static const char service_name[MVK_SERVICE_NAME_LEN] = MVK_SERVICE_NAME;
static char *CONFIG_HOSTNAME = NULL;

int get_mvk_config_timeout(void)
{
	return CONFIG_TIMEOUT;
}

int get_mvk_config_enable_remote_commands(void)
{
	return CONFIG_ENABLE_REMOTE_COMMANDS;
}

int get_mvk_config_log_remote_commands(void)
{
	return CONFIG_LOG_REMOTE_COMMANDS;
}

int get_mvk_config_unsafe_user_parameters(void)
{
	return CONFIG_UNSAFE_USER_PARAMETERS;
}

const char *get_mvk_config_source_ip(void)
{
	return CONFIG_SOURCE_IP;
}

const char *get_mvk_config_hostname(void)
{
	return CONFIG_HOSTNAME;
}

const char *get_mvk_config_hostnames(void)
{
	return CONFIG_HOSTNAMES;
}

const char *get_mvk_config_host_metadata(void)
{
	return CONFIG_HOST_METADATA;
}

const char *get_mvk_config_host_metadata_item(void)
{
	return CONFIG_HOST_METADATA_ITEM;
}

const char *get_mvk_service_name(void)
{
	return service_name;
}

unsigned char get_mvk_program_type(void)
{
	return MVK_PROGRAM_TYPE_AGENTD;
}

void mvk_config_set_hostname(const char *hostname)
{
	CONFIG_HOSTNAME = mvk_strdup(CONFIG_HOSTNAME, hostname);
}

int load_enable_remote_commands(const char *value, const mvk_cfg_param_t *cfg)
{
	char pattern[] = "system.run[*]";
	int type;

	if (0 == strcmp(value, "1"))
		type = MVK_KEY_ACCESS_ALLOW;
	else if (0 == strcmp(value, "0"))
		type = MVK_KEY_ACCESS_DENY;
	else
		return FAIL;

	mvk_log(LOG_LEVEL_WARNING,
	        "EnableRemoteCommands parameter is deprecated, use AllowKey=system.run[*] or "
	        "DenyKey=system.run[*] instead");

	return mvk_add_key_access_rule(cfg->name, pattern, type);
}

static void set_defaults(void)
{
	if (NULL == CONFIG_HOSTNAMES)
	{
		mvk_agent_result_t result;
		char **value;

		if (NULL == CONFIG_HOSTNAME_ITEM)
			CONFIG_HOSTNAME_ITEM = mvk_strdup(NULL, MVK_DEFAULT_HOSTNAME_ITEM);

		mvk_init_agent_result(&result);

		if (SUCCEED == mvk_execute_agent_check(CONFIG_HOSTNAME_ITEM, CHECK_LOCAL | CHECK_WITH_ALIAS,
		                                       &result, 0) &&
		    NULL != (value = (char **) get_result_value_by_type(&result, RESULT_STR)) &&
		    NULL != *value)
		{
			mvk_trim_str_list(*value, ',');

			if (NULL == strchr(*value, ',') && MVK_HOSTNAME_ITEM_MAX_LEN < strlen(*value))
			{
				(*value)[MVK_HOSTNAME_ITEM_MAX_LEN] = '\0';
				mvk_log(LOG_LEVEL_WARNING, "hostname truncated to [%s])", *value);
			}

			CONFIG_HOSTNAMES = mvk_strdup(CONFIG_HOSTNAMES, *value);
		}
		else
			mvk_log(LOG_LEVEL_WARNING, "failed to get system hostname from [%s])",
			        CONFIG_HOSTNAME_ITEM);

		mvk_free_agent_result(&result);
	}
	else if (NULL != CONFIG_HOSTNAME_ITEM)
		mvk_log(LOG_LEVEL_WARNING, "both Hostname and HostnameItem defined, using [%s]",
		        CONFIG_HOSTNAMES);

	if (NULL != CONFIG_HOST_METADATA && NULL != CONFIG_HOST_METADATA_ITEM)
	{
		mvk_log(LOG_LEVEL_WARNING, "both HostMetadata and HostMetadataItem defined, using [%s]",
		        CONFIG_HOST_METADATA);
	}

	if (NULL != CONFIG_HOST_INTERFACE && NULL != CONFIG_HOST_INTERFACE_ITEM)
	{
		mvk_log(LOG_LEVEL_WARNING, "both HostInterface and HostInterfaceItem defined, using [%s]",
		        CONFIG_HOST_INTERFACE);
	}

	if (NULL == CONFIG_LOAD_MODULE_PATH)
		CONFIG_LOAD_MODULE_PATH = mvk_strdup(NULL, MVK_DEFAULT_LOAD_MODULE_PATH);

	if (NULL == CONFIG_PID_FILE)
		CONFIG_PID_FILE = mvk_strdup(NULL, MVK_DEFAULT_AGENT_PID_FILE);

	if (NULL == log_file_cfg.type_str)
		log_file_cfg.type_str = mvk_strdup(NULL, MVK_OPTION_LOGTYPE_FILE);
}

static void parse_hostnames(const char *text, mvk_vector_str_t *hostnames)
{
	if (NULL == text)
		return;

	for (const char *p = text;; p++)
	{
		size_t len = strcspn(p, ",");
		char *name = (char *) mvk_malloc(NULL, len + 1);

		memcpy(name, p, len);
		name[len] = '\0';

		if (FAIL != mvk_vector_str_search(hostnames, name, mvk_default_str_compare_func))
		{
			mvk_error(
			    "error parsing the \"Hostname\" parameter: host \"%s\" specified more than once",
			    name);
			mvk_free(name);
			exit(EXIT_FAILURE);
		}

		mvk_vector_str_append(hostnames, name);
		p += len;

		if ('\0' == *p)
			break;
	}
}

/* One record per host name of the destination. The records do not touch the main
 * process's current host name: listeners forked later would inherit the last
 * destination's name and answer agent.hostname with it instead of the first Hostname;
 * each active-check worker takes its own name from its record. */
static int add_serveractive_host_cb(mvk_vector_addr_ptr_t *addrs, mvk_vector_str_t *hostnames, void *data)
{
	int count = MAX(1, hostnames->values_num);
	int first = config_forks[MVK_PROCESS_TYPE_ACTIVE_CHECKS];

	MVK_UNUSED(data);

	config_forks[MVK_PROCESS_TYPE_ACTIVE_CHECKS] += count;
	config_active_args = (mvk_active_check_args_t *) mvk_realloc(
	    config_active_args, sizeof(mvk_active_check_args_t) * (size_t) (first + count));

	for (int j = 0; j < count; j++)
	{
		mvk_active_check_args_t *args = &config_active_args[first + j];

		mvk_vector_addr_ptr_create(&args->addrs);
		mvk_addr_copy(&args->addrs, addrs);
		args->config_tls = mvk_config_tls;
		args->get_program_type = get_mvk_program_type;
		args->config_file = config_file;
		args->config_timeout = CONFIG_TIMEOUT;
		args->config_source_ip = CONFIG_SOURCE_IP;
		args->config_listen_ip = CONFIG_LISTEN_IP;
		args->config_listen_port = CONFIG_LISTEN_PORT;
		args->config_hostname =
		    mvk_strdup(NULL, 0 == hostnames->values_num ? "" : hostnames->values[j]);
		args->config_host_metadata = CONFIG_HOST_METADATA;
		args->config_host_metadata_item = CONFIG_HOST_METADATA_ITEM;
		args->config_heartbeat_frequency = CONFIG_HEARTBEAT_FREQUENCY;
		args->config_host_interface = CONFIG_HOST_INTERFACE;
		args->config_host_interface_item = CONFIG_HOST_INTERFACE_ITEM;
		args->config_buffer_send = CONFIG_BUFFER_SEND;
		args->config_buffer_size = CONFIG_BUFFER_SIZE;
		args->config_eventlog_max_lines_per_second = CONFIG_MAX_LINES_PER_SECOND;
		args->config_max_lines_per_second = CONFIG_MAX_LINES_PER_SECOND;
		args->config_refresh_active_checks = CONFIG_REFRESH_ACTIVE_CHECKS;
	}

	return SUCCEED;
}

static void mvk_validate_config_hostnames(const mvk_vector_str_t *hostnames)
{
	char *error = NULL;

	if (0 == hostnames->values_num)
	{
		mvk_log(LOG_LEVEL_CRIT, "\"Hostname\" configuration parameter is not defined");
		exit(EXIT_FAILURE);
	}

	for (int i = 0; i < hostnames->values_num; i++)
	{
		if (SUCCEED != mvk_check_hostname(hostnames->values[i], &error))
		{
			mvk_log(LOG_LEVEL_CRIT, "invalid \"Hostname\" configuration parameter: '%s': %s",
			        hostnames->values[i], error);
			mvk_free(error);
			exit(EXIT_FAILURE);
		}
	}
}

static void mvk_validate_config(const void *run_request)
{
	char *error = NULL;
	int failed = 0;
	int listeners = config_forks[MVK_PROCESS_TYPE_LISTENER];

	if (0 != listeners)
	{
		if (NULL == CONFIG_HOSTS_ALLOWED)
		{
			mvk_log(LOG_LEVEL_CRIT, "StartAgents is not 0, parameter \"Server\" must be defined");
			failed = 1;
		}
		else if (SUCCEED != mvk_validate_peer_list(CONFIG_HOSTS_ALLOWED, &error))
		{
			mvk_log(LOG_LEVEL_CRIT, "invalid entry in \"Server\" configuration parameter: %s",
			        error);
			mvk_free(error);
			failed = 1;
		}
	}

	if (NULL != CONFIG_HOST_INTERFACE &&
	    MVK_HOST_INTERFACE_MAX_LEN < mvk_strlen_utf8(CONFIG_HOST_INTERFACE))
	{
		mvk_log(LOG_LEVEL_CRIT,
		        "the value of \"HostInterface\" configuration parameter cannot be longer than %d "
		        "characters",
		        MVK_HOST_INTERFACE_MAX_LEN);
		failed = 1;
	}

	if (0 == config_forks[MVK_PROCESS_TYPE_ACTIVE_CHECKS] && 0 == listeners)
	{
		mvk_log(LOG_LEVEL_CRIT, "either active or passive checks must be enabled");
		failed = 1;
	}

	if (NULL != CONFIG_SOURCE_IP && SUCCEED != mvk_is_supported_ip(CONFIG_SOURCE_IP))
	{
		mvk_log(LOG_LEVEL_CRIT, "invalid \"SourceIP\" configuration parameter: '%s'",
		        CONFIG_SOURCE_IP);
		failed = 1;
	}

	if (SUCCEED != mvk_validate_log_parameters(run_request, &log_file_cfg))
		failed = 1;

	if (0 != failed)
		exit(EXIT_FAILURE);
}

void mvk_load_config(int optional, const void *run_request)
{
	static mvk_cfg_parse_func_t remote_commands_parser = load_enable_remote_commands;
	static mvk_cfg_parse_func_t key_access_parser = load_key_access_rule;
	mvk_config_tls_t *tls = mvk_config_tls;
	mvk_vector_str_t hostnames;
	char *error = NULL;

	const mvk_cfg_param_t cfg[] = {
	    {"Server", &CONFIG_HOSTS_ALLOWED, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"ServerActive", &CONFIG_SERVER_ACTIVE, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"Hostname", &CONFIG_HOSTNAMES, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"HostnameItem", &CONFIG_HOSTNAME_ITEM, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"HostMetadata", &CONFIG_HOST_METADATA, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"HostMetadataItem", &CONFIG_HOST_METADATA_ITEM, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"HostInterface", &CONFIG_HOST_INTERFACE, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"HostInterfaceItem", &CONFIG_HOST_INTERFACE_ITEM, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"BufferSize", &CONFIG_BUFFER_SIZE, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 2, 65535},
	    {"BufferSend", &CONFIG_BUFFER_SEND, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1, 3600},
	    {"PidFile", &CONFIG_PID_FILE, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"LogType", &log_file_cfg.type_str, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"LogFile", &log_file_cfg.file_name, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"LogFileSize", &log_file_cfg.file_size, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 1024},
	    {"Timeout", &CONFIG_TIMEOUT, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1, 30},
	    {"ListenPort", &CONFIG_LISTEN_PORT, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1024, 32767},
	    {"ListenIP", &CONFIG_LISTEN_IP, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"SourceIP", &CONFIG_SOURCE_IP, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"DebugLevel", &CONFIG_LOG_LEVEL, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 5},
	    {"StartAgents", &config_forks[MVK_PROCESS_TYPE_LISTENER], MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0,
	     100},
	    {"RefreshActiveChecks", &CONFIG_REFRESH_ACTIVE_CHECKS, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1,
	     86400},
	    {"MaxLinesPerSecond", &CONFIG_MAX_LINES_PER_SECOND, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1, 1000},
	    {"EnableRemoteCommands", &remote_commands_parser, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 1},
	    {"LogRemoteCommands", &CONFIG_LOG_REMOTE_COMMANDS, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 1},
	    {"UnsafeUserParameters", &CONFIG_UNSAFE_USER_PARAMETERS, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0,
	     1},
	    {"Alias", &CONFIG_ALIASES, MVK_CFG_TYPE_MULTISTRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"UserParameter", &CONFIG_USER_PARAMETERS, MVK_CFG_TYPE_MULTISTRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"UserParameterDir", &CONFIG_USER_PARAMETER_DIR, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"SyslogFacility", &CONFIG_SYSLOG_FACILITY, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"LoadModulePath", &CONFIG_LOAD_MODULE_PATH, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"LoadModule", &CONFIG_LOAD_MODULE, MVK_CFG_TYPE_MULTISTRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"AllowRoot", &CONFIG_ALLOW_ROOT, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 1},
	    {"User", &CONFIG_USER, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSConnect", &tls->connect, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSAccept", &tls->accept, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCAFile", &tls->ca_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCRLFile", &tls->crl_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSServerCertIssuer", &tls->server_cert_issuer, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSServerCertSubject", &tls->server_cert_subject, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCertFile", &tls->cert_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSKeyFile", &tls->key_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSPSKIdentity", &tls->psk_identity, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSPSKFile", &tls->psk_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherCert13", &tls->cipher_cert13, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherCert", &tls->cipher_cert, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherPSK13", &tls->cipher_psk13, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherPSK", &tls->cipher_psk, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherAll13", &tls->cipher_all13, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherAll", &tls->cipher_all, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"AllowKey", &key_access_parser, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
	    {"DenyKey", &key_access_parser, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
	    {"ListenBacklog", &CONFIG_LISTEN_BACKLOG, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 2147483647},
	    {"HeartbeatFrequency", &CONFIG_HEARTBEAT_FREQUENCY, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 3600},
	    {NULL, NULL, 0, 0, 0, 0}};

	/* one collector and ten listeners unless the file says otherwise */
	config_forks[MVK_PROCESS_TYPE_COLLECTOR] = 1;
	config_forks[MVK_PROCESS_TYPE_LISTENER] = 10;

	mvk_strarr_init(&CONFIG_ALIASES);
	mvk_strarr_init(&CONFIG_USER_PARAMETERS);
	mvk_strarr_init(&CONFIG_LOAD_MODULE);

	mvk_parse_cfg_file(config_file, cfg, 0 != optional ? MVK_CFG_FILE_OPTIONAL : MVK_CFG_FILE_REQUIRED,
	                   MVK_CFG_STRICT, MVK_CFG_EXIT_FAILURE);

	mvk_finalize_key_access_rules_configuration();
	set_defaults();

	log_file_cfg.type = mvk_get_log_type(log_file_cfg.type_str);

	mvk_vector_str_create(&hostnames);
	parse_hostnames(CONFIG_HOSTNAMES, &hostnames);

	if (NULL != CONFIG_SERVER_ACTIVE && '\0' != *CONFIG_SERVER_ACTIVE)
	{
		if (SUCCEED != mvk_set_data_destination_hosts(CONFIG_SERVER_ACTIVE, 10051, "ServerActive",
		                                              add_serveractive_host_cb, &hostnames, NULL,
		                                              &error))
		{
			mvk_error("%s", error);
			mvk_free(error);
			exit(EXIT_FAILURE);
		}
	}

	mvk_free(CONFIG_SERVER_ACTIVE);

	if (0 == optional)
	{
		mvk_validate_config_hostnames(&hostnames);
		mvk_validate_config(run_request);
		mvk_tls_validate_config(mvk_config_tls, config_forks[MVK_PROCESS_TYPE_ACTIVE_CHECKS],
		                        config_forks[MVK_PROCESS_TYPE_LISTENER], get_mvk_program_type);
	}

	mvk_vector_str_clear_ext(&hostnames, mvk_str_free);
	mvk_vector_str_destroy(&hostnames);
}

void mvk_free_config(void)
{
	mvk_strarr_free(&CONFIG_ALIASES);
	mvk_strarr_free(&CONFIG_USER_PARAMETERS);
	mvk_strarr_free(&CONFIG_LOAD_MODULE);
}
