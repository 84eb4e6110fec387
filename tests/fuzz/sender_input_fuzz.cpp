/* Feeds arbitrary input files to the sender's line reader and line parser in every mode
 * (group, time stamps, nanoseconds, a default host, flushing). A reader of the input
 * written here from the line format (fields, quoting and escapes, the host's and the
 * numbers' widths, the checks and their messages) tells, line by line, the value the
 * parser must add or the exact reason it must refuse the line with; the requests that
 * come out must hold, as JSON, exactly those values, batch by batch, at most 250 each.
 * Nothing may stay allocated after the buffer is destroyed. */
#include "common/common.h"
#include "common/str.h"
#include "common/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sender/input.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_json.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>

// max_len: 70000 an input file whose long line passes the 64 KiB the line reader takes at once

struct value
{
	std::string host, key, text;
	bool has_clock = false, has_ns = false;
	int64_t clock = 0, ns = 0;

	bool operator==(const value &o) const
	{
		return host == o.host && key == o.key && text == o.text && has_clock == o.has_clock &&
		       has_ns == o.has_ns && clock == o.clock && ns == o.ns;
	}
};

/* One field from pos: its text (at most width - 1 bytes kept), whether bytes were
 * dropped, and where the next field starts; false for a quoted field left open or glued
 * to the next word. */
static bool field(const std::string &line, size_t *pos, size_t width, std::string *text, bool *cut)
{
	size_t p = line.find_first_not_of(" \t", *pos);
	std::string out;

	p = std::string::npos == p ? line.size() : p;

	if (p < line.size() && '"' == line[p])
	{
		const size_t close = [&]
		{
			for (size_t i = p + 1; i < line.size(); i++)
			{
				if ('\\' == line[i] && i + 1 < line.size() && std::string("\"\\n").find(line[i + 1]) != std::string::npos)
				{
					out += 'n' == line[i + 1] ? '\n' : line[i + 1];
					i++;
				}
				else if ('"' == line[i])
					return i;
				else
					out += line[i];
			}

			return std::string::npos;
		}();

		if (std::string::npos == close || (close + 1 < line.size() && ' ' != line[close + 1] && '\t' != line[close + 1]))
			return false;

		p = close + 1;
	}
	else
	{
		const size_t end = std::min(line.find_first_of(" \t", p), line.size());

		out = line.substr(p, end - p);
		p = end;
	}

	*cut = out.size() > width - 1;
	*text = out.substr(0, width - 1);
	p = line.find_first_not_of(" \t", p);
	*pos = std::string::npos == p ? line.size() : p;

	return true;
}

struct modes
{
	bool group, timestamps, ns;
	const char *default_host;
};

/* the value a line gives, or (false) the reason it is refused with */
static bool parse(const modes &m, const std::string &line, value *v, std::string *reason)
{
	size_t pos = 0;
	bool cut;
	std::string text;

	if (line.empty() || !field(line, &pos, 2048, &v->host, &cut) || v->host.empty())
	{
		*reason = "'Hostname' required";
		return false;
	}

	if ("-" == v->host)
	{
		if (NULL == m.default_host)
		{
			*reason = "'-' encountered as 'Hostname', but no default hostname was specified";
			return false;
		}

		v->host = m.default_host;
	}

	if (pos == line.size() || !field(line, &pos, SIZE_MAX, &v->key, &cut) || v->key.empty())
	{
		*reason = "'Key' required";
		return false;
	}

	for (int i = 0; m.timestamps && i < (m.ns ? 2 : 1); i++)
	{
		const std::string name = 0 == i ? "Timestamp" : "Nanoseconds";
		int64_t *out = 0 == i ? &v->clock : &v->ns;

		if (!field(line, &pos, 32, &text, &cut) || text.empty())
		{
			*reason = "'" + name + "' required";
			return false;
		}

		uint64_t n;

		if (cut || !fuzz_decimal(text, 0 == i ? INT32_MAX : 999999999, &n))
		{
			*reason = "invalid '" + name + "' value detected";
			return false;
		}

		*out = (int64_t) n;
	}

	v->has_clock = m.timestamps;
	v->has_ns = m.timestamps && m.ns;

	if (pos == line.size())
	{
		*reason = "'Key value' required";
		return false;
	}

	if ('"' != line[pos])
	{
		v->text = line.substr(pos);
		return true;
	}

	if (!field(line, &pos, SIZE_MAX, &v->text, &cut))
	{
		*reason = "'Key value' required";
		return false;
	}

	if (pos != line.size())
	{
		*reason = "too many parameters";
		return false;
	}

	return true;
}

