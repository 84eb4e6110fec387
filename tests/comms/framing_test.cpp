/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "common/common.h"
#include "comms/framing.h"
#include "comms/tcp.h"
#include "tests/support/clock_script.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using mvk_test::capture_log_start;
using mvk_test::log_contains;

namespace
{
using mvk_test::socket_pair;

std::string le32(uint32_t v)
{
	std::string out;

	for (int i = 0; i < 4; i++)
		out.push_back((char) ((v >> (8 * i)) & 0xff));

	return out;
}

std::string le64(uint64_t v)
{
	std::string out;

	for (int i = 0; i < 8; i++)
		out.push_back((char) ((v >> (8 * i)) & 0xff));

	return out;
}

std::string frame(const std::string &data, uint8_t flags = 0x01, uint64_t reserved = 0)
{
	if (0 != (flags & 0x04))
		return std::string("MVKD") + (char) flags + le64(data.size()) + le64(reserved) + data;

	return std::string("MVKD") + (char) flags + le32((uint32_t) data.size()) + le32((uint32_t) reserved) +
	       data;
}

struct recv_outcome
{
	ssize_t result;
	std::string data;
	std::string error;
};

recv_outcome receive(const std::string &bytes, unsigned char flags = 0, int drip_ms = 0)
{
	socket_pair pair;
	std::thread writer = pair.feed(bytes, true, drip_ms);
	recv_outcome out;

	out.result = mvk_tcp_recv_ext(&pair.s, 10, flags);
	writer.join();

	if (FAIL != out.result)
		out.data.assign(pair.s.data, pair.s.data_len);
	else
		out.error = mvk_socket_strerror();

	return out;
}
} // namespace

TEST(framing, hello_frame_is_received_with_its_header_count)
{
	capture_log_start();
	recv_outcome out = receive(frame("hello"));

	EXPECT_EQ(18, out.result);
	EXPECT_EQ("hello", out.data);
}

TEST(framing, empty_data_and_closed_connection)
{
	recv_outcome empty = receive(frame(""));
	EXPECT_EQ(13, empty.result);
	EXPECT_EQ("", empty.data);

	recv_outcome closed = receive("");
	EXPECT_EQ(0, closed.result);
	EXPECT_EQ("", closed.data);
}

/* Every prefix of a valid frame, delivered whole and then a byte at a time: the state the
 * cut leaves decides the error and the warning. */
TEST(framing, frame_cut_at_every_byte)
{
	struct
	{
		std::string bytes;
		unsigned char flags;
		uint64_t data_len;
	} frames[] = {{frame("hello"), 0, 5},
	              {frame("hello", 0x05), 0x04, 5},
	              {frame(std::string(2100, 'x')), 0, 2100}};

	for (const auto &f : frames)
	{
		size_t header = f.bytes.size() - f.data_len;

		for (size_t cut = 0; cut <= f.bytes.size(); cut++)
		{
			for (int drip : {0, 1})
			{
				if (0 != drip && cut > 40)
					continue;

				SCOPED_TRACE("cut " + std::to_string(cut) + " of " +
				             std::to_string(f.bytes.size()) + " drip " +
				             std::to_string(drip));
				capture_log_start();
				recv_outcome out = receive(f.bytes.substr(0, cut), f.flags, drip);

				if (0 == cut)
				{
					EXPECT_EQ(0, out.result);
				}
				else if (cut < 4)
				{
					EXPECT_EQ(FAIL, out.result);
					EXPECT_EQ("message is missing header", out.error);
					EXPECT_TRUE(log_contains(
					    "Message from peer is missing header. Message ignored."));
				}
				else if (4 == cut)
				{
					EXPECT_EQ("message is missing protocol version", out.error);
					EXPECT_TRUE(log_contains("Message from peer is missing protocol "
					                         "version. Message ignored."));
				}
				else if (cut < header)
				{
					EXPECT_EQ("message is missing data length", out.error);
					EXPECT_TRUE(log_contains(
					    "Message from peer is missing data length. Message ignored."));
				}
				else if (cut < f.bytes.size())
				{
					EXPECT_EQ("message length does not match expected length", out.error);
					EXPECT_TRUE(log_contains(
					    "Message from peer is shorter than expected " +
					    std::to_string(f.data_len) + " bytes. Message ignored."));
				}
				else
				{
					EXPECT_EQ((ssize_t) f.bytes.size(), out.result);
					EXPECT_EQ(f.data_len, out.data.size());
				}
			}
		}
	}
}

