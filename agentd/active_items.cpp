#include "agentd/active_items.h"

#include "agentd/persistent_state.h"
#include "agentd/result_buffer.h"
#include "common/common.h"
#include "common/interval.h"

#include <string.h>
#include <time.h>

thread_local mvk_vector_active_metrics_ptr_t active_metrics;

/* the kind of an item follows from how its key begins; the longer prefixes come first
 * only for readability, each one ends with its bracket so none is a prefix of another */
static constexpr struct
{
	const char *prefix;
	unsigned char flags;
} key_kinds[] = {
    {"log[", MVK_METRIC_FLAG_LOG_LOG},
    {"logrt[", MVK_METRIC_FLAG_LOG_LOGRT},
    {"log.count[", MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_LOG_COUNT},
    {"logrt.count[", MVK_METRIC_FLAG_LOG_LOGRT | MVK_METRIC_FLAG_LOG_COUNT},
    {"eventlog[", MVK_METRIC_FLAG_LOG_EVENTLOG},
    {"eventlog.count[", MVK_METRIC_FLAG_LOG_EVENTLOG | MVK_METRIC_FLAG_LOG_COUNT},
    {"eventlog_ext[", MVK_METRIC_FLAG_LOG_EVENTLOG_EXT},
    {"eventlog_ext.count[", MVK_METRIC_FLAG_LOG_EVENTLOG_EXT | MVK_METRIC_FLAG_LOG_COUNT},
};

static unsigned char key_kind_flags(const char *key)
{
	for (const auto &kind : key_kinds)
	{
		if (0 == strncmp(key, kind.prefix, strlen(kind.prefix)))
			return kind.flags;
	}

	return 0;
}

static void free_logfiles(mvk_active_metric_t *metric)
{
	for (int i = 0; i < metric->logfiles_num; i++)
		mvk_free(metric->logfiles[i].filename);

	mvk_free(metric->logfiles);
	metric->logfiles_num = 0;
}

void free_active_metric(mvk_active_metric_t *metric)
{
	mvk_free(metric->key);
	mvk_free(metric->delay);
	free_logfiles(metric);
	mvk_free(metric->persistent_file_name);
	mvk_free(metric);
}

/* a new key is a new log: what was known about the old one no longer applies */
static void reset_log_state(mvk_active_metric_t *metric, uint64_t lastlogsize, int mtime)
{
	metric->lastlogsize = lastlogsize;
	metric->mtime = mtime;
	metric->large_record = 0;
	metric->use_inodes = 0;
	metric->read_error_count = 0;
	free_logfiles(metric);
	metric->check_start_time = 0.0;
	metric->processed_bytes = 0;

	if (NULL != metric->persistent_file_name)
	{
		char *error = NULL;

		mvk_log(LOG_LEVEL_DEBUG, "%s() removing persistent file '%s'", __func__,
		        metric->persistent_file_name);
		mvk_remove_from_persistent_inactive_list(&persistent_inactive_vec, metric->itemid);

		if (SUCCEED != mvk_remove_persistent_file(metric->persistent_file_name, &error))
		{
			mvk_log(LOG_LEVEL_WARNING, "cannot remove persistent file \"%s\": %s",
			        metric->persistent_file_name, error);
			mvk_free(error);
		}

		mvk_free(metric->persistent_file_name);
	}
}

static mvk_active_metric_t *find_metric(uint64_t itemid)
{
	for (int i = 0; i < active_metrics.values_num; i++)
	{
		if (active_metrics.values[i]->itemid == itemid)
			return active_metrics.values[i];
	}

	return NULL;
}

