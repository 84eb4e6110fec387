/* Two ways into the persistent state files of log items.
 * - Arbitrary file content goes to the reader, through buffers of several sizes and as a
 *   whole text. A reader of the format written here tells what must come of it: the
 *   first line as the buffer holds it, and for the restore the position, the time and
 *   the one log file record (every field of it), or the exact reason of the refusal.
 * - A state record made from the input is written as the agent writes it after an
 *   upload and read back: every field must come back as it went out. */
#include "agentd/persistent_state.h"
#include "common/common.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_json.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

// max_len: 4096 a state file is one JSON object of one file name and a dozen numbers

static std::string dir, file;

static void remove_file(void)
{
	unlink(file.c_str());
	rmdir(dir.c_str());
}

/* state files are only read from a directory of the reader's own that no one else may
 * write to, as the agent's server directories are */
static void setup_once(void)
{
	char tmpl[] = "/tmp/fuzz_persistent.XXXXXX";

	if (!file.empty())
		return;

	if (NULL == mkdtemp(tmpl))
		abort();

	dir = tmpl;
	file = dir + "/state";
	atexit(remove_file);
}

/* what a restore gives */
struct restored
{
	bool ok = false;
	std::string error;
	/* the error's start is the reader's own, the rest the JSON error text */
	bool error_prefix = false;
	int mtime = 0;
	uint64_t processed_size = 0;
	bool has_file = false;
	mvk_logfile_t lf = {};
	std::string filename;
};

/* the numbers are read through a 64-byte buffer: a longer text is no number */
static bool member(const mvk_json_brackets_t *jp, const char *name, std::string *value)
{
	return fuzz_json_member(jp, name, 64, value);
}

static bool read_int(const mvk_json_brackets_t *jp, const char *name, int *out)
{
	std::string text;

	if (!member(jp, name, &text))
		return false;

	*out = (int) strtoll(text.c_str(), NULL, 10);

	return true;
}

static bool read_uint64(const mvk_json_brackets_t *jp, const char *name, uint64_t *out)
{
	std::string text;

	return member(jp, name, &text) && fuzz_decimal(text, UINT64_MAX, out);
}

/* exactly 32 hexadecimal digits */
static bool read_md5(const mvk_json_brackets_t *jp, const char *name, unsigned char *out)
{
	std::string text;

	if (!member(jp, name, &text) || 32 != text.size() ||
	    std::string::npos != text.find_first_not_of("0123456789abcdefABCDEF"))
	{
		return false;
	}

	for (size_t i = 0; i < 16; i++)
		out[i] = (unsigned char) strtoul(text.substr(2 * i, 2).c_str(), NULL, 16);

	return true;
}

static restored expected_restore(const std::string &text)
{
	mvk_json_brackets_t jp;
	restored r;
	int have[12];

	if (SUCCEED != mvk_json_open(text.c_str(), &jp))
	{
		r.error = "cannot parse persistent data: ";
		r.error_prefix = true;
		return r;
	}

	const bool have_mtime = read_int(&jp, "mtime", &r.mtime),
	           have_size = read_uint64(&jp, "processed_size", &r.processed_size);

	have[0] = fuzz_json_member(&jp, "filename", 0, &r.filename);
	have[1] = read_int(&jp, "seq", &r.lf.seq);
	have[2] = read_int(&jp, "incomplete", &r.lf.incomplete);
	have[3] = read_int(&jp, "copy_of", &r.lf.copy_of);
	have[4] = read_uint64(&jp, "dev", &r.lf.dev);
	have[5] = read_uint64(&jp, "ino_lo", &r.lf.ino_lo);
	have[6] = read_uint64(&jp, "ino_hi", &r.lf.ino_hi);
	have[7] = read_uint64(&jp, "size", &r.lf.size);
	have[8] = read_int(&jp, "md5_block_size", &r.lf.md5_block_size);
	have[9] = read_md5(&jp, "first_block_md5", r.lf.first_block_md5);
	have[10] = read_uint64(&jp, "last_block_offset", &r.lf.last_block_offset);
	have[11] = read_md5(&jp, "last_block_md5", r.lf.last_block_md5);

	if (!have_mtime || !have_size)
	{
		r.error = "corrupted data: 'mtime' or 'processed_size' attribute missing";
		return r;
	}

	int present = 0;

	for (int h : have)
		present += h;

	if (0 != present && 12 != present)
	{
		static const char *const names[] = {
		    "filename", "seq",  "incomplete",     "copy_of",         "dev",               "ino_lo",
		    "ino_hi",   "size", "md5_block_size", "first_block_md5", "last_block_offset", "last_block_md5",
		};

		r.error = "present/missing attributes:";

		for (int i = 0; i < 12; i++)
			r.error += std::string(" ") + names[i] + ":" + std::to_string(have[i]);

		return r;
	}

	r.ok = true;
	r.has_file = 12 == present;

	return r;
}

