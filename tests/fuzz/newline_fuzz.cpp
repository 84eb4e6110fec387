/* Runs the line-end search of every character width over arbitrary bytes: a found line
 * end lies inside the data, the next line starts after it and not past the end, and no
 * NUL character of width 1 or 2 survives in front of the line end. */
#include "common/common.h"
#include "common/file.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *const encodings[] = {"", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};

	for (const char *encoding : encodings)
	{
		std::vector<char> buf(data, data + size);
		const char *cr, *lf;
		size_t szbyte;
		char *next = NULL;

		mvk_find_cr_lf_szbyte(encoding, &cr, &lf, &szbyte);

		char *start = buf.data(), *end = start + buf.size();
		char *eol = mvk_find_buf_newline(start, &next, end, cr, lf, szbyte);

		if (NULL == eol)
		{
			if (NULL != next)
				abort();
			continue;
		}

		if (eol < start || eol + szbyte > end || next <= eol || next > end)
			abort();

		if (0 != (size_t) (eol - start) % szbyte)
			abort();

		for (char *p = start; 2 >= szbyte && p < eol; p += szbyte)
		{
			if (0 == memcmp(p, "\0\0", szbyte))
				abort();
		}
	}

	return 0;
}
