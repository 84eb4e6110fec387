/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/pid.h"

#include "common/common.h"

#include "tests/support/forked.h"
#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
using mvk_test::run_forked;

std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;

	ss << in.rdbuf();
	return ss.str();
}

class PidFileTest : public ::testing::Test
{
      protected:
	std::string dir, path;

	void SetUp() override
	{
		char tmpl[] = "/tmp/mvk_pid_test.XXXXXX";

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		path = dir + "/agentd.pid";
	}

	void TearDown() override
	{
		std::string cmd = "rm -rf '" + dir + "'";
		ASSERT_EQ(0, system(cmd.c_str()));
	}

	/* create_pid_file in a child, its standard error handed back as the child's log;
	 * the child exits 0 when the start was refused */
	static mvk_test::forked_result refused_start(const std::string &pid_path)
	{
		return run_forked(
		    [&]()
		    {
			    mvk_test::stderr_capture err;
			    int ret = create_pid_file(pid_path.c_str());
			    std::string text = err.text();

			    mvk_log_handle(3, "%s", text.c_str());
			    return FAIL == ret ? 0 : 1;
		    });
	}

	/* a forked holder of the PID file: it creates the file, reports, and waits until the
	 * pipe to it is closed */
	struct holder
	{
		pid_t pid = -1;
		int go = -1;

		explicit holder(const std::string &path)
		{
			int ready[2], wait_fd[2];
			char c;

			if (0 != pipe(ready) || 0 != pipe(wait_fd))
				return;
			if (0 == (pid = fork()))
			{
				close(ready[0]);
				close(wait_fd[1]);
				c = SUCCEED == create_pid_file(path.c_str()) ? 'y' : 'n';
				if (1 != write(ready[1], &c, 1))
					_exit(2);
				if (0 > read(wait_fd[0], &c, 1))
					_exit(2);
				drop_pid_file(path.c_str());
				_exit(0);
			}
			close(ready[1]);
			close(wait_fd[0]);
			go = wait_fd[1];
			if (1 != read(ready[0], &c, 1) || 'y' != c)
				pid = -1;
			close(ready[0]);
		}

		int finish()
		{
			int status = -1;

			close(go);
			waitpid(pid, &status, 0);
			return status;
		}
	};
};

TEST_F(PidFileTest, second_start_is_refused_and_file_kept)
{
	holder first(path);

	ASSERT_LT(0, first.pid);
	EXPECT_EQ(std::to_string(first.pid), slurp(path));

	struct stat st;
	ASSERT_EQ(0, stat(path.c_str(), &st));
	EXPECT_EQ(0644u, st.st_mode & 0777);

	mvk_test::forked_result second = refused_start(path);

	EXPECT_TRUE(second.exited_with(0));
	EXPECT_LE(0,
	          second.find("Is this process already running? Could not lock PID file [" + path + "]: "));
	EXPECT_EQ(std::to_string(first.pid), slurp(path));

	char error[256];
	pid_t pid = 0;

	ASSERT_EQ(SUCCEED, read_pid_file(path.c_str(), &pid, error, sizeof(error)));
	EXPECT_EQ(first.pid, pid);
	EXPECT_EQ(SUCCEED, check_pid_file_lock(path.c_str(), first.pid, error, sizeof(error)));
	EXPECT_EQ(FAIL, check_pid_file_lock(path.c_str(), first.pid + 1, error, sizeof(error)));
	EXPECT_EQ("PID file [" + path + "] names PID " + std::to_string(first.pid + 1) +
	              " but is locked by PID " + std::to_string(first.pid),
	          std::string(error));

	EXPECT_EQ(0, first.finish());
	EXPECT_NE(0, access(path.c_str(), F_OK)) << "the holder removes its file";
}

TEST_F(PidFileTest, stale_file_is_taken_over)
{
	{
		std::ofstream out(path);
		out << "999999\nleft by a dead agent";
	}

	char error[256];
	EXPECT_EQ(FAIL, check_pid_file_lock(path.c_str(), 999999, error, sizeof(error)));
	EXPECT_EQ("PID file [" + path + "] is not locked: no process holding it is running",
	          std::string(error));

	holder next(path);

	ASSERT_LT(0, next.pid);
	EXPECT_EQ(std::to_string(next.pid), slurp(path));
	EXPECT_EQ(0, next.finish());
}

