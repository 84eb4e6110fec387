#include "agentd/result_buffer.h"

#include "agentd/active_items.h"
#include "agentd/active_protocol.h"
#include "agentd/persistent_state.h"
#include "agentd/remote_commands.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/ip.h"
#include "common/utf8.h"
#include "common/time.h"
#include "comms/exchange.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"

#include <string.h>
#include <time.h>

thread_local mvk_result_buffer_t buffer;
thread_local uint64_t last_valueid = 0;
thread_local int history_upload = MVK_HISTORY_UPLOAD_ENABLED;

/* the slot count the command id set starts with */
#define COMMANDS_HASH_INIT_SIZE 10

void init_active_metrics(int buffer_size)
{
	if (NULL == buffer.data)
	{
		mvk_log(LOG_LEVEL_DEBUG, "buffer: first allocation for %d elements", buffer_size);
		buffer.data = (mvk_metric_result_t *) mvk_calloc(NULL, (size_t) buffer_size,
		                                                 sizeof(mvk_metric_result_t));
		buffer.count = 0;
		buffer.persistent_count = 0;
		buffer.lastsent = (int) time(NULL);
		buffer.upload_failed_since = 0;
	}

	mvk_vector_command_result_ptr_create(&command_results);
	mvk_vector_active_metrics_ptr_create(&active_metrics);
	mvk_vector_active_command_ptr_create(&active_commands);
	mvk_hashset_create(&commands_hash, COMMANDS_HASH_INIT_SIZE, mvk_hash_splittable64,
	                   mvk_default_uint64_compare_func);
	mvk_vector_expression_create(&regexps);
	mvk_vector_pre_persistent_create(&pre_persistent_vec);
	mvk_vector_persistent_inactive_create(&persistent_inactive_vec);
}

static void free_metric_result_texts(mvk_metric_result_t *result)
{
	mvk_free(result->value);
	mvk_free(result->source);
}

/* the slot a value takes in a full buffer: the oldest value of the same item for an
 * ordinary value, else (and always for a persistent one) the oldest ordinary value */
static int choose_full_buffer_slot(uint64_t itemid, int persistent)
{
	if (0 == persistent)
	{
		for (int i = 0; i < buffer.count; i++)
		{
			if (buffer.data[i].itemid == itemid)
				return i;
		}
	}

	for (int i = 0; i < buffer.count; i++)
	{
		if (0 == (buffer.data[i].flags & MVK_METRIC_FLAG_PERSISTENT))
			return i;
	}

	/* a full buffer always holds an ordinary value: persistent ones fill half at most */
	return -1;
}

