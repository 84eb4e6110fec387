/* Syntax checks of IPv4 and IPv6 address texts, host:port splitting and joining, and
 * address and port ranges with their unique walks. Nothing here resolves a name or
 * opens a socket; the system itself uses IPv4 addresses only. */
#ifndef MVK_COMMON_IP_H
#define MVK_COMMON_IP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_IPRANGE_V4 0
#define MVK_IPRANGE_V6 1

#define MVK_IPRANGE_GROUPS_V4 4
#define MVK_IPRANGE_GROUPS_V6 8

	typedef struct
	{
		int from;
		int to;
	} mvk_range_t;

	typedef struct
	{
		mvk_range_t range[MVK_IPRANGE_GROUPS_V6];
		uint8_t type;
		uint8_t mask;
	} mvk_iprange_t;

	int mvk_is_ip4(const char *ip);
	int mvk_is_ip6(const char *ip);
	int mvk_is_supported_ip(const char *ip);
	int mvk_is_ip(const char *ip);
	int mvk_ip_in_list(const char *list, const char *ip);

	int mvk_parse_serveractive_element(char *str, char **host, unsigned short *port,
	                                   unsigned short port_default);
	char *mvk_join_hostport(char *str, size_t size, const char *host, unsigned short port);

	int mvk_iprange_parse(mvk_iprange_t *iprange, const char *address);
	void mvk_iprange_first(const mvk_iprange_t *iprange, int *address);
	int mvk_iprange_next(const mvk_iprange_t *iprange, int *address);
	int mvk_iprange_validate(const mvk_iprange_t *iprange, const int *address);
	uint64_t mvk_iprange_volume(const mvk_iprange_t *iprange);
	void mvk_iprange_ip2str(unsigned char type, const int *ipaddress, char *ip, size_t len);
	int mvk_iprange_uniq_iter(const mvk_iprange_t *ipranges, int num, int *idx, int *ipaddress);
	int mvk_iprange_uniq_next(const mvk_iprange_t *ipranges, int num, char *ip, size_t len);
	void mvk_iprange_uniq_last(const mvk_iprange_t *ipranges, int num, char *ip, size_t len);

	int mvk_portrange_uniq_iter(const mvk_range_t *ranges, int num, int *idx, int *port);
	int mvk_portrange_uniq_next(const mvk_range_t *ranges, int num, int *port);

#ifdef __cplusplus
}
#endif

#endif
