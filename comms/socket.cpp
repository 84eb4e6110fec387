/* The socket object's life, its per-thread error text and deadline, and the helpers that
 * the connection, listening and datagram files share. */
#include "comms/socket.h"

#include "common/common.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>

static thread_local char mvk_socket_strerror_message[MVK_SOCKET_ERROR_LEN];

const char *mvk_socket_strerror(void)
{
	mvk_socket_strerror_message[MVK_SOCKET_ERROR_LEN - 1] = '\0';

	return mvk_socket_strerror_message;
}

void mvk_set_socket_strerror(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	mvk_vsnprintf(mvk_socket_strerror_message, sizeof(mvk_socket_strerror_message), fmt, args);
	va_end(args);
}

void mvk_socket_clean(mvk_socket_t *s)
{
	memset(s, 0, sizeof(*s));

	s->fd = -1;
	s->saved_fd = -1;
	s->listen_epoll_fd = -1;
	s->buffer_kind = MVK_BUF_TYPE_STAT;
}

void mvk_socket_free(mvk_socket_t *s)
{
	if (MVK_BUF_TYPE_DYN == s->buffer_kind && NULL != s->data)
		mvk_free(s->data);

	s->data = NULL;
	s->buffer_kind = MVK_BUF_TYPE_STAT;
}

char *mvk_socket_detach_buffer(mvk_socket_t *s)
{
	char *out;

	if (MVK_BUF_TYPE_DYN == s->buffer_kind && NULL != s->data)
	{
		out = s->data;
		s->buffer_kind = MVK_BUF_TYPE_STAT;
	}
	else
		out = mvk_strdup(NULL, NULL != s->data ? s->data : "");

	s->data = s->inline_buf;
	s->inline_buf[0] = '\0';
	s->data_len = 0;
	s->line_pos = NULL;

	return out;
}

void mvk_socket_set_deadline(mvk_socket_t *s, int timeout)
{
	if (0 != timeout)
	{
		mvk_ts_get_deadline(&s->deadline, timeout);
	}
	else
	{
		s->deadline.sec = 0;
		s->deadline.ns = 0;
	}
}

int mvk_socket_check_deadline(const mvk_socket_t *s)
{
	if (0 == s->deadline.sec)
		return SUCCEED;

	return SUCCEED == mvk_ts_check_deadline(&s->deadline) ? SUCCEED : FAIL;
}

int mvk_socket_had_nonblocking_error(void)
{
	if (EINTR == errno || EAGAIN == errno || EWOULDBLOCK == errno || EINPROGRESS == errno)
		return SUCCEED;

	return FAIL;
}

int mvk_socket_set_nonblocking(int fd)
{
	int flags = fcntl(fd, F_GETFL, 0);

	if (-1 == flags || (0 == (flags & O_NONBLOCK) && -1 == fcntl(fd, F_SETFL, flags | O_NONBLOCK)))
		return FAIL;

	return SUCCEED;
}

int mvk_socket_set_cloexec(int fd)
{
	int flags = fcntl(fd, F_GETFD, 0);

	if (-1 == flags || -1 == fcntl(fd, F_SETFD, flags | FD_CLOEXEC))
		return FAIL;

	return SUCCEED;
}

void mvk_tcp_init_hints(struct addrinfo *hints, int socktype, int flags)
{
	memset(hints, 0, sizeof(*hints));
	hints->ai_family = AF_INET;
	hints->ai_socktype = socktype;
	hints->ai_flags = flags;
}

char *mvk_socket_poll_error(short revents)
{
	static constexpr struct
	{
		short bit;
		const char *name;
	} names[] = {{POLLERR, "POLLERR"}, {POLLHUP, "POLLHUP"}, {POLLNVAL, "POLLNVAL"}};

	char *text = NULL;
	size_t alloc = 0, offset = 0;
	char separator = '(';

	mvk_strcpy_alloc(&text, &alloc, &offset, "connection error ");

	for (const auto &row : names)
	{
		if (0 == (revents & row.bit))
			continue;

		mvk_chrcpy_alloc(&text, &alloc, &offset, separator);
		mvk_strcpy_alloc(&text, &alloc, &offset, row.name);
		separator = ',';
	}

	if (',' == separator)
		mvk_chrcpy_alloc(&text, &alloc, &offset, ')');

	return text;
}

