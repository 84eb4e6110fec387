#include "common/file.h"

#include "common/common.h"

#include "tests/support/pseudo_fs.h"

/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <random>
#include <string.h>
#include <string>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
/* A temporary directory of its own, removed with everything in it. */
class file_test : public testing::Test
{
      protected:
	std::string dir;

	void SetUp() override
	{
		char tmpl[] = "/tmp/movrik_file_test.XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
	}

	void TearDown() override
	{
		std::string cmd = "rm -rf '" + dir + "'";
		ASSERT_EQ(0, system(cmd.c_str()));
	}

	std::string write_file(const std::string &name, const std::string &content)
	{
		std::string path = dir + "/" + name;
		int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);

		EXPECT_LE(0, fd);
		EXPECT_EQ((ssize_t) content.size(), write(fd, content.data(), content.size()));
		close(fd);

		return path;
	}
};

struct read_result
{
	std::vector<std::string> lines;
	ssize_t last; /* the result that ended the pass: 0, -1 or -2 */
};

read_result read_lines(const std::string &path, size_t bufsize, const char *encoding)
{
	std::vector<char> buf(bufsize);
	read_result out;
	void *state = NULL;
	char *value;
	int fd = open(path.c_str(), O_RDONLY);

	/* reading starts at the beginning whatever the descriptor's position */
	lseek(fd, 0, SEEK_END);

	while (0 < (out.last = mvk_buf_readln(fd, buf.data(), bufsize, encoding, &value, &state)))
	{
		out.lines.emplace_back(value, (size_t) out.last);
		if (out.lines.size() > 1000)
			break;
	}

	close(fd);
	free(state);

	return out;
}

std::string widen(const std::string &text, size_t width, bool big_endian)
{
	std::string out;

	for (char c : text)
	{
		std::string unit(width, '\0');

		unit[big_endian ? width - 1 : 0] = c;
		out += unit;
	}

	return out;
}

/* The same pass over a pipe read without blocking. A writer hands the bytes over in pieces
 * of `piece` bytes, each once the one before has been read, so that reads end exactly at
 * the piece boundaries (inside characters too) and the reader mostly finds the pipe
 * empty; waits counts the times it had to wait. */
read_result read_stream_lines(const std::string &content, size_t piece, size_t bufsize, const char *encoding,
                              size_t *waits)
{
	std::vector<char> buf(bufsize);
	read_result out = {{}, FAIL};
	std::atomic<bool> reading(true);
	void *state = NULL;
	char *value;
	int fds[2];

	if (0 != pipe2(fds, O_CLOEXEC) || -1 == fcntl(fds[0], F_SETFL, O_NONBLOCK))
		return out;

	std::thread writer(
	    [&]
	    {
		    for (size_t offset = 0; offset < content.size() && reading; offset += piece)
		    {
			    size_t n = std::min(piece, content.size() - offset);
			    int pending = 0;

			    if ((ssize_t) n != write(fds[1], content.data() + offset, n))
				    break;

			    while (reading && 0 == ioctl(fds[1], FIONREAD, &pending) && 0 < pending)
				    usleep(50);
		    }

		    close(fds[1]);
	    });

	for (;;)
	{
		out.last = mvk_buf_readln(fds[0], buf.data(), bufsize, encoding, &value, &state);

		if (-1 == out.last && EAGAIN == errno)
		{
			struct pollfd pd = {fds[0], POLLIN, 0};

			(void) poll(&pd, 1, 1000);
			(*waits)++;
			continue;
		}

		if (0 >= out.last)
			break;

		out.lines.emplace_back(value, (size_t) out.last);
		if (out.lines.size() > 1000)
			break;
	}

	/* the read end stays open until the writer is done, so no write meets a closed pipe */
	reading = false;
	writer.join();
	close(fds[0]);
	free(state);

	return out;
}

using bytes = std::string;

/* line ends of every kind, empty lines and a last line without an end, in each width */
const struct
{
	const char *encoding;
	size_t width;
	bool big_endian;
	size_t first_size;
} line_encodings[] = {
    {"", 1, false, 2},       {"UTF-16LE", 2, false, 4}, {"UTF-16BE", 2, true, 4},
    {"UTF-32", 4, false, 8}, {"UTF-32BE", 4, true, 8},
};
const std::string line_text = "a\r\nb\rc\nlonger line\r\n\r\n\n\rtail";
} // namespace

