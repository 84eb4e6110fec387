#include "metrics/fs.h"
#include "common/common.h"
#include "metrics/registry.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/json_flat.h"
#include "tests/support/live_sample.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_check.h"
#include "tests/support/metric_settings.h"
#include "tests/support/private_mounts.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using mvk_test::metric_check;

namespace
{
std::vector<uint64_t> shell_numbers(const std::string &command)
{
	std::vector<uint64_t> numbers;
	std::string out;
	char buf[512];
	FILE *f = popen(command.c_str(), "r");

	while (NULL != f && NULL != fgets(buf, sizeof(buf), f))
		out += buf;

	if (NULL != f)
		pclose(f);

	std::istringstream in(out);
	std::string word;

	while (in >> word)
	{
		if (std::string::npos == word.find_first_not_of("0123456789"))
			numbers.push_back(strtoull(word.c_str(), NULL, 10));
	}

	return numbers;
}

size_t mount_count()
{
	std::ifstream in("/proc/self/mounts");
	std::string line;
	size_t n = 0;

	while (std::getline(in, line))
		n++;

	return n;
}

/* A tmpfs of known size mounted in a mount namespace of this test process alone, so
 * that nobody else sees it and it vanishes with the process whatever happens; an ordinary
 * user gets one inside a user namespace of its own. */
class fs_metrics : public testing::Test
{
      protected:
	static bool private_mounts;
	std::string mount_point;

	static void SetUpTestSuite()
	{
		private_mounts = mvk_test::enter_private_mount_namespace();
	}

	void SetUp() override
	{
		/* the file system metrics run in a data process whose wait ends on the alarm */
		mvk_test::take_alarms_as_the_agent();
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();
	}

	void TearDown() override
	{
		if (!mount_point.empty())
		{
			umount(mount_point.c_str());
			rmdir(mount_point.c_str());
		}

		mvk_free_metrics();
	}

	/* a 1 MiB tmpfs of 100 inodes whose mount point holds blanks; false when it cannot be made */
	bool mount_tmpfs()
	{
		char path[] = "/tmp/movrik fs XXXXXX";

		if (!private_mounts || NULL == mkdtemp(path))
			return false;

		mount_point = path;

		return 0 == mount("tmpfs", path, "tmpfs", 0, "size=1m,nr_inodes=100");
	}

	void fill(int files)
	{
		for (int i = 0; i < files; i++)
		{
			std::ofstream out(mount_point + "/f" + std::to_string(i), std::ios::binary);

			out << std::string(4096, 'x');
		}
	}

