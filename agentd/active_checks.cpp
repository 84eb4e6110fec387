#include "agentd/active_checks.h"

#include "agentd/active_items.h"
#include "agentd/active_protocol.h"
#include "agentd/callbacks.h"
#include "agentd/cfg_loaders.h"
#include "agentd/logfile_check.h"
#include "agentd/persistent_state.h"
#include "agentd/remote_commands.h"
#include "agentd/result_buffer.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/interval.h"
#include "common/time.h"
#include "common/token.h"
#include "comms/tls_context.h"
#include "metrics/execute_check.h"
#include "metrics/key_access.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"
#include "runtime/log_sink.h"
#include "runtime/profiler.h"
#include "runtime/rtc.h"
#include "runtime/setproctitle.h"
#include "runtime/sighandler.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

/* the longest wait between list requests while the server fails, and after an empty pass */
#define MVK_MAX_REFRESH_DELAY 60
#define MVK_EMPTY_PASS_DELAY 60
/* how often remembered command ids are examined */
#define MVK_COMMAND_HASH_CLEAN_PERIOD 3600

/* what every stored value of one pass needs to reach the worker's server */
typedef struct
{
	mvk_vector_addr_ptr_t *addrs;
	const mvk_config_tls_t *config_tls;
	int config_timeout;
	const char *source_ip;
	const char *host;
	int buffer_send;
	int buffer_size;
} upload_target_t;

static void store_not_supported(const upload_target_t *t, mvk_active_metric_t *metric, const char *error)
{
	process_value(t->addrs, metric->itemid, t->host, metric->key, error, ITEM_STATE_NOTSUPPORTED,
	              &metric->lastlogsize, &metric->mtime, NULL, NULL, NULL, NULL, metric->flags,
	              t->config_tls, t->config_timeout, t->source_ip, t->buffer_send, t->buffer_size);
}

/* An interval that does not parse leaves the item at 2038 (set by the interval code),
 * so it is reported once and then waits for the server to send another interval. */
static int schedule_metric(const upload_target_t *t, mvk_active_metric_t *metric, int now)
{
	char *error = NULL;
	int scheduling;

	if (SUCCEED == mvk_get_agent_item_nextcheck(metric->itemid, metric->delay, now, &metric->nextcheck,
	                                            &scheduling, &error))
	{
		return SUCCEED;
	}

	store_not_supported(t, metric, error);
	metric->state = ITEM_STATE_NOTSUPPORTED;
	metric->read_error_count = 0;
	mvk_free(error);

	return FAIL;
}

static void prepare_persistent_state(mvk_active_metric_t *metric)
{
	const mvk_logfile_t *last = NULL;

	if (0 < metric->logfiles_num)
	{
		int i = find_last_processed_file_in_logfiles_list(metric->logfiles, metric->logfiles_num);

		if (0 <= i)
			last = &metric->logfiles[i];
	}

	mvk_fill_prep_vec_element(&pre_persistent_vec, metric->itemid, metric->persistent_file_name, last,
	                          metric->lastlogsize, metric->mtime);
}

int process_eventlog_check(void)
{
	return FAIL;
}

int process_eventlog_ext_check(void)
{
	return FAIL;
}