TEST(framing, malformed_frames_with_exact_warnings)
{
	struct
	{
		const char *name;
		std::string bytes;
		unsigned char flags;
		const char *error;
		std::string warning;
	} cases[] = {
	    {"plain request", "GET / HTTP/1.0\r\n\r\n", 0, "message is missing header",
	     "Message from peer is missing header. Message ignored."},
	    {"wrong magic after 3 bytes", "MVKX", 0, "message is missing header",
	     "Message from peer is missing header. Message ignored."},
	    {"large flag not allowed", frame("hello", 0x05), 0,
	     "message is using unsupported protocol version",
	     "Message from peer is using unsupported protocol version \"5\". Message ignored."},
	    {"unknown high bit", frame("hello", 0x81), 0x04, "message is using unsupported protocol version",
	     "Message from peer is using unsupported protocol version \"129\". Message ignored."},
	    {"protocol bit missing", frame("hello", 0x02), 0, "message is using unsupported protocol version",
	     "Message from peer is using unsupported protocol version \"2\". Message ignored."},
	    {"oversize", std::string("MVKD\x01", 5) + le32(1073741825) + le32(0), 0,
	     "message exceeds the maximum size",
	     "Message size 1073741825 from peer exceeds the maximum size 1073741824 bytes. Message ignored."},
	    {"oversize reserved", std::string("MVKD\x01", 5) + le32(5) + le32(1073741825) + "hello", 0,
	     "uncompressed message size exceeds the maximum size",
	     "Uncompressed message size 1073741825 from peer exceeds the maximum size 1073741824 bytes. "
	     "Message ignored."},
	    {"oversize large", std::string("MVKD\x05", 5) + le64(17179869185ULL) + le64(0), 0x04,
	     "message exceeds the maximum size",
	     "Message size 17179869185 from peer exceeds the maximum size 17179869184 bytes. Message "
	     "ignored."},
	    {"extra byte inline", frame("hello") + "X", 0, "message length does not match expected length",
	     "Message from peer is longer than expected 5 bytes. Message ignored."},
	    {"extra byte heap", frame(std::string(3000, 'a')) + "X", 0,
	     "message length does not match expected length",
	     "Message from peer is longer than expected 3000 bytes. Message ignored."},
	    {"missing bytes", frame("hello").substr(0, 16), 0,
	     "message length does not match expected length",
	     "Message from peer is shorter than expected 5 bytes. Message ignored."},
	    {"compressed", frame("hello", 0x03, 5), 0, "cannot uncompress data: ", ""},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		capture_log_start();
		recv_outcome out = receive(c.bytes, c.flags);

		EXPECT_EQ(FAIL, out.result);
		EXPECT_EQ(c.error, out.error);

		if (!c.warning.empty())
		{
			EXPECT_TRUE(log_contains(c.warning));
		}
	}
}

TEST(framing, large_header_and_size_limits)
{
	/* a 1 GiB + 1 announcement passes with the large allowance; the peer then closes */
	capture_log_start();
	recv_outcome out = receive(std::string("MVKD\x01", 5) + le32(1073741825) + le32(0) + "abc", 0x04);
	EXPECT_EQ("message length does not match expected length", out.error);
	EXPECT_TRUE(
	    log_contains("Message from peer is shorter than expected 1073741825 bytes. Message ignored."));

	recv_outcome large = receive(frame("hello", 0x05), 0x04);
	EXPECT_EQ(26, large.result);
	EXPECT_EQ("hello", large.data);
}

TEST(framing, inline_and_heap_boundary)
{
	for (size_t len : {2047, 2048, 100000})
	{
		socket_pair pair;
		std::string data(len, 'z');
		std::thread writer = pair.feed(frame(data));

		EXPECT_EQ((ssize_t) (len + 13), mvk_tcp_recv_ext(&pair.s, 10, 0));
		writer.join();
		EXPECT_EQ(2047 == len ? MVK_BUF_TYPE_STAT : MVK_BUF_TYPE_DYN, pair.s.buffer_kind);
		EXPECT_EQ(len, pair.s.data_len);
		EXPECT_EQ('\0', pair.s.data[len]);
		EXPECT_EQ(data, std::string(pair.s.data, len));

		char *detached = mvk_socket_detach_buffer(&pair.s);
		EXPECT_EQ(data, detached);
		mvk_free(detached);
		EXPECT_STREQ("", pair.s.data);
	}
}

