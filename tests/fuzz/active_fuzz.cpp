/* Feeds arbitrary text, as two server replies to "active checks", to the item list, regular
 * expression and remote command readers, then matches every received expression once.
 * Uploads the readers trigger fail before any packet: the source address is no address.
 * A model of the worker's items written here from the protocol's rules (which replies
 * are taken, which elements are required and how, what an update keeps, which items go)
 * must agree after each reply with the records, the revision, the upload switch and the
 * global expressions the worker holds; an item refused for its time-out is reported with
 * that reason. Every queued command must be a system.run key whose one command parameter
 * is exactly a text the server sent for its id. */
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
#include "tests/fuzz/fuzz_reference.h"
#include "tests/fuzz/fuzz_json.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <set>
#include <string>
#include <vector>

// max_len: 16384 an item list reply of a few dozen items, expressions and commands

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
static void check_commands(const std::string &first, const std::string &second)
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
		    (0 == sent_commands(first, command->id).count(get_rparam(&request, 0)) &&
		     0 == sent_commands(second, command->id).count(get_rparam(&request, 0))))
		{
			abort();
		}

		mvk_free_agent_request(&request);
	}
}

/* one item as the worker must hold it */
struct model_item
{
	std::string key, delay;
	uint64_t lastlogsize;
	int mtime, timeout;
	unsigned char flags, skip_old_data;
};

struct model_expression
{
	std::string name, expression;
	int type;
	char delimiter;
	unsigned char case_sensitive;
};

struct model
{
	std::map<uint64_t, model_item> items;
	std::vector<model_expression> expressions;
	uint32_t revision = 0;
	int upload = MVK_HISTORY_UPLOAD_ENABLED;
	/* items refused for their time-out: reported as not supported */
	std::set<uint64_t> refused;
};

/* the kind bits a key gives its record when the record is made */
static unsigned char kind_of(const std::string &key)
{
	static const std::pair<const char *, unsigned char> kinds[] = {
	    {"log[", 0x04},           {"logrt[", 0x08},        {"log.count[", 0x24},    {"logrt.count[", 0x28},
	    {"eventlog[", 0x10},      {"eventlog.count[", 0x30}, {"eventlog_ext[", 0x40}, {"eventlog_ext.count[", 0x60},
	};

	for (const auto &kind : kinds)
	{
		if (0 == key.compare(0, strlen(kind.first), kind.first))
			return kind.second;
	}

	return 0;
}

/* the protocol reads keys, intervals, names and expressions at any length, the other
 * members through 2048 bytes */
static bool member(const mvk_json_brackets_t *jp, const char *name, bool any_length, std::string *value)
{
	return fuzz_json_member(jp, name, any_length ? 0 : 2048, value);
}

static bool required(const mvk_json_brackets_t *jp, const char *name, bool any_length, std::string *value)
{
	return member(jp, name, any_length, value) && !value->empty();
}

/* One item element, or false when the element is passed over. */
static bool model_element(const mvk_json_brackets_t *row, model *m, uint64_t *itemid)
{
	std::string key, id, delay, lastlogsize, mtime, timeout;
	uint64_t size;
	int seconds = 3;

	if (!required(row, "key", true, &key) || !required(row, "itemid", false, &id) ||
	    !fuzz_decimal(id, UINT64_MAX, itemid) || !required(row, "delay", true, &delay) ||
	    !required(row, "lastlogsize", false, &lastlogsize) || !fuzz_decimal(lastlogsize, UINT64_MAX, &size))
	{
		return false;
	}

	const int mtime_value = required(row, "mtime", false, &mtime) ? (int) strtoll(mtime.c_str(), NULL, 10) : 0;

	if (required(row, "timeout", false, &timeout) && !fuzz_item_timeout(timeout, &seconds))
	{
		m->refused.insert(*itemid);
		return false;
	}

	auto found = m->items.find(*itemid);

	if (m->items.end() == found)
	{
		m->items[*itemid] = {key, delay, size, mtime_value, seconds,
		                     (unsigned char) (MVK_METRIC_FLAG_NEW | kind_of(key)), (unsigned char) (0 == size)};
		return true;
	}

	model_item &item = found->second;

	/* a new key starts the log over from what this reply says; the kind stays */
	if (item.key != key)
	{
		item.key = key;
		item.lastlogsize = size;
		item.mtime = mtime_value;
	}

	item.delay = delay;
	item.timeout = seconds;

	return true;
}

