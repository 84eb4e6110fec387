#include "metrics/platform/kstat.h"
#include "common/common.h"
#include "metrics/platform/swapctl.h"

#include "tests/support/open_watch.h"
#include "tests/support/proc_fixture.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <errno.h>
#include <fstream>
#include <limits.h>
#include <map>
#include <sstream>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

/* module:instance:name:class:type of each record from the start of the chain */
std::string describe_chain(kstat_ctl_t *kc)
{
	std::string chain;

	for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
	{
		chain += std::string(ksp->module) + ":" + std::to_string(ksp->instance) + ":" + ksp->name +
		         ":" + ksp->class_name + ":" + std::to_string(ksp->type) + " ";
	}

	return chain;
}

TEST_F(stand_in, chain_holds_one_record_per_processor_and_device)
{
	kstat_ctl_t *kc = kstat_open();

	ASSERT_NE(nullptr, kc);
	EXPECT_EQ(
	    "unix:0:system_misc:misc:1 unix:0:var:misc:0 unix:0:vminfo:vm:0 cpu_stat:0:cpu_stat0:misc:0 "
	    "cpu_stat:2:cpu_stat2:misc:0 blkdev:0:loop0:virtual:3 blkdev:1:vda:disk:3 "
	    "blkdev:2:vda1:partition:3 ",
	    describe_chain(kc));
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

TEST_F(stand_in, handle_without_swap_counters_reads_no_swap_file_and_others_keep_theirs)
{
	mvk_test::open_watch vmstat(fx.root() + "/proc/vmstat");
	kstat_ctl_t *lean = kstat_open(), *full = kstat_open();
	cpu_stat_t cpu0, cpu2;

	ASSERT_TRUE(vmstat.watching());
	ASSERT_NE(nullptr, lean);
	ASSERT_NE(nullptr, full);
	lean->cpu_stat_without_swap = 1;

	/* twice, as a sampler reads each cycle */
	for (int cycle = 0; cycle < 2; cycle++)
	{
		ASSERT_NE(-1, kstat_read(lean, kstat_lookup(lean, "cpu_stat", 0, NULL), &cpu0));
		ASSERT_NE(-1, kstat_read(lean, kstat_lookup(lean, "cpu_stat", 2, NULL), &cpu2));
		EXPECT_EQ(0, vmstat.opens()) << cycle;

		EXPECT_EQ(105u, cpu0.cpu_sysinfo.cpu[CPU_USER]);
		EXPECT_EQ(1000u, cpu0.cpu_sysinfo.cpu[CPU_IDLE]);
		EXPECT_EQ(30u, cpu2.cpu_sysinfo.cpu[CPU_WAIT]);
		EXPECT_EQ(100003u, cpu0.cpu_sysinfo.pswitch + cpu2.cpu_sysinfo.pswitch);
		EXPECT_EQ(1001u, cpu0.cpu_sysinfo.intr + cpu2.cpu_sysinfo.intr);
		EXPECT_EQ(0u, cpu0.cpu_vminfo.swapin + cpu2.cpu_vminfo.swapin + cpu0.cpu_vminfo.swapout +
		                  cpu2.cpu_vminfo.swapout);
	}

	/* another handle in the same process still reads the swap counters */
	ASSERT_NE(-1, kstat_read(full, kstat_lookup(full, "cpu_stat", 0, NULL), &cpu0));
	ASSERT_NE(-1, kstat_read(full, kstat_lookup(full, "cpu_stat", 2, NULL), &cpu2));
	EXPECT_LE(1, vmstat.opens());
	EXPECT_EQ(7u, cpu0.cpu_vminfo.swapin + cpu2.cpu_vminfo.swapin);
	EXPECT_EQ(7u, cpu0.cpu_vminfo.pgswapin + cpu2.cpu_vminfo.pgswapin);
	EXPECT_EQ(3u, cpu0.cpu_vminfo.swapout + cpu2.cpu_vminfo.swapout);
	EXPECT_EQ(3u, cpu0.cpu_vminfo.pgswapout + cpu2.cpu_vminfo.pgswapout);

	/* a handle that wants them again is not served the reading taken without them */
	ASSERT_NE(-1, kstat_read(lean, kstat_lookup(lean, "cpu_stat", 0, NULL), &cpu0));
	lean->cpu_stat_without_swap = 0;
	ASSERT_NE(-1, kstat_read(lean, kstat_lookup(lean, "cpu_stat", 2, NULL), &cpu2));
	EXPECT_EQ(3u, cpu2.cpu_vminfo.swapin);
	EXPECT_EQ(1u, cpu2.cpu_vminfo.swapout);

	kstat_close(lean);
	kstat_close(full);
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

TEST_F(stand_in, free_memory_is_what_can_be_handed_out_else_what_is_free)
{
	struct
	{
		const char *meminfo;
		long long kib;
	} cases[] = {
	    {"MemTotal: 1000000 kB\nMemFree: 1000 kB\nMemAvailable: 40960 kB\n", 40960},
	    {"MemAvailable: 8192 kB\nMemFree: 1000 kB\n", 8192},
	    {"MemTotal: 1000000 kB\nMemFree: 4096 kB\n", 4096},
	    {"MemAvailable: lots\nMemFree: 2048 kB\n", 2048},
	    {"MemFree: 2048 kB\nMemAvailable: lots\n", 2048},
	    {"MemTotal: 1000000 kB\n", -1},
	};

	for (const auto &c : cases)
	{
		kstat_ctl_t *kc;
		vminfo_t vminfo;

		fx.write("proc/meminfo", c.meminfo);
		ASSERT_NE(nullptr, kc = kstat_open());

		kid_t id = kstat_read(kc, kstat_lookup(kc, "unix", -1, "vminfo"), &vminfo);

		if (-1 == c.kib)
		{
			EXPECT_EQ(-1, id) << c.meminfo;
		}
		else
		{
			ASSERT_EQ(kc->chain_id, id) << c.meminfo;
			EXPECT_EQ((uint64_t) c.kib * 1024 / (uint64_t) sysconf(_SC_PAGESIZE) * vminfo.updates,
			          vminfo.freemem)
			    << c.meminfo;
		}

		kstat_close(kc);
	}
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

std::string describe(const kstat_t *ksp)
{
	if (NULL == ksp)
		return "none";

	return std::string(ksp->module) + ":" + std::to_string(ksp->instance) + ":" + ksp->name;
}

TEST_F(stand_in, lookup_on_a_fresh_handle_finds_what_the_whole_chain_holds)
{
	struct
	{
		const char *module;
		int instance;
		const char *name;
		const char *found;
	} cases[] = {
	    {"unix", 0, "system_misc", "unix:0:system_misc"},
	    {"unix", -1, "vminfo", "unix:0:vminfo"},
	    {NULL, -1, "var", "unix:0:var"},
	    {NULL, -1, NULL, "unix:0:system_misc"},
	    {"unix", 1, NULL, "none"},
	    {"cpu_stat", -1, NULL, "cpu_stat:0:cpu_stat0"},
	    {"cpu_stat", 2, NULL, "cpu_stat:2:cpu_stat2"},
	    {NULL, -1, "cpu_stat2", "cpu_stat:2:cpu_stat2"},
	    {NULL, -1, "cpu_stat1", "none"},
	    {NULL, 2, NULL, "cpu_stat:2:cpu_stat2"},
	    {"blkdev", -1, NULL, "blkdev:0:loop0"},
	    {"blkdev", 2, NULL, "blkdev:2:vda1"},
	    {NULL, -1, "vda", "blkdev:1:vda"},
	    {NULL, 3, NULL, "blkdev:3:dup0"},
	    /* a device and an interface of one name: the device comes first in the chain */
	    {NULL, -1, "dup0", "blkdev:3:dup0"},
	    {"link", -1, "dup0", "link:0:dup0"},
	    {NULL, -1, "lo", "link:0:lo"},
	    {"link", 0, "eth0", "link:0:eth0"},
	    {"blkdev", -1, "lo", "none"},
	    {NULL, -1, "nosuch", "none"},
	    {"nosuch", -1, NULL, "none"},
	};
	kstat_ctl_t *whole;
	std::string chain;

	fx.write("proc/diskstats", " 7       0 loop0 1 0 8 0 2 0 16 0 0 0 0\n"
	                           " 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n"
	                           " 254       1 vda1 1 0 8 0 2 0 16 0 0 0 0\n"
	                           " 253       0 dup0 1 0 8 0 2 0 16 0 0 0 0\n");
	fx.write("proc/net/dev", "Inter-|\n face |\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
	                         "  dup0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n"
	                         "  eth0: 2 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n");

	ASSERT_NE(nullptr, whole = kstat_open());
	chain = describe_chain(whole);
	EXPECT_EQ(
	    "unix:0:system_misc:misc:1 unix:0:var:misc:0 unix:0:vminfo:vm:0 cpu_stat:0:cpu_stat0:misc:0 "
	    "cpu_stat:2:cpu_stat2:misc:0 blkdev:0:loop0:virtual:3 blkdev:1:vda:disk:3 "
	    "blkdev:2:vda1:partition:3 blkdev:3:dup0:virtual:3 link:0:lo:net:1 link:0:dup0:net:1 "
	    "link:0:eth0:net:1 ",
	    chain);

	for (const auto &c : cases)
	{
		std::string what = std::string(NULL == c.module ? "null" : c.module) + "," +
		                   std::to_string(c.instance) + "," + (NULL == c.name ? "null" : c.name);
		kstat_ctl_t *kc;
		kstat_t *ksp;

		ASSERT_NE(nullptr, kc = kstat_open());
		errno = 0;
		ksp = kstat_lookup(kc, c.module, c.instance, c.name);
		EXPECT_EQ(c.found, describe(ksp)) << what;
		EXPECT_EQ(describe(kstat_lookup(whole, c.module, c.instance, c.name)), describe(ksp)) << what;

		if (NULL == ksp)
		{
			EXPECT_EQ(ENOENT, errno) << what;
		}

		/* what the look-up named stays where a whole chain has it */
		EXPECT_EQ(ksp, kstat_lookup(kc, c.module, c.instance, c.name)) << what;
		EXPECT_EQ(chain, describe_chain(kc)) << what;
		EXPECT_EQ(ksp, kstat_lookup(kc, c.module, c.instance, c.name)) << what;
		EXPECT_EQ(0, kstat_chain_update(kc)) << what;
		EXPECT_EQ(1, kc->chain_id) << what;
		EXPECT_EQ(ksp, kstat_lookup(kc, c.module, c.instance, c.name)) << what;
		kstat_close(kc);
	}

	kstat_close(whole);
}

TEST_F(stand_in, devices_and_interfaces_that_come_show_after_the_chain_update)
{
	struct
	{
		const char *path;
		const char *contents;
		const char *present;
		const char *added;
	} cases[] = {
	    {"proc/diskstats",
	     " 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n 254      16 vdb 3 0 8 0 2 0 16 0 0 0 0\n", "vda",
	     "vdb"},
	    {"proc/net/dev",
	     "Inter-|\n face |\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
	     "  eth1: 2 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n",
	     "lo", "eth1"},
	    {"proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\ncpu2 1 0 0 0 0 0 0 0 0 0\ncpu3 1 0 0 0 0 0 0 0 0 0\n",
	     "cpu_stat2", "cpu_stat3"},
	};

	for (const auto &c : cases)
	{
		kstat_ctl_t *kc;
		kstat_t *present;

		fx.write("proc/diskstats", " 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n");
		fx.write("proc/net/dev", "Inter-|\n face |\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n");
		fx.write("proc/stat",
		         "cpu0 1 0 0 0 0 0 0 0 0 0\ncpu2 1 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n");

		ASSERT_NE(nullptr, kc = kstat_open());
		ASSERT_NE(nullptr, present = kstat_lookup(kc, NULL, -1, c.present)) << c.present;
		EXPECT_EQ(nullptr, kstat_lookup(kc, NULL, -1, c.added)) << c.added;

		/* the handle holds what it named until the chain is updated */
		fx.write(c.path, c.contents);
		EXPECT_EQ(nullptr, kstat_lookup(kc, NULL, -1, c.added)) << c.added;
		EXPECT_EQ(std::string::npos, describe_chain(kc).find(c.added)) << c.added;
		/* a record still read tells of the change by the identifier to come */
		EXPECT_EQ(2, kstat_read(kc, present, NULL)) << c.present;
		EXPECT_EQ(2, kstat_chain_update(kc)) << c.added;
		EXPECT_EQ(present, kstat_lookup(kc, NULL, -1, c.present)) << c.present;
		EXPECT_NE(nullptr, kstat_lookup(kc, NULL, -1, c.added)) << c.added;
		EXPECT_NE(std::string::npos, describe_chain(kc).find(c.added)) << c.added;
		EXPECT_EQ(0, kstat_chain_update(kc)) << c.added;
		EXPECT_EQ(2, kstat_read(kc, present, NULL)) << c.present;
		kstat_close(kc);
	}
}

/* A handle opened before its devices or interfaces are named takes them as they are when
 * first named: only what comes or goes after that moves the chain identifier. */
TEST_F(stand_in, a_source_first_named_by_the_chain_update_changes_nothing)
{
	kstat_ctl_t *kc;

	ASSERT_NE(nullptr, kc = kstat_open());
	ASSERT_NE(nullptr, kstat_lookup(kc, "unix", 0, "system_misc"));
	fx.write("proc/diskstats",
	         " 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n 254      16 vdb 3 0 8 0 2 0 16 0 0 0 0\n");
	EXPECT_EQ(0, kstat_chain_update(kc));
	EXPECT_NE(nullptr, kstat_lookup(kc, "blkdev", -1, "vdb"));
	fx.write("proc/diskstats", " 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n");
	EXPECT_EQ(2, kstat_chain_update(kc));
	EXPECT_EQ(nullptr, kstat_lookup(kc, "blkdev", -1, "vdb"));
	kstat_close(kc);
}

TEST_F(stand_in, open_needs_only_the_processor_statistics)
{
	struct
	{
		const char *removed;
		bool opens;
		const char *looked_up;
		bool found;
	} cases[] = {
	    {"proc/stat", false, NULL, false},
	    {"proc/diskstats", true, "vda", false},
	    {"proc/diskstats", true, "system_misc", true},
	    {"proc/net/dev", true, "lo", false},
	    {"proc/net/dev", true, "vda", true},
	    {"proc/meminfo", true, "vminfo", true},
	};

	for (const auto &c : cases)
	{
		mvk_test::proc_fixture own;
		kstat_ctl_t *kc;

		own.write("proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n");
		own.write("proc/diskstats", " 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n");
		own.write("proc/net/dev", "Inter-|\n face |\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n");
		own.write("proc/meminfo", "MemFree: 1000 kB\n");
		own.remove(c.removed);
		errno = 0;
		kc = kstat_open();

		if (!c.opens)
		{
			EXPECT_EQ(nullptr, kc) << c.removed;
			EXPECT_EQ(ENOENT, errno) << c.removed;
			continue;
		}

		ASSERT_NE(nullptr, kc) << c.removed;
		EXPECT_EQ(c.found, NULL != kstat_lookup(kc, NULL, -1, c.looked_up))
		    << c.removed << " " << c.looked_up;
		kstat_close(kc);
	}
}

TEST_F(stand_in, boot_time_is_read_once_while_the_clock_stays)
{
	kstat_ctl_t *kc = kstat_open();
	kstat_t *ksp;

	ASSERT_NE(nullptr, kc);
	ASSERT_NE(nullptr, ksp = kstat_lookup(kc, "unix", 0, "system_misc"));
	ASSERT_NE(-1, kstat_read(kc, ksp, NULL));
	EXPECT_EQ(1700000000u, ((const kstat_named_t *) ksp->data)->value.ui32);
	kstat_close(kc);

	/* the kernel moves its boot time only with the wall clock, so a later read in this
	 * process, through a new handle, gives the value read first */
	fx.write("proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\nbtime 1600000000\n");
	ASSERT_NE(nullptr, kc = kstat_open());
	ASSERT_NE(-1, kstat_read(kc, ksp = kstat_lookup(kc, "unix", 0, "system_misc"), NULL));
	EXPECT_EQ(1700000000u, ((const kstat_named_t *) ksp->data)->value.ui32);
	kstat_close(kc);

	/* other files laid out are read anew */
	{
		mvk_test::proc_fixture other;

		other.write("proc/stat", "cpu0 1 0 0 0 0 0 0 0 0 0\nbtime 1500000000\n");
		ASSERT_NE(nullptr, kc = kstat_open());
		ASSERT_NE(-1, kstat_read(kc, ksp = kstat_lookup(kc, "unix", 0, "system_misc"), NULL));
		EXPECT_EQ(1500000000u, ((const kstat_named_t *) ksp->data)->value.ui32);
		kstat_close(kc);
	}
}

TEST_F(stand_in, device_class_is_kept_while_the_device_stays)
{
	struct
	{
		const char *diskstats;
		const char *vda_class;
	} cases[] = {
	    /* the same device, though its sysfs entry is gone: known already */
	    {" 254       0 vda 1 0 8 0 2 0 16 0 0 0 0\n", "disk"},
	    /* other device numbers under the name: another device, looked for anew */
	    {" 253       0 vda 1 0 8 0 2 0 16 0 0 0 0\n", "virtual"},
	};
	kstat_ctl_t *kc = kstat_open();

	ASSERT_NE(nullptr, kc);
	ASSERT_STREQ("disk", kstat_lookup(kc, "blkdev", -1, "vda")->class_name);
	kstat_close(kc);

	ASSERT_EQ(0, rmdir((fx.root() + "/sys/block/vda/device").c_str()));

	for (const auto &c : cases)
	{
		fx.write("proc/diskstats", c.diskstats);
		ASSERT_NE(nullptr, kc = kstat_open());
		EXPECT_STREQ(c.vda_class, kstat_lookup(kc, "blkdev", -1, "vda")->class_name) << c.diskstats;
		kstat_close(kc);
	}
}

TEST_F(stand_in, record_read_again_sees_its_file_anew)
{
	struct
	{
		const char *path;
		const char *contents;
		const char *record;
	} cases[] = {
	    {"proc/stat", "cpu0 200 0 0 0 0 0 0 0 0 0\ncpu2 1 0 0 0 0 0 0 0 0 0\nbtime 1700000000\n",
	     "cpu_stat0"},
	    {"proc/diskstats", " 254       0 vda 7 0 8 0 2 0 16 0 0 0 0\n", "vda"},
	    {"proc/net/dev", "Inter-|\n face |\n    lo: 9 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n", "lo"},
	};

	fx.write("proc/net/dev", "Inter-|\n face |\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n");

	for (const auto &c : cases)
	{
		kstat_ctl_t *kc = kstat_open();
		kstat_t *ksp;
		unsigned char before[512], after[512];

		ASSERT_NE(nullptr, kc);
		ASSERT_NE(nullptr, ksp = kstat_lookup(kc, NULL, -1, c.record));
		ASSERT_GE(sizeof(before), ksp->data_size);
		ASSERT_NE(-1, kstat_read(kc, ksp, before));

		fx.write(c.path, c.contents);
		ASSERT_NE(-1, kstat_read(kc, ksp, after)) << c.record;
		EXPECT_NE(0, memcmp(before, after, ksp->data_size)) << c.record;

		kstat_close(kc);
	}
}

/* the host's own files, read directly */
std::string slurp(const char *path)
{
	std::ifstream f(path);
	std::stringstream ss;

	ss << f.rdbuf();

	return ss.str();
}

std::vector<std::string> lines_of(const char *path)
{
	std::istringstream in(slurp(path));
	std::vector<std::string> lines;
	std::string line;

	while (std::getline(in, line))
		lines.push_back(line);

	return lines;
}

struct proc_stat_t
{
	std::map<int, std::vector<unsigned long long>> cpus;
	unsigned long long ctxt = 0, intr = 0, btime = 0, pswpin = 0, pswpout = 0;
};

proc_stat_t read_proc_stat()
{
	proc_stat_t r;
	for (const std::string &line : lines_of("/proc/stat"))
	{
		std::istringstream fields(line);
		std::string name;
		unsigned long long v;

		fields >> name;

		if (0 == name.compare(0, 3, "cpu") && 3 < name.size())
		{
			auto &t = r.cpus[std::stoi(name.substr(3))];

			while (fields >> v)
				t.push_back(v);
			t.resize(8);
		}
		else if ("ctxt" == name)
			fields >> r.ctxt;
		else if ("intr" == name)
			fields >> r.intr;
		else if ("btime" == name)
			fields >> r.btime;
	}

	for (const std::string &line : lines_of("/proc/vmstat"))
	{
		std::istringstream fields(line);
		std::string name;

		fields >> name;

		if ("pswpin" == name)
			fields >> r.pswpin;
		else if ("pswpout" == name)
			fields >> r.pswpout;
	}

	return r;
}

/* name: reads, sectors read, writes, sectors written */
std::map<std::string, std::vector<unsigned long long>> read_diskstats()
{
	std::map<std::string, std::vector<unsigned long long>> r;
	for (const std::string &line : lines_of("/proc/diskstats"))
	{
		std::istringstream fields(line);
		unsigned long long major, minor, n[7];
		std::string name;

		if (fields >> major >> minor >> name >> n[0] >> n[1] >> n[2] >> n[3] >> n[4] >> n[5] >> n[6])
			r[name] = {n[0], n[2], n[4], n[6]};
	}

	return r;
}

/* name: rx bytes, packets, errors, tx bytes, packets, errors, collisions */
std::map<std::string, std::vector<unsigned long long>> read_net_dev()
{
	std::map<std::string, std::vector<unsigned long long>> r;
	for (const std::string &line : lines_of("/proc/net/dev"))
	{
		size_t colon = line.find(':');

		if (std::string::npos == colon)
			continue;

		std::string name = line.substr(0, colon);
		std::istringstream fields(line.substr(colon + 1));
		unsigned long long n[14];
		int i;

		name.erase(0, name.find_first_not_of(' '));

		for (i = 0; i < 14 && fields >> n[i]; i++)
			;

		if (14 == i)
			r[name] = {n[0], n[1], n[2], n[8], n[9], n[10], n[13]};
	}

	return r;
}

/* a counter read between two direct reads of what it counts; 32-bit ones wrap */
::testing::AssertionResult between(unsigned long long low, unsigned long long value, unsigned long long high,
                                   bool wide)
{
	unsigned long long mask = wide ? ~0ULL : 0xffffffffULL;

	if (((value - low) & mask) <= ((high - low) & mask))
		return ::testing::AssertionSuccess();

	return ::testing::AssertionFailure()
	       << value << " not within " << (low & mask) << ".." << (high & mask);
}

unsigned long long share(unsigned long long total, size_t n, size_t k)
{
	return total / n + (k < total % n ? 1 : 0);
}

TEST(stand_in_live, records_agree_with_the_host_files_read_around_them)
{
	kstat_ctl_t *kc;
	proc_stat_t stat_before, stat_after;
	std::map<std::string, std::vector<unsigned long long>> disks_before, disks_after, links_before,
	    links_after;
	long long pid_max_before, pid_max_after;
	int cpus = 0, disks = 0, links = 0;

	stat_before = read_proc_stat();
	disks_before = read_diskstats();
	links_before = read_net_dev();
	pid_max_before = std::stoll(slurp("/proc/sys/kernel/pid_max"));

	ASSERT_NE(nullptr, kc = kstat_open());

	std::vector<std::pair<kstat_t *, std::vector<unsigned char>>> read;

	for (kstat_t *ksp = kc->chain; NULL != ksp; ksp = ksp->next)
	{
		if (0 == strcmp("vminfo", ksp->name))
			continue;

		ASSERT_NE(-1, kstat_read(kc, ksp, NULL)) << ksp->name;
		read.emplace_back(ksp,
		                  std::vector<unsigned char>((unsigned char *) ksp->data,
		                                             (unsigned char *) ksp->data + ksp->data_size));
	}

	stat_after = read_proc_stat();
	disks_after = read_diskstats();
	links_after = read_net_dev();
	pid_max_after = std::stoll(slurp("/proc/sys/kernel/pid_max"));

	/* processors or devices that came or went meanwhile leave nothing to compare with */
	if (stat_before.cpus.size() != stat_after.cpus.size() || disks_before.size() != disks_after.size() ||
	    links_before.size() != links_after.size())
	{
		kstat_close(kc);
		GTEST_SKIP() << "the host's processors or devices changed during the test";
	}

	size_t n = stat_before.cpus.size();

	for (auto &[ksp, data] : read)
	{
		if (0 == strcmp("system_misc", ksp->name))
		{
			const kstat_named_t *kn = (const kstat_named_t *) data.data();

			EXPECT_STREQ("boot_time", kn->name);
			EXPECT_EQ(KSTAT_DATA_UINT32, kn->data_type);
			EXPECT_TRUE(between(stat_before.btime, kn->value.ui32, stat_after.btime, false));
		}
		else if (0 == strcmp("var", ksp->name))
		{
			EXPECT_TRUE(between((unsigned long long) pid_max_before,
			                    (unsigned long long) ((const kstat_var_t *) data.data())->proc,
			                    (unsigned long long) pid_max_after, false));
		}
		else if (0 == strcmp("cpu_stat", ksp->module))
		{
			const cpu_stat_t *st = (const cpu_stat_t *) data.data();
			size_t k = (size_t) std::distance(stat_before.cpus.begin(),
			                                  stat_before.cpus.find(ksp->instance));
			const auto &b = stat_before.cpus[ksp->instance], &a = stat_after.cpus[ksp->instance];
			struct
			{
				uint32_t value;
				unsigned long long before, after;
			} fields[] = {
			    {st->cpu_sysinfo.cpu[CPU_USER], b[0] + b[1], a[0] + a[1]},
			    {st->cpu_sysinfo.cpu[CPU_KERNEL], b[2] + b[5] + b[6], a[2] + a[5] + a[6]},
			    {st->cpu_sysinfo.cpu[CPU_IDLE], b[3], a[3]},
			    {st->cpu_sysinfo.cpu[CPU_WAIT], b[4], a[4]},
			    {st->cpu_sysinfo.pswitch, share(stat_before.ctxt, n, k),
			     share(stat_after.ctxt, n, k)},
			    {st->cpu_sysinfo.intr, share(stat_before.intr, n, k),
			     share(stat_after.intr, n, k)},
			    {st->cpu_vminfo.swapin, share(stat_before.pswpin, n, k),
			     share(stat_after.pswpin, n, k)},
			    {st->cpu_vminfo.pgswapin, share(stat_before.pswpin, n, k),
			     share(stat_after.pswpin, n, k)},
			    {st->cpu_vminfo.swapout, share(stat_before.pswpout, n, k),
			     share(stat_after.pswpout, n, k)},
			    {st->cpu_vminfo.pgswapout, share(stat_before.pswpout, n, k),
			     share(stat_after.pswpout, n, k)},
			};

			ASSERT_NE(stat_before.cpus.end(), stat_before.cpus.find(ksp->instance)) << ksp->name;

			for (size_t i = 0; i < ARRSIZE(fields); i++)
			{
				EXPECT_TRUE(
				    between(fields[i].before, fields[i].value, fields[i].after, false))
				    << ksp->name << " field " << i;
			}

			cpus++;
		}
		else if (KSTAT_TYPE_IO == ksp->type)
		{
			const kstat_io_t *io = (const kstat_io_t *) data.data();
			const auto &b = disks_before[ksp->name], &a = disks_after[ksp->name];

			ASSERT_EQ(4u, b.size()) << ksp->name;
			ASSERT_EQ(4u, a.size()) << ksp->name;
			EXPECT_TRUE(between(b[0], io->reads, a[0], false)) << ksp->name;
			EXPECT_TRUE(between(b[1] * 512, io->nread, a[1] * 512, true)) << ksp->name;
			EXPECT_TRUE(between(b[2], io->writes, a[2], false)) << ksp->name;
			EXPECT_TRUE(between(b[3] * 512, io->nwritten, a[3] * 512, true)) << ksp->name;
			disks++;
		}
		else if (0 == strcmp("net", ksp->class_name))
		{
			const kstat_named_t *kn = (const kstat_named_t *) data.data();
			const auto &b = links_before[ksp->name], &a = links_after[ksp->name];
			/* the named counters in their order, with the column each comes from */
			const struct
			{
				const char *name;
				int column;
				bool wide;
			} counters[] = {
			    {"rbytes64", 0, true},  {"rbytes", 0, false},    {"ipackets64", 1, true},
			    {"ipackets", 1, false}, {"ierrors", 2, false},   {"obytes64", 3, true},
			    {"obytes", 3, false},   {"opackets64", 4, true}, {"opackets", 4, false},
			    {"oerrors", 5, false},  {"collisions", 6, false}};

			ASSERT_EQ(7u, b.size()) << ksp->name;
			ASSERT_EQ(7u, a.size()) << ksp->name;
			ASSERT_EQ(ARRSIZE(counters), ksp->ndata);

			for (size_t i = 0; i < ARRSIZE(counters); i++)
			{
				unsigned long long value = counters[i].wide
				                               ? kn[i].value.ui64
				                               : (unsigned long long) kn[i].value.ui32;

				EXPECT_STREQ(counters[i].name, kn[i].name);
				EXPECT_TRUE(between(b[counters[i].column], value, a[counters[i].column],
				                    counters[i].wide))
				    << ksp->name << " " << counters[i].name;
			}

			links++;
		}
	}

	/* every processor, counted device and interface has its record */
	EXPECT_EQ((int) n, cpus);
	EXPECT_EQ((int) links_before.size(), links);

	int counted = 0;

	for (const auto &[name, values] : disks_before)
	{
		if (name.size() < KSTAT_STRLEN && std::string::npos == name.find('/'))
			counted++;
	}

	EXPECT_EQ(counted, disks);

	kstat_close(kc);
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
