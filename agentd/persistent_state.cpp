#include "agentd/persistent_state.h"

#include "common/common.h"
#include "common/file.h"
#include "common/hex.h"
#include "common/numbers.h"
#include "json/reader.h"
#include "json/writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

MVK_VECTOR_IMPL(pre_persistent, mvk_pre_persistent_t);
MVK_VECTOR_IMPL(persistent_inactive, mvk_persistent_inactive_t);

thread_local mvk_vector_pre_persistent_t pre_persistent_vec;
thread_local mvk_vector_persistent_inactive_t persistent_inactive_vec;

/* member values of a state file are short numbers, digests and one path */
#define PERSISTENT_VALUE_LEN 64

/* the MD5 of the text in hexadecimal followed by its length: names that cannot clash
 * for different texts of the same digest and never hold a path separator */
static char *make_name_part(const char *text)
{
	mvk_md5_state_t state;
	unsigned char digest[MVK_MD5_DIGEST_SIZE];
	char hex[MVK_MD5_PRINT_BUF_LEN];
	size_t len = strlen(text);

	mvk_md5_init(&state);
	mvk_md5_append(&state, (const unsigned char *) text, (int) len);
	mvk_md5_finish(&state, digest);
	mvk_md5buf2str(digest, hex);

	return mvk_dsprintf(NULL, "%s%llu", hex, (unsigned long long) len);
}

/* Opens the directory that holds state files and judges what was opened, not the name:
 * a link at the name is never followed, and a directory that another user made, or may
 * write to, could have a link planted at a file name or swap the files under the agent. */
static int open_state_directory(const char *pathname, char **error)
{
	struct stat st;
	int dfd;

	if (-1 == (dfd = open(pathname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)))
	{
		int saved_errno = errno;

		/* a link at the name, or anything but a directory, fails with one of these */
		if (ENOTDIR == saved_errno || ELOOP == saved_errno)
		{
			*error = mvk_strdup(
			    *error, "cannot obtain persistent directory: file exists but is not a directory");
		}
		else
		{
			*error = mvk_dsprintf(*error, "cannot obtain persistent directory information: %s",
			                      mvk_strerror(saved_errno));
		}

		/* the caller tells a missing directory from a refused one */
		errno = saved_errno;

		return -1;
	}

	if (0 != fstat(dfd, &st))
	{
		*error = mvk_dsprintf(*error, "cannot obtain persistent directory information: %s",
		                      mvk_strerror(errno));
		goto fail;
	}

	if (geteuid() != st.st_uid)
	{
		*error = mvk_dsprintf(
		    *error, "existing directory is owned by user ID %u, not by the agent's user ID %u",
		    (unsigned int) st.st_uid, (unsigned int) geteuid());
		goto fail;
	}

	if (0 != (st.st_mode & (S_IWGRP | S_IWOTH)))
	{
		*error = mvk_dsprintf(*error, "existing directory is writable by group or others (mode %04o)",
		                      (unsigned int) (st.st_mode & 07777));
		goto fail;
	}

	return dfd;
fail:
	close(dfd);

	return -1;
}

/* Creates one directory of the path or finds it in place. With `dfd` given it is the
 * directory that holds state files: it is opened and judged, and the descriptor handed
 * out; a link in the path above it is the administrator's choice. */
static int create_persistent_directory(const char *pathname, int *dfd, char **error)
{
	struct stat st;

	if (0 == mkdir(pathname, 0700))
		mvk_log(LOG_LEVEL_DEBUG, "%s(): created directory:[%s]", __func__, pathname);
	else if (EEXIST != errno)
	{
		*error = mvk_dsprintf(*error, "%s(): cannot create directory \"%s\": %s", __func__, pathname,
		                      mvk_strerror(errno));
		return FAIL;
	}
	else if (NULL == dfd)
	{
		if (0 != stat(pathname, &st))
		{
			*error = mvk_dsprintf(*error, "cannot obtain persistent directory information: %s",
			                      mvk_strerror(errno));
			return FAIL;
		}

		if (!S_ISDIR(st.st_mode))
		{
			*error = mvk_strdup(
			    *error, "cannot obtain persistent directory: file exists but is not a directory");
			return FAIL;
		}
	}

	if (NULL != dfd && -1 == (*dfd = open_state_directory(pathname, error)))
		return FAIL;

	return SUCCEED;
}

