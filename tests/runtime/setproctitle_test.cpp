#include "runtime/setproctitle.h"

#include "common/common.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{
/* The real process title lives in the memory the kernel laid out for a new program, so
 * these tests start a fresh copy of this binary (the child body below) and read what
 * the system shows in /proc/PID/cmdline. */
const char child_flag[] = "--title-child";

/* the first 4096 bytes of a file of the process in /proc */
std::string read_proc(pid_t pid, const char *name)
{
	char path[64], buf[4096];
	std::string text;
	FILE *f;
	size_t n;

	snprintf(path, sizeof(path), "/proc/%d/%s", (int) pid, name);
	if (NULL == (f = fopen(path, "r")))
		return "";
	n = fread(buf, 1, sizeof(buf), f);
	fclose(f);
	text.assign(buf, n);
	return text;
}

std::string read_cmdline(pid_t pid)
{
	return read_proc(pid, "cmdline");
}

/* runs in the re-executed child: set titles as told on standard input, one per line,
 * reporting the environment first; "=processing" and "=idle" set the collector's two
 * fixed titles as it does, without arguments; "." ends it */
int child_main(int argc, char **argv)
{
	char line[4096];

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	argv = mvk_setproctitle_init(argc, argv);
	printf("%s|%s\n", argv[argc - 1],
	       NULL == getenv("MVK_TITLE_VAR") ? "(unset)" : getenv("MVK_TITLE_VAR"));
	fflush(stdout);

	while (NULL != fgets(line, sizeof(line), stdin))
	{
		line[strcspn(line, "\n")] = '\0';
		if (0 == strcmp(line, "."))
			break;
		if (0 == strcmp(line, "=processing"))
			mvk_setproctitle("collector [processing data]");
		else if (0 == strcmp(line, "=idle"))
			mvk_setproctitle("collector [idle 1 sec]");
		else
			mvk_setproctitle("%s", line);
		printf("ok\n");
		fflush(stdout);
	}

	mvk_setproctitle_deinit();
	return 0;
}

struct title_child
{
	pid_t pid = -1;
	FILE *to = NULL, *from = NULL;

	/* env_value lengthens the environment area behind the last argument */
	title_child(const char *last_arg, const char *env_value, bool with_arg = true)
	{
		int in[2], out[2];

		if (0 != pipe(in) || 0 != pipe(out))
			return;

		if (0 == (pid = fork()))
		{
			char self[4096];
			ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
			std::string env =
			    std::string("MVK_TITLE_VAR=") + (NULL == env_value ? "" : env_value);
			char *envp[] = {NULL == env_value ? NULL : (char *) env.c_str(), NULL};

			self[n < 0 ? 0 : n] = '\0';
			dup2(in[0], 0);
			dup2(out[1], 1);
			if (with_arg)
			{
				char *args[] = {self, (char *) child_flag, (char *) last_arg, NULL};
				execve(self, args, envp);
			}
			else
			{
				/* argc 1: the flag travels in the environment instead */
				std::string flag = std::string("MVK_TITLE_CHILD=1");
				char *envp1[] = {(char *) env.c_str(), (char *) flag.c_str(), NULL};
				char *args[] = {self, NULL};
				execve(self, args, envp1);
			}
			_exit(127);
		}

		close(in[0]);
		close(out[1]);
		to = fdopen(in[1], "w");
		from = fdopen(out[0], "r");
	}

	std::string read_line()
	{
		char buf[4096];

		if (NULL == fgets(buf, sizeof(buf), from))
			return "";
		buf[strcspn(buf, "\n")] = '\0';
		return buf;
	}

	std::string title(const std::string &text)
	{
		fprintf(to, "%s\n", text.c_str());
		fflush(to);
		EXPECT_EQ("ok", read_line());
		return read_cmdline(pid);
	}

	int finish()
	{
		int status = -1;

		if (NULL == to)
			return -1;
		fprintf(to, ".\n");
		fclose(to);
		fclose(from);
		to = from = NULL;
		waitpid(pid, &status, 0);
		return status;
	}

	/* a failed assertion must not leave the child waiting for input */
	~title_child()
	{
		finish();
	}
};

/* every byte of the memory the title may use, from the start of the arguments to the
 * end of the environment strings, as the kernel laid them out */
std::string raw_area(pid_t pid)
{
	std::string stat = read_proc(pid, "stat"), area;
	unsigned long long arg_start = 0, env_end = 0;
	char path[64];
	FILE *f;

	/* fields 48 to 51 of the line: arg_start, arg_end, env_start, env_end */
	const char *p = strrchr(stat.c_str(), ')');
	int field = 2;

	for (; NULL != p && field < 48; field++)
		p = strchr(p + 1, ' ');
	if (NULL == p || 2 != sscanf(p, " %llu %*u %*u %llu", &arg_start, &env_end) || env_end <= arg_start)
		return "";

	snprintf(path, sizeof(path), "/proc/%d/mem", (int) pid);
	if (NULL == (f = fopen(path, "r")))
		return "";
	area.resize(env_end - arg_start);
	if (0 != fseeko(f, (off_t) arg_start, SEEK_SET) || area.size() != fread(&area[0], 1, area.size(), f))
		area.clear();
	fclose(f);
	return area;
}

