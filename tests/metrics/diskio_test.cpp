#include "metrics/diskio.h"
#include "common/common.h"

#include "tests/support/handler_call.h"
#include "tests/support/proc_fixture.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <string>

using mvk_test::handler_call;

namespace
{
class diskio : public testing::Test
{
      protected:
	mvk_test::proc_fixture fx;

	void SetUp() override
	{
		fx.write("proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n");
		fx.write("proc/diskstats", "   7       0 loop0 10 0 80 0 20 0 160 0 0 0 0 0 0 0 0 0 0\n"
		                           "   8       0 sda 1000 0 4000 0 2000 0 8000 0 0 0 0\n"
		                           "   8       1 sda1 900 0 3600 0 1800 0 7200 0 0 0 0\n"
		                           " 254       0 vda 4294967297 0 10 0 3 0 30 0 0 0 0\n");
		fx.mkdir("sys/block/sda/device");
		fx.mkdir("sys/block/vda/device");
		fx.write("sys/class/block/sda1/partition", "1\n");
	}
};

TEST_F(diskio, counters_of_one_device_or_of_every_disk)
{
	struct
	{
		mvk_metric_func_t handler;
		const char *key;
		uint64_t value;
	} cases[] = {
	    {vfs_dev_read, "vfs.dev.read[sda]", 4000 * 512},
	    {vfs_dev_read, "vfs.dev.read[sda,bytes]", 4000 * 512},
	    {vfs_dev_read, "vfs.dev.read[sda,operations]", 1000},
	    {vfs_dev_write, "vfs.dev.write[sda,]", 8000 * 512},
	    {vfs_dev_write, "vfs.dev.write[sda,operations]", 2000},
	    {vfs_dev_read, "vfs.dev.read[sda1,operations]", 900},
	    {vfs_dev_read, "vfs.dev.read[loop0]", 80 * 512},
	    /* operation counters are 32 bits wide */
	    {vfs_dev_read, "vfs.dev.read[vda,operations]", 1},
	    /* partitions and virtual devices are not counted again in the sum of disks */
	    {vfs_dev_read, "vfs.dev.read", (4000 + 10) * 512},
	    {vfs_dev_read, "vfs.dev.read[all]", (4000 + 10) * 512},
	    {vfs_dev_read, "vfs.dev.read[,operations]", 1001},
	    {vfs_dev_write, "vfs.dev.write[all,bytes]", (8000 + 30) * 512},
	    {vfs_dev_write, "vfs.dev.write[,operations]", 2003},
	};

	for (const auto &c : cases)
	{
		handler_call call(c.handler, c.key);

		ASSERT_TRUE(call.ok()) << c.key << ": " << call.msg();
		EXPECT_EQ(c.value, call.ui64()) << c.key;
	}
}

TEST_F(diskio, failures_name_the_cause)
{
	struct
	{
		mvk_metric_func_t handler;
		const char *key;
		const char *message;
	} cases[] = {
	    {vfs_dev_read, "vfs.dev.read[sda,bytes,x]", "Too many parameters."},
	    {vfs_dev_read, "vfs.dev.read[sda,sectors]", "Invalid second parameter."},
	    {vfs_dev_write, "vfs.dev.write[,BYTES]", "Invalid second parameter."},
	    {vfs_dev_read, "vfs.dev.read[sdz]",
	     "Cannot look up in kernel statistics facility: [2] No such file or directory"},
	    {vfs_dev_read, "vfs.dev.read[system_misc]",
	     "Information looked up in kernel statistics facility is of the wrong type."},
	    {vfs_dev_write, "vfs.dev.write[cpu_stat0,operations]",
	     "Information looked up in kernel statistics facility is of the wrong type."},
	};

	for (const auto &c : cases)
	{
		handler_call call(c.handler, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
	}
}

TEST_F(diskio, host_without_disks_sums_to_zero)
{
	fx.write("proc/diskstats", "");

	EXPECT_EQ(0u, handler_call(vfs_dev_write, "vfs.dev.write").ui64());
	EXPECT_TRUE(handler_call(vfs_dev_write, "vfs.dev.write[all,operations]").ok());
}

TEST_F(diskio, facility_that_cannot_open_fails)
{
	fx.remove("proc/stat");

	EXPECT_EQ("Cannot open kernel statistics facility: [2] No such file or directory",
	          handler_call(vfs_dev_read, "vfs.dev.read").msg());
}

/* the real host: the sum of disks never shrinks between two readings */
TEST(diskio_host, sum_of_disks_grows)
{
	handler_call before(vfs_dev_write, "vfs.dev.write[all,operations]");
	handler_call after(vfs_dev_write, "vfs.dev.write[,operations]");

	ASSERT_TRUE(before.ok()) << before.msg();
	ASSERT_TRUE(after.ok()) << after.msg();
	EXPECT_LE(before.ui64(), after.ui64());
}
} // namespace
