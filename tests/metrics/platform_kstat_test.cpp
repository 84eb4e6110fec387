#include "metrics/platform/kstat.h"
#include "common/common.h"
#include "metrics/platform/swapctl.h"

#include "tests/support/proc_fixture.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
/* an interrupt line far longer than one read buffer */
std::string long_intr_line(unsigned long long total)
{
	std::string line = "intr " + std::to_string(total);

	for (int i = 0; i < 1500; i++)
		line += " 0";

	return line + "\n";
}

class stand_in : public testing::Test
{
      protected:
	mvk_test::proc_fixture fx;

	void SetUp() override
	{
		fx.write("proc/stat", "cpu  0 0 0 0 0 0 0 0 0 0\n"
		                      "cpu0 100 5 50 1000 7 3 2 9 0 0\n"
		                      "cpu2 4294967300 0 10 20 30 0 0 0 0 0\n" +
		                          long_intr_line(1001) +
		                          "ctxt 100003\n"
		                          "btime 1700000000\n");
		fx.write("proc/vmstat", "nr_free_pages 1\npswpin 7\npswpout 3\n");
		fx.write("proc/meminfo", "MemTotal: 1000000 kB\nMemFree: 1000 kB\nMemAvailable: 40960 kB\n");
		fx.write("proc/sys/kernel/pid_max", "4194304\n");
		fx.write("proc/diskstats",
		         "   7       0 loop0 10 0 80 0 20 0 160 0 0 0 0 0 0 0 0 0 0\n"
		         " 254       0 vda 110577 20276 5901474 67980 109102 99896 30405688 606323 0 "
		         "115976 748196 73077 179 18659576 73298 996 594\n"
		         " 254       1 vda1 100 0 800 0 200 0 1600 0 0 0 0\n");
		fx.mkdir("sys/block/vda/device");
		fx.write("sys/class/block/vda1/partition", "1\n");
	}

	static const cpu_stat_t *read_cpu(kstat_ctl_t *kc, int instance)
	{
		kstat_t *ksp = kstat_lookup(kc, "cpu_stat", instance, NULL);

		if (NULL == ksp || -1 == kstat_read(kc, ksp, NULL))
			return NULL;

		return (const cpu_stat_t *) ksp->data;
	}
};

TEST_F(stand_in, chain_holds_one_record_per_processor_and_device)
{
	kstat_ctl_t *kc = kstat_open();
	std::string chain;

	ASSERT_NE(nullptr, kc);

	for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
	{
		chain += std::string(ksp->module) + ":" + std::to_string(ksp->instance) + ":" + ksp->name +
		         ":" + ksp->class_name + ":" + std::to_string(ksp->type) + " ";
	}

	EXPECT_EQ(
	    "unix:0:system_misc:misc:1 unix:0:var:misc:0 unix:0:vminfo:vm:0 cpu_stat:0:cpu_stat0:misc:0 "
	    "cpu_stat:2:cpu_stat2:misc:0 blkdev:0:loop0:virtual:3 blkdev:1:vda:disk:3 "
	    "blkdev:2:vda1:partition:3 ",
	    chain);
	EXPECT_EQ(0, kstat_close(kc));
}