static void compare(const restored &want, const char *text)
{
	mvk_logfile_t *logfiles = NULL;
	int logfiles_num = 0, mtime = 0;
	uint64_t processed_size = 0;
	char *error = NULL;

	if (SUCCEED == mvk_restore_file_details(text, &logfiles, &logfiles_num, &processed_size, &mtime, &error))
	{
		if (!want.ok || NULL != error || want.mtime != mtime || want.processed_size != processed_size ||
		    (want.has_file ? 1 : 0) != logfiles_num || (NULL != logfiles) != want.has_file)
		{
			abort();
		}

		if (want.has_file)
		{
			const mvk_logfile_t &got = logfiles[0], &lf = want.lf;

			if (NULL == got.filename || want.filename != got.filename || want.mtime != got.mtime ||
			    lf.seq != got.seq || 0 != got.retry || lf.incomplete != got.incomplete ||
			    lf.copy_of != got.copy_of || lf.dev != got.dev || lf.ino_lo != got.ino_lo ||
			    lf.ino_hi != got.ino_hi || lf.size != got.size || want.processed_size != got.processed_size ||
			    lf.md5_block_size != got.md5_block_size || lf.last_block_offset != got.last_block_offset ||
			    0 != memcmp(lf.first_block_md5, got.first_block_md5, sizeof(lf.first_block_md5)) ||
			    0 != memcmp(lf.last_block_md5, got.last_block_md5, sizeof(lf.last_block_md5)))
			{
				abort();
			}
		}
	}
	else if (want.ok || NULL == error || 0 != logfiles_num || NULL != logfiles ||
	         (want.error_prefix ? 0 != strncmp(error, want.error.c_str(), want.error.size()) : want.error != error))
	{
		abort();
	}

	for (int i = 0; i < logfiles_num; i++)
		mvk_free(logfiles[i].filename);

	mvk_free(logfiles);
	mvk_free(error);
}

static void write_content(const uint8_t *data, size_t size)
{
	FILE *f = fopen(file.c_str(), "w");

	if (NULL == f || size != fwrite(data, 1, size, f) || 0 != fclose(f))
		abort();
}

static void check_file_content(const uint8_t *data, size_t size)
{
	const std::string content((const char *) data, size);

	write_content(data, size);

	for (size_t buf_size : {(size_t) 1, (size_t) 17, (size_t) 2048, (size_t) 4096})
	{
		char *buf = (char *) mvk_malloc(NULL, buf_size), *error = NULL;
		/* the first line, as much of it as the buffer holds, up to a zero byte, CR or LF */
		const size_t lf = content.find('\n');
		std::string line = content.substr(0, std::min(buf_size - 1, std::string::npos == lf ? size : lf + 1));

		line = line.substr(0, strcspn(line.c_str(), "\r\n"));

		/* a buffer of one byte holds no byte of the line: read or not, it stays empty */
		if (SUCCEED == mvk_read_persistent_file(file.c_str(), buf, buf_size, &error))
		{
			if (NULL != error || (0 == size && 1 != buf_size) || line != buf)
				abort();

			compare(expected_restore(buf), buf);
		}
		else if (NULL == error || 0 != size)
			abort();

		mvk_free(error);
		mvk_free(buf);
	}

	const std::string text = content.c_str();

	compare(expected_restore(text), text.c_str());
}