int process_value(mvk_vector_addr_ptr_t *addrs, uint64_t itemid, const char *host, const char *key,
                  const char *value, unsigned char state, const uint64_t *lastlogsize, const int *mtime,
                  const uint64_t *timestamp, const char *source, const uint16_t *severity,
                  const uint64_t *eventid, unsigned char flags, const mvk_config_tls_t *config_tls,
                  int timeout, const char *source_ip, int buffer_send, int buffer_size)
{
	mvk_metric_result_t *el;
	mvk_timespec_t ts;
	int persistent = 0 != (flags & MVK_METRIC_FLAG_PERSISTENT) ? 1 : 0, half = buffer_size / 2,
	    ret = FAIL;
	int slot;

	if (NULL != lastlogsize)
	{
		mvk_log(LOG_LEVEL_DEBUG, "In %s() key:'%s:%s' lastlogsize:%llu value:'%s'", __func__, host,
		        key, (unsigned long long) *lastlogsize, NULL != value ? value : "(null)");
	}
	else
	{
		mvk_log(LOG_LEVEL_DEBUG, "In %s() key:'%s:%s' lastlogsize:null value:'%s'", __func__, host,
		        key, NULL != value ? value : "(null)");
	}

	if (0 < buffer.count &&
	    ((0 != persistent && buffer.persistent_count >= half) || buffer.count >= buffer_size ||
	     buffer.data[buffer.count - 1].itemid != itemid))
	{
		send_buffer(addrs, &pre_persistent_vec, config_tls, timeout, source_ip, host, buffer_send,
		            buffer_size);
	}

	if (0 != persistent && buffer.persistent_count >= half)
	{
		mvk_log(LOG_LEVEL_WARNING, "buffer is full, cannot store persistent value");
		goto out;
	}

	if (buffer.count < buffer_size)
	{
		mvk_log(LOG_LEVEL_DEBUG, "buffer: new element %d", buffer.count);
		slot = buffer.count++;
	}
	else
	{
		int i = choose_full_buffer_slot(itemid, persistent);

		if (0 > i)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			goto out;
		}

		mvk_log(LOG_LEVEL_DEBUG, "remove element [%d] itemid:%llu", i,
		        (unsigned long long) buffer.data[i].itemid);
		free_metric_result_texts(&buffer.data[i]);
		memmove(&buffer.data[i], &buffer.data[i + 1],
		        sizeof(mvk_metric_result_t) * (size_t) (buffer.count - i - 1));
		slot = buffer.count - 1;
		mvk_log(LOG_LEVEL_DEBUG, "buffer full: new element %d", slot);
	}

	el = &buffer.data[slot];
	memset(el, 0, sizeof(*el));
	el->itemid = itemid;
	el->value = NULL != value ? mvk_strdup(NULL, value) : NULL;

	/* log lines arrive as the file holds them: one byte that is no UTF-8 would make the
	 * whole upload invalid JSON, and a server refusing it would stall the item */
	if (NULL != el->value)
		mvk_replace_invalid_utf8(el->value);

	el->state = state;
	el->source = NULL != source ? mvk_strdup(NULL, source) : NULL;

	if (NULL != severity)
		el->severity = *severity;

	if (NULL != lastlogsize)
		el->lastlogsize = *lastlogsize;

	if (NULL != mtime)
		el->mtime = *mtime;

	if (NULL != timestamp)
		el->timestamp = (int) *timestamp;

	if (NULL != eventid)
		el->eventid = (int) *eventid;

	mvk_timespec(&ts);
	el->clock = ts.sec;
	el->ns = ts.ns;
	el->flags = flags;
	el->id = ++last_valueid;

	if (0 != persistent)
		buffer.persistent_count++;

	if ((0 != persistent && buffer.persistent_count >= half) || buffer.count >= buffer_size)
	{
		send_buffer(addrs, &pre_persistent_vec, config_tls, timeout, source_ip, host, buffer_send,
		            buffer_size);
	}

	ret = SUCCEED;
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

int format_metric_results(mvk_json_t *json, int now, int buffer_send, int buffer_size)
{
	if (MVK_HISTORY_UPLOAD_ENABLED != history_upload)
	{
		mvk_log(LOG_LEVEL_DEBUG, "cannot send buffer: server has paused history upload");
		return FAIL;
	}

	if (buffer.persistent_count < buffer_size / 2 && buffer.count < buffer_size &&
	    now - buffer.lastsent < buffer_send)
	{
		mvk_log(LOG_LEVEL_DEBUG,
		        "%s() now:%d lastsent:%d now-lastsent:%d BufferSend:%d; will not send now", __func__,
		        now, buffer.lastsent, now - buffer.lastsent, buffer_send);
		return FAIL;
	}

	if (0 == buffer.count)
		return FAIL;

	mvk_json_addarray(json, "data");

	for (int i = 0; i < buffer.count; i++)
	{
		const mvk_metric_result_t *el = &buffer.data[i];

		mvk_json_addobject(json, NULL);
		mvk_json_adduint64(json, "itemid", el->itemid);

		if (NULL != el->value)
			mvk_json_addstring(json, "value", el->value, MVK_JSON_TYPE_STRING);

		if (ITEM_STATE_NOTSUPPORTED == el->state)
		{
			mvk_json_addint64(json, "state", ITEM_STATE_NOTSUPPORTED);
		}
		else
		{
			if (0 != (el->flags & MVK_METRIC_FLAG_LOG_POSITION))
				mvk_json_adduint64(json, "lastlogsize", el->lastlogsize);

			if (0 != (el->flags & MVK_METRIC_FLAG_LOG_LOGRT))
				mvk_json_addint64(json, "mtime", el->mtime);
		}

		if (0 != el->timestamp)
			mvk_json_addint64(json, "timestamp", el->timestamp);

		if (NULL != el->source)
			mvk_json_addstring(json, "source", el->source, MVK_JSON_TYPE_STRING);

		if (0 != el->severity)
			mvk_json_addint64(json, "severity", el->severity);

		if (0 != el->eventid)
			mvk_json_addint64(json, "eventid", el->eventid);

		mvk_json_adduint64(json, "id", el->id);
		mvk_json_addint64(json, "clock", el->clock);
		mvk_json_addint64(json, "ns", el->ns);
		mvk_json_close(json);
	}

	mvk_json_close(json);

	return SUCCEED;
}

