/* Feeds arbitrary file content, in an encoding chosen by the first input byte, to the log
 * reader: records cut at the line ends of that encoding, converted, matched and handed
 * on, over one or two checks, with the file grown between them. A plain reader written
 * here, which cuts the file anew from every record's start, gives the values, the
 * position, the budgets, the incomplete-record mark and whether a refused value ended the
 * read, all of which the reader must arrive at; on top, positions never pass the file,
 * and a record converted from an encoding other than UTF-8 itself is valid UTF-8 of
 * bounded length.
 * Content may be preceded by a filler that brings it to the end of the reader's block,
 * so records, characters and CR LF pairs are cut there and over-long records occur. */
#include "agentd/active_items.h"
#include "agentd/logfile_list.h"
#include "agentd/logfile_read.h"
#include "agentd/result_buffer.h"
#include "common/common.h"
#include "common/file.h"
#include "common/utf8.h"
#include "regexp/expression.h"
#include "tests/fuzz/fuzz_common.h"

#include <sys/mman.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <string>
#include <unistd.h>
#include <vector>

// max_len: 4096 the filler takes records across the 256 KiB block, so the content stays short

#define BLOCK MVK_LOG_READ_BUF_SIZE

/* the names a log item may give, in several spellings, and some the converter lacks */
static const char *const encodings[] = {
    "",         "UTF-8",  "utf8",    "ISO-8859-1", "CP1251",  "UTF-16LE",
    "UTF-16BE", "UTF-16", "UNICODE", "UNICODEBIG", "UCS-2",   "UTF-32LE",
    "UTF-32BE", "UTF-32", "UTF32BE", "SHIFT_JIS",  "GB18030", "NO-SUCH-ENCODING",
};

/* pattern and output template: literal prefixes take the reader's search through the
 * block, the others go to the matcher for every record */
static const struct
{
	const char *pattern, *output;
} matches[] = {
    {"", ""}, {"error", ""}, {"err(or)? ([0-9]+)", "\\2 \\0"}, {"^[a-z]+$", ""}, {"\\.$", "<\\0>"},
};

static const int analyse_budgets[] = {1000, 3, 1, 0}, send_budgets[] = {100, 2};
/* the result buffer refuses every value after this many, -1 never */
static const int accept_limits[] = {-1, -1, 0, 2};

struct value
{
	std::string text;
	uint64_t record_end;

	bool operator==(const value &other) const
	{
		return text == other.text && record_end == other.record_end;
	}
};

/* the item state a check starts from and leaves behind */
struct item
{
	uint64_t position = 0;
	int big_rec = 0, p_count = 0, s_count = 0, accepted = 0, accept_limit = -1, incomplete = 0;
	/* the check ran out of file rather than of budget or of room for values; the
	 * result buffer refused a value, which the reader must say */
	bool failed = false, at_eof = false, refused = false;
	std::vector<value> values;
};

struct input
{
	const char *encoding, *pattern, *output;
	unsigned char flags;
	size_t szbyte;
	bool big_endian;
};

/* The log file lives in memory and is opened by the reader through its name under
 * /proc: a file system file would be flushed at every rewrite of a whole block. */
static int memfd = -1;
static std::string file;
static mvk_vector_expression_t regexps;
static item *current;

static void remove_file(void)
{
	close(memfd);
	mvk_vector_expression_destroy(&regexps);
}

static void setup_once(void)
{
	if (-1 != memfd)
		return;

	if (-1 == (memfd = memfd_create("fuzz_logfile_records", MFD_CLOEXEC)))
		abort();

	file = "/proc/self/fd/" + std::to_string(memfd);
	mvk_vector_expression_create(&regexps);
	atexit(remove_file);
}

