#include "agentd/logfile_list.h"

#include "agentd/active_items.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/file.h"
#include "regexp/regexp.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* the list grows by this many records whenever it is full */
#define LOGFILES_GROW 64

#define PATH_SEPARATOR '/'

static const char *null2str(const char *text)
{
	return NULL != text ? text : "(null)";
}

void add_logfile(mvk_logfile_t **logfiles, int *logfiles_alloc, int *logfiles_num, const char *filename,
                 const struct stat *st)
{
	int i = 0;
	int mtime = (int) st->st_mtime;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() filename:'%s' mtime:%d size:%llu", __func__, filename, mtime,
	        (unsigned long long) st->st_size);

	if (*logfiles_alloc == *logfiles_num)
	{
		*logfiles_alloc += LOGFILES_GROW;
		*logfiles = (mvk_logfile_t *) mvk_realloc(*logfiles,
		                                          (size_t) *logfiles_alloc * sizeof(mvk_logfile_t));
		mvk_log(LOG_LEVEL_DEBUG, "%s() logfiles:%p logfiles_alloc:%d", __func__, (void *) *logfiles,
		        *logfiles_alloc);
	}

	/* ascending modification time; among equal times descending by name, so that of
	 * files rotated within one second the one with the higher suffix comes first */
	for (; i < *logfiles_num; i++)
	{
		mvk_logfile_t *lf = &(*logfiles)[i];
		int cmp;

		if (mtime > lf->mtime)
			continue;

		if (mtime < lf->mtime)
			break;

		if (0 < (cmp = strcmp(lf->filename, filename)))
			continue;

		if (0 == cmp)
		{
			mvk_log(LOG_LEVEL_WARNING, "%s() file '%s' already added", __func__, filename);
			goto out;
		}

		break;
	}

	if (i < *logfiles_num)
		memmove(&(*logfiles)[i + 1], &(*logfiles)[i],
		        (size_t) (*logfiles_num - i) * sizeof(mvk_logfile_t));

	{
		mvk_logfile_t *lf = &(*logfiles)[i];

		memset(lf, 0, sizeof(*lf));
		lf->filename = mvk_strdup(NULL, filename);
		lf->mtime = mtime;
		lf->copy_of = -1;
		lf->dev = (uint64_t) st->st_dev;
		lf->ino_lo = (uint64_t) st->st_ino;
		lf->size = (uint64_t) st->st_size;
		lf->md5_block_size = -1;
	}

	(*logfiles_num)++;
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}

void destroy_logfile_list(mvk_logfile_t **logfiles, int *logfiles_alloc, int *logfiles_num)
{
	if (NULL != *logfiles)
	{
		for (int i = 0; i < *logfiles_num; i++)
			mvk_free((*logfiles)[i].filename);

		mvk_free(*logfiles);
	}

	if (NULL != logfiles_alloc)
		*logfiles_alloc = 0;

	*logfiles_num = 0;
}

/* A log file judged regular when the list was made may have been swapped since: the
 * open must not wait for a FIFO's writer, and what was opened is judged again, so that
 * no read of a FIFO, socket, device or kernel file can block the worker or feed it
 * endless data. Reads stay non-blocking, so anything else that would make one wait fails
 * it at once instead of holding every other item of the worker. */
int open_file_helper(const char *pathname, char **err_msg)
{
	struct stat st;
	int fd = mvk_open_read_nonblocking(pathname, &st);

	if (-1 == fd)
		*err_msg = mvk_dsprintf(*err_msg, "Cannot open file \"%s\": %s", pathname, strerror(errno));
	else if (-2 == fd)
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot obtain information for file \"%s\": %s", pathname,
		                        strerror(errno));
	}
	else if (!S_ISREG(st.st_mode) || SUCCEED == mvk_is_pseudo_file(fd, &st))
	{
		*err_msg = mvk_dsprintf(*err_msg, "\"%s\" is not a regular file.", pathname);
		close(fd);
	}
	else
		return fd;

	return -1;
}

int close_file_helper(int fd, const char *pathname, char **err_msg)
{
	if (0 == close(fd))
		return SUCCEED;

	if (NULL == *err_msg)
		*err_msg = mvk_dsprintf(NULL, "Cannot close file \"%s\": %s", pathname, strerror(errno));

	return FAIL;
}

