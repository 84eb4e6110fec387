#include "agentd/logfile_check.h"

#include "agentd/active_items.h"
#include "agentd/logfile_process.h"
#include "agentd/logfile_rotation.h"
#include "agentd/persistent_state.h"
#include "common/common.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/utf8.h"
#include "metrics/request.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* the persistent state file is read into a buffer of this size */
#define PERSISTENT_READ_BUF_SIZE 2048

/* failures of the engine reported only from this many in a row */
#define READ_ERRORS_REPORTED 3

/* parameter positions, counted from 0, of the plain and the count forms */
typedef struct
{
	int max_params;
	int maxdelay;
	int options;
	int persistent_dir;
	const char *maxdelay_name;
	const char *persistent_dir_name;
} log_param_layout_t;

static constexpr log_param_layout_t plain_layout = {9, 6, 7, 8, "seventh", "ninth"};
static constexpr log_param_layout_t count_layout = {8, 5, 6, 7, "sixth", "eighth"};

static const log_param_layout_t *param_layout(unsigned char is_count)
{
	return 0 != is_count ? &count_layout : &plain_layout;
}

static int is_empty_param(const char *param)
{
	return NULL == param || '\0' == *param;
}

/* the options texts each key accepts, and the rotation type they give */
typedef struct
{
	const char *text;
	int logrt_type;
	int log_type;
} rotation_option_t;

static constexpr rotation_option_t rotation_options[] = {
    {"rotate", MVK_LOG_ROTATION_LOGRT, -1},
    {"copytruncate", MVK_LOG_ROTATION_LOGCPT, -1},
    {"mtime-reread", MVK_LOG_ROTATION_LOGRT, MVK_LOG_ROTATION_REREAD},
    {"mtime-noreread", MVK_LOG_ROTATION_NO_REREAD, MVK_LOG_ROTATION_NO_REREAD},
};

int check_number_of_parameters(unsigned char flags, const mvk_agent_request_t *request, char **error)
{
	int max = param_layout(0 != (MVK_METRIC_FLAG_LOG_COUNT & flags))->max_params;

	if (0 == request->nparam)
	{
		*error = mvk_strdup(*error, "Invalid number of parameters.");
		return FAIL;
	}

	if (max < request->nparam)
	{
		*error = mvk_strdup(*error, "Too many parameters.");
		return FAIL;
	}

	return SUCCEED;
}

int init_max_lines_per_sec(int is_count_item, const mvk_agent_request_t *request, int *max_lines_per_sec,
                           int config_max_lines_per_second, char **error)
{
	const char *p = get_rparam(request, 3);
	int value;

	if (is_empty_param(p))
	{
		*max_lines_per_sec =
		    0 == is_count_item ? config_max_lines_per_second : 10 * config_max_lines_per_second;
		return SUCCEED;
	}

	/* the leading number counts, as the key syntax has always allowed "20 lines" */
	value = atoi(p);

	if (1 > value || (0 == is_count_item ? 1000 : 10000) < value)
	{
		*error = mvk_strdup(*error, "Invalid fourth parameter.");
		return FAIL;
	}

	*max_lines_per_sec = value;

	return SUCCEED;
}

int init_max_delay(int is_count_item, const mvk_agent_request_t *request, float *max_delay, char **error)
{
	const log_param_layout_t *layout = param_layout((unsigned char) is_count_item);
	const char *p = get_rparam(request, layout->maxdelay);
	double value;

	if (is_empty_param(p))
	{
		*max_delay = 0.0f;
		return SUCCEED;
	}

	if (SUCCEED != mvk_is_double(p, &value) || 0.0 > value)
	{
		*error = mvk_dsprintf(*error, "Invalid %s parameter.", layout->maxdelay_name);
		return FAIL;
	}

	*max_delay = (float) value;

	return SUCCEED;
}

