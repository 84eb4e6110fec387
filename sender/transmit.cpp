#include "sender/transmit.h"

#include "common/common.h"
#include "common/file.h"
#include "common/ip.h"
#include "common/numbers.h"
#include "common/time.h"
#include "comms/exchange.h"
#include "comms/tls_psk.h"
#include "json/reader.h"
#include "sender/options.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#define RESPONSE_VALUE_LEN 2048

volatile sig_atomic_t sender_exiting = 0;

static pid_t parent_pid = 0;

static void json_destroy(mvk_json_t *json)
{
	mvk_json_free(json);
	mvk_free(json);
}

/* Reads the information text as "processed: %*d; failed: %d" would, but tells only
 * whether the failed count is above zero, so a count of any length is read right
 * instead of overflowing an int. A text that does not have the shape is not partial. */
static int info_reports_failures(const char *info)
{
	static const char processed[] = "processed:", failed[] = "failed:";
	const char *p = info;
	int digits = 0;

	if (0 != strncmp(p, processed, sizeof(processed) - 1))
		return 0;

	for (p += sizeof(processed) - 1; isspace((unsigned char) *p); p++)
		;

	if ('+' == *p || '-' == *p)
		p++;

	for (; isdigit((unsigned char) *p); p++)
		digits++;

	if (0 == digits || ';' != *p++)
		return 0;

	while (isspace((unsigned char) *p))
		p++;

	if (0 != strncmp(p, failed, sizeof(failed) - 1))
		return 0;

	for (p += sizeof(failed) - 1; isspace((unsigned char) *p); p++)
		;

	/* a negative count reports no failure */
	if ('-' == *p)
		return 0;

	if ('+' == *p)
		p++;

	for (; isdigit((unsigned char) *p); p++)
	{
		if ('0' != *p)
			return 1;
	}

	return 0;
}

int check_response(const char *response, const char *host, unsigned short port)
{
	mvk_json_brackets_t jp;
	char value[RESPONSE_VALUE_LEN], info[RESPONSE_VALUE_LEN], hostport[MVK_REDIRECT_ADDRESS_LEN + 8];
	int ret = FAIL;

	if (SUCCEED != mvk_json_open(response, &jp))
		return FAIL;

	mvk_join_hostport(hostport, sizeof(hostport), host, port);

	if (SUCCEED == mvk_json_value_by_name(&jp, "response", value, sizeof(value), NULL) &&
	    0 == strcmp(value, "success"))
	{
		ret = SUCCEED;

		if (SUCCEED == mvk_json_value_by_name(&jp, "info", info, sizeof(info), NULL))
		{
			printf("Response from \"%s\": \"%s\"\n", hostport, info);
			fflush(stdout);

			if (0 != info_reports_failures(info))
				ret = SUCCEED_PARTIAL;
		}
	}

	if (FAIL == ret)
	{
		char *redirect_host = NULL, target[MVK_REDIRECT_ADDRESS_LEN + 8];
		unsigned short redirect_port;
		uint64_t revision;
		unsigned char reset;

		if (SUCCEED ==
		    mvk_parse_redirect_response(&jp, &redirect_host, &redirect_port, &revision, &reset))
		{
			if (1 == reset)
			{
				printf("Response from \"%s\": \"Redirect reset\n", hostport);
			}
			else
			{
				mvk_join_hostport(target, sizeof(target), redirect_host, redirect_port);
				printf("Response from \"%s\": \"Redirect to \"%s\"\n", hostport, target);
			}

			fflush(stdout);
			mvk_free(redirect_host);
		}
	}

	return ret;
}

void sender_signal_handler(int sig)
{
	static const struct
	{
		int sig;
		const char *text;
	} names[] = {
	    {SIGINT, "interrupted by signal SIGINT while executing operation"},
	    {SIGQUIT, "interrupted by signal SIGQUIT while executing operation"},
	    {SIGTERM, "interrupted by signal SIGTERM while executing operation"},
	    {SIGHUP, "interrupted by signal SIGHUP while executing operation"},
	    {SIGPIPE, "interrupted by signal SIGPIPE while executing operation"},
	};
	const char *text = NULL;

	for (const auto &row : names)
	{
		if (row.sig == sig)
			text = row.text;
	}

	if (NULL != text)
		mvk_log(LOG_LEVEL_WARNING, "%s", text);
	else
		mvk_log(LOG_LEVEL_WARNING, "signal %d while executing operation", sig);

	mvk_tls_free_on_signal();
	_exit(MVK_SENDER_SIGNAL_EXIT);
}

