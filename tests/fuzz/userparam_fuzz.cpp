/* Feeds an arbitrary user parameter (its configured key and command template) and
 * arbitrary requests for it to the registration and the agent's check entry. The rows'
 * handlers are swapped for one that records the command it was given, so nothing runs.
 * What each request must give is known apart from the agent's code:
 * - a reference built here expands the template by splitting it at "$$" and then at
 *   "$", a road the agent's one left-to-right scan never takes;
 * - a second row holds the template with every "$" doubled, whose command is the
 *   template itself whatever the parameters, and which never refuses a parameter;
 * - in the structured form the parameters are chosen first and the request text is
 *   quoted from them, so what the command must hold does not come from the key parser;
 * - every request runs with UnsafeUserParameters 0 and 1: with 0 a referenced parameter
 *   holding one of the shell characters is refused with the whole fixed message, and
 *   with 1 it gets through. */
#include "common/common.h"
#include "metrics/execute_check.h"
#include "metrics/registry.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "metrics/sysinfo_config.h"
#include "metrics/userparam.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <set>
#include <string>
#include <vector>

// max_len: 4096 a UserParameter line is at most 2048 bytes, and so about is a request for it

/* what a parameter may not hold while UnsafeUserParameters is 0, and how a refusal reads */
static const std::string shell_chars("\\'\"`*?[]{}~$!&;()<>|#@\n", 23);
static const char refusal[] = "Special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, "
                              "|, #, @, 0x0a\" are not allowed in the parameters.";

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
	if (1 != request->nparam || NULL == request->params[0] || 3 != request->timeout)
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

static std::vector<std::string> split(const std::string &text, const std::string &separator)
{
	std::vector<std::string> pieces;
	size_t start = 0, at;

	while (std::string::npos != (at = text.find(separator, start)))
	{
		pieces.push_back(text.substr(start, at - start));
		start = at + separator.size();
	}

	pieces.push_back(text.substr(start));

	return pieces;
}

/* One piece of a template between two "$$": each "$" in it starts a reference, and only
 * the very end of the template can leave a "$" with nothing after it. */
static std::string expand_piece(const std::string &tmpl, const std::string &piece, bool last,
                                const std::vector<std::string> &params, std::set<size_t> *referenced)
{
	const std::vector<std::string> parts = split(piece, "$");
	std::string out = parts[0];

	for (size_t i = 1; i < parts.size(); i++)
	{
		const std::string &part = parts[i];

		if (part.empty())
		{
			/* "$$" was cut away before: an empty part is the template's last "$" */
			if (!last || i + 1 != parts.size())
				abort();

			out += '$';
			continue;
		}

		const char c = part[0];

		if ('0' == c)
			out += tmpl;
		else if ('1' <= c && c <= '9')
		{
			const size_t n = (size_t) (c - '0');

			if (n <= params.size())
			{
				out += params[n - 1];
				referenced->insert(n);
			}
		}
		else
		{
			out += '$';
			out += c;
		}

		out += part.substr(1);
	}

	return out;
}

/* the command a template gives for these parameters, and which of them it takes */
static std::string expand(const std::string &tmpl, const std::vector<std::string> &params,
                          std::set<size_t> *referenced)
{
	const std::vector<std::string> pieces = split(tmpl, "$$");
	std::string out;

	for (size_t i = 0; i < pieces.size(); i++)
	{
		if (0 != i)
			out += '$';

		out += expand_piece(tmpl, pieces[i], i + 1 == pieces.size(), params, referenced);
	}

	return out;
}

static std::string double_dollars(const std::string &tmpl)
{
	std::string out;

	for (char c : tmpl)
		out += '$' == c ? std::string("$$") : std::string(1, c);

	return out;
}

/* one parameter as a request writes it; false when no spelling gives it back */
static bool quote_param(const std::string &param, std::string *out)
{
	if (!param.empty() && '\\' == param.back())
	{
		/* a quoted text cannot end in a backslash: only the bare spelling is left */
		if (std::string::npos != param.find_first_of(",]") || ' ' == param[0] || '"' == param[0] ||
		    '[' == param[0])
		{
			return false;
		}

		*out = param;
		return true;
	}

	*out = "\"";

	for (char c : param)
		*out += '"' == c ? std::string("\\\"") : std::string(1, c);

	*out += '"';

	return true;
}

struct row
{
	std::string name, tmpl;
	bool with_params, dollars_doubled;
	/* the template this row was made from, the one the doubled row must give back */
	const std::string *original;
};

/* what the check must give: a handed command, or a refusal with its message */
struct outcome
{
	bool runs;
	std::string text;
};

static outcome expected_outcome(const row &r, bool bare, const std::vector<std::string> &params, int unsafe)
{
	if (!r.with_params)
	{
		if (!bare)
			return {false, "Item does not allow parameters."};

		return {true, r.tmpl};
	}

	if (r.dollars_doubled)
		return {true, *r.original};

	std::set<size_t> referenced;
	const std::string command = expand(r.tmpl, params, &referenced);

	for (size_t n : referenced)
	{
		if (0 == unsafe && std::string::npos != params[n - 1].find_first_of(shell_chars))
			return {false, refusal};
	}

	return {true, command};
}

