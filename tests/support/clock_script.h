/* Test-only stand-in for the real-time clock: the executable that includes this header
 * (once) answers CLOCK_REALTIME readings from a script or shifted by an offset, so a test
 * can make the clock stand still or step back without touching the machine's clock.
 * Every other clock, and the real-time clock while no script or offset is set, reads the
 * kernel's. */
#ifndef MVK_TESTS_SUPPORT_CLOCK_SCRIPT_H
#define MVK_TESTS_SUPPORT_CLOCK_SCRIPT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <thread>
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

/* Steps the real-time clock while the test waits in the code under test: a thread of its
 * own shifts it by the given seconds once after_ms have passed, and sets it right again
 * after undo_ms or when the object goes. A wait that the step stretches therefore ends at
 * undo_ms, and the test measures that instead of hanging for the whole step. The thread
 * blocks every signal, so that an alarm reaches the thread that waits. */
class clock_step_during
{
      public:
	explicit clock_step_during(long seconds, int after_ms = 500, int undo_ms = 30000)
	    : worker(
	          [this, seconds, after_ms, undo_ms]()
	          {
		          sigset_t all;

		          sigfillset(&all);
		          pthread_sigmask(SIG_BLOCK, &all, NULL);

		          std::unique_lock<std::mutex> lock(mutex);

		          if (woken.wait_for(lock, std::chrono::milliseconds(after_ms),
		                             [this]() { return done; }))
			          return;

		          clock_script_shift(seconds);
		          woken.wait_for(lock, std::chrono::milliseconds(undo_ms), [this]() { return done; });
		          clock_script_shift(0);
	          })
	{
	}

	~clock_step_during()
	{
		{
			std::lock_guard<std::mutex> lock(mutex);

			done = true;
		}

		woken.notify_all();
		worker.join();
	}

	clock_step_during(const clock_step_during &) = delete;
	clock_step_during &operator=(const clock_step_during &) = delete;

      private:
	std::mutex mutex;
	std::condition_variable woken;
	bool done = false;
	/* last, so that what it uses exists before it starts */
	std::thread worker;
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
		tp->tv_sec += clock_script.offset_sec;

	return rc;
}

#endif
