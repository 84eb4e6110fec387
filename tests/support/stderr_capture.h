/* Test-only capture of standard error, where the programs print their diagnostics
 * (mvk_error): the descriptor is pointed at a temporary file for the span of a call. */
#ifndef MVK_TESTS_SUPPORT_STDERR_CAPTURE_H
#define MVK_TESTS_SUPPORT_STDERR_CAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace mvk_test
{
class stderr_capture
{
	int saved = -1;
	FILE *file = NULL;

      public:
	stderr_capture()
	{
		fflush(stderr);
		file = tmpfile();
		saved = dup(STDERR_FILENO);
		dup2(fileno(file), STDERR_FILENO);
	}

	/* stops the capture and gives what was written */
	std::string text()
	{
		std::string out;
		char buf[4096];
		size_t n;

		if (NULL == file)
			return out;
		fflush(stderr);
		dup2(saved, STDERR_FILENO);
		close(saved);
		rewind(file);
		while (0 < (n = fread(buf, 1, sizeof(buf), file)))
			out.append(buf, n);
		fclose(file);
		file = NULL;
		return out;
	}

	~stderr_capture()
	{
		text();
	}
};
} // namespace mvk_test

#endif
