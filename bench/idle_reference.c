/* Idle reference: what a collector that reads /proc/stat and /proc/vmstat once a
 * second must at least spend. Runs for -t seconds (default 30), then prints the CPU
 * time it used in nanoseconds as the scheduler accounts it.
 *
 *   mvk_bench_idle [-t SECONDS] */
#include "bench_common.h"

#include <fcntl.h>

/* reads a whole file and adds up its numbers, so the data is looked at as a collector would */
static unsigned long long sample(const char *path)
{
	static char buf[65536];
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

int main(int argc, char **argv)
{
	int seconds = 30, opt;
	unsigned long long sum = 0;
	struct timespec next;

	while (-1 != (opt = getopt(argc, argv, "t:")))
	{
		if ('t' != opt)
		{
			fprintf(stderr, "usage: mvk_bench_idle [-t SECONDS]\n");
			return 2;
		}
		seconds = atoi(optarg);
	}
	if (1 > seconds || 3600 < seconds)
		return 2;
	clock_gettime(CLOCK_MONOTONIC, &next);
	for (int i = 0; i < seconds; i++)
	{
		sum += sample("/proc/stat") + sample("/proc/vmstat");
		next.tv_sec++;
		while (0 != clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL))
			;
	}
	printf("cpu_ns=%llu checksum=%llu\n", (unsigned long long) bench_cpu_ns((long) getpid()), sum);
	return 0;
}
