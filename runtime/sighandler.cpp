#include "runtime/sighandler.h"

#include "common/common.h"
#include "common/numbers.h"
#include "comms/tls_psk.h"
#include "runtime/crash.h"
#include "runtime/threads.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

/* Written by signal handlers and read by the loops of the same process. */
static volatile sig_atomic_t sig_exiting = 0;
static volatile sig_atomic_t sig_exit_on_terminate = 1;
static volatile pid_t sig_parent_pid = -1;

typedef struct
{
	int signal;
	int pid;
	int uid;
	int code;
	int status;
} siginfo_exit_t;

static siginfo_exit_t siginfo_exit = {-1, -1, -1, -1, -1};

static mvk_on_exit_func_t mvk_on_exit_cb = NULL;
static mvk_on_exit_args_t *mvk_on_exit_args = NULL;

static const pid_t *child_pids = NULL;
static size_t child_pid_count = 0;

struct signal_name
{
	int sig;
	const char *name;
};

static constexpr signal_name signal_names[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
};

static constexpr int termination_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR2};
static constexpr int crash_signals[] = {SIGILL, SIGFPE, SIGSEGV, SIGBUS};

const char *get_signal_name(int sig)
{
	for (const signal_name &row : signal_names)
	{
		if (row.sig == sig)
			return row.name;
	}

	return "unknown";
}

static int is_main_process(void)
{
	return getpid() == sig_parent_pid ? 1 : 0;
}

static void exit_with_failure(void)
{
	mvk_tls_free_on_signal();
	/* a command this process waits for would otherwise run on with nobody to wait for
	 * it, past the stop of the agent that started it */
	mvk_command_group_end();
	_exit(EXIT_FAILURE);
}

static void log_missing_info(int sig, const siginfo_t *siginfo, const void *context)
{
	if (NULL == siginfo)
		mvk_log(LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL siginfo", sig,
		        get_signal_name(sig));

	if (NULL == context)
		mvk_log(LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL context", sig,
		        get_signal_name(sig));
}

static void record_exit_signal(int sig, const siginfo_t *siginfo)
{
	if (-1 != siginfo_exit.signal)
		return;

	siginfo_exit.signal = sig;

	if (NULL == siginfo)
		return;

	siginfo_exit.pid = (int) siginfo->si_pid;
	siginfo_exit.uid = (int) siginfo->si_uid;
	siginfo_exit.code = siginfo->si_code;
	siginfo_exit.status = siginfo->si_status;
}

static void terminate_main_process(int sig, siginfo_t *siginfo)
{
	if (0 != sig_exiting)
		return;

	sig_exiting = 1;
	record_exit_signal(sig, siginfo);
	mvk_tls_free_on_signal();

	if (1 == sig_exit_on_terminate && NULL != mvk_on_exit_cb)
	{
		mvk_log_exit_signal();
		mvk_on_exit_cb(SUCCEED, mvk_on_exit_args);
	}
}

static void terminate_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	MVK_UNUSED(context);

	if (1 == is_main_process())
	{
		terminate_main_process(sig, siginfo);
		return;
	}

	switch (sig)
	{
	case SIGHUP:
		exit_with_failure();
		break;
	case SIGUSR2:
		/* the request to finish: the worker leaves its loop at the next test */
		sig_exiting = 1;
		break;
	default:
		/* workers stop only when the main process tells them to */
		break;
	}
}

static void report_crash(int sig, siginfo_t *siginfo, void *context, unsigned int flags)
{
	log_missing_info(sig, siginfo, context);

	mvk_log(LOG_LEVEL_CRIT, "Got signal [signal:%d(%s),reason:%d,refaddr:%p]. Crashing ...", sig,
	        get_signal_name(sig), NULL == siginfo ? -1 : siginfo->si_code,
	        NULL == siginfo ? (void *) -1 : siginfo->si_addr);
	mvk_log_fatal_info(context, flags);

	exit_with_failure();
}

static void fatal_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	report_crash(sig, siginfo, context, MVK_FATAL_LOG_FULL_INFO);
}

static void metric_thread_fatal_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	report_crash(sig, siginfo, context, MVK_FATAL_LOG_PC_REG | MVK_FATAL_LOG_BACKTRACE);
}

static void alarm_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	MVK_UNUSED(sig);
	MVK_UNUSED(siginfo);
	MVK_UNUSED(context);

	mvk_alarm_flag_set();
}

static void child_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	if (NULL == siginfo)
	{
		mvk_log(LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL siginfo", sig,
		        get_signal_name(sig));
		return;
	}

	if (NULL == context)
		mvk_log(LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL context", sig,
		        get_signal_name(sig));

	if (SUCCEED != mvk_is_child_pid(siginfo->si_pid, child_pids, child_pid_count))
		return;

	if (1 != is_main_process())
		exit_with_failure();

	if (0 != sig_exiting)
		return;

	sig_exiting = 2;
	record_exit_signal(sig, siginfo);
	mvk_tls_free_on_signal();
}

