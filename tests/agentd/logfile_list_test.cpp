/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/logfile_list.h"

#include "agentd/active_items.h"
#include "common/common.h"
#include "common/md5.h"

#include "tests/support/forked.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_fixture.h"
#include "tests/support/pseudo_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
using mvk_test::temp_dir;

struct file_list
{
	mvk_logfile_t *files = NULL;
	int alloc = 0;
	int num = 0;
	int use_ino = 0;
	char *err = NULL;

	~file_list()
	{
		destroy_logfile_list(&files, &alloc, &num);
		mvk_free(err);
	}

	int make(unsigned char flags, const std::string &param, int mtime = 0)
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_free(err);
		return make_logfile_list(flags, param.c_str(), mtime, &files, &alloc, &num, &use_ino, &err);
	}

	std::vector<std::string> names() const
	{
		std::vector<std::string> out;

		for (int i = 0; i < num; i++)
		{
			const char *slash = strrchr(files[i].filename, '/');
			out.push_back(NULL != slash ? slash + 1 : files[i].filename);
		}

		return out;
	}
};

std::string md5_hex(const std::string &data)
{
	mvk_md5_state_t state;
	unsigned char digest[MVK_MD5_DIGEST_SIZE];
	char text[MVK_MD5_PRINT_BUF_LEN];

	mvk_md5_init(&state);
	mvk_md5_append(&state, (const unsigned char *) data.data(), (int) data.size());
	mvk_md5_finish(&state, digest);
	mvk_md5buf2str(digest, text);

	return text;
}

std::string hex(const unsigned char *digest)
{
	char text[MVK_MD5_PRINT_BUF_LEN];

	mvk_md5buf2str(digest, text);
	return text;
}

TEST(LogfileList, equal_mtimes_are_listed_by_descending_name)
{
	temp_dir dir;
	file_list list;

	for (const char *name : {"a.log", "c.log", "b.log"})
	{
		dir.write(name, "x\n");
		dir.set_mtime(name, 1700000000);
	}
	dir.write("d.log", "x\n");
	dir.set_mtime("d.log", 1600000000);
	ASSERT_FALSE(dir.failed());

	ASSERT_EQ(SUCCEED, list.make(MVK_METRIC_FLAG_LOG_LOGRT, dir.path() + "/.*\\.log"));
	EXPECT_EQ((std::vector<std::string>{"d.log", "c.log", "b.log", "a.log"}), list.names());
	EXPECT_EQ(MVK_USE_INODES_LO, list.use_ino);

	for (int i = 0; i < list.num; i++)
	{
		EXPECT_EQ(0, list.files[i].seq);
		EXPECT_EQ(-1, list.files[i].copy_of);
		EXPECT_EQ(0u, list.files[i].processed_size);
	}
}

TEST(LogfileList, fingerprints_cover_first_and_last_block)
{
	temp_dir dir;
	std::string small(300, 's'), large;

	for (int i = 0; i < 2000; i++)
		large += (char) ('a' + i % 26);

	dir.write("small.log", small);
	dir.write("large.log", large);
	dir.write("empty.log", "");
	ASSERT_FALSE(dir.failed());

	struct
	{
		const char *name;
		int block;
		uint64_t last_offset;
		std::string first, last;
	} cases[] = {
	    {"small.log", 300, 0, small, small},
	    {"large.log", 512, 1488, large.substr(0, 512), large.substr(1488)},
	    {"empty.log", 0, 0, "", ""},
	};

	for (const auto &c : cases)
	{
		file_list list;

		ASSERT_EQ(SUCCEED, list.make(MVK_METRIC_FLAG_LOG_LOG, dir.file(c.name))) << c.name;
		ASSERT_EQ(1, list.num);
		EXPECT_EQ(0, list.files[0].mtime) << "a single file is listed without its time";
		EXPECT_EQ(c.block, list.files[0].md5_block_size) << c.name;
		EXPECT_EQ(c.last_offset, list.files[0].last_block_offset) << c.name;
		EXPECT_EQ(md5_hex(c.first), hex(list.files[0].first_block_md5)) << c.name;
		EXPECT_EQ(md5_hex(c.last), hex(list.files[0].last_block_md5)) << c.name;
	}
}

