/* movrik_sender: pushes item values from its command line, a file or standard input to
 * the trapper of one or more servers or proxies. */
#include "common/common.h"
#include "common/str.h"
#include "common/time.h"
#include "comms/socket.h"
#include "comms/tls_config.h"
#include "comms/tls_context.h"
#include "runtime/cfg.h"
#include "runtime/crash.h"
#include "runtime/log_sink.h"
#include "runtime/mutex.h"
#include "runtime/rtc.h"
#include "sender/input.h"
#include "sender/options.h"
#include "sender/transmit.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

/* -r on standard input: a pause this long sends what has been read */
#define REAL_TIME_WAIT_USEC 200000
#define REAL_TIME_STDIN_BUF 1024

static pid_t locks_owner = 0;

/* every fatal exit after the locks exist goes through here; workers own no locks */
static void destroy_locks_at_exit(void)
{
	if (getpid() == locks_owner)
		mvk_locks_destroy();
}

/* With -r on standard input a value goes out when no more input follows within
 * 200 ms, and at the latest one second after the previous send. */
static int real_time_flush(double *last_send)
{
	fd_set read_set;
	struct timeval tv;
	int rc;

	FD_ZERO(&read_set);
	FD_SET(0, &read_set);
	tv.tv_sec = 0;
	tv.tv_usec = REAL_TIME_WAIT_USEC;

	if (-1 == (rc = select(1, &read_set, NULL, NULL, &tv)))
	{
		mvk_log(LOG_LEVEL_WARNING, "select() failed: %s", mvk_strerror(errno));
		return 1;
	}

	if (0 == rc)
		return 1;

	/* the second since the last send is measured on the clock that never steps: on the
	 * wall clock a step back would hold steady input for as long as the step */
	if (0 != *last_send)
	{
		if (1 <= mvk_time_monotonic() - *last_send)
			return 1;
	}
	else
		*last_send = mvk_time_monotonic();

	return 0;
}

static int send_input(mvk_send_args_t *args, int *lines, int *values)
{
	mvk_send_buffer_t sb;
	mvk_json_t *request = NULL;
	FILE *in;
	char *line = NULL, *error = NULL;
	size_t line_alloc = 0;
	double last_send = 0;
	int ret = SUCCEED, pending = 0, from_stdin = 0 == strcmp(INPUT_FILE, "-");

	if (0 != from_stdin)
	{
		in = stdin;

		if (0 != REAL_TIME)
			setvbuf(stdin, NULL, _IOLBF, REAL_TIME_STDIN_BUF);
	}
	else if (NULL == (in = fopen(INPUT_FILE, "r")))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot open [%s]: %s", INPUT_FILE, mvk_strerror(errno));
		return FAIL;
	}

	sb_init(&sb, GROUP_MODE, MOVRIK_HOSTNAME, WITH_TIMESTAMPS, WITH_NS);

	while (0 == sender_exiting && (SUCCEED == ret || SUCCEED_PARTIAL == ret) &&
	       NULL != mvk_fgets_alloc(&line, &line_alloc, in))
	{
		int flush = 0;

		(*lines)++;
		mvk_rtrim(line, "\r\n");

		if (0 != from_stdin && 0 != REAL_TIME)
			flush = real_time_flush(&last_send);

		if (SUCCEED != sb_parse_line(&sb, line, line_alloc, flush, &request, &error))
		{
			mvk_log(LOG_LEVEL_CRIT, "[line %d] %s", *lines, error);
			mvk_free(error);
			break;
		}

		(*values)++;
		pending++;

		if (NULL != request)
			ret = send_data(args, ret, &request, &last_send, &pending);
	}

	while (FAIL != ret && NULL != (request = sb_pop(&sb)))
		ret = send_data(args, ret, &request, &last_send, &pending);

	sb_destroy(&sb);

	if (0 == from_stdin)
		fclose(in);

	mvk_free(line);

	return ret;
}

