/* The vfs.file keys. They run in the calling process, so every one that reads file data
 * measures its own elapsed time against the Timeout setting after each block or line, and
 * waits for a pipe, a device or a kernel file only as long as that allows; the JSON
 * description of one file is shared with the directory listing. */
#include "metrics/file.h"
#include "common/common.h"
#include "common/crc32.h"
#include "common/file.h"
#include "common/key.h"
#include "common/md5.h"
#include "common/numbers.h"
#include "common/sha256.h"
#include "common/str.h"
#include "common/time.h"
#include "common/utf8.h"
#include "metrics/sysinfo_config.h"
#include "regexp/regexp.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr size_t line_block_size = 65536; /* line counting, contents, line matching */
/* checksums: large enough that a read costs little beside the hashing of its block, small
 * enough to stay in the CPU's second-level cache */
constexpr size_t digest_block_size = 131072;
constexpr size_t contents_max = 16 * MVK_MEBIBYTE;
constexpr size_t encoding_size = 32;
constexpr size_t cwd_size = 1024;

constexpr const char timeout_message[] = "Timeout while processing item.";

int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return SYSINFO_RET_FAIL;
}

/* format holds one %s for the text of errno */
int fail_errno(mvk_agent_result_t *result, const char *format)
{
	SET_MSG_RESULT(result, mvk_dsprintf(NULL, format, mvk_strerror(errno)));
	return SYSINFO_RET_FAIL;
}

bool is_empty(const char *param)
{
	return NULL == param || '\0' == *param;
}

/* an absent or empty parameter selects the default */
bool is_default(const char *param, const char *name)
{
	return is_empty(param) || 0 == strcmp(param, name);
}

/* how long the check has lasted, on a clock that a step of the wall clock leaves alone */
bool timed_out(double start)
{
	return (double) sysinfo_get_config_timeout() < mvk_time_monotonic() - start;
}

/* Waits until a descriptor that had nothing to read becomes readable (or its writer goes
 * away), in polls of at most a second, and never past the check's time-out. False once
 * the time is up. */
bool wait_readable(int fd, double start)
{
	struct pollfd pd = {fd, POLLIN, 0};

	while (!timed_out(start))
	{
		double remaining = (double) sysinfo_get_config_timeout() - (mvk_time_monotonic() - start);
		/* a millisecond more, so that a poll that runs out leaves the time-out passed */
		int wait_ms = 1000.0 <= remaining ? 1000 : (int) (remaining * 1000.0) + 1;
		int rc = poll(&pd, 1, wait_ms);

		/* readable, closed by the writer or failed: the read tells which */
		if (0 < rc || (-1 == rc && EINTR != errno))
			return true;
	}

	return false;
}

/* One read (read_once: a call that returns what read() returns), during which a pipe
 * or device with nothing to read yet is waited for within the time-out. TIMEOUT_ERROR
 * when the time ran out first, also when the check's alarm ended a read that the kernel
 * let wait in spite of the descriptor being non-blocking. */
template <typename R>
ssize_t read_waiting(int fd, double start, R read_once)
{
	ssize_t nbytes;

	while (-1 == (nbytes = read_once()))
	{
		if (EINTR == errno)
		{
			if (SUCCEED == mvk_alarm_timed_out() || timed_out(start))
				return TIMEOUT_ERROR;

			continue;
		}

		if (EAGAIN != errno && EWOULDBLOCK != errno)
			break;

		if (!wait_readable(fd, start))
			return TIMEOUT_ERROR;
	}

	return nbytes;
}

ssize_t read_block(int fd, char *buf, size_t size, double start)
{
	return read_waiting(fd, start, [&] { return read(fd, buf, size); });
}

ssize_t read_line(int fd, char *buf, const char *encoding, char **line, void **saveptr, double start)
{
	return read_waiting(
	    fd, start, [&] { return mvk_buf_readln(fd, buf, line_block_size, encoding, line, saveptr); });
}

/* Whether open_file() armed the interval timer for the check that runs now; checks do
 * not nest. */
thread_local bool read_alarm_armed = false;

/* A file of the kernel's own file systems can block a read that poll and the
 * non-blocking descriptor both said would not wait: /proc/kmsg tells every reader that a
 * record is pending, and a reader that another one took it from sleeps in the kernel
 * until the next record, which on a quiet host may never come. For such a file the
 * alarm ends a read that sleeps past the time-out, and again every second after it,
 * since one interrupted read may be followed by another before the check sees the time
 * is up. Never armed where SIGALRM has no handler (it would end the process) or where
 * someone else's timer runs. */
void arm_read_alarm(int fd, const struct stat *st)
{
	struct sigaction action;
	struct itimerval timer, previous;

	if (SUCCEED != mvk_is_pseudo_file(fd, st) || 0 != sigaction(SIGALRM, NULL, &action) ||
	    SIG_DFL == action.sa_handler || SIG_IGN == action.sa_handler)
	{
		return;
	}

	if (0 != getitimer(ITIMER_REAL, &previous) || 0 != previous.it_value.tv_sec ||
	    0 != previous.it_value.tv_usec)
	{
		return;
	}

	timer.it_value.tv_sec = sysinfo_get_config_timeout();
	timer.it_value.tv_usec = 0;
	timer.it_interval.tv_sec = 1;
	timer.it_interval.tv_usec = 0;
	mvk_alarm_flag_clear();
	read_alarm_armed = 0 == setitimer(ITIMER_REAL, &timer, NULL);
}

/* Opens a file that a check reads, or sets the message and returns -1. The descriptor
 * stays non-blocking, so that a pipe, a device or a kernel file that looks regular
 * (/proc/kmsg) waits in read_waiting() within the time-out. Closed by close_file(). */
int open_file(const char *filename, mvk_agent_result_t *result, struct stat *st = nullptr)
{
	struct stat own;
	struct stat *described = nullptr != st ? st : &own;
	int fd = mvk_open_read_nonblocking(filename, described);

	if (-1 == fd)
		fail_errno(result, "Cannot open file: %s");
	else if (-2 == fd)
		fail_errno(result, "Cannot obtain file information: %s");
	else
		arm_read_alarm(fd, described);

	return 0 > fd ? -1 : fd;
}

void close_file(int fd)
{
	if (read_alarm_armed)
	{
		struct itimerval off = {};

		setitimer(ITIMER_REAL, &off, NULL);
		mvk_alarm_flag_clear();
		read_alarm_armed = false;
	}

	close(fd);
}

/* the path, or null after setting the parameter messages */
const char *file_parameter(mvk_agent_request_t *request, mvk_agent_result_t *result, int max_params)
{
	const char *filename;

	if (max_params < request->nparam)
	{
		fail(result, "Too many parameters.");
		return NULL;
	}

	if (is_empty(filename = get_rparam(request, 0)))
	{
		fail(result, "Invalid first parameter.");
		return NULL;
	}

	return filename;
}

void copy_encoding(char *encoding, const char *param)
{
	mvk_strlcpy(encoding, NULL == param ? "" : param, encoding_size);
}

struct etype_name
{
	const char *name;
	int bit;
};

/* a name's bit is 1 shifted left by its place in this table */
constexpr etype_name etype_names[] = {
    {"file", MVK_FT_FILE}, {"dir", MVK_FT_DIR},   {"sym", MVK_FT_SYM},
    {"sock", MVK_FT_SOCK}, {"bdev", MVK_FT_BDEV}, {"cdev", MVK_FT_CDEV},
    {"fifo", MVK_FT_FIFO}, {"all", MVK_FT_ALL},   {"dev", MVK_FT_DEV},
};

int etype_to_mask(const char *name)
{
	for (const etype_name &row : etype_names)
	{
		if (0 == strcmp(row.name, name))
			return row.bit;
	}

	return 0;
}

int mode_to_type(mode_t mode)
{
	if (S_ISREG(mode))
		return MVK_FT_FILE;
	if (S_ISDIR(mode))
		return MVK_FT_DIR;
	if (S_ISLNK(mode))
		return MVK_FT_SYM;
	if (S_ISSOCK(mode))
		return MVK_FT_SOCK;
	if (S_ISBLK(mode))
		return MVK_FT_BDEV;
	if (S_ISCHR(mode))
		return MVK_FT_CDEV;
	if (S_ISFIFO(mode))
		return MVK_FT_FIFO;

	return 0;
}

const char *type_name(mode_t mode)
{
	int bit = mode_to_type(mode);

	for (const etype_name &row : etype_names)
	{
		if (0 != bit && row.bit == bit)
			return row.name;
	}

	return NULL;
}

