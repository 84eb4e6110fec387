/* Passive-check load client: N threads, each repeating connect, one framed request
 * for a key, read the reply to the end, close, for a given time or count. Prints how
 * many requests were answered, how many failed and how many got a reply unlike the
 * expected one, and the rate of the answered ones.
 *
 *   mvk_bench_load -p PORT -k KEY [-c CLIENTS] [-d SECONDS] [-n REQUESTS] [-e same|number] [-v]
 *
 * A request is answered when its reply arrived whole (one frame, as long as its header
 * says, then the end of the connection) and passed -e: with -e same (default) it equals
 * the first reply byte for byte, with -e number it is an unsigned decimal number (for
 * values that move, such as an uptime); a reply saying the key is not supported never
 * passes. A request is failed when it got no whole reply, odd when its reply did not
 * pass. requests= and rps= count answered requests only, so that a server that drops
 * connections or answers wrongly cannot show as fast.
 *
 * The first request fetches the reply the others must match and shows the peer is up;
 * a timed run (-d) begins after it, a counted run (-n) counts and times it too, so that
 * -n 1 times one check. -v prints the first reply's data on a line of its own. cpu= is
 * the CPU seconds the client itself used in the span timed, all threads together, so
 * that a figure limited by the client rather than the server shows. The exit status is
 * 0 only when every request counted was answered. */
#include "bench_common.h"

#include <pthread.h>
#include <stdatomic.h>
#include <sys/resource.h>
#include <sys/time.h>

/* a longer reply is not one any benchmark asks for; one byte more is read to tell */
#define REPLY_MAX 65536
#define NOT_SUPPORTED "MVK_NOTSUPPORTED"

static int port;
static const char *key;
static int expect_number;
static double deadline;
static long long limit = -1;
static atomic_llong claimed, answered, failed, odd;
static char first_reply[REPLY_MAX + 1];
static size_t first_reply_len;
static char *request;
static size_t request_len;

/* one frame with the protocol flag, as long as its header says, and nothing after it */
static int reply_is_whole(const char *reply, size_t len)
{
	return BENCH_HEADER_LEN <= len && REPLY_MAX >= len && 0 == memcmp(reply, "MVKD\x01", 5) &&
	       bench_get_le32((const unsigned char *) reply + 5) == len - BENCH_HEADER_LEN;
}

/* one request; returns the length of its whole reply, or -1 when it got none */
static ssize_t exchange(char *reply)
{
	struct sockaddr_in addr;
	struct timeval tv = {10, 0};
	ssize_t got = 0, n;
	int fd;

	if (-1 == (fd = socket(AF_INET, SOCK_STREAM, 0)))
		return -1;
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t) port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (0 != connect(fd, (struct sockaddr *) &addr, sizeof(addr)) ||
	    0 != bench_write_all(fd, request, request_len))
	{
		close(fd);
		return -1;
	}
	/* the server ends its reply by closing; a reset or a time-out is no reply */
	while (0 < (n = read(fd, reply + got, REPLY_MAX + 1 - (size_t) got)))
	{
		if (REPLY_MAX < (got += n))
			break;
	}
	close(fd);
	return 0 > n || !reply_is_whole(reply, (size_t) got) ? -1 : got;
}

static int is_number_frame(const char *reply, size_t len)
{
	if (BENCH_HEADER_LEN == len || 0 != bench_get_le32((const unsigned char *) reply + 9))
		return 0;
	for (size_t i = BENCH_HEADER_LEN; i < len; i++)
	{
		if ('0' > reply[i] || '9' < reply[i])
			return 0;
	}
	return 1;
}

/* whether a whole reply answers the request */
static int reply_passes(const char *reply, size_t len)
{
	/* the key was not checked at all, however alike such replies are */
	if (BENCH_HEADER_LEN + sizeof(NOT_SUPPORTED) - 1 <= len &&
	    0 == memcmp(reply + BENCH_HEADER_LEN, NOT_SUPPORTED, sizeof(NOT_SUPPORTED) - 1))
		return 0;
	if (0 != expect_number)
		return is_number_frame(reply, len);
	return len == first_reply_len && 0 == memcmp(reply, first_reply, len);
}

static void count(const char *reply, ssize_t len)
{
	if (0 > len)
		atomic_fetch_add(&failed, 1);
	else if (!reply_passes(reply, (size_t) len))
		atomic_fetch_add(&odd, 1);
	else
		atomic_fetch_add(&answered, 1);
}

