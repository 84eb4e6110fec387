/* Web page metrics: one HTTP/1.1 GET over plain TCP for a host and path or an http URL,
 * answering with the raw reply, the time it took or the first regular-expression match.
 * It follows no redirect, speaks no TLS and decodes no chunked body. */
#ifndef MVK_METRICS_WEB_H
#define MVK_METRICS_WEB_H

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
