#include "metrics/dir.h"
#include "common/common.h"
#include "common/numbers.h"
#include "metrics/registry.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/handler_call.h"
#include "tests/support/json_flat.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_check.h"
#include "tests/support/metric_settings.h"
#include "tests/support/temp_tree.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <memory>
#include <set>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

/* Every openat of this process passes through here, so that a test can count what a walk
 * opens, and so tell what it costs without timing it. */
namespace
{
std::atomic<long> openat_calls{0};
}

extern "C" int openat(int dir_fd, const char *path, int flags, ...)
{
	using openat_func = int (*)(int, const char *, int, ...);
	static openat_func real = (openat_func) dlsym(RTLD_NEXT, "openat");
	mode_t mode = 0;

	if (0 != (flags & O_CREAT) || O_TMPFILE == (flags & O_TMPFILE))
	{
		va_list args;

		va_start(args, flags);
		mode = (mode_t) va_arg(args, int);
		va_end(args);
	}

	openat_calls++;

	return real(dir_fd, path, flags, mode);
}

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

/* root/d/d/.../d/bottom, each level also holding side directories s<level>_<k> with one
 * byte in a file f: paths outgrow PATH_MAX long before the end, so the chain is built and
 * removed one level at a time relative to the level above */
struct deep_chain
{
	static constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
	std::string root;
	int levels, sides;
	bool built = false;

	deep_chain(const std::string &root_path, int chain_levels, int side_dirs = 0)
	    : root(root_path), levels(chain_levels), sides(side_dirs)
	{
		int fd = open(root.c_str(), flags), made = 0;

		while (-1 != fd && made < levels && 0 == mkdirat(fd, "d", 0755) && add_sides(fd, made))
		{
			int below = openat(fd, "d", flags);

			close(fd);
			fd = below;
			made++;
		}

		if (-1 == fd)
			return;

		built = made == levels && write_file(fd, "bottom", "0123456789");
		close(fd);
	}

	/* down to the deepest level there is, then up through "..", removing on the way */
	~deep_chain()
	{
		int fd = open(root.c_str(), flags), depth = 0, below;

		while (-1 != fd)
		{
			for (int k = 0; k < sides; k++)
			{
				std::string side = side_name(depth, k);
				int side_fd = openat(fd, side.c_str(), flags);

				if (-1 != side_fd)
				{
					unlinkat(side_fd, "f", 0);
					close(side_fd);
				}
				unlinkat(fd, side.c_str(), AT_REMOVEDIR);
			}

			if (-1 == (below = openat(fd, "d", flags)))
				break;

			close(fd);
			fd = below;
			depth++;
		}

		if (-1 == fd)
			return;

		unlinkat(fd, "bottom", 0);
		for (; 0 < depth; depth--)
		{
			int above = openat(fd, "..", flags);

			close(fd);
			if (-1 == (fd = above))
				return;
			unlinkat(fd, "d", AT_REMOVEDIR);
		}
		close(fd);
	}

	static std::string side_name(int level, int k)
	{
		return "s" + std::to_string(level) + "_" + std::to_string(k);
	}

	static bool write_file(int dir_fd, const char *name, const char *data)
	{
		int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		bool written = -1 != fd && (ssize_t) strlen(data) == write(fd, data, strlen(data));

		if (-1 != fd)
			close(fd);
		return written;
	}

	bool add_sides(int fd, int level) const
	{
		for (int k = 0; k < sides; k++)
		{
			std::string side = side_name(level, k);
			int side_fd;

			if (0 != mkdirat(fd, side.c_str(), 0755) ||
			    -1 == (side_fd = openat(fd, side.c_str(), flags)))
				return false;

			bool written = write_file(side_fd, "f", "x");

			close(side_fd);
			if (!written)
				return false;
		}

		return true;
	}
};

/* the highest descriptor open now */
int highest_descriptor()
{
	int highest = 2;

	for (int fd = 3; fd < 4096; fd++)
	{
		if (-1 != fcntl(fd, F_GETFD))
			highest = fd;
	}

	return highest;
}