static int store_value(mvk_vector_addr_ptr_t *addrs, uint64_t itemid, const char *host, const char *key,
                       const char *text, unsigned char state, const uint64_t *lastlogsize, const int *mtime,
                       const uint64_t *timestamp, const char *source, const uint16_t *severity,
                       const uint64_t *eventid, unsigned char flags, const mvk_config_tls_t *config_tls,
                       int timeout, const char *source_ip, int buffer_send, int buffer_size)
{
	MVK_UNUSED(addrs);
	MVK_UNUSED(itemid);
	MVK_UNUSED(host);
	MVK_UNUSED(key);
	MVK_UNUSED(state);
	MVK_UNUSED(mtime);
	MVK_UNUSED(timestamp);
	MVK_UNUSED(source);
	MVK_UNUSED(severity);
	MVK_UNUSED(eventid);
	MVK_UNUSED(flags);
	MVK_UNUSED(config_tls);
	MVK_UNUSED(timeout);
	MVK_UNUSED(source_ip);
	MVK_UNUSED(buffer_send);
	MVK_UNUSED(buffer_size);

	if (current->accepted == current->accept_limit)
		return FAIL;

	current->accepted++;
	current->values.push_back({text, *lastlogsize});

	return SUCCEED;
}

/* the file holds the first len bytes of the content; from is where it grew from */
static void write_file(const std::string &content, size_t from, size_t len)
{
	if ((0 == from && 0 != ftruncate(memfd, 0)) ||
	    (ssize_t) (len - from) != pwrite(memfd, content.data() + from, len - from, (off_t) from))
	{
		abort();
	}
}

/* one check of the real reader from the item's position */
static void read_check(const input &in, item *it)
{
	mvk_logfile_t logfile = {};
	uint64_t lastlogsize = 0, lastlogsize_sent = 0, processed = 0;
	int mtime = 0, mtime_sent = 0;
	unsigned char skip_old_data = 1;
	char *err = NULL, name[] = "log[/tmp/app.log]";

	logfile.filename = &file[0];
	logfile.copy_of = -1;
	current = it;

	int ret = process_log(in.flags, &logfile, &lastlogsize, &mtime, &lastlogsize_sent, &mtime_sent,
	                      &skip_old_data, &it->big_rec, in.encoding, &regexps, in.pattern, in.output,
	                      &it->p_count, &it->s_count, store_value, NULL, "host", name, 7, NULL, 3, NULL,
	                      0, 100, &processed, it->position, NULL, NULL, &err);

	if ((FAIL != ret) != (NULL == err) || 0 != skip_old_data || lastlogsize < it->position)
		abort();

	if (FAIL != ret && processed != lastlogsize - it->position)
		abort();

	it->failed = FAIL == ret;
	it->refused = MVK_LOG_VALUE_REFUSED == ret;
	it->position = lastlogsize;
	it->incomplete = logfile.incomplete;
	mvk_free(err);
}

/* the line end at p in units of the encoding, and the position after it: the LF of a
 * CR LF is looked for up to the file's end, past the block the CR was found in */
static bool line_end_at(const input &in, const std::string &data, size_t p, size_t file_size, size_t *next)
{
	auto unit_is = [&](size_t at, char c)
	{
		for (size_t i = 0; i < in.szbyte; i++)
		{
			const bool low = in.big_endian ? i + 1 == in.szbyte : 0 == i;

			if (data[at + i] != (low ? c : '\0'))
				return false;
		}

		return true;
	};

	if (unit_is(p, '\n'))
	{
		*next = p + in.szbyte;
		return true;
	}

	if (!unit_is(p, '\r'))
		return false;

	*next = p + 2 * in.szbyte <= file_size && unit_is(p + in.szbyte, '\n') ? p + 2 * in.szbyte
	                                                                       : p + in.szbyte;

	return true;
}

/* The first line end at or after p in [p, end), found through the bytes a line end
 * holds; false when there is none. */
