#include "metrics/proc.h"
#include "common/common.h"
#include "metrics/alias.h"
#include "metrics/execute_check.h"
#include "metrics/registry.h"

#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <fstream>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct check
{
	int ret;
	mvk_agent_result_t result;

	explicit check(const std::string &key)
	{
		mvk_init_agent_result(&result);
		ret = mvk_execute_agent_check(key.c_str(), 0, &result, 0);
	}

	~check()
	{
		mvk_free_agent_result(&result);
	}

	uint64_t ui64()
	{
		uint64_t *value = ISSET_UI64(&result) ? GET_UI64_RESULT(&result) : NULL;

		EXPECT_NE(nullptr, value) << msg();
		return NULL == value ? 0 : *value;
	}

	double dbl()
	{
		double *value = ISSET_DBL(&result) ? GET_DBL_RESULT(&result) : NULL;

		EXPECT_NE(nullptr, value) << msg();
		return NULL == value ? 0 : *value;
	}

	std::string msg()
	{
		return ISSET_MSG(&result) ? result.msg : "<none>";
	}
};

/* a field of /proc/<pid>/status in kilobytes */
uint64_t status_kib(pid_t pid, const char *field)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;

	while (std::getline(f, line))
	{
		if (0 == line.compare(0, strlen(field), field))
			return std::stoull(line.substr(strlen(field) + 1));
	}

	return 0;
}

char proc_state(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	size_t paren = text.rfind(')');

	return std::string::npos == paren || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

class proc_metrics : public testing::Test
{
      protected:
	std::string dir;
	std::vector<pid_t> children;

	void SetUp() override
	{
		char tmpl[] = "/tmp/movrik_proc_XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		chmod(dir.c_str(), 0755);

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
		mvk_init_metrics();
	}

	void TearDown() override
	{
		for (pid_t pid : children)
		{
			kill(pid, SIGKILL);
			waitpid(pid, NULL, 0);
		}

		system(("rm -rf " + dir).c_str());
		mvk_alias_list_free();
		mvk_free_metrics();
	}

	/* a link to sleep, so that the started process carries a name of its own */
	std::string program(const std::string &name)
	{
		std::string path = dir + "/" + name;

		symlink("/bin/sleep", path.c_str());
		return path;
	}

	pid_t start(const std::string &path, const char *seconds, uid_t uid = (uid_t) -1)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			if ((uid_t) -1 != uid && 0 != setuid(uid))
				_exit(1);

			execl(path.c_str(), path.c_str(), seconds, (char *) NULL);
			_exit(1);
		}

		children.push_back(pid);

		/* until the exec is done the child still shows the test's own name */
		for (int i = 0; i < 500 && 'Z' != proc_state(pid); i++)
		{
			char buf[256] = "";
			std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");

			f.read(buf, sizeof(buf) - 1);
			/* asleep, the program is loaded and its memory stays as it is */
			if (path == buf && 'S' == proc_state(pid))
				break;
			usleep(10000);
		}

		return pid;
	}

	std::string unique(const char *prefix)
	{
		return std::string(prefix) + std::to_string(getpid());
	}
};

TEST_F(proc_metrics, counts_started_processes_by_name_command_line_and_state)
{
	/* longer than the kernel's 15-character short name: it matches through argv[0]; the pid
	 * comes first so that a suite running beside this one never shares the short name */
	std::string name = "mvk" + std::to_string(getpid()) + "_sleeper_long_", path = program(name);
	std::string args = "3600.0" + std::to_string(getpid());

	EXPECT_EQ(0u, check("proc.num[" + name + "]").ui64());

	for (int i = 0; i < 3; i++)
		start(path, args.c_str());

	EXPECT_EQ(3u, check("proc.num[" + name + "]").ui64());
	EXPECT_EQ(3u, check("proc.num[,,,\"sleeper.* " + args + "$\"]").ui64());
	EXPECT_EQ(3u, check("proc.num[" + name + ",,sleep,\"^" + path + " " + args + "$\"]").ui64());
	EXPECT_EQ(0u, check("proc.num[" + name + ",,run]").ui64());
	EXPECT_EQ(0u, check("proc.num[" + name + ",,zomb]").ui64());
	EXPECT_EQ(3u, check("proc.num[" + name + ",,all,,all]").ui64());
	EXPECT_EQ(3u, check("proc.num[" + name + ",,,,current]").ui64());
	/* the arguments are joined by single spaces, without a trailing one */
	EXPECT_EQ(0u, check("proc.num[" + name + ",,,\"" + args + " $\"]").ui64());

	/* the short name is the first 15 characters of the link's name */
	EXPECT_EQ(3u, check("proc.num[" + name.substr(0, 15) + "]").ui64());
	EXPECT_EQ(0u, check("proc.num[" + name.substr(0, 14) + "]").ui64());

	struct passwd *pw = getpwuid(getuid());

	ASSERT_NE(nullptr, pw);
	EXPECT_EQ(3u, check("proc.num[" + name + "," + pw->pw_name + "]").ui64());
	EXPECT_EQ(0u, check("proc.num[" + name + ",movrik_no_such_user]").ui64());
}