/* the bytes of the input as numbers, zero past its end */
static uint64_t take(const uint8_t **p, const uint8_t *end, size_t width)
{
	uint64_t v = 0;

	for (size_t i = 0; i < width; i++)
		v |= (uint64_t) (*p < end ? *(*p)++ : 0) << (8 * i);

	return v;
}

/* Writes a state record and reads it back: what restores must be what was written. */
static void check_round_trip(const uint8_t *data, size_t size)
{
	const uint8_t *p = data, *end = data + size;
	const bool with_file = 0 != (take(&p, end, 1) & 1);
	mvk_pre_persistent_t rec = {};

	rec.mtime = (int) take(&p, end, 4);
	rec.processed_size = take(&p, end, 8);
	rec.seq = (int) take(&p, end, 4);
	rec.incomplete = (int) take(&p, end, 4);
	rec.copy_of = (int) take(&p, end, 4);
	rec.dev = take(&p, end, 8);
	rec.ino_lo = take(&p, end, 8);
	rec.ino_hi = take(&p, end, 8);
	rec.size = take(&p, end, 8);
	rec.md5_block_size = (int) take(&p, end, 4);
	rec.last_block_offset = take(&p, end, 8);

	for (unsigned char &b : rec.first_block_md5)
		b = (unsigned char) take(&p, end, 1);

	for (unsigned char &b : rec.last_block_md5)
		b = (unsigned char) take(&p, end, 1);

	/* a log file's name is bytes, not text: it must come back byte for byte, valid UTF-8
	 * or not, or the file would not be found again */
	const std::string name((const char *) p, strnlen((const char *) p, (size_t) (end - p)));

	rec.filename = with_file ? mvk_strdup(NULL, name.c_str()) : NULL;
	rec.persistent_file_name = mvk_strdup(NULL, file.c_str());

	mvk_vector_pre_persistent_t vec;

	mvk_vector_pre_persistent_create(&vec);
	mvk_vector_pre_persistent_append(&vec, rec);
	unlink(file.c_str());
	mvk_write_persistent_files(&vec);
	mvk_clean_pre_persistent_elements(&vec);
	mvk_vector_pre_persistent_destroy(&vec);

	char *buf = (char *) mvk_malloc(NULL, 65536), *error = NULL;

	if (SUCCEED != mvk_read_persistent_file(file.c_str(), buf, 65536, &error))
		abort();

	restored want;

	want.ok = true;
	want.mtime = rec.mtime;
	want.processed_size = rec.processed_size;
	want.has_file = with_file;
	want.filename = name;
	want.lf.seq = rec.seq;
	want.lf.incomplete = rec.incomplete;
	want.lf.copy_of = rec.copy_of;
	want.lf.dev = rec.dev;
	want.lf.ino_lo = rec.ino_lo;
	want.lf.ino_hi = rec.ino_hi;
	want.lf.size = rec.size;
	want.lf.md5_block_size = rec.md5_block_size;
	want.lf.last_block_offset = rec.last_block_offset;
	memcpy(want.lf.first_block_md5, rec.first_block_md5, sizeof(rec.first_block_md5));
	memcpy(want.lf.last_block_md5, rec.last_block_md5, sizeof(rec.last_block_md5));

	compare(want, buf);
	mvk_free(buf);
}

/* Input: a mode byte, then with bit 0 a state record (a flag byte, the numbers in the
 * order of the record, the two digests and the file name), else the file's content. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	if (size < 1)
		return 0;

	if (0 != (data[0] & 1))
		check_round_trip(data + 1, size - 1);
	else
		check_file_content(data + 1, size - 1);

	return 0;
}