void mvk_socket_set_poll_error(short revents, const char *wanted)
{
	char *error = mvk_socket_poll_error(revents);

	mvk_set_socket_strerror("%s", error);
	mvk_free(error);
	mvk_log(LOG_LEVEL_DEBUG, "poll(%s) failed with revents 0x%x", wanted, (unsigned int) revents);
}

/* the resolver reports its own error codes, not errno: gai_strerror is the text that
 * matches them */
void mvk_tcp_set_socket_strerror_from_getaddrinfo(const char *host, int rc)
{
	mvk_set_socket_strerror("getaddrinfo() failed for '%s': [%d] %s", host, rc, gai_strerror(rc));
}

int mvk_inet_pton(int af, const char *src, void *dst)
{
	int rc;

	if (AF_INET == af)
	{
		rc = inet_pton(AF_INET, src, dst);
	}
	else if (AF_INET6 == af)
	{
		memset(dst, 0, sizeof(struct in6_addr));
		rc = inet_pton(AF_INET6, src, dst);
	}
	else
	{
		mvk_log(LOG_LEVEL_DEBUG, "Fail to parse IP: '%s'", src);
		return FAIL;
	}

	if (1 != rc)
	{
		/* inet_pton sets no errno for a text that simply does not parse */
		if (0 == rc)
			errno = EINVAL;

		mvk_log(LOG_LEVEL_DEBUG,
		        AF_INET == af ? "cannot get ip from IPv4 address: %s"
		                      : "cannot get ip from IPv6 address: %s",
		        mvk_strerror(errno));
		return FAIL;
	}

	return SUCCEED;
}

int mvk_inet_ntop(const struct sockaddr *ai_addr, char *ip, socklen_t len)
{
	if (AF_INET == ai_addr->sa_family)
	{
		const struct sockaddr_in *in = (const struct sockaddr_in *) ai_addr;

		if (NULL == inet_ntop(AF_INET, &in->sin_addr, ip, len))
		{
			mvk_log(LOG_LEVEL_DEBUG, "cannot get ip from IPv4 address: %s", mvk_strerror(errno));
			return FAIL;
		}
	}
	else if (AF_INET6 == ai_addr->sa_family)
	{
		const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *) ai_addr;

		if (NULL == inet_ntop(AF_INET6, &in6->sin6_addr, ip, len))
		{
			mvk_log(LOG_LEVEL_DEBUG, "cannot get ip from IPv6 address: %s", mvk_strerror(errno));
			return FAIL;
		}
	}
	else
	{
		mvk_log(LOG_LEVEL_DEBUG, "unknown address family:%d", ai_addr->sa_family);
		return FAIL;
	}

	return SUCCEED;
}

void mvk_gethost_by_ip(const char *ip, char *host, size_t hostlen)
{
	struct addrinfo hints, *ai = NULL;

	if (0 == hostlen)
		return;

	host[0] = '\0';
	mvk_tcp_init_hints(&hints, 0, AI_NUMERICHOST);

	if (0 != getaddrinfo(ip, NULL, &hints, &ai))
		return;

	if (0 != getnameinfo(ai->ai_addr, ai->ai_addrlen, host, hostlen, NULL, 0, NI_NAMEREQD))
		host[0] = '\0';

	freeaddrinfo(ai);
}

void mvk_getip_by_host(const char *host, char *ip, size_t iplen)
{
	struct addrinfo hints, *ai = NULL;

	if (0 == iplen)
		return;

	ip[0] = '\0';
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;

	if (0 != getaddrinfo(host, NULL, &hints, &ai))
		return;

	if (SUCCEED != mvk_inet_ntop(ai->ai_addr, ip, (socklen_t) iplen))
		ip[0] = '\0';

	freeaddrinfo(ai);
}
