#include "agentd/active_protocol.h"

#include "agentd/active_items.h"
#include "agentd/remote_commands.h"
#include "agentd/result_buffer.h"
#include "common/codes.h"
#include "common/common.h"
#include "common/ip.h"
#include "common/numbers.h"
#include "common/time.h"
#include "common/utf8.h"
#include "comms/exchange.h"
#include "json/reader.h"
#include "metrics/alias.h"
#include "metrics/execute_check.h"
#include "metrics/result.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"

#include <stdlib.h>
#include <string.h>

thread_local char *session_token = NULL;
thread_local mvk_vector_expression_t regexps;

/* results of the previous list request and heartbeat: a run of failures is logged once */
static thread_local int last_refresh_ret = SUCCEED;
static thread_local int last_heartbeat_ret = SUCCEED;

/* texts of a reply that are read into fixed buffers: numbers, names, "response", "info" */
#define MVK_REPLY_VALUE_LEN 2048
#define MVK_DEFAULT_LISTEN_PORT 10050
#define MVK_HOSTPORT_LEN (MVK_REDIRECT_ADDRESS_LEN + 8)

void process_config_item(mvk_json_t *json, const char *config, size_t max_chars, const char *member,
                         const char *host_metadata_item)
{
	mvk_agent_result_t result;
	const char *word, *parameter;
	char **value;

	/* the same function serves both settings; the one given tells which words to log */
	if (config == host_metadata_item)
	{
		word = "metadata";
		parameter = "HostMetadataItem";
	}
	else
	{
		word = "interface";
		parameter = "HostInterfaceItem";
	}

	mvk_init_agent_result(&result);

	if (SUCCEED != mvk_execute_agent_check(config, CHECK_LOCAL | CHECK_WITH_ALIAS, &result, 0) ||
	    NULL == (value = (char **) get_result_value_by_type(&result, RESULT_STR)) || NULL == *value)
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "cannot get host %s using \"%s\" item specified by \"%s\" configuration parameter",
		        word, config, parameter);
		goto out;
	}

	if (SUCCEED != mvk_is_utf8(*value))
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "cannot get host %s using \"%s\" item specified by \"%s\" configuration parameter:"
		        " returned value is not a UTF-8 string",
		        word, config, parameter);
		goto out;
	}

	if (max_chars < mvk_strlen_utf8(*value))
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "the returned value of \"%s\" item specified by \"%s\" configuration parameter is "
		        "too long,"
		        " using first %d characters",
		        config, parameter, (int) max_chars);
		(*value)[mvk_strlen_utf8_nchars(*value, max_chars)] = '\0';
	}

	mvk_json_addstring(json, member, *value, MVK_JSON_TYPE_STRING);
out:
	mvk_free_agent_result(&result);
}

/* a required member: present and not empty */
static int get_required(const mvk_json_brackets_t *jp, const char *name, char *buf, size_t size)
{
	if (SUCCEED != mvk_json_value_by_name(jp, name, buf, size, NULL) || '\0' == *buf)
		return FAIL;

	return SUCCEED;
}

static int get_required_dyn(const mvk_json_brackets_t *jp, const char *name, char **buf, size_t *alloc)
{
	if (SUCCEED != mvk_json_value_by_name_dyn(jp, name, buf, alloc, NULL) || '\0' == **buf)
		return FAIL;

	return SUCCEED;
}

static void log_missing_tag(const char *name)
{
	mvk_log(LOG_LEVEL_WARNING, "cannot retrieve value of tag \"%s\"", name);
}