char *get_file_permissions(const struct stat *st)
{
	return mvk_dsprintf(NULL, "%x%x%x%x", (unsigned int) (st->st_mode >> 9) & 7,
	                    (unsigned int) (st->st_mode >> 6) & 7, (unsigned int) (st->st_mode >> 3) & 7,
	                    (unsigned int) st->st_mode & 7);
}

char *get_print_time(time_t seconds)
{
	char buf[26];
	struct tm *tm = mvk_localtime(&seconds, NULL);

	if (0 == strftime(buf, sizeof(buf), "%Y-%m-%dT%T%z", tm))
		buf[0] = '\0';

	return mvk_strdup(NULL, buf);
}

/* Removes empty, "." and ".." components without looking at the file system: symbolic
 * links stay unresolved and ".." above the root vanishes. */
char *canonicalize_path(const char *path)
{
	char *copy = mvk_strdup(NULL, path + 1), *canonical = NULL, **parts;
	size_t count = 1, alloc = 0, offset = 0, i;
	int skip = 0;

	for (const char *p = copy; '\0' != *p; p++)
	{
		if ('/' == *p)
			count++;
	}

	parts = (char **) mvk_malloc(NULL, count * sizeof(char *));
	parts[0] = copy;

	i = 1;
	for (char *p = copy; '\0' != *p; p++)
	{
		if ('/' == *p)
		{
			*p = '\0';
			parts[i++] = p + 1;
		}
	}

	for (i = count; 0 < i--;)
	{
		if ('\0' == *parts[i] || 0 == strcmp(parts[i], "."))
			parts[i] = NULL;
		else if (0 == strcmp(parts[i], ".."))
		{
			parts[i] = NULL;
			skip++;
		}
		else if (0 < skip)
		{
			parts[i] = NULL;
			skip--;
		}
	}

	for (i = 0; i < count; i++)
	{
		if (NULL != parts[i])
			mvk_snprintf_alloc(&canonical, &alloc, &offset, "/%s", parts[i]);
	}

	if (NULL == canonical)
		canonical = mvk_strdup(NULL, "/");

	mvk_free(parts);
	mvk_free(copy);

	return canonical;
}

int get_dir_names(const char *filename, char **basename, char **dirname, char **pathname)
{
	char *slash;

	if ('/' == *filename)
		*pathname = canonicalize_path(filename);
	else
	{
		char cwd[cwd_size], *joined;

		/* Linux marks a working directory outside the process's root this way */
		if (NULL == getcwd(cwd, sizeof(cwd)) || 0 == strncmp(cwd, "(unreachable)", 13))
			return FAIL;

		joined = mvk_dsprintf(NULL, "%s/%s", cwd, filename);
		*pathname = canonicalize_path(joined);
		mvk_free(joined);
	}

	slash = strrchr(*pathname, '/');
	*basename = mvk_strdup(NULL, '\0' == slash[1] ? *pathname : slash + 1);

	if (slash == *pathname)
		*dirname = mvk_strdup(NULL, "/");
	else
		*dirname = mvk_substr(*pathname, 0, (size_t) (slash - *pathname) - 1);

	return SUCCEED;
}

/* the name of the owner or group, or the decimal id when the database has none */
char *owner_name(uid_t uid)
{
	struct passwd *pw = getpwuid(uid);

	return NULL != pw ? mvk_strdup(NULL, pw->pw_name)
	                  : mvk_dsprintf(NULL, "%llu", (unsigned long long) uid);
}

char *group_name(gid_t gid)
{
	struct group *gr = getgrgid(gid);

	return NULL != gr ? mvk_strdup(NULL, gr->gr_name)
	                  : mvk_dsprintf(NULL, "%llu", (unsigned long long) gid);
}

/* a time before 1970 is reported as 0 */
uint64_t file_time_value(uint64_t stored)
{
	return 0 > (int64_t) stored ? 0 : stored;
}

