/* DNS queries through the resolver library, the decoding of answer records into text
 * lines, and reverse names for PTR queries. */
#include "metrics/dns.h"

#include "common/common.h"
#include "common/hash.h"
#include "common/ip.h"
#include "common/numbers.h"
#include "common/time.h"
#include "common/vector.h"
#include "comms/socket.h"
#include "metrics/threaded.h"
#include "runtime/log_sink.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

namespace
{
constexpr int kind_record_lines = 0;
constexpr int kind_availability = 1;
constexpr int kind_response_time = 2;

constexpr int dns_port = 53;
constexpr size_t query_buf_size = 1024;
constexpr size_t reply_buf_size = 512;
constexpr size_t text_buf_size = 2048;
constexpr size_t header_size = 12;
/* type, class, TTL and data length of a record */
constexpr size_t record_fixed_size = 10;

constexpr int default_retrans = 1;
constexpr int default_retry = 2;

constexpr mvk_dns_type_t qt[] = {
    {"ANY", T_ANY},     {"A", T_A},         {"AAAA", T_AAAA}, {"NS", T_NS},       {"MD", T_MD},
    {"MR", T_MR},       {"SRV", T_SRV},     {"MF", T_MF},     {"CNAME", T_CNAME}, {"SOA", T_SOA},
    {"MB", T_MB},       {"MG", T_MG},       {"NULL", T_NULL}, {"WKS", T_WKS},     {"PTR", T_PTR},
    {"HINFO", T_HINFO}, {"MINFO", T_MINFO}, {"MX", T_MX},     {"TXT", T_TXT},     {NULL, 0},
};

#define DECODE_ERROR "Cannot decode DNS response: "
#define EXPAND_ERROR DECODE_ERROR "cannot expand "
constexpr const char overflow_error[] = DECODE_ERROR "record overflow.";

/* every expanded name lands here and is copied into its line before the next one */
char buffer[text_buf_size];

thread_local char type_buf[16];

const char *decode_type(int type)
{
	if ((1 <= type && 16 >= type) || T_AAAA == type || T_SRV == type)
	{
		for (const mvk_dns_type_t *row = qt; NULL != row->name; row++)
		{
			if (row->type == type)
				return row->name;
		}
	}

	mvk_snprintf(type_buf, sizeof(type_buf), "T_%d", type);

	return type_buf;
}

const char *get_name(const unsigned char *msg, const unsigned char *msg_end, const unsigned char **cursor)
{
	int len = dn_expand(msg, msg_end, *cursor, buffer, sizeof(buffer));

	if (-1 == len)
		return NULL;

	*cursor += len;

	return buffer;
}

void reverse_digits(unsigned short group, char *out)
{
	static constexpr char hex[] = "0123456789abcdef";

	for (int i = 0; i < 4; i++)
	{
		out[i * 2] = hex[(group >> (4 * i)) & 0xf];
		out[i * 2 + 1] = '.';
	}
}

unsigned int get16(const unsigned char *p)
{
	return (unsigned int) p[0] << 8 | p[1];
}

uint32_t get32(const unsigned char *p)
{
	return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

/* one output line: appends are cut at the buffer's end */
struct line_t
{
	char text[text_buf_size];
	size_t len;

	bool full() const
	{
		return len >= sizeof(text) - 1;
	}

	void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list args;

		if (full())
			return;

		va_start(args, fmt);
		len += (size_t) mvk_vsnprintf(text + len, sizeof(text) - len, fmt, args);
		va_end(args);
	}
};

/* appends the data fields of one record to the line; null, or the message on failure */
const char *decode_data(const unsigned char *msg, const unsigned char *msg_end, const unsigned char *data,
                        const unsigned char *data_end, int type, int cls, line_t &line)
{
	const unsigned char *cp = data;
	const char *name;
	size_t dlen = (size_t) (data_end - data);
	char ip[INET6_ADDRSTRLEN];

	/* the record types whose data is one name, with the message when it cannot be read */
	static constexpr struct
	{
		int type;
		const char *message;
	} name_types[] = {
	    {T_NS, EXPAND_ERROR "name server name."},     {T_MD, EXPAND_ERROR "mail destination name."},
	    {T_MF, EXPAND_ERROR "mail forwarder name."},  {T_CNAME, EXPAND_ERROR "canonical name."},
	    {T_MB, EXPAND_ERROR "mailbox name."},         {T_MG, EXPAND_ERROR "mail group name."},
	    {T_MR, EXPAND_ERROR "renamed mailbox name."}, {T_PTR, EXPAND_ERROR "PTR name."},
	};

	for (const auto &row : name_types)
	{
		if (row.type != type)
			continue;

		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return row.message;

		line.add(" %s", name);

		return NULL;
	}

	switch (type)
	{
	case T_A:
		if ((C_IN == cls || C_HS == cls) && 4 <= dlen)
			line.add(" %u.%u.%u.%u", data[0], data[1], data[2], data[3]);
		break;
	case T_AAAA:
		if ((C_IN == cls || C_HS == cls) && 16 <= dlen &&
		    NULL != inet_ntop(AF_INET6, data, ip, sizeof(ip)))
			line.add(" %s", ip);
		break;
	case T_SOA:
		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return EXPAND_ERROR "source nameserver name.";

		line.add(" %s", name);

		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return EXPAND_ERROR "administrator mailbox name.";

		line.add(" %s", name);

		if (cp + 20 > data_end)
			return overflow_error;

		line.add(" %u", (unsigned int) get32(cp));

		for (int i = 1; i < 5; i++)
			line.add(" %d", (int) get32(cp + 4 * i));
		break;
	case T_NULL:
		line.add(" len:%d", (int) dlen);
		break;
	case T_WKS:
	{
		if (4 >= dlen)
			return DECODE_ERROR "malformed WKS resource record.";

		line.add(" %u.%u.%u.%u", data[0], data[1], data[2], data[3]);

		struct protoent *pr = getprotobynumber(data[4]);
		const char *proto = NULL == pr ? NULL : pr->p_name;

		if (NULL != proto)
			line.add(" %s", proto);
		else
			line.add(" %d", data[4]);

		/* every port is a service database look-up: none once the line can take no more */
		for (size_t i = 5; i < dlen && !line.full(); i++)
		{
			for (int bit = 0; bit < 8 && !line.full(); bit++)
			{
				if (0 == (data[i] & (0x80 >> bit)))
					continue;

				int port = (int) ((i - 5) * 8) + bit;
				struct servent *se = getservbyport(htons((uint16_t) port), proto);

				if (NULL != se)
					line.add(" %s", se->s_name);
				else
					line.add(" #%d", port);
			}
		}
		break;
	}
	case T_HINFO:
		for (int n = 0; n < 2 && cp < data_end; n++)
		{
			size_t slen = *cp++;

			if (cp + slen > data_end)
				slen = (size_t) (data_end - cp);

			if (0 != slen)
				line.add(" \"%.*s\"", (int) slen, (const char *) cp);

			cp += slen;
		}
		break;
	case T_MINFO:
		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return EXPAND_ERROR "mailbox responsible for mailing lists.";

		line.add(" %s", name);

		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return EXPAND_ERROR "mailbox for error messages.";

		line.add(" %s", name);
		break;
	case T_MX:
		if (2 > dlen)
			return overflow_error;

		line.add(" %d", (int) get16(cp));
		cp += 2;

		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return EXPAND_ERROR "mail exchange name.";

		line.add(" %s", name);
		break;
	case T_TXT:
		line.add(" \"");

		while (cp < data_end)
		{
			size_t slen = *cp++;

			if (cp + slen > data_end)
				slen = (size_t) (data_end - cp);

			line.add("%.*s", (int) slen, (const char *) cp);
			cp += slen;
		}

		line.add("\"");
		break;
	case T_SRV:
		if (6 > dlen)
			return overflow_error;

		line.add(" %d %d %d", (int) get16(cp), (int) get16(cp + 2), (int) get16(cp + 4));
		cp += 6;

		if (NULL == (name = get_name(msg, msg_end, &cp)))
			return EXPAND_ERROR "service target hostname.";

		line.add(" %s", name);
		break;
	default:
		break;
	}

	return NULL;
}

bool is_empty(const char *text)
{
	return NULL == text || '\0' == *text;
}

/* SUCCEED with the value of a positive count parameter, or its default when absent */
int get_positive(const char *text, int def, int *value)
{
	unsigned int v;

	if (is_empty(text))
	{
		*value = def;
		return SUCCEED;
	}

	if (SUCCEED != mvk_is_uint_n_range(text, SIZE_MAX, &v, sizeof(v), 1, 2147483647))
		return FAIL;

	*value = (int) v;

	return SUCCEED;
}

bool is_numeric_ipv6(const char *text)
{
	struct addrinfo hints, *ai = NULL;
	bool ipv6 = false;

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_flags = AI_NUMERICHOST;

	if (0 == getaddrinfo(text, NULL, &hints, &ai))
	{
		ipv6 = AF_INET6 == ai->ai_family;
		freeaddrinfo(ai);
	}

	return ipv6;
}

/* points the state at one name server; the message on failure */
const char *set_server(struct __res_state *res, const char *ip, bool ipv6)
{
	if (!ipv6)
	{
		struct in_addr addr;

		if (0 == inet_aton(ip, &addr))
			return "Invalid IP address.";

		res->nsaddr_list[0].sin_family = AF_INET;
		res->nsaddr_list[0].sin_addr = addr;
		res->nsaddr_list[0].sin_port = htons(dns_port);
		res->nscount = 1;

		return NULL;
	}

	struct in6_addr addr6;

	if (1 != inet_pton(AF_INET6, ip, &addr6))
		return "Invalid IPv6 address.";

	/* a zero family in the plain slot makes the resolver use the extended one */
	memset(&res->nsaddr_list[0], 0, sizeof(res->nsaddr_list[0]));
	res->nsaddr_list[0].sin_port = htons(dns_port);

	/* the resolver owns and frees the extended slots; allocate with its allocator */
	if (NULL == res->_u._ext.nsaddrs[0])
	{
		res->_u._ext.nsaddrs[0] = (struct sockaddr_in6 *) calloc(1, sizeof(struct sockaddr_in6));
		res->_u._ext.nssocks[0] = -1;
	}

	if (NULL == res->_u._ext.nsaddrs[0])
		return "Invalid IPv6 address.";

	memset(res->_u._ext.nsaddrs[0], 0, sizeof(struct sockaddr_in6));
	res->_u._ext.nsaddrs[0]->sin6_family = AF_INET6;
	res->_u._ext.nsaddrs[0]->sin6_addr = addr6;
	res->_u._ext.nsaddrs[0]->sin6_port = htons(dns_port);
	res->nscount = 1;

	return NULL;
}

/* glibc's name for releasing a state, its sockets and its extended server slots */
void release_state(struct __res_state *res)
{
	res_nclose(res);
}

int fail(mvk_agent_result_t *result, char *message)
{
	SET_MSG_RESULT(result, message);
	return SYSINFO_RET_FAIL;
}
} // namespace

