#include "runtime/log_sink.h"

#include "common/common.h"
#include "common/time.h"
#include "runtime/mutex.h"
#include "runtime/profiler.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

/* the system log and standard error take at most this much of one message */
#define MESSAGE_BUF_SIZE 65536

/* a new log file gets mode 0640 */
#define LOG_FILE_UMASK 0026

#define OLD_SUFFIX ".old"

char *CONFIG_SYSLOG_FACILITY = NULL;

static int log_type = LOG_TYPE_UNDEFINED;
static char log_filename[MVK_MAX_LOG_FILE_PATH + 1];
static int config_log_file_size = -1;
static mvk_mutex_t log_access = MVK_MUTEX_NULL;
static thread_local sigset_t orig_mask;

/* what this process last saw of the log file, to notice rotation by any process */
static uint64_t old_size = MVK_MAX_UINT64;
static uint64_t old_inode = 0;
static uint64_t old_dev = 0;
static double last_env_update = 0;

/* What the path showed when this process last found its standard streams on the file
 * there. Any write, rename, link or replacement changes the size, a time stamp or the
 * inode, so the same lstat() result again means the streams cannot have lost the file
 * and need no look of their own. */
static struct
{
	int valid;
	struct stat st;
} streams_checked;

static int log_slow_queries = 0;

static int get_config_log_file_size(void)
{
	if (-1 != config_log_file_size)
		return config_log_file_size;

	mvk_this_should_never_happen_backtrace();
	mvk_error("ERROR [file and function: <%s,%s>, revision:%s, line:%d] Something unexpected has just "
	          "happened.",
	          "log.c", "get_config_log_file_size", MVK_REVISION, 43);
	exit(EXIT_FAILURE);
}

/* Set once a failure to open the log file has been reported, whatever the failure: a
 * planted link or a file that another user owns would otherwise cost standard error a
 * line or more for every message. Cleared when the file opens again. */
static int open_failure_reported = 0;

/* The file that this process last pointed its standard streams at for the log. When the
 * log file can no longer be opened they stay there, on a file that rotation never looks
 * at again (renamed to the old name, or removed with its directory). */
static struct
{
	int valid;
	dev_t dev;
	ino_t ino;
} streams_file;

#define NOT_REGULAR_FILE "not a regular file"

/* The log directory may be writable by others: a symbolic link or special file planted
 * at the path must not make the agent write through it, so the last component is never
 * followed and only a regular file is accepted. Without O_NONBLOCK a planted FIFO would
 * hang the writer until someone read it. Truncation waits until the file is known to be
 * a regular one. On failure *refused tells a planted object from an ordinary error. */
static int open_log_fd(const char *filename, int flags, mode_t mode, const char **reason, int *refused)
{
	struct stat st;
	int fd;

	*refused = 0;

	if (-1 == (fd = open(filename, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)))
	{
		*refused = ELOOP == errno;
		*reason = mvk_strerror(errno);
		return -1;
	}

	if (0 != fstat(fd, &st))
	{
		*reason = mvk_strerror(errno);
		close(fd);
		return -1;
	}

	if (!S_ISREG(st.st_mode))
	{
		*refused = 1;
		*reason = NOT_REGULAR_FILE;
		close(fd);
		return -1;
	}

	return fd;
}

/* mode is "a+" to append or "w" to truncate, as for fopen() */
static FILE *open_log_file(const char *filename, const char *mode, const char **reason, int *refused)
{
	int truncate = 'w' == *mode, fd;
	mode_t mask = umask(LOG_FILE_UMASK);
	FILE *f = NULL;

	fd = open_log_fd(filename, truncate ? O_WRONLY : O_RDWR | O_APPEND, 0666, reason, refused);
	umask(mask);

	if (-1 == fd)
		return NULL;

	if ((truncate && 0 != ftruncate(fd, 0)) || NULL == (f = fdopen(fd, mode)))
	{
		*reason = mvk_strerror(errno);
		close(fd);
		return NULL;
	}

	return f;
}

/* whether this failure to open the log file is the first since it last opened */
static int first_open_failure(void)
{
	if (0 != open_failure_reported)
		return 0;

	open_failure_reported = 1;

	return 1;
}

static void report_refusal(const char *filename, const char *reason)
{
	if (0 != first_open_failure())
		mvk_error("refusing to write log file [%s]: %s", filename, reason);
}

