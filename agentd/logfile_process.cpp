#include "agentd/logfile_process.h"

#include "agentd/active_items.h"
#include "agentd/logfile_read.h"
#include "agentd/logfile_rotation.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/file.h"
#include "common/time.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

/* realignment after a jump reads this much at a time */
#define JUMP_BUF_SIZE 32768

uint64_t calculate_remaining_bytes(const mvk_logfile_t *logfiles, int logfiles_num)
{
	uint64_t remaining = 0;

	for (int i = 0; i < logfiles_num; i++)
	{
		if (logfiles[i].size > logfiles[i].processed_size)
			remaining += logfiles[i].size - logfiles[i].processed_size;
	}

	return remaining;
}

double calculate_delay(uint64_t processed_bytes, uint64_t remaining_bytes, double t_proc)
{
	double delay = 0.0;

	if (0 != processed_bytes && 0.0 < t_proc)
	{
		delay = (double) remaining_bytes * t_proc / (double) processed_bytes;

		mvk_log(LOG_LEVEL_DEBUG,
		        "calculate_delay(): processed bytes:%llu remaining bytes:%llu t_proc:%e s speed:%e "
		        "B/s remaining "
		        "full checks:%llu delay:%e s",
		        (unsigned long long) processed_bytes, (unsigned long long) remaining_bytes, t_proc,
		        (double) processed_bytes / t_proc,
		        (unsigned long long) (remaining_bytes / processed_bytes), delay);
	}

	return delay;
}

void jump_remaining_bytes_logrt(mvk_logfile_t *logfiles, int logfiles_num, const char *key, int start_idx,
                                uint64_t bytes_to_jump, int *seq, uint64_t *lastlogsize, int *mtime,
                                int *jumped_to)
{
	int first_pass = 1, i = start_idx;

	while (i < logfiles_num)
	{
		mvk_logfile_t *lf = &logfiles[i];

		if (lf->size > lf->processed_size)
		{
			uint64_t bytes_jump = MIN(bytes_to_jump, lf->size - lf->processed_size);

			mvk_log(LOG_LEVEL_WARNING,
			        "item:\"%s\" logfile:\"%s\" skipping %llu bytes (from byte %llu to byte "
			        "%llu) to meet "
			        "maxdelay",
			        key, lf->filename, (unsigned long long) bytes_jump,
			        (unsigned long long) lf->processed_size,
			        (unsigned long long) (lf->processed_size + bytes_jump));

			lf->processed_size += bytes_jump;
			*lastlogsize = lf->processed_size;
			*mtime = lf->mtime;
			lf->seq = (*seq)++;
			*jumped_to = i;
			bytes_to_jump -= bytes_jump;

			if (0 == bytes_to_jump)
				break;
		}

		if (0 != first_pass)
		{
			first_pass = 0;
			i = 0;
		}
		else
			i++;
	}
}

/* Looks for the first line end in [buf, buf + len): SUCCEED with the offset after it. */
static int find_line_end(char *buf, ssize_t len, uint64_t buf_offset, const char *cr, const char *lf,
                         size_t szbyte, uint64_t *after)
{
	char *p_next;

	if (NULL == mvk_find_buf_newline(buf, &p_next, buf + len, cr, lf, szbyte))
		return FAIL;

	*after = buf_offset + (uint64_t) (p_next - buf);

	return SUCCEED;
}

static int seek_and_read(int fd, uint64_t pos, char *buf, ssize_t *nbytes, const char *filename,
                         char **err_msg)
{
	if ((off_t) -1 == lseek(fd, (off_t) pos, SEEK_SET))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot set position to %llu in file \"%s\": %s",
		                        (unsigned long long) pos, filename, strerror(errno));
		return FAIL;
	}

	if (-1 == (*nbytes = read(fd, buf, JUMP_BUF_SIZE)))
	{
		*err_msg =
		    mvk_dsprintf(*err_msg, "Cannot read from file \"%s\": %s", filename, strerror(errno));
		return FAIL;
	}

	return SUCCEED;
}

