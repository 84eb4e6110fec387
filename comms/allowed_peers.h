/* The allowed-peer list of the Server setting: validation of its entries (CIDR, IPv4
 * address, host name), the match of an accepted peer against it and the names of the
 * connection types. It never accepts or closes a connection itself. */
#ifndef MVK_COMMS_ALLOWED_PEERS_H
#define MVK_COMMS_ALLOWED_PEERS_H

#include "comms/socket.h"

/* the list is read from at most this many bytes, terminator included */
#define MVK_ALLOWED_PEERS_BUF_LEN 2048

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_validate_peer_list(const char *peer_list, char **error);

	int mvk_tcp_check_allowed_peers(const mvk_socket_t *s, const char *peer_list);
	int mvk_tcp_check_allowed_peers_info(const struct sockaddr_in *peer_addr, const char *peer_list);
	int mvk_ip_cmp(unsigned int prefix_size, const struct addrinfo *current_ai,
	               const struct sockaddr_in *peer_addr);

	const char *mvk_tcp_connection_type_name(unsigned int type);

#ifdef __cplusplus
}
#endif

#endif
