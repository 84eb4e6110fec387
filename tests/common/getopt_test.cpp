#include "common/getopt.h"

#include "common/common.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace
{
/* the agent's option table */
const mvk_option_t agent_options[] = {
    {"config", 1, NULL, 'c'},      {"foreground", 0, NULL, 'f'},      {"help", 0, NULL, 'h'},
    {"version", 0, NULL, 'V'},     {"print", 0, NULL, 'p'},           {"test", 1, NULL, 't'},
    {"test-config", 0, NULL, 'T'}, {"runtime-control", 1, NULL, 'R'}, {NULL, 0, NULL, 0},
};

struct scan
{
	std::vector<std::string> results; /* one per call before -1 */
	int optind;
	std::vector<std::string> argv;
	std::string errors; /* standard error without the program name and pid prefixes */
};

/* Runs one whole scan over "prog" followed by args; each result is the returned
 * character (or its number when not printable), then "=" and the argument when one was
 * returned. */
scan run(const char *shortopts, const mvk_option_t *longopts, std::vector<std::string> args)
{
	std::vector<std::string> storage = {"prog"};
	std::vector<char *> argv;
	scan out;

	storage.insert(storage.end(), args.begin(), args.end());
	for (std::string &s : storage)
		argv.push_back(s.data());
	argv.push_back(NULL);

	mvk_test::capture_log_start();
	testing::internal::CaptureStderr();

	int optind = 0, ret;
	char *optarg;

	while (-1 != (ret = mvk_getopt_long((int) storage.size(), argv.data(), shortopts, longopts, NULL,
	                                    &optarg, &optind)))
	{
		std::string r = (ret > ' ' && ret < 127) ? std::string(1, (char) ret) : std::to_string(ret);

		if (NULL != optarg)
			r += "=" + std::string(optarg);
		out.results.push_back(r);

		if (out.results.size() > 50)
			break;
	}

	std::string err = testing::internal::GetCapturedStderr();
	std::string prefix = "movrik_test [" + std::to_string(getpid()) + "]: ";

	for (size_t pos; std::string::npos != (pos = err.find(prefix));)
		err.erase(pos, prefix.size());

	out.optind = optind;
	out.errors = err;
	for (size_t i = 0; i < storage.size(); i++)
		out.argv.push_back(argv[i]);

	return out;
}

struct getopt_case
{
	const char *name;
	const char *shortopts;
	std::vector<std::string> args;
	std::vector<std::string> results;
	int optind;
	const char *errors;
};
} // namespace

TEST(getopt, agent_command_lines)
{
	const getopt_case cases[] = {
	    {"short with attached argument", "c:hV", {"-cx"}, {"c=x"}, 2, ""},
	    {"cluster", "c:hV", {"-hV"}, {"h", "V"}, 2, ""},
	    {"long with =", "c:hV", {"--config=/etc/a.conf"}, {"c=/etc/a.conf"}, 2, ""},
	    {"long with next word", "c:hV", {"--config", "/etc/a.conf"}, {"c=/etc/a.conf"}, 3, ""},
	    {"long with #", "c:hV", {"--config#/etc/a.conf"}, {"c=/etc/a.conf"}, 2, ""},
	    {"bare = takes the next word", "c:hV", {"--config=", "/etc/a.conf"}, {"c=/etc/a.conf"}, 3, ""},
	    {"long without argument", "c:hVp", {"--print", "--foreground"}, {"p", "f"}, 3, ""},
	    {"beginning of a name",
	     "c:hV",
	     {"--conf", "-h"},
	     {"0", "h"},
	     3,
	     "unrecognized option `--conf'\n"},
	    {"unknown long with value", "c:hV", {"--nope=1"}, {"0"}, 2, "unrecognized option `--nope=1'\n"},
	    {"value to a flag option",
	     "c:hV",
	     {"--help=yes"},
	     {"0"},
	     2,
	     "option `--help' doesn't allow an argument\n"},
	    {"bare = to a flag option",
	     "c:hV",
	     {"--help="},
	     {"0"},
	     2,
	     "option `--help' doesn't allow an argument\n"},
	    {"missing long argument",
	     "c:hV",
	     {"--config"},
	     {"0"},
	     2,
	     "option `--config' requires an argument\n"},
	    {"invalid short", "c:hV", {"-x", "-h"}, {"0", "h"}, 3, "invalid option -- x\n"},
	    {"colon is not an option", "c:hV", {"-:"}, {"0"}, 2, "invalid option -- :\n"},
	    {"missing short argument", "c:hV", {"-c"}, {"0"}, 2, "option requires an argument -- c\n"},
	    {"colon first reports missing arguments",
	     ":c:hV",
	     {"-c"},
	     {":"},
	     2,
	     "option requires an argument -- c\n"},
	    {"colon first, long form",
	     ":c:hV",
	     {"--config"},
	     {":"},
	     2,
	     "option `--config' requires an argument\n"},
	    {"double dash ends the options", "c:hVp", {"-h", "--", "-p", "x"}, {"h"}, 3, ""},
	    {"lone dash is a non-option", "c:hV", {"-", "-h"}, {"h"}, 2, ""},
	    {"return in order", "-c:h", {"a", "-h", "b"}, {"1=a", "h", "1=b"}, 4, ""},
	    {"require order", "+c:h", {"-h", "a", "-c", "x"}, {"h"}, 2, ""},
	    /* the colon after a mode character counts only in the call that starts the scan */
	    {"colon behind a mode character",
	     "+:hc:",
	     {"-h", "-c"},
	     {"h", "0"},
	     3,
	     "option requires an argument -- c\n"},
	    {"optional argument attached", "a::h", {"-afoo"}, {"a=foo"}, 2, ""},
	    {"optional argument never takes the next word", "a::h", {"-a", "foo"}, {"a"}, 2, ""},
	};

	for (const getopt_case &c : cases)
	{
		scan s = run(c.shortopts, agent_options, c.args);

		EXPECT_EQ(c.results, s.results) << c.name;
		EXPECT_EQ(c.optind, s.optind) << c.name;
		EXPECT_EQ(c.errors, s.errors) << c.name;
	}
}

