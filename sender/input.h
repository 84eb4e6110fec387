/* The sender's input: one value per line (host, key, optional time stamp and
 * nanoseconds, value), read into "sender data" requests of at most 250 values, one
 * open request per host in group mode. It never sends anything itself. */
#ifndef MVK_SENDER_INPUT_H
#define MVK_SENDER_INPUT_H

#include "common/hashset.h"
#include "json/writer.h"

#include <stddef.h>
#include <stdio.h>

/* values in one request */
#define MVK_SENDER_BATCH_MAX 250
/* a host field keeps this many bytes (one less, plus the terminating zero) */
#define MVK_SENDER_HOST_LEN 2048
/* time stamp and nanosecond fields */
#define MVK_SENDER_NUMBER_LEN 32
/* the line buffer's first size, also the largest chunk read at once plus one */
#define MVK_SENDER_LINE_LEN 65536

#ifdef __cplusplus
extern "C"
{
#endif

	/* one pending request; the hash set keys it by the leading host text */
	typedef struct
	{
		char *host;
		int values_num;
		mvk_json_t *json;
	} mvk_send_batch_t;

	typedef struct
	{
		int group_mode;
		int with_timestamps;
		int with_ns;
		char *default_host;
		char *key;
		char *value;
		size_t buffer_size;
		mvk_hashset_t batches;
	} mvk_send_buffer_t;

	void sb_init(mvk_send_buffer_t *buf, int group_mode, const char *default_host, int with_timestamps,
	             int with_ns);
	void sb_destroy(mvk_send_buffer_t *buf);

	/* 0 with *out holding a finished request (caller frees with mvk_json_free and
	 * mvk_free) or null; -1 with an allocated error text */
	int sb_parse_line(mvk_send_buffer_t *buf, const char *line, size_t line_alloc, int flush,
	                  mvk_json_t **out, char **error);
	/* clock and ns are null when the value carries none */
	mvk_send_batch_t *sb_add_value(mvk_send_buffer_t *buf, const char *host, const char *key,
	                               const char *value, const int *clock, const int *ns);
	/* a finished request of a remaining non-empty batch, or null when none is left */
	mvk_json_t *sb_pop(mvk_send_buffer_t *buf);

	const char *get_string(const char *p, char *buf, size_t bufsize);
	char *mvk_fgets_alloc(char **buffer, size_t *buffer_alloc, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif
