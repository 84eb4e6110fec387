/* Runs net.tcp.service and net.tcp.service.perf for a service, an address and a port that
 * the input chooses, against a peer that plays the service with the input's bytes (or
 * refuses the connection, as a closed port does). The connect is handed a socket pair, so
 * nothing touches the network. What the item answers (its message, or its value) and every
 * byte the agent sends the peer (the SSH version numbers, the goodbye, the telnet option
 * answers) must be what the parameters and the peer's bytes call for, worked out here from
 * the service table, the greeting rules and the lines as a line reader must cut them.
 * Input: a byte choosing the service (the last choice takes its name from the input), a
 * byte of flags, then the port's text and the service's name when chosen, each a length
 * byte and its bytes, then the peer's bytes as fuzz_expand spells them. */
// max_len: 4096 the peer's bytes come from repeats, and a greeting needs no more
#include "common/common.h"
#include "common/numbers.h"
#include "metrics/net_tcp.h"
#include "metrics/request.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/telnet_peer.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
/* a line is cut at 64 KiB: when the input asks for a long reply, lines well past that
 * reach the reader (a telnet server's bytes go just past its client's room) */
constexpr size_t line_max = 65536;
constexpr size_t short_cap = 8192, long_cap = 4 * line_max, long_telnet_cap = telnet_peer::room + 256;

enum rule
{
	none,
	ssh,
	smtp,
	ftp,
	pop,
	nntp,
	imap,
	telnet,
	absent_ldap,
	absent_https
};

const struct service
{
	const char *name;
	enum rule rule;
	unsigned int default_port; /* 0: the port must be given */
	const char *goodbye;
} services[] = {
    {"ssh", ssh, 22, NULL},           {"smtp", smtp, 25, "QUIT\r\n"},  {"ftp", ftp, 21, "QUIT\r\n"},
    {"pop", pop, 110, "QUIT\r\n"},    {"nntp", nntp, 119, "QUIT\r\n"}, {"imap", imap, 143, "a1 LOGOUT\r\n"},
    {"http", none, 80, NULL},         {"tcp", none, 0, NULL},          {"ldap", absent_ldap, 0, NULL},
    {"https", absent_https, 0, NULL}, {"telnet", telnet, 23, NULL},
};

/* the lines as a line reader must hand them over: cut at LF, without a CR right before it,
 * at most 64 KiB of each, a last line without LF as it came, each up to its first zero byte */
std::vector<std::string> peer_lines(const std::string &input)
{
	std::vector<std::string> lines;

	for (size_t start = 0; start < input.size();)
	{
		const size_t lf = input.find('\n', start);
		std::string line =
		    input.substr(start, std::string::npos == lf ? std::string::npos : lf - start);

		if (std::string::npos != lf && !line.empty() && '\r' == line.back())
			line.pop_back();

		lines.push_back(line.substr(0, line_max).c_str());

		if (std::string::npos == lf)
			break;

		start = lf + 1;
	}

	return lines;
}

bool starts(const std::string &line, const char *prefix)
{
	return 0 == line.compare(0, strlen(prefix), prefix);
}

/* 1 when the greeting proves the service: each line proves, disproves or lets the next
 * line decide, and lines that run out prove nothing */
int greeting_value(enum rule rule, const std::vector<std::string> &lines)
{
	for (const std::string &line : lines)
	{
		switch (rule)
		{
		case smtp:
			if (starts(line, "220-"))
				continue;
			return starts(line, "220") && (3 == line.size() || ' ' == line[3]);
		case ftp:
			if (starts(line, "220 "))
				return 1;
			continue;
		case pop:
			return starts(line, "+OK");
		case nntp:
			return starts(line, "200") || starts(line, "201");
		case imap:
			return starts(line, "* OK");
		default:
			abort();
		}
	}

	return 0;
}

/* a "%d" of scanf at *pos: white space, a sign, digits; a number past the range of long
 * stops at its bound, and what is stored is that long's low 32 bits */
bool scan_int(const std::string &text, size_t *pos, int *value)
{
	size_t p = *pos;
	bool negative = false;
	long magnitude = 0;
	bool saturated = false;

	while (p < text.size() && NULL != strchr(" \t\n\v\f\r", text[p]) && '\0' != text[p])
		p++;

	if (p < text.size() && ('+' == text[p] || '-' == text[p]))
		negative = '-' == text[p++];

	const size_t digits = p;

	for (; p < text.size() && '0' <= text[p] && text[p] <= '9'; p++)
	{
		const int d = text[p] - '0';

		if (magnitude > (LONG_MAX - d) / 10)
			saturated = true;
		else
			magnitude = magnitude * 10 + d;
	}

	if (digits == p)
		return false;

	long v = saturated ? (negative ? LONG_MIN : LONG_MAX) : (negative ? -magnitude : magnitude);

	*value = (int) (uint32_t) (unsigned long) v;
	*pos = p;

	return true;
}

/* "SSH-", a number, ".", a number: what the agent takes for a server's identification */
bool ssh_versions(const std::string &line, int *major, int *minor)
{
	size_t pos = 4;

	return starts(line, "SSH-") && scan_int(line, &pos, major) && pos < line.size() &&
	       '.' == line[pos++] && scan_int(line, &pos, minor);
}

