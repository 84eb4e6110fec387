/* Connected UDP sockets: one datagram out, one datagram in, each bounded by the socket
 * deadline and waiting in one-second polls. */
#include "comms/udp.h"

#include "common/common.h"
#include "comms/tcp.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

int mvk_udp_connect(mvk_socket_t *s, const char *source_ip, const char *ip, unsigned short port, int timeout)
{
	return mvk_socket_create(s, SOCK_DGRAM, source_ip, ip, port, timeout, MVK_TCP_SEC_UNENCRYPTED, NULL,
	                         NULL);
}

int mvk_udp_send(mvk_socket_t *s, const char *data, size_t data_len, int timeout)
{
	size_t sent = 0;

	mvk_socket_set_deadline(s, timeout);

	while (sent < data_len)
	{
		ssize_t n = send(s->fd, data + sent, data_len - sent, MSG_NOSIGNAL);

		if (-1 != n)
		{
			sent += (size_t) n;

			if (SUCCEED != mvk_socket_check_deadline(s) && sent < data_len)
			{
				mvk_set_socket_strerror("send timeout");
				return FAIL;
			}

			continue;
		}

		if (SUCCEED != mvk_socket_had_nonblocking_error())
		{
			mvk_set_socket_strerror("sendto() failed: %s", mvk_strerror(errno));
			return FAIL;
		}

		struct pollfd pd = {s->fd, POLLOUT, 0};
		int rc = poll(&pd, 1, MVK_SOCKET_POLL_MS);

		if (-1 == rc)
		{
			if (EINTR == errno)
				continue;

			mvk_set_socket_strerror("cannot wait for socket: %s", mvk_strerror(errno));
			return FAIL;
		}

		if (0 < rc && 0 == (pd.revents & POLLOUT))
		{
			mvk_socket_set_poll_error(pd.revents, "POLLOUT");
			return FAIL;
		}

		if (SUCCEED != mvk_socket_check_deadline(s))
		{
			mvk_set_socket_strerror("send timeout");
			return FAIL;
		}
	}

	return SUCCEED;
}

/* stores one datagram as the socket's received text, inline when it fits */
static void store_datagram(mvk_socket_t *s, const char *datagram, size_t len)
{
	if (len < MVK_SOCKET_BUF_SIZE)
	{
		s->data = s->inline_buf;
		s->buffer_kind = MVK_BUF_TYPE_STAT;
	}
	else
	{
		s->data = (char *) mvk_malloc(NULL, len + 1);
		s->buffer_kind = MVK_BUF_TYPE_DYN;
	}

	memcpy(s->data, datagram, len);
	s->data[len] = '\0';
	s->data_len = len;
}

int mvk_udp_recv(mvk_socket_t *s, int timeout)
{
	char *scratch = (char *) mvk_malloc(NULL, MVK_MAX_UDP_DATAGRAM);
	int ret = FAIL;

	mvk_socket_set_deadline(s, timeout);
	mvk_socket_free(s);
	s->data = s->inline_buf;
	s->inline_buf[0] = '\0';
	s->data_len = 0;

	for (;;)
	{
		ssize_t n = recv(s->fd, scratch, MVK_MAX_UDP_DATAGRAM, 0);

		if (0 < n)
		{
			store_datagram(s, scratch, (size_t) n);
			ret = SUCCEED;
			break;
		}

		if (0 == n)
		{
			mvk_set_socket_strerror("connection shutdown");
			break;
		}

		if (SUCCEED != mvk_socket_had_nonblocking_error())
		{
			mvk_set_socket_strerror("recvfrom() failed: %s", mvk_strerror(errno));
			break;
		}

		struct pollfd pd = {s->fd, POLLIN, 0};
		int rc;

		while (1)
		{
			if (-1 == (rc = poll(&pd, 1, MVK_SOCKET_POLL_MS)) &&
			    SUCCEED != mvk_socket_had_nonblocking_error())
			{
				mvk_set_socket_strerror("cannot wait for socket: %s", mvk_strerror(errno));
				goto out;
			}

			if (SUCCEED != mvk_socket_check_deadline(s))
			{
				mvk_set_socket_strerror("recv timeout");
				goto out;
			}

			if (0 < rc)
				break;
		}

		if (0 == (pd.revents & POLLIN))
		{
			mvk_socket_set_poll_error(pd.revents, "POLLIN");
			break;
		}
	}
out:
	mvk_free(scratch);

	return ret;
}

void mvk_udp_close(mvk_socket_t *s)
{
	mvk_socket_free(s);

	if (-1 != s->fd)
	{
		close(s->fd);
		s->fd = -1;
	}
}