static bool find_line_end(const input &in, const std::string &data, size_t p, size_t end, size_t file_size,
                          size_t *at, size_t *next)
{
	const size_t start = p;

	while (p < end)
	{
		const char *lf = (const char *) memchr(&data[p], '\n', end - p),
		           *cr = (const char *) memchr(&data[p], '\r', end - p);
		const char *hit = NULL == lf || (NULL != cr && cr < lf) ? cr : lf;

		if (NULL == hit)
			return false;

		const size_t b = (size_t) (hit - data.data()),
		             unit = start + (b - start) / in.szbyte * in.szbyte;

		if (unit + in.szbyte <= end && line_end_at(in, data, unit, file_size, next))
		{
			*at = unit;
			return true;
		}

		p = b + 1;
	}

	return false;
}

/* the record's bytes as the reader leaves them: zero characters of one and two bytes are
 * masked so that string handling does not stop inside the record */
static const std::string &masked(const input &in, const std::string &data, size_t start, size_t end)
{
	/* kept from run to run: records of a whole block are common */
	static std::string out;
	static const char zero[2] = {'\0', '\0'};

	out.assign(data, start, end - start);

	if (1 == in.szbyte)
	{
		for (char *z = &out[0];
		     NULL != (z = (char *) memchr(z, '\0', out.size() - (size_t) (z - &out[0])));)
			*z = '?';
	}
	else if (2 == in.szbyte)
	{
		for (size_t i = 0; i + 2 <= out.size();)
		{
			const char *z = (const char *) memmem(&out[i], out.size() - i, zero, 2);

			if (NULL == z)
				break;

			i = (size_t) (z - out.data());

			if (0 != i % 2)
			{
				i++;
				continue;
			}

			out[i + (in.big_endian ? 1 : 0)] = '?';
			i += 2;
		}
	}

	return out;
}

static bool is_utf8_name(const char *encoding)
{
	return 0 == strcasecmp(encoding, "UTF-8") || 0 == strcasecmp(encoding, "UTF8");
}

/* matches one record as the reader must; false when the check ends at it */
static bool model_record(const input &in, const std::string &bytes, uint64_t record_end, item *it)
{
	std::string converted_text;
	const std::string *text = &bytes;
	char *out = NULL, *err = NULL;
	const bool count = 0 != (in.flags & MVK_METRIC_FLAG_LOG_COUNT);

	if ('\0' != *in.encoding)
	{
		char *converted = mvk_convert_to_utf8(bytes.data(), bytes.size(), in.encoding, &err);

		if (NULL == converted)
		{
			mvk_free(err);
			it->failed = true;
			return false;
		}

		converted_text = converted;
		text = &converted_text;
		mvk_free(converted);

		/* at most three bytes for each one read; valid UTF-8 but from UTF-8 itself,
		 * whose decoder passes code points above U+10FFFF through (the result buffer
		 * repairs every log value anyway) */
		if (text->size() > 3 * (size_t) BLOCK ||
		    (!is_utf8_name(in.encoding) && SUCCEED != mvk_is_utf8(text->c_str())))
			abort();
	}

	int rc = mvk_regexp_sub_ex2(&regexps, text->c_str(), in.pattern, 1, count ? NULL : in.output,
	                            count ? NULL : &out, &err);
	bool go_on = true;

	if (-1 == rc)
	{
		it->failed = true;
		go_on = false;
	}
	else if (1 == rc && count)
		it->s_count--;
	else if (1 == rc && it->accepted == it->accept_limit)
	{
		it->refused = true;
		go_on = false;
	}
	else if (1 == rc)
	{
		it->accepted++;
		it->s_count--;
		it->values.push_back({out, record_end});
	}

	mvk_free(out);
	mvk_free(err);

	if (go_on)
		it->p_count--;

	return go_on;
}

/* One check of the plain reader: every record is cut from a block read at its own
 * start, which is where the real reader's result must not differ from. */
