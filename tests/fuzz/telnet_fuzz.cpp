/* Plays a telnet server of arbitrary output, in parts, to the prompt test, the login and a
 * command run over a socket pair. The client ends a part after 100 ms of quiet; here each
 * part's end is a pause the client sees at once (fuzz_paced_poll), whatever the machine's
 * speed. The outcome of each stage, every byte the client sends (option answers, user name,
 * password, command), and a command's output once its echo and the prompt are stripped
 * and it is converted to UTF-8, must be what the server's bytes call for.
 * Input: one byte choosing the stage, the command, the output's encoding and a long
 * dialogue, a command's text when the input spells it, then the server's bytes as
 * fuzz_expand spells them (a part ends at each pause). */
// max_len: 4096 the server's bytes come from repeats, and no prompt needs more
#include "common/common.h"
#include "comms/tcp.h"
#include "comms/telnet.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/telnet_peer.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
/* A server's bytes stop here unless the input asks for a long dialogue, which goes just
 * past the client's room: the client reads one byte per call, so long dialogues are slow,
 * and more would change nothing. */
constexpr size_t short_cap = 2048, long_cap = telnet_peer::room + 256;
constexpr char username[] = "movrik", password[] = "secret";

/* each command with the bytes the client must send for it */
const struct
{
	const char *command;
	const char *wire;
} commands[] = {
    {"uptime", "uptime\r\n"},
    {"ls -l\nwhoami", "ls -l\r\nwhoami\r\n"},
    {"echo a\r\nb", "echo a\r\nb\r\n"},
    {"a\nb\nc", "a\r\nb\r\nc\r\n"},
};

const char *const encodings[] = {"", "UTF-8", "ISO-8859-1", "UTF-16LE"};

/* the client's line ends: CR LF and LF CR are LF, CR NUL is nothing, a lone CR is LF */
std::string unix_eol(const std::string &in)
{
	std::string out;

	for (size_t i = 0; i < in.size(); i++)
	{
		const bool pair = i + 1 < in.size();

		if ('\r' == in[i] && pair && '\0' == in[i + 1])
			i++;
		else if (pair && (("\r\n" == in.substr(i, 2)) || ("\n\r" == in.substr(i, 2))))
			out.push_back('\n'), i++;
		else
			out.push_back('\r' == in[i] ? '\n' : in[i]);
	}

	return out;
}

/* the command as the client sends it: every LF a CR LF */
std::string telnet_eol(const std::string &in)
{
	std::string out;

	for (char c : in)
		out += '\n' == c ? std::string("\r\n") : std::string(1, c);

	return out;
}

bool cut_prefix(std::string *text, const std::string &prefix)
{
	if (0 != text->compare(0, prefix.size(), prefix))
		return false;

	text->erase(0, prefix.size());

	return true;
}

/* the output without the echo of the command, a prompt before each of its continuation
 * lines, and the line that holds the final prompt */
std::string stripped(std::string out, const std::string &command, char prompt)
{
	cut_prefix(&out, command);

	for (size_t lf = command.find('\n'); std::string::npos != lf; lf = command.find('\n', lf + 1))
	{
		if (!cut_prefix(&out, "$ ") && !cut_prefix(&out, "# ") && !cut_prefix(&out, "> ") &&
		    !cut_prefix(&out, "% "))
		{
			break;
		}
	}

	cut_prefix(&out, "\n");

	size_t at = out.rfind(prompt);

	out.resize(std::string::npos == at ? 0 : at);
	at = out.rfind('\n');
	out.resize(std::string::npos == at ? 0 : at);

	return out.substr(0, telnet_peer::room - 1);
}

void put_utf8(std::string *out, uint32_t cp)
{
	if (cp < 0x80)
		out->push_back((char) cp);
	else if (cp < 0x800)
		*out += {(char) (0xc0 | cp >> 6), (char) (0x80 | (cp & 0x3f))};
	else if (cp < 0x10000)
		*out += {(char) (0xe0 | cp >> 12), (char) (0x80 | ((cp >> 6) & 0x3f)),
		         (char) (0x80 | (cp & 0x3f))};
	else
		*out += {(char) (0xf0 | cp >> 18), (char) (0x80 | ((cp >> 12) & 0x3f)),
		         (char) (0x80 | ((cp >> 6) & 0x3f)), (char) (0x80 | (cp & 0x3f))};
}

/* the longest start of in that is well-formed UTF-8: a converter stops at the first
 * sequence that is not, and keeps what came before */
std::string utf8_start(const std::string &in)
{
	size_t i = 0, n;

	while (i < in.size() && 0 != (n = fuzz_utf8_len(in, i)))
		i += n;

	return in.substr(0, i);
}

/* UTF-16 in either byte order, up to the first unit that is no character or is cut */
std::string from_utf16(const std::string &in, bool little)
{
	std::string out;
	auto unit = [&](size_t i)
	{
		const unsigned int a = (unsigned char) in[i], b = (unsigned char) in[i + 1];

		return little ? b << 8 | a : a << 8 | b;
	};

	for (size_t i = 0; i + 1 < in.size(); i += 2)
	{
		const unsigned int u = unit(i);

		if (0xdc00 <= u && u < 0xe000)
			break;

		if (0xd800 <= u && u < 0xdc00)
		{
			if (i + 3 >= in.size())
				break;

			const unsigned int low = unit(i + 2);

			if (low < 0xdc00 || 0xe000 <= low)
				break;

			put_utf8(&out, 0x10000 + ((u - 0xd800) << 10 | (low - 0xdc00)));
			i += 2;
			continue;
		}

		put_utf8(&out, u);
	}

	return out;
}