static void print_prefix(FILE *f, const char *component)
{
	struct tm tm;
	long milliseconds;

	mvk_get_time(&tm, &milliseconds, NULL);

	fprintf(f, "%6li:%.4d%.2d%.2d:%.2d%.2d%.2d.%03ld %s", (long) getpid(), tm.tm_year + 1900,
	        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milliseconds, component);
}

/* Runtime-control and termination handlers may log themselves: keeping them out while
 * the lock is held means a line is never interleaved nor the lock taken twice. */
static void lock_log(void)
{
	sigset_t mask;

	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	sigaddset(&mask, SIGUSR2);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGINT);
	sigaddset(&mask, SIGQUIT);
	sigaddset(&mask, SIGHUP);

	if (0 > pthread_sigmask(SIG_BLOCK, &mask, &orig_mask))
		mvk_error("cannot set signal mask to block the user signal");

	mvk_prof_start(__func__, MVK_PROF_MUTEX);
	mvk_mutex_lock(log_access);
	mvk_prof_end_wait();
}

static void unlock_log(void)
{
	mvk_mutex_unlock(log_access);
	mvk_prof_end();

	if (0 > pthread_sigmask(SIG_SETMASK, &orig_mask, NULL))
		mvk_error("cannot restore signal mask");
}

static int same_file_state(const struct stat *a, const struct stat *b)
{
	return a->st_ino == b->st_ino && a->st_dev == b->st_dev && a->st_size == b->st_size &&
	       a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec &&
	       a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

/* whether the rotation check, given this lstat() result of the path, would rotate,
 * report or re-point anything */
static int rotation_check_due(const struct stat *buf)
{
	uint64_t size = (uint64_t) buf->st_size;
	int log_file_size = get_config_log_file_size();

	if (!S_ISREG(buf->st_mode))
		return 1;

	if (0 != log_file_size && size > (uint64_t) log_file_size * MVK_MEBIBYTE)
		return 1;

	if (old_size > size || old_inode != (uint64_t) buf->st_ino || old_dev != (uint64_t) buf->st_dev)
		return 1;

	return 0 == streams_checked.valid || 0 == same_file_state(&streams_checked.st, buf);
}

/* Everything written to standard error while the log file cannot be opened goes to the
 * file the streams were left on, the report of every message among it: that file is held
 * to the size limit as the log file is, truncated in place with a note like a log file
 * that cannot be renamed. Only a file that this process pointed the streams at for the log
 * is touched, never one the streams were given by whoever started the process. */
static void bound_streams_file(const char *filename)
{
	struct stat st;
	int log_file_size = get_config_log_file_size();

	if (0 == log_file_size || 0 == streams_file.valid || 0 != fstat(STDERR_FILENO, &st) ||
	    streams_file.dev != st.st_dev || streams_file.ino != st.st_ino || !S_ISREG(st.st_mode) ||
	    (uint64_t) st.st_size <= (uint64_t) log_file_size * MVK_MEBIBYTE)
	{
		return;
	}

	fflush(stderr);

	if (0 != ftruncate(STDERR_FILENO, 0))
		return;

	mvk_error("Logfile \"%s\" cannot be opened and the file that standard error is written to"
	          " reached configured limit LogFileSize. That file was truncated.",
	          filename);
}

static int redirect_stdio(const char *filename, int report_once);

/* re-points the streams at the log file; while that fails they stay where they were */
static void follow_log_file(const char *filename)
{
	if (SUCCEED != redirect_stdio(filename, 1))
		bound_streams_file(filename);
}

static void rotate_log(const char *filename)
{
	struct stat buf, out;
	uint64_t new_size;
	int log_file_size = get_config_log_file_size();

	/* the path itself is judged: a planted link is neither rotated nor followed */
	if (0 != lstat(filename, &buf))
	{
		/* removed from outside: this creates it anew for the streams */
		follow_log_file(filename);
		return;
	}

	if (!S_ISREG(buf.st_mode))
	{
		report_refusal(filename, S_ISLNK(buf.st_mode) ? mvk_strerror(ELOOP) : NOT_REGULAR_FILE);
		bound_streams_file(filename);
		return;
	}

	new_size = (uint64_t) buf.st_size;

	if (0 != log_file_size && new_size > (uint64_t) log_file_size * MVK_MEBIBYTE)
	{
		char filename_old[MVK_MAX_LOG_FILE_PATH + 1];

		mvk_snprintf(filename_old, sizeof(filename_old), "%s" OLD_SUFFIX, filename);
		remove(filename_old);

		if (0 == rename(filename, filename_old))
			new_size = 0;
		else
		{
			int rename_errno = errno, refused;
			const char *reason;
			FILE *log_file;

			if (NULL != (log_file = open_log_file(filename, "w", &reason, &refused)))
			{
				print_prefix(log_file, "");
				fprintf(log_file, "cannot rename log file \"%s\" to \"%s\": %s\n", filename,
				        filename_old, mvk_strerror(rename_errno));
				print_prefix(log_file, "");
				fprintf(log_file,
				        "Logfile \"%s\" size reached configured limit LogFileSize but moving "
				        "it to \"%s\""
				        " failed. The logfile was truncated.\n",
				        filename, filename_old);
				fclose(log_file);
				new_size = 0;
			}
		}
	}

	if (old_size > new_size)
		follow_log_file(filename);
	else if (old_inode != (uint64_t) buf.st_ino || old_dev != (uint64_t) buf.st_dev)
	{
		old_inode = (uint64_t) buf.st_ino;
		old_dev = (uint64_t) buf.st_dev;
		follow_log_file(filename);
	}
	else if (0 == streams_checked.valid || 0 == same_file_state(&streams_checked.st, &buf))
	{
		/* a file deleted and made anew by a message may get the old inode number back,
		 * which the remembered one cannot tell from the file we still point at */
		if (0 != fstat(STDOUT_FILENO, &out))
			streams_checked.valid = 0;
		else if (out.st_ino != buf.st_ino || out.st_dev != buf.st_dev)
			follow_log_file(filename);
		else
		{
			streams_checked.st = buf;
			streams_checked.valid = 1;
		}
	}

	old_size = new_size;
}

int mvk_get_log_type(const char *logtype)
{
	static constexpr struct
	{
		const char *name;
		int type;
	} types[] = {{MVK_OPTION_LOGTYPE_SYSTEM, LOG_TYPE_SYSTEM},
	             {MVK_OPTION_LOGTYPE_FILE, LOG_TYPE_FILE},
	             {MVK_OPTION_LOGTYPE_CONSOLE, LOG_TYPE_CONSOLE}};

	for (const auto &t : types)
	{
		if (NULL != logtype && 0 == strcmp(logtype, t.name))
			return t.type;
	}

	return LOG_TYPE_UNDEFINED;
}

int mvk_validate_log_parameters(const void *run_request, const mvk_log_parameters_t *log_params)
{
	int run_mode[2];

	memcpy(run_mode, run_request, sizeof(run_mode));

	if (LOG_TYPE_UNDEFINED == log_params->type)
	{
		mvk_log(LOG_LEVEL_CRIT, "invalid \"LogType\" configuration parameter: '%s'",
		        NULL != log_params->type_str ? log_params->type_str : "");
		return FAIL;
	}

	if (LOG_TYPE_CONSOLE == log_params->type && 0 == run_mode[0] && 0 == (run_mode[1] & 2))
	{
		mvk_log(LOG_LEVEL_CRIT, "\"LogType\" \"console\" parameter can only be used with the"
		                        " -f (--foreground) command line option");
		return FAIL;
	}

	if (LOG_TYPE_FILE == log_params->type &&
	    (NULL == log_params->file_name || '\0' == *log_params->file_name))
	{
		mvk_log(LOG_LEVEL_CRIT,
		        "\"LogType\" \"file\" parameter requires \"LogFile\" parameter to be set");
		return FAIL;
	}

	return SUCCEED;
}

static int get_syslog_facility(void)
{
	static constexpr struct
	{
		const char *name;
		int facility;
	} facilities[] = {{"daemon", LOG_DAEMON}, {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
	                  {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
	                  {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7}};

	if (NULL == CONFIG_SYSLOG_FACILITY)
		return LOG_DAEMON;

	for (const auto &f : facilities)
	{
		if (0 == strcmp(CONFIG_SYSLOG_FACILITY, f.name))
			return f.facility;
	}

	mvk_error("unrecognized syslog facility");
	exit(-1);
}

int mvk_open_log(const mvk_log_parameters_t *log_params, int level, const char *syslog_app_name,
                 const char *event_source, char **error)
{
	const char *reason;
	FILE *log_file;
	int refused;

	MVK_UNUSED(event_source);

	log_type = log_params->type;
	mvk_set_log_level(level);
	config_log_file_size = log_params->file_size;

	switch (log_type)
	{
	case LOG_TYPE_SYSTEM:
		openlog(syslog_app_name, LOG_PID, get_syslog_facility());
		return SUCCEED;
	case LOG_TYPE_FILE:
		/* rotation must be able to name the old file, or it would remove the live log */
		if (NULL == log_params->file_name ||
		    MVK_MAX_LOG_FILE_PATH < strlen(log_params->file_name) + strlen(OLD_SUFFIX))
		{
			*error = mvk_strdup(*error, "too long path for logfile");
			return FAIL;
		}

		if (SUCCEED != mvk_mutex_create(&log_access, MVK_MUTEX_LOG, error))
			return FAIL;

		if (NULL == (log_file = open_log_file(log_params->file_name, "a+", &reason, &refused)))
		{
			*error = mvk_dsprintf(*error, "unable to open log file [%s]: %s",
			                      log_params->file_name, reason);
			return FAIL;
		}

		mvk_strlcpy(log_filename, log_params->file_name, sizeof(log_filename));
		fclose(log_file);
		open_failure_reported = 0;
		streams_checked.valid = 0;
		return SUCCEED;
	case LOG_TYPE_UNDEFINED:
	case LOG_TYPE_CONSOLE:
		if (SUCCEED != mvk_mutex_create(&log_access, MVK_MUTEX_LOG, error))
		{
			*error = mvk_strdup(*error, "unable to create mutex for standard output");
			return FAIL;
		}

		fflush(stderr);

		if (-1 == dup2(STDOUT_FILENO, STDERR_FILENO))
			mvk_error("cannot redirect stderr to stdout: %s", mvk_strerror_from_system());

		return SUCCEED;
	default:
		*error = mvk_strdup(*error, "unknown log type");
		return FAIL;
	}
}

void mvk_close_log(void)
{
	if (LOG_TYPE_SYSTEM == log_type)
		closelog();
	else
		mvk_mutex_destroy(&log_access);

	log_type = LOG_TYPE_UNDEFINED;
	*log_filename = '\0';
}

static int syslog_priority(int level)
{
	switch (level)
	{
	case LOG_LEVEL_CRIT:
		return LOG_CRIT;
	case LOG_LEVEL_ERR:
		return LOG_ERR;
	case LOG_LEVEL_WARNING:
		return LOG_WARNING;
	case LOG_LEVEL_DEBUG:
	case LOG_LEVEL_TRACE:
		return LOG_DEBUG;
	case LOG_LEVEL_INFORMATION:
		return LOG_INFO;
	default:
		return -1;
	}
}

static const char *stderr_format(int level)
{
	switch (level)
	{
	case LOG_LEVEL_CRIT:
		return "ERROR: %s%s";
	case LOG_LEVEL_ERR:
		return "Error: %s%s";
	case LOG_LEVEL_WARNING:
		return "Warning: %s%s";
	case LOG_LEVEL_DEBUG:
		return "DEBUG: %s%s";
	case LOG_LEVEL_TRACE:
		return "TRACE: %s%s";
	default:
		return "%s%s";
	}
}

void mvk_log_impl(int level, const char *fmt, va_list args)
{
	char message[MESSAGE_BUF_SIZE];
	const char *reason;
	FILE *log_file;
	int priority, refused;

	movrik_report_log_level_change();

	switch (log_type)
	{
	case LOG_TYPE_FILE:
		lock_log();

		if (0 != get_config_log_file_size())
			rotate_log(log_filename);

		if (NULL != (log_file = open_log_file(log_filename, "a+", &reason, &refused)))
		{
			open_failure_reported = 0;
			print_prefix(log_file, mvk_get_log_component_name());
			vfprintf(log_file, fmt, args);
			fputc('\n', log_file);
			fclose(log_file);
		}
		else
		{
			if (0 != refused)
				report_refusal(log_filename, reason);
			else if (0 != first_open_failure())
				mvk_error("failed to open log file: %s", reason);

			mvk_vsnprintf(message, sizeof(message), fmt, args);
			mvk_error("failed to write [%s] into log file", message);
		}

		unlock_log();
		return;
	case LOG_TYPE_CONSOLE:
		lock_log();
		print_prefix(stdout, mvk_get_log_component_name());
		vfprintf(stdout, fmt, args);
		fputc('\n', stdout);
		fflush(stdout);
		unlock_log();
		return;
	}

	mvk_vsnprintf(message, sizeof(message), fmt, args);

	if (LOG_TYPE_SYSTEM == log_type)
	{
		if (-1 != (priority = syslog_priority(level)))
			syslog(priority, "%s%s", mvk_get_log_component_name(), message);
		return;
	}

	lock_log();
	mvk_error(stderr_format(level), mvk_get_log_component_name(), message);
	unlock_log();
}

/* report_once: the rotation check follows the log file before every message, and a file
 * that cannot be opened is reported once until it opens again */
static int redirect_stdio(const char *filename, int report_once)
{
	const char default_file[] = "/dev/null";
	const char *reason = "";
	struct stat st;
	int fd, refused;

	if (NULL != filename && '\0' != *filename)
		fd = open_log_fd(filename, O_WRONLY | O_APPEND, 0640, &reason, &refused);
	else
	{
		filename = default_file;
		if (-1 == (fd = open(filename, O_WRONLY)))
			reason = mvk_strerror_from_system();
	}

	if (-1 == fd)
	{
		if (0 == report_once || 0 != first_open_failure())
			mvk_error("cannot open \"%s\": %s", filename, reason);
		return FAIL;
	}

	streams_checked.valid = 0;

	if (default_file != filename && 0 == fstat(fd, &st))
	{
		streams_file.dev = st.st_dev;
		streams_file.ino = st.st_ino;
		streams_file.valid = 1;
	}
	else
		streams_file.valid = 0;

	fflush(stdout);
	if (-1 == dup2(fd, STDOUT_FILENO))
		mvk_error("cannot redirect stdout to \"%s\": %s", filename, mvk_strerror_from_system());

	fflush(stderr);
	if (-1 == dup2(fd, STDERR_FILENO))
		mvk_error("cannot redirect stderr to \"%s\": %s", filename, mvk_strerror_from_system());

	close(fd);

	if (-1 == (fd = open(default_file, O_RDONLY)))
	{
		mvk_error("cannot open \"%s\": %s", default_file, mvk_strerror_from_system());
		return FAIL;
	}

	if (-1 == dup2(fd, STDIN_FILENO))
		mvk_error("cannot redirect stdin to \"%s\": %s", default_file, mvk_strerror_from_system());

	close(fd);

	return SUCCEED;
}

int mvk_redirect_stdio(const char *filename)
{
	return redirect_stdio(filename, 0);
}

void mvk_handle_log(void)
{
	struct stat buf;

	movrik_report_log_level_change();

	if (LOG_TYPE_FILE != log_type)
		return;

	/* Nearly every second nothing has happened to the file: one look at the path, without
	 * the lock and with signals left alone, tells so. Only when something may be due is
	 * the check made again under the lock, where another process that got there first
	 * has already rotated, so the file is never rotated twice. */
	if (0 == lstat(log_filename, &buf) && 0 == rotation_check_due(&buf))
		return;

	lock_log();
	rotate_log(log_filename);
	unlock_log();
}

void mvk_handle_log2(void)
{
	lock_log();
	mvk_redirect_stdio(log_filename);
	unlock_log();
}

void __mvk_update_env(double time_now)
{
	/* an earlier time than the last check means the wall clock stepped back: waiting for
	 * it to pass the last check again would leave the log unrotated for the whole step */
	if (1.0 < time_now - last_env_update || time_now < last_env_update)
	{
		last_env_update = time_now;
		mvk_handle_log();
	}
}

void mvk_strlog_alloc(int level, char **out, size_t *out_alloc, size_t *out_offset, const char *format, ...)
{
	va_list args;
	size_t len;
	char *buf;
	int log = LOG_LEVEL_INFORMATION == level || (LOG_LEVEL_EMPTY < level && level <= mvk_get_log_level());

	if (0 == log && NULL == out)
		return;

	va_start(args, format);
	len = mvk_vsnprintf_check_len(format, args) + 2;
	va_end(args);

	buf = (char *) mvk_malloc(NULL, len);

	va_start(args, format);
	len = mvk_vsnprintf(buf, len, format, args);
	va_end(args);

	if (0 != log)
		mvk_log_handle(level, "%s", buf);

	if (NULL != out)
	{
		buf[0] = (char) toupper((unsigned char) buf[0]);
		buf[len] = '\n';
		buf[len + 1] = '\0';
		mvk_strcpy_alloc(out, out_alloc, out_offset, buf);
	}

	mvk_free(buf);
}

const char *mvk_strerror_from_system(void)
{
	return mvk_strerror(errno);
}

int movrik_set_log_slow_queries(int value)
{
	log_slow_queries = value;

	return SUCCEED;
}

void movrik_get_log_slow_queries(int *value)
{
	*value = log_slow_queries;
}
