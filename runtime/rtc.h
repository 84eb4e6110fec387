/* Runtime control: the 32-bit command word, the -R option words, sending a word to
 * the running daemon, the SIGUSR1 handlers of main process and workers, and the
 * forwarding to workers by type or pid. It carries out no command of the agent's own. */
#ifndef MVK_RUNTIME_RTC_H
#define MVK_RUNTIME_RTC_H

#include "runtime/log.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* command codes, bits 0-7 of the word */
#define MVK_RTC_LOG_LEVEL_INCREASE 1
#define MVK_RTC_LOG_LEVEL_DECREASE 2
#define MVK_RTC_USER_PARAMETERS_RELOAD 17
#define MVK_RTC_PROF_ENABLE 20
#define MVK_RTC_PROF_DISABLE 21
#define MVK_RTC_LOG_REDIRECT 245
#define MVK_RTC_SNMPTRAPPER_OPEN 247
#define MVK_RTC_SNMPTRAPPER_CLOSE 248

#define MVK_RTC_LOG_LEVEL_INCREASE_OPT "log_level_increase"
#define MVK_RTC_LOG_LEVEL_DECREASE_OPT "log_level_decrease"
#define MVK_RTC_USER_PARAMETERS_RELOAD_OPT "userparameter_reload"
#define MVK_RTC_LOG_REDIRECT_OPT "logfile_redirect"

/* scope of a log level word that targets a pid (0 = every worker) */
#define MVK_RTC_LOG_SCOPE_PID 0x81

/* The word travels as the int value of a queued signal but is built and taken apart as
 * an unsigned 32-bit value, so a data field with its top bit set stays what it was. */
#define MVK_RTC_MAKE_MSG(command, scope, data)                                                               \
	((int) ((uint32_t) (command) | ((uint32_t) (scope) << 8) | ((uint32_t) (data) << 16)))
#define MVK_RTC_COMMAND(word) ((int) ((uint32_t) (word) &0xff))
#define MVK_RTC_SCOPE(word) ((int) (((uint32_t) (word) >> 8) & 0xff))
#define MVK_RTC_DATA(word) ((int) (((uint32_t) (word) >> 16) & 0xffff))

	typedef int mvk_rtc_command_t;

	/* a process's own handler of the words the common handler does not take */
	typedef void (*mvk_sigusr_handler_func_t)(int flags);
	/* the main process's forwarding; the result is not used */
	typedef int (*mvk_signal_redirect_func_t)(int flags, mvk_sigusr_handler_func_t sigusr_handler);
	/* 0 with the type and number of the 1-based worker index, -1 when there is none */
	typedef int (*mvk_get_process_info_by_thread_func_t)(int local_server_num,
	                                                     unsigned char *local_process_type,
	                                                     int *local_process_num);

	/* what the daemon start receives from the agent */
	typedef const char *(*mvk_get_pid_file_path_func_t)(void);
	/* one pid per worker in fork order, 0 for a reaped slot; null before the workers */
	typedef pid_t *(*mvk_get_threads_func_t)(void);
	typedef int (*mvk_get_threads_num_func_t)(void);

	/* read by no code of the suite; kept for loadable modules */
	extern int close_snmptrapper_file;

	void mvk_init_library_nix(mvk_get_progname_func_t get_progname,
	                          mvk_get_process_info_by_thread_func_t get_process_info);
	mvk_get_progname_func_t nix_get_progname_cb(void);
	mvk_get_process_info_by_thread_func_t nix_get_process_info_by_thread_func_cb(void);

	int mvk_parse_rtc_options(const char *opt, int *message);
	int mvk_sigusr_send(int flags, const char *pid_file_pathname);

	void mvk_set_sigusr_handler(mvk_sigusr_handler_func_t handler);
	void set_daemon_signal_handlers(mvk_signal_redirect_func_t signal_redirect);
	/* the worker table the forwarding walks; the daemon start hands it over */
	void mvk_set_threads_callbacks(mvk_get_threads_func_t get_threads,
	                               mvk_get_threads_num_func_t get_threads_num);

	void mvk_signal_process_by_type(int proc_type, int proc_num, int flags, char **out);
	void mvk_signal_process_by_pid(int pid, int flags, char **out);

#ifdef __cplusplus
}
#endif

#endif