TEST(LogfileList, listing_errors_name_the_problem)
{
	temp_dir dir;

	dir.write("plain.log", "x\n");
	ASSERT_FALSE(dir.failed());

	struct
	{
		unsigned char flags;
		std::string param;
		int ret;
		std::string message;
	} cases[] = {
	    {MVK_METRIC_FLAG_LOG_LOG, dir.file("missing.log"), MVK_LOGFILE_NO_FILE,
	     "Cannot obtain information for file \"" + dir.file("missing.log") +
	         "\": No such file or directory"},
	    {MVK_METRIC_FLAG_LOG_LOG, dir.path(), FAIL, "\"" + dir.path() + "\" is not a regular file."},
	    {MVK_METRIC_FLAG_LOG_LOGRT, dir.path() + "/", FAIL, "Cannot split path by \"/\"."},
	    {MVK_METRIC_FLAG_LOG_LOGRT, "app.log", FAIL, "Cannot find separator \"/\" in path."},
	    {MVK_METRIC_FLAG_LOG_LOGRT, "", FAIL, "Cannot split empty path."},
	    {MVK_METRIC_FLAG_LOG_LOGRT, dir.file("nodir/x"), FAIL,
	     "Cannot obtain directory information: No such file or directory"},
	    {MVK_METRIC_FLAG_LOG_LOGRT, dir.file("plain.log/x"), FAIL,
	     "Cannot obtain directory information: Not a directory"},
	    {MVK_METRIC_FLAG_LOG_LOGRT, dir.path() + "/(", FAIL,
	     "Cannot compile a regular expression describing filename pattern: "},
	};

	for (const auto &c : cases)
	{
		file_list list;

		EXPECT_EQ(c.ret, list.make(c.flags, c.param)) << c.param;
		ASSERT_NE(nullptr, list.err) << c.param;
		EXPECT_EQ(0, strncmp(c.message.c_str(), list.err, c.message.size())) << list.err;
		EXPECT_EQ(0, list.num);
		EXPECT_EQ(nullptr, list.files);
	}
}

TEST(LogfileList, only_recent_regular_matching_files_are_listed)
{
	temp_dir dir;
	file_list list;

	dir.write("app.log", "new\n");
	dir.set_mtime("app.log", 1700000100);
	dir.write("app.log.1", "old\n");
	dir.set_mtime("app.log.1", 1700000000);
	dir.write("other.txt", "x\n");
	dir.set_mtime("other.txt", 1700000100);
	ASSERT_EQ(0, mkdir(dir.file("app.log.d").c_str(), 0755));
	ASSERT_EQ(0, symlink(dir.file("app.log.d").c_str(), dir.file("app.log.dirlink").c_str()));
	ASSERT_EQ(0, symlink(dir.file("app.log").c_str(), dir.file("app.log.link").c_str()));
	ASSERT_FALSE(dir.failed());

	ASSERT_EQ(SUCCEED, list.make(MVK_METRIC_FLAG_LOG_LOGRT, dir.path() + "/^app\\.log", 1700000050));
	EXPECT_EQ((std::vector<std::string>{"app.log.link", "app.log"}), list.names());

	file_list none;

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	EXPECT_EQ(MVK_LOGFILE_NO_FILE, none.make(MVK_METRIC_FLAG_LOG_LOGRT, dir.path() + "/^none", 0));
	EXPECT_EQ(nullptr, none.err) << "no matching file is only a warning";
	EXPECT_TRUE(mvk_test::log_contains("there are no recently modified files matching \"^none\" in \"" +
	                                   dir.path() + "/\""));
}

TEST(LogfileList, list_grows_without_loss)
{
	temp_dir dir;
	file_list list;

	for (int i = 0; i < 200; i++)
	{
		std::string name = "f" + std::to_string(1000 + i) + ".log";

		dir.write(name, "x\n");
		dir.set_mtime(name, 1700000000 + i % 3);
	}
	ASSERT_FALSE(dir.failed());

	ASSERT_EQ(SUCCEED, list.make(MVK_METRIC_FLAG_LOG_LOGRT, dir.path() + "/^f"));
	ASSERT_EQ(200, list.num);
	EXPECT_EQ(256, list.alloc);

	for (int i = 1; i < list.num; i++)
	{
		const mvk_logfile_t &a = list.files[i - 1], &b = list.files[i];

		EXPECT_TRUE(a.mtime < b.mtime || (a.mtime == b.mtime && 0 < strcmp(a.filename, b.filename)))
		    << a.filename << " before " << b.filename;
	}
}