int file_part_md5(int fd, uint64_t offset, int length, unsigned char *md5buf, const char *filename,
                  char **err_msg)
{
	mvk_md5_state_t state;
	unsigned char buf[MVK_MAX_LEN_MD5];
	int got = 0;

	if (MVK_MAX_LEN_MD5 < length)
	{
		*err_msg = mvk_dsprintf(*err_msg, "Length %d exceeds maximum MD5 fragment length %d.", length,
		                        MVK_MAX_LEN_MD5);
		return FAIL;
	}

	if ((off_t) -1 == lseek(fd, (off_t) offset, SEEK_SET))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot set position to %llu for file \"%s\": %s",
		                        (unsigned long long) offset, filename, strerror(errno));
		return FAIL;
	}

	while (got < length)
	{
		ssize_t rc = read(fd, buf + got, (size_t) (length - got));

		if (-1 == rc)
		{
			if (EINTR == errno)
				continue;

			*err_msg = mvk_dsprintf(*err_msg, "Cannot read %d bytes from file \"%s\": %s", length,
			                        filename, strerror(errno));
			return FAIL;
		}

		if (0 == rc)
			break;

		got += (int) rc;
	}

	if (got != length)
	{
		*err_msg =
		    mvk_dsprintf(*err_msg, "Cannot read %d bytes from file \"%s\". Read %d bytes only.",
		                 length, filename, got);
		return FAIL;
	}

	mvk_md5_init(&state);
	mvk_md5_append(&state, buf, length);
	mvk_md5_finish(&state, md5buf);

	return SUCCEED;
}

int fill_file_details(mvk_logfile_t *logfiles, int logfiles_num, char **err_msg)
{
	for (int i = 0; i < logfiles_num; i++)
	{
		mvk_logfile_t *lf = &logfiles[i];
		int fd, ret = FAIL;

		if (-1 == (fd = open_file_helper(lf->filename, err_msg)))
			return FAIL;

		lf->md5_block_size = (int) MIN(lf->size, (uint64_t) MVK_MAX_LEN_MD5);

		if (SUCCEED !=
		    file_part_md5(fd, 0, lf->md5_block_size, lf->first_block_md5, lf->filename, err_msg))
			goto close;

		lf->last_block_offset = lf->size - (uint64_t) lf->md5_block_size;

		if (0 != lf->last_block_offset)
		{
			if (SUCCEED != file_part_md5(fd, lf->last_block_offset, lf->md5_block_size,
			                             lf->last_block_md5, lf->filename, err_msg))
			{
				goto close;
			}
		}
		else
			memcpy(lf->last_block_md5, lf->first_block_md5, sizeof(lf->last_block_md5));

		ret = SUCCEED;
	close:
		if (SUCCEED != close_file_helper(fd, lf->filename, err_msg))
			ret = FAIL;

		if (SUCCEED != ret)
			return FAIL;
	}

	return SUCCEED;
}

int compare_file_places(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino)
{
	switch (use_ino)
	{
	case MVK_USE_INODES_LO:
		return old_file->ino_lo == new_file->ino_lo && old_file->dev == new_file->dev ? 1 : 0;
	case MVK_USE_INODES_HI:
		return old_file->ino_lo == new_file->ino_lo && old_file->ino_hi == new_file->ino_hi &&
		               old_file->dev == new_file->dev
		           ? 1
		           : 0;
	default:
		return -1;
	}
}

int find_last_processed_file_in_logfiles_list(const mvk_logfile_t *logfiles, int logfiles_num)
{
	int last = 0;

	if (0 >= logfiles_num)
		return -1;

	for (int i = 1; i < logfiles_num; i++)
	{
		if (logfiles[i].seq > logfiles[last].seq)
			last = i;
	}

	return last;
}

void print_logfile_list(const mvk_logfile_t *logfiles, int logfiles_num)
{
	if (!MVK_CHECK_LOG_LEVEL(LOG_LEVEL_DEBUG))
		return;

	for (int i = 0; i < logfiles_num; i++)
	{
		const mvk_logfile_t *lf = &logfiles[i];
		char first[MVK_MD5_PRINT_BUF_LEN], last[MVK_MD5_PRINT_BUF_LEN];

		mvk_md5buf2str(lf->first_block_md5, first);
		mvk_md5buf2str(lf->last_block_md5, last);

		mvk_log(LOG_LEVEL_DEBUG,
		        "   nr:%d filename:'%s' mtime:%d size:%llu processed_size:%llu seq:%d copy_of:%d "
		        "incomplete:%d dev:%llu ino_hi:%llu ino_lo:%llu md5_block_size:%d first_block_md5:%s "
		        "last_block_offset:%llu last_block_md5:%s",
		        i, lf->filename, lf->mtime, (unsigned long long) lf->size,
		        (unsigned long long) lf->processed_size, lf->seq, lf->copy_of, lf->incomplete,
		        (unsigned long long) lf->dev, (unsigned long long) lf->ino_hi,
		        (unsigned long long) lf->ino_lo, lf->md5_block_size, first,
		        (unsigned long long) lf->last_block_offset, last);
	}
}