	std::string key(const char *name, const std::string &fs, const char *mode)
	{
		return std::string(name) + "[\"" + fs + "\"," + mode + "]";
	}
};

bool fs_metrics::private_mounts = false;

const mvk_test::flat_object *find_fs(const std::vector<mvk_test::flat_object> &list, const char *member,
                                     const std::string &name)
{
	for (const mvk_test::flat_object &entry : list)
	{
		if (name == entry[member])
			return &entry;
	}

	return nullptr;
}

TEST_F(fs_metrics, parameter_and_system_errors)
{
	const struct
	{
		const char *key;
		const char *message;
	} cases[] = {
	    {"vfs.fs.size[/,free,x]", "Too many parameters."},
	    {"vfs.fs.size[]", "Invalid first parameter."},
	    {"vfs.fs.size[,free]", "Invalid first parameter."},
	    {"vfs.fs.size[/,avail]", "Invalid second parameter."},
	    {"vfs.fs.size[/nonexistent/dir,free]",
	     "Cannot obtain filesystem information: [2] No such file or directory"},
	    {"vfs.fs.inode[/,free,x]", "Too many parameters."},
	    {"vfs.fs.inode[,used]", "Invalid first parameter."},
	    {"vfs.fs.inode[/,Free]", "Invalid second parameter."},
	    {"vfs.fs.inode[/nonexistent]",
	     "Cannot obtain filesystem information: [2] No such file or directory"},
	    {"vfs.fs.discovery[x]", "Item does not allow parameters."},
	    {"vfs.fs.get[]", "Item does not allow parameters."},
	};

	for (const auto &c : cases)
	{
		metric_check check(c.key);

		EXPECT_EQ(NOTSUPPORTED, check.ret) << c.key;
		EXPECT_EQ(c.message, check.msg()) << c.key;
	}
}

TEST_F(fs_metrics, root_agrees_with_df_and_stat)
{
	/* the size of the file system and its count of inodes stay while others write to it */
	std::vector<uint64_t> df = shell_numbers("df -B1 --output=size / | tail -1");
	std::vector<uint64_t> st = shell_numbers("stat -f -c '%S %b %c' /");

	ASSERT_EQ(1u, df.size());
	ASSERT_EQ(3u, st.size());

	const uint64_t frsize = st[0];

	EXPECT_EQ(df[0], metric_check("vfs.fs.size[/]").ui64());
	EXPECT_EQ(df[0], metric_check("vfs.fs.size[/,]").ui64());
	EXPECT_EQ(st[1] * frsize, metric_check("vfs.fs.size[/,total]").ui64());
	EXPECT_EQ(st[2], metric_check("vfs.fs.inode[/]").ui64());
	EXPECT_EQ(st[2], metric_check("vfs.fs.inode[/,total]").ui64());

	/* what moves is compared with stat's counts read just before and just after the check;
	 * a share comes back from the check's thread as text of six decimals */
	struct counts
	{
		double blocks, bfree, bavail, files, ffree;
	};
	const auto now = []() {
		std::vector<uint64_t> n = shell_numbers("stat -f -c '%b %f %a %c %d' /");

		return 5 == n.size() ? counts{(double) n[0], (double) n[1], (double) n[2], (double) n[3], (double) n[4]}
		                     : counts{-1, -1, -1, -1, -1};
	};
	const double bytes = (double) frsize;
	const struct
	{
		const char *key;
		bool percent;
		double (*expected)(const counts &, double frsize);
	} cases[] = {
	    {"vfs.fs.size[/,used]", false, [](const counts &c, double f) { return (c.blocks - c.bfree) * f; }},
	    {"vfs.fs.size[/,free]", false, [](const counts &c, double f) { return c.bavail * f; }},
	    {"vfs.fs.size[/,pfree]", true,
	     [](const counts &c, double) { return 100.0 * c.bavail / (c.blocks - c.bfree + c.bavail); }},
	    {"vfs.fs.size[/,pused]", true,
	     [](const counts &c, double) { return 100.0 - 100.0 * c.bavail / (c.blocks - c.bfree + c.bavail); }},
	    {"vfs.fs.inode[/,free]", false, [](const counts &c, double) { return c.ffree; }},
	    {"vfs.fs.inode[/,used]", false, [](const counts &c, double) { return c.files - c.ffree; }},
	    {"vfs.fs.inode[/,pfree]", true,
	     [](const counts &c, double) { return 100.0 * c.ffree / c.files; }},
	    {"vfs.fs.inode[/,pused]", true,
	     [](const counts &c, double) { return 100.0 - 100.0 * c.ffree / c.files; }},
	};

	for (const auto &c : cases)
	{
		EXPECT_TRUE(mvk_test::between_readings([&]() { return c.expected(now(), bytes); },
		                                       [&]() {
			                                       metric_check check(c.key);

			                                       return c.percent ? check.dbl() : (double) check.ui64();
		                                       },
		                                       c.percent ? 1e-6 : 0))
		    << c.key;
	}

	/* one reading of all figures at once: blocks reserved for the superuser are neither
	 * free nor used, and the shares add up */
	double pfree = 0, pused = 0, ipfree = 0, ipused = 0;

	EXPECT_TRUE(mvk_test::between_readings(
	    [&]() {
		    counts c = now();

		    return (c.bfree - c.bavail) * bytes;
	    },
	    [&]() {
		    metric_check get("vfs.fs.get");
		    std::vector<mvk_test::flat_object> list;
		    const mvk_test::flat_object *root;

		    if (!mvk_test::parse_array(get.str(), &list) || nullptr == (root = find_fs(list, "fsname", "/")))
			    return -1.0;

		    pfree = atof((*root)["bytes.pfree"].c_str());
		    pused = atof((*root)["bytes.pused"].c_str());
		    ipfree = atof((*root)["inodes.pfree"].c_str());
		    ipused = atof((*root)["inodes.pused"].c_str());

		    return atof((*root)["bytes.total"].c_str()) - atof((*root)["bytes.used"].c_str()) -
		           atof((*root)["bytes.free"].c_str());
	    },
	    0));
	EXPECT_NEAR(100.0, pfree + pused, 1e-4);
	EXPECT_NEAR(100.0, ipfree + ipused, 1e-4);

	/* any path inside a file system answers for that file system */
	EXPECT_EQ(df[0], metric_check("vfs.fs.size[/etc,total]").ui64());
}

TEST_F(fs_metrics, tmpfs_answers_exact_values)
{
	if (!mount_tmpfs())
		GTEST_SKIP() << "cannot mount a private tmpfs here";

	fill(3);

	std::vector<uint64_t> df =
	    shell_numbers("df -B1 --output=size,used,avail '" + mount_point + "' | tail -1");

	ASSERT_EQ(3u, df.size());
	EXPECT_EQ(1048576u, df[0]);

	EXPECT_EQ(df[0], metric_check(key("vfs.fs.size", mount_point, "total")).ui64());
	EXPECT_EQ(df[1], metric_check(key("vfs.fs.size", mount_point, "used")).ui64());
	EXPECT_EQ(df[2], metric_check(key("vfs.fs.size", mount_point, "free")).ui64());
	EXPECT_DOUBLE_EQ(100.0 * 253 / 256, metric_check(key("vfs.fs.size", mount_point, "pfree")).dbl());
	EXPECT_DOUBLE_EQ(100.0 - 100.0 * 253 / 256,
	                 metric_check(key("vfs.fs.size", mount_point, "pused")).dbl());

	/* the root directory and three files */
	EXPECT_EQ(100u, metric_check(key("vfs.fs.inode", mount_point, "total")).ui64());
	EXPECT_EQ(96u, metric_check(key("vfs.fs.inode", mount_point, "free")).ui64());
	EXPECT_EQ(4u, metric_check(key("vfs.fs.inode", mount_point, "used")).ui64());
	EXPECT_DOUBLE_EQ(96.0, metric_check(key("vfs.fs.inode", mount_point, "pfree")).dbl());
	EXPECT_DOUBLE_EQ(4.0, metric_check(key("vfs.fs.inode", mount_point, "pused")).dbl());

	std::vector<mvk_test::flat_object> discovered, all;
	metric_check discovery("vfs.fs.discovery"), get("vfs.fs.get");

	ASSERT_TRUE(mvk_test::parse_array(discovery.str(), &discovered)) << discovery.str();
	ASSERT_TRUE(mvk_test::parse_array(get.str(), &all)) << get.str();

	const mvk_test::flat_object *found = find_fs(discovered, "{#FSNAME}", mount_point);

	ASSERT_NE(nullptr, found) << discovery.str();
	EXPECT_EQ("tmpfs", (*found)["{#FSTYPE}"]);
	EXPECT_NE(std::string::npos, (*found)["{#FSOPTIONS}"].find("size=1024k,nr_inodes=100"));

	ASSERT_NE(nullptr, found = find_fs(all, "fsname", mount_point)) << get.str();

	const std::vector<std::string> order = {"fsname",      "fstype",      "bytes.total",  "bytes.free",
	                                        "bytes.used",  "bytes.pfree", "bytes.pused",  "inodes.total",
	                                        "inodes.free", "inodes.used", "inodes.pfree", "inodes.pused",
	                                        "options"};

	EXPECT_EQ(order, found->order);
	EXPECT_EQ("tmpfs", (*found)["fstype"]);
	EXPECT_EQ(std::to_string(df[0]), (*found)["bytes.total"]);
	EXPECT_EQ(std::to_string(df[2]), (*found)["bytes.free"]);
	EXPECT_EQ(std::to_string(df[1]), (*found)["bytes.used"]);
	EXPECT_NEAR(100.0 * 253 / 256, atof((*found)["bytes.pfree"].c_str()), 1e-6);
	EXPECT_EQ("100", (*found)["inodes.total"]);
	EXPECT_EQ("96", (*found)["inodes.free"]);
	EXPECT_EQ("4", (*found)["inodes.used"]);
	EXPECT_DOUBLE_EQ(4.0, atof((*found)["inodes.pused"].c_str()));
	EXPECT_EQ((*found)["options"].find("size=1024k,nr_inodes=100") != std::string::npos, true);
}

TEST_F(fs_metrics, file_systems_without_blocks_or_inodes)
{
	/* proc reports no blocks and no inodes at all */
	EXPECT_EQ(0u, metric_check("vfs.fs.size[/proc,total]").ui64());
	EXPECT_DOUBLE_EQ(0.0, metric_check("vfs.fs.size[/proc,pfree]").dbl());
	EXPECT_DOUBLE_EQ(0.0, metric_check("vfs.fs.size[/proc,pused]").dbl());
	EXPECT_EQ(0u, metric_check("vfs.fs.inode[/proc,total]").ui64());
	EXPECT_EQ(0u, metric_check("vfs.fs.inode[/proc,free]").ui64());
	EXPECT_DOUBLE_EQ(100.0, metric_check("vfs.fs.inode[/proc,pfree]").dbl());
	EXPECT_DOUBLE_EQ(0.0, metric_check("vfs.fs.inode[/proc,pused]").dbl());

	metric_check get("vfs.fs.get");
	std::vector<mvk_test::flat_object> all;

	ASSERT_TRUE(mvk_test::parse_array(get.str(), &all)) << get.str();

	const mvk_test::flat_object *proc = find_fs(all, "fsname", "/proc");

	ASSERT_NE(nullptr, proc) << get.str();
	EXPECT_EQ("proc", (*proc)["fstype"]);
	EXPECT_DOUBLE_EQ(0.0, atof((*proc)["bytes.pfree"].c_str()));
	EXPECT_DOUBLE_EQ(0.0, atof((*proc)["bytes.pused"].c_str()));
	EXPECT_DOUBLE_EQ(100.0, atof((*proc)["inodes.pfree"].c_str()));
	EXPECT_DOUBLE_EQ(0.0, atof((*proc)["inodes.pused"].c_str()));
}

TEST_F(fs_metrics, discovery_lists_every_mount_in_table_order)
{
	metric_check check("vfs.fs.discovery");
	std::vector<mvk_test::flat_object> list;

	ASSERT_EQ(SUCCEED, check.ret) << check.msg();
	ASSERT_TRUE(mvk_test::parse_array(check.str(), &list)) << check.str();
	EXPECT_EQ(mount_count(), list.size());

	const std::vector<std::string> order = {"{#FSNAME}", "{#FSTYPE}", "{#FSOPTIONS}"};

	for (const mvk_test::flat_object &entry : list)
		EXPECT_EQ(order, entry.order);

	std::ifstream in("/proc/self/mounts");
	std::string device, mount_point, type, options;

	ASSERT_TRUE(static_cast<bool>(in >> device >> mount_point >> type >> options));
	ASSERT_FALSE(list.empty());
	EXPECT_EQ(mount_point, list[0]["{#FSNAME}"]);
	EXPECT_EQ(type, list[0]["{#FSTYPE}"]);
	EXPECT_EQ(options, list[0]["{#FSOPTIONS}"]);

	const mvk_test::flat_object *root = find_fs(list, "{#FSNAME}", "/");

	ASSERT_NE(nullptr, root);
}

TEST_F(fs_metrics, get_reports_the_root_file_system)
{
	metric_check check("vfs.fs.get");
	std::vector<mvk_test::flat_object> list;

	ASSERT_EQ(SUCCEED, check.ret) << check.msg();
	ASSERT_TRUE(mvk_test::parse_array(check.str(), &list)) << check.str();

	const mvk_test::flat_object *root = find_fs(list, "fsname", "/");
	std::vector<uint64_t> st = shell_numbers("stat -f -c '%S %b %c' /");

	ASSERT_NE(nullptr, root);
	ASSERT_EQ(3u, st.size());
	EXPECT_EQ(std::to_string(st[0] * st[1]), (*root)["bytes.total"]);
	EXPECT_EQ(std::to_string(st[2]), (*root)["inodes.total"]);
	EXPECT_NEAR(100.0, atof((*root)["bytes.pfree"].c_str()) + atof((*root)["bytes.pused"].c_str()), 1e-4);
	EXPECT_LE(list.size(), mount_count());
}

TEST_F(fs_metrics, mount_option_text_follows_the_table)
{
	const mvk_mntopt_t table[] = {
	    {0x1, "ro"}, {0x2, "nosuid"}, {0x4, "nodev"}, {0x8, "noexec"}, {0, NULL}};
	const struct
	{
		uint64_t mask;
		const char *expected;
	} cases[] = {
	    {0, ""}, {0x1, "ro"}, {0x6, "nosuid,nodev"}, {0xf, "ro,nosuid,nodev,noexec"}, {0x30, ""}};

	for (const auto &c : cases)
	{
		char *text = mvk_format_mntopt_string(table, c.mask);

		EXPECT_STREQ(c.expected, text) << c.mask;
		mvk_free(text);
	}
}

TEST_F(fs_metrics, records_compare_by_mount_point_and_type)
{
	mvk_mpoint_t record = {};
	const mvk_mpoint_t *element = &record;

	strcpy(record.fsname, "/data");
	strcpy(record.fstype, "ext4");

	const struct
	{
		mvk_fsname_t key;
		bool equal;
	} cases[] = {{{"/data", "ext4"}, true}, {{"/data", "xfs"}, false}, {{"/dat", "ext4"}, false}};

	for (const auto &c : cases)
	{
		const mvk_fsname_t *key = &c.key;

		EXPECT_EQ(c.equal, 0 == mvk_fsname_compare(&element, &key))
		    << c.key.mpoint << " " << c.key.type;
	}
}
} // namespace
