#include "agentd/remote_commands.h"

#include "agentd/persistent_state.h"
#include "agentd/result_buffer.h"
#include "common/common.h"
#include "common/key.h"
#include "common/numbers.h"
#include "json/reader.h"
#include "json/writer.h"
#include "metrics/execute_check.h"
#include "metrics/result.h"
#include "runtime/cfg.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

thread_local mvk_vector_active_command_ptr_t active_commands;
thread_local mvk_vector_command_result_ptr_t command_results;
thread_local mvk_hashset_t commands_hash;

#define MVK_COMMAND_VALUE_LEN 2048

void free_active_command(mvk_active_command_t *command)
{
	mvk_free(command->key);
	mvk_free(command);
}

void free_command_result(mvk_command_result_t *result)
{
	mvk_free(result->value);
	mvk_free(result);
}

void add_command(const char *key, uint64_t id, int timeout)
{
	mvk_command_id_t record;
	mvk_active_command_t *command;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() key:'%s' id:%llu timeout: %d", __func__, key,
	        (unsigned long long) id, timeout);

	/* a server repeats its commands in later lists until it has their results */
	if (NULL != mvk_hashset_search(&commands_hash, &id))
		goto out;

	record.id = id;
	record.expire = (int) time(NULL) + MVK_COMMAND_ID_KEEP_SECONDS;
	mvk_hashset_insert(&commands_hash, &record, sizeof(record));

	command = (mvk_active_command_t *) mvk_malloc(NULL, sizeof(mvk_active_command_t));
	command->id = id;
	command->key = mvk_strdup(NULL, key);
	command->timeout = timeout;
	mvk_vector_active_command_ptr_append(&active_commands, command);
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}

static int get_required(const mvk_json_brackets_t *jp, const char *name, char *buf, size_t size)
{
	if (SUCCEED != mvk_json_value_by_name(jp, name, buf, size, NULL) || '\0' == *buf)
		return FAIL;

	return SUCCEED;
}

/* one element of "commands"; a malformed one is skipped and so examined again next time */
static void parse_command(const mvk_json_brackets_t *jp_row, int config_timeout, char **command,
                          size_t *command_alloc)
{
	char buf[MVK_COMMAND_VALUE_LEN], error[MVK_COMMAND_VALUE_LEN], *param = NULL, *key;
	uint64_t id;
	int timeout = config_timeout;

	if (SUCCEED != mvk_json_value_by_name_dyn(jp_row, "command", command, command_alloc, NULL) ||
	    '\0' == **command)
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot retrieve value of tag \"%s\"", "command");
		return;
	}

	if (SUCCEED == get_required(jp_row, "timeout", buf, sizeof(buf)) &&
	    SUCCEED != mvk_validate_item_timeout(buf, &timeout, error, sizeof(error)))
	{
		/* the rejected text is shown: there is no validated number to show */
		mvk_log(LOG_LEVEL_ERR, "failed to validate timeout \"%s\", error: %s ", buf, error);
		return;
	}

	param = mvk_strdup(NULL, *command);

	/* the command becomes one key parameter: it must not be able to add others */
	if (SUCCEED != mvk_quote_key_param(&param, 0))
	{
		mvk_log(LOG_LEVEL_WARNING, "Invalid command \"%s\"", *command);
		goto out;
	}

	if (SUCCEED != mvk_json_value_by_name(jp_row, "id", buf, sizeof(buf), NULL) ||
	    SUCCEED != mvk_is_uint64(buf, &id))
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot retrieve value of tag \"%s\"", "id");
		goto out;
	}

	if (SUCCEED != get_required(jp_row, "wait", buf, sizeof(buf)))
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot retrieve value of tag \"%s\"", "wait");
		goto out;
	}

	key = mvk_dsprintf(NULL, "system.run[%s,%s]", param, 0 != strtol(buf, NULL, 10) ? "wait" : "nowait");
	add_command(key, id, timeout);
	mvk_free(key);
out:
	mvk_free(param);
}

