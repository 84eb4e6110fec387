/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/cfg.h"

#include "common/common.h"
#include "common/str.h"
#include "tests/support/log_capture.h"
#include "tests/support/pseudo_fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
void write_file(const std::string &path, const std::string &text)
{
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream out(path, std::ios::binary | std::ios::trunc);

	out << text;
}

/* destinations of every row kind, reset for each parse */
struct values
{
	int number = 0;
	uint64_t big = 0;
	char *text = NULL;
	char *list = NULL;
	char **multi = NULL;
	int custom_calls = 0;
} v;

std::vector<std::string> custom_seen;

int parse_custom(const char *value, const mvk_cfg_param_t *row)
{
	v.custom_calls++;
	custom_seen.push_back(std::string(row->name) + "=" + value);

	return 0 == strcmp(value, "bad") ? 1 : 0;
}

mvk_cfg_parse_func_t custom_func = parse_custom;

int mandatory_number = 0;

const mvk_cfg_param_t table[] = {
    {"Number", &v.number, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1, 1048576},
    {"Unbounded", &v.number, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 0, 0},
    {"Big", &v.big, MVK_CFG_TYPE_UINT64, MVK_CFG_PARM_OPT, 0, 0},
    {"Text", &v.text, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
    {"List", &v.list, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
    {"Multi", &v.multi, MVK_CFG_TYPE_MULTISTRING, MVK_CFG_PARM_OPT, 0, 0},
    {"Custom", &custom_func, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
    {"Other", &custom_func, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
    {"Anything", NULL, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
    {NULL, NULL, 0, 0, 0, 0},
};

const mvk_cfg_param_t mandatory_table[] = {
    {"Needed", &mandatory_number, MVK_CFG_TYPE_INT, MVK_CFG_PARM_MAND, 0, 0},
    {NULL, NULL, 0, 0, 0, 0},
};

std::string multi_values()
{
	std::string out;

	for (int i = 0; NULL != v.multi && NULL != v.multi[i]; i++)
		out += std::string(i ? "," : "") + v.multi[i];

	return out;
}

class CfgTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/movrik_cfg.XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		main_path = dir + "/agent.conf";
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_init_library_cfg(MVK_PROGRAM_TYPE_AGENTD, main_path.c_str());
		reset();
	}

	void TearDown() override
	{
		reset();
		std::filesystem::remove_all(dir);
	}

	void reset()
	{
		mvk_free(v.text);
		mvk_free(v.list);
		if (NULL != v.multi)
			mvk_strarr_free(&v.multi);
		v = values();
		mvk_strarr_init(&v.multi);
		custom_seen.clear();
		mandatory_number = 0;
	}

	/* parses the main file without exiting; returns the result and what went to stderr */
	int parse(std::string *err, int strict = MVK_CFG_STRICT, const mvk_cfg_param_t *cfg = table,
	          int optional = MVK_CFG_FILE_REQUIRED, const char *path = nullptr)
	{
		testing::internal::CaptureStderr();
		int ret = mvk_parse_cfg_file(nullptr != path ? path : main_path.c_str(), cfg, optional,
		                             strict, MVK_CFG_NO_EXIT_FAILURE);
		*err = testing::internal::GetCapturedStderr();

		return ret;
	}

	std::string dir, main_path;
};

std::string error_line(const std::string &text)
{
	return "movrik_test [" + std::to_string(getpid()) + "]: " + text + "\n";
}

TEST_F(CfgTest, error_texts_of_bad_files)
{
	const std::string line2049(2049, 'x');
	static const struct
	{
		const char *name;
		std::string content;
		int strict;
		std::string expected; /* with %s for the main path */
	} cases[] = {
	    {"no equals sign", "# comment\n\nJustAWord\n", MVK_CFG_STRICT,
	     "invalid entry \"JustAWord\" (not following \"parameter=value\" notation) in config file "
	     "\"%s\", line 3"},
	    {"unknown in strict mode", "Text=a\nNoSuchKey=1\n", MVK_CFG_STRICT,
	     "unknown parameter \"NoSuchKey\" in config file \"%s\", line 2"},
	    {"number above its bound", "Number=2M\n", MVK_CFG_STRICT,
	     "wrong value of \"Number\" in config file \"%s\", line 1"},
	    {"number below its bound", "Number=0\n", MVK_CFG_STRICT,
	     "wrong value of \"Number\" in config file \"%s\", line 1"},
	    {"lower-case suffix", "Number=1k\n", MVK_CFG_STRICT,
	     "wrong value of \"Number\" in config file \"%s\", line 1"},
	    {"empty number", "Big=\n", MVK_CFG_STRICT,
	     "wrong value of \"Big\" in config file \"%s\", line 1"},
	    {"int without bound above INT_MAX", "Unbounded=2147483648\n", MVK_CFG_STRICT,
	     "wrong value of \"Unbounded\" in config file \"%s\", line 1"},
	    {"int without bound wrapping", "Unbounded=4G\n", MVK_CFG_STRICT,
	     "wrong value of \"Unbounded\" in config file \"%s\", line 1"},
	    {"custom rejection", "Custom=bad\n", MVK_CFG_STRICT,
	     "wrong value of \"Custom\" in config file \"%s\", line 1"},
	    {"non-UTF-8 line", "Text=caf\xc3\n", MVK_CFG_STRICT,
	     "non-UTF-8 character at line 1 \"Text=caf\xc3\" in config file \"%s\""},
	    {"line too long", "Text=a\n" + line2049 + "\n", MVK_CFG_STRICT,
	     "line 2 exceeds 2048 byte length limit in config file \"%s\""},
	    {"line too long before CR LF", line2049 + "\r\n", MVK_CFG_NOT_STRICT,
	     "line 1 exceeds 2048 byte length limit in config file \"%s\""},
	    {"last line too long", line2049, MVK_CFG_NOT_STRICT,
	     "line 1 exceeds 2048 byte length limit in config file \"%s\""},
	    {"glob not last", "Include=/etc/*/a.conf\n", MVK_CFG_STRICT,
	     "/etc/*/a.conf: glob pattern should be the last component of the path"},
	    {"glob not absolute", "Include=*.conf\n", MVK_CFG_STRICT, "*.conf: path should be absolute"},
	    {"missing include", "Include=/nonexistent/movrik.conf\n", MVK_CFG_STRICT,
	     "/nonexistent/movrik.conf: [2] No such file or directory"},
	};

	for (const auto &c : cases)
	{
		std::string err, expected = c.expected;
		size_t at = expected.find("%s");

		if (std::string::npos != at)
			expected.replace(at, 2, main_path);

		reset();
		write_file(main_path, c.content);
		EXPECT_EQ(FAIL, parse(&err, c.strict)) << c.name;
		EXPECT_EQ(error_line(expected), err) << c.name;
	}
}

TEST_F(CfgTest, values_of_every_row_kind)
{
	const std::string line2048 = "Text=" + std::string(2048 - 5, 'y');
	std::string err;

	write_file(main_path, "  Number = 1K\n"
	                      "Big=2T\n"
	                      "Unbounded=2147483647\n"
	                      "\tText\t=  value # not a comment  \r\n"
	                      "List = a , b ,c\n"
	                      "Multi=one\n"
	                      "# caf\xc3 in a comment is not checked\n"
	                      "Multi=two=2\n"
	                      "Custom=first\n"
	                      "Other=second\n"
	                      "Anything=whatever\n"
	                      "Unknown=ignored\n");
	ASSERT_EQ(SUCCEED, parse(&err, MVK_CFG_NOT_STRICT)) << err;
	EXPECT_EQ("", err);

	EXPECT_EQ(2147483647, v.number);
	EXPECT_EQ(2 * MVK_TEBIBYTE, v.big);
	EXPECT_STREQ("value # not a comment", v.text);
	EXPECT_STREQ("a,b,c", v.list);
	EXPECT_EQ("one,two=2", multi_values());
	EXPECT_EQ((std::vector<std::string>{"Custom=first", "Other=second"}), custom_seen);

	reset();
	write_file(main_path, "Number=1K\nText=\n" + line2048 + "\n" + line2048 + "\r\n" + line2048);
	ASSERT_EQ(SUCCEED, parse(&err)) << err;
	EXPECT_EQ(1024, v.number);
	EXPECT_EQ(std::string(2048 - 5, 'y'), v.text);
}

TEST_F(CfgTest, later_value_wins_and_earlier_values_stay_after_error)
{
	std::string err;

	write_file(main_path, "Text=first\nText=second\nNumber=5\nNumber=x\nText=never\n");
	EXPECT_EQ(FAIL, parse(&err));
	EXPECT_STREQ("second", v.text);
	EXPECT_EQ(5, v.number);
}

TEST_F(CfgTest, mandatory_and_optional_main_file)
{
	std::string err;

	write_file(main_path, "Other=1\n");
	EXPECT_EQ(FAIL, parse(&err, MVK_CFG_NOT_STRICT, mandatory_table));
	EXPECT_EQ(error_line("missing mandatory parameter \"Needed\" in config file \"" + main_path + "\""),
	          err);

	write_file(main_path, "Needed=3\n");
	EXPECT_EQ(SUCCEED, parse(&err, MVK_CFG_STRICT, mandatory_table));
	EXPECT_EQ(3, mandatory_number);

	mandatory_number = 0;
	const std::string missing = dir + "/missing.conf";

	EXPECT_EQ(SUCCEED,
	          parse(&err, MVK_CFG_STRICT, mandatory_table, MVK_CFG_FILE_OPTIONAL, missing.c_str()));
	EXPECT_EQ("", err);
	EXPECT_EQ(FAIL, parse(&err, MVK_CFG_STRICT, mandatory_table, MVK_CFG_FILE_REQUIRED, missing.c_str()));
	EXPECT_EQ(error_line("cannot open config file \"" + missing + "\": [2] No such file or directory"),
	          err);
}

TEST_F(CfgTest, error_ends_the_process_unless_told_not_to)
{
	write_file(main_path, "Number=0\n");
	EXPECT_EXIT(mvk_parse_cfg_file(main_path.c_str(), table, MVK_CFG_FILE_REQUIRED, MVK_CFG_STRICT,
	                               MVK_CFG_EXIT_FAILURE),
	            ::testing::ExitedWithCode(1), "wrong value of \"Number\"");
}

/* each file of a directory adds its own name, so the order of reading shows */
TEST_F(CfgTest, include_forms_and_masks)
{
	const std::string d = dir + "/agent.d";

	write_file(d + "/b.conf", "Multi=b.conf\n");
	write_file(d + "/a.conf", "Multi=a.conf\n");
	write_file(d + "/c.txt", "Multi=c.txt\n");
	write_file(d + "/ab.conf.bak", "Multi=ab.conf.bak\n");
	write_file(d + "/abc", "Multi=abc\n");
	std::filesystem::create_directory(d + "/sub.conf");
	write_file(d + "/sub.conf/deep.conf", "Multi=deep\n");

	static const struct
	{
		std::string include;
		std::string expected;
	} cases[] = {
	    {d, "a.conf,ab.conf.bak,abc,b.conf,c.txt"},
	    {d + "/", "a.conf,ab.conf.bak,abc,b.conf,c.txt"},
	    {d + "///", "a.conf,ab.conf.bak,abc,b.conf,c.txt"},
	    {d + "/*.conf", "a.conf,b.conf"},
	    {d + "/a*", "a.conf,ab.conf.bak,abc"},
	    {d + "/*b*", "ab.conf.bak,abc,b.conf"},
	    {d + "/a*c", "abc"},
	    {d + "/a*.*.*", "ab.conf.bak"},
	    {d + "/*.txt*", "c.txt"},
	    {d + "/*", "a.conf,ab.conf.bak,abc,b.conf,c.txt"},
	    {d + "/b.conf", "b.conf"},
	    {"agent.d/*.conf", "a.conf,b.conf"},
	    {"agent.d/c.txt", "c.txt"},
	};

	for (const auto &c : cases)
	{
		std::string err;

		reset();
		write_file(main_path, "Include=" + c.include + "\n");
		EXPECT_EQ(SUCCEED, parse(&err)) << c.include << ": " << err;
		EXPECT_EQ(c.expected, multi_values()) << c.include;
	}
}

TEST_F(CfgTest, directory_files_are_read_in_name_order)
{
	const std::string d = dir + "/conf.d";
	std::string err;

	/* made in the reverse of name order */
	for (const char *name : {"30-last.conf", "20-middle.conf", "10-first.conf"})
		write_file(d + "/" + name, std::string("Text=") + name + "\n");

	write_file(main_path, "Include=" + d + "\n");
	ASSERT_EQ(SUCCEED, parse(&err)) << err;
	EXPECT_STREQ("30-last.conf", v.text);
}

TEST_F(CfgTest, include_refusals)
{
	const std::string file = dir + "/a.conf";

	write_file(file, "Text=x\n");

	static const struct
	{
		std::string include;
		std::string expected;
	} cases[] = {
	    {file + "/", file + "/: base path is not a directory"},
	    {file + "/*.conf", file + "/*.conf: base path is not a directory"},
	    {dir + "/nothere/*.conf", dir + "/nothere: [2] No such file or directory"},
	};

	for (const auto &c : cases)
	{
		std::string err;

		write_file(main_path, "Include=" + c.include + "\n");
		EXPECT_EQ(FAIL, parse(&err)) << c.include;
		EXPECT_EQ(error_line(c.expected), err) << c.include;
	}

	/* an error in an included file is the including file's error */
	std::string err;

	write_file(dir + "/bad/x.conf", "Nope=1\n");
	write_file(main_path, "Include=" + dir + "/bad\nText=after\n");
	EXPECT_EQ(FAIL, parse(&err));
	EXPECT_EQ(error_line("unknown parameter \"Nope\" in config file \"" + dir + "/bad/x.conf\", line 1"),
	          err);
	EXPECT_EQ(nullptr, v.text);
}

/* a literal with the NUL bytes inside it */
template <size_t N>
std::string bytes(const char (&text)[N])
{
	return std::string(text, N - 1);
}

/* Whatever sits at a configuration path, the parser neither blocks on it nor reads it as
 * an empty file: a FIFO without a writer or a directory named as a file is refused with the
 * reason, a kernel file before any byte of it is read, and in an included directory only
 * regular files are read. */
TEST_F(CfgTest, special_files_and_bytes_are_refused_with_the_reason)
{
	const std::string fifo = dir + "/pipe.conf", d = dir + "/agent.d",
	                  kernel = "cannot read config file \"%s\": it cannot be read without waiting";
	const struct
	{
		const char *name;
		std::string path; /* empty: the main file */
		std::string content;
		int optional;
		int ret;
		std::string expected; /* with %s for the path parsed */
		const char *multi;
	} cases[] = {
	    {"directory as the file", d, "", MVK_CFG_FILE_REQUIRED, FAIL,
	     "cannot open config file \"%s\": [21] Is a directory", ""},
	    {"directory as an optional file", d, "", MVK_CFG_FILE_OPTIONAL, FAIL,
	     "cannot open config file \"%s\": [21] Is a directory", ""},
	    {"FIFO as the file", fifo, "", MVK_CFG_FILE_REQUIRED, FAIL,
	     "cannot open config file \"%s\": not a regular file", ""},
	    {"FIFO as an optional file", fifo, "", MVK_CFG_FILE_OPTIONAL, FAIL,
	     "cannot open config file \"%s\": not a regular file", ""},
	    {"FIFO as an Include", "", "Multi=main\nInclude=" + fifo + "\nMulti=after\n",
	     MVK_CFG_FILE_REQUIRED, FAIL, "cannot open config file \"" + fifo + "\": not a regular file",
	     "main"},
	    {"FIFO, directory and kernel file inside an included directory", "", "Include=" + d + "\n",
	     MVK_CFG_FILE_REQUIRED, SUCCEED, "", "a.conf,b.conf"},
	    {"FIFO, directory and kernel file matching an Include mask", "", "Include=" + d + "/*.conf\n",
	     MVK_CFG_FILE_REQUIRED, SUCCEED, "", "a.conf,b.conf"},
	    /* kernel files any user may open, each refused before it is read: the parser that
	     * read them met line after line that is no entry, or a read that always fails */
	    {"kernel file as the file", "/proc/self/status", "", MVK_CFG_FILE_REQUIRED, FAIL, kernel, ""},
	    {"kernel file as an optional file", "/sys/devices/system/cpu/online", "", MVK_CFG_FILE_OPTIONAL,
	     FAIL, kernel, ""},
	    {"kernel file whose read fails", "/proc/self/mem", "", MVK_CFG_FILE_REQUIRED, FAIL, kernel, ""},
	    {"kernel file as an Include", "", "Multi=main\nInclude=/proc/self/status\nMulti=after\n",
	     MVK_CFG_FILE_REQUIRED, FAIL,
	     "cannot read config file \"/proc/self/status\": it cannot be read without waiting", "main"},
	    {"NUL byte on line 3", "", bytes("Multi=1\n# comment\nMulti=2\0tail\nMulti=3\n"),
	     MVK_CFG_FILE_REQUIRED, FAIL, "NUL byte at line 3 in config file \"%s\"", "1"},
	    {"NUL byte in a comment", "", bytes("#\0\n"), MVK_CFG_FILE_REQUIRED, FAIL,
	     "NUL byte at line 1 in config file \"%s\"", ""},
	    {"NUL byte on a last line without line end", "", bytes("Multi=1\nMulti=2\0c"),
	     MVK_CFG_FILE_REQUIRED, FAIL, "NUL byte at line 2 in config file \"%s\"", "1"},
	};

	write_file(d + "/a.conf", "Multi=a.conf\n");
	write_file(d + "/b.conf", "Multi=b.conf\n");
	std::filesystem::create_directory(d + "/dir.conf");
	ASSERT_EQ(0, mkfifo((d + "/fifo.conf").c_str(), 0600));
	ASSERT_EQ(0, symlink("/proc/self/status", (d + "/kernel.conf").c_str()));
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

	/* a parser stuck on a FIFO ends the test rather than hanging it */
	alarm(60);

	for (const auto &c : cases)
	{
		const std::string path = c.path.empty() ? main_path : c.path;
		std::string err, expected = c.expected;
		size_t at = expected.find("%s");

		if (std::string::npos != at)
			expected.replace(at, 2, path);

		reset();
		if (c.path.empty())
			write_file(main_path, c.content);

		EXPECT_EQ(c.ret, parse(&err, MVK_CFG_STRICT, table, c.optional, path.c_str())) << c.name;
		EXPECT_EQ(expected.empty() ? "" : error_line(expected), err) << c.name;
		EXPECT_EQ(c.multi, multi_values()) << c.name;
	}

	alarm(0);
}

/* A read that fails on an ordinary file is reported with its reason. A watcher that may
 * grant or deny each read of a file (fanotify, for root only) denies every one. */
TEST_F(CfgTest, read_that_fails_is_reported_with_its_reason)
{
	if (0 != geteuid())
	{
		GTEST_SKIP() << "denying a read with fanotify needs root";
	}

	std::string err;
	int group;

	write_file(main_path, "Multi=1\n");

	if (-1 == (group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY)) ||
	    0 != fanotify_mark(group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, main_path.c_str()))
	{
		GTEST_SKIP() << "this kernel lets no watcher deny reads: " << strerror(errno);
	}

	std::atomic<bool> parsed(false);
	std::thread watcher(
	    [group, &parsed]()
	    {
		    struct pollfd pfd = {group, POLLIN, 0};

		    while (!parsed)
		    {
			    struct fanotify_event_metadata event;

			    if (0 < poll(&pfd, 1, 100) &&
			        (ssize_t) sizeof(event) <= read(group, &event, sizeof(event)))
			    {
				    struct fanotify_response deny = {event.fd, FAN_DENY};

				    if (sizeof(deny) != (size_t) write(group, &deny, sizeof(deny)))
					    break;

				    close(event.fd);
			    }
		    }
	    });

	/* a watcher that never answers ends the test rather than hanging it */
	alarm(60);
	EXPECT_EQ(FAIL, parse(&err));
	alarm(0);
	parsed = true;
	watcher.join();
	close(group);

	EXPECT_EQ(error_line("cannot read config file \"" + main_path + "\": [1] Operation not permitted"),
	          err);
	EXPECT_EQ("", multi_values());
}

/* /proc/kmsg stats as an empty regular file, yet a read of it takes each kernel message it
 * returns from the system's log reader, and one with none pending waits until the kernel
 * logs something: as the file and as an Include it is refused before any message is read.
 * A message of the test's own is pending, which a parser that read would quote as a wrong
 * entry. Only root may read the kernel log. */
TEST_F(CfgTest, kernel_log_is_refused_without_waiting)
{
	if (0 != geteuid())
	{
		GTEST_SKIP() << "reading /proc/kmsg needs root";
	}

	const std::string kmsg = "/proc/kmsg",
	                  refused = error_line("cannot read config file \"/proc/kmsg\": it cannot be "
	                                       "read without waiting");
	const struct
	{
		const char *name;
		std::string path; /* empty: the main file */
		std::string content;
		const char *multi;
	} cases[] = {
	    {"kernel log as the file", kmsg, "", ""},
	    {"kernel log as an Include", "", "Multi=main\nInclude=" + kmsg + "\nMulti=after\n", "main"},
	};

	/* a parser stuck in the read ends the test rather than hanging it */
	alarm(60);

	for (const auto &c : cases)
	{
		std::string err;
		int writer = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);

		if (-1 != writer)
		{
			EXPECT_LT(0, write(writer, "movrik cfg test\n", 16));
			close(writer);
		}

		reset();
		if (c.path.empty())
			write_file(main_path, c.content);

		EXPECT_EQ(FAIL, parse(&err, MVK_CFG_STRICT, table, MVK_CFG_FILE_REQUIRED,
		                      c.path.empty() ? main_path.c_str() : c.path.c_str()))
		    << c.name;

		if (std::string::npos != err.find("cannot open config file \"/proc/kmsg\": [1] "))
			continue; /* a root that may not read the kernel log (a container) */

		EXPECT_EQ(refused, err) << c.name;
		EXPECT_EQ(c.multi, multi_values()) << c.name;
	}

	alarm(0);
}

/* The files of tracefs, debugfs and cgroup look regular and report size 0 as those of
 * /proc do: each is refused as the file before it is read. */
TEST_F(CfgTest, tracing_debugging_and_cgroup_files_are_refused_without_reading)
{
	const std::vector<mvk_test::pseudo_file> files = mvk_test::tracing_and_cgroup_files();
	const std::string missing = mvk_test::missing_reasons(files);

	for (const mvk_test::pseudo_file &f : files)
	{
		std::string err;

		if (f.path.empty())
			continue;

		reset();
		EXPECT_EQ(FAIL, parse(&err, MVK_CFG_STRICT, table, MVK_CFG_FILE_REQUIRED, f.path.c_str()))
		    << f.path;
		EXPECT_EQ(error_line("cannot read config file \"" + f.path +
		                     "\": it cannot be read without waiting"),
		          err);
	}

	if (!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
}

/* level N includes level N + 1; the main file is level 1 */
void write_chain(const std::string &dir, int levels)
{
	for (int i = 1; i < levels; i++)
	{
		write_file(dir + "/level" + std::to_string(i) + ".conf",
		           "Multi=" + std::to_string(i) + "\nInclude=" + dir + "/level" +
		               std::to_string(i + 1) + ".conf\n");
	}

	write_file(dir + "/level" + std::to_string(levels) + ".conf",
	           "Multi=" + std::to_string(levels) + "\n");
}

TEST_F(CfgTest, include_depth_and_recursion)
{
	std::string err;

	write_chain(dir + "/ok", 10);
	EXPECT_EQ(SUCCEED, parse(&err, MVK_CFG_STRICT, table, MVK_CFG_FILE_REQUIRED,
	                         (dir + "/ok/level1.conf").c_str()))
	    << err;
	EXPECT_EQ("1,2,3,4,5,6,7,8,9,10", multi_values());

	reset();
	write_chain(dir + "/deep", 11);
	EXPECT_EQ(FAIL, parse(&err, MVK_CFG_STRICT, table, MVK_CFG_FILE_REQUIRED,
	                      (dir + "/deep/level1.conf").c_str()));
	EXPECT_EQ(error_line("Recursion detected! Skipped processing of '" + dir + "/deep/level11.conf'."),
	          err);
	EXPECT_EQ("1,2,3,4,5,6,7,8,9,10", multi_values());

	reset();
	write_file(main_path, "Multi=self\nInclude=" + main_path + "\n");
	EXPECT_EQ(FAIL, parse(&err));
	EXPECT_EQ(error_line("Recursion detected! Skipped processing of '" + main_path + "'."), err);
	EXPECT_EQ("self,self,self,self,self,self,self,self,self,self", multi_values());
}

TEST_F(CfgTest, feature_checks)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(SUCCEED, mvk_check_cfg_feature_int("TLSConnect", 0, "TLS support"));
	EXPECT_EQ(SUCCEED, mvk_check_cfg_feature_str("TLSCAFile", NULL, "TLS support"));
	EXPECT_EQ(FAIL, mvk_check_cfg_feature_str("TLSCAFile", "/ca", "TLS support"));
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(
	    error_line(
	        "\"TLSCAFile\" configuration parameter cannot be used: Movrik agent was compiled without "
	        "TLS support"),
	    err);
}

struct destinations
{
	std::vector<std::string> seen;
};

int collect_destination(mvk_vector_addr_ptr_t *addrs, mvk_vector_str_t *hostnames, void *data)
{
	std::string text;

	EXPECT_EQ(nullptr, hostnames);

	for (int i = 0; i < addrs->values_num; i++)
	{
		text += std::string(i ? ";" : "") + addrs->values[i]->ip + ":" +
		        std::to_string(addrs->values[i]->port);
		EXPECT_EQ(0u, addrs->values[i]->revision);
	}

	((destinations *) data)->seen.push_back(text);

	return 0;
}

TEST(CfgAddresses, destination_lists)
{
	static const struct
	{
		const char *list;
		int ret;
		std::vector<std::string> destinations;
		const char *error;
		const char *left_text;
	} cases[] = {
	    {"a;b,c", SUCCEED, {"a:10051;b:10051", "c:10051"}, NULL, "a;b,c"},
	    {"host:70000", FAIL, {}, "address \"host:70000\" is invalid", "host:70000"},
	    {"host:", FAIL, {}, "address \"host:\" is invalid", "host:"},
	    {"127.0.0.1:10052;srv.example", SUCCEED, {"127.0.0.1:10052;srv.example:10051"}, NULL, NULL},
	    {"a,a", FAIL, {"a:10051"}, "address \"a\" specified more than once", "a,a"},
	    {"a;b;b", FAIL, {}, "address \"b\" specified more than once", "a;b;b"},
	    {"a:1;a:2", SUCCEED, {"a:1;a:2"}, NULL, NULL},
	    {"a; b", FAIL, {}, "address \" b\" is invalid", "a; b"},
	    {"a;;b", FAIL, {}, "address \"\" is invalid", "a;;b"},
	    {"a,b,", FAIL, {"a:10051", "b:10051"}, "address \"\" is invalid", "a,b,"},
	    {"a,b;-bad,c", FAIL, {"a:10051"}, "address \"-bad\" is invalid", "a,b;-bad"},
	};

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);

	for (const auto &c : cases)
	{
		destinations d;
		char *error = NULL;
		std::vector<char> text(c.list, c.list + strlen(c.list) + 1);

		EXPECT_EQ(c.ret, mvk_set_data_destination_hosts(text.data(), 10051, "ServerActive",
		                                                collect_destination, NULL, &d, &error))
		    << c.list;
		EXPECT_EQ(c.destinations, d.seen) << c.list;

		if (NULL == c.error)
			EXPECT_EQ(nullptr, error) << c.list;
		else
		{
			EXPECT_STREQ(
			    ("error parsing the \"ServerActive\" parameter: " + std::string(c.error)).c_str(),
			    error)
			    << c.list;
		}

		if (NULL != c.left_text)
		{
			EXPECT_STREQ(c.left_text, text.data()) << c.list;
		}

		free(error);
	}
}

TEST(CfgAddresses, copy_keeps_every_field)
{
	mvk_vector_addr_ptr_t from, to;
	mvk_addr_t a = {(char *) "server", 10051, 7};

	mvk_vector_addr_ptr_create(&from);
	mvk_vector_addr_ptr_create(&to);
	mvk_vector_addr_ptr_append(&from, &a);

	mvk_addr_copy(&to, &from);
	mvk_addr_copy(&to, &from);

	ASSERT_EQ(2, to.values_num);
	EXPECT_NE(a.ip, to.values[0]->ip);
	EXPECT_STREQ("server", to.values[1]->ip);
	EXPECT_EQ(10051, to.values[1]->port);
	EXPECT_EQ(7u, to.values[1]->revision);

	mvk_vector_addr_ptr_clear_ext(&to, mvk_addr_free);
	mvk_vector_addr_ptr_destroy(&to);
	mvk_vector_addr_ptr_destroy(&from);
}
} // namespace