static void install(int sig, void (*handler)(int, siginfo_t *, void *), int extra_flags)
{
	struct sigaction action;

	memset(&action, 0, sizeof(action));
	action.sa_sigaction = handler;
	action.sa_flags = SA_SIGINFO | extra_flags;
	sigemptyset(&action.sa_mask);
	sigaction(sig, &action, NULL);
}

static void set_default(int sig)
{
	struct sigaction action;

	memset(&action, 0, sizeof(action));
	action.sa_handler = SIG_DFL;
	sigemptyset(&action.sa_mask);
	sigaction(sig, &action, NULL);
}

void mvk_set_common_signal_handlers(mvk_on_exit_func_t on_exit)
{
	mvk_on_exit_cb = on_exit;
	sig_parent_pid = getpid();

	for (int sig : termination_signals)
		install(sig, terminate_signal_handler, 0);

	for (int sig : crash_signals)
		install(sig, fatal_signal_handler, 0);

	install(SIGALRM, alarm_signal_handler, 0);
}

void mvk_set_child_signal_handler(void)
{
	sig_parent_pid = getpid();
	install(SIGCHLD, child_signal_handler, SA_NOCLDSTOP);
}

void mvk_unset_child_signal_handler(void)
{
	set_default(SIGCHLD);
}

void mvk_set_metric_thread_signal_handler(void)
{
	/* Reset before the pid is recorded: once the child counts as a main process of its
	 * own, an inherited termination handler would run the agent's exit from here. */
	for (int sig : termination_signals)
		set_default(sig);

	set_default(SIGCHLD);

	sig_parent_pid = getpid();

	for (int sig : crash_signals)
		install(sig, metric_thread_fatal_signal_handler, 0);
}

void mvk_metric_child_exit(int status)
{
	mvk_tls_free_on_signal();
	_exit(status);
}

void mvk_set_exit_on_terminate(void)
{
	sig_exit_on_terminate = 1;
}

void mvk_unset_exit_on_terminate(void)
{
	sig_exit_on_terminate = 0;
}

void mvk_set_on_exit_args(mvk_on_exit_args_t *args)
{
	mvk_on_exit_args = args;
}

void mvk_set_child_pids(const pid_t *pids, size_t count)
{
	child_pids = pids;
	child_pid_count = count;
}

void set_sig_parent_pid(pid_t pid)
{
	sig_parent_pid = pid;
}

pid_t get_sig_parent_pid(void)
{
	return sig_parent_pid;
}

int MVK_IS_RUNNING(void)
{
	return 0 == sig_exiting ? 1 : 0;
}

void mvk_set_exiting_with_fail(void)
{
	sig_exiting = 2;
}

void mvk_set_exiting_with_succeed(void)
{
	sig_exiting = 1;
}

int MVK_EXIT_STATUS(void)
{
	return 1 == sig_exiting ? SUCCEED : FAIL;
}

void mvk_log_exit_signal(void)
{
	int level;

	switch (siginfo_exit.signal)
	{
	case -1:
		return;
	case SIGCHLD:
		mvk_log(LOG_LEVEL_CRIT, "One child process died (PID:%d,exitcode/signal:%d). Exiting ...",
		        siginfo_exit.pid, siginfo_exit.status);
		return;
	case SIGHUP:
	case SIGINT:
	case SIGQUIT:
	case SIGTERM:
	case SIGUSR2:
		/* a stop the main process asked of itself is routine; anyone else's is news */
		level = siginfo_exit.pid == sig_parent_pid ? LOG_LEVEL_DEBUG : LOG_LEVEL_WARNING;
		break;
	default:
		level = LOG_LEVEL_WARNING;
		break;
	}

	mvk_log(level, "Got signal [signal:%d(%s),sender_pid:%d,sender_uid:%d,reason:%d]. Exiting ...",
	        siginfo_exit.signal, get_signal_name(siginfo_exit.signal), siginfo_exit.pid, siginfo_exit.uid,
	        siginfo_exit.code);
}

void mvk_block_signals(sigset_t *orig_mask)
{
	sigset_t mask;

	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	sigaddset(&mask, SIGUSR2);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGINT);
	sigaddset(&mask, SIGQUIT);

	if (0 > sigprocmask(SIG_BLOCK, &mask, orig_mask))
		mvk_log(LOG_LEVEL_WARNING, "cannot set signal mask to block the signal");
}

void mvk_unblock_signals(const sigset_t *orig_mask)
{
	if (0 > sigprocmask(SIG_SETMASK, orig_mask, NULL))
		mvk_log(LOG_LEVEL_WARNING, "cannot restore signal mask");
}