/* every accepted item's itemid goes to itemids; an element that is no object stops it */
static int parse_items(const mvk_json_brackets_t *jp_data, mvk_vector_uint64_t *itemids, int config_timeout,
                       const char *hostname, mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
                       const char *source_ip, int buffer_send, int buffer_size)
{
	char *key = NULL, *delay = NULL, buf[MVK_REPLY_VALUE_LEN], error[MVK_REPLY_VALUE_LEN];
	size_t key_alloc = 0, delay_alloc = 0;
	const char *p = NULL;
	int ret = SUCCEED;

	while (NULL != (p = mvk_json_next(jp_data, p)))
	{
		mvk_json_brackets_t jp_row;
		uint64_t itemid, lastlogsize;
		int mtime = 0, timeout = config_timeout;

		if (SUCCEED != mvk_json_brackets_open(p, &jp_row))
		{
			mvk_log(LOG_LEVEL_ERR, "cannot parse list of active checks: %s", mvk_json_strerror());
			ret = FAIL;
			break;
		}

		if (SUCCEED != get_required_dyn(&jp_row, "key", &key, &key_alloc))
		{
			log_missing_tag("key");
			continue;
		}

		if (SUCCEED != get_required(&jp_row, "itemid", buf, sizeof(buf)) ||
		    SUCCEED != mvk_is_uint64(buf, &itemid))
		{
			log_missing_tag("itemid");
			continue;
		}

		if (SUCCEED != get_required_dyn(&jp_row, "delay", &delay, &delay_alloc))
		{
			log_missing_tag("delay");
			continue;
		}

		if (SUCCEED != get_required(&jp_row, "lastlogsize", buf, sizeof(buf)) ||
		    SUCCEED != mvk_is_uint64(buf, &lastlogsize))
		{
			log_missing_tag("lastlogsize");
			continue;
		}

		if (SUCCEED != get_required(&jp_row, "mtime", buf, sizeof(buf)))
			log_missing_tag("mtime");
		else
			mtime = (int) strtol(buf, NULL, 10);

		if (SUCCEED == get_required(&jp_row, "timeout", buf, sizeof(buf)) &&
		    SUCCEED != mvk_validate_item_timeout(buf, &timeout, error, sizeof(error)))
		{
			send_back_unsupported_item(itemid, key, error, hostname, addrs, config_tls,
			                           config_timeout, source_ip, buffer_send, buffer_size);
			continue;
		}

		add_check(mvk_alias_get(key), itemid, delay, lastlogsize, mtime, timeout);
		mvk_vector_uint64_append(itemids, itemid);
	}

	mvk_free(key);
	mvk_free(delay);

	return ret;
}

static int parse_regexps(const mvk_json_brackets_t *jp)
{
	mvk_json_brackets_t jp_regexps;
	char *name = NULL, *expression = NULL, type[MVK_REPLY_VALUE_LEN], delimiter[MVK_REPLY_VALUE_LEN],
	     case_sensitive[MVK_REPLY_VALUE_LEN];
	size_t name_alloc = 0, expression_alloc = 0;
	const char *p = NULL;
	int ret = SUCCEED;

	mvk_regexp_clean_expressions(&regexps);

	if (SUCCEED != mvk_json_brackets_by_name(jp, "regexp", &jp_regexps))
		return SUCCEED;

	while (NULL != (p = mvk_json_next(&jp_regexps, p)))
	{
		mvk_json_brackets_t jp_row;

		if (SUCCEED != mvk_json_brackets_open(p, &jp_row))
		{
			mvk_log(LOG_LEVEL_ERR, "cannot parse list of active checks: %s", mvk_json_strerror());
			ret = FAIL;
			break;
		}

		if (SUCCEED != mvk_json_value_by_name_dyn(&jp_row, "name", &name, &name_alloc, NULL))
		{
			log_missing_tag("name");
			continue;
		}

		if (SUCCEED != get_required_dyn(&jp_row, "expression", &expression, &expression_alloc))
		{
			log_missing_tag("expression");
			continue;
		}

		if (SUCCEED != get_required(&jp_row, "expression_type", type, sizeof(type)))
		{
			log_missing_tag("expression_type");
			continue;
		}

		if (SUCCEED !=
		    mvk_json_value_by_name(&jp_row, "exp_delimiter", delimiter, sizeof(delimiter), NULL))
		{
			log_missing_tag("exp_delimiter");
			continue;
		}

		if (SUCCEED !=
		    get_required(&jp_row, "case_sensitive", case_sensitive, sizeof(case_sensitive)))
		{
			log_missing_tag("case_sensitive");
			continue;
		}

		mvk_add_regexp_ex(&regexps, name, expression, (int) strtol(type, NULL, 10), delimiter[0],
		                  (int) strtol(case_sensitive, NULL, 10));
	}

	mvk_free(name);
	mvk_free(expression);

	return ret;
}

