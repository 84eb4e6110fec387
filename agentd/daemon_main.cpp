/* The agent's main process after the daemon start: shared resources, the workers in
 * fork order (collector, listeners, active checks), the one-second supervision loop and
 * the orderly stop. */
#include "agentd/daemon_main.h"

#include "agentd/active_checks.h"
#include "agentd/callbacks.h"
#include "agentd/cfg_loaders.h"
#include "agentd/cmdline.h"
#include "agentd/config.h"
#include "agentd/listener.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/str.h"
#include "common/time.h"
#include "comms/listen.h"
#include "comms/tls_context.h"
#include "metrics/agent_info.h"
#include "metrics/alias.h"
#include "metrics/collector.h"
#include "metrics/registry.h"
#include "runtime/crash.h"
#include "runtime/daemon.h"
#include "runtime/log_sink.h"
#include "runtime/modules.h"
#include "runtime/mutex.h"
#include "runtime/pid.h"
#include "runtime/setproctitle.h"
#include "runtime/threads.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* every worker of the agent is in the first stop group */
static int *threads_flags = NULL;

/* the listening sockets outlive the entry's frame: the exit path reaches them through
 * the on-exit argument from a signal handler */
static mvk_socket_t listen_sock;
static mvk_on_exit_args_t exit_args;
static mvk_on_exit_args_t *exit_args_registered = NULL;

static const mvk_thread_entry_func_t active_checks_entry = active_checks_thread;

void mvk_free_service_resources(int ret)
{
	/* a stop signal handled at once during start-up may have come while this process
	 * itself waited for a command */
	mvk_command_group_end();

	if (NULL != mvk_threads)
	{
		mvk_threads_kill_and_wait(mvk_threads, threads_flags, mvk_threads_num, ret);
		mvk_free(mvk_threads);
		mvk_free(threads_flags);
	}

	mvk_free_metrics();
	mvk_alias_list_free();
	mvk_free_collector_data();
	mvk_deinit_modbus();
	mvk_unload_modules();

	mvk_log(LOG_LEVEL_INFORMATION, "Movrik Agent stopped. Movrik %s (revision %s).", MVK_VERSION,
	        MVK_REVISION);

	mvk_close_log();
	mvk_locks_destroy();
}

void mvk_on_exit(int ret, mvk_on_exit_args_t *args)
{
	mvk_log(LOG_LEVEL_DEBUG, "mvk_on_exit() called with ret:%d", ret);

	if (NULL != args && NULL != args->listen_sock)
		mvk_tcp_unlisten(args->listen_sock);

	mvk_free_service_resources(ret);

	mvk_tls_free();
	mvk_tls_library_deinit(MVK_TLS_INIT_PARENT);
	mvk_config_tls_free(mvk_config_tls);
	mvk_config_tls = NULL;
	mvk_setproctitle_deinit();

	/* a service manager must see a stop caused by a dead worker as a failure */
	exit(SUCCEED == ret ? EXIT_SUCCESS : EXIT_FAILURE);
}

static void failure_exit(char **error)
{
	mvk_free(*error);
	mvk_free_service_resources(FAIL);
	exit(EXIT_FAILURE);
}

static void log_banner(void)
{
	mvk_log(LOG_LEVEL_INFORMATION, "Starting Movrik Agent [%s]. Movrik %s (revision %s).",
	        NULL != CONFIG_HOSTNAMES ? CONFIG_HOSTNAMES : "", MVK_VERSION, MVK_REVISION);
	mvk_log(LOG_LEVEL_INFORMATION, "**** Enabled features ****");
	mvk_log(LOG_LEVEL_INFORMATION, "IPv6 support:           NO");
	mvk_log(LOG_LEVEL_INFORMATION, "TLS support:           YES");
	mvk_log(LOG_LEVEL_INFORMATION, "Web monitoring:         NO");
	mvk_log(LOG_LEVEL_INFORMATION, "**************************");
	mvk_log(LOG_LEVEL_INFORMATION, "using configuration file: %s", config_file);
}

