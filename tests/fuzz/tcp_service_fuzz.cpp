/* Feeds arbitrary peer bytes, over a socket pair, to the dialogue net.tcp.service runs
 * for one service (chosen by the first byte) once it is connected. The verdict must be
 * the one the service's greeting rule gives for the lines as the line reader cuts them,
 * and the agent must answer exactly what that verdict calls for. */
#include "common/common.h"
#include "comms/tcp.h"
#include "metrics/net_tcp.h"
#include "tests/fuzz/fuzz_common.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{
/* every type with a dialogue, the two without one, and a number no service has */
const unsigned char service_types[] = {SVC_SSH,  SVC_SMTP,   SVC_FTP,  SVC_POP,   SVC_NNTP, SVC_IMAP,
                                       SVC_HTTP, SVC_TCP,    SVC_LDAP, SVC_HTTPS, SVC_TELNET, 200};

/* the lines as a service check sees them: cut at LF, one CR before it dropped, a final
 * unterminated line kept, each read as text up to its first zero byte */
std::vector<std::string> peer_lines(const std::string &input)
{
	std::vector<std::string> lines;
	size_t start = 0;

	while (start < input.size())
	{
		size_t end = input.find('\n', start);
		std::string line =
		    input.substr(start, std::string::npos == end ? std::string::npos : end - start);

		if (std::string::npos != end && !line.empty() && '\r' == line.back())
			line.pop_back();

		lines.push_back(line.c_str());

		if (std::string::npos == end)
			break;

		start = end + 1;
	}

	return lines;
}

bool starts(const std::string &line, const char *prefix)
{
	return 0 == line.compare(0, strlen(prefix), prefix);
}

/* 1 when the greeting proves the service: the rule tables of the service checks */
int greeting_value(unsigned char type, const std::vector<std::string> &lines)
{
	for (const std::string &line : lines)
	{
		switch (type)
		{
		case SVC_SMTP:
			if (!starts(line, "220"))
				return 0;

			if ('-' == line[3])
				continue;

			return 3 == line.size() || ' ' == line[3] ? 1 : 0;
		case SVC_FTP:
			if (starts(line, "220 "))
				return 1;
			continue;
		case SVC_POP:
			return starts(line, "+OK") ? 1 : 0;
		case SVC_NNTP:
			return starts(line, "200") || starts(line, "201") ? 1 : 0;
		case SVC_IMAP:
			return starts(line, "* OK") ? 1 : 0;
		default:
			abort();
		}
	}

	return 0;
}

const char *goodbye(unsigned char type)
{
	return SVC_IMAP == type ? "a1 LOGOUT\r\n" : "QUIT\r\n";
}

/* the digits at pos, at least one and at most max, with the position after them */
bool digits(const std::string &text, size_t *pos, size_t max)
{
	size_t start = *pos;

	while (*pos < text.size() && *pos - start < max && isdigit((unsigned char) text[*pos]))
		(*pos)++;

	return start != *pos;
}

/* "SSH-", major, ".", minor, "-": what every real server sends, with small numbers */
bool plain_banner(const std::string &line)
{
	size_t pos = 4;

	return starts(line, "SSH-") && digits(line, &pos, 9) && '.' == line[pos++] &&
	       digits(line, &pos, 9) && '-' == line[pos];
}

/* "SSH-%d.%d-movrik_agent\r\n" */
bool agent_answer(const std::string &answer)
{
	size_t pos = 4;

	if (!starts(answer, "SSH-"))
		return false;

	pos += '-' == answer[pos] ? 1 : 0;

	if (!digits(answer, &pos, 10) || '.' != answer[pos++])
		return false;

	pos += '-' == answer[pos] ? 1 : 0;

	return digits(answer, &pos, 10) && "-movrik_agent\r\n" == answer.substr(pos);
}

void check_ssh(const std::vector<std::string> &lines, int value, const std::string &answer)
{
	bool banner = false, ssh_line = false;

	for (const std::string &line : lines)
	{
		banner = banner || plain_banner(line);
		ssh_line = ssh_line || starts(line, "SSH-");
	}

	if (1 == value)
	{
		if (!ssh_line || !agent_answer(answer))
			abort();
	}
	else if (banner || "0\n" != answer)
		abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	const unsigned char type = service_types[data[0] % sizeof(service_types)];
	const std::string input((const char *) data + 1, size - 1);
	mvk_socket_t s;
	int peer, value = -1, ret;

	std::string answer;

	fuzz_socket_with_input(&s, &peer, input);

	/* every option a telnet server asks for is answered, at most two writes for each
	 * IAC, and enough answers would fill the pair: then the peer reads all along. The
	 * other answers are a line at most. */
	if (SVC_TELNET == type && 32 <= std::count(input.begin(), input.end(), '\xff'))
	{
		std::thread reader([&answer, peer] { answer = fuzz_read_all(peer); });

		ret = mvk_check_service_dialogue(&s, type, &value);
		mvk_tcp_close(&s);
		reader.join();
	}
	else
	{
		ret = mvk_check_service_dialogue(&s, type, &value);
		mvk_tcp_close(&s);
		answer = fuzz_read_all(peer);
	}

	close(peer);

	const std::vector<std::string> lines = peer_lines(input);

	switch (type)
	{
	case SVC_SSH:
		if (SUCCEED != ret)
			abort();

		check_ssh(lines, value, answer);
		break;
	case SVC_HTTP:
	case SVC_TCP:
		if (SUCCEED != ret || 1 != value || !answer.empty())
			abort();
		break;
	case SVC_TELNET:
		/* the peer closed without a pause: no prompt can have been recognised */
		if (SUCCEED != ret || 0 != value)
			abort();
		break;
	case SVC_SMTP:
	case SVC_FTP:
	case SVC_POP:
	case SVC_NNTP:
	case SVC_IMAP:
		if (SUCCEED != ret || greeting_value(type, lines) != value ||
		    answer != (1 == value ? goodbye(type) : ""))
		{
			abort();
		}
		break;
	default:
		if (NOTSUPPORTED != ret || 0 != value || !answer.empty())
			abort();
	}

	return 0;
}
