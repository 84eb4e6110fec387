/* Connected UDP sockets on the socket object: connect to one IPv4 peer, send one
 * datagram, receive one datagram into the socket buffer, close. No TLS, no framing. */
#ifndef MVK_COMMS_UDP_H
#define MVK_COMMS_UDP_H

#include "comms/socket.h"

/* the largest UDP payload over IPv4 */
#define MVK_MAX_UDP_DATAGRAM 65507

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_udp_connect(mvk_socket_t *s, const char *source_ip, const char *ip, unsigned short port,
	                    int timeout);
	int mvk_udp_send(mvk_socket_t *s, const char *data, size_t data_len, int timeout);
	int mvk_udp_recv(mvk_socket_t *s, int timeout);
	void mvk_udp_close(mvk_socket_t *s);

#ifdef __cplusplus
}
#endif

#endif
