/* Test-only skips that say why. A test that needs a program from a Debian package starts
 * with MVK_TEST_NEED_PROGRAM("/usr/sbin/dnsmasq", "dnsmasq-base"); without the program it
 * skips with "missing package: dnsmasq-base", which ./test.sh turns into a failure for a
 * package that packages.txt installs. What a machine cannot give (root, a mount namespace,
 * IPv6, a privileged port) stays a plain GTEST_SKIP() << "why"; ./test.sh lists those. */
#ifndef MVK_TESTS_SUPPORT_SKIP_H
#define MVK_TESTS_SUPPORT_SKIP_H

#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace mvk_test
{
/* the one marker every skip for want of a package carries, in the python suites too */
inline std::string missing_package(const char *package)
{
	return std::string("missing package: ") + package;
}

/* true when the program runs: a path as it is, a bare name through PATH */
inline bool program_found(const char *program)
{
	if (nullptr != strchr(program, '/'))
		return 0 == access(program, X_OK);

	const char *path = getenv("PATH");
	std::string dirs = nullptr == path ? "/usr/bin:/bin" : path;
	size_t start = 0;

	while (start <= dirs.size())
	{
		size_t end = dirs.find(':', start);

		if (std::string::npos == end)
			end = dirs.size();

		std::string dir = end == start ? "." : dirs.substr(start, end - start);

		if (0 == access((dir + "/" + program).c_str(), X_OK))
			return true;

		start = end + 1;
	}

	return false;
}
} // namespace mvk_test

/* skips the test, with the package's marker, when the program is not there; the switch
 * keeps an else after the macro from binding to its if. It expands to GTEST_SKIP(), so
 * the test file includes GoogleTest itself. */
#define MVK_TEST_NEED_PROGRAM(program, package)                                                          \
	switch (0)                                                                                         \
	case 0:                                                                                            \
	default:                                                                                           \
		if (mvk_test::program_found(program))                                                      \
		{                                                                                          \
		}                                                                                          \
		else                                                                                       \
			GTEST_SKIP() << mvk_test::missing_package(package) << " (no " << (program) << ")"

#endif