/* the descriptor limit under which the process may open exactly this many more */
rlim_t limit_leaving(int spare)
{
	int unused = 0, fd = 0;

	for (;; fd++)
	{
		if (-1 == fcntl(fd, F_GETFD))
		{
			if (unused == spare)
				return (rlim_t) fd;
			unused++;
		}
	}
}

/* the process's descriptor limit for as long as it lives */
struct descriptor_limit
{
	struct rlimit saved;
	bool set;

	explicit descriptor_limit(rlim_t limit)
	{
		struct rlimit lowered;

		set = 0 == getrlimit(RLIMIT_NOFILE, &saved) && limit <= saved.rlim_cur;
		lowered = saved;
		lowered.rlim_cur = limit;
		set = set && 0 == setrlimit(RLIMIT_NOFILE, &lowered);
	}

	~descriptor_limit()
	{
		if (set)
			setrlimit(RLIMIT_NOFILE, &saved);
	}
};

/* What the handler itself answers in this process, in one text: the value, or the
 * message of a failure. */
std::string walk_answer(mvk_metric_func_t handler, const std::string &key)
{
	mvk_test::handler_call call(handler, key.c_str());

	if (!call.ok())
		return "failed: " + call.msg();

	if (ISSET_UI64(&call.result))
		return std::to_string(call.result.ui64);

	return ISSET_STR(&call.result) ? call.result.str : "<none>";
}

/* where two answers part, for a message that does not print two long listings whole */
std::string first_difference(const std::string &expected, const std::string &got)
{
	size_t at = 0;

	while (at < expected.size() && at < got.size() && expected[at] == got[at])
		at++;

	size_t from = 40 < at ? at - 40 : 0;

	return "they part at byte " + std::to_string(at) + ": expected ..." + expected.substr(from, 120) +
	       "... got ..." + got.substr(from, 120) + "...";
}

/* a directory held open for as long as the test needs it */
struct descriptor
{
	int fd;

	explicit descriptor(const std::string &path)
	    : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
	{
	}

	~descriptor()
	{
		if (-1 != fd)
			close(fd);
	}
};

/* Runs one cycle of changes to a tree over and over, from a process of its own: the walks
 * run in forked children, and a child forked while a thread of the parent holds a lock of
 * the allocator would wait on that lock forever. Each cycle leaves the tree as it found
 * it, and the process stops at the end of one. */
template <typename F>
struct churn
{
	pid_t pid = -1;
	std::atomic<int> *stop;

	explicit churn(F cycle)
	{
		pid_t parent = getpid();

		stop = (std::atomic<int> *) mmap(NULL, sizeof(*stop), PROT_READ | PROT_WRITE,
		                                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (MAP_FAILED == stop)
			return;
		new (stop) std::atomic<int>(0);

		if (0 != (pid = fork()))
			return;

		/* nothing but system calls here, and never past the test */
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (parent != getppid())
			_exit(1);

		while (0 == stop->load())
			cycle();

		_exit(0);
	}

	bool stopped_cleanly()
	{
		int status = 0;

		if (0 >= pid)
			return false;

		stop->store(1);
		while (-1 == waitpid(pid, &status, 0) && EINTR == errno)
			;
		pid = -1;

		return WIFEXITED(status) && 0 == WEXITSTATUS(status);
	}

	~churn()
	{
		if (0 < pid)
			stopped_cleanly();
		if (MAP_FAILED != stop)
			munmap(stop, sizeof(*stop));
	}
};

/* root/
 *   a.txt (10 bytes)  b.log (100)  link -> a.txt  fifo
 *   sub/   c.txt (2000)  c2.txt (hard link to c.txt)  deep/d.txt (5)
 *   skip/  e.txt (7) */
class dir_metrics : public testing::Test
{
      protected:
	mvk_test::temp_tree tree{"movrik_dir"};
	struct sigaction saved_alarm;

