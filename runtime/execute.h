/* Shell commands run for the agent through "/bin/sh -c": waited for with a time-out and
 * captured output, or detached. A child never inherits the agent's descriptors or
 * signal handlers; a waited-for command is killed with its whole process group when it
 * times out or when the process waiting for it ends, while a detached one is left to run. */
#ifndef MVK_RUNTIME_EXECUTE_H
#define MVK_RUNTIME_EXECUTE_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_EXIT_CODE_CHECKS_DISABLED 0
#define MVK_EXIT_CODE_CHECKS_ENABLED 1

	/* SUCCEED, FAIL, TIMEOUT_ERROR or SIG_ERROR; *output is an owned text on SUCCEED and
	 * null otherwise; timeout 0 means no limit; dir may be null */
	int mvk_execute(const char *command, char **output, char *error, size_t max_error_len, int timeout,
	                unsigned char flag, const char *dir);
	/* SUCCEED once the command runs detached, FAIL when the first fork failed */
	int mvk_execute_nowait(const char *command);

	/* read end of a pipe carrying the command's standard output and error, or -1 */
	int mvk_popen(pid_t *pid, const char *command, const char *dir);
	/* pid, or -1 with errno set; *status is the last wait status */
	int mvk_waitpid(pid_t pid, int *status);

#ifdef __cplusplus
}
#endif

#endif
