/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/log_sink.h"

#include "common/common.h"
#include "runtime/log.h"
#include "runtime/mutex.h"

#include "tests/support/private_mounts.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <regex>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char *progname()
{
	return "movrik_test";
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;

	ss << in.rdbuf();

	return ss.str();
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);

	out << text;
}

ino_t inode_of_fd(int fd)
{
	struct stat sb;

	return 0 == fstat(fd, &sb) ? sb.st_ino : 0;
}

ino_t inode_of(const std::string &path)
{
	struct stat sb;

	return 0 == stat(path.c_str(), &sb) ? sb.st_ino : 0;
}

/* the environment update acts at most once a second of the time it is given */
double env_clock = 1000;

void update_env()
{
	env_clock += 2;
	__mvk_update_env(env_clock);
}

/* Each test has its own directory, semaphore set and copies of the test's standard
 * streams: rotation re-points them at the log file, and they must come back. */
class LogSinkTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/movrik_log_sink.XXXXXX";
		char *error = NULL;

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		log_path = dir + "/agent.log";
		ASSERT_EQ(SUCCEED, mvk_locks_create(&error)) << error;

		fflush(stdout);
		fflush(stderr);
		for (int fd = 0; fd < 3; fd++)
			saved[fd] = dup(fd);

		mvk_init_library_common(mvk_log_impl, progname, NULL);
	}

	void TearDown() override
	{
		mvk_close_log();
		restore_stdio();
		for (int fd = 0; fd < 3; fd++)
			close(saved[fd]);
		mvk_locks_destroy();
		MVK_SEM_LIST_ID = -1;
		CONFIG_SYSLOG_FACILITY = NULL;
		std::filesystem::remove_all(dir);
	}

	void restore_stdio()
	{
		fflush(stdout);
		fflush(stderr);
		for (int fd = 0; fd < 3; fd++)
			dup2(saved[fd], fd);
	}

	/* points a standard stream at a file of the test's own */
	void capture_fd(int fd, const std::string &path)
	{
		int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

		fflush(stdout);
		fflush(stderr);
		dup2(f, fd);
		close(f);
	}

	int open_log(int type, const std::string &path, int size, std::string *error_text = nullptr)
	{
		mvk_log_parameters_t params = {(char *) path.c_str(), (char *) "", type, size};
		char *error = NULL;
		int ret = mvk_open_log(&params, LOG_LEVEL_DEBUG, "movrik_test", NULL, &error);

		if (nullptr != error_text)
			*error_text = NULL != error ? error : "";
		free(error);

		return ret;
	}

	std::string dir, log_path;
	int saved[3];
};

TEST_F(LogSinkTest, file_line_has_pid_date_time_and_message)
{
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));

	struct stat sb;
	ASSERT_EQ(0, stat(log_path.c_str(), &sb));
	EXPECT_EQ(0640u, sb.st_mode & 0777);

	mvk_log(LOG_LEVEL_WARNING, "hello %d", 5);
	mvk_log(LOG_LEVEL_TRACE, "not at debug level");

	std::string text = read_file(log_path);
	std::smatch m;

	ASSERT_TRUE(
	    std::regex_match(text, m, std::regex("( *([0-9]+)):[0-9]{8}:[0-9]{6}\\.[0-9]{3} hello 5\n")))
	    << text;
	EXPECT_EQ(6u, m[1].length());
	EXPECT_EQ(std::to_string(getpid()), m[2].str());
}

TEST_F(LogSinkTest, long_message_is_written_whole_to_the_file)
{
	std::string big(70000, 'x');

	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));
	mvk_log(LOG_LEVEL_WARNING, "%s", big.c_str());

	EXPECT_NE(std::string::npos, read_file(log_path).find(big + "\n"));
}

TEST_F(LogSinkTest, rotates_only_past_the_size_and_replaces_old_file)
{
	const std::string old_path = log_path + ".old";

	write_file(log_path, std::string(MVK_MEBIBYTE, 'a'));
	write_file(old_path, "stale\n");
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 1));

	mvk_log(LOG_LEVEL_WARNING, "first");
	restore_stdio();
	EXPECT_EQ("stale\n", read_file(old_path)) << "exactly the limit does not rotate";

	mvk_log(LOG_LEVEL_WARNING, "second");
	ino_t out_inode = inode_of_fd(STDOUT_FILENO);
	restore_stdio();

	std::string old_text = read_file(old_path), text = read_file(log_path);

	EXPECT_EQ(std::string::npos, old_text.find("stale"));
	EXPECT_NE(std::string::npos, old_text.find(" first\n"));
	EXPECT_EQ(std::string::npos, text.find("first"));
	EXPECT_NE(std::string::npos, text.find(" second\n"));
	EXPECT_EQ(inode_of(log_path), out_inode) << "standard output follows the new file";
}

