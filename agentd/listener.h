/* Listener workers: accept passive checks on the shared listening sockets, check the
 * peer, answer one plain or JSON request per connection and close it. The listening
 * sockets themselves are opened by the main process. */
#ifndef MVK_AGENTD_LISTENER_H
#define MVK_AGENTD_LISTENER_H

#include "comms/socket.h"
#include "comms/tls_config.h"
#include "json/reader.h"
#include "runtime/threads.h"

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		mvk_socket_t *listen_sock;
		mvk_config_tls_t *config_tls;
		mvk_get_program_type_func_t get_program_type;
		const char *config_file;
		int config_timeout;
		const char *config_hosts_allowed;
	} mvk_listener_args_t;

	void listener_thread(mvk_thread_args_t *args) __attribute__((noreturn));
	void process_listener(mvk_socket_t *s, int timeout);
	int process_passive_checks_json(mvk_socket_t *s, int timeout, const mvk_json_brackets_t *jp);

#ifdef __cplusplus
}
#endif

#endif