TEST(getopt, non_options_move_behind_the_options)
{
	scan s = run("c:hV", agent_options, {"file", "-c", "x", "-h"});

	EXPECT_EQ((std::vector<std::string>{"c=x", "h"}), s.results);
	EXPECT_EQ(4, s.optind);
	EXPECT_EQ((std::vector<std::string>{"prog", "-c", "x", "-h", "file"}), s.argv);

	s = run("c:hVp", agent_options, {"a", "--config", "f", "b", "c", "-p", "d"});
	EXPECT_EQ((std::vector<std::string>{"c=f", "p"}), s.results);
	EXPECT_EQ(4, s.optind);
	EXPECT_EQ((std::vector<std::string>{"prog", "--config", "f", "-p", "a", "b", "c", "d"}), s.argv);

	s = run("c:hVp", agent_options, {"a", "-p", "--", "-h", "b"});
	EXPECT_EQ((std::vector<std::string>{"p"}), s.results);
	EXPECT_EQ(3, s.optind);
	EXPECT_EQ((std::vector<std::string>{"prog", "-p", "--", "a", "-h", "b"}), s.argv);
}

TEST(getopt, row_bits_flags_and_index)
{
	int flag = 0;
	const mvk_option_t options[] = {
	    {"tls-connect", 1 | MVK_OPTION_REFUSE_PREFIX, NULL, '1'},
	    {"name", 1 | MVK_OPTION_ATTACHED_ARG, NULL, 'n'},
	    {"verbose", 0, &flag, 5},
	    {"level", 2, NULL, 'l'},
	    {NULL, 0, NULL, 0},
	};
	const getopt_case cases[] = {
	    {"refused beginning", "", {"--tls"}, {"0"}, 2, "unrecognized option `--tls'\n"},
	    {"refused beginning, whole argument",
	     "",
	     {"--tls=x"},
	     {"0"},
	     2,
	     "unrecognized option `--tls=x'\n"},
	    {"full name of a refusing row", "", {"--tls-connect", "psk"}, {"1=psk"}, 3, ""},
	    {"attached argument required",
	     "",
	     {"--name", "x"},
	     {"0"},
	     2,
	     "option `--name=' requires an argument\n"},
	    {"attached argument given", "", {"--name=x"}, {"n=x"}, 2, ""},
	    {"flag row", "", {"--verbose"}, {"0"}, 2, ""},
	    {"optional long argument", "", {"--level", "3", "--level=4"}, {"l", "l=4"}, 3, ""},
	};

	for (const getopt_case &c : cases)
	{
		scan s = run(c.shortopts, options, c.args);

		EXPECT_EQ(c.results, s.results) << c.name;
		EXPECT_EQ(c.optind, s.optind) << c.name;
		EXPECT_EQ(c.errors, s.errors) << c.name;
	}

	EXPECT_EQ(5, flag);

	char prog[] = "prog", opt[] = "--print", word[] = "x";
	char *argv[] = {prog, opt, word, NULL};
	int optind = 0, longind = 7;
	char *optarg = word;

	EXPECT_EQ('p', mvk_getopt_long(3, argv, "p", agent_options, &longind, &optarg, &optind));
	EXPECT_EQ(4, longind);
	EXPECT_EQ(NULL, optarg);
	EXPECT_EQ(-1, mvk_getopt_long(3, argv, "p", agent_options, &longind, &optarg, &optind));
	EXPECT_EQ(-1, longind);
	EXPECT_EQ(2, optind);
}

TEST(getopt, optopt_holds_the_failing_character)
{
	run("c:", agent_options, {"-q"});
	EXPECT_EQ('q', mvk_optopt);
	run("c:", agent_options, {"-c"});
	EXPECT_EQ('c', mvk_optopt);
}

TEST(getopt, repeated_option_error_names_the_short_form_only_when_there_is_one)
{
	const mvk_option_t rows[] = {{"config", 1, NULL, 'c'}, {"tls-connect", 1, NULL, '1'}};
	const char *expected[] = {"option \"-c\" or \"--config\" specified multiple times\n",
	                          "option \"--tls-connect\" specified multiple times\n"};

	for (size_t i = 0; i < 2; i++)
	{
		testing::internal::CaptureStderr();
		mvk_option_report_repeated(&rows[i], "c:");

		std::string err = testing::internal::GetCapturedStderr();

		/* after the program name and pid */
		EXPECT_EQ(expected[i], err.substr(err.find("]: ") + 3)) << err;
	}
}