/* the model's reading of one reply; false when the reply is refused */
static bool model_reply(const std::string &text, model *m)
{
	mvk_json_brackets_t jp, data, row, expressions;
	std::string value;
	uint64_t revision = 0;

	if (SUCCEED != mvk_json_open(text.c_str(), &jp) || !member(&jp, "response", false, &value) || "success" != value)
		return false;

	if (member(&jp, "config_revision", false, &value) && !fuzz_decimal(value, UINT32_MAX, &revision))
		return false;

	m->upload = member(&jp, "upload", false, &value) && "disabled" == value ? MVK_HISTORY_UPLOAD_DISABLED
	                                                                        : MVK_HISTORY_UPLOAD_ENABLED;

	if (SUCCEED != mvk_json_brackets_by_name(&jp, "data", &data))
		return 0 != m->revision;

	m->revision = (uint32_t) revision;

	std::set<uint64_t> listed;

	for (const char *p = NULL; NULL != (p = mvk_json_next(&data, p));)
	{
		uint64_t itemid;

		/* what came before an element that is no object stays, and nothing is dropped */
		if (SUCCEED != mvk_json_brackets_open(p, &row))
			return false;

		if (model_element(&row, m, &itemid))
			listed.insert(itemid);
	}

	for (auto it = m->items.begin(); it != m->items.end();)
		it = 0 == listed.count(it->first) ? m->items.erase(it) : std::next(it);

	m->expressions.clear();

	if (SUCCEED != mvk_json_brackets_by_name(&jp, "regexp", &expressions))
		return true;

	for (const char *p = NULL; NULL != (p = mvk_json_next(&expressions, p));)
	{
		std::string name, expression, type, delimiter, case_sensitive;

		if (SUCCEED != mvk_json_brackets_open(p, &row))
			return false;

		/* the name and the delimiter may be empty, the others not */
		if (!member(&row, "name", true, &name) || !required(&row, "expression", true, &expression) ||
		    !required(&row, "expression_type", false, &type) || !member(&row, "exp_delimiter", false, &delimiter) ||
		    !required(&row, "case_sensitive", false, &case_sensitive))
		{
			continue;
		}

		m->expressions.push_back({name, expression, (int) strtoll(type.c_str(), NULL, 10),
		                          delimiter.empty() ? '\0' : delimiter[0],
		                          (unsigned char) strtoll(case_sensitive.c_str(), NULL, 10)});
	}

	return true;
}

static void compare(const model &m, uint32_t revision)
{
	/* reporting a refused item may try an upload, whose failure pauses uploads */
	if (m.revision != revision || (m.refused.empty() && m.upload != history_upload) ||
	    (size_t) active_metrics.values_num != m.items.size() ||
	    (size_t) regexps.values_num != m.expressions.size())
	{
		abort();
	}

	for (int i = 0; i < active_metrics.values_num; i++)
	{
		const mvk_active_metric_t *record = active_metrics.values[i];
		auto found = m.items.find(record->itemid);

		if (m.items.end() == found)
			abort();

		const model_item &item = found->second;

		if (item.key != record->key || item.delay != record->delay || item.lastlogsize != record->lastlogsize ||
		    item.mtime != record->mtime || item.timeout != record->timeout || item.flags != record->flags ||
		    item.skip_old_data != record->skip_old_data)
		{
			abort();
		}
	}

	for (int i = 0; i < regexps.values_num; i++)
	{
		const mvk_expression_t *e = regexps.values[i];
		const model_expression &want = m.expressions[(size_t) i];

		if (want.name != e->name || want.expression != e->expression || want.type != e->expression_type ||
		    want.delimiter != e->exp_delimiter || want.case_sensitive != e->case_sensitive)
		{
			abort();
		}
	}

	/* the only values stored here are the reports of refused time-outs */
	for (int i = 0; i < buffer.count; i++)
	{
		if (ITEM_STATE_NOTSUPPORTED != buffer.data[i].state || 0 == m.refused.count(buffer.data[i].itemid) ||
		    NULL == buffer.data[i].value || 0 != strcmp(buffer.data[i].value, "Unsupported timeout value."))
		{
			abort();
		}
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

	/* two replies, split at the first zero byte: the second updates or drops what the
	 * first one added, with a revision of its own */
	const std::string input((const char *) data, size);
	const std::string first(input.c_str()),
	    second(first.size() < input.size() ? input.substr(first.size() + 1).c_str() : first.c_str());
	uint32_t config_revision = 0;
	model m;

	history_upload = MVK_HISTORY_UPLOAD_ENABLED;

	for (const std::string *text : {&first, &second})
	{
		const bool taken = model_reply(*text, &m);

		if (taken != (SUCCEED == parse_list_of_checks(text->c_str(), "127.0.0.1", 10051, &config_revision, 3,
		                                              "fuzz host", &addrs, &config_tls, "not an address", 0,
		                                              FUZZ_BUFFER_SIZE, LOG_LEVEL_WARNING)))
		{
			abort();
		}

		compare(m, config_revision);
		parse_list_of_commands(text->c_str(), 3);
	}

	check_commands(first, second);
	match_expressions();
	check_response(second.c_str());
	clear_worker_state();

	return 0;
}
