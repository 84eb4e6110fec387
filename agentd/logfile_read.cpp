#include "agentd/logfile_read.h"

#include "agentd/active_items.h"
#include "agentd/persistent_state.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/file.h"
#include "common/utf8.h"
#include "regexp/expression.h"
#include "regexp/regexp.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

/* one per process, kept for its life: log checks run back to back */
static thread_local char *read_buf;

/* what one pass of the reader hands on with every record */
typedef struct
{
	unsigned char flags;
	mvk_logfile_t *logfile;
	const int *mtime;
	const mvk_vector_expression_t *regexps;
	const char *pattern;
	const char *output_template;
	int *s_count;
	mvk_process_value_func_t process_value;
	mvk_vector_addr_ptr_t *addrs;
	const char *hostname;
	const char *key;
	uint64_t *lastlogsize_sent;
	int *mtime_sent;
	const char *persistent_file_name;
	mvk_vector_pre_persistent_t *prep_vec;
	const mvk_config_tls_t *config_tls;
	int timeout;
	const char *source_ip;
	uint64_t itemid;
	int buffer_send;
	int buffer_size;
	int prep_vec_idx;
	int report_error;
} record_sink_t;

/* Text every record must hold to match the item's pattern, searched once through the
 * block instead of handing each record to the matcher: a record without it is finished
 * with exactly like one the matcher found no match in. */
typedef struct
{
	const char *text;
	size_t len;
	/* the first occurrence at or after the last record asked about, the block's end when
	 * there is none, NULL when the block has not been searched yet */
	const char *found;
} record_filter_t;

void adjust_mtime_to_clock(int *mtime)
{
	time_t now = time(NULL);

	if (now < (time_t) *mtime)
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "System clock has been set back in time. Setting agent mtime %d seconds back.",
		        (int) (*mtime - now));
		*mtime = (int) now;
	}
}

void log_regexp_runtime_error(const char *key, const char *err_msg, uint64_t itemid, int *report_error)
{
	if (0 == *report_error)
		return;

	*report_error = 0;

	if (0 != itemid)
		mvk_log(LOG_LEVEL_WARNING, "itemid %llu: regexp runtime error: %s",
		        (unsigned long long) itemid, err_msg);
	else
		mvk_log(LOG_LEVEL_WARNING, "item key '%s': regexp runtime error: %s", key, err_msg);
}

/* The persistent state follows every record that is finished with, matched or not. */
static void remember_record_end(record_sink_t *sink, uint64_t record_end)
{
	mvk_pre_persistent_t *elem;

	if (NULL == sink->persistent_file_name || NULL == sink->prep_vec)
		return;

	/* an upload inside the value callback empties the vector */
	if (-1 == sink->prep_vec_idx || 0 == sink->prep_vec->values_num)
	{
		sink->prep_vec_idx = mvk_find_or_create_prep_vec_element(sink->prep_vec, sink->itemid,
		                                                         sink->persistent_file_name);
		mvk_init_prep_vec_data(sink->logfile, &sink->prep_vec->values[sink->prep_vec_idx]);
	}

	elem = &sink->prep_vec->values[sink->prep_vec_idx];
	mvk_update_prep_vec_data(sink->logfile, record_end, elem);
}

/* SUCCEED when the record is finished with, MVK_LOG_VALUE_REFUSED when its value must be
 * offered again later, FAIL with an error text when matching failed. */