char *mvk_create_persistent_server_directory(const char *persistent_dir, const char *host,
                                             unsigned short port, char **error)
{
	char *path = NULL, *server_dir = NULL, *hostport = NULL, *name = NULL, *inner_error = NULL;
	int dfd = -1;

	if ('/' != persistent_dir[0])
	{
		*error = mvk_strdup(
		    *error, "persistent directory name is not an absolute path, it does not start with '/'");
		return NULL;
	}

	mvk_log(LOG_LEVEL_DEBUG, "%s(): pathname:[%s]", __func__, persistent_dir);

	path = mvk_strdup(NULL, persistent_dir);

	for (char *p = path + 1;; p++)
	{
		char saved = *p;

		if ('/' != saved && '\0' != saved)
			continue;

		*p = '\0';
		mvk_log(LOG_LEVEL_DEBUG, "%s(): checking directory:[%s]", __func__, path);

		if (SUCCEED != create_persistent_directory(path, NULL, error))
			goto out;

		*p = saved;

		if ('\0' == saved)
			break;
	}

	hostport = mvk_dsprintf(NULL, "%s:%hu", host, port);
	name = make_name_part(hostport);
	server_dir = mvk_dsprintf(NULL, "%s/%s", persistent_dir, name);

	if (SUCCEED != create_persistent_directory(server_dir, &dfd, &inner_error))
	{
		*error = mvk_dsprintf(*error, "cannot create directory \"%s\": %s", server_dir, inner_error);
		mvk_free(server_dir);
		goto out;
	}

	if (0 != faccessat(dfd, ".", R_OK | W_OK | X_OK, 0))
	{
		*error = mvk_dsprintf(*error, "insufficient access rights to directory \"%s\"", server_dir);
		mvk_free(server_dir);
	}

	close(dfd);
out:
	mvk_free(inner_error);
	mvk_free(name);
	mvk_free(hostport);
	mvk_free(path);

	return server_dir;
}

/* Every use of a state file opens and judges its directory again and goes on relative to
 * that descriptor: a directory swapped for a link since the last check makes the use
 * fail and is never written through. `name` points into `filename`. */
static int open_state_file_directory(const char *filename, const char **name, char **error)
{
	const char *slash = strrchr(filename, '/');
	char *dir, *inner_error = NULL;
	int dfd;

	if (NULL == slash)
	{
		dir = mvk_strdup(NULL, ".");
		*name = filename;
	}
	else
	{
		size_t len = slash == filename ? 1 : (size_t) (slash - filename);

		dir = (char *) mvk_malloc(NULL, len + 1);
		memcpy(dir, filename, len);
		dir[len] = '\0';
		*name = slash + 1;
	}

	if (-1 == (dfd = open_state_directory(dir, &inner_error)))
	{
		int saved_errno = errno;

		*error = mvk_dsprintf(*error, "cannot open directory \"%s\": %s", dir, inner_error);
		errno = saved_errno;
	}

	mvk_free(inner_error);
	mvk_free(dir);

	return dfd;
}

char *mvk_make_persistent_file_name(const char *persistent_server_dir, const char *item_key)
{
	char *name = make_name_part(item_key);
	char *path = mvk_dsprintf(NULL, "%s/%s", persistent_server_dir, name);

	mvk_free(name);

	return path;
}