/* the values of a request, as its JSON text holds them */
static std::vector<value> request_values(const mvk_json_t *request)
{
	mvk_json_brackets_t jp, data, row;
	std::vector<value> values;
	std::string text;

	if (SUCCEED != mvk_json_open(request->buffer, &jp) || !fuzz_json_member(&jp, "request", 0, &text) ||
	    "sender data" != text || SUCCEED != mvk_json_brackets_by_name(&jp, "data", &data))
	{
		abort();
	}

	for (const char *p = NULL; NULL != (p = mvk_json_next(&data, p));)
	{
		value v;

		if (SUCCEED != mvk_json_brackets_open(p, &row) || !fuzz_json_member(&row, "host", 0, &v.host) ||
		    !fuzz_json_member(&row, "key", 0, &v.key) || !fuzz_json_member(&row, "value", 0, &v.text))
		{
			abort();
		}

		if ((v.has_clock = fuzz_json_member(&row, "clock", 0, &text)))
			v.clock = strtoll(text.c_str(), NULL, 10);

		if ((v.has_ns = fuzz_json_member(&row, "ns", 0, &text)))
			v.ns = strtoll(text.c_str(), NULL, 10);

		values.push_back(v);
	}

	return values;
}

/* the texts as the writer puts them: invalid UTF-8 repaired */
static value written(value v)
{
	for (std::string *s : {&v.host, &v.key, &v.text})
	{
		mvk_replace_invalid_utf8(s->data());
		s->resize(strlen(s->c_str()));
	}

	return v;
}

/* A finished request must hold exactly what one batch gathered since its last request:
 * the batch of the line just read, or (null batch) any batch, for the requests left at the
 * end. Batches are kept by the host as the line gave it, before the writer repairs it. */
static void take_request(mvk_json_t *request, std::map<std::string, std::vector<value>> *batches,
                         const std::string *batch, bool check)
{
	if (NULL == request)
		return;

	const std::vector<value> values = request_values(request);

	if (check)
	{
		auto found = NULL != batch ? batches->find(*batch) : batches->begin();

		while (NULL == batch && batches->end() != found && !(found->second == values))
			found++;

		if (values.empty() || 250 < values.size() || batches->end() == found || !(found->second == values))
			abort();

		found->second.clear();
	}

	mvk_json_free(request);
	mvk_free(request);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 2)
		return 0;

	const unsigned char mode = data[0];
	const std::string content((const char *) data + 1, size - 1);
	/* a zero byte cuts what the line reader keeps of its chunk: no model for that */
	const bool check = std::string::npos == content.find('\0');
	FILE *in;

	/* fmemopen of zero bytes fails; an empty file is read as no line */
	if (NULL == (in = fmemopen((void *) (data + 1), size - 1, "r")))
		return 0;

	const modes m = {0 != (mode & 1), 0 != (mode & 4), 0 != (mode & 8), 0 != (mode & 2) ? "default host" : NULL};
	mvk_send_buffer_t sb;
	char *line = NULL, *error = NULL;
	size_t line_alloc = 0, next_line = 0;
	mvk_json_t *request;
	int lineno = 0;
	std::map<std::string, std::vector<value>> batches;

	sb_init(&sb, m.group, m.default_host, m.timestamps, m.ns);

	while (NULL != mvk_fgets_alloc(&line, &line_alloc, in))
	{
		const int flush = 0 != (mode & 16) && 0 == lineno++ % 3;
		/* the line as the file holds it, without its line ends */
		std::string expected_line;

		if (check)
		{
			const size_t end = std::min(content.find('\n', next_line), content.size());

			expected_line = content.substr(next_line, end - next_line);
			next_line = end + 1;

			while (!expected_line.empty() && '\r' == expected_line.back())
				expected_line.pop_back();
		}

		mvk_rtrim(line, "\r\n");

		if (check && expected_line != line)
			abort();

		value v;
		std::string reason;
		const bool accepted = parse(m, line, &v, &reason);

		if (SUCCEED != sb_parse_line(&sb, line, line_alloc, flush, &request, &error))
		{
			if (NULL == error || NULL != request || (check && (accepted || reason != error)))
				abort();

			mvk_free(error);

			/* the sender stops at the first bad line; going on exercises more lines */
			if (0 == (mode & 32))
				break;

			continue;
		}

		if (check && !accepted)
			abort();

		const std::string batch = m.group ? v.host : "";

		batches[batch].push_back(written(v));

		/* a request comes out when its batch is full or the input pauses, not before */
		if (check && NULL == request && (1 == flush || 250 == batches[batch].size()))
			abort();

		take_request(request, &batches, &batch, check);
	}

	while (NULL != (request = sb_pop(&sb)))
		take_request(request, &batches, NULL, check);

	for (const auto &batch : batches)
	{
		if (check && !batch.second.empty())
			abort();
	}

	sb_destroy(&sb);
	mvk_free(line);
	fclose(in);

	return 0;
}
