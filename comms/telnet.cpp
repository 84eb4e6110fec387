/* The telnet dialogue: one byte at a time with option answers, 100 ms of quiet ending a
 * burst, prompt recognition by the last non-space character, line-end conversion. */
#include "comms/telnet.h"

#include "common/common.h"
#include "common/utf8.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#define TELNET_IAC 255
#define TELNET_DONT 254
#define TELNET_DO 253
#define TELNET_WONT 252
#define TELNET_WILL 251
#define TELNET_SB 250
#define TELNET_SE 240
#define TELNET_OPT_SGA 3
#define TELNET_OPT_NAWS 31

/* how long a quiet connection means "the burst is complete" */
#define TELNET_QUIET_MS 100
#define TELNET_BUF_SIZE 65536

/* the shell prompt learnt by the last login of this process */
static thread_local char prompt_char = '\0';

static int telnet_waitsocket(int fd, short events)
{
	struct pollfd pd = {fd, events, 0};
	int rc;

	if (-1 == (rc = poll(&pd, 1, TELNET_QUIET_MS)))
	{
		mvk_log(LOG_LEVEL_DEBUG, "%s() poll() failed: %s", __func__, mvk_strerror(errno));
		return -1;
	}

	if (0 < rc && POLLIN != (pd.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)))
	{
		char *error = mvk_socket_poll_error(pd.revents);

		mvk_log(LOG_LEVEL_DEBUG, "%s() %s", __func__, error);
		mvk_free(error);
		return -1;
	}

	return rc;
}

static ssize_t telnet_socket_read(mvk_socket_t *s, void *buf, size_t size)
{
	for (;;)
	{
		ssize_t n = read(s->fd, buf, size);

		if (0 < n)
			return n;

		if (0 == n)
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() end of input", __func__);
			return -1;
		}

		if (SUCCEED != mvk_socket_had_nonblocking_error())
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() read() failed: %s", __func__, mvk_strerror(errno));
			return -1;
		}

		if (SUCCEED != mvk_socket_check_deadline(s))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() timeout error", __func__);
			return -1;
		}

		int rc = telnet_waitsocket(s->fd, POLLIN);

		if (1 != rc)
			return rc;
	}
}

static ssize_t telnet_socket_write(mvk_socket_t *s, const void *buf, size_t len)
{
	for (;;)
	{
		ssize_t n = send(s->fd, buf, len, MSG_NOSIGNAL);

		if (0 <= n)
			return n;

		if (SUCCEED != mvk_socket_had_nonblocking_error() || SUCCEED != mvk_socket_check_deadline(s))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() write() failed: %s", __func__, mvk_strerror(errno));
			return -1;
		}

		telnet_waitsocket(s->fd, POLLOUT);
	}
}

/* the next byte, waiting out quiet periods: -1 ends everything */
static int read_byte(mvk_socket_t *s, unsigned char *c)
{
	ssize_t rc;

	while (0 == (rc = telnet_socket_read(s, c, 1)))
		;

	return -1 == rc ? -1 : 0;
}

static void answer_option(mvk_socket_t *s, unsigned char verb, unsigned char option)
{
	static const unsigned char naws[] = {
	    TELNET_IAC, TELNET_WILL, TELNET_OPT_NAWS, TELNET_IAC, TELNET_SB, TELNET_OPT_NAWS, 0x05, 0x00,
	    0x00,       0x78,        TELNET_IAC,      TELNET_SE};
	unsigned char reply[3] = {TELNET_IAC, 0, option};

	if (TELNET_DO == verb && TELNET_OPT_NAWS == option)
	{
		/* a window of 1280 by 120 keeps the server from wrapping command output */
		telnet_socket_write(s, naws, sizeof(naws));
		return;
	}

	if (TELNET_WONT == verb)
		reply[1] = TELNET_DONT;
	else if (TELNET_DONT == verb)
		reply[1] = TELNET_WONT;
	else if (TELNET_OPT_SGA == option)
		reply[1] = TELNET_DO == verb ? TELNET_WILL : TELNET_DO;
	else
		reply[1] = TELNET_DO == verb ? TELNET_WONT : TELNET_DONT;

	telnet_socket_write(s, reply, sizeof(reply));
}