int mvk_read_persistent_file(const char *filename, char *buf, size_t buf_size, char **error)
{
	struct stat st;
	const char *name;
	FILE *f;
	int dfd, fd, ret = FAIL;

	if (-1 == (dfd = open_state_file_directory(filename, &name, error)))
		return FAIL;

	/* a link at the file's name is never followed; a FIFO must not block the worker */
	fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	close(dfd);

	if (-1 == fd)
	{
		*error = mvk_dsprintf(*error, "cannot open file \"%s\": %s", filename, mvk_strerror(errno));
		return FAIL;
	}

	if (0 != fstat(fd, &st) || !S_ISREG(st.st_mode))
	{
		/* fstat of an open descriptor fails only for lack of memory */
		*error = mvk_dsprintf(*error, "cannot open file \"%s\": not a regular file", filename);
		close(fd);
		return FAIL;
	}

	if (NULL == (f = fdopen(fd, "r")))
	{
		*error = mvk_dsprintf(*error, "cannot open file \"%s\": %s", filename, mvk_strerror(errno));
		close(fd);
		return FAIL;
	}

	if (NULL == fgets(buf, (int) MIN(buf_size, (size_t) INT32_MAX), f))
	{
		*error = mvk_dsprintf(*error, "cannot read from file \"%s\" or file empty", filename);
	}
	else
	{
		buf[strcspn(buf, "\r\n")] = '\0';
		ret = SUCCEED;
	}

	if (0 != fclose(f))
		mvk_log(LOG_LEVEL_CRIT, "cannot close file \"%s\": %s", filename, mvk_strerror(errno));

	return ret;
}

/* the number members after "mtime" and "processed_size", in the order they are written */
enum
{
	ATTR_FILENAME,
	ATTR_SEQ,
	ATTR_INCOMPLETE,
	ATTR_COPY_OF,
	ATTR_DEV,
	ATTR_INO_LO,
	ATTR_INO_HI,
	ATTR_SIZE,
	ATTR_MD5_BLOCK_SIZE,
	ATTR_FIRST_BLOCK_MD5,
	ATTR_LAST_BLOCK_OFFSET,
	ATTR_LAST_BLOCK_MD5,
	ATTR_COUNT
};

static int read_int(const mvk_json_brackets_t *jp, const char *name, int *value)
{
	char buf[PERSISTENT_VALUE_LEN];

	if (SUCCEED != mvk_json_value_by_name(jp, name, buf, sizeof(buf), NULL))
		return 0;

	*value = (int) strtol(buf, NULL, 10);

	return 1;
}

static int read_uint64(const mvk_json_brackets_t *jp, const char *name, uint64_t *value)
{
	char buf[PERSISTENT_VALUE_LEN];

	if (SUCCEED != mvk_json_value_by_name(jp, name, buf, sizeof(buf), NULL))
		return 0;

	return SUCCEED == mvk_is_uint64(buf, value) ? 1 : 0;
}

static int read_md5(const mvk_json_brackets_t *jp, const char *name, unsigned char *md5)
{
	char buf[PERSISTENT_VALUE_LEN];

	if (SUCCEED != mvk_json_value_by_name(jp, name, buf, sizeof(buf), NULL))
		return 0;

	return MVK_MD5_DIGEST_SIZE == mvk_hex2bin((const unsigned char *) buf, md5, MVK_MD5_DIGEST_SIZE) ? 1
	                                                                                                 : 0;
}

