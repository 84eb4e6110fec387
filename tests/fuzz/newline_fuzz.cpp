/* Runs the line-end search of every character width over arbitrary bytes. A search
 * written here from the line-end rules (LF, CR, CR LF, whole characters of the width,
 * zero characters masked on the way) tells where the first line end lies, where the next
 * line starts and what the bytes up to there must look like afterwards; the real search
 * must agree byte for byte. The encoding names map to the line-end bytes of their row,
 * whatever their case. */
#include "common/common.h"
#include "common/file.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <vector>

// max_len: 4096 a buffer of the log reader holds a few records of any width

struct row
{
	const char *names[8];
	const char *cr, *lf;
	size_t width;
};

static const row rows[] = {
    {{"UNICODE", "UNICODELITTLE", "UTF-16", "UTF-16LE", "UTF16", "UTF16LE", "UCS-2", "UCS-2LE"}, "\r\0", "\n\0", 2},
    {{"UNICODEBIG", "UNICODEFFFE", "UTF-16BE", "UTF16BE", "UCS-2BE"}, "\0\r", "\0\n", 2},
    {{"UTF-32", "UTF-32LE", "UTF32", "UTF32LE"}, "\r\0\0\0", "\n\0\0\0", 4},
    {{"UTF-32BE", "UTF32BE"}, "\0\0\0\r", "\0\0\0\n", 4},
};

/* every name of the table, in the case given and in lower case, and some that are none */
static void check_table(void)
{
	for (const row &r : rows)
	{
		for (const char *name : r.names)
		{
			if (NULL == name)
				continue;

			std::string lower(name);

			for (char &c : lower)
				c = (char) tolower((unsigned char) c);

			for (const std::string &spelling : {std::string(name), lower})
			{
				const char *cr, *lf;
				size_t width;

				mvk_find_cr_lf_szbyte(spelling.c_str(), &cr, &lf, &width);

				if (r.width != width || 0 != memcmp(r.cr, cr, width) || 0 != memcmp(r.lf, lf, width))
					abort();
			}
		}
	}

	for (const char *name : {"", "UTF-8", "ISO-8859-1", "UTF-16X", "UTF-3", "UCS-4"})
	{
		const char *cr, *lf;
		size_t width;

		mvk_find_cr_lf_szbyte(name, &cr, &lf, &width);

		if (1 != width || '\r' != *cr || '\n' != *lf)
			abort();
	}
}

/* the first line end in buf: its offset and the next line's, -1 for none; zero characters
 * before it are masked as the search meets them */
static long model(std::vector<char> *buf, const char *cr, const char *lf, size_t width, long *next)
{
	const size_t size = buf->size();
	char *b = buf->data();

	for (size_t p = 0; p + width <= size; p += width)
	{
		if (1 == width && '\0' == b[p])
			b[p] = '?';
		else if (2 == width && '\0' == b[p] && '\0' == b[p + 1])
			b[p + ('\0' == cr[0] ? 1 : 0)] = '?';

		if (0 == memcmp(b + p, lf, width))
		{
			*next = (long) (p + width);
			return (long) p;
		}

		if (0 == memcmp(b + p, cr, width))
		{
			*next = (long) (p + width + width <= size && 0 == memcmp(b + p + width, lf, width) ? p + 2 * width : p + width);
			return (long) p;
		}
	}

	return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

	static bool table_checked = false;
	static const char *const encodings[] = {"", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};

	if (!table_checked)
	{
		check_table();
		table_checked = true;
	}

	for (const char *encoding : encodings)
	{
		std::vector<char> buf(data, data + size), want(data, data + size);
		const char *cr, *lf;
		size_t szbyte;
		char *next = NULL;
		long want_next = -1;

		mvk_find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

		char *start = buf.data(), *end = start + buf.size();
		char *eol = mvk_find_buf_newline(start, &next, end, cr, lf, szbyte);
		const long want_eol = model(&want, cr, lf, szbyte, &want_next);

		if ((NULL == eol ? -1 : eol - start) != want_eol || (NULL == eol ? NULL != next : next - start != want_next))
			abort();

		/* what the search passed over is masked the same way; what it never reached stays */
		if (buf != want)
			abort();
	}

	return 0;
}
