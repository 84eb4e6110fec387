/* A kernel file whose read sleeps although the descriptor is non-blocking: /proc/kmsg does
 * so when a record that poll announced was taken by another reader first. The race cannot
 * be made to happen on demand, so this binary puts its own read() before the C library's
 * and lets every read of one procfs file sleep as the kernel would, until a signal comes
 * or a limit far above the time-out passes. It is a binary of its own so that no other
 * test reads through that stand-in. */
#include "common/common.h"
#include "common/time.h"
#include "metrics/registry.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_check.h"
#include "tests/support/metric_settings.h"
#include "tests/support/temp_tree.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr int check_timeout = 1;
/* a check that waits for its alarm ends a little after the time-out; one that ignores it
 * sleeps until this limit */
constexpr int sleep_limit = check_timeout + 7;

/* the file whose reads sleep, by device and inode; none while st_ino is 0 */
struct stat sleeping_file = {};

bool is_sleeping_file(int fd)
{
	struct stat st;

	return 0 != sleeping_file.st_ino && 0 == fstat(fd, &st) && st.st_dev == sleeping_file.st_dev &&
	       st.st_ino == sleeping_file.st_ino;
}
} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
	using read_func = ssize_t (*)(int, void *, size_t);
	static read_func real_read = (read_func) dlsym(RTLD_NEXT, "read");

	if (is_sleeping_file(fd))
	{
		struct timespec limit = {sleep_limit, 0};

		/* as the kernel's interruptible wait: a handled signal ends it with EINTR */
		if (0 != nanosleep(&limit, NULL))
			return -1;
	}

	return real_read(fd, buf, count);
}

namespace
{
class kernel_file_read : public testing::Test
{
      protected:
	mvk_test::temp_tree tree{"movrik_kernel_read"};
	struct sigaction replaced = {};

	void SetUp() override
	{
		ASSERT_FALSE(tree.root.empty());
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);

		mvk_test::metric_settings short_time;

		short_time.timeout = check_timeout;
		mvk_test::register_metric_settings(short_time);
		mvk_init_metrics();
		replaced = mvk_test::take_alarms_as_the_agent();
	}

	void TearDown() override
	{
		sleeping_file = {};
		sigaction(SIGALRM, &replaced, NULL);
		mvk_free_metrics();
	}

	static bool timer_armed()
	{
		struct itimerval now;

		return 0 == getitimer(ITIMER_REAL, &now) &&
		       (0 != now.it_value.tv_sec || 0 != now.it_value.tv_usec);
	}
};

const char *const reading_keys[] = {
    "vfs.file.size[/proc/version,lines]",   "vfs.file.contents[/proc/version]",
    "vfs.file.md5sum[/proc/version]",       "vfs.file.regmatch[/proc/version,Linux]",
    "vfs.file.regexp[/proc/version,Linux]",
};

TEST_F(kernel_file_read, read_that_sleeps_in_the_kernel_ends_at_the_time_out)
{
	ASSERT_EQ(0, stat("/proc/version", &sleeping_file));

	for (const char *key : reading_keys)
	{
		double begin = mvk_time_monotonic();
		mvk_test::metric_check check(key);
		double seconds = mvk_time_monotonic() - begin;

		EXPECT_EQ("Timeout while processing item.", check.msg()) << key;
		EXPECT_LT(seconds, check_timeout + 1.5) << key << " slept in the read";
		/* the next check starts with no alarm of this one pending */
		EXPECT_FALSE(timer_armed()) << key;
	}
}

/* the stand-in sleeps on nothing here: the same keys answer from the kernel file and from
 * an ordinary one, and neither leaves an alarm behind that could end a later wait */
TEST_F(kernel_file_read, files_that_answer_at_once_leave_no_alarm)
{
	std::string ordinary = tree.file("version", "Linux version 1\n");

	for (const char *key : reading_keys)
	{
		mvk_test::metric_check kernel(key);

		EXPECT_EQ("<none>", kernel.msg()) << key;
		EXPECT_FALSE(timer_armed()) << key;

		std::string on_disk = key;

		on_disk.replace(on_disk.find("/proc/version"), 13, "\"" + ordinary + "\"");

		mvk_test::metric_check file(on_disk);

		EXPECT_EQ("<none>", file.msg()) << on_disk;
		EXPECT_FALSE(timer_armed()) << on_disk;
	}
}
} // namespace