TEST(LogfileList, same_name_and_time_is_added_once)
{
	mvk_logfile_t *files = NULL;
	int alloc = 0, num = 0;
	struct stat st = {};

	st.st_mtime = 100;
	add_logfile(&files, &alloc, &num, "/x/a", &st);
	add_logfile(&files, &alloc, &num, "/x/a", &st);
	st.st_mtime = 50;
	add_logfile(&files, &alloc, &num, "/x/a", &st);

	ASSERT_EQ(2, num);
	EXPECT_EQ(50, files[0].mtime);
	EXPECT_EQ(100, files[1].mtime);
	destroy_logfile_list(&files, &alloc, &num);
	EXPECT_EQ(nullptr, files);
	EXPECT_EQ(0, alloc);
}

TEST(LogfileList, places_and_last_processed_file)
{
	mvk_logfile_t a = {}, b = {};

	a.dev = b.dev = 1;
	a.ino_lo = b.ino_lo = 7;
	a.ino_hi = 1;
	EXPECT_EQ(1, compare_file_places(&a, &b, MVK_USE_INODES_LO));
	EXPECT_EQ(0, compare_file_places(&a, &b, MVK_USE_INODES_HI));
	EXPECT_EQ(-1, compare_file_places(&a, &b, 0));
	b.dev = 2;
	EXPECT_EQ(0, compare_file_places(&a, &b, MVK_USE_INODES_LO));

	mvk_logfile_t list[3] = {};

	list[0].seq = 2;
	list[1].seq = 5;
	list[2].seq = 5;
	EXPECT_EQ(1, find_last_processed_file_in_logfiles_list(list, 3));
	EXPECT_EQ(0, find_last_processed_file_in_logfiles_list(list, 1));
	EXPECT_EQ(-1, find_last_processed_file_in_logfiles_list(list, 0));
}

TEST(LogfileList, md5_of_a_part_refuses_long_and_short_reads)
{
	temp_dir dir;
	unsigned char digest[MVK_MD5_DIGEST_SIZE];
	char *err = NULL;
	int fd;

	dir.write("f", std::string(100, 'z'));
	ASSERT_FALSE(dir.failed());
	ASSERT_NE(-1, fd = open_file_helper(dir.file("f").c_str(), &err));

	EXPECT_EQ(FAIL, file_part_md5(fd, 0, 513, digest, "f", &err));
	EXPECT_STREQ("Length 513 exceeds maximum MD5 fragment length 512.", err);
	mvk_free(err);

	EXPECT_EQ(FAIL, file_part_md5(fd, 90, 20, digest, "f", &err));
	EXPECT_STREQ("Cannot read 20 bytes from file \"f\". Read 10 bytes only.", err);
	mvk_free(err);

	EXPECT_EQ(SUCCEED, file_part_md5(fd, 50, 50, digest, "f", &err));
	EXPECT_EQ(md5_hex(std::string(50, 'z')), hex(digest));
	EXPECT_EQ(SUCCEED, close_file_helper(fd, "f", &err));

	EXPECT_EQ(-1, open_file_helper(dir.file("none").c_str(), &err));
	EXPECT_EQ("Cannot open file \"" + dir.file("none") + "\": No such file or directory",
	          std::string(err));
	mvk_free(err);
}

/* A kernel file looks regular, but its size says nothing of its data and a read of it may
 * wait for the kernel or take what it returns from its real reader: a log item whose file
 * its owner turned into a link to one refuses it as it refuses a FIFO, before any read.
 * Among the files of a directory it is left out as a FIFO is, and the regular file beside
 * it is listed as if it were not there. */
void expect_kernel_file_refused(const std::string &target)
{
	temp_dir dir;
	file_list log, logrt, alone;
	std::string path = dir.file("app.log"), refusal = "\"" + path + "\" is not a regular file.";
	char *err = NULL;
	int fd;

	dir.write("app.txt", "regular\n");
	ASSERT_FALSE(dir.failed());
	ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << target;

	EXPECT_EQ(FAIL, log.make(MVK_METRIC_FLAG_LOG_LOG, path)) << target;
	EXPECT_STREQ(refusal.c_str(), NULL != log.err ? log.err : "") << target;

	EXPECT_EQ(SUCCEED, logrt.make(MVK_METRIC_FLAG_LOG_LOGRT, dir.file("^app\\.")))
	    << target << ": " << (NULL != logrt.err ? logrt.err : "");
	EXPECT_EQ(std::vector<std::string>{"app.txt"}, logrt.names()) << target;

	EXPECT_EQ(MVK_LOGFILE_NO_FILE, alone.make(MVK_METRIC_FLAG_LOG_LOGRT, dir.file("^app\\.log$")))
	    << target;
	EXPECT_STREQ("", NULL != alone.err ? alone.err : "") << target;

	if (-1 != (fd = open_file_helper(path.c_str(), &err)))
		close(fd);

	EXPECT_EQ(-1, fd) << target;
	EXPECT_STREQ(refusal.c_str(), NULL != err ? err : "") << target;
	mvk_free(err);
}

