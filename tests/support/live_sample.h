/* Test-only comparison of a check of a live system quantity (free space, memory, load,
 * counters, time) with a reference that other processes move while the test runs: take
 * the reference before and after the check with mvk_test::between_readings() and the
 * check must lie between the two readings, widened only by the reference's own rounding. */
#ifndef MVK_TESTS_SUPPORT_LIVE_SAMPLE_H
#define MVK_TESTS_SUPPORT_LIVE_SAMPLE_H

/* the status codes, not the test macros of the same names */
#ifndef GTEST_DONT_DEFINE_SUCCEED
#define GTEST_DONT_DEFINE_SUCCEED 1
#endif
#ifndef GTEST_DONT_DEFINE_FAIL
#define GTEST_DONT_DEFINE_FAIL 1
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace mvk_test
{
/* succeeds when value lies within the readings taken before and after it, plus margin */
inline testing::AssertionResult within_readings(double before, double value, double after, double margin)
{
	if (std::min(before, after) - margin <= value && value <= std::max(before, after) + margin)
		return testing::AssertionSuccess();

	return testing::AssertionFailure() << value << " not within [" << before << ", " << after << "] +- " << margin;
}

/* Runs reference(), check(), reference() and succeeds when the check lies within the
 * two readings plus margin. A quantity that went up and back down between the readings
 * can leave that range with a correct check, so the three are taken again, a few times
 * at most; a wrong check stays outside every range, and every attempt is reported. */
template <typename Reference, typename Check>
testing::AssertionResult between_readings(Reference reference, Check check, double margin, int attempts = 5)
{
	std::ostringstream tried;

	for (int i = 0; i < attempts; i++)
	{
		double before = reference(), value = check(), after = reference();
		testing::AssertionResult within = within_readings(before, value, after, margin);

		if (within)
			return within;

		tried << " " << within.message() << ";";
	}

	return testing::AssertionFailure() << "the check moved outside the readings:" << tried.str();
}
} // namespace mvk_test

#endif