static void alarm_signal_handler(int sig)
{
	MVK_UNUSED(sig);
	mvk_alarm_flag_set();
}

static void set_handler(int sig, void (*handler)(int))
{
	struct sigaction action;

	memset(&action, 0, sizeof(action));
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	sigaction(sig, &action, NULL);
}

void main_signal_handler(int sig)
{
	/* a worker that got a signal before installing its own handlers */
	if (0 != parent_pid && getpid() != parent_pid)
		sender_signal_handler(sig);

	if (0 != sender_exiting)
		return;

	sender_exiting = 1;

	for (int i = 0; i < destinations_count; i++)
	{
		pid_t *thread = destinations[i].thread;

		/* 0 and -1 would reach the process group or every process */
		if (NULL != thread && 0 < *thread)
			kill(*thread, sig);
	}
}

void sender_set_main_signal_handlers(void)
{
	static const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE};

	parent_pid = getpid();

	for (int sig : signals)
		set_handler(sig, main_signal_handler);
}

void send_value(mvk_thread_args_t *args)
{
	static const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};
	mvk_send_args_t *send_args = (mvk_send_args_t *) args->args;
	mvk_vector_addr_ptr_t *addrs = send_args->addrs;
	const mvk_addr_t *first = addrs->values[0];
	mvk_stamped_request_t request = {send_args->json, NULL};
	char *response = NULL, *error = NULL;
	int ret;

	for (int sig : signals)
		set_handler(sig, sender_signal_handler);

	set_handler(SIGALRM, alarm_signal_handler);

	ret = mvk_comms_exchange_with_redirect(CONFIG_SENDER_SOURCE_IP, addrs, CONFIG_SENDER_TIMEOUT,
	                                       MVK_SENDER_CONNECT_TIMEOUT, 0, LOG_LEVEL_DEBUG, send_args->tls,
	                                       send_args->json->buffer, mvk_stamped_request_connect_cb,
	                                       &request, &response, &error);

	if (SUCCEED == ret)
	{
		const mvk_addr_t *addr = addrs->values[0];
		int rc = check_response(response, addr->ip, addr->port);

		if (FAIL == rc)
		{
			char hostport[MVK_REDIRECT_ADDRESS_LEN + 8];

			mvk_log(LOG_LEVEL_WARNING, "incorrect answer from \"%s\": [%s]",
			        mvk_join_hostport(hostport, sizeof(hostport), addr->ip, addr->port),
			        response);
			mvk_addrs_failover(addrs);
		}
		else if (SUCCEED_PARTIAL == rc)
			ret = SUCCEED_PARTIAL;
	}
	else
		mvk_log(LOG_LEVEL_DEBUG, "cannot send to [%s]:%hu: %s", first->ip, first->port,
		        NULL != error ? error : "");

	mvk_free(response);
	mvk_free(error);

	mvk_stamped_request_clear(&request);

	for (int k = addrs->values_num - 1; 0 <= k; k--)
	{
		if (addrs->values[k] != first)
			continue;

		int count = 0 == k ? 0 : addrs->values_num - k;

		if (SUCCEED != mvk_write_all(send_args->fds[1], (const char *) &count, sizeof(count)))
			mvk_log(LOG_LEVEL_WARNING, "cannot write data to pipe: %s", mvk_strerror(errno));

		break;
	}

	close(send_args->fds[0]);
	close(send_args->fds[1]);

	/* exit() would also settle the parent's input stream, moving the shared file
	 * offset back to where the parent's buffer started: the parent would read again */
	fflush(stdout);
	fflush(stderr);
	_exit(SUCCEED == ret || SUCCEED_PARTIAL == ret ? ret : EXIT_FAILURE);
}

void mvk_thread_handle_pipe_response(mvk_send_args_t *args)
{
	int count;
	size_t offset = 0;
	ssize_t n;

	while (offset < sizeof(count))
	{
		if (0 > (n = read(args->fds[0], (char *) &count + offset, sizeof(count) - offset)))
		{
			if (EINTR == errno)
				continue;

			mvk_log(LOG_LEVEL_WARNING, "cannot read data from pipe: %s", mvk_strerror(errno));
			break;
		}

		if (0 == n)
			break;

		offset += (size_t) n;
	}

	if (sizeof(count) != offset)
	{
		mvk_log(LOG_LEVEL_ERR, "Incorrect response from child thread");
		return;
	}

	for (int i = 0; i < count; i++)
		mvk_addrs_failover(args->addrs);
}

