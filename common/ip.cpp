/* Syntax checks of IPv4 and IPv6 address texts, host:port splitting and joining, and
 * address and port ranges with their unique walks. */
#include "common/ip.h"
#include "common/common.h"
#include "common/codes.h"
#include "common/hex.h"
#include "common/numbers.h"

#include <string.h>

namespace
{
struct group_shape_t
{
	int groups;
	int width;
	int max_mask;
};

constexpr group_shape_t shapes[] = {{MVK_IPRANGE_GROUPS_V4, 8, 30}, {MVK_IPRANGE_GROUPS_V6, 16, 128}};

int group_count(unsigned char type)
{
	return MVK_IPRANGE_V6 == type ? MVK_IPRANGE_GROUPS_V6 : MVK_IPRANGE_GROUPS_V4;
}

bool is_space(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

/* a decimal or hexadecimal number filling exactly [begin, end) and no larger than max */
bool parse_number(const char *begin, const char *end, bool hex, uint32_t max, int *value)
{
	uint32_t v;

	if (begin == end)
		return false;

	if (hex)
	{
		if (SUCCEED != mvk_is_hex_n_range(begin, (size_t) (end - begin), &v, sizeof(v), 0, max))
			return false;
	}
	else if (SUCCEED != mvk_is_uint_n_range(begin, (size_t) (end - begin), &v, sizeof(v), 0, max))
		return false;

	*value = (int) v;
	return true;
}

/* one group: a number, or two joined by '-' when the range has no mask */
bool parse_group(const char *begin, const char *end, bool hex, uint32_t max, bool masked, mvk_range_t *range)
{
	const char *dash = (const char *) memchr(begin, '-', (size_t) (end - begin));

	if (NULL == dash)
	{
		if (!parse_number(begin, end, hex, max, &range->from))
			return false;
		range->to = range->from;
		return true;
	}

	if (masked)
		return false;

	if (!parse_number(begin, dash, hex, max, &range->from) ||
	    !parse_number(dash + 1, end, hex, max, &range->to))
		return false;

	return range->to >= range->from;
}

void apply_mask(mvk_iprange_t *iprange, int bits)
{
	if (MVK_IPRANGE_V4 != iprange->type && MVK_IPRANGE_V6 != iprange->type)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		return;
	}

	const group_shape_t &shape = shapes[iprange->type];
	int host_bits = shape.groups * shape.width - bits;

	for (int i = shape.groups - 1; 0 <= i && 0 < host_bits; i--, host_bits -= shape.width)
	{
		int low = (int) ((1u << MIN(host_bits, shape.width)) - 1);

		iprange->range[i].from &= ~low;
		iprange->range[i].to |= low;
	}
}

/* Splits off "/bits" when present; end moves to the slash. */
bool parse_mask(const char *address, const char **end, int max, mvk_iprange_t *iprange, int *bits)
{
	const char *slash = (const char *) memchr(address, '/', (size_t) (*end - address));

	iprange->mask = 0;
	if (NULL == slash)
		return true;

	if (!parse_number(slash + 1, *end, false, (uint32_t) max, bits))
		return false;

	iprange->mask = 1;
	*end = slash;
	return true;
}

bool parse_ip4_range(mvk_iprange_t *iprange, const char *address, const char *end)
{
	int bits = 0, index = 0;

	iprange->type = MVK_IPRANGE_V4;
	if (!parse_mask(address, &end, shapes[MVK_IPRANGE_V4].max_mask, iprange, &bits))
		return false;

	for (const char *p = address; p < end && index < MVK_IPRANGE_GROUPS_V4; index++)
	{
		const char *dot = (const char *) memchr(p, '.', (size_t) (end - p));
		const char *group_end = (NULL != dot ? dot : end);

		if (!parse_group(p, group_end, false, 255, 0 != iprange->mask, &iprange->range[index]))
			return false;

		p = (NULL != dot ? dot + 1 : end);
	}

	if (MVK_IPRANGE_GROUPS_V4 > index)
		return false;

	if (0 != iprange->mask)
		apply_mask(iprange, bits);

	return true;
}

bool parse_ip6_range(mvk_iprange_t *iprange, const char *address, const char *end)
{
	int bits = 0, pos = 0, gap = -1;
	const char *p = address;

	iprange->type = MVK_IPRANGE_V6;
	if (!parse_mask(address, &end, shapes[MVK_IPRANGE_V6].max_mask, iprange, &bits))
		return false;

	/* an address may open with the double colon, never with a single one */
	if (p < end && ':' == *p)
	{
		if (p + 1 >= end || ':' != p[1])
			return false;

		gap = pos;
		iprange->range[pos++] = {0, 0};
		p += 2;
	}

	while (p < end && pos < MVK_IPRANGE_GROUPS_V6)
	{
		const char *colon = (const char *) memchr(p, ':', (size_t) (end - p));
		const char *group_end = (NULL != colon ? colon : end);

		if (!parse_group(p, group_end, true, 0xffff, 0 != iprange->mask, &iprange->range[pos++]))
			return false;

		if (NULL == colon)
		{
			p = end;
			break;
		}

		p = colon + 1;
		if (p == end)
			return false;

		if (':' == *p)
		{
			if (-1 != gap || MVK_IPRANGE_GROUPS_V6 == pos)
				return false;

			gap = pos;
			iprange->range[pos++] = {0, 0};
			p++;
		}
	}

	/* groups still waiting after a double colon would need a ninth position */
	if (p < end && -1 != gap)
		return false;

	if (MVK_IPRANGE_GROUPS_V6 > pos)
	{
		if (-1 == gap)
			return false;

		int tail = pos - gap - 1;

		memmove(&iprange->range[MVK_IPRANGE_GROUPS_V6 - tail], &iprange->range[gap + 1],
		        sizeof(mvk_range_t) * (size_t) tail);
		for (int i = gap + 1; i < MVK_IPRANGE_GROUPS_V6 - tail; i++)
			iprange->range[i] = {0, 0};
	}

	if (0 != iprange->mask)
		apply_mask(iprange, bits);

	return true;
}

void iprange_last(const mvk_iprange_t *iprange, int *address)
{
	int groups = group_count(iprange->type);

	for (int i = 0; i < groups; i++)
		address[i] = iprange->range[i].to;

	if (MVK_IPRANGE_V4 == iprange->type && 0 != iprange->mask)
		address[MVK_IPRANGE_GROUPS_V4 - 1]--;
}

bool seen_before(const mvk_iprange_t *ipranges, int idx, const int *address)
{
	for (int i = 0; i < idx; i++)
	{
		if (SUCCEED == mvk_iprange_validate(&ipranges[i], address))
			return true;
	}
	return false;
}

/* The step of a unique walk after its start: the next address of the list that no
 * earlier range holds. */
int iprange_advance(const mvk_iprange_t *ipranges, int num, int *idx, int *ipaddress)
{
	if (*idx >= num)
		return FAIL;

	do
	{
		if (SUCCEED != mvk_iprange_next(&ipranges[*idx], ipaddress))
		{
			if (++(*idx) == num)
				return FAIL;
			mvk_iprange_first(&ipranges[*idx], ipaddress);
		}
	} while (seen_before(ipranges, *idx, ipaddress));

	return SUCCEED;
}

thread_local int iprange_walk_idx;
thread_local int iprange_walk_address[MVK_IPRANGE_GROUPS_V6];
thread_local int portrange_walk_idx;
thread_local int portrange_walk_port;
} // namespace