TEST_F(LogSinkTest, size_zero_never_rotates)
{
	write_file(log_path, std::string(2 * MVK_MEBIBYTE + 1, 'a'));
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));

	mvk_log(LOG_LEVEL_WARNING, "kept");
	update_env();
	restore_stdio();

	EXPECT_FALSE(std::filesystem::exists(log_path + ".old"));

	std::string text = read_file(log_path);

	EXPECT_EQ(std::string(2 * MVK_MEBIBYTE + 1, 'a'), text.substr(0, 2 * MVK_MEBIBYTE + 1));
	EXPECT_NE(std::string::npos, text.find(" kept\n", 2 * MVK_MEBIBYTE + 1));
}

TEST_F(LogSinkTest, failed_rename_truncates_with_reason)
{
	const std::string old_path = log_path + ".old";

	/* a non-empty directory can be neither removed nor replaced by the log file */
	std::filesystem::create_directory(old_path);
	write_file(old_path + "/keep", "x");
	write_file(log_path, std::string(MVK_MEBIBYTE + 1, 'a'));
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 1));

	mvk_log(LOG_LEVEL_WARNING, "after truncation");
	restore_stdio();

	std::string text = read_file(log_path);
	std::string expected =
	    "cannot rename log file \"" + log_path + "\" to \"" + old_path + "\": [21] Is a directory\n";

	EXPECT_LT(text.size(), 1000u);
	EXPECT_NE(std::string::npos, text.find(expected)) << text;
	EXPECT_NE(std::string::npos,
	          text.find("Logfile \"" + log_path +
	                    "\" size reached configured limit LogFileSize but moving it to \"" + old_path +
	                    "\" failed. The logfile was truncated.\n"));
	EXPECT_NE(std::string::npos, text.find(" after truncation\n"));
	EXPECT_EQ(std::string::npos, text.find("aaa"));
}

TEST_F(LogSinkTest, path_must_leave_room_for_the_old_name)
{
	std::string base = dir + "/", error;

	while (base.size() < (size_t) MVK_MAX_LOG_FILE_PATH - 4 - 1)
		base += "./";
	base.resize(MVK_MAX_LOG_FILE_PATH - 4 - 1);
	if ('.' == base.back())
		base.back() = '/';

	std::string longest = base + "f";

	ASSERT_EQ((size_t) MVK_MAX_LOG_FILE_PATH - 4, longest.size());
	EXPECT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, longest, 1, &error)) << error;
	mvk_close_log();

	EXPECT_EQ(FAIL, open_log(LOG_TYPE_FILE, longest + "g", 1, &error));
	EXPECT_EQ("too long path for logfile", error);
}

TEST_F(LogSinkTest, unopenable_file_reports_the_message_on_stderr)
{
	const std::string sub = dir + "/sub", path = sub + "/agent.log", err_path = dir + "/stderr";

	std::filesystem::create_directory(sub);
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, path, 0));
	std::filesystem::remove_all(sub);

	capture_fd(STDERR_FILENO, err_path);
	mvk_log(LOG_LEVEL_ERR, "lost %s", "line");
	restore_stdio();

	std::string err = read_file(err_path);

	EXPECT_NE(std::string::npos,
	          err.find("movrik_test [" + std::to_string(getpid()) + "]: failed to open log file: "));
	EXPECT_NE(std::string::npos, err.find("failed to write [lost line] into log file\n"));

	std::string error;
	EXPECT_EQ(FAIL, open_log(LOG_TYPE_FILE, path, 0, &error));
	EXPECT_EQ(0u, error.find("unable to open log file [" + path + "]: [2] "));
}

size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;

	for (size_t pos = text.find(what); std::string::npos != pos; pos = text.find(what, pos + 1))
		n++;

	return n;
}

/* The log directory may be writable by others: whatever they plant at the log's path
 * while the agent runs, with or without rotation, gets no byte of the log, the refusal
 * is reported once rather than per line, and no message is lost. */