	void SetUp() override
	{
		/* a walk that outlasts its time-out fails its check rather than ending the test
		 * binary */
		saved_alarm = mvk_test::take_alarms_as_the_agent();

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
		sigaction(SIGALRM, &saved_alarm, NULL);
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

/* Someone who may write in a directory inside the walked tree swaps it for a link to a
 * directory outside, and back, over and over while the walks run: what lies outside may
 * never be listed, counted or sized, whichever moment the swap meets. */
TEST_F(dir_metrics, walks_never_follow_a_directory_swapped_for_a_link)
{
	mvk_test::temp_tree walked{"movrik_dir_swapped"}, outside{"movrik_dir_outside"};
	constexpr int subdirs = 64;

	walked.dir("mid");
	for (int i = 0; i < subdirs; i++)
	{
		std::string name = "d" + std::to_string(i);

		walked.dir("mid/" + name);
		walked.file("mid/" + name + "/inside", "x");
		outside.dir(name);
		ASSERT_FALSE(outside.file(name + "/marker", std::string(1000, 'm')).empty());
	}

	/* deep trees branching at every level below a few of them make a walk let mid's
	 * descriptor go and reach mid again, up by ".." or down by its name, while the swaps
	 * go on; the top of one of them moves to another parent and back meanwhile, so that
	 * some ways up are cut and the walk goes down by the names instead */
	std::vector<std::unique_ptr<deep_chain>> branching;

	for (int i = 0; i < subdirs; i += subdirs / 4)
	{
		branching.push_back(
		    std::make_unique<deep_chain>(walked.path("mid/d" + std::to_string(i)), 40, 1));
		ASSERT_TRUE(branching.back()->built);
	}

	const struct
	{
		std::string key;
		std::string nothing;
	} walks[] = {
	    {key("vfs.dir.count", "^marker$", walked.root), "0"},
	    {key("vfs.dir.size", "^marker$", walked.root), "0"},
	    {key("vfs.dir.get", "^marker$", walked.root), "[]"},
	};
	std::string mid = walked.path("mid"), away = walked.path("mid_away");
	const char *mid_path = mid.c_str(), *away_path = away.c_str(), *outside_path = outside.root.c_str();
	descriptor root(walked.root), chain(walked.path("mid/d0"));
	int root_fd = root.fd, chain_fd = chain.fd;

	ASSERT_NE(-1, root_fd);
	ASSERT_NE(-1, chain_fd);

	churn swaps(
	    [=]
	    {
		    rename(mid_path, away_path);
		    ::symlink(outside_path, mid_path);
		    unlink(mid_path);
		    rename(away_path, mid_path);
	    });
	churn moves(
	    [=]
	    {
		    renameat(chain_fd, "d", root_fd, "moved");
		    renameat(root_fd, "moved", chain_fd, "d");
	    });
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
	int rounds = 0, leaks = 0, inside_seen = 0;

	ASSERT_LT(0, swaps.pid);
	ASSERT_LT(0, moves.pid);

	/* bounded by time as well, for a slow machine; a few dozen rounds meet every phase */
	for (; rounds < 300 && std::chrono::steady_clock::now() < until; rounds++)
	{
		for (const auto &w : walks)
		{
			/* the item's default time-out, not the swaps, would end a walk slowed by a
			 * sanitizer build beside other tests */
			metric_check check(w.key, 30);
			std::string value =
			    ISSET_UI64(&check.result) ? std::to_string(check.ui64()) : check.str();

			EXPECT_EQ(SUCCEED, check.ret) << w.key << " " << check.msg();
			if (SUCCEED == check.ret && w.nothing != value)
			{
				leaks++;
				ADD_FAILURE() << w.key << " reached outside the tree: " << value;
			}
		}

		inside_seen += 0 < metric_check(key("vfs.dir.count", "^inside$", walked.root), 30).ui64();
	}

	ASSERT_TRUE(swaps.stopped_cleanly());
	ASSERT_TRUE(moves.stopped_cleanly());

	EXPECT_EQ(0, leaks) << "in " << rounds << " rounds";
	/* the walks did reach the directories while they were in place */
	EXPECT_LT(0, inside_seen) << "in " << rounds << " rounds";
	EXPECT_EQ((uint64_t) subdirs, metric_check(key("vfs.dir.count", "^inside$", walked.root), 30).ui64());
}

/* A chain of directories deeper than any path may be long is walked to its end, each entry
 * counted and sized once, as find and du see it, and reported under its whole path. */
TEST_F(dir_metrics, chain_deeper_than_path_max_is_walked_to_its_end)
{
	mvk_test::temp_tree deep{"movrik_dir_deep"};
	constexpr int levels = 10000;
	deep_chain chain(deep.root, levels);
	std::string bottom = deep.root;

	ASSERT_TRUE(chain.built);
	for (int level = 0; level < levels; level++)
		bottom += "/d";
	bottom += "/bottom";
	ASSERT_LT((size_t) PATH_MAX, bottom.size());

	metric_check count(key("vfs.dir.count", "", deep.root), 30);
	metric_check size(key("vfs.dir.size", "", deep.root), 30);

	EXPECT_EQ(SUCCEED, count.ret) << count.msg();
	EXPECT_EQ((uint64_t) levels + 1, count.ui64());
	EXPECT_EQ(shell_number("find '" + deep.root + "' -mindepth 1 | wc -l"), count.ui64());
	EXPECT_EQ(SUCCEED, size.ret) << size.msg();
	EXPECT_EQ(shell_number("du -sb '" + deep.root + "'"), size.ui64());
	EXPECT_EQ(shell_number("du -sB1 '" + deep.root + "'"),
	          metric_check(key("vfs.dir.size", ",,disk", deep.root), 30).ui64());

	/* the paths are longer than the test reader takes, so the members are found as text */
	metric_check get(key("vfs.dir.get", "^bottom$", deep.root), 30);
	std::string listing = get.str();

	EXPECT_EQ(SUCCEED, get.ret) << get.msg();
	EXPECT_EQ(0u,
	          listing.find("[{\"basename\":\"bottom\",\"pathname\":\"" + bottom + "\",\"dirname\":\"" +
	                       bottom.substr(0, bottom.size() - 7) + "\",\"type\":\"file\","))
	    << listing.substr(0, 200);
	EXPECT_NE(std::string::npos, listing.find("\"size\":10,"));
	EXPECT_EQ(listing.find("\"basename\""), listing.rfind("\"basename\"")) << "one entry only";
}

/* Directories still to be entered at every level of a deep tree: the walk reaches them all
 * with a few descriptors, taking up again the ancestors it had to let go, and still
 * counts as find does when the process may open little more than it has open already. */
TEST_F(dir_metrics, deep_tree_branching_at_every_level_is_walked_with_few_descriptors)
{
	mvk_test::temp_tree deep{"movrik_dir_branching"};
	constexpr int levels = 1500, sides = 2;
	deep_chain chain(deep.root, levels, sides);
	struct rlimit saved, few;

	ASSERT_TRUE(chain.built);
	ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
	few = saved;
	few.rlim_cur = (rlim_t) highest_descriptor() + 48;
	ASSERT_GE(saved.rlim_cur, few.rlim_cur);
	ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &few));

