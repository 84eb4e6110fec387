#include "runtime/daemon.h"

#include "common/common.h"
#include "runtime/log_sink.h"
#include "runtime/pid.h"
#include "runtime/threads.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static pid_t parent_pid = -1;
static mvk_get_pid_file_path_func_t get_pid_file_pathname_cb = NULL;

/* A process with root in either its real or its effective id is treated as root, so a
 * set-user-id start cannot keep root behind AllowRoot=0. */
static void drop_root(const char *user)
{
	struct passwd *pwd;

	if (NULL == user)
		user = MVK_DEFAULT_USER;

	if (NULL == (pwd = getpwnam(user)))
	{
		mvk_error("user %s does not exist", user);
		mvk_error("cannot run as root!");
		exit(EXIT_FAILURE);
	}

	if (0 == pwd->pw_uid)
	{
		mvk_error("User=%s contradicts AllowRoot=0", user);
		mvk_error("cannot run as root!");
		exit(EXIT_FAILURE);
	}

	if (-1 == setgid(pwd->pw_gid))
	{
		mvk_error("cannot setgid to %s: %s", user, mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == initgroups(user, pwd->pw_gid))
	{
		mvk_error("cannot initgroups to %s: %s", user, mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == setuid(pwd->pw_uid))
	{
		mvk_error("cannot setuid to %s: %s", user, mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == setegid(pwd->pw_gid) || -1 == seteuid(pwd->pw_uid))
	{
		mvk_error("cannot setegid or seteuid to %s: %s", user, mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}
}

static void detach(int config_log_type, const char *config_log_file)
{
	pid_t pid;

	if (0 != (pid = mvk_fork()))
		exit(EXIT_SUCCESS);

	setsid();
	signal(SIGHUP, SIG_IGN);

	/* the session leader exits, so the daemon can never regain a terminal */
	if (0 != (pid = mvk_fork()))
		exit(EXIT_SUCCESS);

	if (-1 == chdir("/"))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		abort();
	}

	if (-1 == mvk_redirect_stdio(LOG_TYPE_FILE == config_log_type ? config_log_file : NULL))
		exit(EXIT_FAILURE);
}

int mvk_daemon_start(int allow_root, const char *user, unsigned int flags,
                     mvk_get_pid_file_path_func_t get_pid_file_cb, mvk_on_exit_func_t on_exit_cb_arg,
                     int config_log_type, const char *config_log_file,
                     mvk_signal_redirect_func_t signal_redirect_cb, mvk_get_threads_func_t get_threads_cb,
                     mvk_get_threads_num_func_t get_threads_num_cb)
{
	get_pid_file_pathname_cb = get_pid_file_cb;
	mvk_set_threads_callbacks(get_threads_cb, get_threads_num_cb);

	if (0 == allow_root && (0 == getuid() || 0 == geteuid()))
		drop_root(user);

	umask(0002);

	if (0 == (flags & MVK_TASK_FLAG_FOREGROUND))
		detach(config_log_type, config_log_file);

	if (FAIL == create_pid_file(get_pid_file_pathname_cb()))
		exit(EXIT_FAILURE);

	atexit(mvk_daemon_stop);

	parent_pid = getpid();

	mvk_set_common_signal_handlers(on_exit_cb_arg);
	set_daemon_signal_handlers(signal_redirect_cb);
	mvk_set_child_signal_handler();

	return MAIN_MOVRIK_ENTRY(flags);
}

void mvk_daemon_stop(void)
{
	/* workers inherit the exit handler but never own the file */
	if (parent_pid != getpid())
		return;

	drop_pid_file(get_pid_file_pathname_cb());
}