int parse_list_of_checks(const char *str, const char *host, unsigned short port, uint32_t *config_revision,
                         int timeout, const char *hostname, mvk_vector_addr_ptr_t *addrs,
                         const mvk_config_tls_t *config_tls, const char *source_ip, int buffer_send,
                         int buffer_size, int loglevel)
{
	mvk_json_brackets_t jp, jp_data;
	mvk_vector_uint64_t itemids;
	char buf[MVK_REPLY_VALUE_LEN], info[MVK_REPLY_VALUE_LEN], hostport[MVK_HOSTPORT_LEN];
	uint32_t revision = 0;
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s()", __func__);

	mvk_vector_uint64_create(&itemids);
	mvk_join_hostport(hostport, sizeof(hostport), host, port);

	if (SUCCEED != mvk_json_open(str, &jp))
	{
		mvk_log(LOG_LEVEL_ERR, "cannot parse list of active checks: %s", mvk_json_strerror());
		goto out;
	}

	if (SUCCEED != mvk_json_value_by_name(&jp, "response", buf, sizeof(buf), NULL))
	{
		if (SUCCEED == mvk_json_value_by_name(&jp, "error", info, sizeof(info), NULL))
			mvk_log(LOG_LEVEL_ERR, "cannot parse list of active checks from [%s]: %s", hostport,
			        info);
		else
			mvk_log(LOG_LEVEL_ERR, "cannot parse list of active checks: cannot find tag: %s",
			        "response");

		goto out;
	}

	if (0 != strcmp(buf, "success"))
	{
		if (SUCCEED == mvk_json_value_by_name(&jp, "info", info, sizeof(info), NULL))
			mvk_log(loglevel, "no active checks on server [%s]: %s", hostport, info);
		else
			mvk_log(loglevel, "no active checks on server");

		goto out;
	}

	if (SUCCEED == mvk_json_value_by_name(&jp, "config_revision", buf, sizeof(buf), NULL) &&
	    SUCCEED != mvk_is_uint32(buf, &revision))
	{
		mvk_log(LOG_LEVEL_WARNING, "\"%s\" is not a valid revision", buf);
		goto out;
	}

	history_upload = SUCCEED == mvk_json_value_by_name(&jp, "upload", buf, sizeof(buf), NULL) &&
	                         0 == strcmp(buf, "disabled")
	                     ? MVK_HISTORY_UPLOAD_DISABLED
	                     : MVK_HISTORY_UPLOAD_ENABLED;

	if (SUCCEED != mvk_json_brackets_by_name(&jp, "data", &jp_data))
	{
		/* an unchanged list: the server sends "data" only when the revision moved */
		if (0 != *config_revision)
			ret = SUCCEED;
		else
			mvk_log(LOG_LEVEL_ERR, "cannot parse list of active checks: %s", mvk_json_strerror());

		goto out;
	}

	/* a lower revision means the server forgot what it sent: so does the worker */
	if (revision < *config_revision)
		reset_remote_commands();

	*config_revision = revision;

	if (SUCCEED != parse_items(&jp_data, &itemids, timeout, hostname, addrs, config_tls, source_ip,
	                           buffer_send, buffer_size))
	{
		goto out;
	}

	remove_absent_checks(&itemids);

	if (SUCCEED != parse_regexps(&jp))
		goto out;

	ret = SUCCEED;
out:
	mvk_vector_uint64_destroy(&itemids);
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

int refresh_active_checks(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
                          uint32_t *config_revision, int timeout, const char *source_ip,
                          const char *listen_ip, int listen_port, const char *host, const char *host_metadata,
                          const char *host_metadata_item, const char *host_interface,
                          const char *host_interface_item, int buffer_send, int buffer_size)
{
	mvk_json_t json;
	char *data = NULL, server_host[MVK_REDIRECT_ADDRESS_LEN], hostport[MVK_HOSTPORT_LEN];
	unsigned short server_port;
	int ret, level;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() host:'%s' port:%hu", __func__, addrs->values[0]->ip,
	        addrs->values[0]->port);

	mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addstring(&json, "request", "active checks", MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&json, "host", host, MVK_JSON_TYPE_STRING);

	if (NULL != host_metadata)
		mvk_json_addstring(&json, "host_metadata", host_metadata, MVK_JSON_TYPE_STRING);
	else if (NULL != host_metadata_item)
		process_config_item(&json, host_metadata_item, MVK_HOST_METADATA_MAX_CHARS, "host_metadata",
		                    host_metadata_item);

	if (NULL != host_interface)
		mvk_json_addstring(&json, "interface", host_interface, MVK_JSON_TYPE_STRING);
	else if (NULL != host_interface_item)
		process_config_item(&json, host_interface_item, MVK_HOST_INTERFACE_MAX_CHARS, "interface",
		                    host_metadata_item);

	if (NULL != listen_ip)
	{
		/* only the first of the listen addresses is the host's interface */
		char *ip = mvk_strdup(NULL, listen_ip);

		ip[strcspn(ip, ",")] = '\0';
		mvk_json_addstring(&json, "ip", ip, MVK_JSON_TYPE_STRING);
		mvk_free(ip);
	}

	if (MVK_DEFAULT_LISTEN_PORT != listen_port)
		mvk_json_addint64(&json, "port", listen_port);

	mvk_json_adduint64(&json, "config_revision", *config_revision);
	mvk_json_addstring(&json, "session", session_token, MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&json, "version", MVK_VERSION, MVK_JSON_TYPE_STRING);
	mvk_json_addint64(&json, "variant", 1);

	level = SUCCEED != last_refresh_ret ? LOG_LEVEL_DEBUG : LOG_LEVEL_WARNING;

	ret = mvk_comms_exchange_with_redirect(source_ip, addrs, timeout, timeout, 0, level, config_tls,
	                                       json.buffer, NULL, NULL, &data, NULL);

	if (SUCCEED == ret)
	{
		if (NULL == data || '\0' == *data)
		{
			mvk_log(LOG_LEVEL_WARNING,
			        "Received empty response from active check configuration update");
			ret = FAIL;
			mvk_addrs_failover(addrs);
		}
		else
		{
			int ret_items, ret_commands;

			/* storing a value may upload and so move or drop addresses: keep the name */
			mvk_strlcpy(server_host, addrs->values[0]->ip, sizeof(server_host));
			server_port = addrs->values[0]->port;

			ret_items = parse_list_of_checks(data, server_host, server_port, config_revision,
			                                 timeout, host, addrs, config_tls, source_ip,
			                                 buffer_send, buffer_size, level);
			ret_commands = parse_list_of_commands(data, timeout);

			if (SUCCEED != ret_items || SUCCEED != ret_commands)
			{
				ret = FAIL;
				mvk_addrs_failover(addrs);
			}
		}

		mvk_free(data);
	}

	if (RECV_ERROR == ret)
		*config_revision = 0;

	if (SUCCEED != ret)
	{
		history_upload = MVK_HISTORY_UPLOAD_DISABLED;

		if (SUCCEED == last_refresh_ret)
			mvk_log(LOG_LEVEL_WARNING, "Active check configuration update started to fail");
	}
	else if (SUCCEED != last_refresh_ret)
	{
		mvk_log(LOG_LEVEL_WARNING, "Active check configuration update from [%s] is working again",
		        mvk_join_hostport(hostport, sizeof(hostport), addrs->values[0]->ip,
		                          addrs->values[0]->port));
	}

	last_refresh_ret = ret;
	mvk_json_free(&json);
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

int check_response(const char *response)
{
	mvk_json_brackets_t jp;
	char value[MVK_REPLY_VALUE_LEN], info[MVK_REPLY_VALUE_LEN];
	int ret = FAIL;

	if (SUCCEED == mvk_json_open(response, &jp) &&
	    SUCCEED == mvk_json_value_by_name(&jp, "response", value, sizeof(value), NULL) &&
	    0 == strcmp(value, "success"))
	{
		ret = SUCCEED;
	}

	if (SUCCEED == ret && SUCCEED == mvk_json_value_by_name(&jp, "info", info, sizeof(info), NULL))
		mvk_log(LOG_LEVEL_DEBUG, "info from server: '%s'", info);

	history_upload =
	    SUCCEED == ret && SUCCEED == mvk_json_value_by_name(&jp, "upload", value, sizeof(value), NULL) &&
	            0 == strcmp(value, "disabled")
	        ? MVK_HISTORY_UPLOAD_DISABLED
	        : MVK_HISTORY_UPLOAD_ENABLED;

	return ret;
}

const char *connect_callback(void *data)
{
	return mvk_stamped_request_connect_cb(data);
}

void send_heartbeat_msg(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls, int timeout,
                        const char *source_ip, const char *host, int heartbeat_frequency)
{
	mvk_json_t json;
	char *error = NULL;
	int ret, level;

	mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addstring(&json, "request", "active check heartbeat", MVK_JSON_TYPE_STRING);
	mvk_json_addstring(&json, "host", host, MVK_JSON_TYPE_STRING);
	mvk_json_addint64(&json, "heartbeat_freq", heartbeat_frequency);
	mvk_json_addstring(&json, "version", MVK_VERSION, MVK_JSON_TYPE_STRING);
	mvk_json_addint64(&json, "variant", 1);

	level = SUCCEED != last_heartbeat_ret ? LOG_LEVEL_DEBUG : LOG_LEVEL_WARNING;

	ret = mvk_comms_exchange_with_redirect(source_ip, addrs, timeout, timeout, 0, level, config_tls,
	                                       json.buffer, NULL, NULL, NULL, &error);

	if (SUCCEED != ret)
	{
		mvk_log(level, "Unable to send heartbeat message to [%s]:%d [%s]", addrs->values[0]->ip,
		        (int) addrs->values[0]->port, NULL != error ? error : "");
	}
	else if (SUCCEED != last_heartbeat_ret)
	{
		mvk_log(LOG_LEVEL_WARNING, "Successfully sent heartbeat message to [%s]:%d",
		        addrs->values[0]->ip, (int) addrs->values[0]->port);
	}

	last_heartbeat_ret = ret;
	mvk_free(error);
	mvk_json_free(&json);
}