TEST_F(LogSinkTest, planted_link_or_fifo_is_refused_once_and_never_written)
{
	const std::string victim = dir + "/victim", err_path = dir + "/stderr";
	struct
	{
		const char *name;
		bool fifo;
		int size;
		const char *reason;
	} cases[] = {
	    {"link.log", false, 0, "[40] Too many levels of symbolic links"},
	    {"link_rotated.log", false, 1, "[40] Too many levels of symbolic links"},
	    {"fifo.log", true, 0, "not a regular file"},
	    {"fifo_rotated.log", true, 1, "not a regular file"},
	};

	/* a writer stuck on a FIFO without a reader ends the test rather than hanging it */
	alarm(30);

	for (const auto &c : cases)
	{
		const std::string path = dir + "/" + c.name;

		/* larger than the rotation size: the planted path must not be rotated either */
		write_file(victim, std::string(MVK_MEBIBYTE + 1, 'v'));
		ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, path, c.size));
		std::filesystem::remove(path);
		if (c.fifo)
			ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
		else
			ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));

		capture_fd(STDERR_FILENO, err_path);
		for (int i = 0; i < 4; i++)
		{
			mvk_log(LOG_LEVEL_WARNING, "line %d", i);
			update_env();
		}
		mvk_handle_log2();
		ino_t out_inode = inode_of_fd(STDOUT_FILENO);
		restore_stdio();

		std::string err = read_file(err_path);

		EXPECT_TRUE(std::string(MVK_MEBIBYTE + 1, 'v') == read_file(victim)) << c.name;
		EXPECT_NE(inode_of(victim), out_inode) << c.name;
		EXPECT_EQ(1u, count_of(err, "refusing to write log file [" + path + "]: " + c.reason + "\n"))
		    << c.name << ": " << err;
		EXPECT_NE(std::string::npos, err.find("failed to write [line 3] into log file\n")) << c.name;
		EXPECT_EQ(std::string::npos, err.find("failed to open log file")) << c.name;
		EXPECT_TRUE(std::filesystem::is_symlink(path) || c.fifo) << c.name;

		/* once the planted object is gone the log comes back by itself */
		std::filesystem::remove(path);
		mvk_log(LOG_LEVEL_WARNING, "back again");
		restore_stdio();
		EXPECT_NE(std::string::npos, read_file(path).find(" back again\n")) << c.name;
		mvk_close_log();
	}

	alarm(0);
}

/* a user without any right on the test's files, for a process that must lose its own */
constexpr uid_t NOBODY = 65534;

/* Runs body in a forked child that has the log lock of its own: as root, a set made while
 * the effective user is NOBODY serves both users, and is removed by the child. Returns the
 * child's exit code: 0 done, 77 when it cannot become NOBODY (not root, or root in a user
 * namespace without that user). */
int in_child(bool unprivileged, const std::function<int()> &body)
{
	fflush(stdout);
	fflush(stderr);

	pid_t pid = fork();

	if (0 == pid)
	{
		char *error = NULL;
		int ret;

		/* the parent's set stays the parent's */
		MVK_SEM_LIST_ID = -1;

		if (unprivileged && (0 != geteuid() || 0 != seteuid(NOBODY)))
			_exit(77);

		if (SUCCEED != mvk_locks_create(&error))
			_exit(78);

		if (unprivileged && 0 != seteuid(0))
			_exit(79);

		ret = body();
		mvk_close_log();
		(void) !seteuid(0);
		mvk_locks_destroy();
		_exit(ret);
	}

	int status;

	if (pid != waitpid(pid, &status, 0) || !WIFEXITED(status))
		return -1;

	return WEXITSTATUS(status);
}

/* The log file goes away twice (its directory removed, or the process losing the right to
 * open it): each time standard error carries the reason once and then every message once,
 * not two or three lines for each, until the file opens again. */
TEST_F(LogSinkTest, unopenable_file_is_reported_once_until_it_opens_again)
{
	const std::string sub = dir + "/sub", path = sub + "/agent.log", err_path = dir + "/stderr";
	constexpr int LINES = 20;
	static const struct
	{
		const char *name;
		bool unprivileged;
		int size;
		const char *reason;
	} cases[] = {
	    {"directory removed", false, 0, "[2] No such file or directory"},
	    {"directory removed, rotation on", false, 1, "[2] No such file or directory"},
	    {"right to open lost", true, 0, "[13] Permission denied"},
	    {"right to open lost, rotation on", true, 1, "[13] Permission denied"},
	};
	bool skipped = false;

	for (const auto &c : cases)
	{
		/* root opens any file whatever its mode, so it becomes NOBODY to lose the right; an
		 * ordinary user loses it by the mode of its own file */
		bool as_nobody = c.unprivileged && 0 == geteuid();
		auto block = [&]()
		{
			if (as_nobody)
				return 0 == seteuid(NOBODY);
			if (c.unprivileged)
				return 0 == chmod(path.c_str(), 0);
			return std::filesystem::remove_all(sub) > 0;
		};
		auto unblock = [&]()
		{
			if (as_nobody)
				return 0 == seteuid(0);
			if (c.unprivileged)
				return 0 == chmod(path.c_str(), 0600);
			return std::filesystem::create_directory(sub);
		};

		std::filesystem::create_directory(sub);

		int ret = in_child(as_nobody,
		                   [&]()
		                   {
			                   if (SUCCEED != open_log(LOG_TYPE_FILE, path, c.size))
				                   return 80;

			                   /* the streams follow the file first */
			                   mvk_log(LOG_LEVEL_WARNING, "opened");
			                   update_env();
			                   capture_fd(STDERR_FILENO, err_path);

			                   if (!block())
				                   return 81;

			                   for (int i = 0; i < LINES; i++)
			                   {
				                   mvk_log(LOG_LEVEL_WARNING, "line %d", i);
				                   update_env();
			                   }

			                   if (!unblock())
				                   return 82;
			                   mvk_log(LOG_LEVEL_WARNING, "back");
			                   if (std::string::npos == read_file(path).find(" back\n"))
				                   return 85;

			                   /* the streams have followed the file again */
			                   int err_fd = open(err_path.c_str(), O_WRONLY | O_APPEND);
			                   dup2(err_fd, STDERR_FILENO);
			                   close(err_fd);

			                   if (!block())
				                   return 83;
			                   mvk_log(LOG_LEVEL_WARNING, "again");
			                   update_env();

			                   return unblock() ? 0 : 84;
		                   });

		if (77 == ret)
		{
			skipped = true;
			continue;
		}

		ASSERT_EQ(0, ret) << c.name;

		std::string err = read_file(err_path);

		EXPECT_EQ(2u, count_of(err, c.reason)) << c.name << ":\n" << err;
		for (int i = 0; i < LINES; i++)
		{
			EXPECT_EQ(1u, count_of(err, "failed to write [line " + std::to_string(i) + "] into log file\n"))
			    << c.name;
		}
		EXPECT_EQ(1u, count_of(err, "failed to write [again] into log file\n")) << c.name;
		EXPECT_EQ((size_t) LINES + 3, count_of(err, "\n")) << c.name << ":\n" << err;

		std::filesystem::remove_all(sub);
	}

	if (skipped)
		GTEST_SKIP() << "root that cannot become nobody: cannot drop the right to open the log file";
}