/* Finds the record boundary for a position that a jump left inside a record: forward
 * to the next line end, or back when the rest of the file holds none. */
static int find_record_boundary(int fd, const mvk_logfile_t *logfile, uint64_t aligned, uint64_t min_size,
                                const char *encoding, uint64_t *result, char **err_msg)
{
	char buf[JUMP_BUF_SIZE];
	const char *cr, *lf;
	size_t szbyte;
	uint64_t pos = aligned;
	ssize_t nbytes;

	mvk_find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

	if ((off_t) -1 == lseek(fd, (off_t) aligned, SEEK_SET))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot set position to %llu in file \"%s\": %s",
		                        (unsigned long long) aligned, logfile->filename, strerror(errno));
		return FAIL;
	}

	for (;;)
	{
		if (-1 == (nbytes = read(fd, buf, sizeof(buf))))
		{
			*err_msg = mvk_dsprintf(*err_msg, "Cannot read from file \"%s\": %s",
			                        logfile->filename, strerror(errno));
			return FAIL;
		}

		if (0 == nbytes)
			break;

		if (SUCCEED == find_line_end(buf, nbytes, pos, cr, lf, szbyte, result))
			return SUCCEED;

		pos += (uint64_t) nbytes;
	}

	pos = aligned;

	for (;;)
	{
		if (JUMP_BUF_SIZE <= pos)
			pos -= MIN((uint64_t) JUMP_BUF_SIZE, pos - min_size);
		else
			pos = min_size;

		if (SUCCEED != seek_and_read(fd, pos, buf, &nbytes, logfile->filename, err_msg))
			return FAIL;

		if (0 == nbytes)
		{
			*err_msg = mvk_dsprintf(*err_msg, "Unexpected end of file while reading file \"%s\"",
			                        logfile->filename);
			return FAIL;
		}

		if (SUCCEED == find_line_end(buf, nbytes, pos, cr, lf, szbyte, result))
			return SUCCEED;

		if (pos <= min_size)
		{
			*result = min_size;
			return SUCCEED;
		}
	}
}

int adjust_position_after_jump(mvk_logfile_t *logfile, uint64_t *lastlogsize, uint64_t min_size,
                               const char *encoding, char **err_msg)
{
	const char *cr, *lf;
	size_t szbyte;
	uint64_t lastlogsize_org = *lastlogsize, lastlogsize_aligned = *lastlogsize, result = *lastlogsize;
	int fd, ret;

	if (-1 == (fd = open_file_helper(logfile->filename, err_msg)))
		return FAIL;

	mvk_find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

	/* a wide character must not be entered in its middle */
	if (1 < szbyte && 0 != lastlogsize_aligned % szbyte)
	{
		lastlogsize_aligned -= lastlogsize_aligned % szbyte;

		if (lastlogsize_aligned < min_size)
			lastlogsize_aligned = min_size;
	}

	if (SUCCEED == (ret = find_record_boundary(fd, logfile, lastlogsize_aligned, min_size, encoding,
	                                           &result, err_msg)))
	{
		*lastlogsize = result;
		logfile->processed_size = result;
	}

	if (SUCCEED != close_file_helper(fd, logfile->filename, err_msg))
		ret = FAIL;

	mvk_log(
	    LOG_LEVEL_DEBUG,
	    "adjust_position_after_jump(): szbyte:%llu lastlogsize_org:%llu lastlogsize_aligned:%llu (change "
	    "%lld bytes) lastlogsize_after:%llu (change %lld bytes) %s %s",
	    (unsigned long long) szbyte, (unsigned long long) lastlogsize_org,
	    (unsigned long long) lastlogsize_aligned,
	    (long long) lastlogsize_aligned - (long long) lastlogsize_org, (unsigned long long) *lastlogsize,
	    (long long) *lastlogsize - (long long) lastlogsize_aligned,
	    SUCCEED == ret ? "NEWLINE FOUND" : "NEWLINE NOT FOUND",
	    SUCCEED == ret || NULL == *err_msg ? "" : *err_msg);

	return ret;
}

