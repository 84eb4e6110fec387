/* Outgoing TCP connections and the reads and writes of every connected socket, plain or
 * through the TLS session attached to it. */
#include "comms/tcp.h"

#include "common/common.h"
#include "common/ip.h"
#include "comms/listen.h"
#include "comms/tls.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

static void close_descriptor(mvk_socket_t *s)
{
	if (-1 != s->fd)
	{
		close(s->fd);
		s->fd = -1;
	}
}

int mvk_socket_connect(mvk_socket_t *s, int socktype, const char *source_ip, const char *ip,
                       unsigned short port, int timeout)
{
	struct addrinfo hints, *ai = NULL, *ai_bind = NULL;
	char service[8];
	int rc, ret = FAIL;

	mvk_socket_clean(s);
	s->connection_type = MVK_TCP_SEC_UNENCRYPTED;
	s->timeout = timeout;

	mvk_tcp_init_hints(&hints, socktype, SUCCEED == mvk_is_ip4(ip) ? AI_NUMERICHOST : 0);
	mvk_snprintf(service, sizeof(service), "%hu", port);

	if (0 != (rc = getaddrinfo(ip, service, &hints, &ai)))
	{
		mvk_tcp_set_socket_strerror_from_getaddrinfo(ip, rc);
		goto out;
	}

	/* created close-on-exec at once: a command started by the agent must never inherit
	 * a connection, not even between socket() and a later fcntl() */
	if (-1 == (s->fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol)))
	{
		mvk_set_socket_strerror("cannot create socket [[%s]:%hu]: %s", ip, port, mvk_strerror(errno));
		goto out;
	}

	if (NULL != source_ip)
	{
		mvk_tcp_init_hints(&hints, socktype, AI_NUMERICHOST);

		if (0 != (rc = getaddrinfo(source_ip, NULL, &hints, &ai_bind)))
		{
			mvk_tcp_set_socket_strerror_from_getaddrinfo(source_ip, rc);
			close_descriptor(s);
			goto out;
		}

		if (0 != bind(s->fd, ai_bind->ai_addr, ai_bind->ai_addrlen))
		{
			mvk_set_socket_strerror("bind() failed: %s", mvk_strerror(errno));
			close_descriptor(s);
			goto out;
		}
	}

	if (SUCCEED != mvk_socket_set_nonblocking(s->fd))
	{
		mvk_set_socket_strerror("setting non-blocking mode for [[%s]:%hu] failed: %s",
		                        NULL != ip ? ip : "-", port, mvk_strerror(errno));
		close_descriptor(s);
		goto out;
	}

	if (0 != connect(s->fd, ai->ai_addr, ai->ai_addrlen) && SUCCEED != mvk_socket_had_nonblocking_error())
	{
		mvk_set_socket_strerror("cannot connect to address: %s", mvk_strerror(errno));
		close_descriptor(s);
		goto out;
	}

	mvk_strlcpy(s->peer_text, ip, sizeof(s->peer_text));
	mvk_socket_set_deadline(s, timeout);
	ret = SUCCEED;
out:
	if (NULL != ai)
		freeaddrinfo(ai);

	if (NULL != ai_bind)
		freeaddrinfo(ai_bind);

	return ret;
}

int mvk_socket_pollout(mvk_socket_t *s, int poll_ms, char **error)
{
	/* the bits that tell a finished connect from a failed one */
	const short mask = POLLOUT | POLLERR | POLLHUP | POLLNVAL;

	for (;;)
	{
		struct pollfd pd = {s->fd, POLLOUT, 0};
		int rc = poll(&pd, 1, poll_ms);

		if (-1 == rc && SUCCEED != mvk_socket_had_nonblocking_error())
		{
			*error = mvk_strdup(*error, "cannot wait for connection");
			return FAIL;
		}

		if (0 >= rc)
		{
			if (SUCCEED != mvk_socket_check_deadline(s))
			{
				*error = mvk_strdup(*error, "connection timed out");
				return FAIL;
			}

			continue;
		}

		if (POLLOUT == (pd.revents & mask))
			return SUCCEED;

		*error = mvk_socket_poll_error(pd.revents);
		mvk_log(LOG_LEVEL_DEBUG, "poll(POLLOUT) failed with revents 0x%x", (unsigned int) pd.revents);

		return FAIL;
	}
}

int mvk_socket_tls_connect(mvk_socket_t *s, unsigned int tls_connect, const char *tls_arg1,
                           const char *tls_arg2, const char *server_name, short *event, char **error)
{
	if (MVK_TCP_SEC_TLS_PSK == tls_connect && NULL != tls_arg1 && '\0' == *tls_arg1)
	{
		*error = mvk_strdup(*error, "cannot connect with PSK: PSK not available");
		return FAIL;
	}

	return mvk_tls_connect(s, tls_connect, tls_arg1, tls_arg2, server_name, event, error);
}