TEST_F(stand_in, processor_records_narrow_ticks_and_share_host_counters)
{
	kstat_ctl_t *kc = kstat_open();
	const cpu_stat_t *cpu0, *cpu2;
	cpu_stat_t copy;

	ASSERT_NE(nullptr, kc);
	ASSERT_NE(nullptr, cpu0 = read_cpu(kc, 0));
	EXPECT_EQ(105u, cpu0->cpu_sysinfo.cpu[CPU_USER]);
	EXPECT_EQ(55u, cpu0->cpu_sysinfo.cpu[CPU_KERNEL]);
	EXPECT_EQ(1000u, cpu0->cpu_sysinfo.cpu[CPU_IDLE]);
	EXPECT_EQ(7u, cpu0->cpu_sysinfo.cpu[CPU_WAIT]);

	ASSERT_NE(nullptr, cpu2 = read_cpu(kc, 2));
	/* the kernel's counters are 32 bits wide and wrap */
	EXPECT_EQ(4u, cpu2->cpu_sysinfo.cpu[CPU_USER]);
	EXPECT_EQ(30u, cpu2->cpu_sysinfo.cpu[CPU_WAIT]);

	cpu0 = read_cpu(kc, 0);
	EXPECT_EQ(100003u, cpu0->cpu_sysinfo.pswitch + cpu2->cpu_sysinfo.pswitch);
	EXPECT_EQ(1001u, cpu0->cpu_sysinfo.intr + cpu2->cpu_sysinfo.intr);
	EXPECT_EQ(7u, cpu0->cpu_vminfo.swapin + cpu2->cpu_vminfo.swapin);
	EXPECT_EQ(7u, cpu0->cpu_vminfo.pgswapin + cpu2->cpu_vminfo.pgswapin);
	EXPECT_EQ(3u, cpu0->cpu_vminfo.swapout + cpu2->cpu_vminfo.swapout);
	EXPECT_EQ(3u, cpu0->cpu_vminfo.pgswapout + cpu2->cpu_vminfo.pgswapout);

	/* a caller's buffer gets the same record */
	EXPECT_EQ(kc->chain_id, kstat_read(kc, kstat_lookup(kc, NULL, -1, "cpu_stat0"), &copy));
	EXPECT_EQ(0, memcmp(&copy, cpu0, sizeof(copy)));

	kstat_close(kc);
}

TEST_F(stand_in, chain_update_follows_processors_that_come_and_go)
{
	kstat_ctl_t *kc = kstat_open();
	kstat_t *cpu0, *cpu2;
	kid_t id;

	ASSERT_NE(nullptr, kc);
	EXPECT_EQ(0, kstat_chain_update(kc));

	cpu0 = kstat_lookup(kc, NULL, -1, "cpu_stat0");
	cpu2 = kstat_lookup(kc, NULL, -1, "cpu_stat2");
	ASSERT_NE(nullptr, cpu2);

	fx.write("proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\ncpu1 2 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n");

	/* until the chain is updated the record of a processor gone offline cannot be read */
	errno = 0;
	EXPECT_EQ(-1, kstat_read(kc, cpu2, NULL));
	EXPECT_EQ(ENXIO, errno);

	/* a record still read tells of the change by the identifier to come */
	id = kc->chain_id;
	EXPECT_EQ(id + 1, kstat_read(kc, cpu0, NULL));
	EXPECT_EQ(id + 1, kstat_chain_update(kc));
	EXPECT_EQ(id + 1, kc->chain_id);
	EXPECT_EQ(cpu0, kstat_lookup(kc, NULL, -1, "cpu_stat0"));
	EXPECT_EQ(nullptr, kstat_lookup(kc, "cpu_stat", 2, NULL));
	EXPECT_EQ(ENOENT, errno);
	EXPECT_NE(nullptr, kstat_lookup(kc, "cpu_stat", 1, "cpu_stat1"));
	EXPECT_EQ(0, kstat_chain_update(kc));
	EXPECT_EQ(id + 1, kstat_read(kc, cpu0, NULL));

	kstat_close(kc);
}

TEST_F(stand_in, free_page_counter_adds_the_free_pages_of_every_second)
{
	kstat_ctl_t *kc = kstat_open();
	vminfo_t vminfo;
	uint64_t pages = 40960ULL * 1024 / (uint64_t) sysconf(_SC_PAGESIZE);

	ASSERT_NE(nullptr, kc);
	ASSERT_EQ(kc->chain_id, kstat_read(kc, kstat_lookup(kc, "unix", -1, "vminfo"), &vminfo));
	EXPECT_LT(0u, vminfo.updates);
	EXPECT_EQ(pages * vminfo.updates, vminfo.freemem);

	kstat_close(kc);
}

