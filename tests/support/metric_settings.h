/* Test-only configuration getters for the metric framework: each test sets the fields
 * it needs and registers them, as the agent registers its own at start-up. */
#ifndef MVK_TESTS_SUPPORT_METRIC_SETTINGS_H
#define MVK_TESTS_SUPPORT_METRIC_SETTINGS_H

#include "metrics/sysinfo_config.h"

#include <stdio.h>
#include <string>
#include <unistd.h>

namespace mvk_test
{
struct metric_settings
{
	int timeout = 3;
	int log_remote_commands = 0;
	int unsafe_user_parameters = 0;
	const char *source_ip = nullptr;
	const char *hostname = nullptr;
	const char *hostnames = nullptr;
	const char *host_metadata = nullptr;
	const char *host_metadata_item = nullptr;
};

inline metric_settings &settings()
{
	static metric_settings s;
	return s;
}

inline void register_metric_settings(const metric_settings &values = metric_settings())
{
	settings() = values;
	mvk_init_library_sysinfo(
	    [] { return settings().timeout; }, [] { return 1; },
	    [] { return settings().log_remote_commands; }, [] { return settings().unsafe_user_parameters; },
	    [] { return settings().source_ip; }, [] { return settings().hostname; },
	    [] { return settings().hostnames; }, [] { return settings().host_metadata; },
	    [] { return settings().host_metadata_item; }, []() -> const char * { return "movrik-agent"; });
}

/* Runs fn with standard output sent to a temporary file and returns what it printed. */
template <typename F>
std::string capture_stdout(F fn)
{
	char path[] = "/tmp/movrik_stdout_XXXXXX";
	int fd = mkstemp(path), saved;
	std::string out;

	fflush(stdout);
	saved = dup(STDOUT_FILENO);
	dup2(fd, STDOUT_FILENO);
	fn();
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);

	lseek(fd, 0, SEEK_SET);
	char buf[4096];
	ssize_t n;
	while (0 < (n = read(fd, buf, sizeof(buf))))
		out.append(buf, (size_t) n);
	close(fd);
	unlink(path);

	return out;
}
} // namespace mvk_test

#endif