int jump_ahead(const char *key, mvk_logfile_t *logfiles, int logfiles_num, int *start_idx, int *seq,
               uint64_t *lastlogsize, int *mtime, const char *encoding, uint64_t bytes_to_jump,
               char **err_msg)
{
	uint64_t lastlogsize_org = *lastlogsize, min_size;
	int jumped_to = -1;

	jump_remaining_bytes_logrt(logfiles, logfiles_num, key, *start_idx, bytes_to_jump, seq, lastlogsize,
	                           mtime, &jumped_to);

	if (-1 == jumped_to)
		return SUCCEED;

	if (jumped_to == *start_idx)
		min_size = lastlogsize_org;
	else
	{
		min_size = 0;
		*start_idx = jumped_to;
	}

	return adjust_position_after_jump(&logfiles[jumped_to], lastlogsize, min_size, encoding, err_msg);
}

/* Takes the fingerprint again for a file that was fingerprinted while smaller than a
 * full block; on any failure the old fingerprint stays. */
static void refresh_fingerprint(mvk_logfile_t *lf)
{
	unsigned char first[MVK_MD5_DIGEST_SIZE], last[MVK_MD5_DIGEST_SIZE];
	int block = (int) MIN(lf->size, (uint64_t) MVK_MAX_LEN_MD5);
	uint64_t last_offset = lf->size - (uint64_t) block;
	char *err = NULL;
	int fd, ok = 0;

	if (-1 == (fd = open_file_helper(lf->filename, &err)))
		goto out;

	if (SUCCEED == file_part_md5(fd, 0, block, first, lf->filename, &err))
	{
		if (0 == last_offset)
		{
			memcpy(last, first, sizeof(last));
			ok = 1;
		}
		else if (SUCCEED == file_part_md5(fd, last_offset, block, last, lf->filename, &err))
			ok = 1;
	}

	close_file_helper(fd, lf->filename, &err);

	if (0 != ok)
	{
		lf->md5_block_size = block;
		memcpy(lf->first_block_md5, first, sizeof(first));
		lf->last_block_offset = last_offset;
		memcpy(lf->last_block_md5, last, sizeof(last));
	}
out:
	mvk_free(err);
}

/* Where reading of the file at index i starts; the position at the start file stays
 * unless it lies beyond every file of that modification time. */
static void choose_position(const mvk_logfile_t *logfiles, int logfiles_num, int i, int start_idx,
                            uint64_t *lastlogsize)
{
	if (start_idx != i)
	{
		*lastlogsize = logfiles[i].processed_size;
		return;
	}

	if (*lastlogsize <= logfiles[i].size)
		return;

	for (int k = 0; k < logfiles_num; k++)
	{
		if (k != i && logfiles[k].mtime == logfiles[i].mtime && logfiles[k].size >= *lastlogsize)
			return;
	}

	*lastlogsize = logfiles[i].processed_size;
}

