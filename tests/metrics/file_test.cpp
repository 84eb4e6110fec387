#include "metrics/file.h"
#include "common/common.h"
#include "common/crc32.h"
#include "common/sha256.h"
#include "metrics/registry.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/clock_script.h"
#include "tests/support/forked.h"
#include "tests/support/json_flat.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_check.h"
#include "tests/support/metric_settings.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tool_digest.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using mvk_test::metric_check;

namespace
{
constexpr const char no_such_file[] = "[2] No such file or directory";

/* the owner names a file shows: the database's name, or the id where there is none */
std::string user_name(uid_t uid)
{
	const struct passwd *pw = getpwuid(uid);

	return NULL == pw ? std::to_string(uid) : pw->pw_name;
}

std::string group_name(gid_t gid)
{
	const struct group *gr = getgrgid(gid);

	return NULL == gr ? std::to_string(gid) : gr->gr_name;
}

class file_metrics : public testing::Test
{
      protected:
	mvk_test::temp_tree tree{"movrik_file"};

	void SetUp() override
	{
		ASSERT_FALSE(tree.root.empty());
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();
	}

	void TearDown() override
	{
		mvk_free_metrics();
	}

	/* key[path,rest] with the path quoted, since temporary paths may need it */
	std::string key(const char *name, const std::string &path, const std::string &rest = "")
	{
		return std::string(name) + "[\"" + path + "\"" + (rest.empty() ? "" : "," + rest) + "]";
	}

