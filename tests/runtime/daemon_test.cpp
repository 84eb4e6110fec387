/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/daemon.h"

#include "common/common.h"
#include "runtime/log_sink.h"

#include "tests/support/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace
{
/* what the test-only daemon body is started with and where it reports */
struct start_args
{
	int allow_root = 1;
	const char *user = NULL;
	unsigned int flags = MVK_TASK_FLAG_FOREGROUND;
	int log_type = LOG_TYPE_CONSOLE;
	std::string log_file, pid_file, report;
};

start_args args;

const char *pid_file_path()
{
	return args.pid_file.c_str();
}

void on_exit_stub(int, mvk_on_exit_args_t *)
{
	exit(0);
}

int start()
{
	return mvk_daemon_start(args.allow_root, args.user, args.flags, pid_file_path, on_exit_stub,
	                        args.log_type, args.log_file.c_str(), NULL, NULL, NULL);
}

std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;

	ss << in.rdbuf();
	return ss.str();
}

/* "key=value" words of a report */
std::map<std::string, std::string> parse(const std::string &text)
{
	std::map<std::string, std::string> out;
	std::istringstream in(text);
	std::string word;

	while (in >> word)
	{
		size_t eq = word.find('=');
		if (std::string::npos != eq)
			out[word.substr(0, eq)] = word.substr(eq + 1);
	}
	return out;
}
} // namespace

/* The daemon body: reports who and where it runs, lets a forked copy read the PID file
 * and try a second start against it, and leaves through exit so the file is dropped.
 * The daemon itself never opens its PID file: closing any descriptor of it would give
 * up the process's lock. */
int MAIN_MOVRIK_ENTRY(unsigned int flags)
{
	char cwd[4096];
	FILE *f = fopen(args.report.c_str(), "a");
	pid_t second;
	int status = -1;

	if (NULL == f || NULL == getcwd(cwd, sizeof(cwd)))
		_exit(90);

	fprintf(f, "flags=%u uid=%d euid=%d gid=%d egid=%d cwd=%s pid=%d sid=%d ", flags, (int) getuid(),
	        (int) geteuid(), (int) getgid(), (int) getegid(), cwd, (int) getpid(), (int) getsid(0));
	fflush(f);

	printf("daemon stdout line\n");
	fflush(stdout);

	if (0 == (second = fork()))
	{
		fprintf(f, "pidfile=%s ", slurp(args.pid_file).c_str());
		fflush(f);
		args.flags = MVK_TASK_FLAG_FOREGROUND;
		start();
		_exit(7);
	}

	waitpid(second, &status, 0);
	fprintf(f, "second=%d kept=%d done=1\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
	        0 == access(args.pid_file.c_str(), F_OK) ? 1 : 0);
	fclose(f);

	exit(0);
}

namespace
{
class DaemonTest : public ::testing::Test
{
      protected:
	std::string dir;

	void SetUp() override
	{
		char tmpl[] = "/tmp/mvk_daemon_test.XXXXXX";

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		/* a start that gives up root must still write its files here */
		ASSERT_EQ(0, chmod(dir.c_str(), 0777));
		args = start_args();
		args.pid_file = dir + "/agentd.pid";
		args.report = dir + "/report";
	}

	void TearDown() override
	{
		std::string cmd = "rm -rf '" + dir + "'";
		ASSERT_EQ(0, system(cmd.c_str()));
	}

	/* runs the start in a child whose standard error goes to dir/stderr */
	int run_start()
	{
		int status = -1;
		pid_t pid = fork();

		if (0 == pid)
		{
			int fd = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);

			dup2(fd, STDERR_FILENO);
			alarm(20);
			if (0 != chdir(dir.c_str()))
				_exit(91);
			_exit(start());
		}

		waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	std::string errors()
	{
		return slurp(dir + "/stderr");
	}
};

TEST_F(DaemonTest, foreground_start_holds_the_pid_file)
{
	ASSERT_EQ(0, run_start());

	auto r = parse(slurp(args.report));

	EXPECT_EQ("1", r["done"]);
	EXPECT_EQ("2", r["flags"]);
	EXPECT_EQ(dir, r["cwd"]);
	EXPECT_EQ(r["pid"], r["pidfile"]);
	EXPECT_EQ(std::to_string(getsid(0)), r["sid"]);

	/* the second start is refused and, exiting, leaves the running daemon's file */
	EXPECT_EQ("1", r["second"]);
	EXPECT_EQ("1", r["kept"]);
	EXPECT_NE(std::string::npos,
	          errors().find("Is this process already running? Could not lock PID file [" + args.pid_file +
	                        "]: "))
	    << errors();

	EXPECT_NE(0, access(args.pid_file.c_str(), F_OK)) << "exit drops the PID file";
}

TEST_F(DaemonTest, background_start_detaches)
{
	args.flags = 0;
	args.log_type = LOG_TYPE_FILE;
	args.log_file = dir + "/agentd.log";

	ASSERT_EQ(0, run_start()) << "the starting process leaves at once";

	for (int i = 0; i < 200 && std::string::npos == slurp(args.report).find("done=1"); i++)
		usleep(50000);
	for (int i = 0; i < 200 && 0 == access(args.pid_file.c_str(), F_OK); i++)
		usleep(50000);

	auto r = parse(slurp(args.report));

	ASSERT_EQ("1", r["done"]);
	EXPECT_EQ("0", r["flags"]);
	EXPECT_EQ("/", r["cwd"]);
	EXPECT_EQ(r["pid"], r["pidfile"]);
	EXPECT_NE(std::to_string(getsid(0)), r["sid"]);
	EXPECT_NE(std::string::npos, slurp(args.log_file).find("daemon stdout line"));
	EXPECT_NE(0, access(args.pid_file.c_str(), F_OK));
}

TEST_F(DaemonTest, root_is_dropped_only_without_allow_root)
{
	struct passwd *nobody = getpwnam("nobody");

	if (0 != geteuid() || NULL == nobody)
		GTEST_SKIP() << "needs root and the user nobody";

	uid_t nobody_uid = nobody->pw_uid;
	gid_t nobody_gid = nobody->pw_gid;

	args.allow_root = 1;
	args.user = "nobody";
	ASSERT_EQ(0, run_start());
	auto kept = parse(slurp(args.report));
	EXPECT_EQ("0", kept["uid"]);
	EXPECT_EQ("0", kept["euid"]);

	ASSERT_EQ(0, unlink(args.report.c_str()));
	args.allow_root = 0;
	ASSERT_EQ(0, run_start()) << errors();
	auto dropped = parse(slurp(args.report));
	EXPECT_EQ(std::to_string(nobody_uid), dropped["uid"]);
	EXPECT_EQ(std::to_string(nobody_uid), dropped["euid"]);
	EXPECT_EQ(std::to_string(nobody_gid), dropped["gid"]);
	EXPECT_EQ(std::to_string(nobody_gid), dropped["egid"]);
	EXPECT_EQ(dropped["pid"], dropped["pidfile"]);

	/* the test runner itself keeps root */
	EXPECT_EQ(0u, geteuid());
}

TEST_F(DaemonTest, root_start_refuses_bad_users)
{
	if (0 != geteuid())
		GTEST_SKIP() << "needs root";

	struct
	{
		const char *user;
		const char *message;
	} cases[] = {
	    {"root", "User=root contradicts AllowRoot=0"},
	    {"mvk_no_such_user", "user mvk_no_such_user does not exist"},
	    {NULL, NULL == getpwnam(MVK_DEFAULT_USER) ? "user " MVK_DEFAULT_USER " does not exist" : NULL},
	};

	args.allow_root = 0;

	for (const auto &c : cases)
	{
		if (NULL == c.message)
			continue;

		args.user = c.user;
		unlink((dir + "/stderr").c_str());
		EXPECT_EQ(1, run_start()) << c.message;
		EXPECT_NE(std::string::npos, errors().find(std::string(c.message) + "\n")) << errors();
		EXPECT_NE(std::string::npos, errors().find("cannot run as root!\n")) << errors();
		EXPECT_NE(0, access(args.pid_file.c_str(), F_OK));
	}
}

/* an ordinary user with User=root set: no change is tried, so no refusal; root becomes
 * an ordinary user first, an ordinary user already is one */
TEST_F(DaemonTest, ordinary_user_is_not_changed)
{
	struct passwd *nobody = getpwnam("nobody");
	bool root = 0 == geteuid();

	if (root && NULL == nobody)
		GTEST_SKIP() << "root needs the user nobody to become an ordinary user first";

	uid_t ordinary = root ? nobody->pw_uid : geteuid();

	args.allow_root = 0;
	args.user = "root";

	int status = -1;
	pid_t pid = fork();

	if (0 == pid)
	{
		if (root && (0 != setgid(nobody->pw_gid) || 0 != setuid(nobody->pw_uid)))
			_exit(92);
		_exit(run_start());
	}
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status)) << errors();
	EXPECT_EQ(std::to_string(ordinary), parse(slurp(args.report))["uid"]);
}
} // namespace
