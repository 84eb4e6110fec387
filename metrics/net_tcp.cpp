/* The TCP service dialogues and the handlers that choose them by the item key. */
#include "metrics/net_tcp.h"

#include "common/common.h"
#include "common/numbers.h"
#include "common/time.h"
#include "comms/framing.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "comms/telnet.h"
#include "metrics/net_udp.h"
#include "metrics/sysinfo_config.h"

#include <stdio.h>
#include <string.h>

namespace
{
/* addresses longer than this are cut: no host name or address literal needs more */
constexpr size_t max_address_len = 255;

struct service_row
{
	const char *name;
	int type;
	unsigned short default_port; /* 0: the port must be given */
};

/* in the order the service names are tried */
constexpr service_row tcp_services[] = {
    {"ssh", SVC_SSH, 22},   {"ldap", SVC_LDAP, 0},   {"smtp", SVC_SMTP, 25},     {"ftp", SVC_FTP, 21},
    {"http", SVC_HTTP, 80}, {"pop", SVC_POP, 110},   {"nntp", SVC_NNTP, 119},    {"imap", SVC_IMAP, 143},
    {"tcp", SVC_TCP, 0},    {"https", SVC_HTTPS, 0}, {"telnet", SVC_TELNET, 23},
};

constexpr unsigned short ntp_default_port = 123;

int validate_smtp(const char *line)
{
	if (0 != strncmp(line, "220", 3))
		return MVK_SVC_DISPROVED;

	if ('-' == line[3])
		return MVK_SVC_READ_NEXT;

	if ('\0' == line[3] || ' ' == line[3])
		return MVK_SVC_PROVED;

	return MVK_SVC_DISPROVED;
}

int validate_ftp(const char *line)
{
	/* multi-line greetings repeat 220- until the final line, and a server may print
	 * anything before it: only the final line decides */
	return 0 == strncmp(line, "220 ", 4) ? MVK_SVC_PROVED : MVK_SVC_READ_NEXT;
}

int validate_pop(const char *line)
{
	return 0 == strncmp(line, "+OK", 3) ? MVK_SVC_PROVED : MVK_SVC_DISPROVED;
}

int validate_imap(const char *line)
{
	return 0 == strncmp(line, "* OK", 4) ? MVK_SVC_PROVED : MVK_SVC_DISPROVED;
}

int validate_nntp(const char *line)
{
	if (0 == strncmp(line, "200", 3) || 0 == strncmp(line, "201", 3))
		return MVK_SVC_PROVED;

	return MVK_SVC_DISPROVED;
}

/* a given, non-empty port must be 0 to 65535; SUCCEED also when none was given */
int parse_port(const char *text, unsigned short *port, int *given)
{
	*given = 0;

	if (NULL == text || '\0' == *text)
		return SUCCEED;

	if (SUCCEED != mvk_is_ushort(text, port))
		return FAIL;

	*given = 1;

	return SUCCEED;
}

/* the services whose greeting is judged line by line, and what ends their session */
struct greeting_rule
{
	int type;
	mvk_validate_func_t validate;
	const char *goodbye;
};

constexpr greeting_rule greeting_rules[] = {
    {SVC_SMTP, validate_smtp, "QUIT\r\n"}, {SVC_FTP, validate_ftp, "QUIT\r\n"},
    {SVC_POP, validate_pop, "QUIT\r\n"},   {SVC_NNTP, validate_nntp, "QUIT\r\n"},
    {SVC_IMAP, validate_imap, "a1 LOGOUT\r\n"},
};

const greeting_rule *find_rule(int type)
{
	for (const greeting_rule &rule : greeting_rules)
	{
		if (rule.type == type)
			return &rule;
	}

	return NULL;
}

/* FAIL only when the request could not be sent: a greeting that is wrong, cut short or
 * missing is a value of 0 */
int expect_greeting(mvk_socket_t *s, const char *request, mvk_validate_func_t validate_func,
                    const char *sendtoclose, int *value_int)
{
	const char *line;
	int net = SUCCEED, val = MVK_SVC_PROVED;

	*value_int = 0;

	if (NULL != request)
		net = mvk_tcp_send_ext(s, request, strlen(request), 0, 0, 0);

	if (NULL != validate_func && SUCCEED == net)
	{
		val = MVK_SVC_DISPROVED;

		while (NULL != (line = mvk_tcp_recv_line(s)))
		{
			val = validate_func(line);

			if (MVK_SVC_PROVED == val)
				break;

			if (MVK_SVC_DISPROVED == val)
			{
				mvk_log(LOG_LEVEL_DEBUG, "TCP expect content error, received [%s]", line);
				break;
			}
		}
	}

	if (NULL != sendtoclose && SUCCEED == net && MVK_SVC_PROVED == val)
		(void) mvk_tcp_send_ext(s, sendtoclose, strlen(sendtoclose), 0, 0, 0);

	if (SUCCEED == net && MVK_SVC_PROVED == val)
		*value_int = 1;

	return net;
}

void ssh_exchange(mvk_socket_t *s, int *value_int)
{
	const char *line;
	char answer[64];
	int major, minor;

	*value_int = 0;

	/* servers may send other lines before the identification string */
	while (NULL != (line = mvk_tcp_recv_line(s)))
	{
		if (2 == sscanf(line, "SSH-%d.%d-%*s", &major, &minor))
		{
			mvk_snprintf(answer, sizeof(answer), "SSH-%d.%d-movrik_agent\r\n", major, minor);
			*value_int = 1;
			break;
		}
	}

	if (0 == *value_int)
		mvk_strlcpy(answer, "0\n", sizeof(answer));

	if (SUCCEED != mvk_tcp_send_ext(s, answer, strlen(answer), 0, 0, 0))
		mvk_log(LOG_LEVEL_DEBUG, "SSH check error: %s", mvk_socket_strerror());
}

void telnet_exchange(mvk_socket_t *s, int *value_int)
{
	*value_int = 0;

	if (SUCCEED == mvk_telnet_test_login(s))
		*value_int = 1;
	else
		mvk_log(LOG_LEVEL_DEBUG, "Telnet check error: no login prompt");
}

int run_tcp_service(const service_row &svc, const char *address, unsigned short port, int timeout, int *value)
{
	const greeting_rule *rule;

	switch (svc.type)
	{
	case SVC_SSH:
		return check_ssh(address, port, timeout, value);
	case SVC_TELNET:
		return check_telnet(address, port, timeout, value);
	default:
		if (NULL != (rule = find_rule(svc.type)))
			return tcp_expect(address, port, timeout, NULL, rule->validate, rule->goodbye, value);

		/* http and tcp: a connection is all they need */
		return tcp_expect(address, port, timeout, NULL, NULL, NULL, value);
	}
}
} // namespace

