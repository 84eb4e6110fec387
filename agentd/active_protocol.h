/* The three requests of an active-check worker to its servers ("active checks",
 * "agent data" with its connect-time clock, "active check heartbeat") and the checks
 * applied to their replies. It keeps the worker's session token and global expressions. */
#ifndef MVK_AGENTD_ACTIVE_PROTOCOL_H
#define MVK_AGENTD_ACTIVE_PROTOCOL_H

#include "common/vector.h"
#include "comms/exchange.h"
#include "comms/tls_config.h"
#include "json/writer.h"

#include <stddef.h>
#include <stdint.h>

/* the longest HostMetadataItem and HostInterfaceItem values, in UTF-8 characters */
#define MVK_HOST_METADATA_MAX_CHARS 65535
#define MVK_HOST_INTERFACE_MAX_CHARS 255

/* the "agent data" request as built and as sent on the current connection */
typedef mvk_stamped_request_t mvk_agent_data_request_t;

#ifdef __cplusplus
extern "C"
{
#endif

	extern thread_local char *session_token;
	extern thread_local mvk_vector_expression_t regexps;

	int refresh_active_checks(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
	                          uint32_t *config_revision, int timeout, const char *source_ip,
	                          const char *listen_ip, int listen_port, const char *host,
	                          const char *host_metadata, const char *host_metadata_item,
	                          const char *host_interface, const char *host_interface_item,
	                          int buffer_send, int buffer_size);

	void process_config_item(mvk_json_t *json, const char *config, size_t max_chars, const char *member,
	                         const char *host_metadata_item);

	int parse_list_of_checks(const char *str, const char *host, unsigned short port,
	                         uint32_t *config_revision, int timeout, const char *hostname,
	                         mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
	                         const char *source_ip, int buffer_send, int buffer_size, int loglevel);

	/* the mvk_connect_cb_t of the "agent data" exchange; data is an mvk_agent_data_request_t */
	const char *connect_callback(void *data);

	void send_heartbeat_msg(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls, int timeout,
	                        const char *source_ip, const char *host, int heartbeat_frequency);

#ifdef __cplusplus
}
#endif

/* SUCCEED when the reply is JSON with "response" "success"; sets history_upload.
 * C++ linkage: the sender has a C function of the same name with other arguments. */
int check_response(const char *response);

#endif
