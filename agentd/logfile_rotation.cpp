#include "agentd/logfile_rotation.h"

#include "common/common.h"

#include <string.h>

#define CELL_NOT_SAME '0'
#define CELL_SAME '1'
#define CELL_COPY '2'

static int is_mapped(char cell)
{
	return CELL_SAME == cell || CELL_COPY == cell;
}

int examine_md5_and_place(const unsigned char *buf1, const unsigned char *buf2, int is_same_place)
{
	if (0 != memcmp(buf1, buf2, MVK_MD5_DIGEST_SIZE))
		return MVK_FILE_NOT_SAME;

	return 0 == is_same_place ? MVK_FILE_COPY : MVK_FILE_SAME;
}

/* Digests `length` bytes at `offset` of an open file and compares them with `expected`:
 * SUCCEED and *equal set, or FAIL with an error text. */
static int compare_part_md5(int fd, uint64_t offset, int length, const unsigned char *expected, int *equal,
                            const char *filename, char **err_msg)
{
	unsigned char md5[MVK_MD5_DIGEST_SIZE];

	if (SUCCEED != file_part_md5(fd, offset, length, md5, filename, err_msg))
		return FAIL;

	*equal = 0 == memcmp(md5, expected, sizeof(md5));

	return SUCCEED;
}

/* Reads `filename` at the blocks of `rec` and judges them with examine_md5_and_place():
 * the same-file result, or -1 with an error text when the file cannot be read.
 * `open_failed` tells the caller that the file could not even be opened. */
static int examine_file_blocks(const char *filename, const mvk_logfile_t *rec, int place, int *open_failed,
                               char **err_msg)
{
	unsigned char md5[MVK_MD5_DIGEST_SIZE];
	int fd, ret = -1;

	*open_failed = 0;

	if (-1 == (fd = open_file_helper(filename, err_msg)))
	{
		*open_failed = 1;
		return -1;
	}

	if (SUCCEED != file_part_md5(fd, 0, rec->md5_block_size, md5, filename, err_msg))
		goto close;

	if (MVK_FILE_NOT_SAME == (ret = examine_md5_and_place(rec->first_block_md5, md5, place)))
		goto close;

	if (0 != rec->last_block_offset)
	{
		if (SUCCEED !=
		    file_part_md5(fd, rec->last_block_offset, rec->md5_block_size, md5, filename, err_msg))
		{
			ret = -1;
			goto close;
		}

		ret = examine_md5_and_place(rec->last_block_md5, md5, place);
	}
close:
	if (SUCCEED != close_file_helper(fd, filename, err_msg))
		ret = -1;

	return ret;
}

/* The new file holds less than the old one did: is there a file in the new list that
 * holds the new record's blocks, telling a copy (or the same file) from a stranger? */
static int find_copy_in_new_list(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino,
                                 const mvk_logfile_t *new_files, int num_new, char **err_msg)
{
	int ret = MVK_FILE_NOT_SAME, found = 0, name_clash = 0, open_failed;
	char *last_err = NULL;

	for (int j = 0; j < num_new; j++)
	{
		const mvk_logfile_t *candidate = &new_files[j];
		char *j_err = NULL;

		if ((uint64_t) new_file->md5_block_size > candidate->size)
			continue;

		if (0 == strcmp(old_file->filename, new_file->filename) ||
		    0 == strcmp(candidate->filename, new_file->filename))
		{
			name_clash = 1;
			continue;
		}

		ret = examine_file_blocks(candidate->filename, new_file,
		                          compare_file_places(old_file, candidate, use_ino), &open_failed,
		                          &j_err);

		mvk_free(last_err);

		if (0 != open_failed)
		{
			*err_msg = j_err;
			return -1;
		}

		/* a file that cannot be read is merely not the one sought, unless it is the last word */
		last_err = j_err;

		if (MVK_FILE_SAME == ret || MVK_FILE_COPY == ret)
		{
			found = 1;
			break;
		}
	}

	if (0 != found || 0 != name_clash)
	{
		if (-1 == ret)
			*err_msg = last_err;
		else
			mvk_free(last_err);

		return ret;
	}

	mvk_free(last_err);

	ret = examine_file_blocks(old_file->filename, new_file,
	                          compare_file_places(old_file, new_file, use_ino), &open_failed, &last_err);
	mvk_free(last_err);

	return -1 == ret ? MVK_FILE_NOT_SAME : ret;
}

