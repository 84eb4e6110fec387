/* What a telnet server sees of the suite's telnet client, worked out from the server's own
 * bytes: the answer to every option request, when each prompt the client waits for counts
 * as found, what it sends then, and the text it holds when it finds its prompt. Shared by
 * the targets that play a telnet server; it reads the bytes as the server wrote them, in
 * the parts a paced peer sends (fuzz_common.h), and knows nothing of the client's code. */
#ifndef MVK_TESTS_FUZZ_TELNET_PEER_H
#define MVK_TESTS_FUZZ_TELNET_PEER_H

#include "tests/fuzz/fuzz_common.h"

#include <string>
#include <vector>

namespace telnet_peer
{
constexpr unsigned char iac = 255, will = 251, wont = 252, do_ = 253, dont = 254;
constexpr unsigned char opt_sga = 3, opt_naws = 31;
/* the client keeps this much of what arrives while it waits for one prompt */
constexpr size_t room = 65536;

/* what the client must send for one option request */
inline std::string option_answer(unsigned char verb, unsigned char option)
{
	unsigned char reply;

	if (do_ == verb && opt_naws == option)
		return std::string("\xff\xfb\x1f\xff\xfa\x1f\x05\x00\x00\x78\xff\xf0", 12);

	if (wont == verb)
		reply = dont;
	else if (dont == verb)
		reply = wont;
	else if (opt_sga == option)
		reply = do_ == verb ? will : do_;
	else
		reply = do_ == verb ? wont : dont;

	return std::string{(char) iac, (char) reply, (char) option};
}

/* the last character that is not a space, or 0 */
inline char last_char(const std::string &text)
{
	size_t end = text.find_last_not_of(' ');

	return std::string::npos == end ? '\0' : text[end];
}

/* one prompt the client waits for (empty: the one the login found last), and what it
 * sends once the prompt came */
struct stage
{
	std::string wanted;
	std::string then_sent;
};

/* how many stages found their prompt, everything the client sent meanwhile, and what the
 * client held when the last of them found its prompt */
struct expectation
{
	size_t stages_done = 0;
	std::string sent;
	std::string text;
	char prompt = '\0';
};

inline expectation expect(const fuzz_stream &stream, const std::vector<stage> &stages)
{
	expectation e;
	std::string text;
	int state = 0; /* 0 data, 1 after IAC, 2 after IAC and an option verb */
	unsigned char verb = 0;
	size_t at = 0;
	std::vector<size_t> ends = stream.pauses;

	/* the client waits once more after the last byte, before it sees the end */
	ends.push_back(stream.bytes.size());

	for (size_t end : ends)
	{
		for (; at < end; at++)
		{
			const unsigned char c = (unsigned char) stream.bytes[at];

			if (1 == state)
			{
				state = 0;

				if (c < will)
					continue;

				if (iac != c)
				{
					verb = c;
					state = 2;
					continue;
				}
			}
			else if (2 == state)
			{
				e.sent += option_answer(verb, c);
				state = 0;
				continue;
			}
			else if (iac == c)
			{
				state = 1;
				continue;
			}

			if (text.size() < room)
				text.push_back((char) c);
		}

		const stage &now = stages[e.stages_done];
		const std::string wanted = now.wanted.empty() ? std::string(1, e.prompt) : now.wanted;
		const char last = last_char(text);

		/* a pause inside a command is waited out, not looked at */
		if (0 != state || '\0' == last || std::string::npos == wanted.find(last))
			continue;

		e.prompt = last;
		e.sent += now.then_sent;
		e.text = text;
		text.clear();

		if (stages.size() == ++e.stages_done)
			break;
	}

	return e;
}

} // namespace telnet_peer

#endif
