/* What a signal does to a process of the suite and how a process learns it must stop:
 * the exit state, the termination, crash, alarm and child-exit handlers and the line
 * saying why a process exits. Runtime control (SIGUSR1) lives elsewhere. */
#ifndef MVK_RUNTIME_SIGHANDLER_H
#define MVK_RUNTIME_SIGHANDLER_H

#include "comms/socket.h"

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		mvk_socket_t *listen_sock;
	} mvk_on_exit_args_t;

	/* the program's orderly exit; ret is SUCCEED or FAIL; it does not return */
	typedef void (*mvk_on_exit_func_t)(int ret, mvk_on_exit_args_t *args);

	void mvk_set_common_signal_handlers(mvk_on_exit_func_t on_exit);
	void mvk_set_child_signal_handler(void);
	void mvk_unset_child_signal_handler(void);

	/* For the child forked to run one metric: the termination signals get their default
	 * action (the child must never run the agent's orderly exit), the crash signals the
	 * short report, and the child counts as a main process of its own. */
	void mvk_set_metric_thread_signal_handler(void);
	/* how such a child leaves: wipes the key copy and calls _exit, so neither exit
	 * handlers nor buffered output inherited from the agent run twice */
	void mvk_metric_child_exit(int status) __attribute__((noreturn));

	void mvk_set_exit_on_terminate(void);
	void mvk_unset_exit_on_terminate(void);
	void mvk_set_on_exit_args(mvk_on_exit_args_t *args);
	/* the workers whose exit ends the main process; the array stays the caller's */
	void mvk_set_child_pids(const pid_t *child_pids, size_t count);

	void set_sig_parent_pid(pid_t pid);
	pid_t get_sig_parent_pid(void);

	/* 1 while no exit has been requested */
	int MVK_IS_RUNNING(void);
	void mvk_set_exiting_with_fail(void);
	void mvk_set_exiting_with_succeed(void);
	/* SUCCEED when the exit was requested as a success, FAIL otherwise */
	int MVK_EXIT_STATUS(void);
	void mvk_log_exit_signal(void);

	/* "unknown" for signals without a name in the table */
	const char *get_signal_name(int sig);

	/* exported for loadable modules */
	void mvk_block_signals(sigset_t *orig_mask);
	void mvk_unblock_signals(const sigset_t *orig_mask);

#ifdef __cplusplus
}
#endif

#endif