/* 0 when every worker was forked */
static int start_workers(void)
{
	mvk_listener_args_t listener_args = {&listen_sock, mvk_config_tls, get_mvk_program_type,
	                                     config_file,  CONFIG_TIMEOUT, CONFIG_HOSTS_ALLOWED};
	int active_index = 0;

	for (int i = 0; i < mvk_threads_num; i++)
	{
		mvk_thread_args_t *args = (mvk_thread_args_t *) mvk_malloc(NULL, sizeof(mvk_thread_args_t));
		mvk_thread_entry_func_t entry;

		if (SUCCEED != get_process_info_by_thread(i + 1, &args->process_type, &args->process_num))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		args->program_type = MVK_PROGRAM_TYPE_AGENTD;
		args->server_num = i + 1;
		args->args = NULL;

		switch (args->process_type)
		{
		case MVK_PROCESS_TYPE_COLLECTOR:
			entry = mvk_collector_thread;
			break;
		case MVK_PROCESS_TYPE_LISTENER:
			entry = listener_thread;
			args->args = &listener_args;
			break;
		case MVK_PROCESS_TYPE_ACTIVE_CHECKS:
			entry = active_checks_entry;
			args->args = &config_active_args[active_index++];
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		if (NULL == entry)
		{
			mvk_log(LOG_LEVEL_CRIT, "cannot start %s #%d: not available in this build",
			        get_process_type_string(args->process_type), args->process_num);
			mvk_free(args);
			return FAIL;
		}

		mvk_thread_start(entry, args, &mvk_threads[i]);
		mvk_free(args);

		if (-1 == mvk_threads[i])
		{
			/* the slot must not look like a live worker to the stop */
			mvk_threads[i] = 0;
			return FAIL;
		}
	}

	return SUCCEED;
}

static void supervise(void)
{
	while (MVK_IS_RUNNING())
	{
		pid_t pid;

		sleep(1);
		__mvk_update_env(mvk_time());

		if (0 < (pid = waitpid((pid_t) -1, NULL, WNOHANG)))
		{
			if (SUCCEED == mvk_is_child_pid(pid, mvk_threads, (size_t) mvk_threads_num))
			{
				/* reaped here: the stop must neither signal this pid, which may be
				 * someone else's by then, nor wait for it again */
				for (int i = 0; i < mvk_threads_num; i++)
				{
					if (pid == mvk_threads[i])
						mvk_threads[i] = 0;
				}

				mvk_set_exiting_with_fail();
				break;
			}

			continue;
		}

		if (-1 == pid && EINTR != errno)
		{
			mvk_log(LOG_LEVEL_ERR, "failed to wait on child processes: %s", mvk_strerror(errno));
			mvk_set_exiting_with_fail();
			break;
		}
	}
}

int MAIN_MOVRIK_ENTRY(unsigned int flags)
{
	char *error = NULL;

	mvk_socket_clean(&listen_sock);

	if (0 != (flags & MVK_TASK_FLAG_FOREGROUND))
	{
		printf("Starting Movrik Agent [%s]. Movrik %s (revision %s).\nPress Ctrl+C to exit.\n\n",
		       NULL != CONFIG_HOSTNAMES ? CONFIG_HOSTNAMES : "", MVK_VERSION, MVK_REVISION);
		fflush(stdout);
	}

	if (SUCCEED != mvk_locks_create_instance(get_pid_file_fd(), &error))
	{
		mvk_error("cannot create locks: %s", error);
		mvk_free(error);
		exit(EXIT_FAILURE);
	}

	if (SUCCEED !=
	    mvk_open_log(&log_file_cfg, CONFIG_LOG_LEVEL, "movrik_agentd", MVK_SERVICE_NAME, &error))
	{
		mvk_error("cannot open log: %s", error);
		mvk_free(error);
		mvk_locks_destroy();
		exit(EXIT_FAILURE);
	}

	log_banner();

	if (SUCCEED != mvk_coredump_disable())
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot disable core dump, exiting...");
		failure_exit(&error);
	}

	if (SUCCEED != mvk_load_modules(CONFIG_LOAD_MODULE_PATH, CONFIG_LOAD_MODULE, CONFIG_TIMEOUT, 1))
	{
		mvk_log(LOG_LEVEL_CRIT, "loading modules failed, exiting...");
		failure_exit(&error);
	}

	if (SUCCEED != load_user_parameters(CONFIG_USER_PARAMETERS, &error))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot load user parameters: %s", error);
		failure_exit(&error);
	}

	if (0 < config_forks[MVK_PROCESS_TYPE_LISTENER])
	{
		exit_args.listen_sock = &listen_sock;
		exit_args_registered = &exit_args;
		mvk_set_on_exit_args(exit_args_registered);

		if (SUCCEED != mvk_tcp_listen(&listen_sock, CONFIG_LISTEN_IP,
		                              (unsigned short) CONFIG_LISTEN_PORT, CONFIG_TIMEOUT,
		                              CONFIG_LISTEN_BACKLOG))
		{
			mvk_log(LOG_LEVEL_CRIT, "listener failed: %s", mvk_socket_strerror());
			failure_exit(&error);
		}
	}

	if (SUCCEED != mvk_init_modbus())
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot initialize modbus");
		failure_exit(&error);
	}

	if (SUCCEED != mvk_init_collector_data(&error))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot initialize collector: %s", error);
		failure_exit(&error);
	}

	mvk_free_config();
	mvk_tls_init_parent(get_mvk_program_type);

	mvk_threads_num = 0;
	for (int type = 0; type < MVK_PROCESS_TYPE_COUNT; type++)
		mvk_threads_num += config_forks[type];

	mvk_threads = (pid_t *) mvk_calloc(NULL, (size_t) mvk_threads_num, sizeof(pid_t));
	threads_flags = (int *) mvk_calloc(NULL, (size_t) mvk_threads_num, sizeof(int));

	mvk_log(LOG_LEVEL_INFORMATION, "agent #0 started [main process]");

	if (SUCCEED != start_workers())
	{
		if (NULL != exit_args_registered)
			mvk_tcp_unlisten(&listen_sock);
		failure_exit(&error);
	}

	mvk_set_child_pids(mvk_threads, (size_t) mvk_threads_num);
	mvk_unset_exit_on_terminate();

	supervise();

	mvk_log_exit_signal();
	mvk_on_exit(MVK_EXIT_STATUS(), exit_args_registered);
}