	void expect_checksums_of_the_system_tools();
};

struct message_case
{
	const char *key;
	const char *message;
};

TEST_F(file_metrics, parameter_errors_name_the_parameter)
{
	const message_case cases[] = {
	    {"vfs.file.size[a,bytes,x]", "Too many parameters."},
	    {"vfs.file.size[]", "Invalid first parameter."},
	    {"vfs.file.size[/etc/passwd,]", "Invalid second parameter."},
	    {"vfs.file.size[/etc/passwd,words]", "Invalid second parameter."},
	    {"vfs.file.time[a,modify,x]", "Too many parameters."},
	    {"vfs.file.time[,modify]", "Invalid first parameter."},
	    {"vfs.file.time[/nonexistent,birth]", "Invalid second parameter."},
	    {"vfs.file.exists[a,b,c,d]", "Too many parameters."},
	    {"vfs.file.exists[]", "Invalid first parameter."},
	    {"vfs.file.exists[/etc,\",dir\"]", "Invalid type \"\"."},
	    {"vfs.file.exists[/etc,file,door]", "Invalid type \"door\"."},
	    {"vfs.file.exists[/etc,File]", "Invalid type \"File\"."},
	    {"vfs.file.contents[a,b,c]", "Too many parameters."},
	    {"vfs.file.contents[]", "Invalid first parameter."},
	    {"vfs.file.regexp[a,b,c,d,e,f,g]", "Too many parameters."},
	    {"vfs.file.regexp[,root]", "Invalid first parameter."},
	    {"vfs.file.regexp[/etc/passwd]", "Invalid second parameter."},
	    {"vfs.file.regexp[/etc/passwd,]", "Invalid second parameter."},
	    {"vfs.file.regexp[/etc/passwd,root,,x]", "Invalid fourth parameter."},
	    {"vfs.file.regexp[/etc/passwd,root,,-1]", "Invalid fourth parameter."},
	    {"vfs.file.regexp[/etc/passwd,root,,1,4294967296]", "Invalid fifth parameter."},
	    {"vfs.file.regexp[/etc/passwd,root,,5,4]", "Start line parameter must not exceed end line."},
	    {"vfs.file.regmatch[a,b,c,d,e,f]", "Too many parameters."},
	    {"vfs.file.regmatch[/etc/passwd,root,,1x]", "Invalid fourth parameter."},
	    {"vfs.file.regmatch[/etc/passwd,root,,,y]", "Invalid fifth parameter."},
	    {"vfs.file.regmatch[/etc/passwd,root,,5,4]", "Start line must not exceed end line."},
	    {"vfs.file.md5sum[a,b]", "Too many parameters."},
	    {"vfs.file.md5sum[]", "Invalid first parameter."},
	    {"vfs.file.cksum[a,b,c]", "Too many parameters."},
	    {"vfs.file.cksum[/etc/passwd,sha1]", "Invalid second parameter."},
	    {"vfs.file.owner[a,b,c,d]", "Too many parameters."},
	    {"vfs.file.owner[/etc/passwd,other]", "Invalid second parameter."},
	    {"vfs.file.owner[/etc/passwd,user,uid]", "Invalid third parameter."},
	    {"vfs.file.permissions[a,b]", "Too many parameters."},
	    {"vfs.file.permissions[]", "Invalid first parameter."},
	    {"vfs.file.get[a,b]", "Too many parameters."},
	    {"vfs.file.get[]", "Invalid first parameter."},
	};

	for (const message_case &c : cases)
	{
		metric_check check(c.key);

		EXPECT_EQ(NOTSUPPORTED, check.ret) << c.key;
		EXPECT_EQ(c.message, check.msg()) << c.key;
	}
}

TEST_F(file_metrics, missing_files_report_the_system_error)
{
	const std::string missing = tree.path("missing");
	const struct
	{
		std::string key;
		std::string message;
	} cases[] = {
	    {key("vfs.file.size", missing), std::string("Cannot obtain file information: ") + no_such_file},
	    {key("vfs.file.size", missing, "lines"), std::string("Cannot open file: ") + no_such_file},
	    {key("vfs.file.time", missing), std::string("Cannot obtain file information: ") + no_such_file},
	    {key("vfs.file.contents", missing), std::string("Cannot open file: ") + no_such_file},
	    {key("vfs.file.regexp", missing, "a"), std::string("Cannot open file: ") + no_such_file},
	    {key("vfs.file.regmatch", missing, "a"), std::string("Cannot open file: ") + no_such_file},
	    {key("vfs.file.md5sum", missing), std::string("Cannot open file: ") + no_such_file},
	    {key("vfs.file.cksum", missing, "sha256"), std::string("Cannot open file: ") + no_such_file},
	    {key("vfs.file.owner", missing), std::string("Cannot obtain file information: ") + no_such_file},
	    {key("vfs.file.permissions", missing),
	     std::string("Cannot obtain file information: ") + no_such_file},
	    {key("vfs.file.get", missing), std::string("Cannot obtain file information: ") + no_such_file},
	};

	for (const auto &c : cases)
	{
		metric_check check(c.key);

		EXPECT_EQ(NOTSUPPORTED, check.ret) << c.key;
		EXPECT_EQ(c.message, check.msg()) << c.key;
	}

	EXPECT_EQ(0u, metric_check(key("vfs.file.exists", missing)).ui64());
}

TEST_F(file_metrics, size_counts_bytes_or_line_feeds)
{
	const struct
	{
		const char *data;
		uint64_t bytes;
		uint64_t lines;
	} cases[] = {
	    {"", 0, 0}, {"a\nb", 3, 1}, {"a\nb\n", 4, 2}, {"\r\n\r\n\n", 5, 3}, {"no line end", 11, 0},
	};

	for (const auto &c : cases)
	{
		std::string path = tree.file("f", c.data);

		EXPECT_EQ(c.bytes, metric_check(key("vfs.file.size", path)).ui64()) << c.data;
		EXPECT_EQ(c.bytes, metric_check(key("vfs.file.size", path, "bytes")).ui64()) << c.data;
		EXPECT_EQ(c.lines, metric_check(key("vfs.file.size", path, "lines")).ui64()) << c.data;
	}

	/* lines counted across the reading blocks */
	std::string big(200000, 'x');

	for (size_t i = 0; i < big.size(); i += 1000)
		big[i] = '\n';

	std::string path = tree.file("big", big);

	EXPECT_EQ(200u, metric_check(key("vfs.file.size", path, "lines")).ui64());
	EXPECT_EQ(200000u, metric_check(key("vfs.file.size", path)).ui64());

	/* a link is followed to its file */
	tree.symlink("link", path);
	EXPECT_EQ(200000u, metric_check(key("vfs.file.size", tree.path("link"))).ui64());
}

TEST_F(file_metrics, time_answers_each_stamp)
{
	std::string path = tree.file("f", "x");
	struct stat st;

	tree.times("f", 1100000000, 1000000000);
	ASSERT_EQ(0, stat(path.c_str(), &st));

	EXPECT_EQ(1000000000u, metric_check(key("vfs.file.time", path)).ui64());
	EXPECT_EQ(1000000000u, metric_check(key("vfs.file.time", path, "")).ui64());
	EXPECT_EQ(1000000000u, metric_check(key("vfs.file.time", path, "modify")).ui64());
	EXPECT_EQ(1100000000u, metric_check(key("vfs.file.time", path, "access")).ui64());
	EXPECT_EQ((uint64_t) st.st_ctime, metric_check(key("vfs.file.time", path, "change")).ui64());
}

TEST_F(file_metrics, exists_matches_types_to_include_and_exclude)
{
	std::string file = tree.file("file", "x"), dir = tree.dir("dir");
	std::string to_file = tree.symlink("to_file", file),
	            dangling = tree.symlink("dangling", tree.path("none"));
	std::string fifo = tree.path("fifo");

	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

	const struct
	{
		std::string path;
		const char *params;
		uint64_t expected;
	} cases[] = {
	    {file, "", 1},
	    {file, "file", 1},
	    {file, "dir", 0},
	    {dir, "", 0},
	    {dir, "dir", 1},
	    {dir, "all", 1},
	    {dir, "\"file,dir\"", 1},
	    {dir, ",dir", 0},      /* exclude dir, include everything else */
	    {file, ",dir", 1},     /* the same for a file */
	    {file, "all,file", 0}, /* include all but files */
	    {to_file, "", 1},      /* a link to a file counts as a file */
	    {to_file, "sym", 1},   /* and as a link when links are asked for */
	    {to_file, "file,sym", 0},
	    {dangling, "", 0},
	    {dangling, "sym", 1},
	    {dangling, "file", 0},
	    {fifo, "", 0},
	    {fifo, "fifo", 1},
	    {fifo, "dev", 0},
	    {"/dev/null", "dev", 1},
	    {"/dev/null", "cdev", 1},
	    {"/dev/null", "bdev", 0},
	    {tree.path("none"), "all", 0},
	};

	for (const auto &c : cases)
	{
		std::string k = key("vfs.file.exists", c.path, c.params);
		metric_check check(k);

		EXPECT_EQ(SUCCEED, check.ret) << k << " " << check.msg();
		EXPECT_EQ(c.expected, check.ui64()) << k;
	}
}

TEST_F(file_metrics, type_list_parser_reports_the_offending_name)
{
	const struct
	{
		const char *text;
		int mask;
		const char *message;
	} cases[] = {
	    {NULL, 0, NULL},
	    {"", 0, NULL},
	    {"file", MVK_FT_FILE, NULL},
	    {"file,dir,sym", MVK_FT_FILE | MVK_FT_DIR | MVK_FT_SYM, NULL},
	    {"sock,fifo", MVK_FT_SOCK | MVK_FT_FIFO, NULL},
	    {"dev", MVK_FT_DEV | MVK_FT_BDEV | MVK_FT_CDEV, NULL},
	    {"all", MVK_FT_ALL | MVK_FT_ALLMASK, NULL},
	    {"\"dir\",[bdev]", MVK_FT_DIR | MVK_FT_BDEV, NULL},
	    {"file,", -1, "Invalid type \"\"."},
	    {"dir,links", -1, "Invalid type \"links\"."},
	};

	for (const auto &c : cases)
	{
		mvk_agent_result_t result;

		mvk_init_agent_result(&result);
		EXPECT_EQ(c.mask, mvk_etypes_to_mask(c.text, &result)) << (NULL == c.text ? "null" : c.text);
		EXPECT_EQ(std::string(NULL == c.message ? "<none>" : c.message),
		          std::string(ISSET_MSG(&result) ? result.msg : "<none>"));
		mvk_free_agent_result(&result);
	}
}

TEST_F(file_metrics, contents_converts_and_trims_line_ends)
{
	const struct
	{
		std::string data;
		const char *encoding;
		const char *expected;
	} cases[] = {
	    {"", "", ""},
	    {"\r\n", "", ""},
	    {"one\ntwo\r\n\r\n", "", "one\ntwo"},
	    {"caf\xc3\xa9\n", "", "caf\xc3\xa9"},
	    {"\xef\xbb\xbfmarked\n", "", "marked"},
	    {std::string("\xff\xfeh\0i\0\n\0", 8), "", "hi"},
	    {std::string("\xfe\xff\0h\0i", 6), "", "hi"},
	    {std::string("h\0i\0\r\0\n\0", 8), "UTF-16LE", "hi"},
	    {"caf\xe9", "ISO-8859-1", "caf\xc3\xa9"},
	};

	for (const auto &c : cases)
	{
		std::string path = tree.file("f", c.data);
		metric_check check(key("vfs.file.contents", path, c.encoding));

		EXPECT_EQ(SUCCEED, check.ret) << check.msg();
		EXPECT_EQ(c.expected, check.text()) << c.encoding;
	}

	std::string path = tree.file("f", "x");

	EXPECT_EQ("Failed to convert from encoding NO-SUCH-CODE to utf8. Error: [22] Invalid argument.",
	          metric_check(key("vfs.file.contents", path, "NO-SUCH-CODE")).msg());
}

TEST_F(file_metrics, contents_refuses_files_above_sixteen_mebibytes)
{
	std::string data(16 * 1024 * 1024, 'a');
	std::string path = tree.file("exact", data);
	metric_check exact(key("vfs.file.contents", path));

	EXPECT_EQ(SUCCEED, exact.ret) << exact.msg();
	EXPECT_EQ(data.size(), exact.text().size());

	data += 'b';
	path = tree.file("larger", data);
	EXPECT_EQ("File is too large for this check.", metric_check(key("vfs.file.contents", path)).msg());
}

TEST_F(file_metrics, regexp_finds_the_first_match_in_the_line_range)
{
	std::string path = tree.file("f", "alpha 1\nbeta 2\r\ngamma 3\nbeta 4\n");
	const struct
	{
		std::string params;
		const char *regexp;
		uint64_t regmatch;
	} cases[] = {
	    {"beta", "beta 2", 1},
	    {"beta,,,,\\0!", "beta!", 1},
	    {"beta,,,,\\1", "", 1}, /* a group the expression lacks gives nothing */
	    {"\"(b\\w+) (\\d)\",,,,\"<\\2:\\1>\"", "<2:beta>", 1},
	    {"beta,,3", "beta 4", 1},
	    {"beta,,3,3", "", 0},
	    {"gamma,,3,3", "gamma 3", 1},
	    {"alpha,,2", "", 0},
	    {"2$", "beta 2", 1}, /* the carriage return is stripped before matching */
	    {"delta", "", 0},
	    {"(", "", 0}, /* an expression that does not compile matches nothing */
	    {"beta,,0,1", "", 0},
	};

	for (const auto &c : cases)
	{
		/* regmatch takes no output template: cut it from the parameters */
		std::string regmatch_params = c.params;
		size_t template_at = regmatch_params.find(",,,,");

		if (std::string::npos != template_at)
			regmatch_params.erase(template_at);

		metric_check regexp(key("vfs.file.regexp", path, c.params));

		EXPECT_EQ(SUCCEED, regexp.ret) << c.params << " " << regexp.msg();
		EXPECT_EQ(c.regexp, regexp.str()) << c.params;
		EXPECT_EQ(c.regmatch, metric_check(key("vfs.file.regmatch", path, regmatch_params)).ui64())
		    << regmatch_params;
	}
}

TEST_F(file_metrics, regexp_reads_wide_encodings)
{
	std::string path = tree.file("f", std::string("o\0n\0e\0\n\0t\0w\0o\0\n\0", 16));

	EXPECT_EQ("two", metric_check(key("vfs.file.regexp", path, "w,UTF-16LE")).str());
	EXPECT_EQ(1u, metric_check(key("vfs.file.regmatch", path, "^two$,UTF-16LE,2,2")).ui64());

	/* three bytes cannot be two-byte characters */
	path = tree.file("odd", std::string("a\0b", 3));
	EXPECT_EQ("Cannot read from file. Wrong encoding detected.",
	          metric_check(key("vfs.file.regexp", path, "a,UTF-16LE")).msg());
}

/* Lengths around the 64-byte blocks and their padding, the 16-byte and 64-byte steps of
 * the folded CRC, and the read buffer, and files several buffers long. */
void file_metrics::expect_checksums_of_the_system_tools()
{
	for (size_t len : {0, 1, 3, 55, 56, 63, 64, 65, 255, 256, 257, 16383, 16384, 16385, 100000, 131071,
	                   131072, 131073, 1048577})
	{
		std::string data = digest_test_bytes(len);
		std::string path = tree.file("f", data);

		EXPECT_EQ(tool_digest("md5sum", data), metric_check(key("vfs.file.md5sum", path)).str())
		    << len;
		EXPECT_EQ(tool_digest("md5sum", data), metric_check(key("vfs.file.cksum", path, "md5")).str())
		    << len;
		EXPECT_EQ(tool_digest("sha256sum", data),
		          metric_check(key("vfs.file.cksum", path, "sha256")).str())
		    << len;
		EXPECT_EQ(tool_digest("cksum", data),
		          std::to_string(metric_check(key("vfs.file.cksum", path)).ui64()))
		    << len;
		EXPECT_EQ(tool_digest("cksum", data),
		          std::to_string(metric_check(key("vfs.file.cksum", path, "crc32")).ui64()))
		    << len;
	}
}

TEST_F(file_metrics, checksums_agree_with_the_system_tools)
{
	expect_checksums_of_the_system_tools();

	EXPECT_EQ(4294967295u, metric_check(key("vfs.file.cksum", tree.file("empty", ""))).ui64());
	EXPECT_EQ(tool_digest("cksum", "abc"),
	          std::to_string(metric_check(key("vfs.file.cksum", tree.file("abc", "abc"))).ui64()));
}

/* the same values when the CPU's SHA and carry-less multiply instructions are left unused */
TEST_F(file_metrics, checksums_agree_with_the_system_tools_by_portable_code)
{
	struct portable_code
	{
		portable_code()
		{
			mvk_sha256_force_portable(1);
			mvk_crc32_force_portable(1);
		}
		~portable_code()
		{
			mvk_sha256_force_portable(0);
			mvk_crc32_force_portable(0);
		}
	} portable;

	EXPECT_EQ(0, mvk_sha256_accelerated());
	EXPECT_EQ(0, mvk_crc32_accelerated());
	expect_checksums_of_the_system_tools();
}

TEST_F(file_metrics, reading_stops_when_the_time_out_passes)
{
	std::string path = tree.file("f", "line\n");
	mvk_test::metric_settings no_time;

	/* any time spent at all is more than a Timeout of 0 */
	no_time.timeout = 0;
	mvk_test::register_metric_settings(no_time);

	for (const std::string &k :
	     {key("vfs.file.md5sum", path), key("vfs.file.cksum", path), key("vfs.file.contents", path),
	      key("vfs.file.regexp", path, "line"), key("vfs.file.size", path, "lines")})
	{
		EXPECT_EQ("Timeout while processing item.", metric_check(k).msg()) << k;
	}
}

/* The keys that read a file's data, with parameters that look at every line: the regexp
 * takes the fourth line and regmatch a word of the last. */
const char *const reading_keys[][2] = {
    {"vfs.file.contents", ""},          {"vfs.file.md5sum", ""},      {"vfs.file.cksum", "crc32"},
    {"vfs.file.cksum", "md5"},          {"vfs.file.cksum", "sha256"}, {"vfs.file.regmatch", "f.ve"},
    {"vfs.file.regexp", "\".*\",,4,4"}, {"vfs.file.size", "lines"},
};

/* the kind and value of an answer, or its message */
std::string answer(metric_check &check)
{
	if (ISSET_MSG(&check.result))
		return "message: " + check.msg();
	if (ISSET_UI64(&check.result))
		return "ui64: " + std::to_string(check.ui64());
	if (ISSET_TEXT(&check.result))
		return "text: " + check.text();
	if (ISSET_STR(&check.result))
		return "str: " + check.str();

	return "<none>";
}

double monotonic_seconds()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

/* A named pipe that a test holds open or feeds. */
struct fifo
{
	std::string path;
	int holder = -1;