static int match_record(record_sink_t *sink, const char *value, int can_match, uint64_t record_end,
                        char **err_msg)
{
	int is_count = 0 != (MVK_METRIC_FLAG_LOG_COUNT & sink->flags);
	char *item_value = NULL, *match_err = NULL;
	int rc = 0, ret = SUCCEED;

	if (0 != can_match)
	{
		rc = mvk_regexp_sub_ex2(sink->regexps, value, sink->pattern, 1,
		                        is_count ? NULL : sink->output_template,
		                        is_count ? NULL : &item_value, &match_err);
	}

	/* a value the buffer takes may upload first: the state written then must not hold
	 * the end of a record whose value is not stored yet */
	if ((1 == rc && is_count) || 0 == rc || -2 == rc)
		remember_record_end(sink, record_end);

	switch (rc)
	{
	case 1:
		if (is_count)
		{
			(*sink->s_count)--;
			break;
		}

		if (SUCCEED !=
		    sink->process_value(sink->addrs, sink->itemid, sink->hostname, sink->key, item_value,
		                        ITEM_STATE_NORMAL, &record_end, sink->mtime, NULL, NULL, NULL, NULL,
		                        sink->flags | MVK_METRIC_FLAG_PERSISTENT, sink->config_tls,
		                        sink->timeout, sink->source_ip, sink->buffer_send, sink->buffer_size))
		{
			ret = MVK_LOG_VALUE_REFUSED;
			break;
		}

		remember_record_end(sink, record_end);
		*sink->lastlogsize_sent = record_end;

		if (NULL != sink->mtime_sent)
			*sink->mtime_sent = *sink->mtime;

		(*sink->s_count)--;
		break;
	case 0:
		break;
	case -2:
		log_regexp_runtime_error(sink->key, NULL != match_err ? match_err : "unknown error",
		                         sink->itemid, &sink->report_error);
		break;
	default:
		*err_msg = mvk_strdup(*err_msg, NULL != match_err ? match_err : "unknown error");
		ret = FAIL;
	}

	mvk_free(match_err);
	mvk_free(item_value);

	return ret;
}

/* Whether the record from start to end (its line end, not included) holds the filter's
 * text; the search runs on to the block's end, so the records up to the next occurrence
 * are told apart without another search. */
static int record_may_match(record_filter_t *filter, const char *start, const char *end,
                            const char *block_end)
{
	if (0 == filter->len)
		return 1;

	if (NULL == filter->found || filter->found < start)
	{
		filter->found =
		    (const char *) memmem(start, (size_t) (block_end - start), filter->text, filter->len);

		if (NULL == filter->found)
			filter->found = block_end;
	}

	/* the text holds no line end byte, so an occurrence never runs across records */
	return filter->found + filter->len <= end;
}

/* Moves the descriptor back to the end of the last record finished with, where the
 * next read must start. */
static int seek_to_position(int fd, uint64_t position, char **err_msg)
{
	if ((off_t) -1 != lseek(fd, (off_t) position, SEEK_SET))
		return SUCCEED;

	*err_msg = mvk_dsprintf(*err_msg, "Cannot set position to %llu in file: %s",
	                        (unsigned long long) position, strerror(errno));
	return FAIL;
}

/* Whether the character at position is a line feed; it is read at that offset, so the
 * descriptor's position is not moved. */
static int lf_follows(int fd, uint64_t position, const char *lf, size_t szbyte)
{
	char next[4];

	if ((ssize_t) szbyte != pread(fd, next, szbyte, (off_t) position) || 0 != memcmp(next, lf, szbyte))
		return FAIL;

	return SUCCEED;
}

/* Converting UTF-8 to UTF-8 gives a well-formed record back unchanged, less a leading
 * byte order mark, so such records are matched where they lie instead of paying for a
 * converter and a copy each. */
static int is_utf8_encoding(const char *encoding)
{
	return NULL != encoding && (0 == strcasecmp(encoding, "UTF-8") || 0 == strcasecmp(encoding, "UTF8"));
}

/* Converts one record when the item names an encoding; FAIL with the error text. The
 * record is zero-terminated at len. */
static int record_text(const char *start, size_t len, const char *encoding, int utf8, char **converted,
                       char **err_msg)
{
	*converted = NULL;

	if (NULL == encoding || '\0' == *encoding)
		return SUCCEED;

	if (0 != utf8 && !(3 <= len && 0 == memcmp(start, "\xef\xbb\xbf", 3)) && SUCCEED == mvk_is_utf8(start))
		return SUCCEED;

	if (NULL == (*converted = mvk_convert_to_utf8(start, len, encoding, err_msg)))
		return FAIL;

	return SUCCEED;
}

