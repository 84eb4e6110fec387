#include "metrics/dir.h"
#include "common/common.h"
#include "metrics/registry.h"

#include "tests/support/json_flat.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_check.h"
#include "tests/support/metric_settings.h"
#include "tests/support/temp_tree.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

using mvk_test::metric_check;

namespace
{
uint64_t shell_number(const std::string &command)
{
	char buf[128] = "";
	FILE *f = popen(command.c_str(), "r");

	if (NULL != f)
	{
		if (NULL == fgets(buf, sizeof(buf), f))
			buf[0] = '\0';
		pclose(f);
	}

	return strtoull(buf, NULL, 10);
}

uint64_t apparent_size(const std::string &path)
{
	struct stat st;

	return 0 == lstat(path.c_str(), &st) ? (uint64_t) st.st_size : 0;
}

/* root/
 *   a.txt (10 bytes)  b.log (100)  link -> a.txt  fifo
 *   sub/   c.txt (2000)  c2.txt (hard link to c.txt)  deep/d.txt (5)
 *   skip/  e.txt (7) */
class dir_metrics : public testing::Test
{
      protected:
	mvk_test::temp_tree tree{"movrik_dir"};

	void SetUp() override
	{
		ASSERT_FALSE(tree.root.empty());
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();

		tree.file("a.txt", std::string(10, 'a'));
		tree.file("b.log", std::string(100, 'b'));
		tree.symlink("link", "a.txt");
		ASSERT_EQ(0, mkfifo(tree.path("fifo").c_str(), 0600));
		tree.dir("sub");
		tree.file("sub/c.txt", std::string(2000, 'c'));
		ASSERT_EQ(0, link(tree.path("sub/c.txt").c_str(), tree.path("sub/c2.txt").c_str()));
		tree.dir("sub/deep");
		tree.file("sub/deep/d.txt", std::string(5, 'd'));
		tree.dir("skip");
		tree.file("skip/e.txt", std::string(7, 'e'));
	}

	void TearDown() override
	{
		mvk_free_metrics();
	}

	std::string key(const char *name, const std::string &rest = "", const std::string &dir = "")
	{
		return std::string(name) + "[\"" + (dir.empty() ? tree.root : dir) + "\"" +
		       (rest.empty() ? "" : "," + rest) + "]";
	}

	uint64_t size(const std::string &rest = "")
	{
		metric_check check(key("vfs.dir.size", rest));

		EXPECT_EQ(SUCCEED, check.ret) << rest << " " << check.msg();
		return check.ui64();
	}

	uint64_t count(const std::string &rest = "")
	{
		metric_check check(key("vfs.dir.count", rest));

		EXPECT_EQ(SUCCEED, check.ret) << rest << " " << check.msg();
		return check.ui64();
	}