static void model_check(const input &in, const std::string &data, size_t file_size, item *it)
{
	it->failed = false;
	it->at_eof = false;
	it->refused = false;
	it->incomplete = 0;

	while (0 < it->p_count && 0 < it->s_count)
	{
		const size_t start = (size_t) it->position, end = std::min(file_size, start + BLOCK);
		size_t p = 0, next = 0;

		if (!find_line_end(in, data, start, end, file_size, &p, &next))
		{
			/* a partial record waits; the middle of an over-long one is passed over */
			if (end - start < BLOCK)
			{
				it->incomplete = start < file_size ? 1 : it->incomplete;
				it->at_eof = true;
				return;
			}

			it->incomplete = 1;

			if (0 == it->big_rec)
			{
				if (!model_record(in, masked(in, data, start, end), end, it))
					return;

				it->big_rec = 1;
			}

			it->position = end;
			continue;
		}

		it->incomplete = 0;

		if (0 != it->big_rec)
		{
			it->big_rec = 0;
			it->position = next;
			continue;
		}

		if (!model_record(in, masked(in, data, start, p), next, it))
			return;

		it->position = next;
	}
}

static void compare(const item &real, const item &model, size_t file_size)
{
	if (real.position > file_size || real.failed != model.failed || real.refused != model.refused ||
	    real.position != model.position || real.big_rec != model.big_rec ||
	    real.p_count != model.p_count || real.s_count != model.s_count ||
	    !(real.values == model.values) || (model.at_eof && real.incomplete != model.incomplete))
	{
		abort();
	}
}

/* Input: encoding and pattern, options, filler length, then the content. Options: bits 0-1 the
 * analyse budget, bit 2 the send budget, bits 3-4 the result buffer's limit, bit 5 the
 * count form, bit 6 a filler of a full block, bit 7 a second check after the file grew
 * to the whole content (the first check sees its first half). */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	if (size < 4)
		return 0;

	input in;
	const char *cr, *lf;
	const unsigned char options = data[1];

	in.encoding = encodings[data[0] % (sizeof(encodings) / sizeof(encodings[0]))];
	in.pattern = matches[(data[0] / 32) % (sizeof(matches) / sizeof(matches[0]))].pattern;
	in.output = matches[(data[0] / 32) % (sizeof(matches) / sizeof(matches[0]))].output;
	in.flags = 0 != (options & 0x20) ? MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_LOG_COUNT
	                                 : MVK_METRIC_FLAG_LOG_LOG;
	mvk_find_cr_lf_szbyte(in.encoding, &cr, &lf, &in.szbyte);
	in.big_endian = '\0' == cr[0];

	/* kept from run to run, as a block of filler letters for each width */
	static std::string content, fillers[2][5];

	content.clear();

	/* a filler record of plain letters ends (or, with an odd length byte, does not end)
	 * just before the block's end, so that the content crosses it */
	if (0 != (options & 0x40))
	{
		const size_t units = BLOCK / in.szbyte - data[2] / 2, low = in.big_endian ? in.szbyte - 1 : 0;

		std::string &block = fillers[in.big_endian ? 1 : 0][in.szbyte];

		if (block.empty())
		{
			block.assign(BLOCK, '\0');

			for (size_t u = low; u < BLOCK; u += in.szbyte)
				block[u] = 'a';
		}

		content.assign(block, 0, units * in.szbyte);

		if (0 == (data[2] & 1))
			content[content.size() - in.szbyte + low] = '\n';
	}

	const size_t filler = content.size();

	content.append((const char *) data + 3, size - 3);

	item real, model;

	real.p_count = model.p_count = analyse_budgets[options & 3];
	real.s_count = model.s_count = send_budgets[(options >> 2) & 1];
	real.accept_limit = model.accept_limit = accept_limits[(options >> 3) & 3];

	const size_t first_size = 0 != (options & 0x80) ? filler + (size - 3) / 2 : content.size();
	write_file(content, 0, first_size);
	read_check(in, &real);
	model_check(in, content, first_size, &model);
	compare(real, model, first_size);

	if (0 != (options & 0x80) && !real.failed)
	{
		write_file(content, first_size, content.size());
		real.p_count = model.p_count = analyse_budgets[options & 3];
		real.s_count = model.s_count = send_budgets[(options >> 2) & 1];
		read_check(in, &real);
		model_check(in, content, content.size(), &model);
		compare(real, model, content.size());
	}

	return 0;
}