TEST(file, encoding_table)
{
	const struct
	{
		const char *name;
		size_t szbyte;
		bytes cr, lf;
	} cases[] = {
	    {"", 1, "\r", "\n"},
	    {"KOI8-R", 1, "\r", "\n"},
	    {"UTF-8", 1, "\r", "\n"},
	    {"utf-16le", 2, bytes("\r\0", 2), bytes("\n\0", 2)},
	    {"Utf16", 2, bytes("\r\0", 2), bytes("\n\0", 2)},
	    {"UNICODE", 2, bytes("\r\0", 2), bytes("\n\0", 2)},
	    {"ucs-2", 2, bytes("\r\0", 2), bytes("\n\0", 2)},
	    {"UnicodeFFFE", 2, bytes("\0\r", 2), bytes("\0\n", 2)},
	    {"UTF-16BE", 2, bytes("\0\r", 2), bytes("\0\n", 2)},
	    {"UCS-2BE", 2, bytes("\0\r", 2), bytes("\0\n", 2)},
	    {"utf32", 4, bytes("\r\0\0\0", 4), bytes("\n\0\0\0", 4)},
	    {"UTF-32LE", 4, bytes("\r\0\0\0", 4), bytes("\n\0\0\0", 4)},
	    {"utf-32be", 4, bytes("\0\0\0\r", 4), bytes("\0\0\0\n", 4)},
	};

	for (const auto &c : cases)
	{
		const char *cr, *lf;
		size_t szbyte;

		mvk_find_cr_lf_szbyte(c.name, &cr, &lf, &szbyte);
		ASSERT_EQ(c.szbyte, szbyte) << c.name;
		EXPECT_EQ(c.cr, bytes(cr, szbyte)) << c.name;
		EXPECT_EQ(c.lf, bytes(lf, szbyte)) << c.name;
	}
}

TEST(file, newline_search_masks_nul_characters)
{
	const struct
	{
		const char *encoding;
		bytes data;
		long eol;  /* offset of the line end, -1 for none */
		long next; /* offset of the next line */
		bytes after;
	} cases[] = {
	    {"", bytes("a\0b\nc", 5), 3, 4, "a?b\nc"},
	    {"", "ab\r\ncd", 2, 4, "ab\r\ncd"},
	    {"", "ab\rcd", 2, 3, "ab\rcd"},
	    {"", "ab\r", 2, 3, "ab\r"},
	    {"", "a\vb\fc", -1, -1, "a\vb\fc"},
	    {"UTF-16LE", bytes("\0\0a\0\n\0", 6), 4, 6, bytes("?\0a\0\n\0", 6)},
	    {"UTF-16BE", bytes("\0\0\0a\0\n", 6), 4, 6, bytes("\0?\0a\0\n", 6)},
	    {"UTF-16LE", bytes("a\0\r\0\n\0", 6), 2, 6, bytes("a\0\r\0\n\0", 6)},
	    {"UTF-16LE", bytes("a\0\r\0\n", 5), 2, 4, bytes("a\0\r\0\n", 5)},
	    {"UTF-16LE", bytes("\r\n", 2), -1, -1, bytes("\r\n", 2)},
	    {"UTF-32LE", bytes("\0\0\0\0\r\0\0\0", 8), 4, 8, bytes("\0\0\0\0\r\0\0\0", 8)},
	    {"UTF-32BE", bytes("\0\0\0a\0\0\0\r\0\0\0\n", 12), 4, 12, bytes("\0\0\0a\0\0\0\r\0\0\0\n", 12)},
	};

	for (const auto &c : cases)
	{
		const char *cr, *lf;
		size_t szbyte;
		bytes data = c.data;
		char *next = NULL;

		mvk_find_cr_lf_szbyte(c.encoding, &cr, &lf, &szbyte);
		char *eol =
		    mvk_find_buf_newline(data.data(), &next, data.data() + data.size(), cr, lf, szbyte);

		EXPECT_EQ(c.eol, NULL == eol ? -1 : eol - data.data()) << c.encoding << " " << c.after;
		EXPECT_EQ(c.next, NULL == next ? -1 : next - data.data()) << c.encoding << " " << c.after;
		EXPECT_EQ(c.after, data) << c.encoding;
	}
}