static void run_check(const std::string &text, const outcome &want)
{
	mvk_agent_result_t result;

	handler_calls = 0;
	mvk_init_agent_result(&result);

	const int ret = mvk_execute_agent_check(text.c_str(), CHECK_WITH_ALIAS, &result, 0);
	char **message = GET_MSG_RESULT(&result);

	if (want.runs)
	{
		if (SUCCEED != ret || 1 != handler_calls || handed_command != want.text || NULL == result.text ||
		    0 != strcmp(result.text, "recorded"))
		{
			abort();
		}
	}
	else if (NOTSUPPORTED != ret || 0 != handler_calls || NULL == message || want.text != *message)
		abort();

	mvk_free_agent_result(&result);
}

/* a request whose parameters were chosen first: the text is quoted from them */
static void check_structured(const std::vector<row> &rows, bool bare, const std::vector<std::string> &params)
{
	std::string list;

	for (size_t i = 0; i < params.size(); i++)
	{
		std::string quoted;

		if (!quote_param(params[i], &quoted))
			return;

		list += (0 == i ? "" : ",") + quoted;
	}

	for (const row &r : rows)
	{
		const std::string text = bare ? r.name : r.name + "[" + list + "]";

		for (int unsafe = 0; unsafe < 2; unsafe++)
		{
			unsafe_setting = unsafe;
			run_check(text, expected_outcome(r, bare, params, unsafe));
		}
	}
}

/* a request text as a peer may write it: its parameters are the key parser's business */
static void check_raw(const std::vector<row> &rows, const std::string &text)
{
	mvk_agent_request_t request;
	const row *target = NULL;

	mvk_init_agent_request(&request);

	const bool parsed = SUCCEED == mvk_parse_item_key(text.c_str(), &request);

	for (const row &r : rows)
	{
		if (parsed && r.name == request.key)
			target = &r;
	}

	for (int unsafe = 0; unsafe < 2; unsafe++)
	{
		unsafe_setting = unsafe;

		if (!parsed)
			run_check(text, {false, "Invalid item key format."});
		else if (NULL == target)
			run_check(text, {false, "Unsupported item key."});
		else
		{
			const std::vector<std::string> params(request.params, request.params + request.nparam);

			run_check(text, expected_outcome(*target, 0 == request.nparam, params, unsafe));
		}
	}

	mvk_free_agent_request(&request);
}

static bool is_key_name(const std::string &name)
{
	if (name.empty())
		return false;

	for (unsigned char c : name)
	{
		if (!fuzz_is_key_char(c))
			return false;
	}

	return true;
}

static bool add_row(const std::string &key, const std::string &tmpl, int want, const char *want_error)
{
	char error[256];
	/* the registry keeps a copy: the text handed over is gone before any check */
	std::string command = tmpl;

	if (want != mvk_add_user_parameter(key.c_str(), &command[0], error, sizeof(error)) ||
	    (SUCCEED != want && 0 != strcmp(error, want_error)))
	{
		abort();
	}

	return SUCCEED == want;
}

/* Input: a flags byte, then the configured key, the command template and the requests,
 * the three separated by zero bytes and the requests by 0x01 bytes. With flag bit 0 a
 * request is its parameters, each ended by a zero byte (nothing at all is the bare key);
 * otherwise it is a text after the key name, or with bit 1 the whole key. */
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
	                  tmpl = input.substr(key_end + 1, tmpl_end - key_end - 1);
	const bool with_params = 3 < conf_key.size() && 0 == conf_key.compare(conf_key.size() - 3, 3, "[*]");
	const std::string name = with_params ? conf_key.substr(0, conf_key.size() - 3) : conf_key;

	/* a plain key name, or one followed by exactly "[*]"; nothing else registers */
	if (!add_row(conf_key, tmpl, is_key_name(name) ? SUCCEED : FAIL, "syntax error"))
		return 0;

	const std::string doubled_name = name + ".doubled";
	const std::vector<row> rows = {
	    {name, tmpl, with_params, false, &tmpl},
	    {doubled_name, double_dollars(tmpl), with_params, true, &tmpl},
	};

	add_row(doubled_name + (with_params ? "[*]" : ""), rows[1].tmpl, SUCCEED, NULL);
	add_row(conf_key, tmpl, FAIL, ("key \"" + name + "\" already exists").c_str());
	swap_handlers();

	for (const std::string &request : split(input.substr(tmpl_end + 1), "\x01"))
	{
		if (0 != (data[0] & 1))
		{
			std::vector<std::string> params;

			/* a zero byte ends a parameter: nothing after the last one is no parameter */
			if (!request.empty())
				params = split(request, std::string(1, '\0'));

			if (!request.empty() && '\0' == request.back())
				params.pop_back();

			check_structured(rows, request.empty(), params);
		}
		else
			check_raw(rows, 0 != (data[0] & 2) ? request : name + request);
	}

	mvk_free_metrics();

	return 0;
}