TEST_F(stand_in, named_and_raw_system_records)
{
	kstat_ctl_t *kc = kstat_open();
	kstat_t *ksp;
	const kstat_named_t *kn;

	ASSERT_NE(nullptr, kc);
	ASSERT_NE(nullptr, ksp = kstat_lookup(kc, "unix", 0, "system_misc"));
	ASSERT_NE(-1, kstat_read(kc, ksp, NULL));
	ASSERT_NE(nullptr, kn = (const kstat_named_t *) kstat_data_lookup(ksp, "boot_time"));
	EXPECT_EQ(1700000000u, kn->value.ui32);
	EXPECT_EQ(nullptr, kstat_data_lookup(ksp, "clk_intr"));

	ASSERT_NE(nullptr, ksp = kstat_lookup(kc, "unix", 0, "var"));
	ASSERT_NE(-1, kstat_read(kc, ksp, NULL));
	EXPECT_EQ(4194304, ((const kstat_var_t *) ksp->data)->proc);

	kstat_close(kc);
}

TEST_F(stand_in, device_records_count_bytes_and_operations)
{
	kstat_ctl_t *kc = kstat_open();
	kstat_io_t io;

	ASSERT_NE(nullptr, kc);
	ASSERT_NE(-1, kstat_read(kc, kstat_lookup(kc, NULL, -1, "vda"), &io));
	EXPECT_EQ(5901474ULL * 512, io.nread);
	EXPECT_EQ(30405688ULL * 512, io.nwritten);
	EXPECT_EQ(110577u, io.reads);
	EXPECT_EQ(109102u, io.writes);

	fx.write("proc/diskstats", "");
	EXPECT_EQ(-1, kstat_read(kc, kstat_lookup(kc, NULL, -1, "vda"), &io));
	EXPECT_LT(0, kstat_chain_update(kc));
	EXPECT_EQ(nullptr, kstat_lookup(kc, "blkdev", -1, NULL));

	kstat_close(kc);
}

TEST_F(stand_in, open_fails_without_processor_statistics)
{
	fx.remove("proc/stat");
	errno = 0;
	EXPECT_EQ(nullptr, kstat_open());
	EXPECT_EQ(ENOENT, errno);
}

TEST_F(stand_in, swap_areas_are_counted_and_listed_in_pages)
{
	char path[PATH_MAX];
	long pagesize = getpagesize();
	unsigned char storage[sizeof(swaptbl_t) + sizeof(swapent_t)];
	swaptbl_t *table = (swaptbl_t *) storage;

	fx.write("proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
	                       "/swapfile                               file\t\t1048576\t\t1024\t\t-2\n"
	                       "/dev/vdb2                               partition\t2097152\t\t0\t\t-3\n");

	ASSERT_EQ(2, swapctl(SC_GETNSWP, NULL));

	table->swt_n = 2;
	table->swt_ent[0].ste_path = path;
	table->swt_ent[1].ste_path = path;
	ASSERT_EQ(2, swapctl(SC_LIST, table));
	EXPECT_EQ(1048576L * 1024 / pagesize, table->swt_ent[0].ste_pages);
	EXPECT_EQ(1047552L * 1024 / pagesize, table->swt_ent[0].ste_free);
	EXPECT_EQ(2097152L * 1024 / pagesize, table->swt_ent[1].ste_free);
	EXPECT_EQ(0, table->swt_ent[1].ste_flags);
	EXPECT_STREQ("/dev/vdb2", path);

	/* a table too small still learns how many areas there are */
	table->swt_n = 1;
	EXPECT_EQ(2, swapctl(SC_LIST, table));

	fx.write("proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
	EXPECT_EQ(0, swapctl(SC_GETNSWP, NULL));

	fx.remove("proc/swaps");
	EXPECT_EQ(-1, swapctl(SC_GETNSWP, NULL));
	EXPECT_EQ(-1, swapctl(99, NULL));
	EXPECT_EQ(EINVAL, errno);
}
} // namespace