TEST_F(PidFileTest, only_regular_files_are_written)
{
	std::string target = dir + "/target", link = dir + "/link.pid", fifo = dir + "/fifo.pid",
	            subdir = dir + "/dir.pid";

	{
		std::ofstream out(target);
		out << "precious";
	}
	ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
	ASSERT_EQ(0, mkdir(subdir.c_str(), 0700));

	struct
	{
		std::string path, message;
	} cases[] = {
	    {link, "cannot create PID file [" + link + "]: "},
	    {fifo, "cannot create PID file [" + fifo + "]: "},
	    {subdir, "cannot create PID file [" + subdir + "]: "},
	    {dir + "/missing/agentd.pid", "cannot create PID file [" + dir + "/missing/agentd.pid]: "},
	};

	for (const auto &c : cases)
	{
		mvk_test::forked_result r = refused_start(c.path);

		EXPECT_TRUE(r.exited_with(0)) << c.path;
		EXPECT_LE(0, r.find(c.message)) << c.path;
	}

	EXPECT_EQ("precious", slurp(target));
}

/* A world-writable directory lets another user create the file first; it must neither
 * be reused (it would stay theirs) nor changed. */
TEST_F(PidFileTest, file_of_another_user_is_refused_and_left_alone)
{
	const uid_t other = 65534;

	if (0 != geteuid())
		GTEST_SKIP() << "needs root to give the file to another user";

	{
		std::ofstream out(path);
		out << "4242";
	}
	ASSERT_EQ(0, chown(path.c_str(), other, other));
	ASSERT_EQ(0, chmod(path.c_str(), 0666));

	struct passwd *pw = getpwuid(other);
	std::string owner = NULL != pw ? pw->pw_name : "unknown";

	mvk_test::forked_result r = refused_start(path);

	EXPECT_TRUE(r.exited_with(0));
	EXPECT_LE(0, r.find("PID file [" + path + "] is owned by user " + owner +
	                    " (uid 65534), not by the "
	                    "user the agent runs as (uid 0)"));

	struct stat st;
	ASSERT_EQ(0, stat(path.c_str(), &st));
	EXPECT_EQ(other, st.st_uid);
	EXPECT_EQ(0666u, st.st_mode & 0777);
	EXPECT_EQ("4242", slurp(path));
}

/* whatever the umask, and whatever mode a stale file of the agent's own was left with,
 * the file it writes is 0644 */
TEST_F(PidFileTest, written_file_is_0644_whatever_the_umask_or_old_mode)
{
	struct
	{
		mode_t umask_value;
		mode_t old_mode; /* 0: no file before */
	} cases[] = {{0, 0}, {077, 0}, {022, 0666}, {0, 0600}};

	for (const auto &c : cases)
	{
		unlink(path.c_str());
		if (0 != c.old_mode)
		{
			{
				std::ofstream out(path);
				out << "999999";
			}
			ASSERT_EQ(0, chmod(path.c_str(), c.old_mode));
		}

		mode_t mask = umask(c.umask_value);
		holder h(path);
		umask(mask);

		struct stat st;

		ASSERT_LT(0, h.pid);
		ASSERT_EQ(0, stat(path.c_str(), &st));
		EXPECT_EQ(0644u, st.st_mode & 07777) << std::oct << c.umask_value << " " << c.old_mode;
		EXPECT_EQ(std::to_string(h.pid), slurp(path));
		EXPECT_EQ(0, h.finish());
	}
}

TEST_F(PidFileTest, read_errors)
{
	char error[256];
	pid_t pid = 0;

	EXPECT_EQ(FAIL, read_pid_file(path.c_str(), &pid, error, sizeof(error)));
	EXPECT_EQ(0, strncmp(error, ("cannot open PID file [" + path + "]: ").c_str(), path.size() + 24))
	    << error;

	{
		std::ofstream out(path);
		out << "pid 12";
	}
	EXPECT_EQ(FAIL, read_pid_file(path.c_str(), &pid, error, sizeof(error)));
	EXPECT_EQ("cannot retrieve PID from file [" + path + "]", std::string(error));
}
} // namespace