extern "C"
{
	int mvk_check_service_validate(unsigned char service_type, const char *line)
	{
		const greeting_rule *rule = find_rule(service_type);

		if (NULL == rule)
			return NOTSUPPORTED;

		return NULL == line ? MVK_SVC_DISPROVED : rule->validate(line);
	}

	int mvk_check_service_dialogue(mvk_socket_t *s, unsigned char service_type, int *value_int)
	{
		const greeting_rule *rule;

		*value_int = 0;

		switch (service_type)
		{
		case SVC_SSH:
			ssh_exchange(s, value_int);
			return SUCCEED;
		case SVC_TELNET:
			telnet_exchange(s, value_int);
			return SUCCEED;
		case SVC_HTTP:
		case SVC_TCP:
			*value_int = 1;
			return SUCCEED;
		default:
			if (NULL == (rule = find_rule(service_type)))
				return NOTSUPPORTED;

			(void) expect_greeting(s, NULL, rule->validate, rule->goodbye, value_int);
			return SUCCEED;
		}
	}

	int tcp_expect(const char *host, unsigned short port, int timeout, const char *request,
	               mvk_validate_func_t validate_func, const char *sendtoclose, int *value_int)
	{
		mvk_socket_t s;
		int net;

		*value_int = 0;

		if (SUCCEED == (net = mvk_tcp_connect(&s, sysinfo_get_config_source_ip(), host, port, timeout,
		                                      MVK_TCP_SEC_UNENCRYPTED, NULL, NULL)))
		{
			net = expect_greeting(&s, request, validate_func, sendtoclose, value_int);
			mvk_tcp_close(&s);
		}

		if (FAIL == net)
			mvk_log(LOG_LEVEL_DEBUG, "TCP expect network error: %s", mvk_socket_strerror());

		return SUCCEED;
	}

	int check_ssh(const char *host, unsigned short port, int timeout, int *value_int)
	{
		mvk_socket_t s;

		*value_int = 0;

		if (SUCCEED != mvk_tcp_connect(&s, sysinfo_get_config_source_ip(), host, port, timeout,
		                               MVK_TCP_SEC_UNENCRYPTED, NULL, NULL))
		{
			mvk_log(LOG_LEVEL_DEBUG, "SSH check error: %s", mvk_socket_strerror());
			return SUCCEED;
		}

		ssh_exchange(&s, value_int);
		mvk_tcp_close(&s);

		return SUCCEED;
	}

	int check_telnet(const char *host, unsigned short port, int timeout, int *value_int)
	{
		mvk_socket_t s;

		*value_int = 0;

		if (SUCCEED != mvk_tcp_connect(&s, sysinfo_get_config_source_ip(), host, port, timeout,
		                               MVK_TCP_SEC_UNENCRYPTED, NULL, NULL))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s error: %s", __func__, mvk_socket_strerror());
			return SUCCEED;
		}

		telnet_exchange(&s, value_int);
		mvk_tcp_close(&s);

		return SUCCEED;
	}

	int mvk_check_service_default_addr(mvk_agent_request_t *request, const char *default_addr,
	                                   mvk_agent_result_t *result, int perf)
	{
		char address[max_address_len + 1];
		const char *service, *ip_param;
		unsigned short port = 0;
		int port_given, value = 0;
		double start = mvk_time_monotonic();

		if (3 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		service = get_rparam(request, 0);

		if (NULL == service || '\0' == *service)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid first parameter."));
			return SYSINFO_RET_FAIL;
		}

		ip_param = get_rparam(request, 1);

		if (NULL == ip_param || '\0' == *ip_param)
		{
			if (NULL == default_addr || '\0' == *default_addr)
			{
				SET_MSG_RESULT(
				    result, mvk_strdup(NULL, "Check service item must have IP parameter or "
				                             "host interface specified."));
				return SYSINFO_RET_FAIL;
			}

			ip_param = default_addr;
		}

		mvk_strlcpy(address, ip_param, sizeof(address));

		if (SUCCEED != parse_port(get_rparam(request, 2), &port, &port_given))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid third parameter."));
			return SYSINFO_RET_FAIL;
		}

		if (0 == strncmp("net.tcp.service", request->key, 15))
		{
			const service_row *svc = NULL;

			for (const service_row &row : tcp_services)
			{
				if (0 == strcmp(row.name, service))
				{
					svc = &row;
					break;
				}
			}

			if (NULL == svc)
			{
				SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid first parameter."));
				return SYSINFO_RET_FAIL;
			}

			if (SVC_LDAP == svc->type)
			{
				SET_MSG_RESULT(
				    result, mvk_strdup(NULL, "Support for LDAP check was not compiled in."));
				return SYSINFO_RET_FAIL;
			}

			if (SVC_HTTPS == svc->type)
			{
				SET_MSG_RESULT(
				    result, mvk_strdup(NULL, "Support for HTTPS check was not compiled in."));
				return SYSINFO_RET_FAIL;
			}

			if (SVC_TCP == svc->type && 0 == port_given)
			{
				SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid third parameter."));
				return SYSINFO_RET_FAIL;
			}

			if (0 == port_given)
				port = svc->default_port;

			run_tcp_service(*svc, address, port, request->timeout, &value);
		}
		else
		{
			if (0 != strcmp("ntp", service))
			{
				SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid first parameter."));
				return SYSINFO_RET_FAIL;
			}

			if (0 == port_given)
				port = ntp_default_port;

			check_ntp(address, port, request->timeout, &value);
		}

		if (0 == perf)
		{
			SET_UI64_RESULT(result, value);
		}
		else if (0 != value)
		{
			double elapsed = mvk_time_monotonic() - start;

			SET_DBL_RESULT(result,
			               elapsed < mvk_get_float_epsilon() ? mvk_get_float_epsilon() : elapsed);
		}
		else
			SET_DBL_RESULT(result, 0.0);

		return SYSINFO_RET_OK;
	}

	int check_service(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_check_service_default_addr(request, "127.0.0.1", result, 0);
	}

	int check_service_perf(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_check_service_default_addr(request, "127.0.0.1", result, 1);
	}

	int net_tcp_port(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		char address[max_address_len + 1];
		const char *ip_param, *port_param;
		unsigned short port;
		int value;

		if (2 < request->nparam)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Too many parameters."));
			return SYSINFO_RET_FAIL;
		}

		ip_param = get_rparam(request, 0);
		mvk_strlcpy(address, NULL == ip_param || '\0' == *ip_param ? "127.0.0.1" : ip_param,
		            sizeof(address));

		port_param = get_rparam(request, 1);

		if (NULL == port_param || SUCCEED != mvk_is_ushort(port_param, &port))
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, "Invalid second parameter."));
			return SYSINFO_RET_FAIL;
		}

		tcp_expect(address, port, request->timeout, NULL, NULL, NULL, &value);
		SET_UI64_RESULT(result, value);

		return SYSINFO_RET_OK;
	}
}
