/* Framed messages on a connected socket: header building and writing, and the
 * resumable receive state machine that validates a frame into the socket buffer. */
#include "comms/framing.h"

#include "common/byteorder.h"
#include "common/common.h"
#include "common/compress.h"
#include "comms/tcp.h"

#include <stdlib.h>
#include <string.h>

/* one write carries the header and the first data bytes; TLS records hold at most this */
#define MVK_TCP_WRITE_BLOCK 16384
/* lengths of 32 bits all set or more need the large header */
#define MVK_TCP_LARGE_THRESHOLD __UINT64_C(0xFFFFFFFF)
/* data up to this many bytes stays in the inline buffer with its terminator */
#define MVK_TCP_INLINE_DATA_MAX (MVK_SOCKET_BUF_SIZE - 1)

static void put_length(uint8_t *dst, uint64_t value, int large)
{
	if (0 != large)
	{
		uint64_t le = mvk_htole_uint64(value);

		memcpy(dst, &le, sizeof(le));
	}
	else
	{
		uint32_t le = mvk_htole_uint32((uint32_t) value);

		memcpy(dst, &le, sizeof(le));
	}
}

static uint64_t get_length(const char *src, int large)
{
	if (0 != large)
	{
		uint64_t le;

		memcpy(&le, src, sizeof(le));
		return mvk_letoh_uint64(le);
	}

	uint32_t le;

	memcpy(&le, src, sizeof(le));
	return mvk_letoh_uint32(le);
}

int mvk_tcp_send_context_init(const char *data, size_t len, size_t reserved, unsigned char flags,
                              mvk_tcp_send_context_t *ctx)
{
	uint8_t header_flags;
	int large;
	uint64_t reserved_len = reserved;

	ctx->data = data;
	ctx->send_len = len;
	ctx->compressed_data = NULL;
	ctx->header_len = 0;
	ctx->data_written = 0;
	ctx->header_written = 0;

	if (0 == (flags & MVK_TCP_PROTOCOL))
		return SUCCEED;

	if ((uint64_t) len > MVK_MAX_DATA_LEN_LARGE)
	{
		mvk_set_socket_strerror(
		    "cannot send data: message size %llu exceeds the maximum size %llu bytes.",
		    (unsigned long long) len, (unsigned long long) MVK_MAX_DATA_LEN_LARGE);
		return FAIL;
	}

	if (reserved_len > MVK_MAX_DATA_LEN_LARGE)
	{
		mvk_set_socket_strerror(
		    "cannot send data: uncompressed message size %llu exceeds the maximum size %llu bytes.",
		    (unsigned long long) reserved_len, (unsigned long long) MVK_MAX_DATA_LEN_LARGE);
		return FAIL;
	}

	if (0 != (flags & MVK_TCP_COMPRESS) && 0 == reserved_len)
	{
		size_t compressed_len = 0;

		if (SUCCEED != mvk_compress(data, len, &ctx->compressed_data, &compressed_len))
		{
			mvk_free(ctx->compressed_data);
			mvk_set_socket_strerror("cannot compress data: %s", mvk_compress_strerror());
			return FAIL;
		}

		ctx->data = ctx->compressed_data;
		ctx->send_len = compressed_len;
		reserved_len = len;
	}

	header_flags = flags;

	if (MVK_TCP_LARGE_THRESHOLD <= ctx->send_len || MVK_TCP_LARGE_THRESHOLD <= reserved_len)
		header_flags |= MVK_TCP_LARGE;

	/* the header flag alone decides the width, so the receiver always reads what was written */
	large = 0 != (header_flags & MVK_TCP_LARGE);

	memcpy(ctx->header, MVK_TCP_HEADER_DATA, 4);
	ctx->header[4] = header_flags;
	put_length(ctx->header + 5, ctx->send_len, large);
	put_length(ctx->header + (large ? 13 : 9), reserved_len, large);
	ctx->header_len = large ? MVK_TCP_HEADER_DATALEN_LEN_LARGE : MVK_TCP_HEADER_DATALEN_LEN;

	return SUCCEED;
}