TEST(framing, send_builds_exact_frames)
{
	struct
	{
		std::string data;
		unsigned char flags;
		std::string wire;
	} cases[] = {
	    {"hello", 0x01, std::string("MVKD\x01\x05\0\0\0\0\0\0\0hello", 18)},
	    {"", 0x01, std::string("MVKD\x01\0\0\0\0\0\0\0\0", 13)},
	    {"hello", 0x00, "hello"},
	    {std::string(50000, 'q'), 0x01, frame(std::string(50000, 'q'))},
	};

	for (const auto &c : cases)
	{
		socket_pair pair;
		std::string got;
		std::thread reader([&]() { got = pair.drain(); });

		EXPECT_EQ(SUCCEED, mvk_tcp_send_ext(&pair.s, c.data.data(), c.data.size(), 0, c.flags, 5));
		EXPECT_EQ(0, pair.s.deadline.sec);
		shutdown(pair.s.fd, SHUT_WR);
		reader.join();
		EXPECT_EQ(c.wire, got);
	}
}

TEST(framing, send_refusals)
{
	socket_pair pair;
	mvk_tcp_send_context_t ctx;

	EXPECT_EQ(FAIL, mvk_tcp_send_ext(&pair.s, "hello", 5, 0, 0x03, 0));
	EXPECT_STREQ("cannot compress data: ", mvk_socket_strerror());
	shutdown(pair.s.fd, SHUT_WR);
	EXPECT_EQ("", pair.drain());

	EXPECT_EQ(FAIL, mvk_tcp_send_context_init("", 17179869185ULL, 0, 0x01, &ctx));
	EXPECT_STREQ("cannot send data: message size 17179869185 exceeds the maximum size 17179869184 bytes.",
	             mvk_socket_strerror());
	EXPECT_EQ(FAIL, mvk_tcp_send_context_init("", 1, 17179869185ULL, 0x01, &ctx));
	EXPECT_STREQ("cannot send data: uncompressed message size 17179869185 exceeds the maximum size "
	             "17179869184 bytes.",
	             mvk_socket_strerror());

	/* lengths of 32 set bits switch to the large header; init reads no data */
	ASSERT_EQ(SUCCEED, mvk_tcp_send_context_init("", 0xFFFFFFFFULL, 0, 0x01, &ctx));
	EXPECT_EQ(21u, ctx.header_len);
	EXPECT_EQ(0x05, ctx.header[4]);
	EXPECT_EQ(std::string("\xff\xff\xff\xff\0\0\0\0", 8), std::string((char *) ctx.header + 5, 8));
	mvk_tcp_send_context_clear(&ctx);

	ASSERT_EQ(SUCCEED, mvk_tcp_send_context_init("", 0xFFFFFFFEULL, 0, 0x01, &ctx));
	EXPECT_EQ(13u, ctx.header_len);
	EXPECT_EQ(0x01, ctx.header[4]);
	mvk_tcp_send_context_clear(&ctx);
}

/* Caller-driven mode: FAIL with an event word means "poll and call again". */
TEST(framing, event_driven_send_and_receive_resume)
{
	socket_pair pair;
	std::string data(4 * 1024 * 1024, 'e');
	mvk_tcp_send_context_t ctx;
	mvk_tcp_recv_context_t rctx;
	short event = 0;
	int rc, pending = 0;

	ASSERT_EQ(SUCCEED, mvk_tcp_send_context_init(data.data(), data.size(), 0, 0x01, &ctx));

	std::string got;
	std::thread reader([&]() { got = pair.drain(); });

	while (FAIL == (rc = mvk_tcp_send_context(&pair.s, &ctx, &event)))
	{
		ASSERT_EQ(POLLOUT, event);
		pending++;
		struct pollfd pd = {pair.s.fd, POLLOUT, 0};
		poll(&pd, 1, 1000);
	}

	EXPECT_EQ(SUCCEED, rc);
	EXPECT_LT(0, pending);
	mvk_tcp_send_context_clear(&ctx);
	shutdown(pair.s.fd, SHUT_WR);
	reader.join();
	EXPECT_EQ(frame(data), got);

	socket_pair in;
	mvk_tcp_recv_context_init(&in.s, &rctx, 0);
	EXPECT_EQ(FAIL, mvk_tcp_recv_context(&in.s, &rctx, 0, &event));
	EXPECT_EQ(POLLIN, event);

	std::string bytes = frame("resumed");
	ASSERT_EQ(7, write(in.peer, bytes.data(), 7));
	EXPECT_EQ(FAIL, mvk_tcp_recv_context(&in.s, &rctx, 0, &event));
	EXPECT_EQ(POLLIN, event);
	ASSERT_EQ((ssize_t) bytes.size() - 7, write(in.peer, bytes.data() + 7, bytes.size() - 7));
	EXPECT_EQ(20, mvk_tcp_recv_context(&in.s, &rctx, 0, &event));
	EXPECT_STREQ("resumed", in.s.data);
}

