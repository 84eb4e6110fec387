/* The HTTP fetch of the web page metrics: URL and parameter checks, the request text,
 * the raw reply, and the three handlers. */
#include "metrics/web.h"

#include "common/common.h"
#include "common/numbers.h"
#include "common/punycode.h"
#include "common/str.h"
#include "common/time.h"
#include "common/utf8.h"
#include "comms/framing.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "metrics/sysinfo_config.h"
#include "regexp/regexp.h"

#include <string.h>

namespace
{
constexpr unsigned short default_http_port = 80;
constexpr const char http_scheme[] = "http://";
constexpr size_t http_scheme_len = sizeof(http_scheme) - 1;
constexpr unsigned int max_regexp_length = 2147483646;

/* the offset of the first control character, or -1 when there is none */
long control_char_offset(const char *text)
{
	for (const char *p = text; '\0' != *p; p++)
	{
		unsigned char c = (unsigned char) *p;

		if (32 > c || 127 == c)
			return p - text;
	}

	return -1;
}

char *copy_n(const char *text, size_t len)
{
	char *copy = (char *) mvk_malloc(NULL, len + 1);

	memcpy(copy, text, len);
	copy[len] = '\0';

	return copy;
}

bool is_empty(const char *text)
{
	return NULL == text || '\0' == *text;
}

int plain_target(const char *host, const char *port, const char *path, mvk_http_target_t *target,
                 char **error)
{
	target->port = default_http_port;

	if (!is_empty(port) && SUCCEED != mvk_is_ushort(port, &target->port))
	{
		*error = mvk_strdup(NULL, "Invalid third parameter.");
		return FAIL;
	}

	target->path = mvk_strdup(NULL, NULL == path ? "/" : path);
	target->host = mvk_strdup(NULL, host);
	target->ipv6 = NULL != strchr(host, ':') ? 1 : 0;

	return SUCCEED;
}

/* copies at most MAX_BUFFER_LEN - 1 bytes of text, up to its first zero byte */
char *copy_page(const char *data, size_t len)
{
	char *page = (char *) mvk_malloc(NULL, MAX_BUFFER_LEN);
	size_t n = strnlen(data, MIN(len, (size_t) MAX_BUFFER_LEN - 1));

	memcpy(page, data, n);
	page[n] = '\0';

	return page;
}

/* the output of the first line that matches, or null */
char *match_lines(const char *page, const char *regexp, const char *output)
{
	const char *line = page;
	char *out = NULL;

	while (NULL == out && '\0' != *line)
	{
		const char *end = strchr(line, '\n'), *next;
		size_t len;

		if (NULL == end)
		{
			len = strlen(line);
			next = line + len;
		}
		else
		{
			len = (size_t) (end - line);
			next = end + 1;
		}

		if (0 < len && '\r' == line[len - 1] && NULL != end)
			len--;

		char *text = copy_n(line, len);

		(void) mvk_regexp_sub(text, regexp, output, &out);
		mvk_free(text);
		line = next;
	}

	return out;
}
} // namespace