int is_same_file_logcpt(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino,
                        const mvk_logfile_t *new_files, int num_new, char **err_msg)
{
	int place, ret, open_failed;

	if (old_file->mtime > new_file->mtime)
		return MVK_FILE_NOT_SAME;

	if (-1 == old_file->md5_block_size || -1 == new_file->md5_block_size)
		return MVK_FILE_NOT_SAME;

	place = compare_file_places(old_file, new_file, use_ino);

	if (old_file->md5_block_size == new_file->md5_block_size &&
	    old_file->last_block_offset == new_file->last_block_offset)
	{
		if (MVK_FILE_NOT_SAME ==
		    examine_md5_and_place(old_file->first_block_md5, new_file->first_block_md5, place))
			return MVK_FILE_NOT_SAME;

		return examine_md5_and_place(old_file->last_block_md5, new_file->last_block_md5, place);
	}

	if (0 == old_file->md5_block_size || 0 == new_file->md5_block_size)
		return MVK_FILE_NOT_SAME;

	if (old_file->md5_block_size < new_file->md5_block_size ||
	    (old_file->md5_block_size == new_file->md5_block_size &&
	     old_file->last_block_offset != new_file->last_block_offset))
	{
		ret = examine_file_blocks(new_file->filename, old_file, place, &open_failed, err_msg);
		return ret;
	}

	return find_copy_in_new_list(old_file, new_file, use_ino, new_files, num_new, err_msg);
}

/* The old file was fingerprinted with a smaller block: read the new file at the old
 * blocks. */
static int compare_old_blocks_in_new_file(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file,
                                          char **err_msg)
{
	int fd, ret = -1, equal;

	if (-1 == (fd = open_file_helper(new_file->filename, err_msg)))
		return -1;

	if (SUCCEED != compare_part_md5(fd, 0, old_file->md5_block_size, old_file->first_block_md5, &equal,
	                                new_file->filename, err_msg))
	{
		goto close;
	}

	if (0 == equal)
		ret = MVK_FILE_NOT_SAME;
	else if (0 == old_file->last_block_offset)
		ret = MVK_FILE_SAME;
	else if (SUCCEED == compare_part_md5(fd, old_file->last_block_offset, old_file->md5_block_size,
	                                     old_file->last_block_md5, &equal, new_file->filename, err_msg))
	{
		ret = 0 != equal ? MVK_FILE_SAME : MVK_FILE_NOT_SAME;
	}
close:
	if (SUCCEED != close_file_helper(fd, new_file->filename, err_msg))
		ret = -1;

	return ret;
}