/* Splits a logrt file parameter into the directory (with its trailing separator) and
 * the file-name regular expression after the last separator. */
static int split_filename(const char *filename, char **directory, char **format, char **err_msg)
{
	const char *sep;
	struct stat st;
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() filename:'%s'", __func__, null2str(filename));

	if (NULL == filename || '\0' == *filename)
	{
		*err_msg = mvk_strdup(*err_msg, "Cannot split empty path.");
		goto out;
	}

	if (NULL == (sep = strrchr(filename, PATH_SEPARATOR)))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot find separator \"%c\" in path.", PATH_SEPARATOR);
		goto out;
	}

	if ('\0' == sep[1])
	{
		mvk_log(LOG_LEVEL_DEBUG, "%s() cannot proceed: delimiter is out of range", __func__);
		*err_msg = mvk_dsprintf(*err_msg, "Cannot split path by \"%c\".", PATH_SEPARATOR);
		goto out;
	}

	*directory = (char *) mvk_malloc(NULL, (size_t) (sep - filename) + 2);
	memcpy(*directory, filename, (size_t) (sep - filename) + 1);
	(*directory)[sep - filename + 1] = '\0';
	*format = mvk_strdup(NULL, sep + 1);

	if (-1 == stat(*directory, &st))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot obtain directory information: %s", strerror(errno));
		goto fail;
	}

	if (!S_ISDIR(st.st_mode))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Base path \"%s\" is not a directory.", *directory);
		goto fail;
	}

	ret = SUCCEED;
	goto out;
fail:
	mvk_free(*directory);
	mvk_free(*format);
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s directory:'%s' filename_regexp:'%s'", __func__,
	        mvk_result_string(ret), null2str(*directory), null2str(*format));

	return ret;
}

/* Adds one directory entry when it is a regular file, recent enough and named by the
 * pattern; FAIL only when matching itself fails. A kernel file is no regular file: it is
 * left out like a FIFO, so that one link to it spoils neither the list nor the files
 * beside it. */
static int pick_logfile(const char *directory, const char *name, int mtime, const mvk_regexp_t *re,
                        mvk_logfile_t **logfiles, int *logfiles_alloc, int *logfiles_num, char **err_msg)
{
	char *path = mvk_dsprintf(NULL, "%s%s", directory, name);
	struct stat st;
	int ret = SUCCEED;

	if (0 == stat(path, &st))
	{
		if (S_ISREG(st.st_mode) && mtime <= (int) st.st_mtime)
		{
			char *match_err = NULL;

			switch (mvk_regexp_match_precompiled2(name, re, &match_err))
			{
			case 1:
				if (SUCCEED != mvk_is_pseudo_path(path, &st))
					add_logfile(logfiles, logfiles_alloc, logfiles_num, path, &st);
				break;
			case 0:
				break;
			default:
				*err_msg =
				    mvk_dsprintf(*err_msg,
				                 "error occurred while matching file name pattern regular "
				                 "expression: %s",
				                 null2str(match_err));
				ret = FAIL;
			}

			mvk_free(match_err);
		}
	}
	else
		mvk_log(LOG_LEVEL_DEBUG, "cannot process entry '%s': %s", path, strerror(errno));

	mvk_free(path);

	return ret;
}