TEST(LogfileList, kernel_file_behind_a_link_is_refused_without_reading)
{
	for (const char *target : {"/proc/self/status", "/proc/sys/kernel/hostname", "/proc/self/ns/net",
	                           "/sys/devices/system/cpu/online"})
	{
		expect_kernel_file_refused(target);
	}
}

/* /proc/kmsg would hold a blocking read until the kernel logs something, and each message
 * read from it is lost to the system's log reader; only root may open it */
TEST(LogfileList, kernel_log_behind_a_link_is_refused_without_reading)
{
	if (0 != geteuid())
	{
		GTEST_SKIP() << "opening /proc/kmsg needs root";
	}

	expect_kernel_file_refused("/proc/kmsg");
}

/* The files of tracefs, debugfs and cgroup report size 0 as those of /proc do: a log of
 * one would be read whole and sent again at every check, and trace_pipe cannot even be
 * set to a position, which spoilt the list of a whole directory. */
TEST(LogfileList, tracing_debugging_and_cgroup_files_behind_links_are_refused_without_reading)
{
	const std::vector<mvk_test::pseudo_file> files = mvk_test::tracing_and_cgroup_files();
	const std::string missing = mvk_test::missing_reasons(files);

	for (const mvk_test::pseudo_file &f : files)
	{
		if (!f.path.empty())
			expect_kernel_file_refused(f.path);
	}

	if (!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
}

/* The owner of a log file swaps it between the listing, which judged it regular, and the
 * opens that follow: nothing may wait for a FIFO's writer or read a device. */
TEST(LogfileList, file_swapped_for_a_special_file_is_refused_without_blocking)
{
	enum swap_kind
	{
		FIFO_WITHOUT_WRITER,
		FIFO_WITH_SILENT_WRITER,
		DEVICE_BEHIND_LINK
	};
	const struct
	{
		const char *what;
		swap_kind kind;
	} cases[] = {
	    {"FIFO without a writer", FIFO_WITHOUT_WRITER},
	    {"FIFO whose writer never writes", FIFO_WITH_SILENT_WRITER},
	    {"device behind a link", DEVICE_BEHIND_LINK},
	};

	for (const auto &c : cases)
	{
		temp_dir dir;
		file_list list;
		std::string path = dir.file("app.log"), swapped = dir.file("swapped");
		int writer = -1;

		dir.write("app.log", "one\n");
		ASSERT_FALSE(dir.failed());
		ASSERT_EQ(SUCCEED, list.make(MVK_METRIC_FLAG_LOG_LOG, path)) << c.what;

		if (DEVICE_BEHIND_LINK == c.kind)
		{
			ASSERT_EQ(0, symlink("/dev/zero", swapped.c_str()));
		}
		else
		{
			ASSERT_EQ(0, mkfifo(swapped.c_str(), 0600));
		}

		ASSERT_EQ(0, rename(swapped.c_str(), path.c_str()));

		/* read and write at once: the open does not wait for a reader */
		if (FIFO_WITH_SILENT_WRITER == c.kind)
		{
			ASSERT_NE(-1, writer = open(path.c_str(), O_RDWR | O_CLOEXEC));
		}

		mvk_test::forked_result r = mvk_test::run_forked(
		    [&]()
		    {
			    char *err = NULL;
			    int fd;

			    alarm(10);

			    if (-1 != (fd = open_file_helper(path.c_str(), &err)))
				    close(fd);

			    mvk_log(LOG_LEVEL_WARNING, "open:%d %s", -1 == fd ? FAIL : SUCCEED,
			            NULL != err ? err : "");
			    mvk_free(err);

			    int ret = fill_file_details(list.files, list.num, &err);

			    mvk_log(LOG_LEVEL_WARNING, "fingerprint:%d %s", ret, NULL != err ? err : "");
			    mvk_free(err);

			    return 0;
		    },
		    LOG_LEVEL_WARNING);

		if (-1 != writer)
			close(writer);

		std::string refusal = "\"" + path + "\" is not a regular file.";

		std::string seen;

		for (const auto &line : r.log)
			seen += line.text + "\n";

		EXPECT_TRUE(r.exited_with(0)) << c.what << ": status " << r.status;
		EXPECT_LE(0, r.find("open:-1 " + refusal)) << c.what << ":\n" << seen;
		EXPECT_LE(0, r.find("fingerprint:-1 " + refusal)) << c.what << ":\n" << seen;
	}
}
} // namespace
