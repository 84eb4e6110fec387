/* Outgoing TCP connections on the socket object: resolve, bind to a source address,
 * non-blocking connect bounded by one deadline, the optional TLS handshake, and the
 * plain or TLS reads and writes that wait one second at a time. It frames nothing. */
#ifndef MVK_COMMS_TCP_H
#define MVK_COMMS_TCP_H

#include "comms/socket.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_tcp_connect(mvk_socket_t *s, const char *source_ip, const char *ip, unsigned short port,
	                    int timeout, unsigned int tls_connect, const char *tls_arg1,
	                    const char *tls_arg2);
	void mvk_tcp_close(mvk_socket_t *s);

	/* shared by TCP and UDP: socktype is SOCK_STREAM or SOCK_DGRAM */
	int mvk_socket_create(mvk_socket_t *s, int socktype, const char *source_ip, const char *ip,
	                      unsigned short port, int timeout, unsigned int tls_connect,
	                      const char *tls_arg1, const char *tls_arg2);
	int mvk_socket_connect(mvk_socket_t *s, int socktype, const char *source_ip, const char *ip,
	                       unsigned short port, int timeout);
	int mvk_socket_pollout(mvk_socket_t *s, int poll_ms, char **error);
	int mvk_socket_tls_connect(mvk_socket_t *s, unsigned int tls_connect, const char *tls_arg1,
	                           const char *tls_arg2, const char *server_name, short *event, char **error);

	/* event null: wait until done or the deadline; otherwise store POLLIN or POLLOUT in it
	 * and return when the call would block, for callers that poll themselves */
	ssize_t mvk_tcp_write(mvk_socket_t *s, const char *buf, size_t len, short *event);
	ssize_t mvk_tcp_read(mvk_socket_t *s, char *buf, size_t size, short *event);

	int mvk_tls_used(const mvk_socket_t *s);

#ifdef __cplusplus
}
#endif

#endif
