#include "metrics/swap.h"
#include "common/common.h"

#include "tests/support/handler_call.h"
#include "tests/support/live_sample.h"
#include "tests/support/proc_fixture.h"
#include "tests/support/shell.h"

#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

using mvk_test::handler_call;

namespace
{
const char swaps_header[] = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

void write_stat(mvk_test::proc_fixture &fx)
{
	fx.write("proc/stat",
	         "cpu0 1 0 0 0 0 0 0 0 0 0\ncpu1 1 0 0 0 0 0 0 0 0 0\ncpu3 1 0 0 0 0 0 0 0 0 0\n");
	fx.write("proc/vmstat", "pswpin 1001\npswpout 22\n");
}

TEST(swap, parameters_are_checked_in_order)
{
	struct
	{
		mvk_metric_func_t handler;
		const char *key;
		const char *message;
	} cases[] = {
	    {system_swap_size, "system.swap.size[all,free,x]", "Too many parameters."},
	    {system_swap_size, "system.swap.size[/dev/vdb2]", "Invalid first parameter."},
	    {system_swap_size, "system.swap.size[/dev/vdb2,bogus]", "Invalid first parameter."},
	    {system_swap_size, "system.swap.size[all,bogus]", "Invalid second parameter."},
	    {system_swap_size, "system.swap.size[,FREE]", "Invalid second parameter."},
	    {system_swap_in, "system.swap.in[all,count,x]", "Too many parameters."},
	    {system_swap_in, "system.swap.in[sda]", "Invalid first parameter."},
	    {system_swap_in, "system.swap.in[,bytes]", "Invalid second parameter."},
	    {system_swap_out, "system.swap.out[all,,x]", "Too many parameters."},
	    {system_swap_out, "system.swap.out[swap]", "Invalid first parameter."},
	    {system_swap_out, "system.swap.out[all,count2]", "Invalid second parameter."},
	};

	for (const auto &c : cases)
	{
		handler_call call(c.handler, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
		EXPECT_FALSE(call.has_value()) << c.key;
	}
}

TEST(swap, sizes_sum_the_active_swap_areas)
{
	mvk_test::proc_fixture fx;
	const uint64_t total = (1048576ULL + 2097152ULL) * 1024, used = 1024ULL * 1024 + 4096ULL * 1024;

	fx.write("proc/swaps",
	         std::string(swaps_header) +
	             "/swapfile                               file\t\t1048576\t\t1024\t\t-2\n"
	             "/dev/vdb2                               partition\t2097152\t\t4096\t\t-3\n");

	struct
	{
		const char *key;
		uint64_t ui64;
		double dbl;
	} cases[] = {
	    {"system.swap.size", total - used, -1},
	    {"system.swap.size[]", total - used, -1},
	    {"system.swap.size[all]", total - used, -1},
	    {"system.swap.size[,free]", total - used, -1},
	    {"system.swap.size[all,total]", total, -1},
	    {"system.swap.size[all,used]", used, -1},
	    {"system.swap.size[all,pfree]", 0, 100.0 * (double) (total - used) / (double) total},
	    {"system.swap.size[all,pused]", 0, 100.0 * (double) used / (double) total},
	};

	for (const auto &c : cases)
	{
		handler_call call(system_swap_size, c.key);

		ASSERT_TRUE(call.ok()) << c.key << ": " << call.msg();

		if (0 > c.dbl)
			EXPECT_EQ(c.ui64, call.ui64()) << c.key;
		else
			EXPECT_DOUBLE_EQ(c.dbl, call.dbl()) << c.key;
	}
}

TEST(swap, host_without_swap_areas_has_everything_free)
{
	mvk_test::proc_fixture fx;

	fx.write("proc/swaps", swaps_header);

	EXPECT_EQ(0u, handler_call(system_swap_size, "system.swap.size[all,total]").ui64());
	EXPECT_EQ(0u, handler_call(system_swap_size, "system.swap.size[all,free]").ui64());
	EXPECT_EQ(0u, handler_call(system_swap_size, "system.swap.size[all,used]").ui64());
	EXPECT_DOUBLE_EQ(100.0, handler_call(system_swap_size, "system.swap.size[all,pfree]").dbl());
	EXPECT_DOUBLE_EQ(0.0, handler_call(system_swap_size, "system.swap.size[all,pused]").dbl());
}

TEST(swap, unreadable_swap_list_fails_the_item)
{
	mvk_test::proc_fixture fx;
	handler_call call(system_swap_size, "system.swap.size");

	EXPECT_EQ(SYSINFO_RET_FAIL, call.ret);
	EXPECT_EQ("Cannot obtain number of swap entries: [2] No such file or directory", call.msg());
}

TEST(swap, traffic_sums_every_processor)
{
	mvk_test::proc_fixture fx;

	write_stat(fx);

	EXPECT_EQ(1001u, handler_call(system_swap_in, "system.swap.in").ui64());
	EXPECT_EQ(1001u, handler_call(system_swap_in, "system.swap.in[all,count]").ui64());
	EXPECT_EQ(1001u, handler_call(system_swap_in, "system.swap.in[,pages]").ui64());
	EXPECT_EQ(22u, handler_call(system_swap_out, "system.swap.out[all,count]").ui64());
	EXPECT_EQ(22u, handler_call(system_swap_out, "system.swap.out[all,pages]").ui64());

	uint64_t in = 5, out = 0;
	char *error = NULL;

	/* sums are added to what the caller started them at */
	EXPECT_EQ(SYSINFO_RET_OK, get_swap_io(&in, NULL, NULL, &out, &error));
	EXPECT_EQ(1006u, in);
	EXPECT_EQ(22u, out);
	EXPECT_EQ(nullptr, error);
}

TEST(swap, traffic_without_processor_records_fails)
{
	mvk_test::proc_fixture fx;

	fx.write("proc/stat", "btime 1\n");

	handler_call call(system_swap_in, "system.swap.in");

	EXPECT_EQ(SYSINFO_RET_FAIL, call.ret);
	EXPECT_EQ("Cannot find swap information.", call.msg());

	fx.remove("proc/stat");

	handler_call closed(system_swap_out, "system.swap.out");

	EXPECT_EQ("Cannot open kernel statistics facility: [2] No such file or directory", closed.msg());
}

/* the host's own swap space as swapon reports it: the size of each area and, in the
 * first figure, the free space summed over the areas */
std::vector<unsigned long long> swapon_figures()
{
	std::string out = mvk_test::shell_output("swapon --show=SIZE,USED --bytes --noheadings 2>/dev/null");
	unsigned long long size, used, free = 0;
	std::vector<unsigned long long> figures = {0};
	const char *p = out.c_str();
	int n;

	while (2 == sscanf(p, "%llu %llu%n", &size, &used, &n))
	{
		figures.push_back(size);
		free += size - used;
		p += n;
	}

	figures[0] = free;

	return figures;
}

TEST(swap, size_agrees_with_swapon)
{
	std::vector<unsigned long long> figures = swapon_figures();
	unsigned long long total = 0;

	for (size_t i = 1; i < figures.size(); i++)
		total += figures[i];

	handler_call t(system_swap_size, "system.swap.size[,total]");

	ASSERT_TRUE(t.ok()) << t.msg();
	EXPECT_EQ(total, t.ui64());

	/* usage moves while others run: the free space lies between swapon's readings before
	 * and after the check, each area's figures rounded down to whole pages */
	const double rounding = (double) getpagesize() * (double) (figures.size() - 1);

	EXPECT_TRUE(mvk_test::between_readings([]() { return (double) swapon_figures()[0]; },
	                                       []() {
		                                       handler_call f(system_swap_size, "system.swap.size[,free]");

		                                       return f.ok() ? (double) f.ui64() : -1.0;
	                                       },
	                                       rounding));
}
} // namespace