/* the worker's exit status, or -1 when it did not exit on its own */
static int wait_worker(pid_t pid)
{
	int status;

	while (-1 == waitpid(pid, &status, 0))
	{
		if (EINTR != errno)
		{
			mvk_log(LOG_LEVEL_ERR, "Error waiting for process with PID %d: %s", (int) pid,
			        mvk_strerror(errno));
			return -1;
		}
	}

	if (!WIFEXITED(status))
		return -1;

	return WEXITSTATUS(status);
}

int sender_threads_wait(pid_t *pids, const mvk_thread_args_t *starts, int count, int last_ret)
{
	int failed = 0, partial = 0;
	unsigned char *failed_dest = (unsigned char *) mvk_calloc(NULL, (size_t) MAX(count, 1), 1);

	for (int k = 0; k < count; k++)
	{
		mvk_send_args_t *args = (mvk_send_args_t *) starts[k].args;
		int status = 0 < pids[k] ? wait_worker(pids[k]) : -1;

		if (SUCCEED == status || SUCCEED_PARTIAL == status)
		{
			mvk_thread_handle_pipe_response(args);

			if (SUCCEED_PARTIAL == status)
				partial++;
		}
		else
		{
			/* no pipe, no worker, or a worker that failed or was killed */
			failed_dest[k] = 1;
			failed++;
		}

		if (-1 != args->fds[0])
			close(args->fds[0]);

		args->fds[0] = -1;
		pids[k] = 0;
	}

	/* the slots point into the caller's pid array, which goes away next */
	for (int k = 0; k < count; k++)
		destinations[k].thread = NULL;

	/* from the back, so that moving the last destination into a gap never moves one
	 * that is still to be removed */
	for (int k = count - 1; 0 <= k; k--)
	{
		if (0 != failed_dest[k])
			sender_destination_remove(k);
	}

	mvk_free(failed_dest);

	if (failed == count)
		return FAIL;

	if (SUCCEED_PARTIAL == last_ret || 0 != partial || 0 != failed)
		return SUCCEED_PARTIAL;

	return SUCCEED;
}

int perform_data_sending(mvk_send_args_t *args, int last_ret)
{
	int count = destinations_count, ret;
	pid_t *pids = (pid_t *) mvk_calloc(NULL, (size_t) MAX(count, 1), sizeof(pid_t));
	mvk_thread_args_t *starts =
	    (mvk_thread_args_t *) mvk_calloc(NULL, (size_t) MAX(count, 1), sizeof(mvk_thread_args_t));

	for (int i = 0; i < count; i++)
	{
		starts[i].program_type = MVK_PROGRAM_TYPE_SENDER;
		starts[i].server_num = i + 1;
		starts[i].process_num = i + 1;
		starts[i].args = &args[i];

		args[i].addrs = &destinations[i].addrs;
		args[i].fds[0] = -1;
		args[i].fds[1] = -1;

		if (0 != i)
		{
			args[i].json = mvk_json_clone(args[0].json);
			args[i].tls = args[0].tls;
		}

		destinations[i].thread = &pids[i];

		if (-1 == pipe(args[i].fds))
		{
			mvk_log(LOG_LEVEL_ERR, "Cannot create data pipe: %s", mvk_strerror(errno));
			args[i].fds[0] = -1;
			args[i].fds[1] = -1;
			pids[i] = -1;
			continue;
		}

		mvk_thread_start(send_value, &starts[i], &pids[i]);

		/* only the worker writes: with the parent's copy closed a worker that dies
		 * leaves an end of file, not a reader waiting for ever */
		close(args[i].fds[1]);
		args[i].fds[1] = -1;
	}

	ret = sender_threads_wait(pids, starts, count, last_ret);

	for (int i = 1; i < count; i++)
	{
		json_destroy(args[i].json);
		args[i].json = NULL;
	}

	mvk_free(starts);
	mvk_free(pids);

	return ret;
}

int send_data(mvk_send_args_t *args, int last_ret, mvk_json_t **request, double *last_send, int *values)
{
	int ret;

	*last_send = mvk_time_monotonic();
	args[0].json = *request;
	ret = perform_data_sending(args, last_ret);
	args[0].json = NULL;

	json_destroy(*request);
	*request = NULL;
	*values = 0;

	return ret;
}
