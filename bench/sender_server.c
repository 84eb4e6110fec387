/* Fake server for the sender benchmark: accepts framed "sender data" requests one
 * connection at a time on a kernel-picked port (printed on standard output), counts the
 * values in each and answers success with the info text the sender reads. Ends when
 * -n values have arrived (printing the counts), on SIGTERM, or after -t seconds.
 *
 *   mvk_bench_sender_server [-n VALUES] [-t SECONDS] */
#include "bench_common.h"

#include <signal.h>

static long long values, requests;
static volatile sig_atomic_t stopping;

static void stop(int sig)
{
	(void) sig;
	stopping = 1;
}

/* the sender writes one "value" member per value and none elsewhere */
static long long count_values(const char *data)
{
	long long n = 0;

	for (const char *p = data; NULL != (p = strstr(p, "\"value\":")); p += 8)
		n++;
	return n;
}

int main(int argc, char **argv)
{
	long long expected = -1;
	int lifetime = 600, port, listener, opt;

	while (-1 != (opt = getopt(argc, argv, "n:t:")))
	{
		switch (opt)
		{
			case 'n': expected = atoll(optarg); break;
			case 't': lifetime = atoi(optarg); break;
			default: fprintf(stderr, "usage: mvk_bench_sender_server [-n VALUES] [-t SECONDS]\n"); return 2;
		}
	}
	if (1 > lifetime)
		return 2;
	if (-1 == (listener = bench_listen_any(&port)))
	{
		perror("mvk_bench_sender_server: listen");
		return 1;
	}
	/* without SA_RESTART, so that a signal ends the wait in accept */
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = stop;
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGALRM, &sa, NULL);
	signal(SIGPIPE, SIG_IGN);
	alarm((unsigned) lifetime);
	printf("%d\n", port);
	fflush(stdout);

	while ((0 > expected || values < expected) && 0 == stopping)
	{
		int fd = bench_accept(listener, &stopping);
		char reply[256], *data;
		size_t len;

		if (-1 == fd)
		{
			if (0 != stopping)
				break;
			perror("mvk_bench_sender_server: accept");
			return 1;
		}
		if (NULL != (data = bench_recv_frame(fd, &len)))
		{
			long long n = 0;

			if (NULL != strstr(data, "\"request\":\"sender data\""))
				n = count_values(data);
			snprintf(reply, sizeof(reply),
			         "{\"response\":\"success\",\"info\":\"processed: %lld; failed: 0; total: %lld; "
			         "seconds spent: 0.000001\"}",
			         n, n);
			bench_send_frame(fd, reply, strlen(reply));
			values += n;
			requests++;
			free(data);
		}
		close(fd);
	}
	printf("values=%lld requests=%lld\n", values, requests);
	return 0;
}
