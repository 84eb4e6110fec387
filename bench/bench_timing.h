/* Timing helpers of the benchmark programs written in C++ (those that link the agent's
 * libraries): a clock that never steps, and the median of a run's samples. */
#ifndef MVK_BENCH_BENCH_TIMING_H
#define MVK_BENCH_BENCH_TIMING_H

#include <algorithm>
#include <time.h>
#include <vector>

static inline double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

static inline double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return 0 == v.size() % 2 ? (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2 : v[v.size() / 2];
}

#endif