/* While the log file cannot be opened, standard error stays on the file it was last
 * pointed at: the log file removed with its directory, or the rotated file when another
 * user's file has taken the name. Every message goes there, so that file keeps to the
 * size limit as the log file does, rather than growing for good. */
TEST_F(LogSinkTest, streams_left_on_an_unreachable_file_keep_to_the_size)
{
	const std::string sub = dir + "/sub", path = sub + "/agent.log", result = dir + "/result";
	constexpr int LINES = 20;
	static const struct
	{
		const char *name;
		bool unprivileged;
	} cases[] = {
	    {"directory removed", false},
	    {"rotated away, name taken by a file not ours to open", true},
	};
	bool skipped = false;

	/* the unprivileged process may see the names, not open the root's files */
	ASSERT_EQ(0, chmod(dir.c_str(), 0755));

	for (const auto &c : cases)
	{
		/* root opens any file whatever its mode, so it becomes NOBODY to be kept out; an
		 * ordinary user is kept out of its own file by the file's mode alone */
		bool as_nobody = c.unprivileged && 0 == geteuid();

		std::filesystem::create_directory(sub);
		ASSERT_EQ(0, chmod(sub.c_str(), 0755));

		int ret = in_child(as_nobody,
		                   [&]()
		                   {
			                   if (SUCCEED != open_log(LOG_TYPE_FILE, path, 1))
				                   return 80;

			                   mvk_log(LOG_LEVEL_WARNING, "opened");

			                   if (!c.unprivileged)
				                   std::filesystem::remove_all(sub);
			                   else
			                   {
				                   /* what a rotation by another worker leaves, then the file
				                    * another user put at the name */
				                   std::filesystem::rename(path, path + ".old");
				                   write_file(path, "");
				                   if (0 != chmod(path.c_str(), as_nobody ? 0600 : 0))
					                   return 81;
				                   if (as_nobody && 0 != seteuid(NOBODY))
					                   return 81;
			                   }

			                   std::string fill(MVK_MEBIBYTE, 'f');

			                   if ((ssize_t) fill.size() != write(STDERR_FILENO, fill.data(), fill.size()))
				                   return 82;

			                   for (int i = 0; i < LINES; i++)
			                   {
				                   mvk_log(LOG_LEVEL_WARNING, "line %d", i);
				                   update_env();
			                   }

			                   if (as_nobody && 0 != seteuid(0))
				                   return 83;

			                   /* the file may have no name left: read it through the stream */
			                   write_file(result, read_file("/proc/self/fd/2"));
			                   restore_stdio();

			                   return 0;
		                   });

		if (77 == ret)
		{
			skipped = true;
			continue;
		}

		ASSERT_EQ(0, ret) << c.name;

		std::string text = read_file(result);

		EXPECT_LT(text.size(), (size_t) MVK_MEBIBYTE) << c.name;
		EXPECT_EQ(std::string::npos, text.find("ffff")) << c.name;
		EXPECT_EQ(1u, count_of(text, "Logfile \"" + path +
		                                 "\" cannot be opened and the file that standard error is written "
		                                 "to reached configured limit LogFileSize. That file was truncated.\n"))
		    << c.name;
		EXPECT_EQ(1u, count_of(text, "failed to write [line " + std::to_string(LINES - 1) + "] into log file\n"))
		    << c.name;

		std::filesystem::remove_all(sub);
	}

	if (skipped)
		GTEST_SKIP() << "root that cannot become nobody: cannot drop the right to open the log file";
}