/* the line-end rules of one-byte encodings, one byte at a time */
static char *reference_newline(char *p, char **next, const char *end)
{
	for (; p < end; p++)
	{
		if ('\0' == *p)
			*p = '?';
		else if ('\n' == *p)
		{
			*next = p + 1;
			return p;
		}
		else if ('\r' == *p)
		{
			*next = (p + 1 < end && '\n' == p[1]) ? p + 2 : p + 1;
			return p;
		}
	}

	return NULL;
}

TEST(file, newline_search_agrees_with_bytewise_rules_at_every_offset)
{
	/* line ends, NULs and bytes that differ from them only in the high bit, at every
	 * position against the blocks the search tests at once */
	const char alphabet[] = {'a', '\0', '\r', '\n', '\x8a', '\x8d', '\x80', '\xff', '?'};
	std::mt19937 rng(11);

	for (int round = 0; round < 3000; round++)
	{
		size_t len = rng() % 80;
		bytes data(len, 'x');

		for (char &c : data)
			c = 0 == rng() % 3 ? alphabet[rng() % sizeof(alphabet)] : 'a';

		bytes expected = data;
		const char *cr, *lf;
		size_t szbyte;

		mvk_find_cr_lf_szbyte("", &cr, &lf, &szbyte);

		for (size_t start = 0; start <= len;)
		{
			char *next = NULL, *want_next = NULL;
			char *eol = mvk_find_buf_newline(data.data() + start, &next, data.data() + len, cr, lf,
			                                 szbyte);
			char *want = reference_newline(expected.data() + start, &want_next, expected.data() + len);

			ASSERT_EQ(NULL == want ? -1 : want - expected.data(), NULL == eol ? -1 : eol - data.data())
			    << "round " << round << " start " << start;
			ASSERT_EQ(expected, data) << "round " << round;

			if (NULL == eol)
				break;

			ASSERT_EQ(want_next - expected.data(), next - data.data()) << "round " << round;
			start = (size_t) (next - data.data());
		}
	}
}

TEST_F(file_test, lines_come_back_alike_for_every_buffer_size)
{
	/* every buffer that holds at least a character and a line end gives the same lines,
	 * wherever a CR LF falls against the refills */
	const auto &encodings = line_encodings;
	const std::string &text = line_text;
	const std::vector<std::string> lines = {"a\r", "b\r", "c\n", "longer line\r",
	                                        "\r",  "\n",  "\r",  "tail"};

	for (const auto &e : encodings)
	{
		std::string path = write_file("wide", widen(text, e.width, e.big_endian));
		std::vector<std::string> expected;

		/* a line covers its characters and the first byte of its line end */
		for (const std::string &line : lines)
		{
			std::string wide = widen(line, e.width, e.big_endian);

			if ('\r' == line.back() || '\n' == line.back())
				wide.resize(wide.size() - e.width + 1);
			expected.push_back(wide);
		}

		for (size_t size = 13 * e.width; size <= text.size() * e.width + 8; size += e.width)
		{
			read_result r = read_lines(path, size, e.encoding);

			EXPECT_EQ(expected, r.lines) << e.encoding << " buffer " << size;
			EXPECT_EQ(0, r.last) << e.encoding << " buffer " << size;
		}

		/* buffers too small for the longest line cut it in pieces, but never invent an
		 * empty line from a CR LF split between two reads: the empty lines (one byte,
		 * the first of their line end) stay the three of the text */
		for (size_t size = e.first_size; size < 13 * e.width; size += e.width)
		{
			/* a buffer exactly as long as "longer line" returns the line's CR as a
			 * piece of its own, like any line longer than the buffer */
			if (11 * e.width == size)
				continue;

			read_result r = read_lines(path, size, e.encoding);
			size_t empty = 0;

			for (const std::string &line : r.lines)
			{
				if (1 == line.size() &&
				    (line == widen("\r", e.width, e.big_endian).substr(0, 1) ||
				     line == widen("\n", e.width, e.big_endian).substr(0, 1)))
					empty++;
			}

			EXPECT_EQ(3u, empty) << e.encoding << " buffer " << size;
			EXPECT_EQ(0, r.last) << e.encoding << " buffer " << size;
		}
	}
}