/* what the agent must send an SSH server, and the value it finds */
std::string ssh_answer(const std::vector<std::string> &lines, int *value)
{
	int major, minor;

	for (const std::string &line : lines)
	{
		if (ssh_versions(line, &major, &minor))
		{
			*value = 1;
			return "SSH-" + std::to_string(major) + "." + std::to_string(minor) +
			       "-movrik_agent\r\n";
		}
	}

	*value = 0;

	return "0\n";
}

struct verdict
{
	bool failed;
	std::string message;
	const service *svc = NULL;
	unsigned int port = 0;
};

/* what the item's parameters decide before any connection */
verdict check_parameters(const std::vector<std::string> &params)
{
	uint64_t port = 0;
	bool port_given = 2 < params.size() && !params[2].empty();

	if (3 < params.size())
		return {true, "Too many parameters."};

	if (params[0].empty())
		return {true, "Invalid first parameter."};

	if (port_given && !fuzz_decimal(params[2], 65535, &port))
		return {true, "Invalid third parameter."};

	for (const service &svc : services)
	{
		if (params[0] != svc.name)
			continue;

		if (absent_ldap == svc.rule)
			return {true, "Support for LDAP check was not compiled in."};

		if (absent_https == svc.rule)
			return {true, "Support for HTTPS check was not compiled in."};

		if (!port_given && 0 == svc.default_port)
			return {true, "Invalid third parameter."};

		return {false, "", &svc, port_given ? (unsigned int) port : svc.default_port};
	}

	return {true, "Invalid first parameter."};
}
} // namespace

extern "C" int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
	return fuzz_paced_poll(fds, nfds, timeout);
}

extern "C" int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
	return fuzz_connect(fd, addr, len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 2)
		return 0;

	const size_t choice = data[0] % (ARRSIZE(services) + 1);
	const uint8_t flags = data[1];
	const bool perf = 0 != (flags & 1), refused = 0 != (flags & 2), extra = 0 != (flags & 64);
	const int address_form = (flags >> 2) & 3, port_form = (flags >> 4) & 3;
	size_t at = 2;
	const std::string port_text = 2 <= port_form ? fuzz_take(data, size, &at, 7) : "";
	const std::string name =
	    ARRSIZE(services) == choice ? fuzz_take(data, size, &at, 7) : services[choice].name;
	std::vector<std::string> params = {name.c_str()};

	if (0 != address_form || 0 != port_form || extra)
		params.push_back(2 <= address_form ? "127.0.0.1" : "");

	if (0 != port_form || extra)
		params.push_back(port_text.c_str());

	if (extra)
		params.push_back("x");

	const verdict v = check_parameters(params);
	const bool paced = NULL != v.svc && telnet == v.svc->rule;
	const bool long_reply = 0 != (flags & 128);
	const fuzz_stream stream = fuzz_expand(data + at, size - at,
	                                       !long_reply ? short_cap
	                                       : paced     ? long_telnet_cap
	                                                   : long_cap);
	mvk_agent_request_t request;
	mvk_agent_result_t result;
	fuzz_peer peer;
	fuzz_connect_plan plan{refused ? NULL : &peer, 0, {}};

	fuzz_request(&request, perf ? "net.tcp.service.perf" : "net.tcp.service", params);
	mvk_init_agent_result(&result);

	fuzz_peer_start(&peer, stream, paced);
	fuzz_paced_peer = paced ? &peer : NULL;
	fuzz_next_connect = &plan;

	const int ret = perf ? check_service_perf(&request, &result) : check_service(&request, &result);

	fuzz_next_connect = NULL;
	fuzz_paced_peer = NULL;

	const std::string received = fuzz_peer_finish(&peer);

	if (v.failed)
	{
		if (SYSINFO_RET_FAIL != ret || !ISSET_MSG(&result) || v.message != result.msg ||
		    0 != plan.calls)
			abort();
	}
	else
	{
		const struct sockaddr_in *to = (const struct sockaddr_in *) &plan.addr;
		const std::vector<std::string> lines = peer_lines(stream.bytes);
		std::string answer;
		int value = 0;

		if (1 != plan.calls || AF_INET != to->sin_family ||
		    htonl(INADDR_LOOPBACK) != to->sin_addr.s_addr || v.port != ntohs(to->sin_port))
		{
			abort();
		}

		if (refused)
			value = 0;
		else if (ssh == v.svc->rule)
			answer = ssh_answer(lines, &value);
		else if (telnet == v.svc->rule)
		{
			const telnet_peer::expectation e = telnet_peer::expect(stream, {{":", ""}});

			value = 1 == e.stages_done;
			answer = e.sent;
		}
		else if (none == v.svc->rule)
			value = 1;
		else if (1 == (value = greeting_value(v.svc->rule, lines)))
			answer = v.svc->goodbye;

		if (answer != received)
			fuzz_abort_with_bytes(answer, received);

		if (SYSINFO_RET_OK != ret || ISSET_MSG(&result))
			abort();

		if (perf ? !ISSET_DBL(&result) ||
		               (0 == value ? 0.0 != result.dbl : result.dbl < mvk_get_float_epsilon())
		         : !ISSET_UI64(&result) || (uint64_t) value != result.ui64)
		{
			abort();
		}
	}

	mvk_free_agent_result(&result);
	mvk_free_agent_request(&request);

	return 0;
}
