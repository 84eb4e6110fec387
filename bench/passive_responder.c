/* Reference responder for the passive benchmarks: K pre-forked processes accept on one
 * listening socket at a kernel-picked port (printed on standard output), each reading
 * one framed request and writing a fixed framed reply, then closing: the least work a
 * pool of processes can do for the same exchange as the agent's listeners.
 *
 *   mvk_bench_responder [-k PROCESSES] [-r REPLY] [-t SECONDS] [-x]
 *
 * A blocking accept hands the connections of one client to the processes in turn; with
 * -x each process waits in an epoll set of its own that holds the listening socket as
 * exclusive, then accepts without blocking, so that one connection wakes one process
 * and an idle process that just served is woken first, as the agent's listeners are.
 * It ends on SIGTERM or SIGINT, and by itself after -t seconds (default 600). */
#define _GNU_SOURCE /* accept4 */
#include "bench_common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/wait.h>

/* the next connection, woken as the agent's listeners are */
static int accept_exclusive(int epoll_fd, int listener)
{
	for (;;)
	{
		struct epoll_event event;
		int fd;

		if (1 != epoll_wait(epoll_fd, &event, 1, -1))
		{
			if (EINTR == errno)
				continue;
			return -1;
		}
		/* another process may have taken it first */
		if (-1 != (fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC)) ||
		    (EAGAIN != errno && EINTR != errno && ECONNABORTED != errno))
			return fd;
	}
}

static int epoll_exclusive(int listener)
{
	struct epoll_event event = {.events = EPOLLIN | EPOLLEXCLUSIVE};
	int epoll_fd;

	if (-1 == (epoll_fd = epoll_create1(EPOLL_CLOEXEC)) ||
	    -1 == epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listener, &event))
	{
		perror("mvk_bench_responder: epoll");
		_exit(1);
	}
	return epoll_fd;
}

static void serve(int listener, const char *reply, size_t reply_len, int exclusive)
{
	int epoll_fd = 0 != exclusive ? epoll_exclusive(listener) : -1;

	for (;;)
	{
		int fd = -1 != epoll_fd ? accept_exclusive(epoll_fd, listener) : bench_accept(listener, NULL);
		size_t len;
		char *data;

		if (-1 == fd)
			_exit(1);
		if (NULL != (data = bench_recv_frame(fd, &len)))
		{
			bench_write_all(fd, reply, reply_len);
			free(data);
		}
		close(fd);
	}
}

static pid_t pool[1000];
static int pool_size;

static void stop(int sig)
{
	(void) sig;
	for (int i = 0; i < pool_size; i++)
		kill(pool[i], SIGTERM);
	_exit(0);
}

int main(int argc, char **argv)
{
	int processes = 10, lifetime = 600, exclusive = 0, port, listener, opt;
	const char *text = "1";
	size_t reply_len;
	char *reply;

	while (-1 != (opt = getopt(argc, argv, "k:r:t:x")))
	{
		switch (opt)
		{
			case 'k': processes = atoi(optarg); break;
			case 'r': text = optarg; break;
			case 't': lifetime = atoi(optarg); break;
			case 'x': exclusive = 1; break;
			default:
				fprintf(stderr, "usage: mvk_bench_responder [-k PROCESSES] [-r REPLY] [-t SECONDS] [-x]\n");
				return 2;
		}
	}
	if (1 > processes || 1000 < processes || 1 > lifetime)
		return 2;
	if (NULL == (reply = bench_frame(text, strlen(text), &reply_len)))
		return 1;
	if (-1 == (listener = bench_listen_any(&port)))
	{
		perror("mvk_bench_responder: listen");
		return 1;
	}
	if (0 != exclusive && -1 == fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK))
	{
		perror("mvk_bench_responder: fcntl");
		return 1;
	}
	for (int i = 0; i < processes; i++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			/* a pool outliving a killed parent would hold the port */
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			signal(SIGTERM, SIG_DFL);
			alarm((unsigned) lifetime);
			serve(listener, reply, reply_len, exclusive);
		}
		if (0 < pid)
			pool[pool_size++] = pid;
		else
		{
			perror("mvk_bench_responder: fork");
			stop(0);
		}
	}
	signal(SIGTERM, stop);
	signal(SIGINT, stop);
	signal(SIGALRM, stop);
	alarm((unsigned) lifetime);
	printf("%d\n", port);
	fflush(stdout);
	for (;;)
	{
		if (-1 == wait(NULL) && ECHILD == errno)
			break;
	}
	return 0;
}