/* A digest over the file's bytes: init, append and finish of one algorithm. */
template <typename A>
int digest_file(const char *filename, mvk_agent_result_t *result, A &algorithm)
{
	double start = mvk_time_monotonic();
	char *buf = NULL;
	ssize_t nbytes;
	int fd, ret = SYSINFO_RET_FAIL;

	if (-1 == (fd = open_file(filename, result)))
		return SYSINFO_RET_FAIL;

	if (timed_out(start))
	{
		fail(result, timeout_message);
		goto out;
	}

	/* a hint only: read-ahead grows for a file read once from start to end */
	(void) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	buf = (char *) mvk_malloc(NULL, digest_block_size);

	while (0 < (nbytes = read_block(fd, buf, digest_block_size, start)))
	{
		if (timed_out(start))
		{
			fail(result, timeout_message);
			goto out;
		}

		algorithm.append((const unsigned char *) buf, (size_t) nbytes);
	}

	if (TIMEOUT_ERROR == nbytes)
	{
		fail(result, timeout_message);
		goto out;
	}

	if (0 > nbytes)
	{
		fail(result, "Cannot read from file.");
		goto out;
	}

	algorithm.finish(result);
	ret = SYSINFO_RET_OK;
out:
	mvk_free(buf);
	close_file(fd);

	return ret;
}

char *hex_text(const unsigned char *digest, size_t len)
{
	char *text = (char *) mvk_malloc(NULL, len * 2 + 1);

	for (size_t i = 0; i < len; i++)
		mvk_snprintf(text + i * 2, 3, "%02x", (unsigned int) digest[i]);

	return text;
}

struct md5_algorithm
{
	mvk_md5_state_t state;

	md5_algorithm()
	{
		mvk_md5_init(&state);
	}

	void append(const unsigned char *data, size_t len)
	{
		mvk_md5_append(&state, data, (int) len);
	}

	void finish(mvk_agent_result_t *result)
	{
		unsigned char digest[16];

		mvk_md5_finish(&state, digest);
		SET_STR_RESULT(result, hex_text(digest, sizeof(digest)));
	}
};

struct sha256_algorithm
{
	mvk_sha256_ctx_t ctx;

	sha256_algorithm()
	{
		mvk_sha256_init(&ctx);
	}

	void append(const unsigned char *data, size_t len)
	{
		mvk_sha256_process_bytes(data, len, &ctx);
	}

	void finish(mvk_agent_result_t *result)
	{
		unsigned char digest[32];

		mvk_sha256_finish(&ctx, digest);
		SET_STR_RESULT(result, hex_text(digest, sizeof(digest)));
	}
};

struct crc32_algorithm
{
	uint32_t crc = 0;
	uint32_t length = 0; /* modulo 2^32, as the utility counts it */

	void append(const unsigned char *data, size_t len)
	{
		crc = mvk_crc32_update(crc, data, len);
		length += (uint32_t) len;
	}

	void finish(mvk_agent_result_t *result)
	{
		SET_UI64_RESULT(result, (uint64_t) mvk_crc32_finish(crc, length));
	}
};

int count_lines(const char *filename, mvk_agent_result_t *result)
{
	double start = mvk_time_monotonic();
	char *buf;
	ssize_t nbytes;
	uint64_t lines = 0;
	int fd, ret = SYSINFO_RET_FAIL;

	if (-1 == (fd = open_file(filename, result)))
		return SYSINFO_RET_FAIL;

	buf = (char *) mvk_malloc(NULL, line_block_size);

	while (0 < (nbytes = read_block(fd, buf, line_block_size, start)))
	{
		if (timed_out(start))
		{
			fail(result, timeout_message);
			goto out;
		}

		for (const char *p = buf;
		     NULL != (p = (const char *) memchr(p, '\n', (size_t) (buf + nbytes - p))); p++)
		{
			lines++;
		}
	}

	if (TIMEOUT_ERROR == nbytes)
	{
		fail(result, timeout_message);
		goto out;
	}

	if (0 > nbytes)
	{
		fail_errno(result, "Cannot read from file: %s");
		goto out;
	}

	SET_UI64_RESULT(result, lines);
	ret = SYSINFO_RET_OK;
out:
	mvk_free(buf);
	close_file(fd);

	return ret;
}

/* The line range and expression checks shared by regexp and regmatch; order_message
 * is the key's own text for a start line past the end line. */
