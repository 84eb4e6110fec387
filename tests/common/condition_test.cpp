/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "common/condition.h"
#include "common/macro.h"

#include <gtest/gtest.h>

namespace
{
TEST(ConditionTest, suffixed_numbers)
{
	struct
	{
		const char *text;
		int flags;
		int ret;
	} cases[] = {
	    {"-1.5K", MVK_FLAG_DOUBLE_SUFFIX, SUCCEED},
	    {"10m", MVK_FLAG_DOUBLE_SUFFIX, SUCCEED},
	    {"10mm", MVK_FLAG_DOUBLE_SUFFIX, FAIL},
	    {"K", MVK_FLAG_DOUBLE_SUFFIX, FAIL},
	    {"10m", 0, FAIL},
	    {"1e3", 0, SUCCEED},
	    {"", 0, FAIL},
	    {"-", 0, FAIL},
	    {"1.2.3", 0, FAIL},
	    {"10x", MVK_FLAG_DOUBLE_SUFFIX, FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.ret, mvk_is_double_suffix(c.text, c.flags)) << c.text;

	int len = 0;

	EXPECT_EQ(SUCCEED, mvk_suffixed_number_parse("15h+1", &len));
	EXPECT_EQ(3, len);
	EXPECT_EQ(SUCCEED, mvk_suffixed_number_parse("2.5>", &len));
	EXPECT_EQ(3, len);
	EXPECT_EQ(FAIL, mvk_suffixed_number_parse("h", &len));

	EXPECT_DOUBLE_EQ(90, mvk_str2double("1.5m"));
	EXPECT_DOUBLE_EQ(2048, mvk_str2double("2K"));
	EXPECT_DOUBLE_EQ(7, mvk_str2double("7"));
	EXPECT_DOUBLE_EQ(0, mvk_str2double(""));
}

TEST(ConditionTest, conditions)
{
	EXPECT_EQ(SUCCEED, mvk_strmatch_condition("value", "value", MVK_OP_EQUAL));
	EXPECT_EQ(FAIL, mvk_strmatch_condition("value", "alu", MVK_OP_EQUAL));
	EXPECT_EQ(SUCCEED, mvk_strmatch_condition("value", "alu", MVK_OP_NOT_EQUAL));
	EXPECT_EQ(SUCCEED, mvk_strmatch_condition("value", "alu", MVK_OP_CONTAINS));
	EXPECT_EQ(FAIL, mvk_strmatch_condition("value", "alu", MVK_OP_NOT_CONTAINS));
	EXPECT_EQ(SUCCEED, mvk_strmatch_condition("value", "x", MVK_OP_NOT_CONTAINS));
	EXPECT_EQ(FAIL, mvk_strmatch_condition("value", "value", 5));
	EXPECT_EQ(SUCCEED, mvk_uint64match_condition(3, 3, MVK_OP_EQUAL));
	EXPECT_EQ(SUCCEED, mvk_uint64match_condition(3, 4, MVK_OP_NOT_EQUAL));
	EXPECT_EQ(FAIL, mvk_uint64match_condition(3, 3, MVK_OP_CONTAINS));
}
} // namespace
