/* The agent's program entry: registers what the shared libraries call back, parses the
 * command line, builds the metric tables and runs exactly one mode. The daemon body
 * lives in the daemon's own file. */
#include "agentd/callbacks.h"
#include "agentd/cfg_loaders.h"
#include "agentd/cmdline.h"
#include "agentd/config.h"
#include "agentd/daemon_main.h"
#include "common/common.h"
#include "common/version_print.h"
#include "comms/tls_config.h"
#include "metrics/alias.h"
#include "metrics/registry.h"
#include "metrics/sysinfo_config.h"
#include "metrics/test_print.h"
#include "metrics/userparam.h"
#include "runtime/crash.h"
#include "runtime/daemon.h"
#include "runtime/log_sink.h"
#include "runtime/modules.h"
#include "runtime/rtc.h"
#include "runtime/setproctitle.h"
#include "runtime/sighandler.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void load_user_parameters_or_exit(void)
{
	char *error = NULL;

	if (SUCCEED != load_user_parameters(CONFIG_USER_PARAMETERS, &error))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot load user parameters: %s", error);
		mvk_free(error);
		exit(EXIT_FAILURE);
	}
}

/* -p and -t: the file may be missing and the log is not opened, so log lines go to
 * standard error */
static void run_metric_test(const mvk_run_request_t *request)
{
	mvk_load_config(1, request);
	mvk_set_common_signal_handlers(mvk_on_exit);

	if (SUCCEED != mvk_load_modules(CONFIG_LOAD_MODULE_PATH, CONFIG_LOAD_MODULE, CONFIG_TIMEOUT, 0))
	{
		mvk_log(LOG_LEVEL_CRIT, "loading modules failed, exiting...");
		exit(EXIT_FAILURE);
	}

	mvk_set_user_parameter_dir(CONFIG_USER_PARAMETER_DIR);
	load_user_parameters_or_exit();
	load_aliases(CONFIG_ALIASES);
	mvk_free_config();

	if (MVK_TASK_TEST_METRIC == request->mode)
		mvk_test_parameter(TEST_METRIC);
	else
		mvk_test_parameters();

	mvk_unload_modules();
	mvk_free_metrics();
	mvk_alias_list_free();
}

static void run_config_test(const mvk_run_request_t *request)
{
	printf("Validating configuration file \"%s\"\n", config_file);
	mvk_load_config(0, request);
	load_aliases(CONFIG_ALIASES);
	mvk_set_user_parameter_dir(CONFIG_USER_PARAMETER_DIR);
	load_user_parameters_or_exit();
	mvk_free_metrics();
	mvk_alias_list_free();
	mvk_free_config();
	printf("Validation successful\n");
}

/* the daemon leaves its working directory before any worker reloads user parameters
 * from the file, so a relative path is anchored where it was given; before loading,
 * as the workers' records keep the path itself */
static void anchor_config_file(void)
{
	char cwd[PATH_MAX];

	if ('/' == *config_file || NULL == getcwd(cwd, sizeof(cwd)))
		return;

	char *path = mvk_dsprintf(NULL, "%s/%s", cwd, config_file);

	mvk_free(config_file);
	config_file = path;
}

int main(int argc, char **argv)
{
	mvk_run_request_t request = {MVK_TASK_START, 0, 0};
	int ret = EXIT_SUCCESS;

	argv = mvk_setproctitle_init(argc, argv);
	progname = get_program_name(argv[0]);

	mvk_init_library_common(mvk_log_impl, get_mvk_progname, mvk_backtrace);
	mvk_init_library_sysinfo(get_mvk_config_timeout, get_mvk_config_enable_remote_commands,
	                         get_mvk_config_log_remote_commands, get_mvk_config_unsafe_user_parameters,
	                         get_mvk_config_source_ip, get_mvk_config_hostname, get_mvk_config_hostnames,
	                         get_mvk_config_host_metadata, get_mvk_config_host_metadata_item,
	                         get_mvk_service_name);
	mvk_init_library_nix(get_mvk_progname, get_process_info_by_thread);
	mvk_config_tls = mvk_config_tls_new();

	if (SUCCEED != parse_commandline(argc, argv, &request))
	{
		mvk_free(TEST_METRIC);
		mvk_free(config_file);
		exit(EXIT_FAILURE);
	}

	mvk_init_library_cfg(MVK_PROGRAM_TYPE_AGENTD, config_file);
	mvk_init_metrics();

	switch (request.mode)
	{
	case MVK_TASK_PRINT_SUPPORTED:
	case MVK_TASK_TEST_METRIC:
		run_metric_test(&request);
		break;
	case MVK_TASK_SHOW_USAGE:
		mvk_agentd_print_usage();
		ret = EXIT_FAILURE;
		break;
	case MVK_TASK_SHOW_VERSION:
		mvk_print_version("movrik_agentd (daemon)");
		printf("\n");
		mvk_tls_version();
		mvk_print_pcre2_version();
		break;
	case MVK_TASK_SHOW_HELP:
		mvk_agentd_print_help();
		break;
	case MVK_TASK_RUNTIME_CONTROL:
		mvk_load_config(0, &request);
		ret = SUCCEED == mvk_sigusr_send(request.rtc_command, CONFIG_PID_FILE) ? EXIT_SUCCESS
		                                                                       : EXIT_FAILURE;
		break;
	case MVK_TASK_TEST_CONFIG:
		run_config_test(&request);
		break;
	default:
		anchor_config_file();
		mvk_load_config(0, &request);
		mvk_set_user_parameter_dir(CONFIG_USER_PARAMETER_DIR);
		load_aliases(CONFIG_ALIASES);
		mvk_daemon_start(CONFIG_ALLOW_ROOT, CONFIG_USER, request.flags, get_pid_file_path,
		                 mvk_on_exit, log_file_cfg.type, log_file_cfg.file_name, signal_redirect_cb,
		                 get_mvk_threads, get_mvk_threads_num);
		break;
	}

	mvk_free(TEST_METRIC);
	mvk_free(config_file);

	exit(ret);
}
