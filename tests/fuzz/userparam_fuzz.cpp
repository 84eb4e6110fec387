/* Feeds an arbitrary user parameter (its configured key and command template) and an
 * arbitrary passive request for it to the registration and the agent's check entry. The
 * row's handler is swapped for one that records the command it was given, so nothing
 * runs. The command must be the template with each "$" sequence replaced, and with
 * UnsafeUserParameters=0 no referenced parameter holding a shell character gets through. */
#include "common/common.h"
#include "metrics/execute_check.h"
#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "metrics/sysinfo_config.h"
#include "metrics/userparam.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

/* the characters a parameter may not hold while the unsafe check is on */
static const char shell_chars[] = "\\'\"`*?[]{}~$!&;()<>|#@\n";

static int unsafe_setting;
static int handler_calls;
static std::string handed_command;

static int get_timeout(void)
{
	return 3;
}

static int get_unsafe(void)
{
	return unsafe_setting;
}

static int record_command(mvk_agent_request_t *request, mvk_agent_result_t *result)
{
	handler_calls++;

	/* the built command replaces every parameter of the request */
	if (1 != request->nparam || NULL == request->params[0])
		abort();

	handed_command = request->params[0];
	SET_TEXT_RESULT(result, mvk_strdup(NULL, "recorded"));

	return SYSINFO_RET_OK;
}

static void setup_once(void)
{
	static bool done = false;

	if (done)
		return;

	done = true;
	mvk_init_library_sysinfo(get_timeout, NULL, NULL, get_unsafe, NULL, NULL, NULL, NULL, NULL, NULL);
	atexit(mvk_free_metrics);
}

/* the registry with the user parameter rows' handlers swapped for the recorder */
static void swap_handlers(void)
{
	mvk_metric_t *metrics;

	mvk_get_metrics_copy(&metrics);

	for (mvk_metric_t *row = metrics; NULL != row->key; row++)
	{
		if (0 != (row->flags & METRIC_FLAG_USERPARAM))
			row->function = record_command;
	}

	mvk_set_metrics(metrics);
}

/* The command the template gives for these parameters, built apart from the agent's
 * code; false when a referenced parameter holds a shell character and the check is on. */
static bool expected_command(const std::string &tmpl, const mvk_agent_request_t *request, int unsafe,
                             std::string *out)
{
	out->clear();

	for (size_t i = 0; i < tmpl.size(); i++)
	{
		if ('$' != tmpl[i])
		{
			*out += tmpl[i];
			continue;
		}

		if (i + 1 == tmpl.size())
		{
			*out += '$';
			break;
		}

		const char next = tmpl[++i];

		if ('0' == next)
			*out += tmpl;
		else if ('1' <= next && next <= '9')
		{
			if (next - '0' > request->nparam)
				continue;

			const char *param = request->params[next - '1'];

			if (0 == unsafe && NULL != strpbrk(param, shell_chars))
				return false;

			*out += param;
		}
		else if ('$' == next)
			*out += '$';
		else
		{
			*out += '$';
			*out += next;
		}
	}

	return true;
}

/* the check of one request against the one registered row */
static void check_request(const std::string &name, const std::string &tmpl, bool with_params,
                          const std::string &text)
{
	mvk_agent_request_t request;
	mvk_agent_result_t result;
	std::string expected;
	int ret;

	handler_calls = 0;
	mvk_init_agent_result(&result);
	ret = mvk_execute_agent_check(text.c_str(), CHECK_WITH_ALIAS, &result, 0);

	char **message = GET_MSG_RESULT(&result);

	mvk_init_agent_request(&request);

	if (SUCCEED != mvk_parse_item_key(text.c_str(), &request) || name != request.key)
	{
		/* another key or no key at all: the row is never reached */
		if (0 != handler_calls || SUCCEED == ret)
			abort();
	}
	else if (!with_params && 0 != request.nparam)
	{
		if (0 != handler_calls || NULL == message ||
		    0 != strcmp(*message, "Item does not allow parameters."))
			abort();
	}
	else if (!with_params)
	{
		if (SUCCEED != ret || 1 != handler_calls || handed_command != tmpl)
			abort();
	}
	else if (!expected_command(tmpl, &request, unsafe_setting, &expected))
	{
		if (0 != handler_calls || NULL == message ||
		    0 != strncmp(*message, "Special characters \"", 20))
			abort();
	}
	else if (SUCCEED != ret || 1 != handler_calls || handed_command != expected)
		abort();

	mvk_free_agent_request(&request);
	mvk_free_agent_result(&result);
}

/* Input: a flags byte, then the configured key, the command template and the request's
 * text after the key name, separated by zero bytes. Bit 0 of the flags is the
 * UnsafeUserParameters setting; with bit 1 the request is taken whole as given. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	if (size < 1)
		return 0;

	const std::string input((const char *) data + 1, size - 1);
	const size_t key_end = input.find('\0'), tmpl_end = input.find('\0', key_end + 1);

	if (std::string::npos == key_end || std::string::npos == tmpl_end)
		return 0;

	const std::string conf_key = input.substr(0, key_end),
	                  tmpl = input.substr(key_end + 1, tmpl_end - key_end - 1),
	                  rest = input.substr(tmpl_end + 1);
	mvk_agent_request_t conf;
	char error[256];

	unsafe_setting = data[0] & 1;

	/* the agent keeps the template as it registers it; the row owns a copy */
	std::string command = tmpl;

	if (SUCCEED != mvk_add_user_parameter(conf_key.c_str(), &command[0], error, sizeof(error)))
	{
		mvk_free_metrics();
		return 0;
	}

	mvk_init_agent_request(&conf);

	if (SUCCEED != mvk_parse_item_key(conf_key.c_str(), &conf))
		abort();

	swap_handlers();

	const std::string name = conf.key, text = 0 != (data[0] & 2) ? rest : name + rest;

	check_request(name, tmpl, 0 != conf.nparam, text.c_str());
	mvk_free_agent_request(&conf);
	mvk_free_metrics();

	return 0;
}