TEST_F(file_test, single_byte_lines)
{
	const struct
	{
		bytes content;
		size_t bufsize;
		std::vector<std::string> lines;
	} cases[] = {
	    {"a\r\nb\rc\n", 64, {"a\r", "b\r", "c\n"}},
	    {"a\r\nb\rc\n", 2, {"a\r", "b\r", "c\n"}},
	    {"ab\ncd", 64, {"ab\n", "cd"}},
	    {"ab\r", 64, {"ab\r"}},
	    {"ab\r", 3, {"ab\r"}},
	    {bytes("a\0b\n", 4), 64, {"a?b\n"}},
	    {"", 64, {}},
	    {std::string(40, 'x'), 16, {std::string(16, 'x'), std::string(16, 'x'), std::string(8, 'x')}},
	    {std::string(32, 'x'), 16, {std::string(16, 'x'), std::string(16, 'x')}},
	};

	for (const auto &c : cases)
	{
		read_result r = read_lines(write_file("single", c.content), c.bufsize, "");

		EXPECT_EQ(c.lines, r.lines) << c.content << " buffer " << c.bufsize;
		EXPECT_EQ(0, r.last) << c.content;
	}
}

TEST_F(file_test, partial_characters_are_a_wrong_encoding)
{
	EXPECT_EQ(-2, read_lines(write_file("odd", bytes("a\0b", 3)), 64, "UTF-16").last);
	EXPECT_EQ(-2, read_lines(write_file("short", "a"), 64, "UTF-32").last);

	/* the refill that meets the odd byte count fails, after the whole lines */
	read_result r = read_lines(write_file("odd_tail", bytes("a\0\n\0bcd", 7)), 4, "UTF-16LE");
	EXPECT_EQ(std::vector<std::string>{bytes("a\0\n", 3)}, r.lines);
	EXPECT_EQ(-2, r.last);
}

/* A pipe cannot be read again from an offset: its lines come from what stays in the buffer,
 * and a reader that finds it empty waits and calls again. Whatever the pieces the writer
 * sends, the lines and the end are those of a file with the same bytes. */
TEST_F(file_test, lines_of_a_pipe_are_those_of_a_file)
{
	size_t waits = 0;

	for (const auto &e : line_encodings)
	{
		std::string content = widen(line_text, e.width, e.big_endian);
		std::string path = write_file("wide", content);

		for (size_t size = e.first_size; size <= content.size() + 8; size += e.width)
		{
			read_result expected = read_lines(path, size, e.encoding);

			for (size_t piece : {(size_t) 1, (size_t) 3, content.size()})
			{
				read_result r = read_stream_lines(content, piece, size, e.encoding, &waits);

				EXPECT_EQ(expected.lines, r.lines)
				    << e.encoding << " buffer " << size << " piece " << piece;
				EXPECT_EQ(expected.last, r.last) << e.encoding << " buffer " << size;
			}
		}
	}

	/* the reader found the pipe empty and went on after waiting */
	EXPECT_LT(0u, waits);

	const struct
	{
		bytes content;
		size_t bufsize;
		const char *encoding;
	} endings[] = {
	    {"", 64, ""},
	    {"ab\r", 3, ""},
	    {bytes("a\0b\n", 4), 64, ""},
	    {bytes("a\0b", 3), 64, "UTF-16"},
	    {"a", 64, "UTF-32"},
	    {bytes("a\0\n\0bcd", 7), 4, "UTF-16LE"},
	};

	for (const auto &c : endings)
	{
		read_result expected = read_lines(write_file("ending", c.content), c.bufsize, c.encoding);

		for (size_t piece : {(size_t) 1, (size_t) 64})
		{
			read_result r = read_stream_lines(c.content, piece, c.bufsize, c.encoding, &waits);

			EXPECT_EQ(expected.lines, r.lines) << c.encoding << " piece " << piece;
			EXPECT_EQ(expected.last, r.last) << c.encoding << " piece " << piece;
		}
	}
}

TEST_F(file_test, unreadable_descriptor_fails)
{
	char buf[16], *value;
	void *state = NULL;

	EXPECT_EQ(-1, mvk_buf_readln(-1, buf, sizeof(buf), "", &value, &state));
	free(state);
}