/* 0 after a quiet period, -1 on error, end of input or the deadline */
static int telnet_read(mvk_socket_t *s, char *buf, size_t *room, size_t *offset)
{
	for (;;)
	{
		unsigned char c, verb, option;
		ssize_t rc = telnet_socket_read(s, &c, 1);

		if (0 >= rc)
			return (int) rc;

		if (TELNET_IAC == c)
		{
			if (-1 == read_byte(s, &verb))
				return -1;

			if (verb < TELNET_WILL)
				continue;

			if (TELNET_IAC != verb)
			{
				if (-1 == read_byte(s, &option))
					return -1;

				answer_option(s, verb, option);
				continue;
			}
		}

		/* bytes past the buffer are read and dropped */
		if (0 < *room)
		{
			buf[(*offset)++] = (char) c;
			(*room)--;
		}
	}
}

static void convert_telnet_to_unix_eol(char *buf, size_t *len)
{
	size_t in = 0, out = 0;

	while (in < *len)
	{
		char c = buf[in], next = in + 1 < *len ? buf[in + 1] : 'x';

		if ('\r' == c && '\0' == next && in + 1 < *len)
		{
			in += 2;
			continue;
		}

		if (('\r' == c && '\n' == next && in + 1 < *len) ||
		    ('\n' == c && '\r' == next && in + 1 < *len))
		{
			buf[out++] = '\n';
			in += 2;
			continue;
		}

		buf[out++] = '\r' == c ? '\n' : c;
		in++;
	}

	*len = out;
}

static void convert_unix_to_telnet_eol(const char *src, size_t len, char *dst, size_t *dst_len)
{
	size_t out = 0;

	for (size_t i = 0; i < len; i++)
	{
		if ('\n' == src[i])
			dst[out++] = '\r';

		dst[out++] = src[i];
	}

	*dst_len = out;
}

static char telnet_lastchar(const char *buf, size_t len)
{
	while (0 < len && ' ' == buf[len - 1])
		len--;

	return 0 < len ? buf[len - 1] : '\0';
}

static int telnet_rm_echo(char *buf, size_t *len, const char *prefix, size_t prefix_len)
{
	if (*len < prefix_len || 0 != memcmp(buf, prefix, prefix_len))
		return FAIL;

	memmove(buf, buf + prefix_len, *len - prefix_len);
	*len -= prefix_len;

	return SUCCEED;
}

static void telnet_rm_prompt(const char *buf, size_t *len)
{
	while (0 < *len && prompt_char != buf[--(*len)])
		;

	while (0 < *len && '\n' != buf[--(*len)])
		;
}

/* reads until the last non-space character is one of the wanted ones; -1 when the
 * connection failed, closed or timed out first */
static int wait_for_prompt(mvk_socket_t *s, char *buf, size_t *offset, const char *wanted)
{
	size_t room = TELNET_BUF_SIZE;
	int rc;

	*offset = 0;

	do
	{
		if (-1 == (rc = telnet_read(s, buf, &room, offset)))
			return -1;
	} while ('\0' == telnet_lastchar(buf, *offset) ||
	         NULL == strchr(wanted, telnet_lastchar(buf, *offset)));

	return 0;
}

int mvk_telnet_test_login(mvk_socket_t *s)
{
	char *buf = (char *) mvk_malloc(NULL, TELNET_BUF_SIZE);
	size_t offset = 0;
	int rc = wait_for_prompt(s, buf, &offset, ":");

	convert_telnet_to_unix_eol(buf, &offset);
	mvk_log(LOG_LEVEL_DEBUG, "%s() login prompt:'%.*s'", __func__, (int) offset, buf);
	mvk_free(buf);

	return -1 == rc ? FAIL : SUCCEED;
}

static void send_line(mvk_socket_t *s, const char *text)
{
	telnet_socket_write(s, text, strlen(text));
	telnet_socket_write(s, "\r\n", 2);
}