int init_rotation_type(unsigned char flags, const mvk_agent_request_t *request, int *rotation_type,
                       char **error)
{
	const char *p = get_rparam(request, param_layout(0 != (MVK_METRIC_FLAG_LOG_COUNT & flags))->options);
	int is_logrt = 0 != (MVK_METRIC_FLAG_LOG_LOGRT & flags);

	if (is_empty_param(p))
	{
		*rotation_type = is_logrt ? MVK_LOG_ROTATION_LOGRT : MVK_LOG_ROTATION_REREAD;
		return SUCCEED;
	}

	for (const rotation_option_t &option : rotation_options)
	{
		int type = is_logrt ? option.logrt_type : option.log_type;

		if (0 == strcmp(p, option.text) && -1 != type)
		{
			*rotation_type = type;
			return SUCCEED;
		}
	}

	*error = mvk_strdup(*error, "Invalid parameter \"options\".");

	return FAIL;
}

int init_persistent_dir_parameter(const char *server, unsigned short port, const char *item_key,
                                  int is_count_item, const mvk_agent_request_t *request,
                                  char **persistent_file_name, char **error)
{
	const log_param_layout_t *layout = param_layout((unsigned char) is_count_item);
	const char *p = get_rparam(request, layout->persistent_dir);
	char *server_dir;

	/* a file name once chosen stays with the item whatever the key says now */
	if (is_empty_param(p) || NULL != *persistent_file_name)
		return SUCCEED;

	if (SUCCEED != mvk_is_ascii_string(p))
	{
		*error = mvk_dsprintf(*error, "Invalid %s parameter. It contains non-ASCII characters.",
		                      layout->persistent_dir_name);
		return FAIL;
	}

	if (NULL == (server_dir = mvk_create_persistent_server_directory(p, server, port, error)))
		return FAIL;

	*persistent_file_name = mvk_make_persistent_file_name(server_dir, item_key);
	mvk_free(server_dir);

	mvk_log(LOG_LEVEL_DEBUG, "%s(): set persistent_file_name:[%s]", __func__, *persistent_file_name);

	return SUCCEED;
}

/* A new item continues from its persistent state file when it has one: the server's
 * stored position may be older than what was processed before a restart. */
static void restore_from_persistent_file(mvk_active_metric_t *metric)
{
	char buf[PERSISTENT_READ_BUF_SIZE], *err = NULL;
	uint64_t processed_size = 0;
	int mtime = 0;

	if (SUCCEED != mvk_read_persistent_file(metric->persistent_file_name, buf, sizeof(buf), &err))
	{
		mvk_log(LOG_LEVEL_DEBUG,
		        "%s(): item \"%s\": persistent file [%s] does not exist or error: %s", __func__,
		        metric->key, metric->persistent_file_name, NULL != err ? err : "unknown error");
		goto out;
	}

	mvk_log(LOG_LEVEL_DEBUG, "%s(): item \"%s\": persistent file \"%s\" found, data:[%s]", __func__,
	        metric->key, metric->persistent_file_name, buf);

	if (SUCCEED != mvk_restore_file_details(buf, &metric->logfiles, &metric->logfiles_num,
	                                        &processed_size, &mtime, &err))
	{
		mvk_log(LOG_LEVEL_WARNING, "%s(): item \"%s\": persistent file \"%s\" restore error: %s",
		        __func__, metric->key, metric->persistent_file_name,
		        NULL != err ? err : "unknown error");
		goto out;
	}

	if (metric->lastlogsize != processed_size || metric->mtime < mtime)
	{
		char *msg = mvk_dsprintf(NULL, "%s(): item \"%s\": overriding", __func__, metric->key);

		if (metric->lastlogsize != processed_size)
		{
			msg = mvk_strdcatf(msg, " lastlogsize: %llu -> %llu",
			                   (unsigned long long) metric->lastlogsize,
			                   (unsigned long long) processed_size);
			metric->lastlogsize = processed_size;
		}

		if (metric->mtime < mtime)
		{
			msg = mvk_strdcatf(msg, " mtime: %d -> %d", metric->mtime, mtime);
			metric->mtime = mtime;
		}

		mvk_log(LOG_LEVEL_WARNING, "%s from persistent file", msg);
		mvk_free(msg);
	}
out:
	mvk_free(err);
}

/* The positions a count covers join the pending state only once the count is stored:
 * storing it may upload first, and the state written then must not skip lines whose
 * count was never stored. */