TEST_F(LogSinkTest, planted_link_is_refused_at_open_and_for_the_streams)
{
	const std::string victim = dir + "/victim";

	write_file(victim, "precious\n");
	ASSERT_EQ(0, symlink(victim.c_str(), log_path.c_str()));

	std::string error;
	EXPECT_EQ(FAIL, open_log(LOG_TYPE_FILE, log_path, 0, &error));
	EXPECT_EQ("unable to open log file [" + log_path + "]: [40] Too many levels of symbolic links",
	          error);

	const std::string err_path = dir + "/stderr";

	capture_fd(STDERR_FILENO, err_path);
	ino_t err_before = inode_of_fd(STDERR_FILENO);
	EXPECT_EQ(FAIL, mvk_redirect_stdio(log_path.c_str()));
	EXPECT_EQ(err_before, inode_of_fd(STDERR_FILENO));
	restore_stdio();

	EXPECT_NE(std::string::npos, read_file(err_path).find("cannot open \"" + log_path + "\": [40] "));
	EXPECT_EQ("precious\n", read_file(victim));
}

/* Another process renames, replaces, truncates and deletes the file; the follower
 * re-points its standard output each time within one environment update. */
TEST_F(LogSinkTest, child_follows_replaced_truncated_and_deleted_file)
{
	int cmd[2], ack[2];
	char c;

	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));
	/* what the process saw of earlier tests' files must not matter: after a size drop
	 * the first update re-points for sure */
	write_file(log_path, std::string(100, 's'));
	update_env();
	restore_stdio();
	ASSERT_EQ(0, truncate(log_path.c_str(), 0));

	ASSERT_EQ(0, pipe(cmd));
	ASSERT_EQ(0, pipe(ack));

	pid_t pid = fork();

	if (0 == pid)
	{
		int n = 0;

		while (1 == read(cmd[0], &c, 1) && 'q' != c)
		{
			if ('l' == c)
				mvk_log(LOG_LEVEL_WARNING, "message from child");
			else
			{
				update_env();
				printf("child-%d\n", ++n);

				fflush(stdout);
			}
			(void) !write(ack[1], "k", 1);
		}
		_exit(0);
	}

	/* a child that dies must show as a failed read, not a hang */
	close(cmd[0]);
	close(ack[1]);

	auto step = [&](char command)
	{
		ASSERT_EQ(1, write(cmd[1], &command, 1));
		ASSERT_EQ(1, read(ack[0], &c, 1));
	};

	step('u');
	EXPECT_NE(std::string::npos, read_file(log_path).find("child-1\n"));

	const std::string moved = dir + "/moved.log";
	std::filesystem::rename(log_path, moved);
	write_file(log_path, "fresh\n");
	step('u');
	EXPECT_EQ("fresh\nchild-2\n", read_file(log_path));
	EXPECT_EQ(std::string::npos, read_file(moved).find("child-2"));

	ASSERT_EQ(0, truncate(log_path.c_str(), 0));
	step('u');
	EXPECT_EQ("child-3\n", read_file(log_path));

	std::filesystem::remove(log_path);
	step('u');
	EXPECT_EQ("child-4\n", read_file(log_path));

	std::filesystem::remove(log_path);
	step('l');
	EXPECT_NE(std::string::npos, read_file(log_path).find(" message from child\n"));
	step('u');
	EXPECT_NE(std::string::npos, read_file(log_path).find("child-5\n"));

	ASSERT_EQ(1, write(cmd[1], "q", 1));
	int status;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
	close(cmd[1]);
	close(ack[0]);
}

/* one process rotates; the other notices through the size drop and follows */
TEST_F(LogSinkTest, parent_follows_rotation_done_by_child)
{
	/* the parent never rotates itself; its first update after a size drop re-points */
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));
	write_file(log_path, std::string(2 * MVK_MEBIBYTE, 'a'));
	update_env();
	ASSERT_EQ(0, truncate(log_path.c_str(), MVK_MEBIBYTE + 1));
	update_env();

	ino_t before = inode_of(log_path);

	EXPECT_EQ(before, inode_of_fd(STDOUT_FILENO));

	pid_t pid = fork();

	if (0 == pid)
	{
		open_log(LOG_TYPE_FILE, log_path, 1);
		mvk_log(LOG_LEVEL_WARNING, "rotating child");
		_exit(0);
	}

	int status;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
	EXPECT_EQ(before, inode_of(log_path + ".old"));
	EXPECT_EQ(before, inode_of_fd(STDOUT_FILENO));

	update_env();
	ino_t now = inode_of_fd(STDOUT_FILENO);
	restore_stdio();

	EXPECT_EQ(inode_of(log_path), now);
	EXPECT_NE(before, now);
	EXPECT_NE(std::string::npos, read_file(log_path).find(" rotating child\n"));
}