	std::set<std::string> listed(const std::string &rest = "")
	{
		metric_check check(key("vfs.dir.get", rest));
		std::vector<mvk_test::flat_object> entries;
		std::set<std::string> names;

		EXPECT_TRUE(mvk_test::parse_array(check.str(), &entries)) << check.str() << check.msg();

		for (const mvk_test::flat_object &entry : entries)
			names.insert(entry["pathname"].substr(tree.root.size() + 1));

		return names;
	}
};

TEST_F(dir_metrics, size_agrees_with_du_and_counts_hard_links_once)
{
	EXPECT_EQ(shell_number("du -sb '" + tree.root + "'"), size());
	EXPECT_EQ(shell_number("du -sb '" + tree.root + "'"), size(",,apparent"));
	EXPECT_EQ(shell_number("du -sB1 '" + tree.root + "'"), size(",,disk"));

	/* the root's own path does not match, so only the names do */
	EXPECT_EQ(10u + 2000 + 5 + 7, size("\"\\.txt$\""));
	EXPECT_EQ(shell_number("du -sb '" + tree.root + "'") - 10 - 2000 - 5 - 7, size(",\"\\.txt$\""));
}

/* many files, each under three names in three directories: every file counts once,
 * whichever name is met first, and the links do not hide each other's neighbours */
TEST_F(dir_metrics, size_counts_each_of_many_linked_files_once)
{
	mvk_test::temp_tree linked{"movrik_dir_links"};
	uint64_t expected = 0;

	for (const char *dir : {"a", "b", "c"})
		linked.dir(dir);

	for (int i = 0; i < 300; i++)
	{
		std::string name = "f" + std::to_string(i);

		linked.file("a/" + name, std::string((size_t) i + 1, 'x'));
		ASSERT_EQ(0, link(linked.path("a/" + name).c_str(), linked.path("b/" + name).c_str()));
		ASSERT_EQ(0, link(linked.path("a/" + name).c_str(), linked.path("c/" + name).c_str()));
		expected += (uint64_t) i + 1;
	}
	/* a single-link file beside them always counts */
	linked.file("c/single", std::string(1000, 's'));
	expected += 1000;

	/* a directory's own size depends on the file system and grows with its entries on
	 * some (tmpfs), so it is read once every entry is made */
	expected += apparent_size(linked.root);
	for (const char *dir : {"a", "b", "c"})
		expected += apparent_size(linked.path(dir));

	EXPECT_EQ(expected, metric_check(key("vfs.dir.size", "", linked.root)).ui64());
	EXPECT_EQ(shell_number("du -sb '" + linked.root + "'"),
	          metric_check(key("vfs.dir.size", "", linked.root)).ui64());
	EXPECT_EQ(903u + 1, metric_check(key("vfs.dir.count", "", linked.root)).ui64());
}

/* Entries that the name or type filters rule out are not examined, but directories among
 * them still lead to the entries below, and still obey the depth limit and exclusions. */
TEST_F(dir_metrics, entries_ruled_out_by_name_or_type_still_lead_below)
{
	const struct
	{
		const char *key;
		std::string params;
		uint64_t expected;
	} cases[] = {
	    {"vfs.dir.count", "^d\\.txt$", 1},
	    {"vfs.dir.count", "^d\\.txt$,,,,1", 0},
	    {"vfs.dir.count", ",,file,,2", 6},
	    {"vfs.dir.count", ",,file,,1", 5},
	    {"vfs.dir.count", ",,file,,,,,,,^sub$", 3},
	    {"vfs.dir.count", ",,file,,,,,,,^sub/deep$", 5},
	    {"vfs.dir.count", ",,fifo,,,,,,,^sub$", 1},
	    {"vfs.dir.count", ",,sym", 1},
	    {"vfs.dir.count", ",^sub$", 10},
	    {"vfs.dir.count", ",,,\"file,dir\"", 2},
	    {"vfs.dir.size", "^d\\.txt$", 5},
	    {"vfs.dir.size", "^d\\.txt$,,,0", 0},
	    {"vfs.dir.size", "\"^[cd]\\.txt$\",,,,^sub/deep$", 2000}, /* c2.txt is c.txt */
	    {"vfs.dir.size", "fifo", 0},
	};

	for (const auto &c : cases)
	{
		metric_check check(key(c.key, c.params));

		EXPECT_EQ(SUCCEED, check.ret) << c.key << " " << c.params << " " << check.msg();
		EXPECT_EQ(c.expected, check.ui64()) << c.key << " " << c.params;
	}

	EXPECT_EQ(std::set<std::string>({"sub/deep/d.txt"}), listed("^d\\.txt$"));
	EXPECT_EQ(std::set<std::string>({"sub", "sub/deep"}), listed(",,dir,,,,,,,^skip$"));
}

TEST_F(dir_metrics, size_of_a_directory_with_one_file)
{
	mvk_test::temp_tree one{"movrik_dir_one"};

	one.file("ten", std::string(10, 'x'));

	metric_check whole(key("vfs.dir.size", "", one.root));
	metric_check named(key("vfs.dir.size", "^ten$", one.root));

	EXPECT_EQ(apparent_size(one.root) + 10, whole.ui64());
	EXPECT_EQ(10u, named.ui64());
}

TEST_F(dir_metrics, depth_limits_the_walk)
{
	uint64_t top = apparent_size(tree.root) + 10 + 100 + apparent_size(tree.path("link")) +
	               apparent_size(tree.path("sub")) + apparent_size(tree.path("skip"));

	EXPECT_EQ(top, size(",,,0"));
	EXPECT_EQ(top + 2000 + apparent_size(tree.path("sub/deep")) + 7, size(",,,1"));
	EXPECT_EQ(size(), size(",,,-1"));
	EXPECT_EQ(size(), size(",,,2147483647"));

	EXPECT_EQ(6u, count(",,,,0"));
	EXPECT_EQ(10u, count(",,,,1"));
	EXPECT_EQ(11u, count(",,,,"));
	EXPECT_EQ(11u, count(",,,,-1"));
}

TEST_F(dir_metrics, excluded_directories_are_not_entered)
{
	uint64_t all = size();

	EXPECT_EQ(all - apparent_size(tree.path("skip")) - 7, size(",,,,^skip$"));
	EXPECT_EQ(all - apparent_size(tree.path("sub/deep")) - 5, size(",,,,^sub/deep$"));
	/* the expression sees paths relative to the root */
	EXPECT_EQ(all, size(",,,,^deep$"));

	EXPECT_EQ(9u, count(",,,,,,,,,^skip$"));
	EXPECT_EQ(std::set<std::string>({"a.txt", "b.log", "link", "fifo", "skip", "skip/e.txt"}),
	          listed(",,,,,,,,,^sub$"));
}

TEST_F(dir_metrics, count_filters_by_name_and_type)
{
	const struct
	{
		const char *params;
		uint64_t expected;
	} cases[] = {
	    {"", 11},
	    {"\"\\.txt$\"", 5}, /* hard links count twice */
	    {",\"\\.txt$\"", 6},
	    {",,file", 6},
	    {",,dir", 3},
	    {",,sym", 1},
	    {",,fifo", 1},
	    {",,\"file,sym\"", 7},
	    {",,dev", 0},
	    {",,sock", 0},
	    {",,all", 11},
	    {",,,dir", 8}, /* exclude only: every other type */
	    {",,all,\"file,dir\"", 2},
	    {"c,,file", 2},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, count(c.params)) << c.params;
}

TEST_F(dir_metrics, count_of_devices)
{
	mvk_test::temp_tree devices{"movrik_dir_dev"};

	if (0 != mknod(devices.path("null").c_str(), S_IFCHR | 0600, makedev(1, 3)))
		GTEST_SKIP() << "cannot create a device node here";

	devices.file("plain", "x");

	EXPECT_EQ(1u, metric_check(key("vfs.dir.count", ",,dev", devices.root)).ui64());
	EXPECT_EQ(1u, metric_check(key("vfs.dir.count", ",,cdev", devices.root)).ui64());
	EXPECT_EQ(0u, metric_check(key("vfs.dir.count", ",,bdev", devices.root)).ui64());
	EXPECT_EQ(1u, metric_check(key("vfs.dir.count", ",,,dev", devices.root)).ui64());
}

TEST_F(dir_metrics, count_filters_by_size_and_age)
{
	time_t now = time(NULL);

	tree.times("a.txt", now, now - 2 * 86400);

	const struct
	{
		const char *params;
		uint64_t expected;
	} cases[] = {
	    {",,file,,,100", 3},                             /* b.log, c.txt, c2.txt */
	    {",,file,,,,100", 4},                            /* a.txt, b.log, d.txt, e.txt */
	    {",,file,,,100,100", 1},                         /* bounds are inclusive */
	    {",,file,,,1K", 2},                              /* 2000 bytes pass 1024 */
	    {",,file,,,2K", 0},       {",,file,,,,,,1d", 5}, /* at most a day old */
	    {",,file,,,,,1d", 1},                            /* at least a day old */
	    {",,file,,,,,47h,3d", 1}, {",,file,,,,,,1w", 6}, {",,file,,,,,,172860s", 6},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, count(c.params)) << c.params;

	/* a time past 2038 is after the latest time allowed by default */
	tree.times("b.log", now, 2200000000);
	EXPECT_EQ(5u, count(",,file"));
	EXPECT_EQ(0u, listed(",,file").count("b.log"));
}

TEST_F(dir_metrics, get_lists_each_entry_once_with_its_description)
{
	metric_check check(key("vfs.dir.get"));
	std::vector<mvk_test::flat_object> entries;

	ASSERT_TRUE(mvk_test::parse_array(check.str(), &entries)) << check.str();
	ASSERT_EQ(11u, entries.size());

	std::set<std::string> top = {"a.txt", "b.log", "link", "fifo", "sub", "skip"};

	/* every entry of the root before any entry below it */
	for (size_t i = 0; i < entries.size(); i++)
	{
		std::string relative = entries[i]["pathname"].substr(tree.root.size() + 1);

		EXPECT_EQ(i < top.size(), 0 != top.count(relative)) << i << " " << relative;
	}

	for (const mvk_test::flat_object &entry : entries)
	{
		std::string pathname = entry["pathname"];
		struct stat st;

		ASSERT_EQ(0, lstat(pathname.c_str(), &st)) << pathname;
		EXPECT_EQ(pathname.substr(pathname.rfind('/') + 1), entry["basename"]);
		EXPECT_EQ(pathname.substr(0, pathname.rfind('/')), entry["dirname"]);
		EXPECT_EQ(std::to_string(st.st_size), entry["size"]) << pathname;
		EXPECT_EQ(std::to_string(st.st_mtime), entry["timestamp.modify"]) << pathname;
	}

	std::map<std::string, std::string> types;

	for (const mvk_test::flat_object &entry : entries)
		types[entry["basename"]] = entry["type"];

	EXPECT_EQ("sym", types["link"]);
	EXPECT_EQ("fifo", types["fifo"]);
	EXPECT_EQ("dir", types["deep"]);
	EXPECT_EQ("file", types["d.txt"]);
	EXPECT_EQ(std::set<std::string>({"sub/c.txt", "sub/c2.txt"}), listed("^c"));
	EXPECT_EQ(std::set<std::string>({"link"}), listed(",,sym"));
	EXPECT_EQ("[]", metric_check(key("vfs.dir.get", "nothing-matches")).str());
}

TEST_F(dir_metrics, root_path_forms)
{
	uint64_t all = count();

	EXPECT_EQ(all, metric_check(key("vfs.dir.count", "", tree.root + "/")).ui64());
	EXPECT_EQ(all, metric_check(key("vfs.dir.count", "", tree.root + "//")).ui64());

	/* the file system root: one level, with and without its etc */
	uint64_t dirs = metric_check("vfs.dir.count[/,,,dir,,0]").ui64();

	EXPECT_LT(0u, dirs);
	EXPECT_EQ(dirs - 1, metric_check("vfs.dir.count[/,,,dir,,0,,,,,^etc$]").ui64());
	EXPECT_EQ(dirs, metric_check("vfs.dir.count[//,,,dir,,0]").ui64());

	metric_check etc("vfs.dir.get[/,^etc$,,dir,,0]");
	std::vector<mvk_test::flat_object> entries;

	ASSERT_TRUE(mvk_test::parse_array(etc.str(), &entries)) << etc.str() << etc.msg();
	ASSERT_EQ(1u, entries.size());
	EXPECT_EQ("/etc", entries[0]["pathname"]);
	EXPECT_EQ("/", entries[0]["dirname"]);
}

TEST_F(dir_metrics, parameter_errors_name_the_parameter)
{
	std::string file = tree.path("a.txt"), missing = tree.path("missing"),
	            to_dir = tree.symlink("to_dir", "sub");
	const struct
	{
		std::string key;
		std::string message;
	} cases[] = {
	    {"vfs.dir.size[a,b,c,,e,f,g]", "Too many parameters."},
	    {"vfs.dir.size[a,b,c,bad,e,f,g]", "Invalid fourth parameter."},
	    {"vfs.dir.size[]", "Invalid first parameter."},
	    {"vfs.dir.size[,x]", "Invalid first parameter."},
	    {key("vfs.dir.size", ",,Apparent"), "Invalid fourth parameter."},
	    {key("vfs.dir.size", ",,,2147483648"), "Invalid fifth parameter."},
	    {key("vfs.dir.size", ",,,-2"), "Invalid fifth parameter."},
	    {key("vfs.dir.size", ",,,x"), "Invalid fifth parameter."},
	    {"vfs.dir.count[a,b,c,,,f,,,,,k,l]", "Too many parameters."},
	    {"vfs.dir.count[a,b,c,bogus,e,f,g,h,i,j,k,l]", "Invalid type \"bogus\"."},
	    {"vfs.dir.get[a,b,c,,bogus]", "Invalid type \"bogus\"."},
	    {"vfs.dir.count[]", "Invalid first parameter."},
	    {key("vfs.dir.count", ",,,,2147483648"), "Invalid sixth parameter."},
	    {key("vfs.dir.get", ",,,,2147483648"), "Invalid sixth parameter."},
	    {key("vfs.dir.count", ",,,,,x"), "Invalid minimum size \"x\"."},
	    {key("vfs.dir.count", ",,,,,,1Q"), "Invalid maximum size \"1Q\"."},
	    {key("vfs.dir.count", ",,,,,,,1y"), "Invalid minimum age \"1y\"."},
	    {key("vfs.dir.count", ",,,,,,,,-1"), "Invalid maximum age \"-1\"."},
	    {"vfs.dir.count[,,,,,,x]", "Invalid minimum size \"x\"."}, /* filters are checked first */
	    {key("vfs.dir.size", "", missing),
	     "Cannot obtain directory information: [2] No such file or directory"},
	    {key("vfs.dir.count", "", missing),
	     "Cannot obtain directory information: [2] No such file or directory"},
	    {key("vfs.dir.size", "", file), "First parameter is not a directory."},
	    {key("vfs.dir.get", "", file), "First parameter is not a directory."},
	    {key("vfs.dir.count", "", to_dir), "First parameter is not a directory."},
	};

	for (const auto &c : cases)
	{
		metric_check check(c.key);

		EXPECT_EQ(NOTSUPPORTED, check.ret) << c.key;
		EXPECT_EQ(c.message, check.msg()) << c.key;
	}

	const struct
	{
		std::string key;
		std::string prefix;
	} regexp_cases[] = {
	    {key("vfs.dir.size", "\"(\""), "Invalid regular expression in second parameter: "},
	    {key("vfs.dir.size", ",\"(\""), "Invalid regular expression in third parameter: "},
	    {key("vfs.dir.size", ",,,,\"(\""), "Invalid regular expression in sixth parameter: "},
	    {key("vfs.dir.count", ",,,,,,,,,\"(\""), "Invalid regular expression in eleventh parameter: "},
	    {key("vfs.dir.get", "\"[\""), "Invalid regular expression in second parameter: "},
	};

	for (const auto &c : regexp_cases)
	{
		metric_check check(c.key);

		EXPECT_EQ(NOTSUPPORTED, check.ret) << c.key;
		EXPECT_EQ(c.prefix, check.msg().substr(0, c.prefix.size())) << c.key;
		EXPECT_LT(c.prefix.size(), check.msg().size()) << c.key;
	}
}
} // namespace
