/* Feeds arbitrary input files to the sender's line reader and line parser in every mode
 * (group, time stamps, nanoseconds, a default host, flushing): each finished request must
 * be JSON, and nothing may stay allocated after the buffer is destroyed. */
#include "common/common.h"
#include "common/str.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sender/input.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void take_request(mvk_json_t *request)
{
	mvk_json_brackets_t jp;

	if (NULL == request)
		return;

	if (SUCCEED != mvk_json_open(request->buffer, &jp))
		abort();

	mvk_json_free(request);
	mvk_free(request);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	unsigned char mode = data[0];
	FILE *in;

	/* fmemopen of zero bytes fails; an empty file is read as no line */
	if (size < 2 || NULL == (in = fmemopen((void *) (data + 1), size - 1, "r")))
		return 0;

	mvk_send_buffer_t sb;
	char *line = NULL, *error = NULL;
	size_t line_alloc = 0;
	mvk_json_t *request;
	int lineno = 0;

	sb_init(&sb, mode & 1, 0 != (mode & 2) ? "default host" : NULL, 0 != (mode & 4), 0 != (mode & 8));

	while (NULL != mvk_fgets_alloc(&line, &line_alloc, in))
	{
		int flush = 0 != (mode & 16) && 0 == lineno++ % 3;

		mvk_rtrim(line, "\r\n");

		if (SUCCEED != sb_parse_line(&sb, line, line_alloc, flush, &request, &error))
		{
			if (NULL == error || NULL != request)
				abort();

			mvk_free(error);

			/* the sender stops at the first bad line; going on exercises more lines */
			if (0 == (mode & 32))
				break;

			continue;
		}

		take_request(request);
	}

	while (NULL != (request = sb_pop(&sb)))
		take_request(request);

	sb_destroy(&sb);
	mvk_free(line);
	fclose(in);

	return 0;
}
