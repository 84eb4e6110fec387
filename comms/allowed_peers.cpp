/* The allowed-peer list: entry validation at configuration time and the match of an
 * accepted peer address against every entry, resolving host names each time. */
#include "comms/allowed_peers.h"

#include "common/common.h"
#include "common/ip.h"
#include "common/numbers.h"

#include <string.h>

static int validate_cidr(const char *ip, const char *cidr, unsigned int *value)
{
	unsigned int prefix;

	if (SUCCEED != mvk_is_ip4(ip))
		return FAIL;

	if (SUCCEED != mvk_is_uint_n_range(cidr, SIZE_MAX, &prefix, sizeof(prefix), 0, 32))
		return FAIL;

	if (NULL != value)
		*value = prefix;

	return SUCCEED;
}

static int validate_entry(char *entry)
{
	char *slash;
	int ret;

	if (NULL != (slash = strchr(entry, '/')))
	{
		*slash = '\0';
		ret = validate_cidr(entry, slash + 1, NULL);
		*slash = '/';

		return ret;
	}

	if (SUCCEED == mvk_is_supported_ip(entry) || SUCCEED == mvk_validate_hostname(entry))
		return SUCCEED;

	return FAIL;
}

int mvk_validate_peer_list(const char *peer_list, char **error)
{
	char *list = mvk_strdup(NULL, peer_list);
	int ret = SUCCEED;

	for (char *entry = list, *next; '\0' != *entry; entry = next)
	{
		size_t entry_end;

		if (NULL != (next = strchr(entry, ',')))
			*next++ = '\0';
		else
			next = entry + strlen(entry);

		entry_end = (size_t) (entry - list) + strlen(entry);

		/* the matcher reads only the first MVK_ALLOWED_PEERS_BUF_LEN - 1 bytes: an entry
		 * it would cut ("127.0.0.128/25" read as "127.0.0.128/2") would widen access,
		 * so a longer list is refused here, naming its first entry that does not fit */
		if (SUCCEED != validate_entry(entry) || entry_end > MVK_ALLOWED_PEERS_BUF_LEN - 1)
		{
			*error = mvk_dsprintf(NULL, "\"%s\"", entry);
			ret = FAIL;
			break;
		}
	}

	mvk_free(list);

	return ret;
}

static int subnet_match(int family, unsigned int prefix_size, const void *address1, const void *address2)
{
	const unsigned char *a1 = (const unsigned char *) address1, *a2 = (const unsigned char *) address2;
	unsigned int bytes = AF_INET == family ? 4 : 16;

	if (prefix_size > bytes * 8)
		return FAIL;

	for (unsigned int i = 0; i < bytes; i++)
	{
		unsigned char mask;

		if (prefix_size >= 8)
			mask = 0xff;
		else
			mask = (unsigned char) (0xff << (8 - prefix_size));

		prefix_size -= MIN(prefix_size, 8u);

		if (0 != ((a1[i] ^ a2[i]) & mask))
			return FAIL;
	}

	return SUCCEED;
}

int mvk_ip_cmp(unsigned int prefix_size, const struct addrinfo *current_ai,
               const struct sockaddr_in *peer_addr)
{
	if (AF_INET != current_ai->ai_family)
		return FAIL;

	const struct sockaddr_in *resolved = (const struct sockaddr_in *) current_ai->ai_addr;

	return subnet_match(AF_INET, prefix_size, &resolved->sin_addr, &peer_addr->sin_addr);
}

static int entry_matches(char *entry, const struct sockaddr_in *peer_addr)
{
	struct addrinfo hints, *ai_list = NULL;
	char *slash;
	int prefix = -1, ret = FAIL;

	if (NULL != (slash = strchr(entry, '/')))
	{
		unsigned int value;

		*slash = '\0';

		if (SUCCEED == validate_cidr(entry, slash + 1, &value))
			prefix = (int) value;
		else
			*slash = '/';
	}

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;

	if (0 != getaddrinfo(entry, NULL, &hints, &ai_list))
		return FAIL;

	for (struct addrinfo *ai = ai_list; NULL != ai; ai = ai->ai_next)
	{
		unsigned int size =
		    -1 != prefix ? (unsigned int) prefix : (AF_INET == ai->ai_family ? 32 : 128);

		if (SUCCEED == mvk_ip_cmp(size, ai, peer_addr))
		{
			ret = SUCCEED;
			break;
		}
	}

	freeaddrinfo(ai_list);

	return ret;
}

int mvk_tcp_check_allowed_peers_info(const struct sockaddr_in *peer_addr, const char *peer_list)
{
	char list[MVK_ALLOWED_PEERS_BUF_LEN];

	mvk_strlcpy(list, peer_list, sizeof(list));

	for (char *entry = list, *next; '\0' != *entry; entry = next)
	{
		if (NULL != (next = strchr(entry, ',')))
			*next++ = '\0';
		else
			next = entry + strlen(entry);

		if (SUCCEED == entry_matches(entry, peer_addr))
			return SUCCEED;
	}

	return FAIL;
}

int mvk_tcp_check_allowed_peers(const mvk_socket_t *s, const char *peer_list)
{
	if (SUCCEED == mvk_tcp_check_allowed_peers_info(&s->peer_addr, peer_list))
		return SUCCEED;

	mvk_set_socket_strerror("connection from \"%s\" rejected, allowed hosts: \"%s\"", s->peer_text,
	                        peer_list);

	return FAIL;
}

const char *mvk_tcp_connection_type_name(unsigned int type)
{
	static constexpr struct
	{
		unsigned int type;
		const char *name;
	} names[] = {{MVK_TCP_SEC_UNENCRYPTED, "unencrypted"},
	             {MVK_TCP_SEC_TLS_PSK, "TLS with PSK"},
	             {MVK_TCP_SEC_TLS_CERT, "TLS with certificate"}};

	for (const auto &row : names)
	{
		if (row.type == type)
			return row.name;
	}

	return "unknown";
}
