/* Socket tables of /proc/net: one line per socket after a heading line, the local
 * address and port in hexadecimal, then the remote ones, then the state. */
#include "metrics/platform/netstat.h"
#include "common/common.h"

#include <errno.h>
#include <stdio.h>

namespace
{
/* the kernel's socket states: a listening TCP socket, and a UDP socket bound but not
 * connected to a peer */
constexpr unsigned int TCP_LISTEN = 0x0A;
constexpr unsigned int UDP_IDLE = 0x07;

struct table_t
{
	const char *path;
	int protocol;
	unsigned int state;
};

constexpr table_t tables[] = {
    {"/proc/net/tcp", MVK_NETSTAT_TCP, TCP_LISTEN},
    {"/proc/net/tcp6", MVK_NETSTAT_TCP, TCP_LISTEN},
    {"/proc/net/udp", MVK_NETSTAT_UDP, UDP_IDLE},
    {"/proc/net/udp6", MVK_NETSTAT_UDP, UDP_IDLE},
};

/* -1 with errno set when the table cannot be read */
int count_in_table(const table_t *table, unsigned short port, uint64_t *count)
{
	char line[512];
	FILE *f;

	if (NULL == (f = fopen(table->path, "r")))
		return -1;

	while (NULL != fgets(line, sizeof(line), f))
	{
		unsigned int local_port, state;

		if (2 != sscanf(line, " %*u: %*[0-9A-Fa-f]:%X %*[0-9A-Fa-f]:%*X %X", &local_port, &state))
			continue;

		if (local_port == port && state == table->state)
			(*count)++;
	}

	fclose(f);

	return 0;
}
} // namespace

extern "C"
{
	int mvk_netstat_count_listening(int protocol, unsigned short port, uint64_t *count)
	{
		int tables_read = 0, saved = ENOENT;

		*count = 0;

		/* a host without IPv6 has no tcp6 or udp6 table */
		for (const table_t &table : tables)
		{
			if (table.protocol != protocol)
				continue;

			if (0 == count_in_table(&table, port, count))
				tables_read++;
			else
				saved = errno;
		}

		if (0 == tables_read)
		{
			errno = saved;
			return -1;
		}

		return 0;
	}
}
