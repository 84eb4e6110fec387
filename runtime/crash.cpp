#include "runtime/crash.h"

#include "common/common.h"

#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#define MVK_MAX_FRAMES 60
#define MVK_MAP_LINE_MAX 1024

void mvk_backtrace(void)
{
	void *frames[MVK_MAX_FRAMES];
	char **symbols;
	int count;

	mvk_log(LOG_LEVEL_CRIT, "=== Backtrace: ===");

	count = backtrace(frames, MVK_MAX_FRAMES);

	if (NULL == (symbols = backtrace_symbols(frames, count)))
	{
		mvk_log(LOG_LEVEL_CRIT, "error in backtrace_symbols(): %s", mvk_strerror(errno));

		for (int i = 0; i < count; i++)
			mvk_log(LOG_LEVEL_CRIT, "%d: %p", count - i - 1, frames[i]);

		return;
	}

	for (int i = 0; i < count; i++)
		mvk_log(LOG_LEVEL_CRIT, "%d: %s", count - i - 1, symbols[i]);

	/* allocated by the C library with malloc, not through our wrappers */
	free(symbols);
}

static void log_memory_map(void)
{
	char line[MVK_MAP_LINE_MAX];
	FILE *file;

	mvk_log(LOG_LEVEL_CRIT, "=== Memory map: ===");

	if (NULL == (file = fopen("/proc/self/maps", "r")))
	{
		mvk_log(LOG_LEVEL_CRIT, "memory map not available for this platform");
		return;
	}

	while (NULL != fgets(line, sizeof(line), file))
	{
		size_t len = strlen(line);

		if (0 == len)
			continue;

		line[len - 1] = '\0';
		mvk_log(LOG_LEVEL_CRIT, "%s", line);
	}

	fclose(file);
}

void mvk_log_fatal_info(void *context, unsigned int flags)
{
	MVK_UNUSED(context);

	mvk_log(LOG_LEVEL_CRIT, "====== Fatal information: ======");

	if (0 != (flags & MVK_FATAL_LOG_PC_REG))
	{
		mvk_log(LOG_LEVEL_CRIT, "program counter not available for this architecture");
		mvk_log(LOG_LEVEL_CRIT, "=== Registers: ===");
		mvk_log(LOG_LEVEL_CRIT, "register dump not available for this architecture");
	}

	if (0 != (flags & MVK_FATAL_LOG_BACKTRACE))
		mvk_backtrace();

	if (0 != (flags & MVK_FATAL_LOG_MEM_MAP))
		log_memory_map();

	mvk_log(LOG_LEVEL_CRIT, "================================");
}

int mvk_coredump_disable(void)
{
	struct rlimit limit;

	limit.rlim_cur = 0;
	limit.rlim_max = 0;

	if (0 != setrlimit(RLIMIT_CORE, &limit))
	{
		mvk_log(LOG_LEVEL_WARNING, "cannot set resource limit: %s", mvk_strerror(errno));
		return FAIL;
	}

	return SUCCEED;
}
