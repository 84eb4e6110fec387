/* Reference responder for the passive benchmarks: K pre-forked processes accept on one
 * listening socket at a kernel-picked port (printed on standard output), each reading
 * one framed request and writing a fixed framed reply, then closing: the least work a
 * pool of processes can do for the same exchange as the agent's listeners.
 *
 *   mvk_bench_responder [-k PROCESSES] [-r REPLY] [-t SECONDS]
 *
 * It ends on SIGTERM or SIGINT, and by itself after -t seconds (default 600). */
#include "bench_common.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

static void serve(int listener, const char *reply, size_t reply_len)
{
	for (;;)
	{
		int fd = bench_accept(listener, NULL);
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
	int processes = 10, lifetime = 600, port, listener, opt;
	const char *text = "1";
	size_t reply_len;
	char *reply;

	while (-1 != (opt = getopt(argc, argv, "k:r:t:")))
	{
		switch (opt)
		{
			case 'k': processes = atoi(optarg); break;
			case 'r': text = optarg; break;
			case 't': lifetime = atoi(optarg); break;
			default:
				fprintf(stderr, "usage: mvk_bench_responder [-k PROCESSES] [-r REPLY] [-t SECONDS]\n");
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
	for (int i = 0; i < processes; i++)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			/* a pool outliving a killed parent would hold the port */
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			signal(SIGTERM, SIG_DFL);
			alarm((unsigned) lifetime);
			serve(listener, reply, reply_len);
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