int mvk_socket_create(mvk_socket_t *s, int socktype, const char *source_ip, const char *ip,
                      unsigned short port, int timeout, unsigned int tls_connect, const char *tls_arg1,
                      const char *tls_arg2)
{
	char *error = NULL;
	int ret = FAIL;

	if (SUCCEED != mvk_socket_connect(s, socktype, source_ip, ip, port, timeout))
		return FAIL;

	if (SUCCEED != mvk_socket_pollout(s, MVK_SOCKET_POLL_MS, &error))
	{
		close_descriptor(s);
		mvk_set_socket_strerror("cannot connect to [[%s]:%hu]: %s", ip, port, error);
		goto out;
	}

	if (MVK_TCP_SEC_TLS_PSK == tls_connect || MVK_TCP_SEC_TLS_CERT == tls_connect)
	{
		/* a server name indication names a host, never an address literal */
		const char *server_name = SUCCEED == mvk_is_ip(ip) ? NULL : ip;

		if (SUCCEED !=
		    mvk_socket_tls_connect(s, tls_connect, tls_arg1, tls_arg2, server_name, NULL, &error))
		{
			mvk_tcp_close(s);
			mvk_set_socket_strerror("TCP successful, cannot establish TLS to [[%s]:%hu]: %s", ip,
			                        port, NULL != error ? error : "");
			goto out;
		}
	}

	ret = SUCCEED;
out:
	mvk_free(error);

	return ret;
}

int mvk_tcp_connect(mvk_socket_t *s, const char *source_ip, const char *ip, unsigned short port, int timeout,
                    unsigned int tls_connect, const char *tls_arg1, const char *tls_arg2)
{
	if (MVK_TCP_SEC_UNENCRYPTED != tls_connect && MVK_TCP_SEC_TLS_PSK != tls_connect &&
	    MVK_TCP_SEC_TLS_CERT != tls_connect)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	return mvk_socket_create(s, SOCK_STREAM, source_ip, ip, port, timeout, tls_connect, tls_arg1,
	                         tls_arg2);
}

void mvk_tcp_close(mvk_socket_t *s)
{
	mvk_tcp_unaccept(s);
	mvk_socket_free(s);
	close_descriptor(s);
}

ssize_t mvk_tcp_write(mvk_socket_t *s, const char *buf, size_t len, short *event)
{
	ssize_t n;
	size_t total = 0;

	if (NULL != s->tls)
	{
		char *error = NULL;

		if (-1 == (n = mvk_tls_write(s, buf, len, event, &error)))
			mvk_set_socket_strerror("%s", NULL != error ? error : "");

		mvk_free(error);

		return n;
	}

	if (NULL != event)
		*event = 0;

	if (0 == len)
		return 0;

	/* MSG_NOSIGNAL: a peer that went away must fail the write, not kill the program */
	if ((ssize_t) len == (n = send(s->fd, buf, len, MSG_NOSIGNAL)))
		return n;

	for (;;)
	{
		if (-1 == n)
		{
			struct pollfd pd = {s->fd, POLLOUT, 0};
			int rc;

			if (SUCCEED != mvk_socket_had_nonblocking_error())
			{
				mvk_set_socket_strerror("cannot write data: %s", mvk_strerror(errno));
				return -1;
			}

			if (NULL != event)
			{
				*event = POLLOUT;
				return (ssize_t) total;
			}

			if (-1 == (rc = poll(&pd, 1, MVK_SOCKET_POLL_MS)) &&
			    SUCCEED != mvk_socket_had_nonblocking_error())
			{
				mvk_set_socket_strerror("cannot wait for socket: %s", mvk_strerror(errno));
				return -1;
			}

			/* no event within the slice only means the peer is slow: the deadline
			 * test below decides */
			if (0 < rc && 0 == (pd.revents & POLLOUT))
			{
				mvk_socket_set_poll_error(pd.revents, "POLLOUT");
				return -1;
			}
		}
		else
		{
			total += (size_t) n;

			if (total >= len)
				return (ssize_t) total;
		}

		if (SUCCEED != mvk_socket_check_deadline(s))
		{
			mvk_set_socket_strerror("write timeout");
			return -1;
		}

		n = send(s->fd, buf + total, len - total, MSG_NOSIGNAL);
	}
}

static ssize_t tcp_read(mvk_socket_t *s, char *buf, size_t size, short *event)
{
	for (;;)
	{
		ssize_t n;

		if (0 <= (n = read(s->fd, buf, size)))
			return n;

		if (SUCCEED != mvk_socket_had_nonblocking_error())
		{
			mvk_set_socket_strerror("cannot read from socket: %s", mvk_strerror(errno));
			return -1;
		}

		if (NULL != event)
		{
			*event = POLLIN;
			return -1;
		}

		for (;;)
		{
			struct pollfd pd = {s->fd, POLLIN, 0};
			int rc = poll(&pd, 1, MVK_SOCKET_POLL_MS);

			if (-1 == rc && SUCCEED != mvk_socket_had_nonblocking_error())
			{
				mvk_set_socket_strerror("cannot wait for socket: %s", mvk_strerror(errno));
				return -1;
			}

			if (SUCCEED != mvk_socket_check_deadline(s))
			{
				mvk_set_socket_strerror("read timeout");
				return -1;
			}

			if (0 >= rc)
				continue;

			if (0 == (pd.revents & POLLIN))
			{
				mvk_socket_set_poll_error(pd.revents, "POLLIN");
				return -1;
			}

			break;
		}
	}
}

ssize_t mvk_tcp_read(mvk_socket_t *s, char *buf, size_t size, short *event)
{
	ssize_t n;

	if (NULL == s->tls)
	{
		if (NULL != event)
			*event = 0;

		return tcp_read(s, buf, size, event);
	}

	char *error = NULL;

	if (-1 == (n = mvk_tls_read(s, buf, size, event, &error)) && (NULL == event || 0 == *event))
		mvk_set_socket_strerror("%s", NULL != error ? error : "");

	mvk_free(error);

	return n;
}

int mvk_tls_used(const mvk_socket_t *s)
{
	return NULL != s->tls ? SUCCEED : FAIL;
}
