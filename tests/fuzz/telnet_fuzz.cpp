/* Feeds arbitrary telnet server output, in bursts, to the prompt test, the login and a
 * command run over a socket pair. The client ends a burst after 100 ms of quiet; here the
 * wait is answered at once, and the next burst is sent when the client waits again, so
 * every burst end is a pause the client sees. The outcome of each stage, and every byte
 * the client sends (option answers, user name, password, command), must be what the
 * server's bytes call for. */
#include "common/common.h"
#include "common/utf8.h"
#include "comms/tcp.h"
#include "comms/telnet.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <string>
#include <vector>

namespace
{
constexpr unsigned char iac = 255, will = 251, wont = 252, do_ = 253, dont = 254;
constexpr unsigned char opt_sga = 3, opt_naws = 31;
constexpr size_t room = 65536;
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
};

const char *const encodings[] = {"", "UTF-8", "ISO-8859-1", "UTF-16LE"};

/* the server's side of the pair and what is left of its script */
struct scripted_peer
{
	int client_fd;
	int fd;
	std::vector<std::string> bursts;
	size_t next;
	bool pause_shown;
	std::string received;
};

scripted_peer *peer;

void drain(scripted_peer *p)
{
	char buf[4096];
	ssize_t n;

	while (0 < (n = recv(p->fd, buf, sizeof(buf), MSG_DONTWAIT)))
		p->received.append(buf, (size_t) n);
}

void send_next_burst(scripted_peer *p)
{
	if (p->next == p->bursts.size())
	{
		shutdown(p->fd, SHUT_WR);
		return;
	}

	const std::string &burst = p->bursts[p->next++];

	/* the client has read everything before: a burst this size fits the pair at once */
	if (!burst.empty() && (ssize_t) burst.size() != write(p->fd, burst.data(), burst.size()))
		abort();
}

/* what the client must send for one option request */
std::string option_answer(unsigned char verb, unsigned char option)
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
char last_char(const std::string &text)
{
	size_t end = text.find_last_not_of(' ');

	return std::string::npos == end ? '\0' : text[end];
}

/* one prompt the client waits for (empty: the one the login learnt), and what it sends
 * once the prompt came */
struct stage
{
	std::string wanted;
	std::string then_sent;
};

/* the server's bytes read as the client reads them: how many stages found their prompt,
 * and everything the client sends meanwhile */
struct expectation
{
	size_t stages_done = 0;
	std::string sent;
};

expectation expect(const std::vector<std::string> &bursts, const std::vector<stage> &stages)
{
	expectation e;
	std::string text;
	int state = 0; /* 0 data, 1 after IAC, 2 after IAC and an option verb */
	unsigned char verb = 0;
	char prompt = '\0';

	for (const std::string &burst : bursts)
	{
		for (unsigned char c : burst)
		{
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
		const std::string wanted = now.wanted.empty() ? std::string(1, prompt) : now.wanted;

		/* a pause inside a command is waited out, not looked at */
		if (0 != state || '\0' == last_char(text) || std::string::npos == wanted.find(last_char(text)))
			continue;

		prompt = last_char(text);
		e.sent += now.then_sent;
		text.clear();

		if (stages.size() == ++e.stages_done)
			break;
	}

	return e;
}

/* both byte strings, for whoever reruns the input */
[[noreturn]] void abort_with_bytes(const std::string &expected, const std::string &received)
{
	for (const std::string *bytes : {&expected, &received})
	{
		fprintf(stderr, "%s:", &expected == bytes ? "expected" : "received");

		for (unsigned char c : *bytes)
			fprintf(stderr, " %02x", c);

		fprintf(stderr, "\n");
	}

	abort();
}

bool starts(const char *text, const char *prefix)
{
	return NULL != text && 0 == strncmp(text, prefix, strlen(prefix));
}

/* whether the client's socket is ready now; the fuzzer's own timer signal is no event of
 * the dialogue and must not end it */
int ready_now(struct pollfd *fds, nfds_t nfds)
{
	struct timespec zero = {0, 0};
	int rc;

	while (-1 == (rc = ppoll(fds, nfds, &zero, NULL)) && EINTR == errno)
		;

	return rc;
}
} // namespace

