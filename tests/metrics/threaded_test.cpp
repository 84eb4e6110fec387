#include "metrics/threaded.h"
#include "common/common.h"
#include "common/numbers.h"

#include "tests/support/alarm_flag.h"
#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_state.h"

/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{
int sleeps(mvk_agent_request_t *, mvk_agent_result_t *result)
{
	sleep(30);
	SET_UI64_RESULT(result, 1);
	return SYSINFO_RET_OK;
}

int report_fd = -1;

int reports_itself_then_sleeps(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	pid_t self = getpid();

	if (sizeof(self) != write(report_fd, &self, sizeof(self)))
		return SYSINFO_RET_FAIL;

	return sleeps(request, result);
}

int crashes(mvk_agent_request_t *, mvk_agent_result_t *)
{
	raise(SIGSEGV);
	return SYSINFO_RET_OK;
}

int no_value(mvk_agent_request_t *, mvk_agent_result_t *)
{
	return SYSINFO_RET_OK;
}

int silent_failure(mvk_agent_request_t *, mvk_agent_result_t *)
{
	return SYSINFO_RET_FAIL;
}

int fails(mvk_agent_request_t *, mvk_agent_result_t *result)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, "handler said no"));
	return SYSINFO_RET_FAIL;
}

int big_text(mvk_agent_request_t *, mvk_agent_result_t *result)
{
	std::string text(5 * 1024 * 1024 + 7, 'x');

	text[1000] = '\n';
	SET_TEXT_RESULT(result, mvk_strdup(NULL, text.c_str()));
	return SYSINFO_RET_OK;
}

int not_supported_string(mvk_agent_request_t *, mvk_agent_result_t *result)
{
	SET_STR_RESULT(result, mvk_strdup(NULL, "MVK_NOTSUPPORTED"));
	return SYSINFO_RET_OK;
}

int uint_value(mvk_agent_request_t *, mvk_agent_result_t *result)
{
	SET_UI64_RESULT(result, 18446744073709551615u);
	return SYSINFO_RET_OK;
}

int dbl_value(mvk_agent_request_t *, mvk_agent_result_t *result)
{
	SET_DBL_RESULT(result, 0.0000001);
	return SYSINFO_RET_OK;
}

void on_other(int)
{
}

class threaded : public testing::Test
{
      protected:
	mvk_agent_request_t request;
	mvk_agent_result_t result;

	void SetUp() override
	{
		struct sigaction sa;

		mvk_test::take_alarms_as_the_agent();
		memset(&sa, 0, sizeof(sa));
		sa.sa_handler = on_other;
		sigaction(SIGUSR1, &sa, NULL);

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_init_agent_request(&request);
		request.key = mvk_strdup(NULL, "test.key");
		request.timeout = 1;
		mvk_init_agent_result(&result);
	}

	void TearDown() override
	{
		mvk_free_agent_result(&result);
		mvk_free_agent_request(&request);
		/* every child has been reaped: none is left to wait for */
		EXPECT_EQ(-1, waitpid(-1, NULL, WNOHANG));
		EXPECT_EQ(ECHILD, errno);
	}
};

TEST_F(threaded, timeout_kills_the_child)
{
	time_t start = time(NULL);

	EXPECT_EQ(SYSINFO_RET_FAIL, mvk_execute_threaded_metric(sleeps, &request, &result));
	ASSERT_TRUE(ISSET_MSG(&result));
	EXPECT_STREQ("Timeout while waiting for data.", result.msg);
	EXPECT_FALSE(ISSET_UI64(&result));
	EXPECT_LE(time(NULL) - start, 3);
}

/* nothing is left to end a child whose caller was killed outright, so it goes by itself */
TEST_F(threaded, child_ends_with_a_caller_killed_outright)
{
	int fds[2];
	pid_t child = 0;

	ASSERT_EQ(0, pipe(fds));

	pid_t caller = fork();
	if (0 == caller)
	{
		close(fds[0]);
		report_fd = fds[1];
		request.timeout = 60;
		mvk_execute_threaded_metric(reports_itself_then_sleeps, &request, &result);
		_exit(0);
	}

	close(fds[1]);
	ASSERT_EQ((ssize_t) sizeof(child), read(fds[0], &child, sizeof(child)));
	close(fds[0]);

	kill(caller, SIGKILL);
	waitpid(caller, NULL, 0);

	bool ended = mvk_test::ended_within(child, 2000);
	EXPECT_TRUE(ended);
	if (!ended)
		kill(child, SIGKILL);
}

