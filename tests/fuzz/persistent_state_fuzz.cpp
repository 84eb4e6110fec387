/* Feeds arbitrary file content to the persistent state reader, through a file read with
 * buffers of several sizes and as a whole text: a restored record is complete, and what
 * it holds is freed by the caller alone. */
#include "agentd/persistent_state.h"
#include "common/common.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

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

static void restore(const char *text)
{
	mvk_logfile_t *logfiles = NULL;
	int logfiles_num = 0, mtime = 0;
	uint64_t processed_size = 0;
	char *error = NULL;

	if (SUCCEED ==
	    mvk_restore_file_details(text, &logfiles, &logfiles_num, &processed_size, &mtime, &error))
	{
		if (NULL != error ||
		    (0 != logfiles_num && (1 != logfiles_num || NULL == logfiles[0].filename)))
			abort();
	}
	else if (NULL == error || 0 != logfiles_num || NULL != logfiles)
		abort();

	for (int i = 0; i < logfiles_num; i++)
		mvk_free(logfiles[i].filename);

	mvk_free(logfiles);
	mvk_free(error);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	FILE *f = fopen(file.c_str(), "w");

	if (NULL == f || size != fwrite(data, 1, size, f) || 0 != fclose(f))
		abort();

	for (size_t buf_size : {(size_t) 1, (size_t) 17, (size_t) 4096})
	{
		char *buf = (char *) mvk_malloc(NULL, buf_size), *error = NULL;

		if (SUCCEED == mvk_read_persistent_file(file.c_str(), buf, buf_size, &error))
		{
			if (NULL != error || buf_size <= strlen(buf))
				abort();

			restore(buf);
		}
		else if (NULL == error)
			abort();

		mvk_free(error);
		mvk_free(buf);
	}

	const std::string text((const char *) data, size);

	restore(text.c_str());

	return 0;
}