/* Workers write and check the one file side by side: however their rotation checks
 * meet, the file is renamed once (a second rename would replace the old file with the
 * fresh one) and every line lands in one of the two files exactly once. */
TEST_F(LogSinkTest, processes_past_the_size_rotate_once_and_lose_no_line)
{
	const std::string old_path = log_path + ".old";
	static const struct
	{
		const char *name;
		size_t prefill;
		int lines;
	} cases[] = {
	    /* a line from either writer takes the file past the size */
	    {"writers", MVK_MEBIBYTE, 300},
	    /* already past it: only the once-a-second checks of idle workers rotate */
	    {"idle checks", MVK_MEBIBYTE + 1, 0},
	};
	constexpr int WORKERS = 3, CHECKS = 50;

	for (const auto &c : cases)
	{
		const std::string prefill(c.prefill, 'a');
		int go[2];
		pid_t pids[WORKERS];

		std::filesystem::remove(old_path);
		write_file(log_path, prefill);
		ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 1));
		ASSERT_EQ(0, pipe(go));

		/* nothing buffered may reach the log through a worker's re-pointed streams */
		fflush(stdout);
		fflush(stderr);

		for (int w = 0; w < WORKERS; w++)
		{
			if (0 == (pids[w] = fork()))
			{
				char byte;

				close(go[1]);
				/* all start together when the parent closes its end */
				(void) !read(go[0], &byte, 1);

				for (int i = 0; i < c.lines || i < CHECKS; i++)
				{
					if (i < c.lines)
						mvk_log(LOG_LEVEL_WARNING, "worker %d line %d", w, i);
					update_env();
				}
				_exit(0);
			}
			ASSERT_NE(-1, pids[w]);
		}

		close(go[0]);
		close(go[1]);

		for (pid_t pid : pids)
		{
			int status;

			ASSERT_EQ(pid, waitpid(pid, &status, 0));
			EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << c.name;
		}

		mvk_close_log();

		std::string old_text = read_file(old_path), text = read_file(log_path);

		ASSERT_LE(prefill.size(), old_text.size()) << c.name;
		EXPECT_TRUE(0 == old_text.compare(0, prefill.size(), prefill)) << c.name << ": rotated twice";
		EXPECT_EQ(std::string::npos, text.find('a')) << c.name;

		for (int w = 0; w < WORKERS; w++)
		{
			for (int i = 0; i < c.lines; i++)
			{
				std::string line =
				    " worker " + std::to_string(w) + " line " + std::to_string(i) + "\n";

				EXPECT_EQ(1u, count_of(old_text, line) + count_of(text, line))
				    << c.name << line;
			}
		}

		if (0 == c.lines)
		{
			EXPECT_EQ(prefill, old_text) << c.name;
			EXPECT_EQ("", text) << c.name;
		}
	}
}

/* A process whose checks have settled into looking at the path alone still follows
 * every change of the file at its next check, and still reports a level change. */
TEST_F(LogSinkTest, settled_process_follows_changes_and_reports_level_at_next_check)
{
	const std::string other = dir + "/other.log";
	static const struct
	{
		const char *name;
		void (*change)(const std::string &path, const std::string &other);
	} cases[] = {
	    {"replaced by a file of the same size",
	     [](const std::string &path, const std::string &other)
	     {
		     write_file(other, std::string(std::filesystem::file_size(path), 'r'));
		     std::filesystem::rename(other, path);
	     }},
	    {"truncated",
	     [](const std::string &path, const std::string &) { (void) !truncate(path.c_str(), 0); }},
	    {"deleted", [](const std::string &path, const std::string &) { std::filesystem::remove(path); }},
	    {"written by another process",
	     [](const std::string &path, const std::string &)
	     {
		     std::ofstream out(path, std::ios::app);
		     out << "appended\n";
	     }},
	};
	int n = 0;

	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));

	for (const auto &c : cases)
	{
		/* a process's first checks re-point on purpose; after them only the path is seen */
		mvk_log(LOG_LEVEL_WARNING, "before %s", c.name);
		for (int i = 0; i < 4; i++)
			update_env();

		c.change(log_path, other);
		update_env();
		printf("after-%d\n", ++n);
		fflush(stdout);
		ino_t out_inode = inode_of_fd(STDOUT_FILENO);

		EXPECT_EQ(inode_of(log_path), out_inode) << c.name;
		EXPECT_NE(std::string::npos, read_file(log_path).find("after-" + std::to_string(n) + "\n"))
		    << c.name;
	}

	for (int i = 0; i < 4; i++)
		update_env();

	movrik_increase_log_level();
	update_env();
	restore_stdio();

	EXPECT_NE(std::string::npos,
	          read_file(log_path).find(" log level has been increased to 5 (trace)\n"));
}

/* the once-a-second check is driven by the wall clock; a step back must not hold it for
 * the length of the step */