int mvk_telnet_login(mvk_socket_t *s, const char *username, const char *password, mvk_agent_result_t *result)
{
	/* each stage waits for its prompt, then sends its answer (never logged) */
	const struct
	{
		const char *wanted;
		const char *label;
		const char *failure;
		const char *answer;
	} stages[] = {{":", "login prompt", "No login prompt.", username},
	              {":", "password prompt", "No password prompt.", password},
	              {"$#>%", "prompt", "Login failed.", NULL}};

	char *buf = (char *) mvk_malloc(NULL, TELNET_BUF_SIZE);
	size_t offset = 0;
	int ret = FAIL;

	for (const auto &stage : stages)
	{
		int rc = wait_for_prompt(s, buf, &offset, stage.wanted);

		convert_telnet_to_unix_eol(buf, &offset);
		mvk_log(LOG_LEVEL_DEBUG, "%s() %s:'%.*s'", __func__, stage.label, (int) offset, buf);

		if (-1 == rc)
		{
			SET_MSG_RESULT(result, mvk_strdup(NULL, stage.failure));
			goto out;
		}

		if (NULL != stage.answer)
			send_line(s, stage.answer);
	}

	prompt_char = telnet_lastchar(buf, offset);
	ret = SUCCEED;
out:
	mvk_free(buf);

	return ret;
}

/* the server echoes the command, and each continuation line of it after a prompt */
static void strip_echo(char *buf, size_t *len, const char *command, size_t command_len)
{
	static const char *const prompts[] = {"$ ", "# ", "> ", "% "};

	telnet_rm_echo(buf, len, command, command_len);

	for (const char *p = command;
	     NULL != (p = (const char *) memchr(p, '\n', command_len - (size_t) (p - command))); p++)
	{
		bool removed = false;

		for (const char *prompt : prompts)
		{
			if (SUCCEED == telnet_rm_echo(buf, len, prompt, 2))
			{
				removed = true;
				break;
			}
		}

		if (!removed)
			break;
	}

	telnet_rm_echo(buf, len, "\n", 1);
}

int mvk_telnet_execute(mvk_socket_t *s, const char *command, mvk_agent_result_t *result, const char *encoding)
{
	char *buf = (char *) mvk_malloc(NULL, TELNET_BUF_SIZE), *cmd = mvk_strdup(NULL, command), *wire,
	     *utf8, *error = NULL;
	size_t cmd_len = strlen(cmd), wire_len, offset = 0;
	char wanted[2] = {prompt_char, '\0'};
	int rc, ret = FAIL;

	convert_telnet_to_unix_eol(cmd, &cmd_len);
	wire = (char *) mvk_malloc(NULL, cmd_len * 2 + 1);
	convert_unix_to_telnet_eol(cmd, cmd_len, wire, &wire_len);
	telnet_socket_write(s, wire, wire_len);
	telnet_socket_write(s, "\r\n", 2);

	rc = '\0' == prompt_char ? -1 : wait_for_prompt(s, buf, &offset, wanted);
	convert_telnet_to_unix_eol(buf, &offset);
	mvk_log(LOG_LEVEL_DEBUG, "%s() command output:'%.*s'", __func__, (int) offset, buf);

	if (-1 == rc)
	{
		SET_MSG_RESULT(result,
		               mvk_dsprintf(NULL, "Cannot find prompt after command execution: %s",
		                            SUCCEED != mvk_socket_check_deadline(s) ? "timeout occurred"
		                                                                    : mvk_strerror(errno)));
		goto out;
	}

	strip_echo(buf, &offset, cmd, cmd_len);
	telnet_rm_prompt(buf, &offset);
	mvk_log(LOG_LEVEL_DEBUG, "%s() stripped command output:'%.*s'", __func__, (int) offset, buf);

	if (TELNET_BUF_SIZE == offset)
		offset--;

	buf[offset] = '\0';

	if (NULL == (utf8 = mvk_convert_to_utf8(buf, offset, NULL != encoding ? encoding : "", &error)))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot convert result to utf8: %s.", error));
		goto out;
	}

	SET_TEXT_RESULT(result, utf8);
	ret = SUCCEED;
out:
	mvk_free(error);
	mvk_free(wire);
	mvk_free(cmd);
	mvk_free(buf);

	return ret;
}
