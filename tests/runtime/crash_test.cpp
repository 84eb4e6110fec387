#include "common/common.h"
#include "runtime/crash.h"

#include "tests/support/forked.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <string>

namespace
{
using mvk_test::forked_result;
using mvk_test::run_forked;

TEST(Crash, backtrace_counts_down_to_zero)
{
	forked_result r = run_forked(
	    []
	    {
		    mvk_backtrace();
		    return 0;
	    });

	ASSERT_TRUE(r.exited_with(0)) << r.status;
	ASSERT_LE(3u, r.log.size());
	EXPECT_EQ("=== Backtrace: ===", r.log[0].text);
	EXPECT_EQ(LOG_LEVEL_CRIT, r.log[0].level);

	int frames = (int) r.log.size() - 1;
	EXPECT_GE(60, frames);
	for (int i = 0; i < frames; i++)
	{
		std::string prefix = std::to_string(frames - 1 - i) + ": ";

		EXPECT_EQ(0u, r.log[(size_t) i + 1].text.find(prefix)) << r.log[(size_t) i + 1].text;
	}
}

TEST(Crash, fatal_info_sections_follow_flags)
{
	struct
	{
		unsigned int flags;
		bool registers, backtrace, map;
	} cases[] = {
	    {0, false, false, false},
	    {MVK_FATAL_LOG_PC_REG, true, false, false},
	    {MVK_FATAL_LOG_BACKTRACE, false, true, false},
	    {MVK_FATAL_LOG_MEM_MAP, false, false, true},
	    {MVK_FATAL_LOG_FULL_INFO, true, true, true},
	};

	for (const auto &c : cases)
	{
		forked_result r = run_forked(
		    [&]
		    {
			    mvk_log_fatal_info(NULL, c.flags);
			    return 0;
		    });

		ASSERT_TRUE(r.exited_with(0)) << r.status;
		EXPECT_EQ("====== Fatal information: ======", r.log.front().text) << c.flags;
		EXPECT_EQ("================================", r.log.back().text) << c.flags;
		EXPECT_EQ(c.registers, 0 <= r.find("=== Registers: ===")) << c.flags;
		EXPECT_EQ(c.backtrace, 0 <= r.find("=== Backtrace: ===")) << c.flags;
		EXPECT_EQ(c.map, 0 <= r.find("=== Memory map: ===")) << c.flags;
	}
}

TEST(Crash, coredump_disable_zeroes_both_limits)
{
	forked_result r = run_forked(
	    []
	    {
		    struct rlimit limit;

		    if (SUCCEED != mvk_coredump_disable() || 0 != getrlimit(RLIMIT_CORE, &limit))
			    return 1;

		    return 0 == limit.rlim_cur && 0 == limit.rlim_max ? 0 : 2;
	    });

	EXPECT_TRUE(r.exited_with(0)) << r.status;
}
} // namespace