/* the wall clock stepped back an hour while the parent waits does not stretch the time-out */
TEST_F(threaded, timeout_holds_when_clock_steps_back_during_the_wait)
{
	struct timespec start, end;
	int rc;

	request.timeout = 2;
	clock_gettime(CLOCK_MONOTONIC, &start);
	{
		mvk_test::clock_step_during step(-3600);

		rc = mvk_execute_threaded_metric(sleeps, &request, &result);
	}
	clock_gettime(CLOCK_MONOTONIC, &end);

	EXPECT_EQ(SYSINFO_RET_FAIL, rc);
	ASSERT_TRUE(ISSET_MSG(&result));
	EXPECT_STREQ("Timeout while waiting for data.", result.msg);
	EXPECT_LE(1, end.tv_sec - start.tv_sec);
	EXPECT_GT(10, end.tv_sec - start.tv_sec);
}

TEST_F(threaded, other_signals_do_not_end_the_wait)
{
	pid_t parent = getpid();
	pid_t pinger = fork();

	ASSERT_NE(-1, pinger);

	if (0 == pinger)
	{
		for (int i = 0; i < 20; i++)
		{
			usleep(20000);
			kill(parent, SIGUSR1);
		}
		_exit(0);
	}

	request.timeout = 3;
	EXPECT_EQ(SYSINFO_RET_OK, mvk_execute_threaded_metric(big_text, &request, &result));
	ASSERT_TRUE(ISSET_TEXT(&result));
	EXPECT_EQ(5u * 1024 * 1024 + 7, strlen(result.text));
	while (-1 == waitpid(pinger, NULL, 0) && EINTR == errno)
		;
}

TEST_F(threaded, crash_is_reported_with_the_status)
{
	EXPECT_EQ(SYSINFO_RET_FAIL, mvk_execute_threaded_metric(crashes, &request, &result));
	ASSERT_TRUE(ISSET_MSG(&result));
	/* the crash handler of a metric child logs its report and exits with failure */
	EXPECT_EQ(0, strncmp(result.msg, "Data gathering process terminated ", 34)) << result.msg;
}

struct carried_case
{
	mvk_metric_func_t handler;
	int ret;
	uint32_t type;
	const char *value;
};

TEST_F(threaded, results_cross_the_pipe)
{
	const carried_case cases[] = {
	    {no_value, SYSINFO_RET_OK, 0, nullptr},
	    {silent_failure, SYSINFO_RET_FAIL, 0, nullptr},
	    {fails, SYSINFO_RET_FAIL, RESULT_MSG, "handler said no"},
	    {not_supported_string, SYSINFO_RET_OK, RESULT_MSG, "MVK_NOTSUPPORTED"},
	    {uint_value, SYSINFO_RET_OK, RESULT_UI64, "18446744073709551615"},
	    {dbl_value, SYSINFO_RET_OK, RESULT_DBL, "0.000000"},
	};

	for (const carried_case &c : cases)
	{
		mvk_free_agent_result(&result);
		EXPECT_EQ(c.ret, mvk_execute_threaded_metric(c.handler, &request, &result));
		EXPECT_EQ(c.type, result.type);

		if (RESULT_MSG == c.type)
		{
			EXPECT_STREQ(c.value, result.msg);
		}
		else if (0 != c.type)
		{
			EXPECT_STREQ(c.value, *GET_TEXT_RESULT(&result));
		}
	}
}

TEST_F(threaded, short_record_is_refused)
{
	char data[4] = {0, 0, 0, 0};

	EXPECT_EQ(SYSINFO_RET_FAIL, deserialize_agent_result(data, sizeof(data), &result));
	EXPECT_STREQ("Invalid data length:4", result.msg);
}

TEST_F(threaded, serialised_record_layout)
{
	char *data = (char *) mvk_malloc(NULL, 2048);
	size_t alloc = 2048, offset = 0;
	int32_t code;

	SET_STR_RESULT(&result, mvk_strdup(NULL, "abc"));
	serialize_agent_result(&data, &alloc, &offset, 0, &result);
	ASSERT_EQ(4u + 1 + 4, offset);
	memcpy(&code, data, sizeof(code));
	EXPECT_EQ(0, code);
	EXPECT_EQ('s', data[4]);
	EXPECT_STREQ("abc", data + 5);
	mvk_free(data);
}
} // namespace