static void take_over_count_state(mvk_vector_pre_persistent_t *prep_vec, mvk_vector_pre_persistent_t *counted)
{
	for (int i = 0; i < counted->values_num; i++)
	{
		mvk_pre_persistent_t *src = &counted->values[i], *dst;
		int idx =
		    mvk_find_or_create_prep_vec_element(prep_vec, src->itemid, src->persistent_file_name);

		dst = &prep_vec->values[idx];
		mvk_free(dst->persistent_file_name);
		mvk_free(dst->filename);
		*dst = *src;
	}

	counted->values_num = 0;
}

/* The send budget: maxlines for every second until the next check, at least one. */
static int send_budget(int max_lines_per_sec, int nextcheck)
{
	int64_t seconds = (int64_t) nextcheck - (int64_t) time(NULL), budget;

	if (1 > seconds)
		seconds = 1;

	/* an item scheduled far ahead must not overflow the counters */
	budget = (int64_t) max_lines_per_sec * seconds;

	return (int) MIN(budget, (int64_t) (INT_MAX / 10));
}

int process_log_check(mvk_vector_addr_ptr_t *addrs, mvk_vector_expression_t *regexps,
                      mvk_active_metric_t *metric, mvk_process_value_func_t process_value_cb,
                      uint64_t *lastlogsize_sent, int *mtime_sent, char **error,
                      mvk_vector_pre_persistent_t *prep_vec, const mvk_config_tls_t *config_tls, int timeout,
                      const char *source_ip, const char *hostname, int buffer_send, int buffer_size,
                      int max_lines_per_second)
{
	mvk_agent_request_t request;
	mvk_vector_pre_persistent_t counted_prep;
	mvk_logfile_t *logfiles_new = NULL;
	int logfiles_num_new = 0, max_lines_per_sec = 0, rotation_type, s_count, p_count, s_count_orig = 0,
	    mtime_orig = 0, big_rec_orig = 0, jumped = 0, ret = FAIL;
	unsigned char is_count_item = 0 != (MVK_METRIC_FLAG_LOG_COUNT & metric->flags) ? 1 : 0;
	const char *filename, *regexp, *output_template, *mode;
	char *encoding = NULL;
	uint64_t lastlogsize_orig = 0;
	float max_delay;

	mvk_init_agent_request(&request);
	mvk_vector_pre_persistent_create(&counted_prep);

	if (SUCCEED != mvk_parse_item_key(metric->key, &request))
	{
		*error = mvk_strdup(*error, "Invalid item key format.");
		goto out;
	}

	if (SUCCEED != check_number_of_parameters(metric->flags, &request, error))
		goto out;

	if (is_empty_param(filename = get_rparam(&request, 0)))
	{
		*error = mvk_strdup(*error, "Invalid first parameter.");
		goto out;
	}

	if (NULL == (regexp = get_rparam(&request, 1)))
		regexp = "";
	else if ('@' == *regexp && SUCCEED != mvk_global_regexp_exists(regexp + 1, regexps))
	{
		*error = mvk_dsprintf(*error, "Global regular expression \"%s\" does not exist.", regexp + 1);
		goto out;
	}

	{
		const char *p = get_rparam(&request, 2);

		encoding = mvk_strdup(NULL, NULL != p ? p : "");
		mvk_strupper(encoding);
	}

	if (SUCCEED !=
	    init_max_lines_per_sec(is_count_item, &request, &max_lines_per_sec, max_lines_per_second, error))
		goto out;

	mode = get_rparam(&request, 4);

	if (is_empty_param(mode) || 0 == strcmp(mode, "all"))
		metric->skip_old_data = 0;
	else if (0 != strcmp(mode, "skip"))
	{
		*error = mvk_strdup(*error, "Invalid fifth parameter.");
		goto out;
	}

	if (0 != is_count_item || NULL == (output_template = get_rparam(&request, 5)))
		output_template = "";

	if (SUCCEED != init_max_delay(is_count_item, &request, &max_delay, error))
		goto out;

	if (SUCCEED != init_rotation_type(metric->flags, &request, &rotation_type, error))
		goto out;

	if (NULL != addrs && 0 < addrs->values_num &&
	    SUCCEED != init_persistent_dir_parameter(addrs->values[0]->ip, addrs->values[0]->port,
	                                             metric->key, is_count_item, &request,
	                                             &metric->persistent_file_name, error))
	{
		goto out;
	}

	if (MVK_LOG_ROTATION_LOGCPT == rotation_type && 0.0f != max_delay)
	{
		*error = mvk_strdup(*error, "maxdelay > 0 is not supported with copytruncate option.");
		goto out;
	}

	s_count = send_budget(max_lines_per_sec, metric->nextcheck);
	p_count = 0 == is_count_item ? 10 * s_count : s_count;

	if (0 != is_count_item)
	{
		s_count_orig = s_count;
		lastlogsize_orig = metric->lastlogsize;
		mtime_orig = metric->mtime;
		big_rec_orig = metric->large_record;
	}

	if (0 != (MVK_METRIC_FLAG_NEW & metric->flags) && NULL != metric->persistent_file_name &&
	    NULL == metric->logfiles)
	{
		restore_from_persistent_file(metric);
	}

	ret = process_logrt(metric->flags, filename, &metric->lastlogsize, &metric->mtime, lastlogsize_sent,
	                    mtime_sent, &metric->skip_old_data, &metric->large_record, &metric->use_inodes,
	                    error, metric->logfiles, metric->logfiles_num, &logfiles_new, &logfiles_num_new,
	                    encoding, regexps, regexp, output_template, &p_count, &s_count, process_value_cb,
	                    addrs, hostname, metric->key, &jumped, max_delay, &metric->check_start_time,
	                    &metric->processed_bytes, rotation_type, metric->persistent_file_name,
	                    0 != is_count_item && NULL != prep_vec ? &counted_prep : prep_vec, config_tls,
	                    timeout, source_ip, metric->itemid, buffer_send, buffer_size);

	if (0 == is_count_item && NULL != logfiles_new)
	{
		/* what was processed before a failure must not be processed again */
		destroy_logfile_list(&metric->logfiles, NULL, &metric->logfiles_num);
		metric->logfiles = logfiles_new;
		metric->logfiles_num = logfiles_num_new;
		logfiles_new = NULL;
	}

	if (SUCCEED == ret)
	{
		metric->read_error_count = 0;

		if (0 != is_count_item)
		{
			char buf[21];

			mvk_snprintf(buf, sizeof(buf), "%d", s_count_orig - s_count);

			if (SUCCEED == process_value_cb(
			                   addrs, metric->itemid, hostname, metric->key, buf,
			                   ITEM_STATE_NORMAL, &metric->lastlogsize, &metric->mtime, NULL,
			                   NULL, NULL, NULL, metric->flags | MVK_METRIC_FLAG_PERSISTENT,
			                   config_tls, timeout, source_ip, buffer_send, buffer_size) ||
			    0 != jumped)
			{
				*lastlogsize_sent = metric->lastlogsize;
				*mtime_sent = metric->mtime;
				take_over_count_state(prep_vec, &counted_prep);

				destroy_logfile_list(&metric->logfiles, NULL, &metric->logfiles_num);
				metric->logfiles = logfiles_new;
				metric->logfiles_num = logfiles_num_new;
				logfiles_new = NULL;
			}
			else
			{
				/* the same lines are counted again at the next check */
				metric->lastlogsize = lastlogsize_orig;
				metric->mtime = mtime_orig;
				metric->large_record = big_rec_orig;
			}
		}

		goto out;
	}

	metric->read_error_count++;

	if (0 != is_count_item)
	{
		metric->lastlogsize = lastlogsize_orig;
		metric->mtime = mtime_orig;
		metric->large_record = big_rec_orig;
	}

	if (READ_ERRORS_REPORTED > metric->read_error_count)
	{
		mvk_log(LOG_LEVEL_DEBUG, "suppressing log(rt)(.count) processing error #%d: %s",
		        metric->read_error_count, NULL != *error ? *error : "unknown error");
		mvk_free(*error);
		ret = SUCCEED;
	}
out:
	if (NULL != logfiles_new)
		destroy_logfile_list(&logfiles_new, NULL, &logfiles_num_new);

	mvk_free(encoding);
	mvk_free_agent_request(&request);
	mvk_clean_pre_persistent_elements(&counted_prep);
	mvk_vector_pre_persistent_destroy(&counted_prep);

	return ret;
}