extern "C"
{
	int mvk_dns_decode_reply(const unsigned char *msg, size_t len, char **text, char **error)
	{
		const unsigned char *end = msg + len, *cp = msg + header_size;
		const HEADER *hp = (const HEADER *) msg;
		mvk_vector_str_t lines;
		char joined[text_buf_size];
		size_t joined_len = 0;
		int ret = FAIL;

		mvk_vector_str_create(&lines);

		/* the counts are read from the header only when the reply holds one */
		if (len < header_size)
		{
			*error = mvk_strdup(NULL, overflow_error);
			goto out;
		}

		for (int q = ntohs(hp->qdcount); 0 < q && cp < end; q--)
		{
			int n = dn_skipname(cp, end);

			if (-1 == n)
			{
				*error = mvk_strdup(NULL, EXPAND_ERROR "domain name.");
				goto out;
			}

			cp += n + QFIXEDSZ;
		}

		for (int a = ntohs(hp->ancount); 0 < a && cp < end; a--)
		{
			line_t line;
			const char *name, *what;

			line.len = 0;
			line.text[0] = '\0';

			if (NULL == (name = get_name(msg, end, &cp)))
			{
				*error = mvk_strdup(NULL, EXPAND_ERROR "domain name.");
				goto out;
			}

			line.add("%-20s", name);

			if (cp + record_fixed_size > end)
			{
				*error = mvk_strdup(NULL, overflow_error);
				goto out;
			}

			int type = (int) get16(cp), cls = (int) get16(cp + 2);
			size_t dlen = get16(cp + 8);

			cp += record_fixed_size;
			line.add(" %-8s", decode_type(type));

			if (cp + dlen > end)
			{
				*error = mvk_strdup(NULL, overflow_error);
				goto out;
			}

			if (NULL != (what = decode_data(msg, end, cp, cp + dlen, type, cls, line)))
			{
				*error = mvk_strdup(NULL, what);
				goto out;
			}

			/* the data length is authoritative, whatever the fields took */
			cp += dlen;
			line.add("\n");
			mvk_vector_str_append(&lines, mvk_strdup(NULL, line.text));
		}

		mvk_vector_str_sort(&lines, mvk_default_str_compare_func);
		joined[0] = '\0';

		for (int i = 0; i < lines.values_num && joined_len < sizeof(joined) - 1; i++)
			joined_len += mvk_strlcpy(joined + joined_len, lines.values[i], sizeof(joined) - joined_len);

		if (0 != joined_len)
			joined[joined_len - 1] = '\0';

		*text = mvk_strdup(NULL, joined);
		ret = SUCCEED;
	out:
		mvk_vector_str_clear_ext(&lines, mvk_str_free);
		mvk_vector_str_destroy(&lines);

		return ret;
	}

	int mvk_ip_reverse(const char *ip, char **reversed, char **error)
	{
		if (NULL != strstr(ip, ".ip6.arpa") || NULL != strstr(ip, ".in-addr.arpa"))
		{
			*reversed = mvk_strdup(NULL, ip);
			return SUCCEED;
		}

		if (SUCCEED != mvk_is_ip6(ip))
		{
			unsigned char b[4];

			if (SUCCEED != mvk_is_ip4(ip) ||
			    4 != sscanf(ip, "%hhu.%hhu.%hhu.%hhu", &b[0], &b[1], &b[2], &b[3]))
			{
				*error = mvk_dsprintf(NULL, "IP: '%s' could not be parsed.", ip);
				return FAIL;
			}

			*reversed =
			    mvk_dsprintf(NULL, "%hhu.%hhu.%hhu.%hhu.in-addr.arpa", b[3], b[2], b[1], b[0]);
			return SUCCEED;
		}

		unsigned char bytes[16];
		char text[8 * 5];
		unsigned short groups[8];
		char name[32 * 2 + sizeof(".ip6.arpa")];

		if (SUCCEED != mvk_inet_pton(AF_INET6, ip, bytes))
		{
			*error = mvk_dsprintf(NULL, "IP: '%s' could not be parsed: %s", ip,
			                      mvk_strerror_from_system());
			return FAIL;
		}

		mvk_snprintf(text, sizeof(text),
		             "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
		             bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
		             bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
		             bytes[15]);

		if (8 != sscanf(text, "%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx", &groups[0], &groups[1], &groups[2],
		                &groups[3], &groups[4], &groups[5], &groups[6], &groups[7]))
		{
			*error = mvk_dsprintf(NULL, "IP: '%s' could not be parsed.", ip);
			return FAIL;
		}

		for (int i = 7, off = 0; i >= 0; i--, off += 8)
			reverse_digits(groups[i], name + off);

		/* the last digit's dot gives way to the zone */
		mvk_strlcpy(name + 63, ".ip6.arpa", sizeof(name) - 63);
		*reversed = mvk_strdup(NULL, name);

		return SUCCEED;
	}

	int dns_query_is_tcp(mvk_agent_request_t *request)
	{
		const char *proto = get_rparam(request, 5);

		return NULL != proto && 0 == strcmp(proto, "tcp") ? SUCCEED : FAIL;
	}

	int dns_query(mvk_agent_request_t *request, mvk_agent_result_t *result, int kind)
	{
		double start = mvk_time_monotonic();
		const char *ip, *param, *message;
		char name[text_buf_size];
		unsigned char query[query_buf_size], reply[reply_buf_size];
		struct __res_state res;
		int type = -1, retrans, retry, use_tcp = 0, qlen, rlen;
		bool ipv6, answered;

		if (6 < request->nparam)
			return fail(result, mvk_strdup(NULL, "Too many parameters."));

		ip = get_rparam(request, 0);
		ipv6 = !is_empty(ip) && is_numeric_ipv6(ip);

		if (is_empty(param = get_rparam(request, 1)))
			return fail(result, mvk_strdup(NULL, "Second parameter cannot be empty."));

		mvk_strlcpy(name, param, sizeof(name));

		if (is_empty(param = get_rparam(request, 2)))
			type = T_SOA;
		else
		{
			for (const mvk_dns_type_t *row = qt; NULL != row->name; row++)
			{
				if (0 == strcasecmp(row->name, param))
				{
					type = row->type;
					break;
				}
			}

			if (-1 == type)
				return fail(result, mvk_strdup(NULL, "Invalid third parameter."));
		}

		if (SUCCEED != get_positive(get_rparam(request, 3), default_retrans, &retrans))
			return fail(result, mvk_strdup(NULL, "Invalid fourth parameter."));

		if (SUCCEED != get_positive(get_rparam(request, 4), default_retry, &retry))
			return fail(result, mvk_strdup(NULL, "Invalid fifth parameter."));

		if (!is_empty(param = get_rparam(request, 5)))
		{
			if (0 == strcmp(param, "tcp"))
				use_tcp = 1;
			else if (0 != strcmp(param, "udp"))
				return fail(result, mvk_strdup(NULL, "Invalid sixth parameter."));
		}

		if (T_PTR == type)
		{
			char *reversed = NULL, *error = NULL;

			if (SUCCEED != mvk_ip_reverse(name, &reversed, &error))
				return fail(result, error);

			mvk_strlcpy(name, reversed, sizeof(name));
			mvk_free(reversed);
		}

		memset(&res, 0, sizeof(res));

		if (-1 == res_ninit(&res))
		{
			return fail(result, mvk_dsprintf(NULL, "Cannot initialize DNS subsystem: %s",
			                                 mvk_strerror_from_system()));
		}

		if (-1 ==
		    (qlen = res_nmkquery(&res, QUERY, name, C_IN, type, NULL, 0, NULL, query, sizeof(query))))
		{
			release_state(&res);
			return fail(result, mvk_dsprintf(NULL, "Cannot create DNS query: %s",
			                                 mvk_strerror_from_system()));
		}

		if (!is_empty(ip) && NULL != (message = set_server(&res, ip, ipv6)))
		{
			release_state(&res);
			return fail(result, mvk_strdup(NULL, message));
		}

		if (0 != use_tcp)
			res.options |= RES_USEVC;

		res.retrans = retrans;
		res.retry = retry;

		memset(reply, 0, sizeof(reply));
		rlen = res_nsend(&res, query, qlen, reply, sizeof(reply));
		release_state(&res);

		const HEADER *hp = (const HEADER *) reply;

		answered = -1 != rlen && NOERROR == hp->rcode && 0 != hp->ancount;

		if (kind_availability == kind)
		{
			SET_UI64_RESULT(result, answered ? 1 : 0);
			return SYSINFO_RET_OK;
		}

		if (kind_response_time == kind)
		{
			if (-1 == rlen && NOERROR == hp->rcode)
				SET_DBL_RESULT(result, 0.0);
			else
				SET_DBL_RESULT(result,
				               MAX(mvk_time_monotonic() - start, mvk_get_float_epsilon()));

			return SYSINFO_RET_OK;
		}

		if (!answered)
			return fail(result, mvk_strdup(NULL, "Cannot perform DNS query."));

		char *text = NULL, *error = NULL;

		if (SUCCEED != mvk_dns_decode_reply(reply, MIN((size_t) rlen, sizeof(reply)), &text, &error))
			return fail(result, error);

		SET_TEXT_RESULT(result, text);

		return SYSINFO_RET_OK;
	}

	int dns_query_short(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return dns_query(request, result, kind_availability);
	}

	int dns_query_long(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return dns_query(request, result, kind_record_lines);
	}

	int dns_query_perf(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return dns_query(request, result, kind_response_time);
	}

	int net_dns(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		if (SUCCEED == dns_query_is_tcp(request))
			return mvk_execute_threaded_metric(dns_query_short, request, result);

		return dns_query_short(request, result);
	}

	int net_dns_record(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		if (SUCCEED == dns_query_is_tcp(request))
			return mvk_execute_threaded_metric(dns_query_long, request, result);

		return dns_query_long(request, result);
	}

	int net_dns_perf(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		if (SUCCEED == dns_query_is_tcp(request))
			return mvk_execute_threaded_metric(dns_query_perf, request, result);

		return dns_query_perf(request, result);
	}
}