int mvk_restore_file_details(const char *str, mvk_logfile_t **logfiles, int *logfiles_num,
                             uint64_t *processed_size, int *mtime, char **error)
{
	mvk_json_brackets_t jp;
	mvk_logfile_t lf = {};
	char *filename = NULL;
	size_t filename_alloc = 0;
	int have[ATTR_COUNT], have_mtime, have_processed_size, present = 0, ret = FAIL;
	int mtime_value = 0;
	uint64_t processed_size_value = 0;

	if (0 != *logfiles_num || NULL != *logfiles)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*error = mvk_dsprintf(*error, "%s(): non-empty log file list, logfiles_num:%d", __func__,
		                      *logfiles_num);
		mvk_log(LOG_LEVEL_WARNING, "%s", *error);
		return FAIL;
	}

	if (SUCCEED != mvk_json_open(str, &jp))
	{
		*error = mvk_dsprintf(*error, "cannot parse persistent data: %s", mvk_json_strerror());
		return FAIL;
	}

	have[ATTR_FILENAME] =
	    SUCCEED == mvk_json_value_by_name_dyn(&jp, "filename", &filename, &filename_alloc, NULL) ? 1 : 0;
	have_mtime = read_int(&jp, "mtime", &mtime_value);
	have_processed_size = read_uint64(&jp, "processed_size", &processed_size_value);
	have[ATTR_SEQ] = read_int(&jp, "seq", &lf.seq);
	have[ATTR_INCOMPLETE] = read_int(&jp, "incomplete", &lf.incomplete);
	have[ATTR_COPY_OF] = read_int(&jp, "copy_of", &lf.copy_of);
	have[ATTR_DEV] = read_uint64(&jp, "dev", &lf.dev);
	have[ATTR_INO_LO] = read_uint64(&jp, "ino_lo", &lf.ino_lo);
	have[ATTR_INO_HI] = read_uint64(&jp, "ino_hi", &lf.ino_hi);
	have[ATTR_SIZE] = read_uint64(&jp, "size", &lf.size);
	have[ATTR_MD5_BLOCK_SIZE] = read_int(&jp, "md5_block_size", &lf.md5_block_size);
	have[ATTR_FIRST_BLOCK_MD5] = read_md5(&jp, "first_block_md5", lf.first_block_md5);
	have[ATTR_LAST_BLOCK_OFFSET] = read_uint64(&jp, "last_block_offset", &lf.last_block_offset);
	have[ATTR_LAST_BLOCK_MD5] = read_md5(&jp, "last_block_md5", lf.last_block_md5);

	if (0 == have_mtime || 0 == have_processed_size)
	{
		*error = mvk_strdup(*error, "corrupted data: 'mtime' or 'processed_size' attribute missing");
		goto out;
	}

	for (int i = 0; i < ATTR_COUNT; i++)
		present += have[i];

	if (0 != present && ATTR_COUNT != present)
	{
		*error = mvk_dsprintf(
		    *error,
		    "present/missing attributes: filename:%d seq:%d incomplete:%d copy_of:%d dev:%d"
		    " ino_lo:%d ino_hi:%d size:%d md5_block_size:%d first_block_md5:%d"
		    " last_block_offset:%d last_block_md5:%d",
		    have[ATTR_FILENAME], have[ATTR_SEQ], have[ATTR_INCOMPLETE], have[ATTR_COPY_OF],
		    have[ATTR_DEV], have[ATTR_INO_LO], have[ATTR_INO_HI], have[ATTR_SIZE],
		    have[ATTR_MD5_BLOCK_SIZE], have[ATTR_FIRST_BLOCK_MD5], have[ATTR_LAST_BLOCK_OFFSET],
		    have[ATTR_LAST_BLOCK_MD5]);
		goto out;
	}

	if (ATTR_COUNT == present)
	{
		lf.filename = filename;
		filename = NULL;
		lf.mtime = mtime_value;
		lf.retry = 0;
		lf.processed_size = processed_size_value;

		*logfiles = (mvk_logfile_t *) mvk_malloc(NULL, sizeof(mvk_logfile_t));
		**logfiles = lf;
		*logfiles_num = 1;
	}

	*processed_size = processed_size_value;
	*mtime = mtime_value;
	ret = SUCCEED;
out:
	mvk_free(filename);

	return ret;
}

/* Creates the temporary file exclusively, so that nothing planted at its name (a link, a
 * FIFO) is opened and what is opened is a new regular file; one left by a crashed
 * process of the same pid is replaced. */
static int open_temporary_file(int dfd, const char *tmp_name)
{
	const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	int fd;

	if (-1 != (fd = openat(dfd, tmp_name, flags, 0666)) || EEXIST != errno)
		return fd;

	if (0 != unlinkat(dfd, tmp_name, 0))
		return -1;

	return openat(dfd, tmp_name, flags, 0666);
}

/* The pid in "<name>.<pid>.tmp" as this file's writers spell it, or 0 for any other name:
 * only a temporary file of this state file, no other's, and no look-alike. */
static pid_t temporary_file_pid(const char *entry, const char *name, size_t name_len)
{
	const char *digits, *end;
	pid_t pid;

	if (0 != strncmp(entry, name, name_len) || '.' != entry[name_len])
		return 0;

	for (end = digits = entry + name_len + 1; '0' <= *end && *end <= '9'; end++)
		;

	if (digits == end || '0' == *digits || 0 != strcmp(end, ".tmp"))
		return 0;

	if (SUCCEED != mvk_is_uint_n_range(digits, (size_t) (end - digits), &pid, sizeof(pid), 1, INT32_MAX))
		return 0;

	return pid;
}

/* A writer killed between creating its temporary file and renaming it leaves the file
 * behind, and only a process of the same pid would ever replace it. Those of processes
 * that are gone are removed; a live writer's (the worker of another host name shares the
 * directory and the state file names) is left to finish. */