/* the telnet client's 100 ms wait for its socket: a pause comes at once, and the wait
 * after it brings the next burst; any other poll is a plain one */
extern "C" int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
	struct timespec wait = {timeout / 1000, (long) (timeout % 1000) * 1000000};
	int rc;

	if (NULL == peer || 1 != nfds || fds[0].fd != peer->client_fd)
		return ppoll(fds, nfds, 0 > timeout ? NULL : &wait, NULL);

	drain(peer);

	if (0 != (rc = ready_now(fds, nfds)) || 0 == timeout || 0 == (fds[0].events & POLLIN))
		return rc;

	if (!peer->pause_shown)
	{
		peer->pause_shown = true;
		return 0;
	}

	peer->pause_shown = false;
	send_next_burst(peer);

	return ready_now(fds, nfds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	FuzzedDataProvider fdp(data, size);
	const int mode = fdp.ConsumeIntegralInRange<int>(0, 2); /* test, login, login and run */
	const auto &command = commands[fdp.ConsumeIntegralInRange<size_t>(0, ARRSIZE(commands) - 1)];
	const char *encoding = encodings[fdp.ConsumeIntegralInRange<size_t>(0, ARRSIZE(encodings) - 1)];
	scripted_peer script{-1, -1, {}, 0, false, {}};
	mvk_agent_result_t result;
	mvk_socket_t s;
	int fds[2], ret_login = FAIL, ret_run = FAIL;

	while (0 != fdp.remaining_bytes())
		script.bursts.push_back(fdp.ConsumeRandomLengthString(room));

	if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds) || 0 != fcntl(fds[0], F_SETFL, O_NONBLOCK))
		abort();

	mvk_socket_clean(&s);
	s.fd = script.client_fd = fds[0];
	script.fd = fds[1];
	peer = &script;
	mvk_init_agent_result(&result);

	if (0 == mode)
		ret_login = mvk_telnet_test_login(&s);
	else if (SUCCEED == (ret_login = mvk_telnet_login(&s, username, password, &result)) && 2 == mode)
		ret_run = mvk_telnet_execute(&s, command.command, &result, encoding);

	mvk_tcp_close(&s);
	peer = NULL;

	/* the client's end is closed: this read ends */
	script.received += fuzz_read_all(script.fd);
	close(script.fd);

	const std::string user_line = std::string(username) + "\r\n",
	                  password_line = std::string(password) + "\r\n";
	const std::vector<stage> stages =
	    0 == mode ? std::vector<stage>{{":", ""}}
	    : 1 == mode
	        ? std::vector<stage>{{":", user_line}, {":", password_line}, {"$#>%", ""}}
	        : std::vector<stage>{{":", user_line}, {":", password_line}, {"$#>%", command.wire}, {"", ""}};
	static const char *const failures[] = {"No login prompt.", "No password prompt.", "Login failed."};
	const expectation e = expect(script.bursts, stages);

	if (e.sent != script.received)
		abort_with_bytes(e.sent, script.received);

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
	else if (2 == mode && SUCCEED == ret_run)
	{
		/* every byte is a character of ISO-8859-1; other encodings may pass on what the
		 * C library's converter lets through */
		if (4 != e.stages_done || !ISSET_TEXT(&result) ||
		    (0 == strcmp(encoding, "ISO-8859-1") && SUCCEED != mvk_is_utf8(result.text)))
		{
			abort();
		}
	}
	else if (2 == mode && (!ISSET_MSG(&result) ||
	                       !starts(result.msg, 4 == e.stages_done ? "Cannot convert result to utf8: "
	                                                              : "Cannot find prompt after command "
	                                                                "execution: ")))
	{
		abort();
	}

	mvk_free_agent_result(&result);

	return 0;
}
