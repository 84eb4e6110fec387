/* The agent's command line: the run request it parses into, the options table and the
 * usage and help texts. It decides which mode runs; it never runs one. */
#ifndef MVK_AGENTD_CMDLINE_H
#define MVK_AGENTD_CMDLINE_H

#define MVK_DEFAULT_AGENT_CONFIG_FILE "/etc/movrik/movrik_agentd.conf"

/* run modes */
#define MVK_TASK_START 0
#define MVK_TASK_PRINT_SUPPORTED 1
#define MVK_TASK_TEST_METRIC 2
#define MVK_TASK_SHOW_USAGE 3
#define MVK_TASK_SHOW_VERSION 4
#define MVK_TASK_SHOW_HELP 5
#define MVK_TASK_RUNTIME_CONTROL 6
#define MVK_TASK_TEST_CONFIG 7

/* run request flags */
#define MVK_TASK_FLAG_FOREGROUND 0x02

#ifdef __cplusplus
extern "C"
{
#endif

	/* the log back end reads mode and flags as the first two members */
	typedef struct
	{
		int mode;
		unsigned int flags;
		int rtc_command;
	} mvk_run_request_t;

	/* owned copies; config_file is the default path once the parser accepted the line */
	extern char *config_file;
	extern char *TEST_METRIC;
	extern const char *progname;

	const char *get_mvk_progname(void);

	/* 0 when the request may run, -1 after printing why not */
	int parse_commandline(int argc, char **argv, mvk_run_request_t *request);

	void mvk_agentd_print_usage(void);
	void mvk_agentd_print_help(void);

#ifdef __cplusplus
}
#endif

#endif
