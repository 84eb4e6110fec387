/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/callbacks.h"

#include "common/common.h"
#include "runtime/rtc.h"
#include "runtime/sighandler.h"

#include "tests/support/forked.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{
using mvk_test::run_forked;

void set_forks(int collectors, int listeners, int active)
{
	config_forks[MVK_PROCESS_TYPE_COLLECTOR] = collectors;
	config_forks[MVK_PROCESS_TYPE_LISTENER] = listeners;
	config_forks[MVK_PROCESS_TYPE_ACTIVE_CHECKS] = active;
}

TEST(AgentCallbacks, workers_are_numbered_by_type)
{
	struct
	{
		int index, ret;
		unsigned char type;
		int num;
	} cases[] = {
	    {0, FAIL, 0, 0},
	    {1, SUCCEED, MVK_PROCESS_TYPE_COLLECTOR, 1},
	    {2, SUCCEED, MVK_PROCESS_TYPE_LISTENER, 1},
	    {4, SUCCEED, MVK_PROCESS_TYPE_LISTENER, 3},
	    {5, SUCCEED, MVK_PROCESS_TYPE_ACTIVE_CHECKS, 1},
	    {8, SUCCEED, MVK_PROCESS_TYPE_ACTIVE_CHECKS, 4},
	    {9, FAIL, 0, 0},
	    {-1, FAIL, 0, 0},
	};

	set_forks(1, 3, 4);

	for (const auto &c : cases)
	{
		unsigned char type = 0;
		int num = 0;

		EXPECT_EQ(c.ret, get_process_info_by_thread(c.index, &type, &num)) << c.index;
		EXPECT_EQ(c.type, type) << c.index;
		EXPECT_EQ(c.num, num) << c.index;
	}

	/* without listeners the active-check workers follow the collector */
	set_forks(1, 0, 2);
	unsigned char type = 0;
	int num = 0;
	EXPECT_EQ(SUCCEED, get_process_info_by_thread(2, &type, &num));
	EXPECT_EQ(MVK_PROCESS_TYPE_ACTIVE_CHECKS, type);
	EXPECT_EQ(1, num);

	CONFIG_PID_FILE = (char *) "/tmp/x.pid";
	EXPECT_STREQ("/tmp/x.pid", get_pid_file_path());
	CONFIG_PID_FILE = NULL;
}

/* A worker of the forwarding test: after each runtime-control word it logs its type,
 * number, log level and reload request, then clears the request. */
int ack_fd[2];

void ack()
{
	char c = 'a';

	if (1 != write(ack_fd[1], &c, 1))
		_exit(3);
}

/* waits for n acknowledgements of the workers, at most five seconds */
void wait_acks(int n)
{
	struct pollfd p = {ack_fd[0], POLLIN, 0};
	char c;

	while (0 < n && 0 < poll(&p, 1, 5000) && 1 == read(ack_fd[0], &c, 1))
		n--;
}

void worker_loop(unsigned char type, int num)
{
	sigset_t block, old;

	if (MVK_PROCESS_TYPE_LISTENER == type)
		mvk_set_sigusr_handler(mvk_listener_sigusr_handler);
	else if (MVK_PROCESS_TYPE_ACTIVE_CHECKS == type)
		mvk_set_sigusr_handler(mvk_active_checks_sigusr_handler);

	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	sigprocmask(SIG_BLOCK, &block, &old);
	ack();

	for (;;)
	{
		sigsuspend(&old);
		mvk_log_handle(LOG_LEVEL_WARNING, "worker %d#%d level:%d reload:%d", type, num,
		               mvk_get_log_level(), (int) need_update_userparam);
		need_update_userparam = 0;
		ack();
	}
}

/* The main process of the forwarding test: 1 collector, 3 listeners, 2 active-check
 * workers; it queues each word to itself as -R would and then stops the workers. */
