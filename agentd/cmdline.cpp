/* The agent's option parser with its duplicate, exclusive-mode and stray-argument
 * checks, and the usage and help texts. */
#include "agentd/cmdline.h"

#include "common/common.h"
#include "common/getopt.h"
#include "common/usage.h"
#include "runtime/rtc.h"

#include <stdlib.h>
#include <string.h>

char *config_file = NULL;
char *TEST_METRIC = NULL;
const char *progname = NULL;

static const char shortopts[] = "c:hVpt:TfR:";

static const mvk_option_t longopts[] = {
    {"config", 1, NULL, 'c'},      {"foreground", 0, NULL, 'f'},      {"help", 0, NULL, 'h'},
    {"version", 0, NULL, 'V'},     {"print", 0, NULL, 'p'},           {"test", 1, NULL, 't'},
    {"test-config", 0, NULL, 'T'}, {"runtime-control", 1, NULL, 'R'}, {NULL, 0, NULL, 0}};

static const char *usage_message[] = {"[-c config-file]",
                                      NULL,
                                      "[-c config-file]",
                                      "-p",
                                      NULL,
                                      "[-c config-file]",
                                      "-t item-key",
                                      NULL,
                                      "[-c config-file]",
                                      "-T",
                                      NULL,
                                      "[-c config-file]",
                                      "-R runtime-option",
                                      NULL,
                                      "-h",
                                      NULL,
                                      "-V",
                                      NULL,
                                      NULL};

static const char *help_message[] = {
    "A Movrik daemon for monitoring of various server parameters.",
    "",
    "Options:",
    "  -c --config config-file        Path to the configuration file",
    "                                 (default: \"" MVK_DEFAULT_AGENT_CONFIG_FILE "\")",
    "  -f --foreground                Run Movrik agent in foreground",
    "  -p --print                     Print known items and exit",
    "  -t --test item-key             Test specified item and exit",
    "  -T --test-config               Validate configuration file and exit",
    "  -R --runtime-control runtime-option   Perform administrative functions",
    "",
    "    Runtime control options:",
    "      userparameter_reload       Reload user parameters from the configuration file",
    "      log_level_increase=target  Increase log level, affects all processes if",
    "                                 target is not specified",
    "      log_level_decrease=target  Decrease log level, affects all processes if",
    "                                 target is not specified",
    "      logfile_redirect           Redirect stdout and stderr to the new logfile",
    "",
    "      Log level control targets:",
    "        process-type             All processes of specified type (active checks,",
    "                                 collector, listener)",
    "        process-type,N           Process type and number (e.g., listener,3)",
    "        pid                      Process identifier, up to 65535. For larger",
    "                                 values specify target as \"process-type,N\"",
    "",
    "  -h --help                      Display this help message",
    "  -V --version                   Display version number",
    "",
    "Default loadable module location:",
    "  LoadModulePath                 \"/usr/local/movrik/lib/modules\"",
    "",
    "Example: movrik_agentd -c " MVK_DEFAULT_AGENT_CONFIG_FILE,
    NULL};

const char *get_mvk_progname(void)
{
	return progname;
}

void mvk_agentd_print_usage(void)
{
	mvk_print_usage(progname, usage_message);
}

void mvk_agentd_print_help(void)
{
	mvk_print_help(progname, help_message, usage_message, NULL);
}

/* -h, -V and options outside the table stop the scan at once; 1 means stop */
static int take_option(int opt, const char *opt_arg, mvk_run_request_t *request)
{
	switch (opt)
	{
	case 'c':
		if (NULL == config_file)
			config_file = mvk_strdup(NULL, opt_arg);
		return 0;
	case 'f':
		request->flags |= MVK_TASK_FLAG_FOREGROUND;
		return 0;
	case 'h':
		request->mode = MVK_TASK_SHOW_HELP;
		return 1;
	case 'V':
		request->mode = MVK_TASK_SHOW_VERSION;
		return 1;
	case 'p':
		if (MVK_TASK_START == request->mode)
			request->mode = MVK_TASK_PRINT_SUPPORTED;
		return 0;
	case 't':
		if (MVK_TASK_START == request->mode)
		{
			request->mode = MVK_TASK_TEST_METRIC;
			TEST_METRIC = mvk_strdup(TEST_METRIC, opt_arg);
		}
		return 0;
	case 'T':
		request->mode = MVK_TASK_TEST_CONFIG;
		return 0;
	case 'R':
		if (SUCCEED != mvk_parse_rtc_options(opt_arg, &request->rtc_command))
			exit(EXIT_FAILURE);
		request->mode = MVK_TASK_RUNTIME_CONTROL;
		return 0;
	default:
		request->mode = MVK_TASK_SHOW_USAGE;
		return 1;
	}
}

int parse_commandline(int argc, char **argv, mvk_run_request_t *request)
{
	unsigned short counts[256] = {0};
	char *opt_arg = NULL;
	int opt, opt_ind = 1, ret = SUCCEED;

	while (-1 != (opt = mvk_getopt_long(argc, argv, shortopts, longopts, NULL, &opt_arg, &opt_ind)))
	{
		counts[(unsigned char) opt]++;

		if (0 != take_option(opt, opt_arg, request))
			return SUCCEED;
	}

	for (const mvk_option_t *row = longopts; NULL != row->name; row++)
	{
		if ('h' == row->val || 'V' == row->val || 1 >= counts[row->val])
			continue;

		mvk_option_report_repeated(row, shortopts);
		ret = FAIL;
	}

	if (SUCCEED != ret)
		return FAIL;

	if (2 <= counts[(unsigned char) 'p'] + counts[(unsigned char) 't'] + counts[(unsigned char) 'T'] +
	             counts[(unsigned char) 'R'])
	{
		mvk_error("only one of options \"-p\" or \"--print\", \"-t\" or \"--test\",\"-T\" or "
		          "\"--test-config\", "
		          "\"-R\" or \"--runtime-control\" can be used");
		return FAIL;
	}

	if (argc > opt_ind)
	{
		for (int i = opt_ind; i < argc; i++)
			mvk_error("invalid parameter \"%s\"", argv[i]);

		return FAIL;
	}

	if (NULL == config_file)
		config_file = mvk_strdup(NULL, MVK_DEFAULT_AGENT_CONFIG_FILE);

	return SUCCEED;
}