	explicit fifo(const std::string &at) : path(at)
	{
		unlink(path.c_str());
		EXPECT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
	}

	~fifo()
	{
		if (-1 != holder)
			close(holder);
		unlink(path.c_str());
	}

	fifo(const fifo &) = delete;
	fifo &operator=(const fifo &) = delete;

	/* a writer that never writes: the pipe stays open and nothing comes */
	void hold()
	{
		holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
		EXPECT_NE(-1, holder);
	}

	/* ends whatever a stuck open or read of the pipe waits for: the holder goes, and a
	 * writer comes and goes at once */
	void release()
	{
		if (-1 != holder)
			close(holder);
		holder = -1;

		int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

		if (-1 != fd)
			close(fd);
	}
};

struct bounded_answer
{
	std::string text;
	double seconds;
	bool ended; /* within the limit, without help */
};

constexpr int fifo_timeout = 1;
/* far above the time-out: only a check that ignores it comes near */
constexpr int fifo_limit = fifo_timeout + 9;

/* The check runs on a thread of its own, so that a check stuck in the kernel fails the
 * test rather than hanging it: past the limit release() unblocks it and the late answer
 * is reported as not ended. */
template <typename R>
bounded_answer check_bounded(const std::string &key, R release)
{
	std::promise<void> done;
	std::future<void> ended = done.get_future();
	bounded_answer out = {"", 0.0, false};
	std::thread runner(
	    [&]
	    {
		    double begin = monotonic_seconds();
		    metric_check check(key);

		    out.text = answer(check);
		    out.seconds = monotonic_seconds() - begin;
		    done.set_value();
	    });

	out.ended = std::future_status::ready == ended.wait_for(std::chrono::seconds(fifo_limit));

	if (!out.ended)
		release();

	runner.join();

	return out;
}

class file_metrics_fifo : public file_metrics
{
      protected:
	void SetUp() override
	{
		file_metrics::SetUp();

		mvk_test::metric_settings short_time;

		short_time.timeout = fifo_timeout;
		mvk_test::register_metric_settings(short_time);
	}