TEST_F(LogSinkTest, check_after_a_clock_step_back_follows_a_replaced_file)
{
	const std::string other = dir + "/other.log";

	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_FILE, log_path, 0));
	mvk_log(LOG_LEVEL_WARNING, "before the step");
	for (int i = 0; i < 4; i++)
		update_env();

	write_file(other, "");
	std::filesystem::rename(other, log_path);
	env_clock -= 3600;
	__mvk_update_env(env_clock);
	printf("after the step\n");
	fflush(stdout);
	ino_t out_inode = inode_of_fd(STDOUT_FILENO);
	restore_stdio();

	EXPECT_EQ(inode_of(log_path), out_inode);
	EXPECT_NE(std::string::npos, read_file(log_path).find("after the step\n"));
}

TEST_F(LogSinkTest, console_lines_go_to_stdout_with_prefix)
{
	const std::string out_path = dir + "/stdout";

	capture_fd(STDOUT_FILENO, out_path);
	ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_CONSOLE, "", 0));
	mvk_log(LOG_LEVEL_WARNING, "to console");
	fprintf(stderr, "stderr joins stdout\n");
	restore_stdio();

	std::string text = read_file(out_path);

	EXPECT_TRUE(
	    std::regex_search(text, std::regex("^ *[0-9]+:[0-9]{8}:[0-9]{6}\\.[0-9]{3} to console\n")))
	    << text;
	EXPECT_NE(std::string::npos, text.find("stderr joins stdout\n"));
}

TEST_F(LogSinkTest, undefined_type_prints_levels_on_stderr)
{
	static const struct
	{
		int level;
		const char *prefix;
	} cases[] = {{LOG_LEVEL_CRIT, "ERROR: "},      {LOG_LEVEL_ERR, "Error: "},
	             {LOG_LEVEL_WARNING, "Warning: "}, {LOG_LEVEL_DEBUG, "DEBUG: "},
	             {LOG_LEVEL_TRACE, "TRACE: "},     {LOG_LEVEL_INFORMATION, ""}};
	const std::string err_path = dir + "/stderr";

	for (const auto &c : cases)
	{
		capture_fd(STDERR_FILENO, err_path);
		mvk_log_handle(c.level, "level %d", c.level);
		restore_stdio();

		EXPECT_EQ("movrik_test [" + std::to_string(getpid()) + "]: " + c.prefix + "level " +
		              std::to_string(c.level) + "\n",
		          read_file(err_path));
	}
}

/* glibc writes the system log to /dev/log; a private mount namespace (inside a user
 * namespace for an ordinary user) lets the test own that socket without touching the
 * host's */
TEST_F(LogSinkTest, system_log_carries_facility_priority_and_identity)
{
	const std::string result_path = dir + "/datagrams";
	pid_t pid = fork();

	if (0 == pid)
	{
		struct sockaddr_un addr = {};
		int sock;

		if (!mvk_test::enter_private_mount_namespace() ||
		    0 != mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"))
		{
			_exit(77);
		}

		sock = socket(AF_UNIX, SOCK_DGRAM, 0);
		addr.sun_family = AF_UNIX;
		strcpy(addr.sun_path, "/dev/log");
		if (0 != bind(sock, (struct sockaddr *) &addr, sizeof(addr)))
			_exit(78);

		CONFIG_SYSLOG_FACILITY = (char *) "local3";
		if (SUCCEED != open_log(LOG_TYPE_SYSTEM, "", 0))
			_exit(79);

		mvk_log_handle(LOG_LEVEL_WARNING, "syslog warning");
		mvk_log_handle(LOG_LEVEL_EMPTY, "dropped level 0");
		mvk_log_handle(6, "dropped level 6");
		mvk_log_handle(LOG_LEVEL_INFORMATION, "syslog info");
		mvk_log_handle(LOG_LEVEL_CRIT, "%s", std::string(70000, 'x').c_str());
		mvk_close_log();

		std::ofstream out(result_path, std::ios::binary);
		static char buf[200000];
		ssize_t n;

		while (0 < (n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT)))
			out << std::string(buf, n) << '\x01';
		_exit(0);
	}

	int status;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));

	if (77 == WEXITSTATUS(status))
	{
		/* no private mount namespace here: at least opening and writing must work */
		CONFIG_SYSLOG_FACILITY = (char *) "local3";
		ASSERT_EQ(SUCCEED, open_log(LOG_TYPE_SYSTEM, "", 0));
		mvk_log_handle(LOG_LEVEL_WARNING, "syslog warning");
		GTEST_SKIP() << "cannot own /dev/log in a private mount namespace";
	}

	ASSERT_EQ(0, WEXITSTATUS(status));

	std::vector<std::string> grams;
	std::stringstream ss(read_file(result_path));
	std::string gram;

	while (std::getline(ss, gram, '\x01'))
		grams.push_back(gram);

	ASSERT_EQ(3u, grams.size());
	std::string ident = "movrik_test[" + std::to_string(pid) + "]: ";

	/* local3 is facility 19: priority 19 * 8 + severity */
	EXPECT_EQ(0u, grams[0].find("<156>"));
	EXPECT_NE(std::string::npos, grams[0].find(ident + "syslog warning"));
	EXPECT_EQ(0u, grams[1].find("<158>"));
	EXPECT_NE(std::string::npos, grams[1].find(ident + "syslog info"));
	EXPECT_EQ(0u, grams[2].find("<154>"));
	EXPECT_NE(std::string::npos, grams[2].find(ident + std::string(65535, 'x')));
	EXPECT_EQ(std::string::npos, grams[2].find(std::string(65536, 'x')));
}