extern "C"
{
	void mvk_http_target_clear(mvk_http_target_t *target)
	{
		mvk_free(target->host);
		mvk_free(target->path);
	}

	int check_common_params(const char *host, const char *path, char **error)
	{
		long off;

		if (is_empty(host))
		{
			*error = mvk_strdup(NULL, "Invalid first parameter.");
			return FAIL;
		}

		if (-1 != (off = control_char_offset(host)))
		{
			*error = mvk_dsprintf(
			    NULL, "Incorrect hostname expression. Check hostname part after: %.*s.",
			    (int) off, host);
			return FAIL;
		}

		if (NULL != path && -1 != (off = control_char_offset(path)))
		{
			*error = mvk_dsprintf(NULL, "Incorrect path expression. Check path part after: %.*s.",
			                      (int) off, path);
			return FAIL;
		}

		return SUCCEED;
	}

	int detect_url(const char *host)
	{
		const char *colon;

		if (NULL != strpbrk(host, "/@#?[]"))
			return SUCCEED;

		/* two colons or more are an IPv6 address, not a host and port */
		if (NULL != (colon = strchr(host, ':')) && NULL == strchr(colon + 1, ':'))
			return SUCCEED;

		return FAIL;
	}

	const char *find_port_sep(const char *text, size_t length)
	{
		int in_brackets = 0;

		for (const char *p = text; p < text + length; p++)
		{
			if ('[' == *p)
				in_brackets = 1;
			else if (']' == *p)
				in_brackets = 0;
			else if (':' == *p && 0 == in_brackets)
				return p;
		}

		return NULL;
	}

	int process_url(const char *host, const char *port, const char *path, mvk_http_target_t *target,
	                char **error)
	{
		char *url = NULL;
		const char *authority, *sep, *rest;
		size_t authority_len;
		int ret = FAIL;

		if (!is_empty(path) || !is_empty(port))
		{
			*error = mvk_strdup(
			    NULL, "Parameters \"path\" and \"port\" must be empty if URL is specified in "
			          "\"host\".");
			goto out;
		}

		if (0 != mvk_strncasecmp(host, http_scheme, http_scheme_len))
		{
			size_t n = strcspn(host, "/?#");

			if (0 < n && ':' == host[n - 1] && '/' == host[n] && '/' == host[n + 1])
			{
				*error = mvk_dsprintf(NULL, "Unsupported scheme: %.*s.", (int) (n - 1), host);
				goto out;
			}

			url = mvk_dsprintf(NULL, "%s%s", http_scheme, host);
		}
		else
			url = mvk_strdup(NULL, host);

		/* the fragment belongs to the client and is never sent */
		url[strcspn(url, "#")] = '\0';

		authority = url + http_scheme_len;
		authority_len = strcspn(authority, "/?");
		rest = authority + authority_len;

		if (0 == authority_len)
		{
			*error = mvk_strdup(NULL, "Invalid or missing host in URL.");
			goto out;
		}

		if (NULL != memchr(authority, '@', authority_len))
		{
			*error = mvk_strdup(NULL, "Unsupported URL format.");
			goto out;
		}

		if (NULL != (sep = find_port_sep(authority, authority_len)))
		{
			char *port_text = copy_n(sep + 1, (size_t) (rest - sep - 1));
			int bad = '\0' == *port_text || SUCCEED != mvk_is_ushort(port_text, &target->port);

			mvk_free(port_text);

			if (bad)
			{
				*error = mvk_strdup(NULL, "URL using bad/illegal format.");
				goto out;
			}

			target->host = copy_n(authority, (size_t) (sep - authority));
		}
		else
		{
			target->port = default_http_port;
			target->host = copy_n(authority, authority_len);
		}

		if ('[' == *target->host)
		{
			mvk_ltrim(target->host, "[");
			mvk_rtrim(target->host, "]");
			target->ipv6 = 1;
		}

		if ('\0' == *target->host)
		{
			*error = mvk_strdup(NULL, "Invalid or missing host in URL.");
			goto out;
		}

		target->path = mvk_strdup(NULL, '\0' == *rest ? "/" : rest);
		ret = SUCCEED;
	out:
		mvk_free(url);

		return ret;
	}

	int mvk_http_page_exchange(mvk_socket_t *s, const char *request, char **page, char **error)
	{
		if (SUCCEED != mvk_tcp_send_ext(s, request, strlen(request), 0, 0, 0) ||
		    FAIL == mvk_tcp_recv_raw_ext(s, 0))
		{
			*error = mvk_dsprintf(NULL, "HTTP get error: %s", mvk_socket_strerror());
			return SYSINFO_RET_FAIL;
		}

		if (NULL != page)
			*page = copy_page(NULL == s->data ? "" : s->data, s->data_len);

		return SYSINFO_RET_OK;
	}

	char *mvk_web_page_regexp_value(const char *page, const char *regexp, const char *output,
	                                unsigned int length)
	{
		char *found;

		if (NULL == (found = match_lines(page, regexp, output)))
			return mvk_strdup(NULL, "");

		if (mvk_strlen_utf8(found) > length)
			found[mvk_strlen_utf8_nchars(found, length)] = '\0';

		return found;
	}

	int get_http_page(const char *host, const char *path, const char *port, int timeout, char **page,
	                  char **error)
	{
		mvk_http_target_t target = {NULL, NULL, 0, 0};
		mvk_socket_t s;
		char *request = NULL;
		int ret = SYSINFO_RET_FAIL;

		if (SUCCEED != check_common_params(host, path, error))
			goto out;

		if (SUCCEED == detect_url(host))
		{
			if (SUCCEED != process_url(host, port, path, &target, error))
				goto out;
		}
		else if (SUCCEED != plain_target(host, port, path, &target, error))
			goto out;

		if (SUCCEED != mvk_http_punycode_encode_url(&target.host))
		{
			*error = mvk_strdup(NULL, "Cannot encode domain name into punycode.");
			goto out;
		}

		if (SUCCEED != mvk_tcp_connect(&s, sysinfo_get_config_source_ip(), target.host, target.port,
		                               timeout, MVK_TCP_SEC_UNENCRYPTED, NULL, NULL))
		{
			*error = mvk_dsprintf(NULL, "HTTP get error: %s", mvk_socket_strerror());
			goto out;
		}

		request = mvk_dsprintf(NULL, "GET %s%s HTTP/1.1\r\nHost: %s%s%s\r\nConnection: close\r\n\r\n",
		                       '/' == *target.path ? "" : "/", target.path,
		                       0 != target.ipv6 ? "[" : "", target.host, 0 != target.ipv6 ? "]" : "");

		ret = mvk_http_page_exchange(&s, request, page, error);
		mvk_tcp_close(&s);
	out:
		mvk_free(request);
		mvk_http_target_clear(&target);

		return ret;
	}

	int web_page_get(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		char *page = NULL, *error = NULL;

		if (3 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		if (SYSINFO_RET_OK != get_http_page(get_rparam(request, 0), get_rparam(request, 1),
		                                    get_rparam(request, 2), request->timeout, &page, &error))
		{
			SET_MSG_RESULT(result, error);
			return SYSINFO_RET_FAIL;
		}

		mvk_rtrim(page, "\r\n");
		SET_TEXT_RESULT(result, mvk_strdup(NULL, page));
		mvk_free(page);

		return SYSINFO_RET_OK;
	}

	int web_page_perf(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		char *error = NULL;
		double start;

		if (3 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		start = mvk_time_monotonic();

		if (SYSINFO_RET_OK != get_http_page(get_rparam(request, 0), get_rparam(request, 1),
		                                    get_rparam(request, 2), request->timeout, NULL, &error))
		{
			SET_MSG_RESULT(result, error);
			return SYSINFO_RET_FAIL;
		}

		SET_DBL_RESULT(result, mvk_time_monotonic() - start);

		return SYSINFO_RET_OK;
	}

	int web_page_regexp(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *length_param, *output;
		char *page = NULL, *error = NULL;
		unsigned int length = max_regexp_length;

		if (6 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		if (4 > request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid number of parameters."));
			return SYSINFO_RET_FAIL;
		}

		if (!is_empty(length_param = get_rparam(request, 4)) &&
		    SUCCEED != mvk_is_uint_n_range(length_param, SIZE_MAX, &length, sizeof(length), 0,
		                                   max_regexp_length))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid fifth parameter."));
			return SYSINFO_RET_FAIL;
		}

		if (is_empty(output = get_rparam(request, 5)))
			output = "\\0";

		if (SYSINFO_RET_OK != get_http_page(get_rparam(request, 0), get_rparam(request, 1),
		                                    get_rparam(request, 2), request->timeout, &page, &error))
		{
			SET_MSG_RESULT(result, error);
			return SYSINFO_RET_FAIL;
		}

		SET_STR_RESULT(result, mvk_web_page_regexp_value(page, get_rparam(request, 3), output, length));
		mvk_free(page);

		return SYSINFO_RET_OK;
	}
}
