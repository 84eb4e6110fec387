/* Helpers shared by the benchmark programs: framed messages on blocking loopback
 * sockets, listening on a kernel-picked port and CPU time of a process. They never
 * reach beyond 127.0.0.1. */
#ifndef MVK_BENCH_COMMON_H
#define MVK_BENCH_COMMON_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BENCH_HEADER_LEN 13
/* larger replies or requests than this are not what any benchmark sends */
#define BENCH_FRAME_MAX (64u * 1024u * 1024u)

static inline double bench_now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

static inline int bench_write_all(int fd, const void *data, size_t len)
{
	const char *p = (const char *) data;

	while (0 < len)
	{
		ssize_t n = write(fd, p, len);

		if (0 > n)
		{
			if (EINTR == errno)
				continue;
			return -1;
		}
		p += n;
		len -= (size_t) n;
	}
	return 0;
}

/* reads exactly len bytes; -1 on error or early end */
static inline int bench_read_all(int fd, void *buf, size_t len)
{
	char *p = (char *) buf;

	while (0 < len)
	{
		ssize_t n = read(fd, p, len);

		if (0 >= n)
		{
			if (0 > n && EINTR == errno)
				continue;
			return -1;
		}
		p += n;
		len -= (size_t) n;
	}
	return 0;
}

static inline void bench_put_le32(unsigned char *dst, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		dst[i] = (unsigned char) (value >> (8 * i));
}

static inline uint32_t bench_get_le32(const unsigned char *src)
{
	return (uint32_t) src[0] | (uint32_t) src[1] << 8 | (uint32_t) src[2] << 16 | (uint32_t) src[3] << 24;
}

/* the header and data of one framed message with the protocol flag, in one buffer */
static inline char *bench_frame(const char *data, size_t len, size_t *frame_len)
{
	char *frame = (char *) malloc(BENCH_HEADER_LEN + len);

	if (NULL == frame)
		return NULL;
	memcpy(frame, "MVKD\x01", 5);
	bench_put_le32((unsigned char *) frame + 5, (uint32_t) len);
	bench_put_le32((unsigned char *) frame + 9, 0);
	memcpy(frame + BENCH_HEADER_LEN, data, len);
	*frame_len = BENCH_HEADER_LEN + len;
	return frame;
}

static inline int bench_send_frame(int fd, const char *data, size_t len)
{
	size_t frame_len;
	char *frame = bench_frame(data, len, &frame_len);
	int ret;

	if (NULL == frame)
		return -1;
	ret = bench_write_all(fd, frame, frame_len);
	free(frame);
	return ret;
}

/* one framed message with 4-byte lengths and no compression; the data is returned
 * NUL-terminated in a buffer the caller frees */
static inline char *bench_recv_frame(int fd, size_t *len)
{
	unsigned char header[BENCH_HEADER_LEN];
	uint32_t data_len;
	char *data;

	if (0 != bench_read_all(fd, header, sizeof(header)) || 0 != memcmp(header, "MVKD\x01", 5))
		return NULL;
	if (BENCH_FRAME_MAX < (data_len = bench_get_le32(header + 5)))
		return NULL;
	if (NULL == (data = (char *) malloc((size_t) data_len + 1)))
		return NULL;
	if (0 != bench_read_all(fd, data, data_len))
	{
		free(data);
		return NULL;
	}
	data[data_len] = '\0';
	*len = data_len;
	return data;
}

/* the next connection; a signal ends the wait only when it set *stop (may be null) */
static inline int bench_accept(int listener, volatile sig_atomic_t *stop)
{
	for (;;)
	{
		int fd = accept(listener, NULL, NULL);

		if (-1 != fd || (EINTR != errno && ECONNABORTED != errno) || (NULL != stop && 0 != *stop))
			return fd;
	}
}

/* a listening socket on 127.0.0.1 at a port the kernel picks */
static inline int bench_listen_any(int *port)
{
	struct sockaddr_in addr;
	socklen_t addr_len = sizeof(addr);
	int fd, on = 1;

	if (-1 == (fd = socket(AF_INET, SOCK_STREAM, 0)))
		return -1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (0 != bind(fd, (struct sockaddr *) &addr, sizeof(addr)) || 0 != listen(fd, 4096) ||
	    0 != getsockname(fd, (struct sockaddr *) &addr, &addr_len))
	{
		close(fd);
		return -1;
	}
	*port = ntohs(addr.sin_port);
	return fd;
}

/* nanoseconds a process has run on a CPU; the scheduler's own account has a finer
 * grain than the clock ticks of /proc/<pid>/stat, which round small figures to 0 and
 * serve only where the kernel keeps no such account */
static inline uint64_t bench_cpu_ns(long pid)
{
	char path[64], buf[1024], *p;
	unsigned long long ns = 0, utime, stime;
	FILE *f;

	snprintf(path, sizeof(path), "/proc/%ld/schedstat", pid);
	if (NULL != (f = fopen(path, "r")))
	{
		if (1 != fscanf(f, "%llu", &ns))
			ns = 0;
		fclose(f);
		return (uint64_t) ns;
	}
	snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
	if (NULL == (f = fopen(path, "r")))
		return 0;
	/* the process name may hold spaces and parentheses: fields restart after the last ')' */
	if (NULL != fgets(buf, sizeof(buf), f) && NULL != (p = strrchr(buf, ')')) &&
	    2 == sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime))
	{
		ns = (utime + stime) * (1000000000ULL / (unsigned long long) sysconf(_SC_CLK_TCK));
	}
	fclose(f);
	return (uint64_t) ns;
}

#endif