int mvk_tcp_send_context(mvk_socket_t *s, mvk_tcp_send_context_t *ctx, short *event)
{
	ssize_t n;

	if (NULL != event)
		*event = 0;

	if (ctx->header_written < ctx->header_len)
	{
		char block[MVK_TCP_WRITE_BLOCK];
		uint64_t header_left = ctx->header_len - ctx->header_written;
		uint64_t data_part =
		    MIN(ctx->send_len - ctx->data_written, MVK_TCP_WRITE_BLOCK - header_left);

		memcpy(block, ctx->header + ctx->header_written, header_left);
		memcpy(block + header_left, ctx->data + ctx->data_written, data_part);

		if (-1 == (n = mvk_tcp_write(s, block, header_left + data_part, event)))
			return FAIL;

		if ((uint64_t) n >= header_left)
		{
			ctx->header_written += header_left;
			ctx->data_written += (uint64_t) n - header_left;
		}
		else
			ctx->header_written += (uint64_t) n;

		if (NULL != event && 0 != *event)
			return FAIL;
	}

	while (ctx->data_written < ctx->send_len)
	{
		uint64_t left = ctx->send_len - ctx->data_written;

		if (MVK_TCP_SEC_UNENCRYPTED != s->connection_type)
			left = MIN(left, MVK_TCP_WRITE_BLOCK);

		if (-1 == (n = mvk_tcp_write(s, ctx->data + ctx->data_written, left, event)))
			return FAIL;

		ctx->data_written += (uint64_t) n;

		if (NULL != event && 0 != *event)
			return FAIL;
	}

	return SUCCEED;
}

void mvk_tcp_send_context_clear(mvk_tcp_send_context_t *ctx)
{
	mvk_free(ctx->compressed_data);
}

int mvk_tcp_send_ext(mvk_socket_t *s, const char *data, size_t len, size_t reserved, unsigned char flags,
                     int timeout)
{
	mvk_tcp_send_context_t ctx;
	int ret;

	if (0 != timeout)
		mvk_socket_set_deadline(s, timeout);

	if (SUCCEED == (ret = mvk_tcp_send_context_init(data, len, reserved, flags, &ctx)))
	{
		ret = mvk_tcp_send_context(s, &ctx, NULL);
		mvk_tcp_send_context_clear(&ctx);
	}

	if (0 != timeout)
		mvk_socket_set_deadline(s, 0);

	return ret;
}

void mvk_tcp_recv_context_init(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, unsigned char flags)
{
	ctx->heap_bytes = 0;
	ctx->inline_bytes = 0;
	ctx->header_bytes = 0;
	ctx->reserved_len = 0;
	ctx->expected_len = MVK_TCP_EXPECTED_LEN_UNKNOWN;
	ctx->state = MVK_TCP_RECV_MAGIC;
	ctx->flags = 0;
	ctx->max_len = 0 != (flags & MVK_TCP_LARGE) ? MVK_MAX_RECV_LARGE_DATA_SIZE : MVK_MAX_RECV_DATA_SIZE;
	ctx->heap_capacity = 0;

	mvk_socket_free(s);
	s->data = s->inline_buf;
	s->data_len = 0;
	s->line_pos = NULL;
}

/* Parses as much of the header as the inline buffer holds. Returns SUCCEED to read on,
 * FAIL to end the loop (the state tells why), and sets *error when the frame is refused
 * outright (too large, no memory). */