int is_same_file_logrt(const mvk_logfile_t *old_file, const mvk_logfile_t *new_file, int use_ino, int options,
                       const mvk_logfile_t *new_files, int num_new, char **err_msg)
{
	if (MVK_LOG_ROTATION_LOGCPT == options)
		return is_same_file_logcpt(old_file, new_file, use_ino, new_files, num_new, err_msg);

	if (0 == compare_file_places(old_file, new_file, use_ino))
		return MVK_FILE_NOT_SAME;

	if (old_file->size > new_file->size || old_file->processed_size > new_file->size)
		return MVK_FILE_NOT_SAME;

	if (old_file->size == new_file->size && old_file->mtime < new_file->mtime)
	{
		int same_first_block = 0, same_last_block = 0;

		if (old_file->md5_block_size == new_file->md5_block_size && 0 < old_file->md5_block_size)
		{
			if (0 !=
			    memcmp(old_file->first_block_md5, new_file->first_block_md5, MVK_MD5_DIGEST_SIZE))
				return MVK_FILE_NOT_SAME;

			same_first_block = 1;

			if (old_file->last_block_offset == new_file->last_block_offset)
			{
				if (0 != memcmp(old_file->last_block_md5, new_file->last_block_md5,
				                MVK_MD5_DIGEST_SIZE))
					return MVK_FILE_NOT_SAME;

				same_last_block = 1;
			}
		}

		if (0 != same_first_block && 0 != same_last_block && MVK_LOG_ROTATION_NO_REREAD == options)
			return MVK_FILE_SAME;

		if (0 == old_file->retry)
		{
			if (MVK_LOG_ROTATION_NO_REREAD != options)
			{
				mvk_log(LOG_LEVEL_WARNING,
				        "the modification time of log file \"%s\" has been updated without "
				        "changing its "
				        "size, try checking again later",
				        old_file->filename);
			}

			return MVK_FILE_PLACE_SAME_RETRY;
		}

		if (MVK_LOG_ROTATION_NO_REREAD == options)
		{
			mvk_log(
			    LOG_LEVEL_WARNING,
			    "after changing modification time the size of log file \"%s\" still has not been "
			    "updated, consider it to be same file",
			    old_file->filename);
			return MVK_FILE_SAME;
		}

		mvk_log(LOG_LEVEL_WARNING,
		        "after changing modification time the size of log file \"%s\" still has not been "
		        "updated, "
		        "consider it to be a new file",
		        old_file->filename);
		return MVK_FILE_NOT_SAME;
	}

	if (-1 == old_file->md5_block_size || -1 == new_file->md5_block_size)
		return MVK_FILE_NOT_SAME;

	if (old_file->md5_block_size > new_file->md5_block_size)
		return MVK_FILE_NOT_SAME;

	if (old_file->md5_block_size == new_file->md5_block_size)
	{
		if (0 != memcmp(old_file->first_block_md5, new_file->first_block_md5, MVK_MD5_DIGEST_SIZE))
			return MVK_FILE_NOT_SAME;

		if (old_file->last_block_offset == new_file->last_block_offset &&
		    0 == memcmp(old_file->last_block_md5, new_file->last_block_md5, MVK_MD5_DIGEST_SIZE))
		{
			return MVK_FILE_SAME;
		}
	}

	/* an empty file grows in place: whatever it holds now is new */
	if (0 == old_file->md5_block_size)
		return MVK_FILE_SAME;

	return compare_old_blocks_in_new_file(old_file, new_file, err_msg);
}

int find_old2new(const char *old2new, int num_new, int i_old)
{
	const char *row = old2new + (size_t) i_old * (size_t) num_new;

	for (int j = 0; j < num_new; j++)
	{
		if (is_mapped(row[j]))
			return j;
	}

	return -1;
}

int is_uniq_row(const char *old2new, int num_new, int i_row)
{
	const char *row = old2new + (size_t) i_row * (size_t) num_new;
	int found = -1;

	for (int j = 0; j < num_new; j++)
	{
		if (!is_mapped(row[j]))
			continue;

		if (-1 != found)
			return -1;

		found = j;
	}

	return found;
}

int is_uniq_col(const char *old2new, int num_old, int num_new, int i_col)
{
	int found = -1;

	for (int i = 0; i < num_old; i++)
	{
		if (!is_mapped(old2new[(size_t) i * (size_t) num_new + (size_t) i_col]))
			continue;

		if (-1 != found)
			return -1;

		found = i;
	}

	return found;
}

int is_old2new_unique_mapping(const char *old2new, int num_old, int num_new)
{
	for (int i = 0; i < num_old; i++)
	{
		if (-1 == is_uniq_row(old2new, num_new, i))
			return FAIL;
	}

	for (int j = 0; j < num_new; j++)
	{
		if (-1 == is_uniq_col(old2new, num_old, num_new, j))
			return FAIL;
	}

	return SUCCEED;
}

/* Keeps cell (row, col) and clears the rest of its row and column outside the
 * protected rows and columns. */
static void cross_out(char *old2new, int num_old, int num_new, int row, int col, const char *p_rows,
                      const char *p_cols)
{
	char *p = old2new + (size_t) row * (size_t) num_new;

	for (int j = 0; j < num_new; j++)
	{
		if (j != col && 0 == p_cols[j])
			p[j] = CELL_NOT_SAME;
	}

	for (int i = 0; i < num_old; i++)
	{
		if (i != row && 0 == p_rows[i])
			old2new[(size_t) i * (size_t) num_new + (size_t) col] = CELL_NOT_SAME;
	}
}