int parse_line_range(mvk_agent_request_t *request, mvk_agent_result_t *result, const char *order_message,
                     uint32_t *start_line, uint32_t *end_line)
{
	const char *param;

	*start_line = 0;
	*end_line = 0xffffffffu;

	if (!is_empty(param = get_rparam(request, 3)) &&
	    SUCCEED != mvk_is_uint_n_range(param, SIZE_MAX, start_line, sizeof(uint32_t), 0, 0xffffffffu))
	{
		return fail(result, "Invalid fourth parameter.");
	}

	if (!is_empty(param = get_rparam(request, 4)) &&
	    SUCCEED != mvk_is_uint_n_range(param, SIZE_MAX, end_line, sizeof(uint32_t), 0, 0xffffffffu))
	{
		return fail(result, "Invalid fifth parameter.");
	}

	if (*start_line > *end_line)
		return fail(result, order_message);

	return SYSINFO_RET_OK;
}

/* Walks the lines of the range and stops at the first match: with find_output set the
 * result is the matched output text (vfs.file.regexp), otherwise 1 (vfs.file.regmatch). */
int match_lines(mvk_agent_request_t *request, mvk_agent_result_t *result, int max_params,
                const char *order_message, bool find_output)
{
	const char *filename, *regexp, *output = NULL;
	char encoding[encoding_size], *buf = NULL, *line, *utf8 = NULL, *error = NULL, *found = NULL;
	void *saveptr = NULL;
	uint32_t start_line, end_line;
	uint64_t current_line = 0;
	ssize_t nbytes;
	double start;
	bool matched = false;
	int fd, ret = SYSINFO_RET_FAIL;

	if (NULL == (filename = file_parameter(request, result, max_params)))
		return SYSINFO_RET_FAIL;

	if (is_empty(regexp = get_rparam(request, 1)))
		return fail(result, "Invalid second parameter.");

	copy_encoding(encoding, get_rparam(request, 2));

	if (SYSINFO_RET_OK != parse_line_range(request, result, order_message, &start_line, &end_line))
		return SYSINFO_RET_FAIL;

	if (find_output)
		output = get_rparam(request, 5);

	start = mvk_time_monotonic();

	if (-1 == (fd = open_file(filename, result)))
		return SYSINFO_RET_FAIL;

	if (timed_out(start))
	{
		fail(result, timeout_message);
		goto out;
	}

	buf = (char *) mvk_malloc(NULL, line_block_size);

	while (0 < (nbytes = read_line(fd, buf, encoding, &line, &saveptr, start)))
	{
		if (timed_out(start))
		{
			fail(result, timeout_message);
			goto out;
		}

		if (++current_line < start_line)
			continue;

		if (NULL == (utf8 = mvk_convert_to_utf8(line, (size_t) nbytes, encoding, &error)))
		{
			SET_MSG_RESULT(result, error);
			goto out;
		}

		mvk_rtrim(utf8, "\r\n");

		if (find_output)
			matched = SUCCEED == mvk_regexp_sub(utf8, regexp, output, &found) && NULL != found;
		else
			matched = NULL != mvk_regexp_match(utf8, regexp, NULL);

		mvk_free(utf8);

		if (matched || current_line >= end_line)
			break;
	}

	if (TIMEOUT_ERROR == nbytes)
	{
		fail(result, timeout_message);
		goto out;
	}

	if (-2 == nbytes)
	{
		fail(result, "Cannot read from file. Wrong encoding detected.");
		goto out;
	}

	if (-1 == nbytes)
	{
		fail(result, "Cannot read from file.");
		goto out;
	}

	if (find_output)
	{
		SET_STR_RESULT(result, matched ? found : mvk_strdup(NULL, ""));
		found = NULL;
	}
	else
		SET_UI64_RESULT(result, matched ? 1 : 0);

	ret = SYSINFO_RET_OK;
out:
	mvk_free(found);
	mvk_free(saveptr);
	mvk_free(buf);
	close_file(fd);

	return ret;
}
} // namespace

