#include "runtime/rtc.h"

#include "common/codes.h"
#include "common/common.h"
#include "common/numbers.h"
#include "runtime/log_sink.h"
#include "runtime/pid.h"
#include "runtime/profiler.h"
#include "runtime/sighandler.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

int close_snmptrapper_file = 0;

static mvk_get_progname_func_t get_progname_cb = NULL;
static mvk_get_process_info_by_thread_func_t get_process_info_by_thread_cb = NULL;
static mvk_get_threads_func_t get_threads_cb = NULL;
static mvk_get_threads_num_func_t get_threads_num_cb = NULL;

static mvk_sigusr_handler_func_t sigusr_handler = NULL;
static mvk_signal_redirect_func_t signal_redirect = NULL;

void mvk_init_library_nix(mvk_get_progname_func_t get_progname,
                          mvk_get_process_info_by_thread_func_t get_process_info)
{
	get_progname_cb = get_progname;
	get_process_info_by_thread_cb = get_process_info;
}

mvk_get_progname_func_t nix_get_progname_cb(void)
{
	return get_progname_cb;
}

mvk_get_process_info_by_thread_func_t nix_get_process_info_by_thread_func_cb(void)
{
	return get_process_info_by_thread_cb;
}

void mvk_set_threads_callbacks(mvk_get_threads_func_t get_threads, mvk_get_threads_num_func_t get_threads_num)
{
	get_threads_cb = get_threads;
	get_threads_num_cb = get_threads_num;
}

static int parse_log_level_options(const char *opt, size_t len, unsigned int *scope, unsigned int *data)
{
	const char *rtc_options = opt + len;
	unsigned short num = 0;

	if ('\0' == *rtc_options)
	{
		*scope = MVK_RTC_LOG_SCOPE_PID;
		*data = 0;
		return SUCCEED;
	}

	if ('=' != *rtc_options)
	{
		mvk_error("invalid runtime control option: %s", opt);
		return FAIL;
	}

	rtc_options++;

	/* the pid shares the word with command and scope in 16 bits, so a larger pid cannot
	 * be addressed and is refused rather than cut */
	if (0 != isdigit((unsigned char) *rtc_options))
	{
		if (FAIL == mvk_is_uint_n_range(rtc_options, SIZE_MAX, &num, sizeof(num), 1, 0xffff))
		{
			mvk_error(
			    "invalid log level control target: invalid or unsupported process identifier");
			return FAIL;
		}

		*scope = MVK_RTC_LOG_SCOPE_PID;
		*data = num;
		return SUCCEED;
	}

	if ('\0' == *rtc_options)
	{
		mvk_error("invalid log level control target: unspecified process identifier or type");
		return FAIL;
	}

	char *proc_name = mvk_strdup(NULL, rtc_options);
	char *proc_num = strchr(proc_name, ',');
	int proc_type, ret = FAIL;

	if (NULL != proc_num)
		*proc_num++ = '\0';

	if ('\0' == *proc_name)
	{
		mvk_error("invalid log level control target: unspecified process type");
		goto out;
	}

	if (MVK_PROCESS_TYPE_UNKNOWN == (proc_type = get_process_type_by_name(proc_name)))
	{
		mvk_error("invalid log level control target: unknown process type \"%s\"", proc_name);
		goto out;
	}

	if (NULL != proc_num)
	{
		if ('\0' == *proc_num)
		{
			mvk_error("invalid log level control target: unspecified process number");
			goto out;
		}

		if (FAIL == mvk_is_uint_n_range(proc_num, SIZE_MAX, &num, sizeof(num), 1, 0xffff))
		{
			mvk_error(
			    "invalid log level control target: invalid or unsupported process number \"%s\"",
			    proc_num);
			goto out;
		}
	}

	*scope = (unsigned int) proc_type;
	*data = num;
	ret = SUCCEED;
out:
	mvk_free(proc_name);

	return ret;
}