/* the text value the output gives in an encoding; none names one: the byte-order mark
 * does, and without one the bytes stay as they are */
std::string as_utf8(const std::string &in, std::string encoding)
{
	std::string out;

	if (encoding.empty())
	{
		encoding = 0 == in.compare(0, 3, "\xef\xbb\xbf") ? "UTF-8"
		           : 0 == in.compare(0, 2, "\xff\xfe")   ? "UTF-16LE"
		           : 0 == in.compare(0, 2, "\xfe\xff")   ? "UTF-16BE"
		                                                 : "";
	}

	if (encoding.empty())
		out = in;
	else if ("ISO-8859-1" == encoding)
	{
		for (unsigned char c : in)
			put_utf8(&out, c);
	}
	else if ("UTF-8" == encoding)
		out = utf8_start(in);
	else
		out = from_utf16(in, "UTF-16LE" == encoding);

	/* a converted text starts without its byte-order mark */
	if (!encoding.empty() && 3 <= out.size() && 0 == out.compare(0, 3, "\xef\xbb\xbf"))
		out.erase(0, 3);

	/* a text value ends at its first zero byte */
	return out.c_str();
}

bool starts(const char *text, const char *prefix)
{
	return NULL != text && 0 == strncmp(text, prefix, strlen(prefix));
}
} // namespace

extern "C" int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
	return fuzz_paced_poll(fds, nfds, timeout);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	/* test, login, login and run one of the commands, login and run a command of the input */
	const int mode = MIN(data[0] & 3, 2);
	const char *encoding = encodings[(data[0] >> 4) & 3];
	size_t at = 1;
	const std::string spelt = 3 == (data[0] & 3) ? fuzz_take(data, size, &at, 31) : "";
	const std::string command = 3 == (data[0] & 3) ? spelt.c_str() : commands[(data[0] >> 2) & 3].command;
	const std::string wire =
	    3 == (data[0] & 3) ? telnet_eol(unix_eol(command)) + "\r\n" : commands[(data[0] >> 2) & 3].wire;
	const fuzz_stream stream =
	    fuzz_expand(data + at, size - at, 0 != (data[0] & 64) ? long_cap : short_cap);
	mvk_agent_result_t result;
	mvk_socket_t s;
	fuzz_peer peer;
	int ret_login = FAIL, ret_run = FAIL;

	fuzz_peer_start(&peer, stream, true);
	fuzz_peer_socket(&peer, &s);
	fuzz_paced_peer = &peer;
	mvk_init_agent_result(&result);

	if (0 == mode)
		ret_login = mvk_telnet_test_login(&s);
	else if (SUCCEED == (ret_login = mvk_telnet_login(&s, username, password, &result)) && 2 == mode)
		ret_run = mvk_telnet_execute(&s, command.c_str(), &result, encoding);

	mvk_tcp_close(&s);
	fuzz_paced_peer = NULL;

	const std::string received = fuzz_peer_finish(&peer);
	const std::string user_line = std::string(username) + "\r\n",
	                  password_line = std::string(password) + "\r\n";
	const std::vector<telnet_peer::stage> stages =
	    0 == mode ? std::vector<telnet_peer::stage>{{":", ""}}
	    : 1 == mode
	        ? std::vector<telnet_peer::stage>{{":", user_line}, {":", password_line}, {"$#>%", ""}}
	        : std::vector<telnet_peer::stage>{
	              {":", user_line}, {":", password_line}, {"$#>%", wire}, {"", ""}};
	static const char *const failures[] = {"No login prompt.", "No password prompt.", "Login failed."};
	const telnet_peer::expectation e = telnet_peer::expect(stream, stages);

	if (e.sent != received)
		fuzz_abort_with_bytes(e.sent, received);

	if (0 == mode)
	{
		if ((SUCCEED == ret_login) != (1 == e.stages_done))
			abort();
	}
	else if ((SUCCEED == ret_login) != (3 <= e.stages_done))
		abort();
	else if (SUCCEED != ret_login)
	{
		if (!ISSET_MSG(&result) || 0 != strcmp(failures[e.stages_done], result.msg))
			abort();
	}
	else if (2 == mode && 4 == e.stages_done)
	{
		const std::string want =
		    as_utf8(stripped(unix_eol(e.text), unix_eol(command), e.prompt), encoding);

		if (SUCCEED != ret_run || !ISSET_TEXT(&result))
			abort();

		if (want != result.text)
			fuzz_abort_with_bytes(want, result.text);
	}
	else if (2 == mode && (SUCCEED == ret_run || !ISSET_MSG(&result) ||
	                       !starts(result.msg, "Cannot find prompt after command execution: ")))
	{
		abort();
	}

	mvk_free_agent_result(&result);

	return 0;
}
