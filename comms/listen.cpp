/* Listening sockets, the accept that peeks at the first byte to tell TLS from plain,
 * the plain-text line reader, the unframed receiver and the close-notify read. */
#include "comms/listen.h"

#include "common/common.h"
#include "comms/tcp.h"
#include "comms/tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <string.h>
#include <unistd.h>

/* the largest unframed reply: one byte less is accepted */
#define MVK_TCP_RAW_MAX MVK_TCP_EXPECTED_LEN_UNKNOWN
#define MVK_TCP_RAW_HEAP_START 16384
/* room for the longest kept line, the rest of the chunk that ended it and a terminator */
#define MVK_TCP_LINE_HEAP_SIZE (MVK_TCP_LINE_MAX + MVK_SOCKET_BUF_SIZE + 1)

static void close_listeners(mvk_socket_t *s)
{
	if (-1 != s->listen_epoll_fd)
	{
		close(s->listen_epoll_fd);
		s->listen_epoll_fd = -1;
	}

	for (int i = 0; i < s->listen_count; i++)
	{
		if (-1 != s->listen_fds[i])
			close(s->listen_fds[i]);

		s->listen_fds[i] = -1;
	}

	s->listen_count = 0;
}

/* Opens every listening socket one resolved address gives. FAIL ends the whole listen. */
static int listen_address(mvk_socket_t *s, const char *ip, const char *service, int backlog)
{
	struct addrinfo hints, *ai_list = NULL;
	const char *ip_text = NULL != ip ? ip : "-";
	int rc, ret = FAIL;

	mvk_tcp_init_hints(&hints, SOCK_STREAM, AI_PASSIVE | AI_NUMERICHOST);

	if (0 != (rc = getaddrinfo(ip, service, &hints, &ai_list)))
	{
		mvk_set_socket_strerror("cannot resolve address [[%s]:%s]: [%d] %s", ip_text, service, rc,
		                        gai_strerror(rc));
		return FAIL;
	}

	for (struct addrinfo *ai = ai_list; NULL != ai; ai = ai->ai_next)
	{
		int fd, on = 1;

		if (MVK_SOCKET_MAX_LISTEN == s->listen_count)
		{
			mvk_set_socket_strerror("not enough space for socket [[%s]:%s]", ip_text, service);
			goto out;
		}

		/* close-on-exec from the start: commands the agent runs must not hold its port */
		if (-1 == (fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol)))
		{
			mvk_set_socket_strerror("socket() for [[%s]:%s] failed: %s", ip_text, service,
			                        mvk_strerror(errno));

			if (EAFNOSUPPORT == errno)
				continue;

			goto out;
		}

		if (-1 == setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)))
		{
			mvk_set_socket_strerror("setsockopt() with %s for [[%s]:%s] failed: %s",
			                        "SO_REUSEADDR", ip_text, service, mvk_strerror(errno));
		}

		if (0 != bind(fd, ai->ai_addr, ai->ai_addrlen))
		{
			int saved_errno = errno;

			mvk_set_socket_strerror("bind() for [[%s]:%s] failed: %s", ip_text, service,
			                        mvk_strerror(errno));
			close(fd);
			errno = saved_errno;

			/* the same address twice in the list is already being listened on */
			if (EADDRINUSE == saved_errno)
				continue;

			goto out;
		}

		if (0 != listen(fd, backlog))
		{
			mvk_set_socket_strerror("listen() for [[%s]:%s] failed: %s", ip_text, service,
			                        mvk_strerror(errno));
			close(fd);
			goto out;
		}

		if (SUCCEED != mvk_socket_set_nonblocking(fd))
		{
			mvk_set_socket_strerror("setting non-blocking mode for [[%s]:%s] failed: %s", ip_text,
			                        service, mvk_strerror(errno));
			close(fd);
			goto out;
		}

		s->listen_fds[s->listen_count++] = fd;
	}

	ret = SUCCEED;
out:
	freeaddrinfo(ai_list);

	return ret;
}

