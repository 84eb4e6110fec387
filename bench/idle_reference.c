/* Idle reference of one process: what a collector that reads /proc/stat and
 * /proc/meminfo once a second spends, and nothing else. With -t it takes one sample to
 * warm up, then samples for that many seconds and prints the CPU time of those samples,
 * in nanoseconds as the scheduler accounts it, so that its own start-up is not counted;
 * without -t it says "sampling" and samples until SIGTERM or SIGINT, measured from outside.
 *
 *   mvk_bench_idle [-t SECONDS] */
#include "bench_common.h"

#include <fcntl.h>

static volatile sig_atomic_t stopping;

/* reads a whole file and adds up its numbers, so the data is looked at as a collector would */
static unsigned long long sample(const char *path)
{
	static char buf[1 << 20];
	unsigned long long sum = 0;
	ssize_t n, len = 0;
	int fd;

	if (-1 == (fd = open(path, O_RDONLY)))
		return 0;
	while (0 < (n = read(fd, buf + len, sizeof(buf) - 1 - (size_t) len)))
		len += n;
	close(fd);
	buf[len] = '\0';
	for (char *p = buf, *end; '\0' != *p;)
	{
		unsigned long long v = strtoull(p, &end, 10);

		if (end == p)
			p++;
		else
		{
			sum += v;
			p = end;
		}
	}
	return sum;
}

static void on_stop(int sig)
{
	(void) sig;
	stopping = 1;
}

int main(int argc, char **argv)
{
	int seconds = 0, opt;
	unsigned long long sum = 0;
	uint64_t start_ns = 0;
	struct timespec next;
	struct sigaction sa;

	while (-1 != (opt = getopt(argc, argv, "t:")))
	{
		if ('t' != opt)
		{
			fprintf(stderr, "usage: mvk_bench_idle [-t SECONDS]\n");
			return 2;
		}
		if (1 > (seconds = atoi(optarg)) || 3600 < seconds)
			return 2;
	}
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_stop;
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGINT, &sa, NULL);

	if (0 == seconds)
	{
		printf("sampling\n");
		fflush(stdout);
	}
	clock_gettime(CLOCK_MONOTONIC, &next);
	for (int i = 0; 0 == stopping && (0 == seconds || i <= seconds); i++)
	{
		/* the window opens after the first sample: what came before is start-up */
		if (1 == i)
			start_ns = bench_cpu_ns((long) getpid());
		sum += sample("/proc/stat") + sample("/proc/meminfo");
		if (0 != seconds && i == seconds)
			break;
		next.tv_sec++;
		while (0 == stopping && 0 != clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL))
			;
	}
	if (0 != seconds)
	{
		printf("cpu_ns=%llu checksum=%llu\n",
		       (unsigned long long) (bench_cpu_ns((long) getpid()) - start_ns), sum);
	}
	return 0;
}