TEST_F(LogSinkTest, unknown_syslog_facility_ends_the_process)
{
	EXPECT_EXIT(
	    {
		    CONFIG_SYSLOG_FACILITY = (char *) "local8";
		    open_log(LOG_TYPE_SYSTEM, "", 0);
	    },
	    ::testing::ExitedWithCode(255), "unrecognized syslog facility");
}

TEST_F(LogSinkTest, redirect_without_file_log_goes_to_dev_null)
{
	struct stat null_sb, out_sb, err_sb;

	mvk_handle_log2();
	ASSERT_EQ(0, fstat(STDOUT_FILENO, &out_sb));
	ASSERT_EQ(0, fstat(STDERR_FILENO, &err_sb));
	restore_stdio();
	ASSERT_EQ(0, stat("/dev/null", &null_sb));

	EXPECT_EQ(null_sb.st_rdev, out_sb.st_rdev);
	EXPECT_EQ(null_sb.st_rdev, err_sb.st_rdev);
	EXPECT_TRUE(S_ISCHR(out_sb.st_mode));
}

TEST(LogSinkParams, log_types_and_validation)
{
	struct
	{
		int mode;
		unsigned int flags;
	} daemon = {0, 0}, foreground = {0, 2}, test_mode = {2, 0};

	mvk_init_library_common(mvk_log_impl, progname, NULL);
	EXPECT_EQ(LOG_TYPE_SYSTEM, mvk_get_log_type("system"));
	EXPECT_EQ(LOG_TYPE_FILE, mvk_get_log_type("file"));
	EXPECT_EQ(LOG_TYPE_CONSOLE, mvk_get_log_type("console"));
	EXPECT_EQ(LOG_TYPE_UNDEFINED, mvk_get_log_type("File"));
	EXPECT_EQ(LOG_TYPE_UNDEFINED, mvk_get_log_type(""));

	static const struct
	{
		const char *type_str;
		const char *file;
		int run;
		int expected;
	} cases[] = {
	    {"bogus", "/tmp/x", 0, FAIL},   {"console", NULL, 0, FAIL},   {"console", NULL, 1, SUCCEED},
	    {"console", NULL, 2, SUCCEED},  {"file", NULL, 0, FAIL},      {"file", "", 0, FAIL},
	    {"file", "/tmp/x", 0, SUCCEED}, {"system", NULL, 0, SUCCEED},
	};
	const void *runs[] = {&daemon, &foreground, &test_mode};

	for (const auto &c : cases)
	{
		mvk_log_parameters_t params = {(char *) c.file, (char *) c.type_str,
		                               mvk_get_log_type(c.type_str), 0};

		EXPECT_EQ(c.expected, mvk_validate_log_parameters(runs[c.run], &params))
		    << c.type_str << " " << c.run;
	}
}

TEST(LogSinkParams, strlog_logs_and_appends_capitalised_line)
{
	static std::vector<std::pair<int, std::string>> lines;
	char *buf = NULL;
	size_t alloc = 0, offset = 0;

	mvk_init_library_common(
	    [](int level, const char *fmt, va_list args)
	    {
		    char text[256];
		    vsnprintf(text, sizeof(text), fmt, args);
		    lines.push_back({level, text});
	    },
	    progname, NULL);
	mvk_set_log_level(LOG_LEVEL_WARNING);

	mvk_strlog_alloc(LOG_LEVEL_ERR, &buf, &alloc, &offset, "cannot redirect %s", "signal");
	mvk_strlog_alloc(LOG_LEVEL_DEBUG, &buf, &alloc, &offset, "quiet %d", 1);
	mvk_strlog_alloc(LOG_LEVEL_EMPTY, NULL, NULL, NULL, "never");

	ASSERT_EQ(1u, lines.size());
	EXPECT_EQ(LOG_LEVEL_ERR, lines[0].first);
	EXPECT_EQ("cannot redirect signal", lines[0].second);
	EXPECT_STREQ("Cannot redirect signal\nQuiet 1\n", buf);
	EXPECT_EQ(strlen(buf), offset);
	free(buf);
}
} // namespace