int mvk_tcp_listen(mvk_socket_t *s, const char *ip_list, unsigned short port, int timeout, int backlog)
{
	char service[8], *list = NULL;
	int ret = FAIL;

	mvk_socket_clean(s);
	s->timeout = timeout;
	mvk_snprintf(service, sizeof(service), "%hu", port);

	if (NULL == ip_list)
	{
		if (SUCCEED != listen_address(s, NULL, service, backlog))
			goto out;
	}
	else
	{
		list = mvk_strdup(NULL, ip_list);

		for (char *ip = list, *next; NULL != ip; ip = next)
		{
			if (NULL != (next = strchr(ip, ',')))
				*next++ = '\0';

			if (SUCCEED != listen_address(s, ip, service, backlog))
				goto out;
		}
	}

	if (0 < s->listen_count)
	{
		ret = SUCCEED;
	}
	else
	{
		mvk_set_socket_strerror(
		    "mvk_tcp_listen(): failed to create listening socket for [[%s]:%hu]: %s",
		    NULL != ip_list ? ip_list : "-", port, mvk_strerror(errno));
	}
out:
	if (SUCCEED != ret)
		close_listeners(s);

	mvk_free(list);

	return ret;
}

void mvk_tcp_unlisten(mvk_socket_t *s)
{
	close_listeners(s);
	mvk_socket_clean(s);
}

void mvk_tcp_unaccept(mvk_socket_t *s)
{
	mvk_tls_close(s);

	if (0 == s->is_accepted)
		return;

	shutdown(s->fd, SHUT_RDWR);
	mvk_socket_free(s);
	close(s->fd);

	s->fd = s->saved_fd;
	s->saved_fd = -1;
	s->is_accepted = 0;
}

/* Looks at the first bytes without taking them, so the TLS library or the framed
 * receiver later sees the whole stream. TIMEOUT_ERROR at the deadline (errno ETIMEDOUT). */
static ssize_t tcp_peek(mvk_socket_t *s, char *buf, size_t size)
{
	for (;;)
	{
		ssize_t n = recv(s->fd, buf, size, MSG_PEEK);

		if (0 <= n)
			return n;

		if (SUCCEED != mvk_socket_had_nonblocking_error())
			return FAIL;

		struct pollfd pd = {s->fd, POLLIN, 0};

		if (-1 == poll(&pd, 1, MVK_SOCKET_POLL_MS) && SUCCEED != mvk_socket_had_nonblocking_error())
			return FAIL;

		if (SUCCEED != mvk_socket_check_deadline(s))
		{
			errno = ETIMEDOUT;
			return TIMEOUT_ERROR;
		}
	}
}

int mvk_tcp_listen_exclusive(mvk_socket_t *s)
{
	int epoll_fd;

	if (-1 == (epoll_fd = epoll_create1(EPOLL_CLOEXEC)))
	{
		mvk_set_socket_strerror("epoll_create1() failed: %s", mvk_strerror(errno));
		return FAIL;
	}

	for (int i = 0; i < s->listen_count; i++)
	{
		struct epoll_event event = {};

		event.events = EPOLLIN | EPOLLEXCLUSIVE;
		event.data.u32 = (uint32_t) i;

		if (-1 == epoll_ctl(epoll_fd, EPOLL_CTL_ADD, s->listen_fds[i], &event))
		{
			mvk_set_socket_strerror("epoll_ctl() failed: %s", mvk_strerror(errno));
			close(epoll_fd);
			return FAIL;
		}
	}

	s->listen_epoll_fd = epoll_fd;

	return SUCCEED;
}

/* Sets the index of the first listening descriptor, in list order, with a connection
 * waiting. TIMEOUT_ERROR when nothing arrived in time or the wait was interrupted. */
static int wait_for_connection(const mvk_socket_t *s, int poll_timeout, int *ready)
{
	int rc, index = -1;

	if (-1 != s->listen_epoll_fd)
	{
		struct epoll_event events[MVK_SOCKET_MAX_LISTEN];

		if (-1 == (rc = epoll_wait(s->listen_epoll_fd, events, s->listen_count, poll_timeout * 1000)))
		{
			if (SUCCEED == mvk_socket_had_nonblocking_error())
				return TIMEOUT_ERROR;

			mvk_set_socket_strerror("poll() failed: %s", mvk_strerror(errno));
			return FAIL;
		}

		for (int i = 0; i < rc; i++)
		{
			if (0 != (events[i].events & EPOLLIN) &&
			    (-1 == index || (int) events[i].data.u32 < index))
				index = (int) events[i].data.u32;
		}
	}
	else
	{
		struct pollfd pds[MVK_SOCKET_MAX_LISTEN];

		for (int i = 0; i < s->listen_count; i++)
		{
			pds[i].fd = s->listen_fds[i];
			pds[i].events = POLLIN;
			pds[i].revents = 0;
		}

		if (-1 == (rc = poll(pds, (nfds_t) s->listen_count, poll_timeout * 1000)))
		{
			if (SUCCEED == mvk_socket_had_nonblocking_error())
				return TIMEOUT_ERROR;

			mvk_set_socket_strerror("poll() failed: %s", mvk_strerror(errno));
			return FAIL;
		}

		for (int i = 0; i < s->listen_count && -1 == index; i++)
		{
			if (0 != (pds[i].revents & POLLIN))
				index = i;
		}
	}

	if (0 == rc)
		return TIMEOUT_ERROR;

	if (-1 == index)
	{
		mvk_set_socket_strerror("incoming connection has failed");
		return FAIL;
	}

	*ready = index;

	return SUCCEED;
}