int forward(const std::vector<int> &words, int responses, bool start_workers = true,
            int level = LOG_LEVEL_WARNING)
{
	static pid_t pids[6];

	if (0 != pipe(ack_fd))
		return 2;

	set_forks(1, 3, 2);
	mvk_init_library_nix(NULL, get_process_info_by_thread);
	set_daemon_signal_handlers(signal_redirect_cb);
	mvk_set_threads_callbacks(get_mvk_threads, get_mvk_threads_num);
	mvk_set_log_level(level);

	if (start_workers)
	{
		for (int i = 1; i <= 6; i++)
		{
			unsigned char type;
			int num;

			get_process_info_by_thread(i, &type, &num);
			if (0 == (pids[i - 1] = fork()))
				worker_loop(type, num);
		}

		wait_acks(6);
		mvk_threads = pids;
		mvk_threads_num = 6;
	}

	for (int word : words)
	{
		union sigval v;

		v.sival_int = word;
		sigqueue(getpid(), SIGUSR1, v);
		wait_acks(responses);
		/* time for a worker that should not answer to show itself */
		usleep(100000);
	}

	for (int i = 0; start_workers && i < 6; i++)
	{
		kill(pids[i], SIGKILL);
		waitpid(pids[i], NULL, 0);
	}

	mvk_threads = NULL;
	mvk_threads_num = 0;

	return 0;
}

int count(const mvk_test::forked_result &r, const std::string &text)
{
	int n = 0;

	for (const auto &line : r.log)
	{
		if (std::string::npos != line.text.find(text))
			n++;
	}
	return n;
}

int word_of(const char *option)
{
	int word = 0;

	if (SUCCEED != mvk_parse_rtc_options(option, &word))
		ADD_FAILURE() << option;
	return word;
}

TEST(AgentCallbacks, log_level_words_reach_the_addressed_workers)
{
	mvk_test::capture_log_start();

	auto all = run_forked([&]() { return forward({word_of("log_level_increase")}, 6); });
	EXPECT_EQ(6, count(all, "level:4 reload:0"));

	auto one = run_forked([&]() { return forward({word_of("log_level_increase=listener,2")}, 1); });
	EXPECT_EQ(1, count(one, "worker 20#2 level:4"));
	EXPECT_EQ(1, count(one, "level:"));

	auto type = run_forked([&]() { return forward({word_of("log_level_decrease=active checks")}, 2); });
	EXPECT_EQ(1, count(type, "worker 21#1 level:2"));
	EXPECT_EQ(1, count(type, "worker 21#2 level:2"));
	EXPECT_EQ(2, count(type, "level:"));

	auto missing = run_forked([&]() { return forward({word_of("log_level_increase=listener,5")}, 0); });
	EXPECT_EQ(0, count(missing, "level:"));
	EXPECT_LE(
	    0, missing.find("cannot redirect signal: \"listener #5\" process does not exist", LOG_LEVEL_ERR));

	auto stranger = run_forked(
	    [&]() { return forward({word_of("log_level_increase=1")}, 0, true, LOG_LEVEL_DEBUG); });
	EXPECT_EQ(0, count(stranger, "level:"));
	EXPECT_LE(0, stranger.find("cannot redirect signal: process pid:1 is not a Movrik child process"));
}

TEST(AgentCallbacks, reload_reaches_listeners_and_active_checks)
{
	mvk_test::capture_log_start();

	auto r = run_forked([&]() { return forward({word_of("userparameter_reload")}, 5); });
	EXPECT_EQ(1, count(r, "worker 20#1 level:3 reload:1"));
	EXPECT_EQ(1, count(r, "worker 20#3 level:3 reload:1"));
	EXPECT_EQ(1, count(r, "worker 21#2 level:3 reload:1"));
	EXPECT_EQ(0, count(r, "worker 19#"));
	EXPECT_EQ(5, count(r, "reload:1"));
}

TEST(AgentCallbacks, words_before_workers_and_unrouted_words)
{
	mvk_test::capture_log_start();

	/* the main process drops words while it has no workers */
	auto early = run_forked([&]() { return forward({word_of("log_level_increase")}, 0, false); });
	EXPECT_EQ(0, count(early, "level:"));
	EXPECT_EQ(0, count(early, "cannot redirect"));

	/* words the agent does not route go to no worker */
	auto other = run_forked([&]() { return forward({MVK_RTC_MAKE_MSG(MVK_RTC_PROF_ENABLE, 0, 0)}, 0); });
	EXPECT_EQ(0, count(other, "level:"));
}
} // namespace