void resolve_old2new(char *old2new, int num_old, int num_new)
{
	char *protected_rows, *protected_cols;
	int backwards;

	if (SUCCEED == is_old2new_unique_mapping(old2new, num_old, num_new))
		return;

	mvk_log(LOG_LEVEL_DEBUG, "resolve_old2new(): non-unique mapping");

	protected_rows = (char *) mvk_calloc(NULL, (size_t) num_old, 1);
	protected_cols = (char *) mvk_calloc(NULL, (size_t) num_new, 1);

	for (int i = 0; i < num_old; i++)
	{
		int j = is_uniq_row(old2new, num_new, i);

		if (-1 != j && i == is_uniq_col(old2new, num_old, num_new, j))
		{
			protected_rows[i] = 1;
			protected_cols[j] = 1;
		}
	}

	/* with fewer new files the newest old files are the ones most likely still present */
	backwards = num_new < num_old;

	for (int n = 0; n < num_old; n++)
	{
		int i = backwards ? num_old - 1 - n : n;

		if (0 != protected_rows[i])
			continue;

		for (int m = 0; m < num_new; m++)
		{
			int j = backwards ? num_new - 1 - m : m;

			if (0 != protected_cols[j] ||
			    !is_mapped(old2new[(size_t) i * (size_t) num_new + (size_t) j]))
				continue;

			cross_out(old2new, num_old, num_new, i, j, protected_rows, protected_cols);
			break;
		}
	}

	mvk_free(protected_cols);
	mvk_free(protected_rows);
}

char *create_old2new_and_copy_of(int rotation_type, mvk_logfile_t *old_files, int num_old,
                                 mvk_logfile_t *new_files, int num_new, int use_ino, char **err_msg)
{
	char *old2new = (char *) mvk_malloc(NULL, (size_t) num_old * (size_t) num_new);

	for (int i = 0; i < num_old; i++)
	{
		char *row = old2new + (size_t) i * (size_t) num_new;

		for (int j = 0; j < num_new; j++)
		{
			switch (is_same_file_logrt(&old_files[i], &new_files[j], use_ino, rotation_type,
			                           new_files, num_new, err_msg))
			{
			case MVK_FILE_NOT_SAME:
				row[j] = CELL_NOT_SAME;
				break;
			case MVK_FILE_SAME:
				row[j] = CELL_SAME;

				if (1 == old_files[i].retry)
				{
					mvk_log(LOG_LEVEL_DEBUG,
					        "%s(): the size of log file \"%s\" has been updated since "
					        "modification time "
					        "change, consider it to be the same file",
					        __func__, old_files[i].filename);
					old_files[i].retry = 0;
				}
				break;
			case MVK_FILE_COPY:
				row[j] = CELL_COPY;
				new_files[j].copy_of = i;
				break;
			case MVK_FILE_PLACE_SAME_RETRY:
				old_files[i].retry = 1;
				mvk_free(old2new);
				return NULL;
			default:
				mvk_free(old2new);
				return NULL;
			}

			mvk_log(LOG_LEVEL_DEBUG, "%s(): is_same_file(%s, %s) = %c", __func__,
			        old_files[i].filename, new_files[j].filename, row[j]);
		}
	}

	if (MVK_LOG_ROTATION_LOGCPT != rotation_type && (1 < num_old || 1 < num_new))
		resolve_old2new(old2new, num_old, num_new);

	return old2new;
}

/* What an old record hands to one new record it maps to. */
static void transfer_state(const mvk_logfile_t *old_file, mvk_logfile_t *new_file, int *seq)
{
	if (0 != old_file->processed_size && 0 == old_file->incomplete)
	{
		if (old_file->size == old_file->processed_size && old_file->size == new_file->size)
		{
			new_file->processed_size = new_file->size;
			new_file->seq = (*seq)++;
		}
		else if (new_file->processed_size < old_file->processed_size)
			new_file->processed_size = MIN(old_file->processed_size, new_file->size);
	}
	else if (1 == old_file->incomplete)
	{
		/* nothing was appended: the unfinished record still has no line end */
		new_file->incomplete = old_file->size >= new_file->size ? 1 : 0;

		if (new_file->processed_size < old_file->processed_size)
			new_file->processed_size = MIN(old_file->processed_size, new_file->size);
	}
}

static void transfer_for_rotate(const mvk_logfile_t *logfiles_old, int idx, mvk_logfile_t *logfiles,
                                int logfiles_num, const char *old2new, int *seq)
{
	int j;

	if (-1 != (j = find_old2new(old2new, logfiles_num, idx)))
		transfer_state(&logfiles_old[idx], &logfiles[j], seq);
}

