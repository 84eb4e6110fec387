/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/interval_validate.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(IntervalValidateTest, macros_stand_for_values)
{
	struct
	{
		const char *delay;
		const char *error; /* empty: valid */
	} cases[] = {
	    {"60", ""},
	    {"5m;30s/1-5,09:00-18:00", ""},
	    {"{$DELAY}", ""},
	    {"{$DELAY:\"ctx\"};{$FLEX}/1-7,00:00-24:00", ""},
	    {"0;10s/{$PERIOD}", ""},
	    {"0;{$SCHEDULE}", ""},
	    {"0;wd1-5h9m0", ""},
	    {"1h;md1,15;{$M}/{$P}", ""},
	    {"", "Invalid update interval \"\"."},
	    {"1x;30s/1-5,09:00-18:00", "Invalid update interval \"1x\"."},
	    {"{$DELAY}x", "Invalid update interval \"{$DELAY}x\"."},
	    {"0;0/1-5,09:00-18:00", "Invalid flexible interval \"0\"."},
	    {"60;10s/1-8,09:00-18:00;h1", "Invalid flexible period \"1-8,09:00-18:00\"."},
	    {"60;10s/{$P}x", "Invalid flexible period \"{$P}x\"."},
	    {"60;wd8", "Invalid custom interval \"wd8\"."},
	    {"60;5", "Invalid custom interval \"5\"."},
	    {"60;{$M}x", "Invalid custom interval \"{$M}x\"."},
	    {"0", "Invalid update interval \"0\""},
	    {"86401", "Invalid update interval \"86401\""},
	    {"2d;h9", "Invalid update interval \"172800\""},
	    {"86400", ""},
	};

	for (const auto &c : cases)
	{
		char *error = NULL;
		int ret = mvk_validate_interval(c.delay, &error);

		EXPECT_EQ('\0' == *c.error ? SUCCEED : FAIL, ret) << c.delay;
		EXPECT_EQ(c.error, std::string(NULL != error ? error : "")) << c.delay;
		mvk_free(error);
	}
}
} // namespace
