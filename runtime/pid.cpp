#include "runtime/pid.h"

#include "common/common.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PID_FILE_MODE 0644

static FILE *fpid = NULL;
static int fdpid = -1;

static void whole_file_lock(struct flock *fl, short type)
{
	memset(fl, 0, sizeof(*fl));
	fl->l_type = type;
	fl->l_whence = SEEK_SET;
	fl->l_start = 0;
	fl->l_len = 0;
	fl->l_pid = getpid();
}

/* The file is opened once and never truncated before the lock is ours: a running
 * daemon's file is left untouched, a link planted at the path is not followed, and a
 * FIFO planted there cannot block the start. */
int create_pid_file(const char *pidfile)
{
	struct flock fl;
	struct stat st;
	mode_t old_umask;
	int fd, ret = FAIL;

	old_umask = umask(022);
	fd = open(pidfile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, PID_FILE_MODE);
	umask(old_umask);

	if (-1 == fd)
	{
		mvk_error("cannot create PID file [%s]: %s", pidfile, mvk_strerror(errno));
		return FAIL;
	}

	if (0 != fstat(fd, &st))
	{
		mvk_error("cannot create PID file [%s]: %s", pidfile, mvk_strerror(errno));
		goto out;
	}

	if (!S_ISREG(st.st_mode))
	{
		mvk_error("cannot create PID file [%s]: %s", pidfile, "not a regular file");
		goto out;
	}

	/* in a directory others can write, a file they created first would stay theirs:
	 * they could rewrite the pid that runtime commands are sent to */
	if (st.st_uid != geteuid())
	{
		struct passwd *pw = getpwuid(st.st_uid);

		mvk_error("PID file [%s] is owned by user %s (uid %u), not by the user the agent runs as"
		          " (uid %u)",
		          pidfile, NULL != pw ? pw->pw_name : "unknown", (unsigned int) st.st_uid,
		          (unsigned int) geteuid());
		goto out;
	}

	whole_file_lock(&fl, F_WRLCK);

	if (-1 == fcntl(fd, F_SETLK, &fl))
	{
		mvk_error("Is this process already running? Could not lock PID file [%s]: %s", pidfile,
		          mvk_strerror(errno));
		goto out;
	}

	/* a default ACL of the directory or a file left with a wider mode would otherwise
	 * decide who may write it */
	if (0 != ftruncate(fd, 0) || 0 != fchmod(fd, PID_FILE_MODE) || NULL == (fpid = fdopen(fd, "w")))
	{
		mvk_error("cannot create PID file [%s]: %s", pidfile, mvk_strerror(errno));
		goto out;
	}

	fdpid = fd;

	if (0 > fprintf(fpid, "%d", (int) getpid()) || 0 != fflush(fpid))
	{
		mvk_error("cannot write PID file [%s]: %s", pidfile, mvk_strerror(errno));
		drop_pid_file(pidfile);
		return FAIL;
	}

	ret = SUCCEED;
out:
	if (SUCCEED != ret && -1 == fdpid)
		close(fd);

	return ret;
}

int get_pid_file_fd(void)
{
	return fdpid;
}

int read_pid_file(const char *pidfile, pid_t *pid, char *error, size_t max_error_len)
{
	FILE *f;
	int value, ret = FAIL;

	if (NULL == (f = fopen(pidfile, "r")))
	{
		mvk_snprintf(error, max_error_len, "cannot open PID file [%s]: %s", pidfile,
		             mvk_strerror(errno));
		return FAIL;
	}

	if (1 == fscanf(f, "%d", &value))
	{
		*pid = (pid_t) value;
		ret = SUCCEED;
	}
	else
		mvk_snprintf(error, max_error_len, "cannot retrieve PID from file [%s]", pidfile);

	fclose(f);

	return ret;
}

int check_pid_file_lock(const char *pidfile, pid_t pid, char *error, size_t max_error_len)
{
	struct flock fl;
	int fd, ret = FAIL;

	if (-1 == (fd = open(pidfile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)))
	{
		mvk_snprintf(error, max_error_len, "cannot open PID file [%s]: %s", pidfile,
		             mvk_strerror(errno));
		return FAIL;
	}

	whole_file_lock(&fl, F_WRLCK);

	if (-1 == fcntl(fd, F_GETLK, &fl))
	{
		mvk_snprintf(error, max_error_len, "cannot check the lock of PID file [%s]: %s", pidfile,
		             mvk_strerror(errno));
	}
	else if (F_UNLCK == fl.l_type)
	{
		mvk_snprintf(error, max_error_len,
		             "PID file [%s] is not locked: no process holding it is running", pidfile);
	}
	else if (fl.l_pid != pid)
	{
		mvk_snprintf(error, max_error_len, "PID file [%s] names PID %d but is locked by PID %d",
		             pidfile, (int) pid, (int) fl.l_pid);
	}
	else
		ret = SUCCEED;

	close(fd);

	return ret;
}

void drop_pid_file(const char *pidfile)
{
	struct flock fl;

	if (-1 != fdpid)
	{
		whole_file_lock(&fl, F_UNLCK);

		if (-1 == fcntl(fdpid, F_SETLK, &fl))
			mvk_error("error in setting the status flag: %s", mvk_strerror(errno));
	}

	if (NULL != fpid)
	{
		fclose(fpid);
		fpid = NULL;
	}

	fdpid = -1;

	unlink(pidfile);
}