static int parse_header(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, unsigned char flags, int *error)
{
	if (MVK_TCP_RECV_MAGIC == ctx->state)
	{
		if (ctx->inline_bytes < 4)
			return 0 == memcmp(s->inline_buf, MVK_TCP_HEADER_DATA, ctx->inline_bytes) ? SUCCEED
			                                                                          : FAIL;

		if (0 != memcmp(s->inline_buf, MVK_TCP_HEADER_DATA, 4))
			return FAIL;

		ctx->state = MVK_TCP_RECV_FLAGS;
		ctx->header_bytes = 4;
	}

	if (MVK_TCP_RECV_FLAGS == ctx->state)
	{
		if (ctx->inline_bytes < 5)
			return SUCCEED;

		int value = (unsigned char) s->inline_buf[4];

		ctx->state = MVK_TCP_RECV_FLAGS_REJECTED;
		ctx->flags = value;

		if (0 == (value & MVK_TCP_PROTOCOL) || value > (flags | MVK_TCP_PROTOCOL | MVK_TCP_COMPRESS))
			return FAIL;

		s->header_flags = value;
		ctx->state = MVK_TCP_RECV_LENGTHS;
		ctx->header_bytes = 5;
	}

	if (MVK_TCP_RECV_LENGTHS == ctx->state)
	{
		int large = 0 != (ctx->flags & MVK_TCP_LARGE);
		uint64_t width = large ? 8 : 4;

		if (ctx->inline_bytes < 5 + 2 * width)
			return SUCCEED;

		ctx->expected_len = get_length(s->inline_buf + 5, large);
		ctx->reserved_len = get_length(s->inline_buf + 5 + width, large);
		ctx->header_bytes = 5 + 2 * width;

		if (ctx->expected_len > ctx->max_len)
		{
			mvk_set_socket_strerror("message exceeds the maximum size");
			mvk_log(LOG_LEVEL_WARNING,
			        "Message size %llu from %s exceeds the maximum size %llu bytes. "
			        "Message ignored.",
			        (unsigned long long) ctx->expected_len, s->peer_text,
			        (unsigned long long) ctx->max_len);
			*error = 1;
			return FAIL;
		}

		if (ctx->reserved_len > ctx->max_len)
		{
			mvk_set_socket_strerror("uncompressed message size exceeds the maximum size");
			mvk_log(LOG_LEVEL_WARNING,
			        "Uncompressed message size %llu from %s exceeds the maximum size %llu "
			        "bytes. Message ignored.",
			        (unsigned long long) ctx->reserved_len, s->peer_text,
			        (unsigned long long) ctx->max_len);
			*error = 1;
			return FAIL;
		}

		uint64_t already = ctx->inline_bytes - ctx->header_bytes;

		if (ctx->expected_len <= MVK_TCP_INLINE_DATA_MAX)
		{
			memmove(s->inline_buf, s->inline_buf + ctx->header_bytes, already);
			ctx->inline_bytes = already;
		}
		else
		{
			/* the peer chose this size: running out of memory refuses the message
			 * instead of ending the process */
			char *block = (char *) malloc(ctx->expected_len + 1);

			if (NULL == block)
			{
				mvk_set_socket_strerror("cannot allocate memory: out of memory");
				mvk_log(LOG_LEVEL_WARNING,
				        "Message size %llu from %s exceeds the available memory size. "
				        "Message ignored.",
				        (unsigned long long) ctx->expected_len, s->peer_text);
				*error = 1;
				return FAIL;
			}

			memcpy(block, s->inline_buf + ctx->header_bytes, already);
			s->data = block;
			s->buffer_kind = MVK_BUF_TYPE_DYN;
			ctx->heap_bytes = already;
			ctx->inline_bytes = 0;
		}

		ctx->state = MVK_TCP_RECV_DATA;

		if (ctx->inline_bytes + ctx->heap_bytes >= ctx->expected_len)
			return FAIL;
	}

	return SUCCEED;
}

static ssize_t uncompress_data(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx)
{
	char *out = (char *) malloc(ctx->reserved_len + 1);
	size_t out_len = ctx->reserved_len;

	if (NULL == out)
	{
		mvk_set_socket_strerror("cannot allocate memory to uncompress data: out of memory");
		mvk_log(LOG_LEVEL_WARNING,
		        "Uncompressed message size %llu from %s exceeds the available memory size. "
		        "Message ignored.",
		        (unsigned long long) ctx->reserved_len, s->peer_text);
		return FAIL;
	}

	if (SUCCEED != mvk_uncompress(s->data, ctx->expected_len, out, &out_len))
	{
		free(out);
		mvk_set_socket_strerror("cannot uncompress data: %s", mvk_compress_strerror());
		return FAIL;
	}

	if (out_len != ctx->reserved_len)
	{
		free(out);
		mvk_set_socket_strerror("size of uncompressed data is less than expected");
		return FAIL;
	}

	mvk_log(LOG_LEVEL_TRACE, "%s(): received %llu bytes with compression ratio %.1f",
	        "mvk_tcp_recv_context", (unsigned long long) ctx->expected_len,
	        0 == ctx->expected_len ? 0.0 : (double) ctx->reserved_len / (double) ctx->expected_len);

	mvk_socket_free(s);
	s->data = out;
	s->buffer_kind = MVK_BUF_TYPE_DYN;

	return SUCCEED;
}

