/* Feeds arbitrary text, as a server's reply to "active checks", to the item list, regular
 * expression and remote command readers, then matches every received expression once.
 * Uploads the readers trigger fail before any packet: the source address is no address.
 * Every queued command must be a system.run key whose one command parameter is exactly
 * the text the server sent. */
#include "agentd/active_items.h"
#include "agentd/active_protocol.h"
#include "agentd/persistent_state.h"
#include "agentd/remote_commands.h"
#include "agentd/result_buffer.h"
#include "common/common.h"
#include "common/hashset.h"
#include "common/numbers.h"
#include "json/reader.h"
#include "metrics/request.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <set>
#include <string>

#define FUZZ_BUFFER_SIZE 8

static mvk_vector_addr_ptr_t addrs;
static mvk_config_tls_t config_tls;
static FILE *devnull;

static void clear_worker_state(void)
{
	mvk_vector_active_metrics_ptr_clear_ext(&active_metrics, free_active_metric);
	reset_remote_commands();
	mvk_regexp_clean_expressions(&regexps);

	for (int i = 0; i < buffer.count; i++)
	{
		mvk_free(buffer.data[i].value);
		mvk_free(buffer.data[i].source);
	}

	buffer.count = 0;
	buffer.persistent_count = 0;
	buffer.upload_failed_since = 0;
}

static void free_setup(void)
{
	clear_worker_state();
	mvk_vector_active_metrics_ptr_destroy(&active_metrics);
	mvk_vector_active_command_ptr_destroy(&active_commands);
	mvk_vector_command_result_ptr_destroy(&command_results);
	mvk_hashset_destroy(&commands_hash);
	mvk_vector_expression_destroy(&regexps);
	mvk_vector_pre_persistent_destroy(&pre_persistent_vec);
	mvk_vector_persistent_inactive_destroy(&persistent_inactive_vec);
	mvk_free(buffer.data);
	mvk_free(session_token);
	mvk_vector_addr_ptr_clear_ext(&addrs, mvk_addr_free);
	mvk_vector_addr_ptr_destroy(&addrs);
	fclose(devnull);
}

static void setup_once(void)
{
	static bool done = false;

	if (done)
		return;

	done = true;

	if (NULL == (devnull = fopen("/dev/null", "w")))
		abort();

	init_active_metrics(FUZZ_BUFFER_SIZE);
	session_token = mvk_strdup(NULL, "0123456789abcdef0123456789abcdef");

	mvk_addr_t *addr = (mvk_addr_t *) mvk_malloc(NULL, sizeof(mvk_addr_t));

	addr->ip = mvk_strdup(NULL, "127.0.0.1");
	addr->port = 10051;
	addr->revision = 0;
	mvk_vector_addr_ptr_create(&addrs);
	mvk_vector_addr_ptr_append(&addrs, addr);

	memset(&config_tls, 0, sizeof(config_tls));
	config_tls.connect_mode = MVK_TCP_SEC_UNENCRYPTED;
	atexit(free_setup);
}

/* the "command" texts the reply gives for one id, in any of its elements */
static std::set<std::string> sent_commands(const std::string &text, uint64_t id)
{
	std::set<std::string> commands;
	mvk_json_brackets_t jp, jp_commands, jp_row;
	char buf[64], *command = NULL;
	size_t command_alloc = 0;
	uint64_t row_id;

	if (SUCCEED != mvk_json_open(text.c_str(), &jp) ||
	    SUCCEED != mvk_json_brackets_by_name(&jp, "commands", &jp_commands))
	{
		return commands;
	}

	for (const char *p = NULL; NULL != (p = mvk_json_next(&jp_commands, p));)
	{
		if (SUCCEED != mvk_json_brackets_open(p, &jp_row))
			break;

		if (SUCCEED == mvk_json_value_by_name(&jp_row, "id", buf, sizeof(buf), NULL) &&
		    SUCCEED == mvk_is_uint64(buf, &row_id) && row_id == id &&
		    SUCCEED == mvk_json_value_by_name_dyn(&jp_row, "command", &command, &command_alloc, NULL))
		{
			commands.insert(command);
		}
	}

	mvk_free(command);

	return commands;
}

/* the command of a queued key is its only parameter besides the wait mode */
static void check_commands(const std::string &text)
{
	for (int i = 0; i < active_commands.values_num; i++)
	{
		const mvk_active_command_t *command = active_commands.values[i];
		mvk_agent_request_t request;

		mvk_init_agent_request(&request);

		if (SUCCEED != mvk_parse_item_key(command->key, &request) ||
		    0 != strcmp(request.key, "system.run") || 2 != request.nparam ||
		    (0 != strcmp(get_rparam(&request, 1), "wait") &&
		     0 != strcmp(get_rparam(&request, 1), "nowait")) ||
		    0 == sent_commands(text, command->id).count(get_rparam(&request, 0)))
		{
			abort();
		}

		mvk_free_agent_request(&request);
	}
}

static void match_expressions(void)
{
	static const char subject[] = "error: disk /dev/sda1 is 95% full, retry=3";
	FILE *saved = stderr;

	/* a type no reader knows is reported as an internal error on standard error for
	 * every match: the stream is swapped, not the descriptor, so sanitizer reports show */
	stderr = devnull;

	for (int i = 0; i < regexps.values_num; i++)
	{
		std::string pattern = std::string("@") + regexps.values[i]->name;

		for (int case_sensitive = 0; case_sensitive < 2; case_sensitive++)
			mvk_regexp_match_ex(&regexps, subject, pattern.c_str(), case_sensitive);
	}

	stderr = saved;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	const std::string text((const char *) data, strnlen((const char *) data, size));
	uint32_t config_revision = 0;

	/* twice: the second reading updates the items the first one added */
	for (int pass = 0; pass < 2; pass++)
	{
		parse_list_of_checks(text.c_str(), "127.0.0.1", 10051, &config_revision, 3, "fuzz host",
		                     &addrs, &config_tls, "not an address", 0, FUZZ_BUFFER_SIZE,
		                     LOG_LEVEL_WARNING);
		parse_list_of_commands(text.c_str(), 3);
	}

	check_commands(text);
	match_expressions();
	check_response(text.c_str());
	clear_worker_state();

	return 0;
}