void add_check(const char *key, uint64_t itemid, const char *delay, uint64_t lastlogsize, int mtime,
               int timeout)
{
	mvk_active_metric_t *metric;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() key:'%s' refresh:%s lastlogsize:%llu mtime:%d timeout:%d", __func__,
	        key, delay, (unsigned long long) lastlogsize, mtime, timeout);

	if (NULL != (metric = find_metric(itemid)))
	{
		if (0 != strcmp(metric->key, key))
		{
			metric->key = mvk_strdup(metric->key, key);
			reset_log_state(metric, lastlogsize, mtime);
		}
		else if (NULL != metric->persistent_file_name)
		{
			/* monitored again: its file must survive the pending deletion */
			mvk_remove_from_persistent_inactive_list(&persistent_inactive_vec, itemid);
		}

		if (0 != strcmp(metric->delay, delay))
		{
			metric->nextcheck = 0;
			metric->delay = mvk_strdup(metric->delay, delay);
		}

		metric->timeout = timeout;
	}
	else
	{
		metric = (mvk_active_metric_t *) mvk_malloc(NULL, sizeof(mvk_active_metric_t));
		memset(metric, 0, sizeof(*metric));
		metric->itemid = itemid;
		metric->key = mvk_strdup(NULL, key);
		metric->delay = mvk_strdup(NULL, delay);
		metric->nextcheck = 0;
		metric->state = ITEM_STATE_NORMAL;
		metric->lastlogsize = lastlogsize;
		metric->mtime = mtime;
		metric->timeout = timeout;
		metric->skip_old_data = 0 == lastlogsize ? 1 : 0;
		metric->logfiles = NULL;
		metric->flags = MVK_METRIC_FLAG_NEW | key_kind_flags(key);
		metric->check_start_time = 0.0;
		metric->persistent_file_name = NULL;
		mvk_vector_active_metrics_ptr_append(&active_metrics, metric);
	}

	if (0 == metric->nextcheck)
	{
		int nextcheck, scheduling;
		char *error = NULL;

		/* an item with scheduling intervals waits for its first scheduled moment; any
		 * other runs at the next pass, and a bad interval is reported when it comes due */
		if (SUCCEED == mvk_get_agent_item_nextcheck(itemid, delay, (int) time(NULL), &nextcheck,
		                                            &scheduling, &error))
		{
			if (SUCCEED == scheduling)
				metric->nextcheck = nextcheck;
		}
		else
			mvk_free(error);
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}

void remove_absent_checks(mvk_vector_uint64_t *itemids)
{
	mvk_vector_uint64_sort(itemids, mvk_default_uint64_compare_func);

	for (int i = 0; i < active_metrics.values_num;)
	{
		mvk_active_metric_t *metric = active_metrics.values[i];

		if (FAIL !=
		    mvk_vector_uint64_bsearch(itemids, metric->itemid, mvk_default_uint64_compare_func))
		{
			i++;
			continue;
		}

		if (NULL != metric->persistent_file_name)
		{
			mvk_add_to_persistent_inactive_list(&persistent_inactive_vec, metric->itemid,
			                                    metric->persistent_file_name);
		}

		/* the last record moves into this place: look at the same index again */
		mvk_vector_active_metrics_ptr_remove_noorder(&active_metrics, i);
		free_active_metric(metric);
	}
}

int get_min_nextcheck(void)
{
	int min = -1;

	for (int i = 0; i < active_metrics.values_num; i++)
	{
		if (-1 == min || active_metrics.values[i]->nextcheck < min)
			min = active_metrics.values[i]->nextcheck;
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%d", __func__, min);

	return min;
}

void update_schedule(int delta)
{
	for (int i = 0; i < active_metrics.values_num; i++)
		active_metrics.values[i]->nextcheck += delta;

	buffer.lastsent += delta;
}

void send_back_unsupported_item(uint64_t itemid, const char *key, const char *error, const char *host,
                                mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls, int timeout,
                                const char *source_ip, int buffer_send, int buffer_size)
{
	mvk_log(LOG_LEVEL_WARNING, "active check \"%s\" is not supported: %s", key, error);

	process_value(addrs, itemid, host, key, error, ITEM_STATE_NOTSUPPORTED, NULL, NULL, NULL, NULL, NULL,
	              NULL, 0, config_tls, timeout, source_ip, buffer_send, buffer_size);
}
