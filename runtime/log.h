/* The log front end: the one door for log messages, standard-error diagnostics and
 * internal-error reports. It owns the log level and its run-time changes, and holds
 * no sink of its own: each program registers its back end at start-up. */
#ifndef MVK_RUNTIME_LOG_H
#define MVK_RUNTIME_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mvk_log_func_t)(int level, const char *fmt, va_list args);
typedef const char *(*mvk_get_progname_func_t)(void);
typedef void (*mvk_backtrace_func_t)(void);

typedef struct
{
	int level;
	const char *name;
} mvk_log_component_t;

void mvk_init_library_common(mvk_log_func_t log_func, mvk_get_progname_func_t get_progname,
			     mvk_backtrace_func_t backtrace);

void mvk_log_handle(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

int mvk_get_log_level(void);
void mvk_set_log_level(int level);
const char *mvk_get_log_component_name(void);

const char *movrik_get_log_level_string(void);
void movrik_increase_log_level(void);
void movrik_decrease_log_level(void);
void movrik_report_log_level_change(void);

void mvk_set_log_component(const char *name, mvk_log_component_t *component);
void mvk_change_component_log_level(mvk_log_component_t *component, int direction);

void mvk_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void mvk_this_should_never_happen_backtrace(void);

#ifdef __cplusplus
}
#endif

/* Logs only when the current level lets the message through; level 127 always does. */
#define mvk_log(level, ...)                                                                                \
	do                                                                                                 \
	{                                                                                                  \
		if (127 == (level) || (level) <= mvk_get_log_level())                                      \
			mvk_log_handle((level), __VA_ARGS__);                                              \
	} while (0)

#define MVK_CHECK_LOG_LEVEL(level) (127 == (level) || (level) <= mvk_get_log_level())

#endif