static void remove_dead_temporary_files(int dfd, const char *name)
{
	size_t name_len = strlen(name);
	const struct dirent *entry;
	DIR *dir;
	int fd;

	/* a descriptor of its own: reading the entries moves its offset */
	if (-1 == (fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)))
		return;

	if (NULL == (dir = fdopendir(fd)))
	{
		close(fd);
		return;
	}

	while (NULL != (entry = readdir(dir)))
	{
		pid_t pid;

		if (0 == (pid = temporary_file_pid(entry->d_name, name, name_len)))
			continue;

		if (0 == kill(pid, 0) || ESRCH != errno)
			continue;

		/* the entry itself goes, whatever it is or points to */
		if (0 == unlinkat(dfd, entry->d_name, 0))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s(): removed temporary file \"%s\" of ended process %d",
			        __func__, entry->d_name, (int) pid);
		}
		else if (ENOENT != errno)
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s(): cannot remove temporary file \"%s\": %s", __func__,
			        entry->d_name, mvk_strerror(errno));
		}
	}

	closedir(dir);
}

/* The text goes to a temporary file beside the state file and is renamed over it: a
 * crash leaves the old state or the new one, never half of one, and a symbolic link
 * planted at the state file's name is replaced itself, its target never opened. Every
 * step goes through the one directory descriptor judged at the start. */
int mvk_write_persistent_file(const char *filename, const char *data, char **error)
{
	mode_t saved_mask;
	size_t offset = 0, alloc = 0;
	const char *name;
	char *errors = NULL, *tmp_name;
	int dfd, fd, ret = SUCCEED;

	mvk_log(LOG_LEVEL_DEBUG, "%s(): filename:[%s] data:[%s]", __func__, filename, data);

	if (-1 == (dfd = open_state_file_directory(filename, &name, error)))
		return FAIL;

	remove_dead_temporary_files(dfd, name);

	tmp_name = mvk_dsprintf(NULL, "%s.%d.tmp", name, (int) getpid());

	/* the files hold paths and positions of the host's logs: not for every local user */
	saved_mask = umask(026);
	fd = open_temporary_file(dfd, tmp_name);
	umask(saved_mask);

	if (-1 == fd)
	{
		*error = mvk_dsprintf(*error, "cannot open file: %s", mvk_strerror(errno));
		ret = FAIL;
		goto out;
	}

	/* the rename must not become durable before the data it points to */
	if (SUCCEED != mvk_write_all(fd, data, strlen(data)) || 0 != fsync(fd))
	{
		mvk_snprintf_alloc(&errors, &alloc, &offset, "cannot write to file: %s", mvk_strerror(errno));
		ret = FAIL;
	}

	if (0 != close(fd))
	{
		mvk_snprintf_alloc(&errors, &alloc, &offset, "%scannot close file: %s",
		                   NULL != errors ? "; " : "", mvk_strerror(errno));
		ret = FAIL;
	}

	if (SUCCEED == ret && 0 != renameat(dfd, tmp_name, dfd, name))
	{
		mvk_snprintf_alloc(&errors, &alloc, &offset, "cannot rename file: %s", mvk_strerror(errno));
		ret = FAIL;
	}

	if (SUCCEED != ret)
		unlinkat(dfd, tmp_name, 0);

	if (NULL != errors)
	{
		mvk_free(*error);
		*error = errors;
	}
out:
	close(dfd);
	mvk_free(tmp_name);

	return ret;
}

int mvk_remove_persistent_file(const char *pathname, char **error)
{
	const char *name;
	char *dir_error = NULL;
	int dfd, ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "%s(): removing persistent file '%s'", __func__, pathname);

	/* no directory, no file: it counts as removed */
	if (-1 == (dfd = open_state_file_directory(pathname, &name, &dir_error)))
	{
		if (ENOENT == errno)
			ret = SUCCEED;
		else
			*error = mvk_strdup(*error, dir_error);

		mvk_free(dir_error);
		return ret;
	}

	if (0 == unlinkat(dfd, name, 0) || ENOENT == errno)
		ret = SUCCEED;
	else
		*error = mvk_strdup(*error, mvk_strerror(errno));

	close(dfd);

	return ret;
}