int parse_list_of_commands(const char *str, int config_timeout)
{
	mvk_json_brackets_t jp, jp_commands;
	char *command = NULL;
	size_t command_alloc = 0;
	const char *p = NULL;
	int ret = SUCCEED;

	if (SUCCEED != mvk_json_open(str, &jp))
	{
		mvk_log(LOG_LEVEL_ERR, "cannot parse list of active commands: %s", mvk_json_strerror());
		return FAIL;
	}

	if (SUCCEED != mvk_json_brackets_by_name(&jp, "commands", &jp_commands))
		return SUCCEED;

	while (NULL != (p = mvk_json_next(&jp_commands, p)))
	{
		mvk_json_brackets_t jp_row;

		if (SUCCEED != mvk_json_brackets_open(p, &jp_row))
		{
			mvk_log(LOG_LEVEL_ERR, "cannot parse list of active commands: %s",
			        mvk_json_strerror());
			ret = FAIL;
			break;
		}

		parse_command(&jp_row, config_timeout, &command, &command_alloc);
	}

	mvk_free(command);

	return ret;
}

void process_remote_command_value(const char *value, uint64_t id, unsigned char state)
{
	mvk_command_result_t *result =
	    (mvk_command_result_t *) mvk_malloc(NULL, sizeof(mvk_command_result_t));

	result->id = id;
	result->value = NULL != value ? mvk_strdup(NULL, value) : NULL;
	result->state = state;
	mvk_vector_command_result_ptr_append(&command_results, result);
}

void process_command(const mvk_active_command_t *command)
{
	mvk_agent_result_t result;
	const char *text;
	unsigned char state;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() command:%s", __func__, command->key);

	mvk_init_agent_result(&result);

	/* no local flag: the key access rules decide whether system.run may run at all */
	if (SUCCEED != mvk_execute_agent_check(command->key, 0, &result, command->timeout))
	{
		char **msg = (char **) get_result_value_by_type(&result, RESULT_MSG);

		state = 1;
		text = NULL != msg && NULL != *msg ? *msg : "Unknown error.";
	}
	else
	{
		char **value = (char **) get_result_value_by_type(&result, RESULT_TEXT);

		state = 0;
		text = NULL != value && NULL != *value ? *value : "";
	}

	process_remote_command_value(text, command->id, state);

	mvk_log(LOG_LEVEL_DEBUG, "End of %s() state:%d result:%s", __func__, (int) state, text);
	mvk_free_agent_result(&result);
}

void process_active_commands(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
                             int config_timeout, const char *source_ip, const char *host, int buffer_send,
                             int buffer_size)
{
	mvk_log(LOG_LEVEL_DEBUG, "In %s() server:'%s' port:%hu", __func__, addrs->values[0]->ip,
	        addrs->values[0]->port);

	for (int i = 0; i < active_commands.values_num; i++)
		process_command(active_commands.values[i]);

	mvk_vector_active_command_ptr_clear_ext(&active_commands, free_active_command);

	send_buffer(addrs, &pre_persistent_vec, config_tls, config_timeout, source_ip, host, buffer_send,
	            buffer_size);

	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}

void clean_command_hash(void)
{
	mvk_hashset_iter_t iter;
	mvk_command_id_t *record;
	int now = (int) time(NULL);

	mvk_hashset_iter_reset(&commands_hash, &iter);

	while (NULL != (record = (mvk_command_id_t *) mvk_hashset_iter_next(&iter)))
	{
		if (record->expire > now)
			continue;

		for (int i = 0; i < command_results.values_num; i++)
		{
			if (command_results.values[i]->id == record->id)
			{
				free_command_result(command_results.values[i]);
				mvk_vector_command_result_ptr_remove_noorder(&command_results, i);
				break;
			}
		}

		mvk_hashset_iter_remove(&iter);
	}
}

void reset_remote_commands(void)
{
	mvk_hashset_clear(&commands_hash);
	mvk_vector_active_command_ptr_clear_ext(&active_commands, free_active_command);
	mvk_vector_command_result_ptr_clear_ext(&command_results, free_command_result);
}