extern "C"
{
	int mvk_file_type_bit(unsigned int mode)
	{
		return mode_to_type((mode_t) mode);
	}

	int mvk_etypes_to_mask(const char *etypes, mvk_agent_result_t *result)
	{
		int mask = 0, num;

		if (is_empty(etypes))
			return 0;

		num = mvk_num_param(etypes);

		for (int i = 1; i <= num; i++)
		{
			char *name;
			int bit;

			if (NULL == (name = mvk_get_param_dyn(etypes, i, NULL)))
				continue;

			if (0 == (bit = etype_to_mask(name)))
			{
				SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Invalid type \"%s\".", name));
				mvk_free(name);
				return FAIL;
			}

			mask |= bit;
			mvk_free(name);
		}

		if (0 != (mask & MVK_FT_DEV))
			mask |= MVK_FT_DEV2;

		if (0 != (mask & MVK_FT_ALL))
			mask |= MVK_FT_ALLMASK;

		return mask;
	}

	int vfs_file_size(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename, *mode;
		struct stat st;

		if (NULL == (filename = file_parameter(request, result, 2)))
			return SYSINFO_RET_FAIL;

		mode = get_rparam(request, 1);

		if (NULL != mode && 0 == strcmp(mode, "lines"))
			return count_lines(filename, result);

		if (NULL != mode && 0 != strcmp(mode, "bytes"))
			return fail(result, "Invalid second parameter.");

		if (0 != stat(filename, &st))
			return fail_errno(result, "Cannot obtain file information: %s");

		SET_UI64_RESULT(result, st.st_size);

		return SYSINFO_RET_OK;
	}

	int vfs_file_time(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename, *mode;
		mvk_file_time_t file_time;
		const uint64_t *which;

		if (NULL == (filename = file_parameter(request, result, 2)))
			return SYSINFO_RET_FAIL;

		mode = get_rparam(request, 1);

		if (is_default(mode, "modify"))
			which = &file_time.modification_time;
		else if (0 == strcmp(mode, "access"))
			which = &file_time.access_time;
		else if (0 == strcmp(mode, "change"))
			which = &file_time.change_time;
		else
			return fail(result, "Invalid second parameter.");

		if (SUCCEED != mvk_get_file_time(filename, 0, &file_time))
			return fail_errno(result, "Cannot obtain file information: %s");

		SET_UI64_RESULT(result, *which);

		return SYSINFO_RET_OK;
	}

	int vfs_file_exists_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename;
		int types_incl, types_excl, types = 0;
		struct stat st;

		if (NULL == (filename = file_parameter(request, result, 3)))
			return SYSINFO_RET_FAIL;

		if (FAIL == (types_incl = mvk_etypes_to_mask(get_rparam(request, 1), result)) ||
		    FAIL == (types_excl = mvk_etypes_to_mask(get_rparam(request, 2), result)))
		{
			return SYSINFO_RET_FAIL;
		}

		if (0 == types_incl)
			types_incl = 0 != types_excl ? MVK_FT_ALLMASK : MVK_FT_FILE;

		if (0 != ((types_incl | types_excl) & MVK_FT_SYM))
		{
			if (0 == lstat(filename, &st))
			{
				if (S_ISLNK(st.st_mode))
					types |= MVK_FT_SYM;
			}
			else if (ENOENT != errno)
				return fail_errno(result, "Cannot obtain file information: %s");
		}

		if (0 == stat(filename, &st))
			types |= mode_to_type(st.st_mode);
		else if (ENOENT != errno)
			return fail_errno(result, "Cannot obtain file information: %s");

		types_incl &= MVK_FT_ALLMASK;
		types_excl &= MVK_FT_ALLMASK;

		SET_UI64_RESULT(result, 0 != (types & types_incl) && 0 == (types & types_excl) ? 1 : 0);

		return SYSINFO_RET_OK;
	}

	int vfs_file_exists(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return vfs_file_exists_local(request, result);
	}

	int vfs_file_contents(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename;
		char encoding[encoding_size], *block = NULL, *contents = NULL, *utf8, *error = NULL;
		size_t contents_alloc = 0, contents_offset = 0, total = 0;
		ssize_t nbytes;
		struct stat st;
		double start;
		int fd, ret = SYSINFO_RET_FAIL;

		if (NULL == (filename = file_parameter(request, result, 2)))
			return SYSINFO_RET_FAIL;

		start = mvk_time_monotonic();
		copy_encoding(encoding, get_rparam(request, 1));

		if (-1 == (fd = open_file(filename, result, &st)))
			return SYSINFO_RET_FAIL;

		if (timed_out(start))
		{
			fail(result, timeout_message);
			goto out;
		}

		if ((uint64_t) contents_max < (uint64_t) st.st_size)
		{
			fail(result, "File is too large for this check.");
			goto out;
		}

		if (timed_out(start))
		{
			fail(result, timeout_message);
			goto out;
		}

		block = (char *) mvk_malloc(NULL, line_block_size);

		while (0 < (nbytes = read_block(fd, block, line_block_size, start)))
		{
			if (timed_out(start))
			{
				fail(result, timeout_message);
				goto out;
			}

			/* the file may have grown since it was measured */
			if (contents_max < (total += (size_t) nbytes))
			{
				fail(result, "File is too large for this check.");
				goto out;
			}

			mvk_str_memcpy_alloc(&contents, &contents_alloc, &contents_offset, block,
			                     (size_t) nbytes);
		}

		if (TIMEOUT_ERROR == nbytes)
		{
			fail(result, timeout_message);
			goto out;
		}

		if (0 > nbytes)
		{
			fail(result, "Cannot read from file.");
			goto out;
		}

		if (0 == contents_offset)
		{
			SET_TEXT_RESULT(result, mvk_strdup(NULL, ""));
			ret = SYSINFO_RET_OK;
			goto out;
		}

		if (NULL == (utf8 = mvk_convert_to_utf8(contents, contents_offset, encoding, &error)))
		{
			SET_MSG_RESULT(result, error);
			goto out;
		}

		mvk_rtrim_utf8(utf8, "\r\n");
		SET_TEXT_RESULT(result, utf8);
		ret = SYSINFO_RET_OK;
	out:
		mvk_free(contents);
		mvk_free(block);
		close_file(fd);

		return ret;
	}

	int vfs_file_regexp(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return match_lines(request, result, 6, "Start line parameter must not exceed end line.",
		                   true);
	}

	int vfs_file_regmatch(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return match_lines(request, result, 5, "Start line must not exceed end line.", false);
	}

	int vfs_file_cksum_md5(const char *filename, mvk_agent_result_t *result)
	{
		md5_algorithm algorithm;

		return digest_file(filename, result, algorithm);
	}

	int vfs_file_cksum_crc32(const char *filename, mvk_agent_result_t *result)
	{
		crc32_algorithm algorithm;

		return digest_file(filename, result, algorithm);
	}

	int vfs_file_cksum_sha256(const char *filename, mvk_agent_result_t *result)
	{
		sha256_algorithm algorithm;

		return digest_file(filename, result, algorithm);
	}

	int vfs_file_md5sum(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename;

		if (NULL == (filename = file_parameter(request, result, 1)))
			return SYSINFO_RET_FAIL;

		return vfs_file_cksum_md5(filename, result);
	}

	int vfs_file_cksum(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename, *mode;

		if (NULL == (filename = file_parameter(request, result, 2)))
			return SYSINFO_RET_FAIL;

		mode = get_rparam(request, 1);

		if (is_default(mode, "crc32"))
			return vfs_file_cksum_crc32(filename, result);

		if (0 == strcmp(mode, "md5"))
			return vfs_file_cksum_md5(filename, result);

		if (0 == strcmp(mode, "sha256"))
			return vfs_file_cksum_sha256(filename, result);

		return fail(result, "Invalid second parameter.");
	}

	int vfs_file_owner(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename, *ownertype, *resulttype;
		bool group, by_id;
		struct stat st;

		if (NULL == (filename = file_parameter(request, result, 3)))
			return SYSINFO_RET_FAIL;

		ownertype = get_rparam(request, 1);

		if (is_default(ownertype, "user"))
			group = false;
		else if (0 == strcmp(ownertype, "group"))
			group = true;
		else
			return fail(result, "Invalid second parameter.");

		resulttype = get_rparam(request, 2);

		if (is_default(resulttype, "name"))
			by_id = false;
		else if (0 == strcmp(resulttype, "id"))
			by_id = true;
		else
			return fail(result, "Invalid third parameter.");

		/* a symbolic link reports its own owner */
		if (0 != lstat(filename, &st))
			return fail_errno(result, "Cannot obtain file information: %s");

		if (by_id)
		{
			SET_STR_RESULT(result, mvk_dsprintf(NULL, "%llu",
			                                    group ? (unsigned long long) st.st_gid
			                                          : (unsigned long long) st.st_uid));
		}
		else
			SET_STR_RESULT(result, group ? group_name(st.st_gid) : owner_name(st.st_uid));

		return SYSINFO_RET_OK;
	}

	int vfs_file_permissions(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename;
		struct stat st;

		if (NULL == (filename = file_parameter(request, result, 1)))
			return SYSINFO_RET_FAIL;

		if (0 != stat(filename, &st))
			return fail_errno(result, "Cannot obtain file information: %s");

		SET_STR_RESULT(result, get_file_permissions(&st));

		return SYSINFO_RET_OK;
	}

	int mvk_vfs_file_info(const char *filename, mvk_json_t *j, int array, char **error)
	{
		struct stat st;

		if (0 != lstat(filename, &st))
		{
			*error =
			    mvk_dsprintf(NULL, "Cannot obtain file information: %s", mvk_strerror(errno));
			return FAIL;
		}

		return mvk_vfs_file_info_status(filename, &st, j, array, error);
	}

	int mvk_vfs_file_info_status(const char *filename, const struct stat *status, mvk_json_t *j,
	                             int array, char **error)
	{
		char *basename = NULL, *dirname = NULL, *pathname = NULL, *text;
		const struct stat &st = *status;
		uint64_t times[3];
		static constexpr const char *time_names[] = {"access", "modify", "change"};

		/* everything that may fail comes before the first member, so that a failed
		 * entry leaves nothing behind in an array */
		if (SUCCEED != get_dir_names(filename, &basename, &dirname, &pathname))
		{
			*error = mvk_strdup(NULL, "Cannot obtain file or directory name.");
			return FAIL;
		}

		times[0] = file_time_value((uint64_t) st.st_atime);
		times[1] = file_time_value((uint64_t) st.st_mtime);
		times[2] = file_time_value((uint64_t) st.st_ctime);

		if (0 != array)
			mvk_json_addobject(j, NULL);

		mvk_json_addstring(j, "basename", basename, MVK_JSON_TYPE_STRING);
		mvk_json_addstring(j, "pathname", pathname, MVK_JSON_TYPE_STRING);
		mvk_json_addstring(j, "dirname", dirname, MVK_JSON_TYPE_STRING);
		mvk_json_addstring(j, "type", type_name(st.st_mode), MVK_JSON_TYPE_STRING);

		text = owner_name(st.st_uid);
		mvk_json_addstring(j, "user", text, MVK_JSON_TYPE_STRING);
		mvk_free(text);

		text = group_name(st.st_gid);
		mvk_json_addstring(j, "group", text, MVK_JSON_TYPE_STRING);
		mvk_free(text);

		text = get_file_permissions(&st);
		mvk_json_addstring(j, "permissions", text, MVK_JSON_TYPE_STRING);
		mvk_free(text);

		mvk_json_adduint64(j, "uid", (uint64_t) st.st_uid);
		mvk_json_adduint64(j, "gid", (uint64_t) st.st_gid);
		mvk_json_adduint64(j, "size", (uint64_t) st.st_size);

		mvk_json_addobject(j, "time");
		for (int i = 0; i < 3; i++)
		{
			text = get_print_time((time_t) times[i]);
			mvk_json_addstring(j, time_names[i], text, MVK_JSON_TYPE_STRING);
			mvk_free(text);
		}
		mvk_json_close(j);

		mvk_json_addobject(j, "timestamp");
		for (int i = 0; i < 3; i++)
			mvk_json_adduint64(j, time_names[i], times[i]);
		mvk_json_close(j);

		/* the element object; at the top level this changes nothing */
		mvk_json_close(j);

		mvk_free(basename);
		mvk_free(dirname);
		mvk_free(pathname);

		return SUCCEED;
	}

	int vfs_file_get_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *filename;
		char *error = NULL;
		mvk_json_t j;

		if (NULL == (filename = file_parameter(request, result, 1)))
			return SYSINFO_RET_FAIL;

		mvk_json_init(&j, MVK_JSON_STAT_BUF_LEN);

		if (SUCCEED != mvk_vfs_file_info(filename, &j, 0, &error))
		{
			SET_MSG_RESULT(result, error);
			mvk_json_free(&j);
			return SYSINFO_RET_FAIL;
		}

		SET_STR_RESULT(result, mvk_strdup(NULL, j.buffer));
		mvk_json_free(&j);

		return SYSINFO_RET_OK;
	}

	int vfs_file_get(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return vfs_file_get_local(request, result);
	}
}
