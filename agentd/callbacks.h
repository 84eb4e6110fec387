/* What the agent hands to the process runtime: the PID file path, the worker table,
 * the worker numbering by process type, the forwarding of runtime-control words and
 * the workers' own runtime-control handlers. It starts and stops no worker itself. */
#ifndef MVK_AGENTD_CALLBACKS_H
#define MVK_AGENTD_CALLBACKS_H

#include "common/common.h"
#include "runtime/rtc.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* PidFile, set by the configuration */
	extern char *CONFIG_PID_FILE;
	/* worker counts by process type: the collector, listener and active-check entries */
	extern int config_forks[MVK_PROCESS_TYPE_COUNT];
	/* the worker table: one pid per worker in fork order, 0 once reaped */
	extern pid_t *mvk_threads;
	extern int mvk_threads_num;
	/* set to 1 by a worker's runtime-control handler; the worker's loop reloads */
	extern volatile int need_update_userparam;

	const char *get_pid_file_path(void);
	pid_t *get_mvk_threads(void);
	int get_mvk_threads_num(void);
	int get_process_info_by_thread(int local_server_num, unsigned char *local_process_type,
	                               int *local_process_num);
	int signal_redirect_cb(int flags, mvk_sigusr_handler_func_t sigusr_handler);

	void mvk_listener_sigusr_handler(int flags);
	void mvk_active_checks_sigusr_handler(int flags);

#ifdef __cplusplus
}
#endif

#endif
