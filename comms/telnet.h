/* A small telnet client over a connected plain socket: answers option negotiation,
 * recognises login and shell prompts, logs in and runs one command at a time. The
 * socket deadline bounds each dialogue; nothing here sets the socket error text. */
#ifndef MVK_COMMS_TELNET_H
#define MVK_COMMS_TELNET_H

#include "comms/socket.h"
#include "metrics/result.h"

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_telnet_test_login(mvk_socket_t *s);
	int mvk_telnet_login(mvk_socket_t *s, const char *username, const char *password,
	                     mvk_agent_result_t *result);
	int mvk_telnet_execute(mvk_socket_t *s, const char *command, mvk_agent_result_t *result,
	                       const char *encoding);

#ifdef __cplusplus
}
#endif

#endif