static int send_one_value(mvk_send_args_t *args, int *lines, int *values)
{
	mvk_json_t *request;
	double last_send;
	int pending = 0;

	*lines = 1;

	if (NULL == MOVRIK_HOSTNAME)
	{
		mvk_log(LOG_LEVEL_WARNING, "'Hostname' parameter required");
		return FAIL;
	}

	if (NULL == MOVRIK_KEY)
	{
		mvk_log(LOG_LEVEL_WARNING, "Key required");
		return FAIL;
	}

	if (NULL == MOVRIK_KEY_VALUE)
	{
		mvk_log(LOG_LEVEL_WARNING, "Key value required");
		return FAIL;
	}

	request = (mvk_json_t *) mvk_malloc(NULL, sizeof(mvk_json_t));
	mvk_json_init(request, MVK_JSON_STAT_BUF_LEN);
	mvk_json_addstring(request, "request", "sender data", MVK_JSON_TYPE_STRING);
	mvk_json_addarray(request, "data");
	mvk_json_addobject(request, NULL);
	mvk_json_addstring(request, "host", MOVRIK_HOSTNAME, MVK_JSON_TYPE_STRING);
	mvk_json_addstring(request, "key", MOVRIK_KEY, MVK_JSON_TYPE_STRING);
	mvk_json_addstring(request, "value", MOVRIK_KEY_VALUE, MVK_JSON_TYPE_STRING);
	mvk_json_close(request);
	mvk_json_close(request);
	(*values)++;

	return send_data(args, SUCCEED, &request, &last_send, &pending);
}

int main(int argc, char **argv)
{
	mvk_log_parameters_t log_params = {NULL, NULL, LOG_TYPE_UNDEFINED, 0};
	mvk_send_args_t *args = NULL;
	char *error = NULL;
	int ret = FAIL, lines = 0, values = 0;

	sender_set_progname(argv[0]);
	mvk_init_library_common(mvk_log_impl, get_progname, mvk_backtrace);
	mvk_init_library_nix(get_progname, NULL);

	sender_config_tls = mvk_config_tls_new();

	parse_commandline(argc, argv);

	if (NULL != config_file)
	{
		mvk_init_library_cfg(MVK_PROGRAM_TYPE_SENDER, config_file);
		mvk_load_config(config_file);
	}

	if (SUCCEED != mvk_locks_create(&error))
	{
		mvk_error("cannot create locks: %s", error);
		mvk_free(error);
		exit(EXIT_FAILURE);
	}

	locks_owner = getpid();
	atexit(destroy_locks_at_exit);

	if (SUCCEED != mvk_open_log(&log_params, CONFIG_SENDER_LOG_LEVEL, "movrik_sender", NULL, &error))
	{
		mvk_error("cannot open log: %s", error);
		mvk_free(error);
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != mvk_coredump_disable())
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot disable core dump, exiting...");
		goto out;
	}

	if (0 == destinations_count)
	{
		mvk_log(LOG_LEVEL_CRIT, "'ServerActive' parameter required");
		goto out;
	}

	sender_set_main_signal_handlers();

	if (0 != sender_tls_configured())
	{
		mvk_tls_validate_config(sender_config_tls, 0, 0, get_program_type);

		if (MVK_TCP_SEC_UNENCRYPTED != sender_config_tls->connect_mode)
			mvk_tls_init_child(sender_config_tls, get_program_type, NULL);
	}

	args = (mvk_send_args_t *) mvk_calloc(NULL, (size_t) destinations_count, sizeof(mvk_send_args_t));
	args[0].tls = sender_config_tls;

	if (NULL != INPUT_FILE)
		ret = send_input(args, &lines, &values);
	else
		ret = send_one_value(args, &lines, &values);
out:
	if (FAIL == ret)
	{
		printf("Sending failed.%s\n", LOG_LEVEL_DEBUG != CONFIG_SENDER_LOG_LEVEL
		                                  ? " Use option -vv for more detailed output."
		                                  : "");
	}
	else
		printf("sent: %d; skipped: %d; total: %d\n", values, lines - values, lines);

	mvk_free(args);
	sender_destinations_free();

	if (MVK_TCP_SEC_UNENCRYPTED != sender_config_tls->connect_mode)
		mvk_tls_free();

	mvk_close_log();
	mvk_config_tls_free(sender_config_tls);

	return FAIL == ret ? EXIT_FAILURE : ret;
}
