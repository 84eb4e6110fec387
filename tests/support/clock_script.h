/* Test-only stand-in for the real-time clock: the executable that includes this header
 * (once) answers CLOCK_REALTIME readings from a script or shifted by an offset, so a test
 * can make the clock stand still or step back without touching the machine's clock.
 * Every other clock, and the real-time clock while no script or offset is set, reads the
 * kernel's. */
#ifndef MVK_TESTS_SUPPORT_CLOCK_SCRIPT_H
#define MVK_TESTS_SUPPORT_CLOCK_SCRIPT_H

#include <atomic>
#include <errno.h>
#include <new>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace mvk_test
{
/* The offset lives in a page shared with every process forked after the program starts:
 * the stepping process of clock_step_during moves the clock of the test process, and a
 * child of the code under test sees the step as a child on a real host would. */
inline std::atomic<long> &clock_offset()
{
	static std::atomic<long> *shared = []() -> std::atomic<long> *
	{
		void *page = mmap(NULL, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
		                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);

		return MAP_FAILED == page ? nullptr : new (page) std::atomic<long>(0);
	}();
	static std::atomic<long> unshared{0};

	return nullptr == shared ? unshared : *shared;
}

/* made at start-up, before any test forks, so that every process shares the one page */
inline std::atomic<long> &clock_offset_at_start = clock_offset();

struct clock_script_state
{
	std::vector<struct timespec> readings; /* handed out in order, then the kernel's again */
	size_t next = 0;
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
	clock_offset() = seconds;
}

inline void clock_script_reset()
{
	clock_script.readings.clear();
	clock_script.next = 0;
	clock_offset() = 0;
}

/* Steps the real-time clock while the test waits in the code under test: a process of its
 * own shifts it by the given seconds once after_ms have passed, and sets it right again
 * after undo_ms or when the object goes. A wait that the step stretches therefore ends at
 * undo_ms, and the test measures that instead of hanging for the whole step. A process,
 * not a thread: the code under test may fork while the step is pending, and a child forked
 * beside a running thread can inherit a lock that thread held. The stepping process takes
 * no lock itself (it sleeps and stores the offset), so it may be forked beside the test's
 * own threads. */
class clock_step_during
{
      public:
	explicit clock_step_during(long seconds, int after_ms = 500, int undo_ms = 30000)
	{
		fflush(stdout);
		fflush(stderr);

		if (0 == (stepper = fork()))
		{
			sleep_ms(after_ms);
			clock_offset() = seconds;
			sleep_ms(undo_ms);
			clock_offset() = 0;
			_exit(0);
		}
	}

	~clock_step_during()
	{
		if (0 < stepper)
		{
			kill(stepper, SIGKILL);

			while (-1 == waitpid(stepper, NULL, 0) && EINTR == errno)
				;
		}

		clock_offset() = 0;
	}

	clock_step_during(const clock_step_during &) = delete;
	clock_step_during &operator=(const clock_step_during &) = delete;

      private:
	pid_t stepper = -1;

	static void sleep_ms(int ms)
	{
		struct timespec left = {ms / 1000, (long) (ms % 1000) * 1000000};

		while (0 != nanosleep(&left, &left) && EINTR == errno)
			;
	}
};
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
		tp->tv_sec += mvk_test::clock_offset().load(std::memory_order_relaxed);

	return rc;
}

#endif