int mvk_read2(int fd, unsigned char flags, mvk_logfile_t *logfile, uint64_t *lastlogsize, const int *mtime,
              int *big_rec, const char *encoding, const mvk_vector_expression_t *regexps, const char *pattern,
              const char *output_template, int *p_count, int *s_count, mvk_process_value_func_t process_value,
              mvk_vector_addr_ptr_t *addrs, const char *hostname, const char *key, uint64_t *lastlogsize_sent,
              int *mtime_sent, const char *persistent_file_name, mvk_vector_pre_persistent_t *prep_vec,
              const mvk_config_tls_t *config_tls, int timeout, const char *source_ip, uint64_t itemid,
              int buffer_send, int buffer_size, char **err_msg)
{
	record_sink_t sink = {flags,
	                      logfile,
	                      mtime,
	                      regexps,
	                      pattern,
	                      output_template,
	                      s_count,
	                      process_value,
	                      addrs,
	                      hostname,
	                      key,
	                      lastlogsize_sent,
	                      mtime_sent,
	                      persistent_file_name,
	                      prep_vec,
	                      config_tls,
	                      timeout,
	                      source_ip,
	                      itemid,
	                      buffer_send,
	                      buffer_size,
	                      -1,
	                      1 < *p_count ? 1 : 0};
	const char *cr, *lf;
	size_t szbyte;
	int utf8 = is_utf8_encoding(encoding);
	/* records converted from another encoding are not the bytes searched */
	record_filter_t filter = {pattern, 0, NULL};

	if (NULL == encoding || '\0' == *encoding || 0 != utf8)
		filter.len = mvk_regexp_sub_ex_literal_prefix(pattern, 1);

	mvk_find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

	if (NULL == read_buf)
		read_buf = (char *) mvk_malloc(NULL, MVK_LOG_READ_BUF_SIZE + 1);

	while (0 < *p_count && 0 < *s_count)
	{
		off_t offset;
		ssize_t nbytes;
		char *p_start, *p_nl, *p_next, *p_end;

		if ((off_t) -1 == (offset = lseek(fd, 0, SEEK_CUR)))
		{
			*big_rec = 0;
			*err_msg =
			    mvk_dsprintf(*err_msg, "Cannot set position to 0 in file: %s", strerror(errno));
			return FAIL;
		}

		if (-1 == (nbytes = read(fd, read_buf, MVK_LOG_READ_BUF_SIZE)))
		{
			*big_rec = 0;
			*err_msg = mvk_dsprintf(*err_msg, "Cannot read from file: %s", strerror(errno));
			return FAIL;
		}

		if (0 == nbytes)
			return SUCCEED;

		p_end = read_buf + nbytes;
		filter.found = NULL;

		if (NULL == (p_nl = mvk_find_buf_newline(read_buf, &p_next, p_end, cr, lf, szbyte)))
		{
			char *converted;
			const char *value;
			uint64_t record_end = (uint64_t) offset + (uint64_t) nbytes;
			int rc;

			logfile->incomplete = 1;

			if (MVK_LOG_READ_BUF_SIZE > nbytes)
			{
				/* a partial record waits for its line end */
				*lastlogsize = (uint64_t) offset;
				return SUCCEED;
			}

			if (1 == *big_rec)
			{
				*lastlogsize = record_end;
				continue;
			}

			read_buf[MVK_LOG_READ_BUF_SIZE] = '\0';

			if (SUCCEED !=
			    record_text(read_buf, MVK_LOG_READ_BUF_SIZE, encoding, utf8, &converted, err_msg))
				return FAIL;

			value = NULL != converted ? converted : read_buf;

			mvk_log(LOG_LEVEL_WARNING,
			        "Logfile contains a large record: \"%.64s\" (showing only the first 64 "
			        "characters). Only the "
			        "first 256 kB will be analyzed, the rest will be ignored while Movrik agent "
			        "is running.",
			        value);

			rc = match_record(&sink, value, 1, record_end, err_msg);
			mvk_free(converted);

			if (FAIL == rc)
				return FAIL;

			if (MVK_LOG_VALUE_REFUSED == rc)
			{
				*lastlogsize = (uint64_t) offset;
				return MVK_LOG_VALUE_REFUSED;
			}

			(*p_count)--;
			*lastlogsize = record_end;
			*big_rec = 1;
			continue;
		}

		logfile->incomplete = 0;
		p_start = read_buf;

		for (;;)
		{
			uint64_t record_end = (uint64_t) offset + (uint64_t) (p_next - read_buf);

			if (0 >= *p_count || 0 >= *s_count)
				return SUCCEED;

			/* a lone CR that ends a full buffer may be half of a CR LF, in any width:
			 * read that record again from its start; when it alone fills the buffer
			 * that would not help, so the file tells whether its LF follows */
			if (p_next == p_end && 0 == memcmp(p_nl, cr, szbyte) && MVK_LOG_READ_BUF_SIZE == nbytes)
			{
				if (p_start != read_buf)
				{
					if (SUCCEED != seek_to_position(fd, *lastlogsize, err_msg))
						return FAIL;
					break;
				}

				if (SUCCEED == lf_follows(fd, (uint64_t) offset + (uint64_t) nbytes, lf, szbyte))
					record_end += szbyte;
			}

			if (1 == *big_rec)
			{
				/* the end of an over-long record is not analysed */
				*lastlogsize = record_end;
				*big_rec = 0;
			}
			else
			{
				char *converted;
				int rc;

				*p_nl = '\0';

				if (SUCCEED != record_text(p_start, (size_t) (p_nl - p_start), encoding, utf8,
				                           &converted, err_msg))
					return FAIL;

				/* a record the encoding made a copy of is left to the matcher */
				rc = match_record(&sink, NULL != converted ? converted : p_start,
				                  NULL != converted ||
				                      record_may_match(&filter, p_start, p_nl, p_end),
				                  record_end, err_msg);
				mvk_free(converted);

				if (FAIL == rc)
					return FAIL;

				if (MVK_LOG_VALUE_REFUSED == rc)
					return MVK_LOG_VALUE_REFUSED;

				(*p_count)--;
				*lastlogsize = record_end;
			}

			p_start = p_next;

			if (NULL == (p_nl = mvk_find_buf_newline(p_start, &p_next, p_end, cr, lf, szbyte)))
			{
				if (p_end > p_start)
					logfile->incomplete = 1;

				if (SUCCEED != seek_to_position(fd, *lastlogsize, err_msg))
					return FAIL;
				break;
			}

			logfile->incomplete = 0;
		}
	}

	return SUCCEED;
}

