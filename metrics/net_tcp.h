/* Service checks over plain TCP: just enough of each service's greeting (SSH, SMTP, FTP,
 * POP, NNTP, IMAP, telnet) to prove it answers, the connect-only checks and net.tcp.port.
 * A service that does not answer is a value of 0, never a failure of the item. */
#ifndef MVK_METRICS_NET_TCP_H
#define MVK_METRICS_NET_TCP_H

#include "comms/socket.h"
#include "metrics/request.h"
#include "metrics/result.h"

/* service type numbers of the greeting rules */
#define SVC_SSH 0
#define SVC_LDAP 1
#define SVC_SMTP 2
#define SVC_FTP 3
#define SVC_HTTP 4
#define SVC_POP 5
#define SVC_NNTP 6
#define SVC_IMAP 7
#define SVC_TCP 8
#define SVC_HTTPS 9
#define SVC_TELNET 10

/* verdicts of a greeting rule on one line */
#define MVK_SVC_PROVED 0
#define MVK_SVC_DISPROVED (-1)
#define MVK_SVC_READ_NEXT 1

#ifdef __cplusplus
extern "C"
{
#endif

	typedef int (*mvk_validate_func_t)(const char *line);

	int check_service(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int check_service_perf(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int mvk_check_service_default_addr(mvk_agent_request_t *request, const char *default_addr,
	                                   mvk_agent_result_t *result, int perf);
	int net_tcp_port(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* MVK_SVC_PROVED, MVK_SVC_DISPROVED (also for a null line), MVK_SVC_READ_NEXT, or
	 * NOTSUPPORTED for a type without a greeting rule */
	int mvk_check_service_validate(unsigned char service_type, const char *line);

	/* the dialogue net.tcp.service runs for a service type once connected, on a plain
	 * socket the caller closes: SUCCEED with value 1 when the service proved itself, else
	 * 0; NOTSUPPORTED for a type without a dialogue */
	int mvk_check_service_dialogue(mvk_socket_t *s, unsigned char service_type, int *value_int);

	/* each always returns 0; value is 1 when the service proved itself */
	int tcp_expect(const char *host, unsigned short port, int timeout, const char *request,
	               mvk_validate_func_t validate_func, const char *sendtoclose, int *value_int);
	int check_ssh(const char *host, unsigned short port, int timeout, int *value_int);
	int check_telnet(const char *host, unsigned short port, int timeout, int *value_int);

#ifdef __cplusplus
}
#endif

#endif