static void *client(void *arg)
{
	char *reply = (char *) malloc(REPLY_MAX + 1);

	(void) arg;
	if (NULL == reply)
		return NULL;
	while (bench_now() < deadline && (0 > limit || atomic_fetch_add(&claimed, 1) < limit))
		count(reply, exchange(reply));
	free(reply);
	return NULL;
}

/* user and system seconds of the whole process */
static double own_cpu(void)
{
	struct rusage ru;

	getrusage(RUSAGE_SELF, &ru);
	return (double) ru.ru_utime.tv_sec + (double) ru.ru_utime.tv_usec / 1e6 + (double) ru.ru_stime.tv_sec +
	       (double) ru.ru_stime.tv_usec / 1e6;
}

static void usage(void)
{
	fprintf(stderr, "usage: mvk_bench_load -p PORT -k KEY [-c CLIENTS] [-d SECONDS] [-n REQUESTS] "
	                "[-e same|number] [-v]\n");
	exit(2);
}

int main(int argc, char **argv)
{
	int clients = 1, verbose = 0, timed = 0, opt;
	double seconds = 2.0, begin, elapsed, cpu;
	pthread_t *threads = NULL;
	ssize_t len;

	while (-1 != (opt = getopt(argc, argv, "p:k:c:d:n:e:v")))
	{
		switch (opt)
		{
			case 'p': port = atoi(optarg); break;
			case 'k': key = optarg; break;
			case 'c': clients = atoi(optarg); break;
			case 'd': seconds = atof(optarg); timed = 1; break;
			case 'n':
				if (1 > (limit = atoll(optarg)))
					usage();
				break;
			case 'e':
				if (0 == strcmp(optarg, "number"))
					expect_number = 1;
				else if (0 != strcmp(optarg, "same"))
					usage();
				break;
			case 'v': verbose = 1; break;
			default: usage();
		}
	}
	/* a run is bounded in time even when a count is given */
	if (0 >= port || 65535 < port || NULL == key || 1 > clients || 1024 < clients || 0 >= seconds ||
	    3600 < seconds)
		usage();
	if (0 < limit && 0 == timed)
		seconds = 600;
	if (NULL == (request = bench_frame(key, strlen(key), &request_len)))
		return 1;

	cpu = own_cpu();
	begin = bench_now();
	if (0 > (len = exchange(first_reply)))
	{
		fprintf(stderr, "mvk_bench_load: no whole reply from 127.0.0.1:%d\n", port);
		printf("requests=0 failed=1 odd=0 seconds=%.6f rps=0 cpu=%.3f\n", bench_now() - begin, own_cpu() - cpu);
		free(request);
		return 1;
	}
	first_reply_len = (size_t) len;
	if (0 < limit)
	{
		count(first_reply, len);
		limit--;
	}
	else
	{
		if (0 != expect_number && !is_number_frame(first_reply, first_reply_len))
			fprintf(stderr, "mvk_bench_load: the first reply is not a number\n");
		cpu = own_cpu();
		begin = bench_now();
	}
	deadline = begin + seconds;

	if (0 != limit)
	{
		if (NULL == (threads = (pthread_t *) calloc((size_t) clients, sizeof(pthread_t))))
			return 1;
		for (int i = 0; i < clients; i++)
		{
			if (0 != pthread_create(&threads[i], NULL, client, NULL))
			{
				fprintf(stderr, "mvk_bench_load: cannot start client %d\n", i);
				return 1;
			}
		}
		for (int i = 0; i < clients; i++)
			pthread_join(threads[i], NULL);
	}
	elapsed = bench_now() - begin;
	cpu = own_cpu() - cpu;

	/* printed only now, so that writing it is not in the time of -n 1 */
	if (0 != verbose)
		printf("reply=%.*s\n", (int) (first_reply_len - BENCH_HEADER_LEN), first_reply + BENCH_HEADER_LEN);
	printf("requests=%lld failed=%lld odd=%lld seconds=%.6f rps=%.0f cpu=%.3f\n", (long long) answered,
	       (long long) failed, (long long) odd, elapsed, (double) answered / elapsed, cpu);
	free(threads);
	free(request);
	return 0 == failed && 0 == odd ? 0 : 1;
}