	std::string reading_key(const char *const row[2], const std::string &path)
	{
		return key(row[0], path, row[1]);
	}
};

TEST_F(file_metrics_fifo, pipe_whose_writer_never_writes_times_out)
{
	for (const auto &row : reading_keys)
	{
		fifo pipe(tree.path("silent.fifo"));

		pipe.hold();

		std::string k = reading_key(row, pipe.path);
		bounded_answer got = check_bounded(k, [&] { pipe.release(); });

		EXPECT_TRUE(got.ended) << k << " still read after " << fifo_limit << " s";
		EXPECT_EQ("message: Timeout while processing item.", got.text) << k;
		/* it waited for the writer as long as the time-out allows */
		EXPECT_LE((double) fifo_timeout, got.seconds) << k;
	}
}

/* the check measures how long it has lasted, not what the wall clock says */
TEST_F(file_metrics_fifo, pipe_wait_ends_on_time_when_the_wall_clock_steps_back)
{
	fifo pipe(tree.path("stepped.fifo"));

	pipe.hold();

	std::thread step(
	    []
	    {
		    usleep(300000);
		    mvk_test::clock_script_shift(-3600);
	    });

	std::string k = key("vfs.file.contents", pipe.path);
	bounded_answer got = check_bounded(k, [&] { pipe.release(); });

	step.join();
	mvk_test::clock_script_reset();

	EXPECT_TRUE(got.ended) << k << " still waited after " << fifo_limit << " s";
	EXPECT_EQ("message: Timeout while processing item.", got.text);
}

TEST_F(file_metrics_fifo, pipe_without_writer_reads_as_an_empty_file)
{
	std::string empty = tree.file("empty", "");

	for (const auto &row : reading_keys)
	{
		fifo pipe(tree.path("unwritten.fifo"));
		std::string k = reading_key(row, pipe.path);
		metric_check expected(reading_key(row, empty));
		bounded_answer got = check_bounded(k, [&] { pipe.release(); });

		EXPECT_TRUE(got.ended) << k << " still open after " << fifo_limit << " s";
		/* the kernel says end of file at once: a check that waited for a writer would
		 * answer with the time-out */
		EXPECT_EQ(answer(expected), got.text) << k;
	}
}

TEST_F(file_metrics_fifo, pipe_answers_what_its_writer_wrote_before_closing)
{
	/* the CR LF of the second line falls between the two writes */
	const std::string first = "one\ntwo\r", second = "\nthree\nfour\nfive";
	std::string same = tree.file("same", first + second);

	for (const auto &row : reading_keys)
	{
		fifo pipe(tree.path("written.fifo"));
		/* a reader of our own keeps what was written in the pipe whenever the check
		 * opens it, even after the writer has gone */
		int keeper = open(pipe.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		int writer = open(pipe.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

		ASSERT_NE(-1, keeper);
		ASSERT_NE(-1, writer);
		ASSERT_EQ((ssize_t) first.size(), write(writer, first.data(), first.size()));

		/* the rest comes a little later, mostly while the check waits for it */
		std::thread late(
		    [&]
		    {
			    usleep(200000);
			    EXPECT_EQ((ssize_t) second.size(), write(writer, second.data(), second.size()));
			    close(writer);
		    });

		std::string k = reading_key(row, pipe.path);
		metric_check expected(reading_key(row, same));
		bounded_answer got = check_bounded(k, [&] { pipe.release(); });

		late.join();
		close(keeper);

		EXPECT_TRUE(got.ended) << k << " still read after " << fifo_limit << " s";
		EXPECT_EQ(answer(expected), got.text) << k;
	}
}

TEST_F(file_metrics_fifo, endless_device_times_out)
{
	for (const std::string &k :
	     {key("vfs.file.md5sum", "/dev/zero"), key("vfs.file.regmatch", "/dev/zero", "x")})
	{
		bounded_answer got = check_bounded(k, [] {});

		EXPECT_TRUE(got.ended) << k;
		EXPECT_EQ("message: Timeout while processing item.", got.text) << k;
	}
}

/* /proc/kmsg stats as an empty regular file, yet a blocking read of it waits until the
 * kernel logs something: every key that reads it ends with the time-out, whether or not
 * messages were pending (they are read, and then nothing more comes). The checks run in
 * a child, so that one stuck in the read ends with the child's alarm instead of hanging
 * the test. Reading the file takes the messages from the system's log reader, and only
 * root may. */
TEST_F(file_metrics_fifo, kernel_log_that_looks_regular_times_out)
{
	if (0 != geteuid())
	{
		GTEST_SKIP() << "reading /proc/kmsg needs root";
	}

	mvk_test::forked_result r = mvk_test::run_forked(
	    [&]()
	    {
		    /* as in the agent, so that a read the kernel lets wait in spite of the
		     * non-blocking descriptor (another reader took the record it was told of)
		     * ends at the check's time-out */
		    mvk_test::take_alarms_as_the_agent();

		    for (const auto &row : reading_keys)
		    {
			    std::string k = reading_key(row, "/proc/kmsg");
			    metric_check check(k);

			    mvk_log(LOG_LEVEL_WARNING, "%s => %s", k.c_str(), answer(check).c_str());
		    }

		    return 0;
	    },
	    LOG_LEVEL_WARNING);

	EXPECT_TRUE(r.exited_with(0)) << "status " << r.status << ": a check still read after 20 s";

	for (const auto &row : reading_keys)
	{
		std::string k = reading_key(row, "/proc/kmsg");

		/* a root that may not read the kernel log (a container) is refused at the open */
		if (0 <= r.find(k + " => message: Cannot open file: [1] Operation not permitted"))
			continue;

		EXPECT_LE(0, r.find(k + " => message: Timeout while processing item.")) << k;
	}
}

/* The kernel's ordinary files read as they always have through the non-blocking opener:
 * their size says 0 or a page, and the data comes at once. */
TEST_F(file_metrics, ordinary_proc_and_sys_files_read_as_before)
{
	char host[256] = "";
	std::string online;
	FILE *f;

	ASSERT_EQ(0, gethostname(host, sizeof(host) - 1));
	ASSERT_NE(nullptr, f = fopen("/sys/devices/system/cpu/online", "r"));
	for (int c; EOF != (c = fgetc(f)) && '\n' != c;)
		online += (char) c;
	fclose(f);

	const struct
	{
		std::string key;
		std::string expected;
	} cases[] = {
	    {"vfs.file.contents[/proc/sys/kernel/hostname]", std::string("text: ") + host},
	    {"vfs.file.contents[/proc/sys/kernel/ostype]", "text: Linux"},
	    {"vfs.file.md5sum[/proc/sys/kernel/ostype]", "str: 1b61f2a016f7478478fcb13130fcec7b"},
	    {"vfs.file.size[/proc/sys/kernel/ostype,lines]", "ui64: 1"},
	    {"vfs.file.regmatch[/proc/self/status,^Name:]", "ui64: 1"},
	    {"vfs.file.regexp[/proc/self/status,\"^Pid:\\s+([0-9]+)\",,,,\\1]",
	     "str: " + std::to_string(getpid())},
	    {"vfs.file.contents[/sys/devices/system/cpu/online]", "text: " + online},
	    {"vfs.file.regmatch[/sys/devices/system/cpu/online,\"^[0-9]\"]", "ui64: 1"},
	};

	for (const auto &c : cases)
	{
		metric_check check(c.key);

		EXPECT_EQ(c.expected, answer(check)) << c.key;
	}
}

/* the file is given to the test's own user and group, which needs no root; the names are
 * the ones the databases hold for them, as for any owner */
TEST_F(file_metrics, owner_answers_names_or_ids)
{
	std::string path = tree.file("f", "x");
	uid_t uid = geteuid();
	gid_t gid = getegid();

	ASSERT_EQ(0, chown(path.c_str(), uid, gid));

	const struct
	{
		const char *params;
		std::string expected;
	} cases[] = {
	    {"", user_name(uid)},
	    {"user,name", user_name(uid)},
	    {"user,id", std::to_string(uid)},
	    {"group", group_name(gid)},
	    {"group,name", group_name(gid)},
	    {"group,id", std::to_string(gid)},
	    {",id", std::to_string(uid)},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, metric_check(key("vfs.file.owner", path, c.params)).str()) << c.params;
}

/* ids without a database entry, on the link itself, not on the file it points to */
TEST_F(file_metrics, owner_without_a_name_answers_the_id)
{
	if (0 != geteuid())
		GTEST_SKIP() << "needs root to give a link to ids that have no name";

	std::string path = tree.file("f", "x");
	std::string link = tree.symlink("link", path);

	ASSERT_EQ(0, chown(path.c_str(), 0, 0));

	uid_t uid = 54321;
	gid_t gid = 54322;

	while (NULL != getpwuid(uid))
		uid++;
	while (NULL != getgrgid(gid))
		gid++;

	ASSERT_EQ(0, lchown(link.c_str(), uid, gid));
	EXPECT_EQ(std::to_string(uid), metric_check(key("vfs.file.owner", link, "user,name")).str());
	EXPECT_EQ(std::to_string(gid), metric_check(key("vfs.file.owner", link, "group,name")).str());
	EXPECT_EQ(std::to_string(uid), metric_check(key("vfs.file.owner", link, ",id")).str());
	EXPECT_EQ("root", metric_check(key("vfs.file.owner", path)).str());
}

TEST_F(file_metrics, permissions_show_four_octal_digits)
{
	const struct
	{
		mode_t mode;
		const char *expected;
	} cases[] = {{0644, "0644"}, {04755, "4755"}, {02711, "2711"}, {01777, "1777"}, {0, "0000"}};

	for (const auto &c : cases)
	{
		std::string path = tree.file("f", "x", c.mode);

		ASSERT_EQ(0, chmod(path.c_str(), c.mode));
		EXPECT_EQ(c.expected, metric_check(key("vfs.file.permissions", path)).str());
	}
}

TEST_F(file_metrics, get_describes_the_file_in_json)
{
	std::string path = tree.file("data.txt", "0123456789", 0640);
	mvk_test::flat_object info;

	ASSERT_EQ(0, chown(path.c_str(), geteuid(), getegid()));
	tree.times("data.txt", 1000000000, 1100000000);

	metric_check check(key("vfs.file.get", path));

	ASSERT_EQ(SUCCEED, check.ret) << check.msg();
	ASSERT_TRUE(mvk_test::parse_object(check.str(), &info)) << check.str();

	const std::vector<std::string> order = {"basename",
	                                        "pathname",
	                                        "dirname",
	                                        "type",
	                                        "user",
	                                        "group",
	                                        "permissions",
	                                        "uid",
	                                        "gid",
	                                        "size",
	                                        "time.access",
	                                        "time.modify",
	                                        "time.change",
	                                        "timestamp.access",
	                                        "timestamp.modify",
	                                        "timestamp.change"};

	EXPECT_EQ(order, info.order);
	EXPECT_EQ("data.txt", info["basename"]);
	EXPECT_EQ(path, info["pathname"]);
	EXPECT_EQ(tree.root, info["dirname"]);
	EXPECT_EQ("file", info["type"]);
	EXPECT_EQ(user_name(geteuid()), info["user"]);
	EXPECT_EQ(group_name(getegid()), info["group"]);
	EXPECT_EQ("0640", info["permissions"]);
	EXPECT_EQ(std::to_string(geteuid()), info["uid"]);
	EXPECT_EQ(std::to_string(getegid()), info["gid"]);
	EXPECT_EQ("10", info["size"]);
	EXPECT_EQ("1000000000", info["timestamp.access"]);
	EXPECT_EQ("1100000000", info["timestamp.modify"]);

	/* the printed times are local times with their offset */
	char expected[32];
	time_t modify = 1100000000;

	strftime(expected, sizeof(expected), "%Y-%m-%dT%T%z", localtime(&modify));
	EXPECT_EQ(expected, info["time.modify"]);
	EXPECT_TRUE(
	    std::regex_match(info["time.change"], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")));
}

TEST_F(file_metrics, get_reports_canonical_names)
{
	tree.dir("sub");
	tree.file("sub/f", "x");
	tree.symlink("link", "sub");

	char saved[4096];

	ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
	ASSERT_EQ(0, chdir(tree.root.c_str()));

	const struct
	{
		std::string path;
		std::string basename, pathname, dirname, type;
	} cases[] = {
	    {"sub/./f", "f", tree.path("sub/f"), tree.path("sub"), "file"},
	    {"sub/../sub//f", "f", tree.path("sub/f"), tree.path("sub"), "file"},
	    {"link", "link", tree.path("link"), tree.root, "sym"},
	    {tree.root + "/sub/", "sub", tree.path("sub"), tree.root, "dir"},
	    {"/", "/", "/", "/", "dir"},
	    {"/etc/../../etc", "etc", "/etc", "/", "dir"},
	    {"/dev/null", "null", "/dev/null", "/dev", "cdev"},
	};

	for (const auto &c : cases)
	{
		metric_check check(key("vfs.file.get", c.path));
		mvk_test::flat_object info;

		ASSERT_TRUE(mvk_test::parse_object(check.str(), &info)) << c.path << " " << check.msg();
		EXPECT_EQ(c.basename, info["basename"]) << c.path;
		EXPECT_EQ(c.pathname, info["pathname"]) << c.path;
		EXPECT_EQ(c.dirname, info["dirname"]) << c.path;
		EXPECT_EQ(c.type, info["type"]) << c.path;
	}

	ASSERT_EQ(0, chdir(saved));
}
} // namespace
