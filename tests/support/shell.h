/* Test-only runner of a shell command whose standard output a test compares with a
 * metric, with trailing blanks and line ends removed. */
#ifndef MVK_TESTS_SUPPORT_SHELL_H
#define MVK_TESTS_SUPPORT_SHELL_H

#include <stdio.h>
#include <string>

namespace mvk_test
{
inline std::string shell_output(const char *command)
{
	std::string out;
	char buf[512];
	FILE *f = popen(command, "r");

	while (NULL != f && NULL != fgets(buf, sizeof(buf), f))
		out += buf;

	if (NULL != f)
		pclose(f);

	while (!out.empty() && ('\n' == out.back() || ' ' == out.back()))
		out.pop_back();

	return out;
}
} // namespace mvk_test

#endif