TEST_F(file_test, single_read_line_moves_the_position_past_the_line_end)
{
	int fd = open(write_file("text", "ab\r\ncd\re\nf").c_str(), O_RDONLY);
	char buf[64];

	EXPECT_EQ(4, mvk_read_text_line_from_file(fd, buf, sizeof(buf), ""));
	EXPECT_EQ(3, mvk_read_text_line_from_file(fd, buf, sizeof(buf), ""));
	EXPECT_EQ(2, mvk_read_text_line_from_file(fd, buf, sizeof(buf), ""));
	EXPECT_EQ(1, mvk_read_text_line_from_file(fd, buf, sizeof(buf), ""));
	EXPECT_EQ(0, mvk_read_text_line_from_file(fd, buf, sizeof(buf), ""));
	close(fd);

	fd = open(write_file("wide", widen("ab\r\ncd", 2, false)).c_str(), O_RDONLY);
	EXPECT_EQ(8, mvk_read_text_line_from_file(fd, buf, sizeof(buf), "UTF-16LE"));
	EXPECT_EQ(8, lseek(fd, 0, SEEK_CUR));
	EXPECT_EQ(4, mvk_read_text_line_from_file(fd, buf, sizeof(buf), "UTF-16LE"));
	close(fd);

	fd = open(write_file("odd", "abc").c_str(), O_RDONLY);
	EXPECT_EQ(-2, mvk_read_text_line_from_file(fd, buf, sizeof(buf), "UTF-16LE"));
	close(fd);

	EXPECT_EQ(-1, mvk_read_text_line_from_file(-1, buf, sizeof(buf), ""));
}

TEST_F(file_test, file_times_and_regular_files)
{
	std::string path = write_file("timed", "x"), link = dir + "/link";
	struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
	struct timespec link_times[2] = {{1200000000, 0}, {1300000000, 0}};
	mvk_file_time_t t;

	ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
	ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
	ASSERT_EQ(0, utimensat(AT_FDCWD, link.c_str(), link_times, AT_SYMLINK_NOFOLLOW));

	ASSERT_EQ(SUCCEED, mvk_get_file_time(link.c_str(), 0, &t));
	EXPECT_EQ(1000000000u, t.access_time);
	EXPECT_EQ(1100000000u, t.modification_time);
	EXPECT_LT(0u, t.change_time);

	/* following the link reads it, which may touch its access time, so only the
	 * modification time is compared */
	ASSERT_EQ(SUCCEED, mvk_get_file_time(link.c_str(), 1, &t));
	EXPECT_EQ(1300000000u, t.modification_time);

	errno = 0;
	EXPECT_EQ(FAIL, mvk_get_file_time((dir + "/missing").c_str(), 0, &t));
	EXPECT_EQ(ENOENT, errno);

	EXPECT_EQ(SUCCEED, mvk_is_regular_file(path.c_str()));
	EXPECT_EQ(SUCCEED, mvk_is_regular_file(link.c_str()));
	EXPECT_EQ(FAIL, mvk_is_regular_file(dir.c_str()));
	EXPECT_EQ(FAIL, mvk_is_regular_file((dir + "/missing").c_str()));
}

/* a FIFO without writer must not hold the open; what was opened is described, and the
 * descriptor stays non-blocking whatever it is, since a kernel file that looks regular
 * may hold a blocking read as long as a pipe */
TEST_F(file_test, open_without_blocking_describes_what_was_opened)
{
	std::string path = write_file("plain", "x"), fifo = dir + "/fifo";
	const struct
	{
		std::string path;
		mode_t type;
	} cases[] = {
	    {path, S_IFREG},
	    {fifo, S_IFIFO},
	    {"/proc/self/status", S_IFREG},
	};
	struct stat st;
	int fd;

	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

	for (const auto &c : cases)
	{
		ASSERT_LE(0, fd = mvk_open_read_nonblocking(c.path.c_str(), &st)) << c.path;
		EXPECT_EQ(c.type, st.st_mode & S_IFMT) << c.path;
		EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << c.path;
		EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.path;
		close(fd);
	}

	errno = 0;
	EXPECT_EQ(-1, mvk_open_read_nonblocking((dir + "/missing").c_str(), &st));
	EXPECT_EQ(ENOENT, errno);
}