static char *format_persistent_data(const mvk_pre_persistent_t *prep)
{
	mvk_json_t json;
	char digest[MVK_MD5_PRINT_BUF_LEN];
	char *text;

	mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);

	/* the name must read back as the very bytes of the file on disk, which need not be
	 * UTF-8; only this agent's reader, which keeps bytes as they are, reads the file */
	if (NULL != prep->filename)
		mvk_json_addbytes(&json, "filename", prep->filename);

	mvk_json_addint64(&json, "mtime", prep->mtime);
	mvk_json_adduint64(&json, "processed_size", prep->processed_size);

	if (NULL != prep->filename)
	{
		/* the int members go through the signed writer: an unsigned one would turn a -1
		 * (no checksummed block yet) into a number that never reads back as -1 */
		mvk_json_addint64(&json, "seq", prep->seq);
		mvk_json_addint64(&json, "incomplete", prep->incomplete);
		mvk_json_addint64(&json, "copy_of", prep->copy_of);
		mvk_json_adduint64(&json, "dev", prep->dev);
		mvk_json_adduint64(&json, "ino_lo", prep->ino_lo);
		mvk_json_adduint64(&json, "ino_hi", prep->ino_hi);
		mvk_json_adduint64(&json, "size", prep->size);
		mvk_json_addint64(&json, "md5_block_size", prep->md5_block_size);
		mvk_md5buf2str(prep->first_block_md5, digest);
		mvk_json_addstring(&json, "first_block_md5", digest, MVK_JSON_TYPE_STRING);
		mvk_json_adduint64(&json, "last_block_offset", prep->last_block_offset);
		mvk_md5buf2str(prep->last_block_md5, digest);
		mvk_json_addstring(&json, "last_block_md5", digest, MVK_JSON_TYPE_STRING);
	}

	text = mvk_strdup(NULL, json.buffer);
	mvk_json_free(&json);

	return text;
}

void mvk_write_persistent_files(mvk_vector_pre_persistent_t *prep_vec)
{
	for (int i = 0; i < prep_vec->values_num; i++)
	{
		const mvk_pre_persistent_t *prep = &prep_vec->values[i];
		char *data = format_persistent_data(prep), *error = NULL;

		if (SUCCEED != mvk_write_persistent_file(prep->persistent_file_name, data, &error))
		{
			mvk_log(LOG_LEVEL_WARNING, "cannot write persistent file \"%s\": %s",
			        prep->persistent_file_name, error);
			mvk_free(error);
		}

		mvk_free(data);
	}
}

void mvk_clean_pre_persistent_elements(mvk_vector_pre_persistent_t *prep_vec)
{
	for (int i = 0; i < prep_vec->values_num; i++)
	{
		mvk_free(prep_vec->values[i].persistent_file_name);
		mvk_free(prep_vec->values[i].filename);
	}

	mvk_vector_pre_persistent_clear(prep_vec);
}

int mvk_find_or_create_prep_vec_element(mvk_vector_pre_persistent_t *prep_vec, uint64_t itemid,
                                        const char *persistent_file_name)
{
	mvk_pre_persistent_t prep = {};
	int i;

	for (i = 0; i < prep_vec->values_num; i++)
	{
		if (prep_vec->values[i].itemid == itemid)
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s(): itemid:%llu found element %d", __func__,
			        (unsigned long long) itemid, i);
			return i;
		}
	}

	prep.itemid = itemid;
	prep.persistent_file_name = mvk_strdup(NULL, persistent_file_name);
	mvk_vector_pre_persistent_append(prep_vec, prep);
	mvk_log(LOG_LEVEL_DEBUG, "%s(): itemid:%llu created element %d", __func__,
	        (unsigned long long) itemid, i);

	return i;
}

