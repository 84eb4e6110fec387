#include "agentd/callbacks.h"

#include "runtime/log_sink.h"

char *CONFIG_PID_FILE = NULL;
int config_forks[MVK_PROCESS_TYPE_COUNT] = {};
pid_t *mvk_threads = NULL;
int mvk_threads_num = 0;
volatile int need_update_userparam = 0;

const char *get_pid_file_path(void)
{
	return CONFIG_PID_FILE;
}

pid_t *get_mvk_threads(void)
{
	return mvk_threads;
}

int get_mvk_threads_num(void)
{
	return mvk_threads_num;
}

int get_process_info_by_thread(int local_server_num, unsigned char *local_process_type,
                               int *local_process_num)
{
	/* workers are forked type by type, so each type holds one run of indexes */
	static constexpr unsigned char fork_order[] = {MVK_PROCESS_TYPE_COLLECTOR, MVK_PROCESS_TYPE_LISTENER,
	                                               MVK_PROCESS_TYPE_ACTIVE_CHECKS};
	int first = 1;

	if (0 >= local_server_num)
		return FAIL;

	for (unsigned char type : fork_order)
	{
		if (local_server_num < first + config_forks[type])
		{
			*local_process_type = type;
			*local_process_num = local_server_num - first + 1;
			return SUCCEED;
		}

		first += config_forks[type];
	}

	return FAIL;
}

int signal_redirect_cb(int flags, mvk_sigusr_handler_func_t sigusr_handler)
{
	int scope = MVK_RTC_SCOPE(flags), data = MVK_RTC_DATA(flags);

	switch (MVK_RTC_COMMAND(flags))
	{
	case MVK_RTC_LOG_LEVEL_INCREASE:
	case MVK_RTC_LOG_LEVEL_DECREASE:
		if (MVK_RTC_LOG_SCOPE_PID == scope)
			mvk_signal_process_by_pid(data, flags, NULL);
		else if (scope < MVK_PROCESS_TYPE_COUNT)
			mvk_signal_process_by_type(scope, data, flags, NULL);

		if (NULL != sigusr_handler)
			sigusr_handler(flags);
		break;
	case MVK_RTC_USER_PARAMETERS_RELOAD:
		mvk_signal_process_by_type(MVK_PROCESS_TYPE_ACTIVE_CHECKS, data, flags, NULL);
		mvk_signal_process_by_type(MVK_PROCESS_TYPE_LISTENER, data, flags, NULL);
		break;
	case MVK_RTC_LOG_REDIRECT:
		mvk_signal_process_by_pid(data, flags, NULL);
		mvk_handle_log2();
		break;
	default:
		if (NULL != sigusr_handler)
			sigusr_handler(flags);
	}

	return 0;
}

static void userparam_reload_request(int flags)
{
	if (MVK_RTC_USER_PARAMETERS_RELOAD == MVK_RTC_COMMAND(flags))
		need_update_userparam = 1;
}

void mvk_listener_sigusr_handler(int flags)
{
	userparam_reload_request(flags);
}

void mvk_active_checks_sigusr_handler(int flags)
{
	userparam_reload_request(flags);
}