int mvk_parse_rtc_options(const char *opt, int *message)
{
	static constexpr struct
	{
		const char *name;
		unsigned int command;
	} level_options[] = {{MVK_RTC_LOG_LEVEL_INCREASE_OPT, MVK_RTC_LOG_LEVEL_INCREASE},
	                     {MVK_RTC_LOG_LEVEL_DECREASE_OPT, MVK_RTC_LOG_LEVEL_DECREASE}},
	  plain_options[] = {{MVK_RTC_USER_PARAMETERS_RELOAD_OPT, MVK_RTC_USER_PARAMETERS_RELOAD},
	                     {MVK_RTC_LOG_REDIRECT_OPT, MVK_RTC_LOG_REDIRECT}};
	unsigned int scope = 0, data = 0;

	for (const auto &row : level_options)
	{
		size_t len = strlen(row.name);

		if (0 != strncmp(opt, row.name, len))
			continue;

		if (SUCCEED != parse_log_level_options(opt, len, &scope, &data))
			return FAIL;

		*message = MVK_RTC_MAKE_MSG(row.command, scope, data);
		return SUCCEED;
	}

	for (const auto &row : plain_options)
	{
		if (0 == strcmp(opt, row.name))
		{
			*message = MVK_RTC_MAKE_MSG(row.command, 0, 0);
			return SUCCEED;
		}
	}

	mvk_error("invalid runtime control option: %s", opt);

	return FAIL;
}

int mvk_sigusr_send(int flags, const char *pid_file_pathname)
{
	char error[256];
	pid_t pid;
	union sigval s;

	if (SUCCEED != read_pid_file(pid_file_pathname, &pid, error, sizeof(error)) ||
	    SUCCEED != check_pid_file_lock(pid_file_pathname, pid, error, sizeof(error)))
	{
		mvk_error("%s", error);
		return FAIL;
	}

	s.sival_int = flags;

	if (-1 == sigqueue(pid, SIGUSR1, s))
	{
		mvk_error("cannot send command to PID [%d]: %s", (int) pid, mvk_strerror(errno));
		return FAIL;
	}

	mvk_error("command sent successfully");

	return SUCCEED;
}

void mvk_set_sigusr_handler(mvk_sigusr_handler_func_t handler)
{
	sigusr_handler = handler;
}

static void common_sigusr_handler(int flags)
{
	switch (MVK_RTC_COMMAND(flags))
	{
	case MVK_RTC_LOG_LEVEL_INCREASE:
		movrik_increase_log_level();
		break;
	case MVK_RTC_LOG_LEVEL_DECREASE:
		movrik_decrease_log_level();
		break;
	case MVK_RTC_PROF_ENABLE:
		mvk_prof_enable(MVK_RTC_SCOPE(flags));
		break;
	case MVK_RTC_PROF_DISABLE:
		mvk_prof_disable();
		break;
	case MVK_RTC_LOG_REDIRECT:
		mvk_handle_log2();
		break;
	case MVK_RTC_SNMPTRAPPER_OPEN:
		close_snmptrapper_file = 0;
		break;
	case MVK_RTC_SNMPTRAPPER_CLOSE:
		close_snmptrapper_file = 1;
		break;
	default:
		if (NULL != sigusr_handler)
			sigusr_handler(flags);
	}
}

static void user1_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	int flags = NULL == siginfo ? -1 : siginfo->si_value.sival_int;

	MVK_UNUSED(sig);
	MVK_UNUSED(context);

	if (getpid() != get_sig_parent_pid())
	{
		common_sigusr_handler(flags);
		return;
	}

	/* before the workers exist there is nobody to forward to */
	if (NULL != get_threads_cb && NULL != get_threads_cb() && NULL != signal_redirect)
		signal_redirect(flags, sigusr_handler);
}

void set_daemon_signal_handlers(mvk_signal_redirect_func_t signal_redirect_cb)
{
	struct sigaction phan;

	signal_redirect = signal_redirect_cb;
	set_sig_parent_pid(getpid());

	memset(&phan, 0, sizeof(phan));
	sigemptyset(&phan.sa_mask);
	phan.sa_flags = SA_SIGINFO;
	phan.sa_sigaction = user1_signal_handler;
	sigaction(SIGUSR1, &phan, NULL);

	memset(&phan, 0, sizeof(phan));
	sigemptyset(&phan.sa_mask);
	phan.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &phan, NULL);
}