static void transfer_for_copytruncate(const mvk_logfile_t *logfiles_old, int idx, mvk_logfile_t *logfiles,
                                      int logfiles_num, const char *old2new, int *seq)
{
	const char *row = old2new + (size_t) idx * (size_t) logfiles_num;

	for (int j = 0; j < logfiles_num; j++)
	{
		if (is_mapped(row[j]))
			transfer_state(&logfiles_old[idx], &logfiles[j], seq);
	}
}

int update_new_list_from_old(int rotation_type, mvk_logfile_t *logfiles_old, int logfiles_num_old,
                             mvk_logfile_t *logfiles, int logfiles_num, int use_ino, int *seq, int *start_idx,
                             uint64_t *lastlogsize, char **err_msg)
{
	char *old2new;
	int last = 0;

	if (NULL == (old2new = create_old2new_and_copy_of(rotation_type, logfiles_old, logfiles_num_old,
	                                                  logfiles, logfiles_num, use_ino, err_msg)))
	{
		return FAIL;
	}

	for (int i = 0; i < logfiles_num_old; i++)
	{
		if (MVK_LOG_ROTATION_LOGCPT == rotation_type)
			transfer_for_copytruncate(logfiles_old, i, logfiles, logfiles_num, old2new, seq);
		else
			transfer_for_rotate(logfiles_old, i, logfiles, logfiles_num, old2new, seq);
	}

	for (int i = 1; i < logfiles_num_old; i++)
	{
		if (logfiles_old[i].seq > logfiles_old[last].seq)
			last = i;
	}

	if (0 < logfiles_old[last].seq)
	{
		if (-1 == (*start_idx = find_old2new(old2new, logfiles_num, last)))
		{
			/* the last processed file is gone: start over from the oldest file */
			*start_idx = 0;
			*lastlogsize = logfiles[0].processed_size;
		}
	}

	mvk_free(old2new);

	return SUCCEED;
}

static int is_swap_required(const mvk_logfile_t *logfiles_old, const mvk_logfile_t *logfiles, int use_ino,
                            int i)
{
	const mvk_logfile_t *copied;

	if (0 == logfiles[i].seq && 0 < logfiles[i + 1].seq)
		return 1;

	if (-1 == logfiles[i + 1].copy_of || NULL == logfiles_old)
		return 0;

	copied = &logfiles_old[logfiles[i + 1].copy_of];

	if (1 == compare_file_places(copied, &logfiles[i], use_ino))
		return logfiles[i].seq >= logfiles[i + 1].seq ? 1 : 0;

	return 0 == strcmp(copied->filename, logfiles[i].filename) ? 1 : 0;
}

static void swap_logfile_array_elements(mvk_logfile_t *logfiles, int idx1, int idx2)
{
	mvk_logfile_t tmp = logfiles[idx1];

	logfiles[idx1] = logfiles[idx2];
	logfiles[idx2] = tmp;
}

void ensure_order_if_mtimes_equal(const mvk_logfile_t *logfiles_old, mvk_logfile_t *logfiles,
                                  int logfiles_num, int use_ino, int *start_idx)
{
	for (int i = 0; i < logfiles_num - 1; i++)
	{
		if (logfiles[i].mtime != logfiles[i + 1].mtime ||
		    0 == is_swap_required(logfiles_old, logfiles, use_ino, i))
			continue;

		mvk_log(LOG_LEVEL_DEBUG, "ensure_order_if_mtimes_equal() swapping files '%s' and '%s'",
		        logfiles[i].filename, logfiles[i + 1].filename);

		swap_logfile_array_elements(logfiles, i, i + 1);

		if (*start_idx == i + 1)
			*start_idx = i;
	}
}