static double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(framing, deadline_with_silent_peer)
{
	socket_pair pair;
	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, mvk_tcp_recv_ext(&pair.s, 2, 0));
	EXPECT_STREQ("read timeout", mvk_socket_strerror());
	EXPECT_GE(seconds_since(start), 1.5);
	EXPECT_LT(seconds_since(start), 4.5);
	EXPECT_EQ(0, pair.s.deadline.sec);
}

/* A clock stepped back before the read must not stretch its time-out by the size of the
 * step (a minute here, so that a regression fails after a minute instead of hanging). */
TEST(framing, deadline_with_silent_peer_after_clock_step_back)
{
	socket_pair pair;
	mvk_timespec_t ahead;

	mvk_test::clock_script_shift(60);
	mvk_timespec(&ahead);
	mvk_test::clock_script_shift(0);

	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, mvk_tcp_recv_ext(&pair.s, 2, 0));
	EXPECT_STREQ("read timeout", mvk_socket_strerror());
	EXPECT_GE(seconds_since(start), 1.5);
	EXPECT_LT(seconds_since(start), 4.5);
	mvk_test::clock_script_reset();
}

/* A peer that sends a byte every 200 ms keeps the socket busy, but the deadline is absolute. */
TEST(framing, deadline_with_dripping_peer_is_never_extended)
{
	socket_pair pair;
	std::string bytes = frame(std::string(200, 'd'));
	std::thread writer = pair.feed(bytes, false, 200);
	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, mvk_tcp_recv_ext(&pair.s, 2, 0));
	EXPECT_STREQ("read timeout", mvk_socket_strerror());
	EXPECT_LT(seconds_since(start), 4.5);

	pair.stop = true;
	writer.join();
}

TEST(framing, write_deadline_with_peer_that_never_reads)
{
	socket_pair pair;
	std::string data(8 * 1024 * 1024, 'w');
	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, mvk_tcp_send_ext(&pair.s, data.data(), data.size(), 0, 0x01, 2));
	EXPECT_STREQ("write timeout", mvk_socket_strerror());
	EXPECT_GE(seconds_since(start), 1.5);
	EXPECT_LT(seconds_since(start), 4.5);
}

/* The wall clock stepped back an hour while a framed read or write waits on its peer: the
 * wait still ends with its time-out, not an hour later. */
TEST(framing, deadline_holds_when_clock_steps_back_during_the_wait)
{
	static const struct
	{
		const char *name;
		bool send;
		const char *error;
	} cases[] = {
	    {"read of a half-sent frame", false, "read timeout"},
	    {"write to a peer that never reads", true, "write timeout"},
	};

	for (const auto &c : cases)
	{
		socket_pair pair;
		std::string half = frame("agent.ping").substr(0, 7);
		std::string data(8 * 1024 * 1024, 'w');
		int rc;

		ASSERT_EQ((ssize_t) half.size(), write(pair.peer, half.data(), half.size()));

		auto start = std::chrono::steady_clock::now();
		{
			mvk_test::clock_step_during step(-3600);

			if (c.send)
				rc = mvk_tcp_send_ext(&pair.s, data.data(), data.size(), 0, 0x01, 2);
			else
				rc = (int) mvk_tcp_recv_ext(&pair.s, 2, 0);
		}
		double waited = seconds_since(start);

		EXPECT_EQ(FAIL, rc) << c.name;
		EXPECT_STREQ(c.error, mvk_socket_strerror()) << c.name;
		EXPECT_GE(waited, 1.5) << c.name;
		EXPECT_LT(waited, 10.0) << c.name;
	}
}
