/* Listening on a list of local IPv4 addresses, accepting with the first-byte test that
 * tells TLS from plain, reading plain-text lines, receiving unframed replies and
 * consuming a TLS close-notify. It does not check peers against a list. */
#ifndef MVK_COMMS_LISTEN_H
#define MVK_COMMS_LISTEN_H

#include "comms/framing.h"

/* longest line the line reader keeps; the rest up to the LF is dropped */
#define MVK_TCP_LINE_MAX 65536

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_tcp_listen(mvk_socket_t *s, const char *ip_list, unsigned short port, int timeout,
	                   int backlog);
	void mvk_tcp_unlisten(mvk_socket_t *s);
	/* called in each process that accepts, after the fork: a connection then wakes one
	 * waiting process instead of all of them; on FAIL the accept keeps polling */
	int mvk_tcp_listen_exclusive(mvk_socket_t *s);

	/* SUCCEED, FAIL, or TIMEOUT_ERROR when nothing arrived within poll_timeout seconds */
	int mvk_tcp_accept(mvk_socket_t *s, unsigned int tls_accept, int poll_timeout);
	/* the accept in its two steps, so that a peer can be refused by its address before
	 * anything waits for its first byte: the connection with its peer address (results as
	 * above), then the first-byte test and the TLS handshake (SUCCEED or FAIL; a failure
	 * releases the connection) */
	int mvk_tcp_accept_connection(mvk_socket_t *s, int poll_timeout);
	int mvk_tcp_accept_handshake(mvk_socket_t *s, unsigned int tls_accept);
	void mvk_tcp_unaccept(mvk_socket_t *s);

	const char *mvk_tcp_recv_line(mvk_socket_t *s);

	ssize_t mvk_tcp_recv_raw_ext(mvk_socket_t *s, int timeout);
	ssize_t mvk_tcp_recv_context_raw(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, short *event,
	                                 int once);
	const char *mvk_tcp_recv_context_line(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, short *event);

	ssize_t mvk_tcp_read_close_notify(mvk_socket_t *s, int timeout, short *event);

#ifdef __cplusplus
}
#endif

#endif