ssize_t mvk_tcp_recv_context(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, unsigned char flags, short *event)
{
	int refused = 0;

	for (;;)
	{
		ssize_t n = mvk_tcp_read(s, s->inline_buf + ctx->inline_bytes,
		                         MVK_SOCKET_BUF_SIZE - ctx->inline_bytes, event);

		if (0 == n)
			break;

		if (-1 == n)
			return FAIL;

		if (MVK_BUF_TYPE_STAT == s->buffer_kind)
		{
			ctx->inline_bytes += (uint64_t) n;
		}
		else
		{
			/* the inline buffer is only a bounce buffer now; bytes past the announced
			 * length are counted but never stored */
			if (ctx->heap_bytes + (uint64_t) n <= ctx->expected_len)
				memcpy(s->data + ctx->heap_bytes, s->inline_buf, (size_t) n);

			ctx->heap_bytes += (uint64_t) n;
		}

		if (ctx->inline_bytes + ctx->heap_bytes >= ctx->expected_len)
			break;

		if (SUCCEED != parse_header(s, ctx, flags, &refused))
			break;
	}

	if (0 != refused)
		return FAIL;

	switch (ctx->state)
	{
	case MVK_TCP_RECV_DATA:
	{
		uint64_t received = ctx->inline_bytes + ctx->heap_bytes;

		if (received != ctx->expected_len)
		{
			mvk_set_socket_strerror("message length does not match expected length");

			if (received < ctx->expected_len)
				mvk_log(LOG_LEVEL_WARNING,
				        "Message from %s is shorter than expected %llu bytes. Message "
				        "ignored.",
				        s->peer_text, (unsigned long long) ctx->expected_len);
			else
				mvk_log(LOG_LEVEL_WARNING,
				        "Message from %s is longer than expected %llu bytes. Message "
				        "ignored.",
				        s->peer_text, (unsigned long long) ctx->expected_len);

			return FAIL;
		}

		if (0 != (ctx->flags & MVK_TCP_COMPRESS))
		{
			if (SUCCEED != uncompress_data(s, ctx))
				return FAIL;

			s->data_len = ctx->reserved_len;
		}
		else
			s->data_len = received;

		s->data[s->data_len] = '\0';

		return (ssize_t) (s->data_len + ctx->header_bytes);
	}
	case MVK_TCP_RECV_LENGTHS:
		mvk_set_socket_strerror("message is missing data length");
		mvk_log(LOG_LEVEL_WARNING, "Message from %s is missing data length. Message ignored.",
		        s->peer_text);
		return FAIL;
	case MVK_TCP_RECV_FLAGS:
		mvk_set_socket_strerror("message is missing protocol version");
		mvk_log(LOG_LEVEL_WARNING, "Message from %s is missing protocol version. Message ignored.",
		        s->peer_text);
		return FAIL;
	case MVK_TCP_RECV_FLAGS_REJECTED:
		mvk_set_socket_strerror("message is using unsupported protocol version");
		mvk_log(LOG_LEVEL_WARNING,
		        "Message from %s is using unsupported protocol version \"%d\". Message "
		        "ignored.",
		        s->peer_text, ctx->flags);
		return FAIL;
	default:
		if (0 != ctx->inline_bytes)
		{
			mvk_set_socket_strerror("message is missing header");
			mvk_log(LOG_LEVEL_WARNING, "Message from %s is missing header. Message ignored.",
			        s->peer_text);
			return FAIL;
		}

		s->data_len = 0;
		s->data[0] = '\0';

		return 0;
	}
}

ssize_t mvk_tcp_recv_ext(mvk_socket_t *s, int timeout, unsigned char flags)
{
	mvk_tcp_recv_context_t ctx;
	ssize_t n;

	if (0 != timeout)
		mvk_socket_set_deadline(s, timeout);

	mvk_tcp_recv_context_init(s, &ctx, flags);
	n = mvk_tcp_recv_context(s, &ctx, flags, NULL);

	if (0 != timeout)
		mvk_socket_set_deadline(s, 0);

	return n;
}
