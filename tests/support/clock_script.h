/* Test-only stand-in for the real-time clock: the executable that includes this header
 * (once) answers CLOCK_REALTIME readings from a script or shifted by an offset, so a test
 * can make the clock stand still or step back without touching the machine's clock.
 * Every other clock, and the real-time clock while no script or offset is set, reads the
 * kernel's. */
#ifndef MVK_TESTS_SUPPORT_CLOCK_SCRIPT_H
#define MVK_TESTS_SUPPORT_CLOCK_SCRIPT_H

#include <atomic>
#include <stddef.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace mvk_test
{
struct clock_script_state
{
	std::vector<struct timespec> readings; /* handed out in order, then the kernel's again */
	size_t next = 0;
	std::atomic<long> offset_sec{0}; /* added to the kernel's reading */
};

inline clock_script_state clock_script;

/* the readings the next real-time clock calls return, one each */
inline void clock_script_set(std::vector<struct timespec> readings)
{
	clock_script.readings = std::move(readings);
	clock_script.next = 0;
}

/* the real-time clock runs this many seconds ahead of (or behind) the kernel's */
inline void clock_script_shift(long seconds)
{
	clock_script.offset_sec = seconds;
}

inline void clock_script_reset()
{
	clock_script.readings.clear();
	clock_script.next = 0;
	clock_script.offset_sec = 0;
}
} // namespace mvk_test

extern "C" int clock_gettime(clockid_t id, struct timespec *tp)
{
	using mvk_test::clock_script;

	if (CLOCK_REALTIME == id && clock_script.next < clock_script.readings.size())
	{
		*tp = clock_script.readings[clock_script.next++];
		return 0;
	}

	int rc = (int) syscall(SYS_clock_gettime, id, tp);

	if (0 == rc && CLOCK_REALTIME == id)
		tp->tv_sec += clock_script.offset_sec;

	return rc;
}

#endif