int process_log(unsigned char flags, mvk_logfile_t *logfile, uint64_t *lastlogsize, int *mtime,
                uint64_t *lastlogsize_sent, int *mtime_sent, unsigned char *skip_old_data, int *big_rec,
                const char *encoding, const mvk_vector_expression_t *regexps, const char *pattern,
                const char *output_template, int *p_count, int *s_count,
                mvk_process_value_func_t process_value, mvk_vector_addr_ptr_t *addrs, const char *hostname,
                const char *key, uint64_t itemid, const mvk_config_tls_t *config_tls, int timeout,
                const char *source_ip, int buffer_send, int buffer_size, uint64_t *processed_bytes,
                uint64_t seek_offset, const char *persistent_file_name, mvk_vector_pre_persistent_t *prep_vec,
                char **err_msg)
{
	int fd, ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() filename:'%s' lastlogsize:%llu mtime:%d seek_offset:%llu", __func__,
	        logfile->filename, (unsigned long long) *lastlogsize, *mtime,
	        (unsigned long long) seek_offset);

	*processed_bytes = 0;

	if (-1 == (fd = open_file_helper(logfile->filename, err_msg)))
		goto out;

	if ((off_t) -1 == lseek(fd, (off_t) seek_offset, SEEK_SET))
	{
		*err_msg = mvk_dsprintf(*err_msg, "Cannot set position to %llu in file \"%s\": %s",
		                        (unsigned long long) seek_offset, logfile->filename, strerror(errno));
		goto close;
	}

	*lastlogsize = seek_offset;
	*skip_old_data = 0;

	/* the item's pattern stays as it is for the whole read */
	mvk_regexp_scan_begin(pattern);

	if (FAIL != (ret = mvk_read2(fd, flags, logfile, lastlogsize, mtime, big_rec, encoding, regexps,
	                             pattern, output_template, p_count, s_count, process_value, addrs,
	                             hostname, key, lastlogsize_sent, mtime_sent, persistent_file_name,
	                             prep_vec, config_tls, timeout, source_ip, itemid, buffer_send,
	                             buffer_size, err_msg)))
	{
		*processed_bytes = *lastlogsize - seek_offset;
	}

	mvk_regexp_scan_end();
close:
	if (SUCCEED != close_file_helper(fd, logfile->filename, err_msg))
		ret = FAIL;

	if (FAIL == ret)
		*processed_bytes = 0;
out:
	mvk_log(LOG_LEVEL_DEBUG,
	        "End of %s() filename:'%s' lastlogsize:%llu mtime:%d ret:%s processed_bytes:%llu", __func__,
	        logfile->filename, (unsigned long long) *lastlogsize, *mtime, mvk_result_string(ret),
	        (unsigned long long) *processed_bytes);

	return ret;
}
