/* The log back end: writes what the log front end hands over to a size-rotated file
 * shared by all processes, to the system log or to the console, and keeps standard
 * output and error on the log file. It never decides what is logged. */
#ifndef MVK_RUNTIME_LOG_SINK_H
#define MVK_RUNTIME_LOG_SINK_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define LOG_TYPE_UNDEFINED 0
#define LOG_TYPE_SYSTEM 1
#define LOG_TYPE_FILE 2
#define LOG_TYPE_CONSOLE 3

#define MVK_OPTION_LOGTYPE_SYSTEM "system"
#define MVK_OPTION_LOGTYPE_FILE "file"
#define MVK_OPTION_LOGTYPE_CONSOLE "console"

/* the longest log file path, without its terminating zero */
#define MVK_MAX_LOG_FILE_PATH 2047

	typedef struct
	{
		char *file_name;
		char *type_str;
		int type;
		int file_size;
	} mvk_log_parameters_t;

	/* SyslogFacility as configured; null means the daemon facility */
	extern char *CONFIG_SYSLOG_FACILITY;

	int mvk_get_log_type(const char *logtype);

	/* run_request is the program's parsed command line, whose first two members are the
	 * int run mode (0 the daemon run) and the flags (bit value 2 foreground) */
	int mvk_validate_log_parameters(const void *run_request, const mvk_log_parameters_t *log_params);

	int mvk_open_log(const mvk_log_parameters_t *log_params, int level, const char *syslog_app_name,
	                 const char *event_source, char **error);
	void mvk_close_log(void);

	void mvk_log_impl(int level, const char *fmt, va_list args);

	int mvk_redirect_stdio(const char *filename);
	void mvk_handle_log(void);
	void mvk_handle_log2(void);
	void __mvk_update_env(double time_now);

	void mvk_strlog_alloc(int level, char **out, size_t *out_alloc, size_t *out_offset,
	                      const char *format, ...) __attribute__((format(printf, 5, 6)));

	const char *mvk_strerror_from_system(void);

	int movrik_set_log_slow_queries(int value);
	void movrik_get_log_slow_queries(int *value);

#ifdef __cplusplus
}
#endif

#endif