int files_have_same_blocks_md5(const mvk_logfile_t *log1, const mvk_logfile_t *log2)
{
	const mvk_logfile_t *smaller, *larger;
	int fd, ret = FAIL, equal;
	char *err = NULL;

	if (-1 == log1->md5_block_size || -1 == log2->md5_block_size)
		return FAIL;

	if (log1->md5_block_size == log2->md5_block_size)
	{
		if (0 != memcmp(log1->first_block_md5, log2->first_block_md5, MVK_MD5_DIGEST_SIZE))
			return FAIL;

		if (log1->last_block_offset == log2->last_block_offset)
		{
			return 0 == memcmp(log1->last_block_md5, log2->last_block_md5, MVK_MD5_DIGEST_SIZE)
			           ? SUCCEED
			           : FAIL;
		}
	}

	if (0 >= log1->md5_block_size || 0 >= log2->md5_block_size)
		return FAIL;

	if (log1->md5_block_size > log2->md5_block_size)
	{
		larger = log1;
		smaller = log2;
	}
	else
	{
		larger = log2;
		smaller = log1;
	}

	if (-1 == (fd = open_file_helper(larger->filename, &err)))
		goto out;

	if (SUCCEED == compare_part_md5(fd, 0, smaller->md5_block_size, smaller->first_block_md5, &equal,
	                                larger->filename, &err) &&
	    0 != equal)
	{
		if (0 == smaller->last_block_offset)
			ret = SUCCEED;
		else if (SUCCEED == compare_part_md5(fd, smaller->last_block_offset, smaller->md5_block_size,
		                                     smaller->last_block_md5, &equal, larger->filename,
		                                     &err) &&
		         0 != equal)
		{
			ret = SUCCEED;
		}
	}

	close_file_helper(fd, larger->filename, &err);
out:
	mvk_free(err);

	return ret;
}

void handle_multiple_copies(mvk_logfile_t *logfiles, int logfiles_num, int i)
{
	for (int j = i + 1; j < logfiles_num; j++)
	{
		mvk_logfile_t *src, *dst;

		if (SUCCEED != files_have_same_blocks_md5(&logfiles[i], &logfiles[j]))
			continue;

		if (logfiles[i].processed_size > logfiles[j].processed_size)
		{
			src = &logfiles[i];
			dst = &logfiles[j];
		}
		else if (logfiles[i].processed_size < logfiles[j].processed_size)
		{
			src = &logfiles[j];
			dst = &logfiles[i];
		}
		else
			continue;

		dst->processed_size = MIN(src->processed_size, dst->size);

		mvk_log(LOG_LEVEL_DEBUG,
		        "handle_multiple_copies() file '%s' processed_size:%llu transferred to file '%s' "
		        "processed_size:%llu",
		        src->filename, (unsigned long long) src->processed_size, dst->filename,
		        (unsigned long long) dst->processed_size);
	}
}

uint64_t max_processed_size_in_copies(const mvk_logfile_t *logfiles, int logfiles_num, int i)
{
	uint64_t max_size = 0;

	for (int j = 0; j < logfiles_num; j++)
	{
		if (i != j && max_size < logfiles[j].processed_size &&
		    SUCCEED == files_have_same_blocks_md5(&logfiles[i], &logfiles[j]))
		{
			max_size = logfiles[j].processed_size;
		}
	}

	return max_size;
}

void delay_update_if_copies(mvk_logfile_t *logfiles, int logfiles_num, int *mtime, uint64_t *lastlogsize)
{
	int idx_to_keep = logfiles_num - 1;

	for (int i = 0; i < logfiles_num - 1; i++)
	{
		int largest_for_i = -1;

		if (0 == logfiles[i].size)
			continue;

		for (int j = i + 1; j < logfiles_num; j++)
		{
			if (0 == logfiles[j].size ||
			    SUCCEED != files_have_same_blocks_md5(&logfiles[i], &logfiles[j]))
				continue;

			largest_for_i = MAX(largest_for_i,
			                    logfiles[i].processed_size > logfiles[j].processed_size ? i : j);
		}

		if (-1 != largest_for_i && largest_for_i < idx_to_keep)
			idx_to_keep = largest_for_i;
	}

	if (logfiles[idx_to_keep].mtime < *mtime)
	{
		mvk_log(LOG_LEVEL_DEBUG,
		        "delay_update_if_copies(): setting mtime back from %d to %d, lastlogsize from %llu "
		        "to %llu",
		        *mtime, logfiles[idx_to_keep].mtime, (unsigned long long) *lastlogsize,
		        (unsigned long long) logfiles[idx_to_keep].processed_size);

		*mtime = logfiles[idx_to_keep].mtime;
		*lastlogsize = logfiles[idx_to_keep].processed_size;

		for (int k = idx_to_keep + 1; k < logfiles_num; k++)
			logfiles[k].seq = 0;
	}
}
