/* The framed message protocol: "MVKD", a flags byte and two little-endian lengths, then
 * the data. Builds and writes frames (or raw bytes), and receives one frame through a
 * resumable state machine into the socket buffer. It never compresses or decompresses. */
#ifndef MVK_COMMS_FRAMING_H
#define MVK_COMMS_FRAMING_H

#include "comms/socket.h"

/* header flags */
#define MVK_TCP_PROTOCOL 0x01
#define MVK_TCP_COMPRESS 0x02
#define MVK_TCP_LARGE 0x04

#define MVK_TCP_HEADER_DATA "MVKD"
#define MVK_TCP_HEADER_DATALEN_LEN 13
#define MVK_TCP_HEADER_DATALEN_LEN_LARGE 21

/* largest data or uncompressed length a sender accepts: 16 GiB */
#define MVK_MAX_DATA_LEN_LARGE __UINT64_C(17179869184)
/* largest data or uncompressed length a receiver accepts without MVK_TCP_LARGE: 1 GiB */
#define MVK_MAX_RECV_DATA_SIZE __UINT64_C(1073741824)
#define MVK_MAX_RECV_LARGE_DATA_SIZE MVK_MAX_DATA_LEN_LARGE
/* expected length before the header tells it; also the limit of an unframed reply */
#define MVK_TCP_EXPECTED_LEN_UNKNOWN __UINT64_C(16777216)

/* receive states */
#define MVK_TCP_RECV_MAGIC 1
#define MVK_TCP_RECV_FLAGS 2
#define MVK_TCP_RECV_FLAGS_REJECTED 3
#define MVK_TCP_RECV_LENGTHS 4
#define MVK_TCP_RECV_DATA 5

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		uint8_t header[24];
		uint64_t header_len;
		char *compressed_data;
		const char *data;
		uint64_t send_len;
		uint64_t data_written;
		uint64_t header_written;
	} mvk_tcp_send_context_t;

	typedef struct
	{
		uint64_t heap_bytes;
		uint64_t inline_bytes;
		uint64_t header_bytes;
		uint64_t expected_len;
		uint64_t reserved_len;
		uint64_t max_len;
		uint8_t state;
		int flags;
		uint64_t heap_capacity;
	} mvk_tcp_recv_context_t;

	/* flags 0 sends the bytes unframed, MVK_TCP_PROTOCOL framed; timeout 0 keeps the
	 * deadline already set on the socket */
	int mvk_tcp_send_ext(mvk_socket_t *s, const char *data, size_t len, size_t reserved,
	                     unsigned char flags, int timeout);
	int mvk_tcp_send_context_init(const char *data, size_t len, size_t reserved, unsigned char flags,
	                              mvk_tcp_send_context_t *ctx);
	int mvk_tcp_send_context(mvk_socket_t *s, mvk_tcp_send_context_t *ctx, short *event);
	void mvk_tcp_send_context_clear(mvk_tcp_send_context_t *ctx);

	/* data bytes plus header bytes received (0 when the peer closed at once), or FAIL;
	 * the data is in s->data, NUL-terminated, s->data_len bytes */
	ssize_t mvk_tcp_recv_ext(mvk_socket_t *s, int timeout, unsigned char flags);
	void mvk_tcp_recv_context_init(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, unsigned char flags);
	ssize_t mvk_tcp_recv_context(mvk_socket_t *s, mvk_tcp_recv_context_t *ctx, unsigned char flags,
	                             short *event);

#ifdef __cplusplus
}
#endif

#endif
