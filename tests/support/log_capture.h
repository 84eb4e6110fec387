/* Test-only log sink: keeps every message the front end forwards, so tests can
 * compare the texts a program would log. Header-only so each test binary owns one. */
#ifndef MVK_TESTS_SUPPORT_LOG_CAPTURE_H
#define MVK_TESTS_SUPPORT_LOG_CAPTURE_H

#include "common/common.h"

#include <stdio.h>
#include <string>
#include <vector>

namespace mvk_test
{
struct logged_line
{
	int level;
	std::string text;
};

inline std::vector<logged_line> &captured_log()
{
	static std::vector<logged_line> lines;
	return lines;
}

inline void capture_sink(int level, const char *fmt, va_list args)
{
	char buf[8192];

	movrik_report_log_level_change();
	vsnprintf(buf, sizeof(buf), fmt, args);
	captured_log().push_back({level, buf});
}

inline const char *test_progname()
{
	return "movrik_test";
}

/* Installs the capturing sink and clears what earlier tests captured. */
inline void capture_log_start(int level = LOG_LEVEL_TRACE)
{
	mvk_init_library_common(capture_sink, test_progname, NULL);
	mvk_set_log_level(level);
	captured_log().clear();
}

inline bool log_contains(const std::string &text)
{
	for (const logged_line &line : captured_log())
	{
		if (std::string::npos != line.text.find(text))
			return true;
	}
	return false;
}
} // namespace mvk_test

#endif