int mvk_tcp_accept_connection(mvk_socket_t *s, int poll_timeout)
{
	socklen_t addr_len = sizeof(s->peer_addr);
	int rc, index, accepted;

	mvk_tcp_unaccept(s);

	if (SUCCEED != (rc = wait_for_connection(s, poll_timeout, &index)))
		return rc;

	/* another listener process may have taken the connection first: that is EAGAIN; the
	 * connection comes non-blocking with its peer address, which costs no further calls */
	if (-1 == (accepted = accept4(s->listen_fds[index], (struct sockaddr *) &s->peer_addr, &addr_len,
	                              SOCK_NONBLOCK | SOCK_CLOEXEC)))
	{
		if (SUCCEED == mvk_socket_had_nonblocking_error())
			return TIMEOUT_ERROR;

		mvk_set_socket_strerror("accept() failed: %s", mvk_strerror(errno));
		return FAIL;
	}

	s->saved_fd = s->fd;
	s->fd = accepted;
	s->is_accepted = 1;

	if (NULL == inet_ntop(AF_INET, &s->peer_addr.sin_addr, s->peer_text, sizeof(s->peer_text)))
	{
		mvk_set_socket_strerror("connection rejected, getpeername() failed: %s", mvk_strerror(errno));
		mvk_tcp_unaccept(s);
		return FAIL;
	}

	return SUCCEED;
}

int mvk_tcp_accept_handshake(mvk_socket_t *s, unsigned int tls_accept)
{
	char first_byte;
	ssize_t n;

	mvk_socket_set_deadline(s, s->timeout);

	if (0 > (n = tcp_peek(s, &first_byte, 1)))
	{
		mvk_set_socket_strerror("from %s: reading first byte from connection failed: %s",
		                        s->peer_text, mvk_strerror(errno));
		goto fail;
	}

	if (1 == n && MVK_TLS_HANDSHAKE_RECORD == (unsigned char) first_byte)
	{
		char *error = NULL;

		if (0 == (tls_accept & (MVK_TCP_SEC_TLS_PSK | MVK_TCP_SEC_TLS_CERT)))
		{
			mvk_set_socket_strerror("from %s: TLS connections are not allowed", s->peer_text);
			goto fail;
		}

		if (SUCCEED != mvk_tls_accept(s, tls_accept, &error))
		{
			mvk_set_socket_strerror("from %s: %s", s->peer_text,
			                        NULL != error ? error : "cannot accept TLS connection");
			mvk_free(error);
			goto fail;
		}
	}
	else
	{
		if (0 == (tls_accept & MVK_TCP_SEC_UNENCRYPTED))
		{
			mvk_set_socket_strerror("from %s: unencrypted connections are not allowed",
			                        s->peer_text);
			goto fail;
		}

		s->connection_type = MVK_TCP_SEC_UNENCRYPTED;
	}

	mvk_socket_set_deadline(s, 0);

	return SUCCEED;
fail:
	mvk_tcp_unaccept(s);
	mvk_socket_set_deadline(s, 0);

	return FAIL;
}

int mvk_tcp_accept(mvk_socket_t *s, unsigned int tls_accept, int poll_timeout)
{
	int ret;

	if (SUCCEED != (ret = mvk_tcp_accept_connection(s, poll_timeout)))
		return ret;

	return mvk_tcp_accept_handshake(s, tls_accept);
}