void mvk_init_prep_vec_data(const mvk_logfile_t *logfile, mvk_pre_persistent_t *prep_vec_elem)
{
	if (NULL == prep_vec_elem->filename || 0 != strcmp(prep_vec_elem->filename, logfile->filename))
		prep_vec_elem->filename = mvk_strdup(prep_vec_elem->filename, logfile->filename);

	prep_vec_elem->mtime = logfile->mtime;
	prep_vec_elem->seq = logfile->seq;
	prep_vec_elem->copy_of = logfile->copy_of;
	prep_vec_elem->dev = logfile->dev;
	prep_vec_elem->ino_lo = logfile->ino_lo;
	prep_vec_elem->ino_hi = logfile->ino_hi;
	prep_vec_elem->size = logfile->size;
	prep_vec_elem->md5_block_size = logfile->md5_block_size;
	memcpy(prep_vec_elem->first_block_md5, logfile->first_block_md5, MVK_MD5_DIGEST_SIZE);
	prep_vec_elem->last_block_offset = logfile->last_block_offset;
	memcpy(prep_vec_elem->last_block_md5, logfile->last_block_md5, MVK_MD5_DIGEST_SIZE);
}

void mvk_update_prep_vec_data(const mvk_logfile_t *logfile, uint64_t processed_size,
                              mvk_pre_persistent_t *prep_vec_elem)
{
	prep_vec_elem->processed_size = processed_size;
	prep_vec_elem->incomplete = logfile->incomplete;
}

void mvk_fill_prep_vec_element(mvk_vector_pre_persistent_t *prep_vec, uint64_t itemid,
                               const char *persistent_file_name, const mvk_logfile_t *logfile,
                               uint64_t lastlogsize, int mtime)
{
	int i = mvk_find_or_create_prep_vec_element(prep_vec, itemid, persistent_file_name);
	mvk_pre_persistent_t *prep = &prep_vec->values[i];

	if (NULL != logfile)
	{
		mvk_init_prep_vec_data(logfile, prep);
		mvk_update_prep_vec_data(logfile, logfile->processed_size, prep);
		return;
	}

	mvk_free(prep->filename);
	prep->processed_size = lastlogsize;
	prep->mtime = mtime;
}

void mvk_add_to_persistent_inactive_list(mvk_vector_persistent_inactive_t *inactive_vec, uint64_t itemid,
                                         const char *filename)
{
	mvk_persistent_inactive_t el;

	for (int i = 0; i < inactive_vec->values_num; i++)
	{
		if (inactive_vec->values[i].itemid == itemid)
			return;
	}

	el.itemid = itemid;
	el.not_received_since = (int) time(NULL);
	el.persistent_file_name = mvk_strdup(NULL, filename);
	mvk_vector_persistent_inactive_append(inactive_vec, el);

	mvk_log(LOG_LEVEL_DEBUG, "%s(): added element %d with itemid '%llu' for file '%s'", __func__,
	        inactive_vec->values_num - 1, (unsigned long long) itemid, filename);
}

void mvk_remove_from_persistent_inactive_list(mvk_vector_persistent_inactive_t *inactive_vec, uint64_t itemid)
{
	for (int i = 0; i < inactive_vec->values_num; i++)
	{
		if (inactive_vec->values[i].itemid != itemid)
			continue;

		mvk_free(inactive_vec->values[i].persistent_file_name);
		mvk_vector_persistent_inactive_remove(inactive_vec, i);
		mvk_log(LOG_LEVEL_DEBUG, "%s(): removed element %d with itemid %llu", __func__, i,
		        (unsigned long long) itemid);
		return;
	}
}

void mvk_remove_inactive_persistent_files(mvk_vector_persistent_inactive_t *inactive_vec)
{
	int now = (int) time(NULL);

	for (int i = 0; i < inactive_vec->values_num;)
	{
		mvk_persistent_inactive_t *el = &inactive_vec->values[i];
		char *error = NULL;

		if (MVK_PERSISTENT_FILE_KEEP_SECONDS > now - el->not_received_since)
		{
			i++;
			continue;
		}

		mvk_log(LOG_LEVEL_DEBUG, "%s(): removing element %d with itemid '%llu'", __func__, i,
		        (unsigned long long) el->itemid);

		if (SUCCEED != mvk_remove_persistent_file(el->persistent_file_name, &error))
		{
			mvk_log(LOG_LEVEL_WARNING, "cannot remove persistent file \"%s\": %s",
			        el->persistent_file_name, error);
			mvk_free(error);
		}

		mvk_free(el->persistent_file_name);
		mvk_vector_persistent_inactive_remove(inactive_vec, i);
	}
}
