/* Web page metrics: one HTTP/1.1 GET over plain TCP for a host and path or an http URL,
 * answering with the raw reply, the time it took or the first regular-expression match.
 * It follows no redirect, speaks no TLS and decodes no chunked body. */
#ifndef MVK_METRICS_WEB_H
#define MVK_METRICS_WEB_H

#include "comms/socket.h"
#include "metrics/request.h"
#include "metrics/result.h"

#include <stddef.h>

/* the page handed to the handlers: its text up to here, in a buffer of one byte more */
#define MAX_BUFFER_LEN 1048576

#ifdef __cplusplus
extern "C"
{
#endif

	int web_page_get(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int web_page_perf(mvk_agent_request_t *request, mvk_agent_result_t *result);
	int web_page_regexp(mvk_agent_request_t *request, mvk_agent_result_t *result);

	/* 0 with the page in *page when page is not null, or 1 with an allocated message */
	int get_http_page(const char *host, const char *path, const char *port, int timeout, char **page,
	                  char **error);

	/* the request sent on a connected plain socket the caller closes, and the reply read
	 * until the peer closes: as get_http_page once connected */
	int mvk_http_page_exchange(mvk_socket_t *s, const char *request, char **page, char **error);

	/* the value of web.page.regexp for a page: the output of its first line that matches,
	 * cut to length UTF-8 characters, or an empty string; always allocated */
	char *mvk_web_page_regexp_value(const char *page, const char *regexp, const char *output,
	                                unsigned int length);

	/* where one fetch goes: the host to connect to and name in the Host header */
	typedef struct
	{
		char *host;
		char *path;
		unsigned short port;
		int ipv6; /* the host goes in square brackets in the Host header */
	} mvk_http_target_t;

	void mvk_http_target_clear(mvk_http_target_t *target);

	/* the steps of the fetch; failures come with an allocated message */
	int check_common_params(const char *host, const char *path, char **error);
	/* SUCCEED when the host parameter is a URL rather than a host name or address */
	int detect_url(const char *host);
	int process_url(const char *host, const char *port, const char *path, mvk_http_target_t *target,
	                char **error);
	/* the first colon that is not inside square brackets, or null */
	const char *find_port_sep(const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