/* The next complete line at line_pos, with its LF (and a CR before it) cut off. */
static char *buffered_line(mvk_socket_t *s)
{
	char *line = s->line_pos, *lf;

	if (NULL == line)
		return NULL;

	if (NULL == (lf = (char *) memchr(line, '\n', (size_t) (s->data + s->data_len - line))))
		return NULL;

	*lf = '\0';

	if (lf > line && '\r' == lf[-1])
		lf[-1] = '\0';

	s->line_pos = lf + 1;

	return line;
}

/* Moves the unread rest to the start of the inline buffer and drops a heap buffer. */
static size_t compact_to_inline(mvk_socket_t *s)
{
	size_t rest = 0;

	if (NULL != s->line_pos && NULL != s->data)
	{
		rest = (size_t) (s->data + s->data_len - s->line_pos);
		memmove(s->inline_buf, s->line_pos, rest);
	}

	mvk_socket_free(s);
	s->data = s->inline_buf;
	s->data_len = rest;
	s->line_pos = s->inline_buf;
	s->inline_buf[rest] = '\0';

	return rest;
}

static void consume_all(mvk_socket_t *s)
{
	s->line_pos = NULL;
	s->data_len = 0;
}

/* A line longer than the inline buffer: keep up to MVK_TCP_LINE_MAX bytes of it, drop
 * the rest up to its LF, and keep what follows the LF for the next lines. */
static const char *recv_long_line(mvk_socket_t *s)
{
	char *heap = (char *) mvk_malloc(NULL, MVK_TCP_LINE_HEAP_SIZE);
	size_t kept = s->data_len;

	memcpy(heap, s->inline_buf, kept);

	for (;;)
	{
		ssize_t n = mvk_tcp_read(s, s->inline_buf, MVK_SOCKET_BUF_SIZE - 1, NULL);

		if (-1 == n)
		{
			mvk_free(heap);
			consume_all(s);
			return NULL;
		}

		if (0 == n)
		{
			heap[kept] = '\0';
			s->data = heap;
			s->buffer_kind = MVK_BUF_TYPE_DYN;
			consume_all(s);
			return heap;
		}

		char *lf = (char *) memchr(s->inline_buf, '\n', (size_t) n);
		size_t part = NULL != lf ? (size_t) (lf - s->inline_buf) : (size_t) n;
		size_t room = MVK_TCP_LINE_MAX - kept;

		memcpy(heap + kept, s->inline_buf, MIN(part, room));
		kept += MIN(part, room);

		if (NULL == lf)
			continue;

		memcpy(heap + kept, lf, (size_t) n - part);
		s->data = heap;
		s->buffer_kind = MVK_BUF_TYPE_DYN;
		s->data_len = kept + ((size_t) n - part);
		s->data[s->data_len] = '\0';
		s->line_pos = heap;

		return buffered_line(s);
	}
}

const char *mvk_tcp_recv_line(mvk_socket_t *s)
{
	const char *line;
	size_t rest;
	ssize_t n;

	if (NULL != (line = buffered_line(s)))
		return line;

	rest = compact_to_inline(s);

	if (rest < MVK_SOCKET_BUF_SIZE - 1)
	{
		if (-1 == (n = mvk_tcp_read(s, s->inline_buf + rest, MVK_SOCKET_BUF_SIZE - 1 - rest, NULL)))
		{
			consume_all(s);
			return NULL;
		}

		if (0 == n)
		{
			consume_all(s);
			return 0 != rest ? s->inline_buf : NULL;
		}

		s->data_len = rest + (size_t) n;
		s->inline_buf[s->data_len] = '\0';

		if (NULL != (line = buffered_line(s)))
			return line;
	}

	return recv_long_line(s);
}

