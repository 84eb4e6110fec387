#include "common/common.h"
#include "common/codes.h"

#include <gtest/gtest.h>

namespace
{
TEST(CodesTest, process_types_both_ways)
{
	EXPECT_STREQ("collector", get_process_type_string(19));
	EXPECT_STREQ("listener", get_process_type_string(20));
	EXPECT_STREQ("active checks", get_process_type_string(21));
	EXPECT_STREQ("main", get_process_type_string(126));
	EXPECT_STREQ("poller", get_process_type_string(0));
	EXPECT_STREQ("ha manager", get_process_type_string(47));

	for (int i = 0; i < MVK_PROCESS_TYPE_COUNT; i++)
		EXPECT_EQ(i, get_process_type_by_name(get_process_type_string((unsigned char) i)));

	EXPECT_EQ(21, get_process_type_by_name("active checks"));
	EXPECT_EQ(126, get_process_type_by_name("main"));
	EXPECT_EQ(255, get_process_type_by_name("Main"));
	EXPECT_EQ(255, get_process_type_by_name(""));
}

TEST(CodesTest, unknown_process_type_ends_process)
{
	EXPECT_EXIT(get_process_type_string(48), ::testing::ExitedWithCode(1), "Something unexpected");
}

TEST(CodesTest, other_code_texts)
{
	EXPECT_STREQ("proxy", get_program_type_string(4));
	EXPECT_STREQ("proxy", get_program_type_string(2));
	EXPECT_STREQ("unknown", get_program_type_string(3));
	EXPECT_STREQ("get", get_program_type_string(32));

	EXPECT_STREQ("Numeric (unsigned)", mvk_item_value_type_string(3));
	EXPECT_STREQ("None", mvk_item_value_type_string(6));
	EXPECT_STREQ("unknown", mvk_item_value_type_string(7));

	EXPECT_STREQ("SUCCEED_PARTIAL", mvk_result_string(2));
	EXPECT_STREQ("SYSINFO_RET_FAIL", mvk_result_string(1));
	EXPECT_STREQ("RECV_ERROR", mvk_result_string(-11));
	EXPECT_STREQ("unknown", mvk_result_string(-12));

	EXPECT_STREQ("SYSINFO_SUCCEED", mvk_sysinfo_ret_string(0));
	EXPECT_STREQ("SYSINFO_UNKNOWN", mvk_sysinfo_ret_string(2));
}
} // namespace