std::string shown(const std::string &cmdline)
{
	/* what ps prints: the zero bytes between arguments as blanks, trailing zeros cut */
	std::string s = cmdline;

	while (!s.empty() && '\0' == s.back())
		s.pop_back();
	for (char &c : s)
	{
		if ('\0' == c)
			c = ' ';
	}
	return s;
}

TEST(SetProcTitle, titles_follow_the_last_argument)
{
	title_child child("lastarg", "value-of-the-variable-that-gives-room");

	ASSERT_EQ("lastarg|value-of-the-variable-that-gives-room", child.read_line());

	std::string full = child.title("listener #1 [waiting for connection]");
	EXPECT_NE(std::string::npos, shown(full).find(std::string(child_flag) +
	                                              " lastarg: listener #1 [waiting for connection]"))
	    << shown(full);

	/* a shorter title leaves nothing of the longer one behind */
	std::string shorter = child.title("idle");
	EXPECT_EQ(std::string::npos, shown(shorter).find("connection")) << shown(shorter);
	EXPECT_NE(std::string::npos, shown(shorter).find("lastarg: idle")) << shown(shorter);

	/* too long a title is cut to the area: "lastarg" + the variable's bytes, minus ": " */
	std::string area =
	    "lastarg" + std::string(1, '\0') + "MVK_TITLE_VAR=value-of-the-variable-that-gives-room";
	std::string longer(300, 'x');
	std::string cut = child.title(longer);
	size_t pos = cut.find("lastarg: ");
	ASSERT_NE(std::string::npos, pos);
	std::string tail = cut.substr(pos + 9);
	EXPECT_EQ(std::string(area.size() - 9, 'x'), tail.substr(0, tail.find('\0')));

	EXPECT_EQ(0, child.finish());
}

TEST(SetProcTitle, titles_long_and_short_leave_only_zeros_behind_them)
{
	title_child child("lastarg", "value-of-the-variable-that-gives-room-for-a-title-of-some-length");

	ASSERT_EQ("lastarg|value-of-the-variable-that-gives-room-for-a-title-of-some-length", child.read_line());

	const struct
	{
		const char *command;
		const char *title;
	} steps[] = {
	    {"listener #1 [waiting for connection]", "listener #1 [waiting for connection]"},
	    {"=processing", "collector [processing data]"},
	    {"=idle", "collector [idle 1 sec]"},
	    {"=processing", "collector [processing data]"},
	    {"=idle", "collector [idle 1 sec]"},
	    {"x", "x"},
	    {"listener #1 [waiting for connection]", "listener #1 [waiting for connection]"},
	    {"=idle", "collector [idle 1 sec]"},
	};

	for (const auto &step : steps)
	{
		child.title(step.command);

		std::string area = raw_area(child.pid);
		size_t at = area.find("lastarg: ");

		ASSERT_NE(std::string::npos, at) << step.command;
		std::string expected = step.title + std::string(area.size() - at - 9 - strlen(step.title), '\0');
		EXPECT_EQ(expected, area.substr(at + 9)) << step.command;
	}

	/* a fixed title shows as the same text formatted would */
	std::string fixed = read_cmdline(child.pid);

	child.title("collector [idle 1 sec]");
	EXPECT_EQ(fixed, read_cmdline(child.pid));
	EXPECT_EQ(0, child.finish());
}

TEST(SetProcTitle, argc_one_title_follows_program_name)
{
	title_child child(NULL, "room-for-a-title-of-some-length", false);

	std::string first = child.read_line();
	EXPECT_NE(std::string::npos, first.find("|room-for-a-title-of-some-length")) << first;

	std::string text = shown(child.title("collector [idle 1 sec]"));
	EXPECT_NE(std::string::npos, text.find(": collector [idle 1 sec]")) << text;
	EXPECT_EQ(0, child.finish());
}

TEST(SetProcTitle, no_room_no_title)
{
	/* with no environment the area is the one-letter argument and its zero byte */
	title_child child("a", NULL);

	ASSERT_EQ("a|(unset)", child.read_line());
	std::string before = read_cmdline(child.pid);
	EXPECT_EQ(before, child.title("a title"));
	EXPECT_EQ(std::string::npos, before.find("a title"));
	EXPECT_EQ(0, child.finish());
}

TEST(SetProcTitle, null_or_empty_arguments_are_left_alone)
{
	char *argv[] = {(char *) "x", NULL};

	EXPECT_EQ(nullptr, mvk_setproctitle_init(1, NULL));
	EXPECT_EQ(argv, mvk_setproctitle_init(0, argv));
	mvk_setproctitle("nothing prepared");
	mvk_setproctitle_deinit();
}
} // namespace

int main(int argc, char **argv)
{
	if ((3 == argc && 0 == strcmp(argv[1], child_flag)) ||
	    (1 == argc && NULL != getenv("MVK_TITLE_CHILD")))
		return child_main(argc, argv);

	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