namespace
{
void interrupt(int)
{
}
} // namespace

/* /proc/kmsg stats as an empty regular file, yet a blocking read of it waits until the
 * kernel logs something. Through the opener its pending lines come and then every read
 * says EAGAIN at once; a call made again after EAGAIN stays at its offset. Reading it
 * takes the messages from the system's log reader, and only root may. */
TEST_F(file_test, kernel_log_that_looks_regular_never_holds_a_read)
{
	if (0 != geteuid())
	{
		GTEST_SKIP() << "reading /proc/kmsg needs root";
	}

	std::vector<char> buf(4096);
	struct sigaction sa, old_action;
	struct stat st;
	void *state = NULL;
	char *value;
	ssize_t rc;
	int fd, lines = 0;

	if (-1 == (fd = mvk_open_read_nonblocking("/proc/kmsg", &st)))
	{
		GTEST_SKIP() << "/proc/kmsg cannot be opened here: " << strerror(errno);
	}

	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(0, st.st_size);

	/* a line of our own, so that the reader most likely has data before it runs dry */
	auto log_a_line = []
	{
		int kmsg = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);

		if (-1 == kmsg)
			return false;

		EXPECT_LT(0, write(kmsg, "movrik file test\n", 17));
		close(kmsg);

		return true;
	};

	log_a_line();

	/* a read that waits ends with EINTR, which fails the test instead of hanging it */
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = interrupt;
	sigaction(SIGALRM, &sa, &old_action);

	/* the kernel may log while the test runs: only a bounded number of lines is read */
	auto read_all = [&]
	{
		alarm(10);

		while (0 < (rc = mvk_buf_readln(fd, buf.data(), buf.size(), "", &value, &state)) &&
		       100000 > lines)
		{
			lines++;
		}
	};

	read_all();

	/* A reader beside this one (another test) may take the record that the kernel told this
	 * read of, and the kernel then lets the read wait for the next record, whatever the
	 * descriptor says. One line more ends such a wait; a descriptor that blocks would wait
	 * again once the line is read. */
	if (-1 == rc && EINTR == errno && log_a_line())
		read_all();

	EXPECT_EQ(-1, rc);
	EXPECT_EQ(EAGAIN, errno);

	off_t offset = lseek(fd, 0, SEEK_CUR);

	for (int again = 0; again < 3 && -1 == rc && EAGAIN == errno; again++)
	{
		if (-1 == (rc = mvk_buf_readln(fd, buf.data(), buf.size(), "", &value, &state)) &&
		    EAGAIN == errno)
		{
			EXPECT_EQ(offset, lseek(fd, 0, SEEK_CUR)) << "after " << lines << " lines";
		}
	}

	alarm(0);
	sigaction(SIGALRM, &old_action, NULL);
	close(fd);
	free(state);
}

namespace
{
/* whether the file at path is a kernel file, asked by path and by descriptor: both
 * answers must agree */
void expect_pseudo(const std::string &path, int expected)
{
	struct stat st;
	int fd;

	ASSERT_EQ(0, stat(path.c_str(), &st)) << path << ": " << strerror(errno);
	EXPECT_EQ(expected, mvk_is_pseudo_path(path.c_str(), &st)) << path;

	ASSERT_LE(0, fd = mvk_open_read_nonblocking(path.c_str(), &st)) << path << ": " << strerror(errno);
	EXPECT_EQ(expected, mvk_is_pseudo_file(fd, &st)) << path;
	close(fd);
}
} // namespace

/* Kernel files look regular, yet their size says nothing of their data. An empty file
 * on tmpfs, which lies on a device without a driver as they do, is an ordinary file. */
TEST_F(file_test, kernel_files_are_told_from_ordinary_ones)
{
	char shm[] = "/dev/shm/movrik_file_test_XXXXXX";
	int shm_fd = mkstemp(shm);

	ASSERT_LE(0, shm_fd) << strerror(errno);
	close(shm_fd);

	const struct
	{
		std::string path;
		int expected;
	} cases[] = {
	    {write_file("data", "line\n"), FAIL},
	    {write_file("empty", ""), FAIL},
	    {shm, FAIL},
	    {"/etc/passwd", FAIL},
	    {"/proc/self/status", SUCCEED},
	    {"/proc/sys/kernel/ostype", SUCCEED},
	    {"/proc/self/ns/net", SUCCEED},
	    {"/sys/devices/system/cpu/online", SUCCEED},
	};

	for (const auto &c : cases)
		expect_pseudo(c.path, c.expected);

	unlink(shm);
}

