/* Listening-socket stand-in: counts the local sockets of one port that listen (TCP) or
 * sit bound and unconnected (UDP), from Linux /proc/net/tcp, tcp6, udp and udp6. It
 * never runs a command and never looks at the remote side of a socket. */
#ifndef MVK_METRICS_PLATFORM_NETSTAT_H
#define MVK_METRICS_PLATFORM_NETSTAT_H

#include <stdint.h>

#define MVK_NETSTAT_TCP 0
#define MVK_NETSTAT_UDP 1

#ifdef __cplusplus
extern "C"
{
#endif

	/* 0 with the count, or -1 with errno set when no socket table could be read */
	int mvk_netstat_count_listening(int protocol, unsigned short port, uint64_t *count);

#ifdef __cplusplus
}
#endif

#endif