extern "C"
{

	int mvk_is_ip4(const char *ip)
	{
		int ret = FAIL, digits = 0, value = 0, dots = 0;

		mvk_log(LOG_LEVEL_DEBUG, "In %s() ip:'%s'", __func__, ip);

		for (const char *p = ip; '\0' != *p; p++)
		{
			if ('0' <= *p && *p <= '9')
			{
				/* past three digits the part is refused anyway; stop growing the value */
				if (3 >= digits++)
					value = value * 10 + (*p - '0');
			}
			else if ('.' == *p)
			{
				if (0 == digits || 3 < digits || 255 < value)
					goto out;

				dots++;
				digits = 0;
				value = 0;
			}
			else
				goto out;
		}

		if (3 == dots && 1 <= digits && 3 >= digits && 255 >= value)
			ret = SUCCEED;
	out:
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));
		return ret;
	}

	int mvk_is_ip6(const char *ip)
	{
		int ret = FAIL, colons = 0, digits = 0, double_colons = 0;
		bool valid = false;

		mvk_log(LOG_LEVEL_DEBUG, "In %s() ip:'%s'", __func__, ip);

		for (const char *p = ip; '\0' != *p; p++)
		{
			if (-1 != mvk_hex_digit_value((unsigned char) *p))
			{
				digits++;
				valid = true;
			}
			else if (':' == *p)
			{
				if (0 == digits && 0 < colons)
				{
					double_colons++;
					valid = true;
				}

				if (4 < digits || 1 < double_colons)
					break;

				colons++;
				digits = 0;
			}
			else
			{
				valid = false;
				break;
			}
		}

		if (2 > colons || 7 < colons || 1 < double_colons || 4 < digits)
			goto out;

		if (valid)
		{
			ret = SUCCEED;
			goto out;
		}

		/* an IPv4 address in the last groups, as in ::ffff:192.168.0.1 */
		if (6 >= colons && SUCCEED == mvk_is_ip4(strrchr(ip, ':') + 1))
			ret = SUCCEED;
	out:
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));
		return ret;
	}

	int mvk_is_supported_ip(const char *ip)
	{
		return mvk_is_ip4(ip);
	}

	int mvk_is_ip(const char *ip)
	{
		return SUCCEED == mvk_is_ip4(ip) ? SUCCEED : mvk_is_ip6(ip);
	}

	int mvk_ip_in_list(const char *list, const char *ip)
	{
		int ret = FAIL, address[MVK_IPRANGE_GROUPS_V6];
		mvk_iprange_t iprange;
		char *element = NULL;
		size_t element_alloc = 0;

		mvk_log(LOG_LEVEL_DEBUG, "In %s() list:'%s' ip:'%s'", __func__, list, ip);

		if (SUCCEED != mvk_iprange_parse(&iprange, ip) || MVK_IPRANGE_V6 == iprange.type)
			goto out;

		mvk_iprange_first(&iprange, address);

		for (const char *start = list;; start++)
		{
			const char *comma = strchr(start, ',');
			size_t len = (NULL != comma ? (size_t) (comma - start) : strlen(start)), offset = 0;

			mvk_strncpy_alloc(&element, &element_alloc, &offset, start, len);

			if (SUCCEED == mvk_iprange_parse(&iprange, element) &&
			    MVK_IPRANGE_V6 != iprange.type &&
			    SUCCEED == mvk_iprange_validate(&iprange, address))
			{
				ret = SUCCEED;
				break;
			}

			if (NULL == comma)
				break;
			start = comma;
		}
	out:
		mvk_free(element);
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));
		return ret;
	}

	int mvk_parse_serveractive_element(char *str, char **host, unsigned short *port,
	                                   unsigned short port_default)
	{
		char *colon = strchr(str, ':');
		unsigned short value;

		*port = port_default;

		if (NULL == colon)
		{
			*host = mvk_strdup(NULL, str);
			return SUCCEED;
		}

		/* the whole rest must be the number: the full length keeps trailing text out */
		if (SUCCEED != mvk_is_uint_n_range(colon + 1, SIZE_MAX, &value, sizeof(value), 0, 65535))
			return FAIL;

		*colon = '\0';
		*host = mvk_strdup(NULL, str);
		*colon = ':';
		*port = value;

		return SUCCEED;
	}

	char *mvk_join_hostport(char *str, size_t size, const char *host, unsigned short port)
	{
		if (NULL != strchr(host, ':'))
			mvk_snprintf(str, size, "[%s]:%hu", host, port);
		else
			mvk_snprintf(str, size, "%s:%hu", host, port);

		return str;
	}

	int mvk_iprange_parse(mvk_iprange_t *iprange, const char *address)
	{
		const char *end;

		while (is_space(*address))
			address++;

		for (end = address + strlen(address); end > address && is_space(end[-1]); end--)
			;

		if (NULL != memchr(address, '.', (size_t) (end - address)))
			return parse_ip4_range(iprange, address, end) ? SUCCEED : FAIL;

		return parse_ip6_range(iprange, address, end) ? SUCCEED : FAIL;
	}

	void mvk_iprange_first(const mvk_iprange_t *iprange, int *address)
	{
		int groups = group_count(iprange->type);

		for (int i = 0; i < groups; i++)
			address[i] = iprange->range[i].from;

		/* the network address of a masked IPv4 range is no host */
		if (MVK_IPRANGE_V4 == iprange->type && 0 != iprange->mask)
			address[MVK_IPRANGE_GROUPS_V4 - 1]++;
	}

	int mvk_iprange_next(const mvk_iprange_t *iprange, int *address)
	{
		int groups = group_count(iprange->type);

		for (int i = groups - 1; 0 <= i; i--)
		{
			if (address[i] < iprange->range[i].to)
			{
				address[i]++;

				/* nor is the broadcast address */
				if (MVK_IPRANGE_V4 == iprange->type && 0 != iprange->mask)
				{
					for (int j = 0; j < groups; j++)
					{
						if (address[j] != iprange->range[j].to)
							return SUCCEED;
					}
					return FAIL;
				}

				return SUCCEED;
			}

			if (iprange->range[i].from < iprange->range[i].to)
				address[i] = iprange->range[i].from;
		}

		return FAIL;
	}

	int mvk_iprange_validate(const mvk_iprange_t *iprange, const int *address)
	{
		int groups = group_count(iprange->type);

		for (int i = 0; i < groups; i++)
		{
			if (address[i] < iprange->range[i].from || address[i] > iprange->range[i].to)
				return FAIL;
		}

		return SUCCEED;
	}

	uint64_t mvk_iprange_volume(const mvk_iprange_t *iprange)
	{
		int groups = group_count(iprange->type);
		uint64_t volume = 1;

		for (int i = 0; i < groups; i++)
		{
			uint64_t factor = (uint64_t) (iprange->range[i].to - iprange->range[i].from) + 1;

			if (volume > MVK_MAX_UINT64 / factor)
				return MVK_MAX_UINT64;
			volume *= factor;
		}

		if (MVK_IPRANGE_V4 == iprange->type && 0 != iprange->mask)
			volume -= 2;

		return volume;
	}

	void mvk_iprange_ip2str(unsigned char type, const int *ipaddress, char *ip, size_t len)
	{
		if (MVK_IPRANGE_V6 == type)
		{
			mvk_snprintf(ip, len, "%x:%x:%x:%x:%x:%x:%x:%x", (unsigned int) ipaddress[0],
			             (unsigned int) ipaddress[1], (unsigned int) ipaddress[2],
			             (unsigned int) ipaddress[3], (unsigned int) ipaddress[4],
			             (unsigned int) ipaddress[5], (unsigned int) ipaddress[6],
			             (unsigned int) ipaddress[7]);
		}
		else
		{
			mvk_snprintf(ip, len, "%u.%u.%u.%u", (unsigned int) ipaddress[0],
			             (unsigned int) ipaddress[1], (unsigned int) ipaddress[2],
			             (unsigned int) ipaddress[3]);
		}
	}

	int mvk_iprange_uniq_iter(const mvk_iprange_t *ipranges, int num, int *idx, int *ipaddress)
	{
		if (0 >= num)
			return FAIL;

		int groups = group_count(ipranges[0].type);
		bool start = true;

		for (int i = 0; i < groups; i++)
		{
			if (0 != ipaddress[i])
			{
				start = false;
				break;
			}
		}

		/* the all-zero address is the caller's start marker */
		if (start)
		{
			*idx = 0;
			mvk_iprange_first(&ipranges[0], ipaddress);
			return SUCCEED;
		}

		return iprange_advance(ipranges, num, idx, ipaddress);
	}

	int mvk_iprange_uniq_next(const mvk_iprange_t *ipranges, int num, char *ip, size_t len)
	{
		if (0 >= num)
			return FAIL;

		/* the empty text starts the walk, so an all-zero address inside a range is walked
		 * past like any other instead of restarting it */
		if ('\0' == *ip)
		{
			iprange_walk_idx = 0;
			memset(iprange_walk_address, 0, sizeof(iprange_walk_address));
			mvk_iprange_first(&ipranges[0], iprange_walk_address);
		}
		else if (SUCCEED != iprange_advance(ipranges, num, &iprange_walk_idx, iprange_walk_address))
			return FAIL;

		mvk_iprange_ip2str(ipranges[iprange_walk_idx].type, iprange_walk_address, ip, len);

		return SUCCEED;
	}

	void mvk_iprange_uniq_last(const mvk_iprange_t *ipranges, int num, char *ip, size_t len)
	{
		int result[MVK_IPRANGE_GROUPS_V6] = {0};

		if (0 >= num)
		{
			if (0 != len)
				*ip = '\0';
			return;
		}

		/* the numerically highest last address, whatever the order of the ranges */
		for (int i = 0; i < num; i++)
		{
			int candidate[MVK_IPRANGE_GROUPS_V6] = {0};

			iprange_last(&ipranges[i], candidate);

			for (int g = 0; g < MVK_IPRANGE_GROUPS_V6; g++)
			{
				if (candidate[g] == result[g])
					continue;

				if (candidate[g] > result[g])
					memcpy(result, candidate, sizeof(result));
				break;
			}
		}

		mvk_iprange_ip2str(ipranges[0].type, result, ip, len);
	}

	int mvk_portrange_uniq_iter(const mvk_range_t *ranges, int num, int *idx, int *port)
	{
		if (0 >= num)
			return FAIL;

		if (-1 == *port)
		{
			*idx = 0;
			*port = ranges[0].from;
			return SUCCEED;
		}

		if (*idx >= num)
			return FAIL;

		for (;;)
		{
			bool seen = false;

			if (++(*port) > ranges[*idx].to)
			{
				if (++(*idx) == num)
					return FAIL;
				*port = ranges[*idx].from;
			}

			for (int i = 0; i < *idx && !seen; i++)
				seen = (ranges[i].from <= *port && *port <= ranges[i].to);

			if (!seen)
				return SUCCEED;
		}
	}

	int mvk_portrange_uniq_next(const mvk_range_t *ranges, int num, int *port)
	{
		if (-1 == *port)
			portrange_walk_port = -1;
		else if (portrange_walk_idx == num)
			return FAIL;

		if (SUCCEED !=
		    mvk_portrange_uniq_iter(ranges, num, &portrange_walk_idx, &portrange_walk_port))
			return FAIL;

		*port = portrange_walk_port;

		return SUCCEED;
	}
}