TEST_F(proc_metrics, counts_zombies_and_the_test_runner_itself)
{
	std::string name = unique("mvkz"), path = program(name);
	pid_t pid = start(path, "0");

	for (int i = 0; i < 500 && 'Z' != proc_state(pid); i++)
		usleep(10000);

	ASSERT_EQ('Z', proc_state(pid));
	EXPECT_EQ(1u, check("proc.num[" + name + ",,zomb]").ui64());
	EXPECT_EQ(0u, check("proc.num[" + name + ",,sleep]").ui64());

	EXPECT_LE(1u, check("proc.num[test_metrics_proc]").ui64());
	EXPECT_LE(1u, check("proc.num[,,run]").ui64());
}

TEST_F(proc_metrics, user_filter_tells_owners_apart)
{
	struct passwd *nobody = getpwnam("nobody");

	if (0 != getuid() || NULL == nobody)
		GTEST_SKIP() << "needs root and the user nobody";

	std::string name = unique("movrik_owned_"), path = program(name);

	start(path, "3600");
	start(path, "3600");
	start(path, "3600", nobody->pw_uid);

	EXPECT_EQ(3u, check("proc.num[" + name + "]").ui64());
	EXPECT_EQ(2u, check("proc.num[" + name + ",root]").ui64());
	EXPECT_EQ(1u, check("proc.num[" + name + ",nobody]").ui64());
	EXPECT_EQ(1u, check("proc.num[,nobody,,\"" + name + "\"]").ui64());
}

TEST_F(proc_metrics, memory_of_started_processes_matches_their_status)
{
	std::string name = unique("movrik_mem_"), path = program(name);
	std::vector<pid_t> pids = {start(path, "3600"), start(path, "3600")};
	uint64_t vsize = 0, rss = 0, rss_max = 0, rss_min = UINT64_MAX;

	for (pid_t pid : pids)
	{
		uint64_t r = status_kib(pid, "VmRSS:") * 1024;

		vsize += status_kib(pid, "VmSize:") * 1024;
		rss += r;
		rss_max = std::max(rss_max, r);
		rss_min = std::min(rss_min, r);
	}

	EXPECT_EQ(vsize, check("proc.mem[" + name + "]").ui64());
	EXPECT_EQ(vsize, check("proc.mem[" + name + ",,sum,,vsize]").ui64());
	EXPECT_EQ(rss, check("proc.mem[" + name + ",,,,rss]").ui64());
	EXPECT_EQ(rss_max, check("proc.mem[" + name + ",,max,,rss]").ui64());
	EXPECT_EQ(rss_min, check("proc.mem[" + name + ",,min,,rss]").ui64());
	EXPECT_DOUBLE_EQ((double) rss / 2, check("proc.mem[" + name + ",,avg,,rss]").dbl());
	EXPECT_EQ(vsize, check("proc.mem[,,,\"" + name + " 3600\",vsize]").ui64());

	long pages = sysconf(_SC_PHYS_PAGES), pagesize = sysconf(_SC_PAGESIZE);
	double pmem = check("proc.mem[" + name + ",,sum,,pmem]").dbl();
	double expected = (double) rss / ((double) pages * pagesize) * 100;

	EXPECT_NEAR(expected, pmem, 0.01);
	EXPECT_GT(check("proc.mem[test_metrics_proc,,max,,rss]").ui64(), 0u);

	/* nothing matches: 0 in every mode */
	EXPECT_EQ(0u, check("proc.mem[movrik_nothing_runs_so,,min]").ui64());
	EXPECT_EQ(0.0, check("proc.mem[movrik_nothing_runs_so,,avg]").dbl());
	EXPECT_EQ(0.0, check("proc.mem[movrik_nothing_runs_so,,avg,,pmem]").dbl());
	EXPECT_EQ(0u, check("proc.mem[" + name + ",movrik_no_such_user]").ui64());
}

TEST_F(proc_metrics, parameter_errors_name_the_parameter)
{
	struct
	{
		const char *key;
		const char *message;
	} cases[] = {
	    {"proc.num[a,,,,,f]", "Too many parameters."},
	    {"proc.num[,,running]", "Invalid third parameter."},
	    {"proc.num[,,,,global]", "Invalid fifth parameter."},
	    {"proc.mem[a,,,,,f]", "Too many parameters."},
	    {"proc.mem[,,median]", "Invalid third parameter."},
	    {"proc.mem[,,,,pss]", "Invalid fifth parameter."},
	    {"proc.cpu.util[a,,,,,,g]", "Too many parameters."},
	    {"proc.cpu.util[,,idle]", "Invalid third parameter."},
	    {"proc.cpu.util[,,,,avg2]", "Invalid fifth parameter."},
	    {"proc.cpu.util[,,,,,global]", "Invalid sixth parameter."},
	    /* the one-shot test modes run without a collector */
	    {"proc.cpu.util[inetd]", "Collector is not started."},
	};

	for (const auto &c : cases)
	{
		check result(c.key);

		EXPECT_EQ(NOTSUPPORTED, result.ret) << c.key;
		EXPECT_EQ(c.message, result.msg()) << c.key;
	}

	for (const char *key : {"proc.num[,,,\"(\"]", "proc.mem[,,,\"a[\"]"})
	{
		check result(key);

		EXPECT_EQ(NOTSUPPORTED, result.ret) << key;
		EXPECT_EQ(0u, result.msg().find("Invalid regular expression in fourth parameter: "))
		    << result.msg();
		EXPECT_LT(strlen("Invalid regular expression in fourth parameter: "), result.msg().size());
	}
}
} // namespace
