/* Test-only stand-in for the real-time clock of a whole program, which the end-to-end
 * suites load into the real binaries with LD_PRELOAD: CLOCK_REALTIME readings,
 * gettimeofday and time run shifted by the seconds held in the file that
 * MVK_TEST_CLOCK_SHIFT_FILE names (a signed 64-bit number in the machine's byte order,
 * rewritten in place by the test whenever it steps the clock). Every other clock reads
 * the kernel's; without the file the program sees the real time. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* mapped once at load time, before the program starts a thread or forks a worker, so
 * every process of the program follows the same file */
static const volatile int64_t *shift = NULL;

__attribute__((constructor)) static void map_shift_file(void)
{
	const char *path = getenv("MVK_TEST_CLOCK_SHIFT_FILE");
	int fd;

	if (NULL == path || -1 == (fd = open(path, O_RDONLY | O_CLOEXEC)))
		return;

	void *map = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);

	close(fd);

	if (MAP_FAILED != map)
		shift = (const volatile int64_t *) map;
}

static int64_t shift_seconds(void)
{
	return NULL != shift ? *shift : 0;
}

/* the kernel's reading, never this file's own override */
static int kernel_clock(clockid_t id, struct timespec *tp)
{
	return (int) syscall(SYS_clock_gettime, id, tp);
}

extern "C" int clock_gettime(clockid_t id, struct timespec *tp)
{
	int rc = kernel_clock(id, tp);

	if (0 == rc && (CLOCK_REALTIME == id || CLOCK_REALTIME_COARSE == id))
		tp->tv_sec += shift_seconds();

	return rc;
}

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz)
{
	struct timespec tp;

	(void) tz;

	if (0 != kernel_clock(CLOCK_REALTIME, &tp))
		return -1;

	tv->tv_sec = tp.tv_sec + shift_seconds();
	tv->tv_usec = tp.tv_nsec / 1000;

	return 0;
}

extern "C" time_t time(time_t *t)
{
	struct timespec tp;
	time_t now = 0 == kernel_clock(CLOCK_REALTIME, &tp) ? tp.tv_sec + shift_seconds() : (time_t) -1;

	if (NULL != t)
		*t = now;

	return now;
}
