/* One request and reply with a server or proxy chosen from a list of alternative
 * addresses: failover on connect errors, reset and move redirects remembered in the
 * list, and the generic JSON "response" object. It keeps no state beyond the list. */
#ifndef MVK_COMMS_EXCHANGE_H
#define MVK_COMMS_EXCHANGE_H

#include "comms/socket.h"
#include "comms/tls_config.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/cfg.h"

#include <stdint.h>

/* the port of an address that names none */
#define MVK_DEFAULT_SERVER_PORT 10051
/* largest member value read from a reply */
#define MVK_REDIRECT_VALUE_LEN 2048
#define MVK_REDIRECT_ADDRESS_LEN 256

#define MVK_REDIRECT_NONE (-1)
#define MVK_REDIRECT_OUTDATED 0
#define MVK_REDIRECT_RESET 1
#define MVK_REDIRECT_MOVED 2

#ifdef __cplusplus
extern "C"
{
#endif

	/* rebuilds the request after each successful connect; the text stays owned by data */
	typedef const char *(*mvk_connect_cb_t)(void *data);

	/* A request as built and the text sent on the current connection: each connection
	 * starts again from the saved request, so a request sent again after a redirect or a
	 * failover carries one "clock" and one "ns", those of its own moment. */
	typedef struct
	{
		const mvk_json_t *saved;
		mvk_json_t *sent;
	} mvk_stamped_request_t;

	/* the mvk_connect_cb_t of such a request; data is an mvk_stamped_request_t */
	const char *mvk_stamped_request_connect_cb(void *data);
	void mvk_stamped_request_clear(mvk_stamped_request_t *request);

	typedef struct
	{
		char address[MVK_REDIRECT_ADDRESS_LEN];
		uint64_t revision;
		uint8_t reset;
	} mvk_comms_redirect_t;

	int mvk_comms_exchange_with_redirect(const char *source_ip, mvk_vector_addr_ptr_t *addrs, int timeout,
	                                     int connect_timeout, int retry_interval, int loglevel,
	                                     const mvk_config_tls_t *config_tls, const char *request,
	                                     mvk_connect_cb_t connect_cb, void *cb_data, char **response,
	                                     char **error);

	void mvk_addrs_failover(mvk_vector_addr_ptr_t *addrs);

	int mvk_connect_to_server(mvk_socket_t *s, const char *source_ip, mvk_vector_addr_ptr_t *addrs,
	                          int timeout, int connect_timeout, int retry_interval, int loglevel,
	                          const mvk_config_tls_t *config_tls);
	void mvk_disconnect_from_server(mvk_socket_t *s);

	/* host is allocated; a move target that is neither an IPv4 literal nor a valid host
	 * name is refused like any other unusable redirect */
	int mvk_parse_redirect_response(const mvk_json_brackets_t *jp, char **host, unsigned short *port,
	                                uint64_t *revision, unsigned char *reset);
	void mvk_add_redirect_response(mvk_json_t *json, const mvk_comms_redirect_t *redirect);

	int mvk_send_response_json(mvk_socket_t *s, int result, const char *info, const char *version,
	                           int protocol, int timeout, const char *object_text);
	int mvk_send_response_ext(mvk_socket_t *s, int result, const char *info, const char *version,
	                          int protocol, int timeout);
	int mvk_recv_response(mvk_socket_t *s, int timeout, char **error);

	int mvk_get_data_from_server(mvk_socket_t *s, char **buffer, size_t buffer_size, size_t reserved,
	                             char **error);
	int mvk_put_data_to_server(mvk_socket_t *s, char **buffer, size_t buffer_size, size_t reserved,
	                           char **error);

	char *mvk_sanitize_proxyconfig_json(const char *text);

#ifdef __cplusplus
}
#endif

#endif