int process_logrt(unsigned char flags, const char *filename, uint64_t *lastlogsize, int *mtime,
                  uint64_t *lastlogsize_sent, int *mtime_sent, unsigned char *skip_old_data, int *big_rec,
                  int *use_ino, char **err_msg, mvk_logfile_t *logfiles_old, int logfiles_num_old,
                  mvk_logfile_t **logfiles_new, int *logfiles_num_new, const char *encoding,
                  const mvk_vector_expression_t *regexps, const char *pattern, const char *output_template,
                  int *p_count, int *s_count, mvk_process_value_func_t process_value,
                  mvk_vector_addr_ptr_t *addrs, const char *hostname, const char *key, int *jumped,
                  float max_delay, double *start_time, uint64_t *processed_bytes, int rotation_type,
                  const char *persistent_file_name, mvk_vector_pre_persistent_t *prep_vec,
                  const mvk_config_tls_t *config_tls, int timeout, const char *source_ip, uint64_t itemid,
                  int buffer_send, int buffer_size)
{
	mvk_logfile_t *logfiles = NULL;
	int logfiles_alloc = 0, logfiles_num = 0, seq = 1, start_idx = 0, start_idx_upd, first_pass = 1,
	    limit_reached = 0, refused = 0, res, ret = FAIL, i;
	uint64_t processed_bytes_sum = 0;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() flags:0x%02x filename:'%s' lastlogsize:%llu mtime:%d", __func__,
	        (unsigned int) flags, filename, (unsigned long long) *lastlogsize, *mtime);

	adjust_mtime_to_clock(mtime);

	if (SUCCEED != (res = make_logfile_list(flags, filename, *mtime, &logfiles, &logfiles_alloc,
	                                        &logfiles_num, use_ino, err_msg)))
	{
		if (MVK_LOGFILE_NO_FILE == res)
		{
			if (1 == *skip_old_data)
			{
				/* data written later is then read from its start */
				*skip_old_data = 0;
				mvk_log(LOG_LEVEL_DEBUG, "%s(): no files, setting skip_old_data to 0",
				        __func__);
			}

			if (0 != (MVK_METRIC_FLAG_LOG_LOGRT & flags) && 0 == logfiles_num_old)
				*lastlogsize = 0;
		}

		if (0 != (MVK_METRIC_FLAG_LOG_LOG & flags) || FAIL == res)
			goto out;
	}

	if (0 == logfiles_num)
	{
		destroy_logfile_list(&logfiles, &logfiles_alloc, &logfiles_num);
		ret = SUCCEED;
		goto out;
	}

	if (1 == *skip_old_data)
	{
		start_idx = logfiles_num - 1;

		for (int k = 0; k < start_idx; k++)
		{
			logfiles[k].processed_size = logfiles[k].size;
			logfiles[k].seq = seq++;
		}
	}

	if (0 < logfiles_num_old &&
	    SUCCEED != update_new_list_from_old(rotation_type, logfiles_old, logfiles_num_old, logfiles,
	                                        logfiles_num, *use_ino, &seq, &start_idx, lastlogsize,
	                                        err_msg))
	{
		destroy_logfile_list(&logfiles, &logfiles_alloc, &logfiles_num);
		goto out;
	}

	if (MVK_LOG_ROTATION_LOGCPT == rotation_type && 1 < logfiles_num)
		ensure_order_if_mtimes_equal(logfiles_old, logfiles, logfiles_num, *use_ino, &start_idx);

	if (MVK_CHECK_LOG_LEVEL(LOG_LEVEL_DEBUG))
	{
		mvk_log(LOG_LEVEL_DEBUG, "%s() old file list:", __func__);
		if (NULL != logfiles_old && 0 < logfiles_num_old)
			print_logfile_list(logfiles_old, logfiles_num_old);
		else
			mvk_log(LOG_LEVEL_DEBUG, "   file list empty");

		mvk_log(LOG_LEVEL_DEBUG, "%s() new file list: (mtime:%d lastlogsize:%llu start_idx:%d)",
		        __func__, *mtime, (unsigned long long) *lastlogsize, start_idx);
		print_logfile_list(logfiles, logfiles_num);
	}

	ret = SUCCEED;
	start_idx_upd = start_idx;

	if (0.0f != max_delay)
	{
		uint64_t remaining;

		if (0.0 != *start_time &&
		    0 != (remaining = calculate_remaining_bytes(logfiles, logfiles_num)))
		{
			/* how fast the item read is measured on a clock that never steps: a wall clock
			 * stepped forward would look like a slow check and skip unread records */
			double delay =
			    calculate_delay(*processed_bytes, remaining, mvk_time_monotonic() - *start_time);

			if (delay > (double) max_delay)
			{
				uint64_t bytes_to_jump =
				    (uint64_t) ((double) remaining * (delay - (double) max_delay) / delay);

				/* a failed realignment stands only if no file is read afterwards */
				if (SUCCEED ==
				    (ret = jump_ahead(key, logfiles, logfiles_num, &start_idx_upd, &seq,
				                      lastlogsize, mtime, encoding, bytes_to_jump, err_msg)))
				{
					*jumped = 1;
				}
			}
		}

		*start_time = mvk_time_monotonic();
	}

	i = start_idx_upd;

	while (i < logfiles_num)
	{
		mvk_logfile_t *lf = &logfiles[i];

		if (0 == lf->incomplete && (lf->size != lf->processed_size || 0 == lf->seq))
		{
			uint64_t seek_offset, processed_bytes_tmp = 0;
			int read_file = 1;

			*mtime = lf->mtime;
			choose_position(logfiles, logfiles_num, i, start_idx, lastlogsize);

			if (0 != *skip_old_data)
			{
				seek_offset = lf->size;
				mvk_log(LOG_LEVEL_DEBUG,
				        "skipping old data in filename:'%s' to seek_offset:%llu",
				        lf->filename, (unsigned long long) seek_offset);
			}
			else
				seek_offset = *lastlogsize;

			if (MVK_LOG_ROTATION_LOGCPT == rotation_type)
			{
				uint64_t copied = max_processed_size_in_copies(logfiles, logfiles_num, i);

				/* bytes already processed in a copy of this file are not read again */
				if (copied > seek_offset)
				{
					lf->processed_size = MIN(copied, lf->size);
					*lastlogsize = lf->processed_size;
					seek_offset = lf->processed_size;

					if (lf->processed_size == lf->size)
						read_file = 0;
				}
			}

			if (0 != read_file)
			{
				if (NULL != err_msg && NULL != *err_msg)
				{
					/* an earlier failed jump is overridden by this read */
					mvk_free(*err_msg);
				}

				ret = process_log(flags, lf, lastlogsize, mtime, lastlogsize_sent, mtime_sent,
				                  skip_old_data, big_rec, encoding, regexps, pattern,
				                  output_template, p_count, s_count, process_value, addrs,
				                  hostname, key, itemid, config_tls, timeout, source_ip,
				                  buffer_send, buffer_size, &processed_bytes_tmp, seek_offset,
				                  persistent_file_name, prep_vec, err_msg);

				if (MVK_LOG_VALUE_REFUSED == ret)
				{
					refused = 1;
					ret = SUCCEED;
				}

				lf->processed_size = *lastlogsize;

				if (*lastlogsize > lf->size)
					lf->size = *lastlogsize;
			}

			lf->seq = seq++;

			if (MVK_LOG_ROTATION_LOGCPT == rotation_type && 1 < logfiles_num)
			{
				for (int k = 0; k < logfiles_num - 1; k++)
					handle_multiple_copies(logfiles, logfiles_num, k);
			}

			if (SUCCEED != ret)
				break;

			if (0.0f != max_delay)
				processed_bytes_sum += processed_bytes_tmp;

			if (0 >= *p_count || 0 >= *s_count)
			{
				limit_reached = 1;
				break;
			}

			/* The next check must go on from the refused record. Were a later file
			 * read now, the item's mtime and position would move to it, and the
			 * list of that check, made of files no older than the item's mtime,
			 * would never hold the rest of this one again. A full buffer is no
			 * sign of slow reading, so it is not counted as a budget that ran out. */
			if (0 != refused)
				break;
		}

		/* files before the start file are looked at again; with the start at the first
		 * file there are none */
		if (0 != first_pass)
		{
			first_pass = 0;
			i = 0 == start_idx_upd ? 1 : 0;
		}
		else
			i++;
	}

	if (MVK_LOG_ROTATION_LOGCPT == rotation_type && 1 < logfiles_num)
		delay_update_if_copies(logfiles, logfiles_num, mtime, lastlogsize);

	for (int k = 0; k < logfiles_num; k++)
	{
		if (MVK_MAX_LEN_MD5 > logfiles[k].md5_block_size &&
		    logfiles[k].size > (uint64_t) MAX(logfiles[k].md5_block_size, 0))
			refresh_fingerprint(&logfiles[k]);
	}

	*logfiles_num_new = logfiles_num;
	*logfiles_new = logfiles;

	if (0.0f != max_delay)
	{
		if (SUCCEED == ret)
			*processed_bytes = processed_bytes_sum;

		if (SUCCEED != ret || 0 == limit_reached)
			*start_time = 0.0;
	}
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}
