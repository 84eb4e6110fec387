/* The start record of one active-check worker: one destination's addresses and the one
 * host name it serves, with the settings it needs. Filled while the configuration is
 * loaded, before any worker exists; nothing here runs a check. */
#ifndef MVK_AGENTD_ACTIVE_CHECK_ARGS_H
#define MVK_AGENTD_ACTIVE_CHECK_ARGS_H

#include "common/vector.h"
#include "comms/tls_config.h"

typedef struct
{
	mvk_vector_addr_ptr_t addrs;
	mvk_config_tls_t *config_tls;
	mvk_get_program_type_func_t get_program_type;
	const char *config_file;
	int config_timeout;
	const char *config_source_ip;
	const char *config_listen_ip;
	int config_listen_port;
	char *config_hostname;
	const char *config_host_metadata;
	const char *config_host_metadata_item;
	int config_heartbeat_frequency;
	const char *config_host_interface;
	const char *config_host_interface_item;
	int config_buffer_send;
	int config_buffer_size;
	int config_eventlog_max_lines_per_second;
	int config_max_lines_per_second;
	int config_refresh_active_checks;
} mvk_active_check_args_t;

#endif