static int pick_logfiles(const char *directory, int mtime, const mvk_regexp_t *re, int *use_ino,
                         mvk_logfile_t **logfiles, int *logfiles_alloc, int *logfiles_num, char **err_msg)
{
	DIR *dir;
	const struct dirent *d_ent;
	int ret = SUCCEED;

	if (NULL == (dir = opendir(directory)))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot open directory \"%s\" for reading: %s", directory,
		                        strerror(errno));
		return FAIL;
	}

	*use_ino = MVK_USE_INODES_LO;

	while (NULL != (d_ent = readdir(dir)))
	{
		if (SUCCEED != pick_logfile(directory, d_ent->d_name, mtime, re, logfiles, logfiles_alloc,
		                            logfiles_num, err_msg))
		{
			ret = FAIL;
			break;
		}
	}

	if (0 != closedir(dir))
	{
		if (SUCCEED == ret)
		{
			*err_msg = mvk_dsprintf(*err_msg, "Cannot close directory \"%s\": %s", directory,
			                        strerror(errno));
		}
		ret = FAIL;
	}

	return ret;
}

static int make_log_list(const char *filename, mvk_logfile_t **logfiles, int *logfiles_alloc,
                         int *logfiles_num, int *use_ino, char **err_msg)
{
	struct stat st;

	if (0 != stat(filename, &st))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot obtain information for file \"%s\": %s", filename,
		                        strerror(errno));
		return MVK_LOGFILE_NO_FILE;
	}

	/* a kernel file is refused before it is opened, as it is again once it is open */
	if (!S_ISREG(st.st_mode) || SUCCEED == mvk_is_pseudo_path(filename, &st))
	{
		*err_msg = mvk_dsprintf(*err_msg, "\"%s\" is not a regular file.", filename);
		return FAIL;
	}

	/* the modification time plays no part for a single file: it must never filter it out */
	st.st_mtime = 0;
	add_logfile(logfiles, logfiles_alloc, logfiles_num, filename, &st);
	*use_ino = MVK_USE_INODES_LO;

	return SUCCEED;
}

static int make_logrt_list(const char *filename, int mtime, mvk_logfile_t **logfiles, int *logfiles_alloc,
                           int *logfiles_num, int *use_ino, char **err_msg)
{
	char *directory = NULL, *format = NULL, *re_err = NULL;
	mvk_regexp_t *re = NULL;
	int ret = FAIL;

	if (SUCCEED != split_filename(filename, &directory, &format, err_msg))
		goto out;

	if (SUCCEED != mvk_regexp_compile(format, &re, &re_err))
	{
		*err_msg = mvk_dsprintf(*err_msg,
		                        "Cannot compile a regular expression describing filename pattern: %s",
		                        null2str(re_err));
		goto out;
	}

	if (SUCCEED !=
	    pick_logfiles(directory, mtime, re, use_ino, logfiles, logfiles_alloc, logfiles_num, err_msg))
		goto out;

	ret = SUCCEED;

	if (0 == *logfiles_num)
	{
		if (0 == access(directory, X_OK))
		{
			mvk_log(LOG_LEVEL_WARNING,
			        "there are no recently modified files matching \"%s\" in \"%s\"", format,
			        directory);
			ret = MVK_LOGFILE_NO_FILE;
		}
		else
		{
			/* unreadable entries are not an error of the item: the files may come back */
			mvk_log(
			    LOG_LEVEL_WARNING,
			    "insufficient access rights (no \"execute\" permission) to directory \"%s\": %s",
			    directory, strerror(errno));
		}
	}
out:
	if (NULL != re)
		mvk_regexp_free(re);

	mvk_free(re_err);
	mvk_free(directory);
	mvk_free(format);

	return ret;
}

int make_logfile_list(unsigned char flags, const char *filename, int mtime, mvk_logfile_t **logfiles,
                      int *logfiles_alloc, int *logfiles_num, int *use_ino, char **err_msg)
{
	int ret;

	if (0 != (MVK_METRIC_FLAG_LOG_LOG & flags))
		ret = make_log_list(filename, logfiles, logfiles_alloc, logfiles_num, use_ino, err_msg);
	else if (0 != (MVK_METRIC_FLAG_LOG_LOGRT & flags))
		ret = make_logrt_list(filename, mtime, logfiles, logfiles_alloc, logfiles_num, use_ino,
		                      err_msg);
	else
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*err_msg =
		    mvk_dsprintf(*err_msg, "%s(): internal error: invalid flags:%hhu", __func__, flags);
		ret = FAIL;
	}

	if (SUCCEED == ret && SUCCEED != fill_file_details(*logfiles, *logfiles_num, err_msg))
		ret = FAIL;

	if (SUCCEED != ret)
		destroy_logfile_list(logfiles, logfiles_alloc, logfiles_num);

	return ret;
}