static int queue_to(pid_t pid, int flags)
{
	union sigval s;

	s.sival_int = flags;

	if (-1 == sigqueue(pid, SIGUSR1, s))
	{
		mvk_log(LOG_LEVEL_ERR, "cannot redirect signal: %s", mvk_strerror(errno));
		return FAIL;
	}

	return SUCCEED;
}

static int threads_num(void)
{
	return NULL == get_threads_num_cb ? 0 : get_threads_num_cb();
}

static pid_t *threads(void)
{
	return NULL == get_threads_cb ? NULL : get_threads_cb();
}

void mvk_signal_process_by_type(int proc_type, int proc_num, int flags, char **out)
{
	int found = 0, failed = 0, num = threads_num();
	pid_t *pids = threads();
	size_t out_alloc = 0, out_offset = 0;

	if (NULL != out && NULL != *out)
		out_alloc = (out_offset = strlen(*out)) + 1;

	for (int i = 1; NULL != pids && NULL != get_process_info_by_thread_cb && i <= num; i++)
	{
		unsigned char process_type;
		int process_num;

		if (FAIL == get_process_info_by_thread_cb(i, &process_type, &process_num))
			break;

		if (proc_type != process_type)
		{
			/* workers of one type are numbered in one run */
			if (0 != found)
				break;

			continue;
		}

		if (0 != proc_num && proc_num != process_num)
			continue;

		/* a reaped slot holds 0 and a failed fork -1: queued to either, the signal
		 * would reach a whole process group or every process */
		if (0 >= pids[i - 1])
			continue;

		found = 1;

		if (SUCCEED != queue_to(pids[i - 1], flags))
			failed++;
		else
		{
			mvk_log(LOG_LEVEL_DEBUG, "the signal was redirected to \"%s\" process pid:%d",
			        get_process_type_string((unsigned char) process_type), (int) pids[i - 1]);
		}
	}

	if (0 == found)
	{
		if (0 == proc_num)
		{
			mvk_strlog_alloc(LOG_LEVEL_ERR, out, &out_alloc, &out_offset,
			                 "cannot redirect signal: \"%s\" process does not exist",
			                 get_process_type_string((unsigned char) proc_type));
		}
		else
		{
			mvk_strlog_alloc(LOG_LEVEL_ERR, out, &out_alloc, &out_offset,
			                 "cannot redirect signal: \"%s #%d\" process does not exist",
			                 get_process_type_string((unsigned char) proc_type), proc_num);
		}
	}
	else if (0 != failed && NULL != out)
		*out = mvk_strdup(*out, "failed to redirect remote control signal(s)");
}

void mvk_signal_process_by_pid(int pid, int flags, char **out)
{
	int found = 0, failed = 0, num = threads_num();
	pid_t *pids = threads();
	size_t out_alloc = 0, out_offset = 0;

	if (NULL != out && NULL != *out)
		out_alloc = (out_offset = strlen(*out)) + 1;

	for (int i = 0; NULL != pids && i < num; i++)
	{
		/* 0 is a reaped slot and -1 a failed fork; neither names one process */
		if (0 >= pids[i] || (0 != pid && pids[i] != pid))
			continue;

		found = 1;

		if (SUCCEED != queue_to(pids[i], flags))
			failed++;
		else
			mvk_log(LOG_LEVEL_DEBUG, "the signal was redirected to process pid:%d",
			        (int) pids[i]);
	}

	if (0 != pid && 0 == found)
	{
		mvk_strlog_alloc(LOG_LEVEL_DEBUG, out, &out_alloc, &out_offset,
		                 "cannot redirect signal: process pid:%d is not a Movrik child process", pid);
	}
	else if (0 != failed && NULL != out)
		*out = mvk_strdup(*out, "failed to redirect remote control signal(s)");
}
