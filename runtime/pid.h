/* The PID file: created and write-locked by the daemon for its whole life, read back
 * by the runtime-control sender. The file is opened once; nothing here follows a
 * symbolic link or writes into anything but a regular file of the agent's own user. */
#ifndef MVK_RUNTIME_PID_H
#define MVK_RUNTIME_PID_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

	int create_pid_file(const char *pidfile);
	/* the locked descriptor of the daemon's own PID file, -1 when there is none */
	int get_pid_file_fd(void);
	int read_pid_file(const char *pidfile, pid_t *pid, char *error, size_t max_error_len);
	/* SUCCEED only when pid holds the write lock of the file: a stale or planted file
	 * must not name the process that a command is sent to */
	int check_pid_file_lock(const char *pidfile, pid_t pid, char *error, size_t max_error_len);
	void drop_pid_file(const char *pidfile);

#ifdef __cplusplus
}
#endif

#endif