int format_command_results(mvk_json_t *json)
{
	if (0 == command_results.values_num)
		return FAIL;

	mvk_json_addarray(json, "commands");

	for (int i = 0; i < command_results.values_num; i++)
	{
		const mvk_command_result_t *result = command_results.values[i];

		if (NULL == result->value)
			continue;

		mvk_json_addobject(json, NULL);
		mvk_json_adduint64(json, "id", result->id);
		mvk_json_addstring(json, 0 == result->state ? "value" : "error", result->value,
		                   MVK_JSON_TYPE_STRING);
		mvk_json_close(json);
	}

	mvk_json_close(json);

	return SUCCEED;
}

void clear_metric_results(mvk_vector_addr_ptr_t *addrs, mvk_vector_pre_persistent_t *prep_vec, int now,
                          int upload_result)
{
	char hostport[MVK_REDIRECT_ADDRESS_LEN + 8];

	if (SUCCEED != upload_result)
	{
		if (0 == buffer.upload_failed_since)
		{
			mvk_log(LOG_LEVEL_WARNING, "Active check data upload started to fail");
			buffer.upload_failed_since = now;
		}

		return;
	}

	/* the server holds these positions now: only from here on may a restart resume them */
	mvk_write_persistent_files(prep_vec);
	mvk_clean_pre_persistent_elements(prep_vec);

	for (int i = 0; i < buffer.count; i++)
		free_metric_result_texts(&buffer.data[i]);

	buffer.count = 0;
	buffer.persistent_count = 0;
	buffer.lastsent = now;

	if (0 != buffer.upload_failed_since)
	{
		mvk_log(LOG_LEVEL_WARNING, "active check data upload to [%s] is working again",
		        mvk_join_hostport(hostport, sizeof(hostport), addrs->values[0]->ip,
		                          addrs->values[0]->port));
		buffer.upload_failed_since = 0;
	}
}

int send_buffer(mvk_vector_addr_ptr_t *addrs, mvk_vector_pre_persistent_t *prep_vec,
                const mvk_config_tls_t *config_tls, int timeout, const char *source_ip, const char *host,
                int buffer_send, int buffer_size)
{
	mvk_json_t json;
	mvk_agent_data_request_t request = {&json, NULL};
	char *response = NULL, *error = NULL;
	int ret = SUCCEED, values, commands, now, send_timeout, level;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() host:'%s' port:%d entries:%d/%d", __func__, addrs->values[0]->ip,
	        (int) addrs->values[0]->port, buffer.count, buffer_size);

	now = (int) time(NULL);

	mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addstring(&json, "request", "agent data", MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&json, "session", session_token, MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&json, "version", MVK_VERSION, MVK_JSON_TYPE_STRING);
	mvk_json_addint64(&json, "variant", 1);
	mvk_json_addstring(&json, "host", host, MVK_JSON_TYPE_STRING);

	values = format_metric_results(&json, now, buffer_send, buffer_size);
	commands = format_command_results(&json);

	if (SUCCEED != values && SUCCEED != commands)
		goto out;

	/* with command results alone the count is 0, and a time-out of 0 would let a silent
	 * server hold the worker for ever */
	send_timeout = 0 < buffer.count ? MIN(timeout * buffer.count, MVK_MAX_SEND_TIMEOUT) : timeout;
	level = 0 != buffer.upload_failed_since ? LOG_LEVEL_DEBUG : LOG_LEVEL_WARNING;

	ret = mvk_comms_exchange_with_redirect(source_ip, addrs, send_timeout, timeout, 0, level, config_tls,
	                                       NULL, connect_callback, &request, &response, &error);

	if (SUCCEED != ret)
	{
		history_upload = MVK_HISTORY_UPLOAD_DISABLED;
	}
	else if (NULL == response || SUCCEED != check_response(response))
	{
		ret = FAIL;
		mvk_log(LOG_LEVEL_DEBUG, "NOT OK");
		mvk_addrs_failover(addrs);
	}
	else
		mvk_log(LOG_LEVEL_DEBUG, "OK");

	if (SUCCEED == values)
		clear_metric_results(addrs, prep_vec, now, ret);

	if (SUCCEED == ret && SUCCEED == commands)
		mvk_vector_command_result_ptr_clear_ext(&command_results, free_command_result);
out:
	mvk_stamped_request_clear(&request);

	mvk_free(response);
	mvk_free(error);
	mvk_json_free(&json);

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}
