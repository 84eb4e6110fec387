/* Daemon start: gives up root for the configured user, detaches unless in the
 * foreground, takes the PID file, installs the signal handlers and runs the agent's
 * daemon body. It decides nothing about what the daemon then does. */
#ifndef MVK_RUNTIME_DAEMON_H
#define MVK_RUNTIME_DAEMON_H

#include "runtime/rtc.h"
#include "runtime/sighandler.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* run flag: stay attached to the terminal */
#define MVK_TASK_FLAG_FOREGROUND 0x02

/* the user a root start switches to when User is not set */
#define MVK_DEFAULT_USER "movrik"

	/* the program's daemon body, defined by the program; it is not meant to return */
	int MAIN_MOVRIK_ENTRY(unsigned int flags);

	/* returns only what the daemon body returns, which it never should */
	int mvk_daemon_start(int allow_root, const char *user, unsigned int flags,
	                     mvk_get_pid_file_path_func_t get_pid_file_cb, mvk_on_exit_func_t on_exit_cb_arg,
	                     int config_log_type, const char *config_log_file,
	                     mvk_signal_redirect_func_t signal_redirect_cb,
	                     mvk_get_threads_func_t get_threads_cb,
	                     mvk_get_threads_num_func_t get_threads_num_cb);
	void mvk_daemon_stop(void);

#ifdef __cplusplus
}
#endif

#endif