int need_meta_update(const mvk_active_metric_t *metric, uint64_t lastlogsize_sent, int mtime_sent,
                     unsigned char old_state, uint64_t lastlogsize_last, int mtime_last)
{
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() key:%s", __func__, metric->key);

	if (0 != (metric->flags & MVK_METRIC_FLAG_LOG_POSITION))
	{
		/* lines were read after the last value that went out */
		if (lastlogsize_sent != metric->lastlogsize || mtime_sent != metric->mtime)
			ret = SUCCEED;
		/* nothing moved, but the server must learn that the item works (again) */
		else if (lastlogsize_last == lastlogsize_sent && mtime_last == mtime_sent &&
		         (old_state != metric->state || 0 != (metric->flags & MVK_METRIC_FLAG_NEW)))
		{
			ret = SUCCEED;
		}
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

int process_common_check(mvk_vector_addr_ptr_t *addrs, mvk_active_metric_t *metric,
                         const mvk_config_tls_t *config_tls, int config_timeout, const char *source_ip,
                         const char *host, int buffer_send, int buffer_size, char **error)
{
	mvk_agent_result_t result;
	char **value;
	int ret;

	if (0 == metric->timeout)
	{
		*error = mvk_strdup(*error, "Unsupported timeout value.");
		return NOTSUPPORTED;
	}

	mvk_init_agent_result(&result);

	if (SUCCEED != (ret = mvk_execute_agent_check(metric->key, 0, &result, metric->timeout)))
	{
		char **msg = (char **) get_result_value_by_type(&result, RESULT_MSG);

		if (NULL != msg && NULL != *msg)
			*error = mvk_strdup(*error, *msg);

		goto out;
	}

	if (NULL != (value = (char **) get_result_value_by_type(&result, RESULT_TEXT)) && NULL != *value)
	{
		mvk_log(LOG_LEVEL_DEBUG, "for key [%s] received value [%s]", metric->key, *value);
		process_value(addrs, metric->itemid, host, metric->key, *value, ITEM_STATE_NORMAL, NULL, NULL,
		              NULL, NULL, NULL, NULL, metric->flags, config_tls, config_timeout, source_ip,
		              buffer_send, buffer_size);
	}
out:
	mvk_free_agent_result(&result);

	return ret;
}

/* Log items are read here, not by the metric framework, so the framework's key access
 * rules must be applied here too. A key that does not parse is left to the log check,
 * which reports the format error. */
static int log_key_denied(const char *key)
{
	mvk_agent_request_t request;
	int denied = 0;

	mvk_init_agent_request(&request);

	if (SUCCEED == mvk_parse_item_key(key, &request) &&
	    MVK_KEY_ACCESS_DENY == mvk_check_request_access_rules(&request))
	{
		mvk_log(LOG_LEVEL_DEBUG, "Key access denied: \"%s\"", key);
		denied = 1;
	}

	mvk_free_agent_request(&request);

	return denied;
}

static int run_metric(const upload_target_t *t, mvk_active_metric_t *metric, uint64_t *lastlogsize_sent,
                      int *mtime_sent, int max_lines_per_second, char **error)
{
	if (0 != (metric->flags & MVK_METRIC_FLAG_LOG_POSITION) && 0 != log_key_denied(metric->key))
	{
		*error = mvk_strdup(*error, "Unsupported item key.");
		return NOTSUPPORTED;
	}

	if (0 != (metric->flags & MVK_METRIC_FLAG_LOG))
	{
		return process_log_check(t->addrs, &regexps, metric, process_value, lastlogsize_sent,
		                         mtime_sent, error, &pre_persistent_vec, t->config_tls,
		                         t->config_timeout, t->source_ip, t->host, t->buffer_send,
		                         t->buffer_size, max_lines_per_second);
	}

	if (0 != (metric->flags & MVK_METRIC_FLAG_LOG_EVENTLOG))
		return process_eventlog_check();

	if (0 != (metric->flags & MVK_METRIC_FLAG_LOG_EVENTLOG_EXT))
		return process_eventlog_ext_check();

	return process_common_check(t->addrs, metric, t->config_tls, t->config_timeout, t->source_ip, t->host,
	                            t->buffer_send, t->buffer_size, error);
}

void process_active_checks(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
                           int config_timeout, const char *source_ip, const char *host, int buffer_send,
                           int buffer_size, int max_lines_per_second)
{
	const upload_target_t t = {addrs, config_tls,  config_timeout, source_ip,
	                           host,  buffer_send, buffer_size};
	int now;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() server:'%s' port:%hu", __func__, addrs->values[0]->ip,
	        addrs->values[0]->port);

	now = (int) time(NULL);

	for (int i = 0; i < active_metrics.values_num; i++)
	{
		mvk_active_metric_t *metric = active_metrics.values[i];
		uint64_t lastlogsize_last, lastlogsize_sent;
		int mtime_last, mtime_sent, ret;
		char *error = NULL;

		if (metric->nextcheck > now)
			continue;

		if (SUCCEED != schedule_metric(&t, metric, now))
			continue;

		lastlogsize_last = lastlogsize_sent = metric->lastlogsize;
		mtime_last = mtime_sent = metric->mtime;

		ret = run_metric(&t, metric, &lastlogsize_sent, &mtime_sent, max_lines_per_second, &error);

		if (SUCCEED != ret)
		{
			const char *perror = NULL != error ? error : "Unknown error.";

			metric->state = ITEM_STATE_NOTSUPPORTED;
			metric->read_error_count = 0;
			metric->processed_bytes = 0;

			mvk_log(LOG_LEVEL_WARNING, "active check \"%s\" is not supported: %s", metric->key,
			        perror);

			/* the position reached so far is still worth keeping across a restart */
			if (0 != (metric->flags & MVK_METRIC_FLAG_LOG) &&
			    NULL != metric->persistent_file_name)
				prepare_persistent_state(metric);

			store_not_supported(&t, metric, perror);
			mvk_free(error);
		}
		else if (0 == metric->read_error_count)
		{
			unsigned char old_state = metric->state;

			if (ITEM_STATE_NOTSUPPORTED == metric->state)
				metric->state = ITEM_STATE_NORMAL;

			if (SUCCEED == need_meta_update(metric, lastlogsize_sent, mtime_sent, old_state,
			                                lastlogsize_last, mtime_last))
			{
				if (NULL != metric->persistent_file_name)
					prepare_persistent_state(metric);

				process_value(addrs, metric->itemid, host, metric->key, NULL, metric->state,
				              &metric->lastlogsize, &metric->mtime, NULL, NULL, NULL, NULL,
				              metric->flags, config_tls, config_timeout, source_ip,
				              buffer_send, buffer_size);
			}

			metric->flags &= (unsigned char) ~MVK_METRIC_FLAG_NEW;
		}

		send_buffer(addrs, &pre_persistent_vec, config_tls, config_timeout, source_ip, host,
		            buffer_send, buffer_size);

		/* a check that outlasted its interval is not run again at once for the lost time */
		if ((int) time(NULL) >= metric->nextcheck)
			schedule_metric(&t, metric, (int) time(NULL));
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}

void active_checks_thread(mvk_thread_args_t *args)
{
	static mvk_active_check_args_t own;
	static mvk_vector_addr_ptr_t addrs;
	unsigned char process_type = args->process_type;
	int server_num = args->server_num, process_num = args->process_num;
	int next_pass = 0, nextrefresh = 0, nextsend = 0, heartbeat_nextcheck = 0, lastcheck = 0,
	    refresh_delay = 0, last_clean = 0;
	uint32_t config_revision = 0;
	char *hostname;

	mvk_log(LOG_LEVEL_INFORMATION, "%s #%d started [%s #%d]", get_program_type_string(args->program_type),
	        server_num, get_process_type_string(process_type), process_num);

	/* the record belongs to the parent's configuration: keep what the loop uses */
	own = *(const mvk_active_check_args_t *) args->args;
	mvk_vector_addr_ptr_create(&addrs);
	mvk_addr_copy(&addrs, &own.addrs);
	hostname = mvk_strdup(NULL, own.config_hostname);
	mvk_free(args);

	session_token = mvk_create_token(0);

	mvk_tls_init_child(own.config_tls, own.get_program_type, NULL);

	init_active_metrics(own.config_buffer_size);
	mvk_set_sigusr_handler(mvk_active_checks_sigusr_handler);

	if (0 != own.config_heartbeat_frequency)
		heartbeat_nextcheck = (int) time(NULL);

	while (MVK_IS_RUNNING())
	{
		int now;

		if (1 == need_update_userparam)
		{
			mvk_setproctitle("active checks #%d [reloading user parameters]", process_num);
			reload_user_parameters(process_type, process_num, own.config_file);
			need_update_userparam = 0;
		}

		__mvk_update_env(mvk_time());
		mvk_prof_update(get_process_type_string(process_type), mvk_time());

		now = (int) time(NULL);

		if (now >= nextsend)
		{
			send_buffer(&addrs, &pre_persistent_vec, own.config_tls, own.config_timeout,
			            own.config_source_ip, hostname, own.config_buffer_send,
			            own.config_buffer_size);
			nextsend = (int) time(NULL) + 1;
		}

		if (0 != heartbeat_nextcheck && now >= heartbeat_nextcheck)
		{
			heartbeat_nextcheck = now + own.config_heartbeat_frequency;
			send_heartbeat_msg(&addrs, own.config_tls, own.config_timeout, own.config_source_ip,
			                   hostname, own.config_heartbeat_frequency);
		}

		if (now >= nextrefresh)
		{
			mvk_setproctitle("active checks #%d [getting list of active checks]", process_num);

			if (SUCCEED != refresh_active_checks(
			                   &addrs, own.config_tls, &config_revision, own.config_timeout,
			                   own.config_source_ip, own.config_listen_ip, own.config_listen_port,
			                   hostname, own.config_host_metadata, own.config_host_metadata_item,
			                   own.config_host_interface, own.config_host_interface_item,
			                   own.config_buffer_send, own.config_buffer_size))
			{
				refresh_delay =
				    0 == refresh_delay ? 2 : MIN(refresh_delay * 2, MVK_MAX_REFRESH_DELAY);
				nextrefresh = (int) time(NULL) + refresh_delay;
			}
			else
			{
				nextrefresh = (int) time(NULL) + own.config_refresh_active_checks;
				next_pass = 0;
				refresh_delay = 0;
			}

			mvk_remove_inactive_persistent_files(&persistent_inactive_vec);
		}
		else if (MVK_HISTORY_UPLOAD_DISABLED == history_upload &&
		         now + MVK_MAX_REFRESH_DELAY < nextrefresh)
		{
			/* paused uploads resume only through a list reply: ask for one soon */
			refresh_delay = 2;
			nextrefresh = now + refresh_delay;
		}

		if (0 != active_commands.values_num)
		{
			process_active_commands(&addrs, own.config_tls, own.config_timeout,
			                        own.config_source_ip, hostname, own.config_buffer_send,
			                        own.config_buffer_size);
		}

		if (now < next_pass || buffer.persistent_count >= own.config_buffer_size / 2)
		{
			int delta = now - lastcheck;

			if (0 > delta)
			{
				mvk_log(
				    LOG_LEVEL_WARNING,
				    "the system time has been pushed back, adjusting active check schedule");
				update_schedule(delta);
				next_pass += delta;
				nextsend += delta;
				nextrefresh += delta;

				if (0 != heartbeat_nextcheck)
					heartbeat_nextcheck += delta;
			}

			mvk_setproctitle("active checks #%d [idle 1 sec]", process_num);
			sleep(1);
		}
		else
		{
			mvk_setproctitle("active checks #%d [processing active checks]", process_num);
			process_active_checks(&addrs, own.config_tls, own.config_timeout,
			                      own.config_source_ip, hostname, own.config_buffer_send,
			                      own.config_buffer_size, own.config_max_lines_per_second);

			/* half the buffer holds log values: upload before reading more */
			if (buffer.persistent_count >= own.config_buffer_size / 2)
				continue;

			if (-1 == (next_pass = get_min_nextcheck()))
				next_pass = (int) time(NULL) + MVK_EMPTY_PASS_DELAY;
		}

		lastcheck = now;

		if (now > last_clean + MVK_COMMAND_HASH_CLEAN_PERIOD)
		{
			clean_command_hash();
			last_clean = now;
		}
	}

	mvk_free(session_token);
	mvk_free(hostname);

	mvk_setproctitle("%s #%d [terminated]", get_process_type_string(process_type), process_num);

	for (;;)
		sleep(60);
}