	metric_check count(key("vfs.dir.count", "", deep.root), 30);
	metric_check files(key("vfs.dir.count", "^f$", deep.root), 30);
	metric_check size(key("vfs.dir.size", "", deep.root), 30);

	setrlimit(RLIMIT_NOFILE, &saved);

	EXPECT_EQ(SUCCEED, count.ret) << count.msg();
	EXPECT_EQ((uint64_t) levels * (1 + 2 * sides) + 1, count.ui64());
	EXPECT_EQ(shell_number("find '" + deep.root + "' -mindepth 1 | wc -l"), count.ui64());
	EXPECT_EQ((uint64_t) levels * sides, files.ui64());
	EXPECT_EQ(shell_number("du -sb '" + deep.root + "'"), size.ui64());
}

/* Going back up to ancestors that a deep walk had to let go costs a few opens per
 * directory whatever the depth, as going down did, not opens by the depth. */
TEST_F(dir_metrics, deep_branching_walk_opens_each_directory_a_few_times_at_most)
{
	mvk_test::temp_tree deep{"movrik_dir_opens"};
	constexpr int levels = 1500, sides = 2, directories = levels * (1 + sides) + 1;
	deep_chain chain(deep.root, levels, sides);

	ASSERT_TRUE(chain.built);

	for (const auto &w : {std::make_pair(vfs_dir_count_local, key("vfs.dir.count", "", deep.root)),
	                      std::make_pair(vfs_dir_size_local, key("vfs.dir.size", "^f$", deep.root))})
	{
		long before = openat_calls;
		std::string got = walk_answer(w.first, w.second);
		long opens = openat_calls - before;

		EXPECT_NE(std::string::npos, got.find_first_of("0123456789")) << w.second << ": " << got;
		/* every directory is opened once on the way down */
		EXPECT_LE((long) directories, opens) << w.second;
		EXPECT_GE(2L * directories, opens) << w.second << " in " << directories << " directories";
	}
}

/* A process that may open few more descriptors than it has open: what the walk holds of
 * its own it lets go, so that every walk answers what it answers with descriptors to
 * spare (get with each entry's user and group names), and fails plainly only when not
 * even two can be opened. */
TEST_F(dir_metrics, walk_short_of_descriptors_answers_whole_or_fails_plainly)
{
	mvk_test::temp_tree deep{"movrik_dir_few"}, flat{"movrik_dir_flat"};
	/* each level holds more subdirectories still to be opened than the walk may hold */
	deep_chain chain(deep.root, 40, 8);
	const struct
	{
		mvk_metric_func_t handler;
		std::string key;
	} walks[] = {
	    {vfs_dir_count_local, key("vfs.dir.count", "", deep.root)},
	    {vfs_dir_size_local, key("vfs.dir.size", "", deep.root)},
	    {vfs_dir_get_local, key("vfs.dir.get", "", deep.root)},
	    {vfs_dir_count_local, key("vfs.dir.count", "^f$", deep.root)},
	};
	const std::string too_few = "failed: Cannot obtain directory listing: [24] Too many open files";
	std::vector<std::string> whole;

	ASSERT_TRUE(chain.built);
	/* directories read for the first time may take a new access time, which get shows,
	 * so the answers to compare with are those of a second walk */
	for (int pass = 0; pass < 2; pass++)
	{
		whole.clear();
		for (const auto &w : walks)
			whole.push_back(walk_answer(w.handler, w.key));
	}
	ASSERT_EQ(std::to_string(40 * (1 + 8 + 8) + 1), whole[0]);
	ASSERT_EQ("320", whole[3]);

	for (int spare : {0, 1, 2, 3, 4, 6, 12, 24, 40})
	{
		for (size_t i = 0; i < std::size(walks); i++)
		{
			std::string got;
			{
				descriptor_limit few(limit_leaving(spare));

				ASSERT_TRUE(few.set);
				got = walk_answer(walks[i].handler, walks[i].key);
			}

			std::string expected = 2 > spare ? too_few : whole[i];

			EXPECT_TRUE(expected == got)
			    << walks[i].key << " with " << spare
			    << " descriptors to spare: " << first_difference(expected, got);
		}
	}

	/* through the agent's child, which has the write end of its pipe open besides */
	for (int spare : {3, 4, 8})
	{
		std::string got;
		{
			descriptor_limit few(limit_leaving(spare));
			ASSERT_TRUE(few.set);
			metric_check count(walks[0].key, 30);

			got = SUCCEED == count.ret ? std::to_string(count.ui64()) : "failed: " + count.msg();
		}

		EXPECT_EQ(whole[0], got) << spare << " descriptors to spare";
	}

	/* a root without subdirectories needs no descriptor but its own */
	flat.file("one", "1");
	flat.file("two", "22");
	{
		descriptor_limit few(limit_leaving(1));

		ASSERT_TRUE(few.set);
		EXPECT_EQ("2", walk_answer(vfs_dir_count_local, key("vfs.dir.count", "", flat.root)));
	}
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
