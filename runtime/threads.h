/* Forked worker processes: the fork primitives every child goes through, the start
 * record of a worker, waiting for one and the staged stop of all of them. It never
 * decides which workers run; the caller owns the pid and flag arrays. */
#ifndef MVK_RUNTIME_THREADS_H
#define MVK_RUNTIME_THREADS_H

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* start record of one worker; the parent frees it once mvk_thread_start returns,
	 * the child reads its own copy */
	typedef struct
	{
		unsigned char program_type;
		int server_num;
		int process_num;
		unsigned char process_type;
		void *args;
	} mvk_thread_args_t;

	/* runs in the child after the fork and never returns */
	typedef void (*mvk_thread_entry_func_t)(mvk_thread_args_t *args);

	/* flushes standard output and standard error, then forks */
	pid_t mvk_fork(void);
	/* forks with the termination signals and SIGCHLD held off across the fork; the
	 * child gets the default SIGCHLD action and is killed when its parent dies */
	void mvk_child_fork(pid_t *pid);
	/* run in a child right after the fork: it is killed when parent dies, and ends at
	 * once when parent is already gone */
	void mvk_child_end_with_parent(pid_t parent);

	int mvk_is_child_pid(pid_t pid, const pid_t *child_pids, size_t count);

	/* the process group of the shell command this process waits for (0: none), which
	 * mvk_command_group_end kills with SIGKILL; the end is safe in a signal handler */
	void mvk_command_group_set(pid_t pgid);
	void mvk_command_group_end(void);

	/* *thread is the worker's pid, or -1 when the fork failed */
	void mvk_thread_start(mvk_thread_entry_func_t handler, mvk_thread_args_t *args, pid_t *thread);
	/* the exit status byte of that process (0 when a signal ended it), -1 on failure */
	int mvk_thread_wait(pid_t pid);
	/* stops and reaps every live worker (pid > 0), setting each reaped slot to 0; ret 0
	 * is an orderly stop (SIGUSR2 first), non-zero a stop after a failure */
	void mvk_threads_kill_and_wait(pid_t *threads, const int *threads_flags, int threads_num, int ret);

	void mvk_pthread_init_attr(pthread_attr_t *attr);

#ifdef __cplusplus
}
#endif

#endif