/* the files of tracefs, debugfs and cgroup report size 0 like those of /proc */
TEST_F(file_test, tracing_debugging_and_control_group_files_are_kernel_files)
{
	const std::vector<mvk_test::pseudo_file> files = mvk_test::tracing_and_cgroup_files();
	const std::string missing = mvk_test::missing_reasons(files);

	for (const mvk_test::pseudo_file &f : files)
	{
		if (!f.path.empty())
			expect_pseudo(f.path, SUCCEED);
	}

	if (!missing.empty())
	{
		GTEST_SKIP() << missing;
	}
}

namespace
{
void on_alarm(int)
{
}

/* Interrupts blocking calls of this thread every millisecond: without SA_RESTART a
 * blocked write returns early, short or with EINTR. */
struct interrupting_timer
{
	struct sigaction old_action;

	interrupting_timer()
	{
		struct sigaction sa;
		struct itimerval every_ms = {{0, 1000}, {0, 1000}};

		memset(&sa, 0, sizeof(sa));
		sa.sa_handler = on_alarm;
		sigaction(SIGALRM, &sa, &old_action);
		setitimer(ITIMER_REAL, &every_ms, NULL);
	}

	~interrupting_timer()
	{
		struct itimerval off = {{0, 0}, {0, 0}};

		setitimer(ITIMER_REAL, &off, NULL);
		sigaction(SIGALRM, &old_action, NULL);
	}
};
} // namespace

TEST(file, write_all_survives_short_and_interrupted_writes)
{
	int fds[2];
	std::string data(1 << 20, '\0'), received;

	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char) (i * 7 + i / 4096);

	ASSERT_EQ(0, pipe(fds));

	/* the reader drains the pipe slowly, so the writer blocks again and again */
	std::thread reader(
	    [&]()
	    {
		    sigset_t set;
		    char buf[1024];
		    ssize_t n;

		    sigemptyset(&set);
		    sigaddset(&set, SIGALRM);
		    pthread_sigmask(SIG_BLOCK, &set, NULL);

		    while (0 < (n = read(fds[0], buf, sizeof(buf))))
		    {
			    received.append(buf, (size_t) n);
			    if (0 == received.size() % 65536)
				    usleep(1000);
		    }
	    });

	{
		interrupting_timer timer;

		EXPECT_EQ(SUCCEED, mvk_write_all(fds[1], data.data(), data.size()));
	}

	close(fds[1]);
	reader.join();
	close(fds[0]);
	EXPECT_TRUE(data == received);
}

TEST(file, write_all_fails_on_errors)
{
	int fds[2];

	ASSERT_EQ(0, pipe(fds));
	close(fds[0]);

	signal(SIGPIPE, SIG_IGN);
	EXPECT_EQ(FAIL, mvk_write_all(fds[1], "abc", 3));
	EXPECT_EQ(EPIPE, errno);
	signal(SIGPIPE, SIG_DFL);
	close(fds[1]);

	EXPECT_EQ(FAIL, mvk_write_all(-1, "abc", 3));
	EXPECT_EQ(SUCCEED, mvk_write_all(-1, "", 0));
}

TEST(file, fgets_retries_after_interruptions)
{
	int fds[2];

	ASSERT_EQ(0, pipe(fds));

	FILE *fp = fdopen(fds[0], "r");
	char line[64];
	std::thread writer(
	    [&]()
	    {
		    usleep(50000);
		    EXPECT_EQ(6, write(fds[1], "line1\n", 6));
		    close(fds[1]);
	    });

	{
		interrupting_timer timer;

		EXPECT_STREQ("line1\n", mvk_fgets(line, sizeof(line), fp));
	}

	writer.join();
	EXPECT_EQ(NULL, mvk_fgets(line, sizeof(line), fp));
	fclose(fp);
}
