/* Sending one finished request to every destination at once: a worker process per
 * destination runs the exchange and reports over a pipe how its address list moved;
 * destinations that fail are dropped. Also the summary line and the exit code. */
#ifndef MVK_SENDER_TRANSMIT_H
#define MVK_SENDER_TRANSMIT_H

#include "comms/tls_config.h"
#include "json/writer.h"
#include "runtime/cfg.h"
#include "runtime/threads.h"

#include <signal.h>

/* a worker ended by one of the termination signals */
#define MVK_SENDER_SIGNAL_EXIT 255

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		mvk_vector_addr_ptr_t *addrs;
		mvk_json_t *json;
		int fds[2];
		const mvk_config_tls_t *tls;
	} mvk_send_args_t;

	/* set by the first termination signal; the reading stops at the next line */
	extern volatile sig_atomic_t sender_exiting;

	/* sends *request to every destination, frees it, records the send time (mvk_time_monotonic)
	 * and resets *values; returns SUCCEED, SUCCEED_PARTIAL or FAIL */
	int send_data(mvk_send_args_t *args, int last_ret, mvk_json_t **request, double *last_send,
	              int *values);
	int perform_data_sending(mvk_send_args_t *args, int last_ret);
	void send_value(mvk_thread_args_t *args);

	int check_response(const char *response, const char *host, unsigned short port);
	int sender_threads_wait(pid_t *pids, const mvk_thread_args_t *starts, int count, int last_ret);
	void mvk_thread_handle_pipe_response(mvk_send_args_t *args);

	void main_signal_handler(int sig);
	void sender_signal_handler(int sig);
	/* installs main_signal_handler for the signals the parent passes on */
	void sender_set_main_signal_handlers(void);

#ifdef __cplusplus
}
#endif

#endif
