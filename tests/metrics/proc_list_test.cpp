#include "metrics/proc_list.h"
#include "common/common.h"

#include "tests/support/log_capture.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
std::string read_back(const std::string &content, int *ret)
{
	FILE *f = tmpfile();
	char *line = NULL;
	size_t len = 0;
	std::string out;

	fwrite(content.data(), 1, content.size(), f);
	*ret = get_cmdline(f, &line, &len);

	if (SUCCEED == *ret)
		out.assign(line, len);

	mvk_free(line);
	fclose(f);

	return out;
}

TEST(proc_list, command_line_ends_with_two_zero_bytes)
{
	std::string big(5000, 'x');

	struct
	{
		std::string content, expected;
	} cases[] = {
	    {std::string("", 0), std::string("\0\0", 2)},
	    {std::string("\0", 1), std::string("\0\0", 2)},
	    {std::string("a", 1), std::string("a\0\0", 3)},
	    {std::string("sleep\0"
	                 "100\0",
	                 10),
	     std::string("sleep\0"
	                 "100\0\0",
	                 11)},
	    {std::string("title without zero", 18), std::string("title without zero\0\0", 20)},
	    {std::string("ab\0\0", 4), std::string("ab\0\0", 4)},
	    /* longer than the first buffer */
	    {big + std::string("\0", 1), big + std::string("\0\0", 2)},
	};

	for (const auto &c : cases)
	{
		int ret;
		std::string out = read_back(c.content, &ret);

		EXPECT_EQ(SUCCEED, ret);
		EXPECT_EQ(c.expected, out) << c.content.size();
	}
}

TEST(proc_list, reads_this_process_and_skips_other_entries)
{
	mvk_sysinfo_proc_t proc;
	psinfo_t psinfo;
	std::string self = std::to_string(getpid());

	ASSERT_EQ(SUCCEED, proc_get_process_info(self.c_str(),
	                                         MVK_SYSINFO_PROC_NAME | MVK_SYSINFO_PROC_CMDLINE |
	                                             MVK_SYSINFO_PROC_USER,
	                                         &proc, &psinfo));
	EXPECT_EQ(getpid(), proc.pid);
	EXPECT_EQ((int) getuid(), proc.uid);
	EXPECT_STREQ("test_metrics_pr", proc.name);
	EXPECT_STREQ("test_metrics_proc_list", proc.name_arg0);
	ASSERT_NE(nullptr, proc.cmdline);
	EXPECT_NE(nullptr, strstr(proc.cmdline, "test_metrics_proc_list"));
	/* no trailing space after the last argument */
	EXPECT_NE(' ', proc.cmdline[strlen(proc.cmdline) - 1]);
	EXPECT_EQ(GLOBAL_ZONEID, proc.zoneid);
	EXPECT_EQ(SRUN, psinfo.pr_lwp.pr_state);
	EXPECT_EQ(SUCCEED, check_procstate(&psinfo, MVK_PROC_STAT_RUN));
	EXPECT_EQ(FAIL, check_procstate(&psinfo, MVK_PROC_STAT_SLEEP));
	EXPECT_LT(0u, psinfo.pr_rssize);
	EXPECT_LE(psinfo.pr_rssize, psinfo.pr_size);
	EXPECT_LE(psinfo.pr_start.tv_sec, time(NULL));
	EXPECT_GT(psinfo.pr_start.tv_sec, time(NULL) - 3600);
	mvk_sysinfo_proc_clear(&proc);

	/* without name or command-line flags neither is read */
	ASSERT_EQ(SUCCEED, proc_get_process_info(self.c_str(), MVK_SYSINFO_PROC_PID, &proc, NULL));
	EXPECT_EQ(nullptr, proc.name);
	EXPECT_EQ(nullptr, proc.cmdline);
	mvk_sysinfo_proc_clear(&proc);

	for (const char *entry : {"self", "net", "12x", "", "-1", "4294967296", "../1"})
		EXPECT_EQ(FAIL, proc_get_process_info(entry, MVK_SYSINFO_PROC_NAME, &proc, NULL)) << entry;
}

TEST(proc_list, matching_pids_of_the_process_list)
{
	mvk_vector_ptr_t processes;
	mvk_vector_uint64_t pids;
	struct passwd *pw = getpwuid(getuid());

	mvk_test::capture_log_start(LOG_LEVEL_DEBUG);
	mvk_vector_ptr_create(&processes);
	mvk_vector_uint64_create(&pids);

	ASSERT_EQ(SUCCEED, mvk_proc_get_processes(&processes, MVK_SYSINFO_PROC_NAME | MVK_SYSINFO_PROC_USER |
	                                                          MVK_SYSINFO_PROC_CMDLINE));
	EXPECT_LT(1, processes.values_num);

	mvk_proc_get_matching_pids(&processes, "test_metrics_proc_list", pw->pw_name, "proc_list", 0, &pids);
	EXPECT_NE(-1, mvk_vector_uint64_search(&pids, (uint64_t) getpid(), mvk_default_uint64_compare_func));
	mvk_vector_uint64_clear(&pids);

	mvk_proc_get_matching_pids(&processes, NULL, "movrik_no_such_user", NULL, 1, &pids);
	EXPECT_EQ(0, pids.values_num);

	mvk_proc_get_matching_pids(&processes, NULL, NULL, "(", 1, &pids);
	EXPECT_EQ(0, pids.values_num);
	EXPECT_TRUE(mvk_test::log_contains("mvk_proc_get_matching_pids() Invalid regular expression: "));

	mvk_proc_get_matching_pids(&processes, NULL, NULL, NULL, 1, &pids);
	EXPECT_EQ(processes.values_num, pids.values_num);

	mvk_procstat_util_t stats[2] = {};

	stats[0].pid = getpid();
	stats[1].pid = 0x7ffffffe;
	mvk_proc_get_process_stats(stats, 2);
	EXPECT_EQ(0, stats[0].error);
	EXPECT_LT(0u, stats[0].start_time);
	EXPECT_EQ(-ENOENT, stats[1].error);

	mvk_proc_free_processes(&processes);
	EXPECT_EQ(0, processes.values_num);
	mvk_vector_ptr_destroy(&processes);
	mvk_vector_uint64_destroy(&pids);
}
} // namespace