ssize_t mvk_tcp_recv_context_raw(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, short *event, int once)
{
	uint64_t total;

	for (;;)
	{
		ssize_t n = mvk_tcp_read(s, s->inline_buf + ctx->inline_bytes,
		                         MVK_SOCKET_BUF_SIZE - ctx->inline_bytes, event);

		if (0 == n)
			break;

		if (-1 == n)
			return FAIL;

		if (MVK_BUF_TYPE_STAT == s->buffer_kind)
		{
			ctx->inline_bytes += (uint64_t) n;

			if (MVK_SOCKET_BUF_SIZE == ctx->inline_bytes)
			{
				ctx->heap_capacity = MVK_TCP_RAW_HEAP_START;
				s->data = (char *) mvk_malloc(NULL, ctx->heap_capacity);
				s->buffer_kind = MVK_BUF_TYPE_DYN;
				memcpy(s->data, s->inline_buf, MVK_SOCKET_BUF_SIZE);
				ctx->heap_bytes = MVK_SOCKET_BUF_SIZE;
				ctx->inline_bytes = 0;
			}
		}
		else
		{
			/* the heap buffer always keeps one byte more than it holds, for the terminator */
			if (ctx->heap_capacity <= ctx->heap_bytes + (uint64_t) n)
			{
				while (ctx->heap_capacity <= ctx->heap_bytes + (uint64_t) n)
					ctx->heap_capacity *= 2;

				s->data = (char *) mvk_realloc(s->data, ctx->heap_capacity);
			}

			memcpy(s->data + ctx->heap_bytes, s->inline_buf, (size_t) n);
			ctx->heap_bytes += (uint64_t) n;
		}

		if (ctx->inline_bytes + ctx->heap_bytes >= MVK_TCP_RAW_MAX || 0 != once)
			break;
	}

	total = ctx->inline_bytes + ctx->heap_bytes;

	if (total >= MVK_TCP_RAW_MAX)
	{
		mvk_set_socket_strerror("message is longer than %llu bytes allowed for plain text",
		                        (unsigned long long) MVK_TCP_RAW_MAX);
		mvk_log(LOG_LEVEL_WARNING,
		        "Message from %s is longer than %llu bytes allowed for plain text. Message "
		        "ignored.",
		        s->peer_text, (unsigned long long) MVK_TCP_RAW_MAX);
		return FAIL;
	}

	s->data_len = (size_t) total;
	s->data[s->data_len] = '\0';

	return (ssize_t) s->data_len;
}

ssize_t mvk_tcp_recv_raw_ext(mvk_socket_t *s, int timeout)
{
	mvk_tcp_recv_context_t ctx;
	ssize_t n;

	if (0 != timeout)
		mvk_socket_set_deadline(s, timeout);

	mvk_tcp_recv_context_init(s, &ctx, 0);
	n = mvk_tcp_recv_context_raw(s, &ctx, NULL, 0);

	if (0 != timeout)
		mvk_socket_set_deadline(s, 0);

	return n;
}

const char *mvk_tcp_recv_context_line(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, short *event)
{
	const char *line;
	size_t rest = 0;

	if (NULL != (line = buffered_line(s)))
		return line;

	/* compact the unread rest to the start of whichever buffer holds it */
	if (NULL != s->line_pos && NULL != s->data)
	{
		rest = (size_t) (s->data + s->data_len - s->line_pos);
		memmove(s->data, s->line_pos, rest);
	}

	if (MVK_BUF_TYPE_DYN == s->buffer_kind && NULL != s->data)
	{
		ctx->heap_bytes = rest;
		ctx->inline_bytes = 0;
	}
	else
	{
		s->data = s->inline_buf;
		ctx->inline_bytes = rest;
		ctx->heap_bytes = 0;
	}

	s->data_len = rest;
	s->line_pos = s->data;

	for (;;)
	{
		size_t before = s->data_len;
		ssize_t n = mvk_tcp_recv_context_raw(s, ctx, event, 1);

		if (FAIL == n)
		{
			/* keep the rest for the call that follows the caller's poll */
			s->data_len = before;
			s->line_pos = s->data;
			return NULL;
		}

		s->line_pos = s->data;

		if (NULL != (line = buffered_line(s)))
			return line;

		if ((size_t) n == before)
		{
			ctx->inline_bytes = 0;
			ctx->heap_bytes = 0;
			consume_all(s);
			return 0 != before ? s->data : NULL;
		}
	}
}

ssize_t mvk_tcp_read_close_notify(mvk_socket_t *s, int timeout, short *event)
{
	char scratch[MVK_SOCKET_BUF_SIZE];
	ssize_t n;

	if (NULL == s->tls)
		return SUCCEED;

	if (0 != timeout)
		mvk_socket_set_deadline(s, timeout);

	n = mvk_tcp_read(s, scratch, sizeof(scratch), event);

	if (0 != timeout)
		mvk_socket_set_deadline(s, 0);

	return -1 == n ? FAIL : n;
}
