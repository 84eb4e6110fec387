/* The one socket object of the suite, its per-thread error text, its deadline and the
 * small helpers every network file shares (non-blocking mode, poll error texts,
 * resolver hints, address conversion). Nothing here connects, listens or frames. */
#ifndef MVK_COMMS_SOCKET_H
#define MVK_COMMS_SOCKET_H

#include "common/time.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

/* the TLS state of one connection; defined by the TLS session code */
typedef struct mvk_tls_context mvk_tls_context_t;

#define MVK_SOCKET_BUF_SIZE 2048
#define MVK_SOCKET_MAX_LISTEN 256
#define MVK_SOCKET_PEER_TEXT_LEN 256
#define MVK_SOCKET_ERROR_LEN 512

/* connection types, also the bits of the accept masks */
#define MVK_TCP_SEC_UNENCRYPTED 1
#define MVK_TCP_SEC_TLS_PSK 2
#define MVK_TCP_SEC_TLS_CERT 4

#define MVK_BUF_TYPE_STAT 0
#define MVK_BUF_TYPE_DYN 1

/* the first byte of a TLS handshake record, how an accept tells TLS from plain */
#define MVK_TLS_HANDSHAKE_RECORD 0x16

/* every wait is one poll of this many milliseconds followed by a deadline test */
#define MVK_SOCKET_POLL_MS 1000

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		int fd;
		int saved_fd;
		size_t data_len;
		char *data;
		char *line_pos;
		mvk_tls_context_t *tls;
		unsigned int connection_type;
		int buffer_kind;
		unsigned char is_accepted;
		int listen_count;
		int listen_fds[MVK_SOCKET_MAX_LISTEN];
		/* one process's wait set over listen_fds, or -1 to poll them */
		int listen_epoll_fd;
		char inline_buf[MVK_SOCKET_BUF_SIZE];
		struct sockaddr_in peer_addr;
		char peer_text[MVK_SOCKET_PEER_TEXT_LEN];
		int header_flags;
		int timeout;
		/* on the clock that never steps (mvk_ts_get_deadline); seconds 0: none */
		mvk_timespec_t deadline;
	} mvk_socket_t;

	/* error text of the most recent failed socket operation of this thread */
	const char *mvk_socket_strerror(void);
	void mvk_set_socket_strerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

	/* object life */
	void mvk_socket_clean(mvk_socket_t *s);
	void mvk_socket_free(mvk_socket_t *s);
	char *mvk_socket_detach_buffer(mvk_socket_t *s);

	/* deadlines: a timeout of 0 means none */
	void mvk_socket_set_deadline(mvk_socket_t *s, int timeout);
	int mvk_socket_check_deadline(const mvk_socket_t *s);

	/* small helpers shared by the connection, listening and datagram code */
	int mvk_socket_had_nonblocking_error(void);
	int mvk_socket_set_nonblocking(int fd);
	int mvk_socket_set_cloexec(int fd);
	void mvk_tcp_init_hints(struct addrinfo *hints, int socktype, int flags);
	char *mvk_socket_poll_error(short revents);
	/* sets the poll error text and logs the bits; wanted is "POLLIN" or "POLLOUT" */
	void mvk_socket_set_poll_error(short revents, const char *wanted);
	void mvk_tcp_set_socket_strerror_from_getaddrinfo(const char *host, int rc);

	/* address conversion */
	int mvk_inet_pton(int af, const char *src, void *dst);
	int mvk_inet_ntop(const struct sockaddr *ai_addr, char *ip, socklen_t len);
	void mvk_gethost_by_ip(const char *ip, char *host, size_t hostlen);
	void mvk_getip_by_host(const char *host, char *ip, size_t iplen);

#ifdef __cplusplus
}
#endif

#endif
