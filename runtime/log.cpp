#include "runtime/log.h"

#include "common/common.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static mvk_log_func_t log_func_callback = NULL;
static mvk_get_progname_func_t get_progname_cb = NULL;
static mvk_backtrace_func_t backtrace_cb = NULL;

/* The level and the change note are written from the runtime-control signal handler
 * and read by ordinary code of the same process. */
static volatile sig_atomic_t log_level = LOG_LEVEL_WARNING;
static thread_local volatile sig_atomic_t *plog_level = &log_level;
static thread_local volatile sig_atomic_t log_level_change = 0;

#define MVK_LOG_COMPONENT_NAME_LEN 64
static thread_local char log_component_name[MVK_LOG_COMPONENT_NAME_LEN + 1];

/* A component's level lives in the caller's record as a plain int, but the process
 * level must stay signal-safe; the pointer is retyped only to share one test. */
static_assert(sizeof(sig_atomic_t) == sizeof(int), "log level pointer retyping needs equal sizes");

void mvk_init_library_common(mvk_log_func_t log_func, mvk_get_progname_func_t get_progname,
			     mvk_backtrace_func_t backtrace)
{
	log_func_callback = log_func;
	get_progname_cb = get_progname;
	backtrace_cb = backtrace;
}

void mvk_log_handle(int level, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	log_func_callback(level, fmt, args);
	va_end(args);
}

int mvk_get_log_level(void)
{
	return *plog_level;
}

void mvk_set_log_level(int level)
{
	log_level = level;
}

const char *mvk_get_log_component_name(void)
{
	return log_component_name;
}

static const char *movrik_get_log_level_ref_string(int loglevel)
{
	static constexpr const char *names[] = {"0 (none)",    "1 (critical)", "2 (error)",
						"3 (warning)", "4 (debug)",    "5 (trace)"};

	if (0 <= loglevel && loglevel < (int) ARRSIZE(names))
		return names[loglevel];

	mvk_this_should_never_happen_backtrace();
	mvk_error("ERROR [file and function: <%s,%s>, revision:%s, line:%d] Something unexpected has just happened.",
		  "common_log.c", "movrik_get_log_level_ref_string", MVK_REVISION, 90);
	exit(EXIT_FAILURE);
}

const char *movrik_get_log_level_string(void)
{
	return movrik_get_log_level_ref_string(*plog_level);
}

void movrik_increase_log_level(void)
{
	if (LOG_LEVEL_TRACE == *plog_level)
	{
		log_level_change = 2;
		return;
	}

	*plog_level = *plog_level + 1;
	log_level_change = 1;
}

void movrik_decrease_log_level(void)
{
	if (LOG_LEVEL_EMPTY == *plog_level)
	{
		log_level_change = -2;
		return;
	}

	*plog_level = *plog_level - 1;
	log_level_change = -1;
}

void movrik_report_log_level_change(void)
{
	int change = log_level_change;

	if (0 == change)
		return;

	/* cleared first: the report goes through the back end, which calls us again */
	log_level_change = 0;

	switch (change)
	{
	case 1:
		mvk_log_handle(LOG_LEVEL_INFORMATION, "log level has been increased to %s",
			       movrik_get_log_level_string());
		break;
	case -1:
		mvk_log_handle(LOG_LEVEL_INFORMATION, "log level has been decreased to %s",
			       movrik_get_log_level_string());
		break;
	case 2:
		mvk_log_handle(LOG_LEVEL_INFORMATION, "cannot increase log level: maximum level has been already set");
		break;
	case -2:
		mvk_log_handle(LOG_LEVEL_INFORMATION, "cannot decrease log level: minimum level has been already set");
		break;
	}
}

void mvk_set_log_component(const char *name, mvk_log_component_t *component)
{
	mvk_snprintf(log_component_name, sizeof(log_component_name), "[%s] ", name);

	component->level = *plog_level;
	plog_level = (volatile sig_atomic_t *) &component->level;
	component->name = log_component_name;
}

void mvk_change_component_log_level(mvk_log_component_t *component, int direction)
{
	if (0 <= direction)
	{
		if (LOG_LEVEL_TRACE == component->level)
		{
			mvk_log_handle(LOG_LEVEL_INFORMATION,
				       "%scannot increase log level: maximum level has been already set",
				       component->name);
			return;
		}

		component->level += direction;
		mvk_log_handle(LOG_LEVEL_INFORMATION, "%slog level has been increased to %s", component->name,
			       movrik_get_log_level_ref_string(component->level));
		return;
	}

	if (LOG_LEVEL_EMPTY == component->level)
	{
		mvk_log_handle(LOG_LEVEL_INFORMATION, "%scannot decrease log level: minimum level has been already set",
			       component->name);
		return;
	}

	component->level += direction;
	mvk_log_handle(LOG_LEVEL_INFORMATION, "%slog level has been decreased to %s", component->name,
		       movrik_get_log_level_ref_string(component->level));
}

void mvk_error(const char *fmt, ...)
{
	va_list args;

	fprintf(stderr, "%s [%li]: ", NULL != get_progname_cb ? get_progname_cb() : "", (long) getpid());

	va_start(args, fmt);
	vfprintf(stderr, fmt, args);
	va_end(args);

	fputc('\n', stderr);
	fflush(stderr);
}

void mvk_this_should_never_happen_backtrace(void)
{
	if (NULL != backtrace_cb)
		backtrace_cb();
}
