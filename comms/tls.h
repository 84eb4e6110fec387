/* TLS sessions on the socket object: client and server handshakes, reads, writes and
 * the close. The socket layer calls these whenever a session is attached (s->tls set);
 * nothing here builds contexts or reads settings. */
#ifndef MVK_COMMS_TLS_H
#define MVK_COMMS_TLS_H

#include "comms/socket.h"

#include <openssl/ssl.h>

#define MVK_TLS_CONN_PSK_BUF_LEN 256

#ifdef __cplusplus
extern "C"
{
#endif

	/* the TLS state of one connection, owned by the socket */
	struct mvk_tls_context
	{
		SSL *ssl;
		uint8_t psk_buf[MVK_TLS_CONN_PSK_BUF_LEN];
		int psk_len;
		size_t psk_identity_len;
	};

	/* SUCCEED sets s->tls and s->connection_type; FAIL without a pending event leaves
	 * s->tls null and an allocated text in error */
	int mvk_tls_connect(mvk_socket_t *s, unsigned int tls_connect, const char *tls_arg1,
	                    const char *tls_arg2, const char *server_name, short *event, char **error);
	int mvk_tls_accept(mvk_socket_t *s, unsigned int tls_accept, char **error);

	/* writes all len bytes or fails (-1 with error); with an event word returns the bytes
	 * written so far when the session would block */
	ssize_t mvk_tls_write(mvk_socket_t *s, const char *buf, size_t len, short *event, char **error);
	/* bytes read, 0 after the peer's orderly close, -1 on failure or, with an event word,
	 * when the session would block (event set, no error text) */
	ssize_t mvk_tls_read(mvk_socket_t *s, char *buf, size_t len, short *event, char **error);
	/* safe on any socket, any number of times; afterwards s->tls is null */
	void mvk_tls_close(mvk_socket_t *s);

#ifdef __cplusplus
}
#endif

#endif
