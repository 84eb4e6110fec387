#include "sender/input.h"

#include "common/common.h"
#include "common/file.h"
#include "common/hash.h"
#include "common/numbers.h"

#include <string.h>

static uint32_t batch_hash(const void *data)
{
	const mvk_send_batch_t *batch = (const mvk_send_batch_t *) data;

	return mvk_hash_modfnv(batch->host, strlen(batch->host), 0);
}

static int batch_compare(const void *d1, const void *d2)
{
	const mvk_send_batch_t *b1 = (const mvk_send_batch_t *) d1;
	const mvk_send_batch_t *b2 = (const mvk_send_batch_t *) d2;

	return strcmp(b1->host, b2->host);
}

static void batch_free_request(mvk_send_batch_t *batch)
{
	if (NULL == batch->json)
		return;

	mvk_json_free(batch->json);
	mvk_free(batch->json);
}

void sb_init(mvk_send_buffer_t *buf, int group_mode, const char *default_host, int with_timestamps,
             int with_ns)
{
	buf->group_mode = group_mode;
	buf->with_timestamps = with_timestamps;
	buf->with_ns = with_ns;
	buf->default_host = NULL == default_host ? NULL : mvk_strdup(NULL, default_host);
	buf->buffer_size = 0;
	buf->key = NULL;
	buf->value = NULL;
	mvk_hashset_create(&buf->batches, 100, batch_hash, batch_compare);
}

void sb_destroy(mvk_send_buffer_t *buf)
{
	mvk_hashset_iter_t iter;
	mvk_send_batch_t *batch;

	mvk_hashset_iter_reset(&buf->batches, &iter);

	while (NULL != (batch = (mvk_send_batch_t *) mvk_hashset_iter_next(&iter)))
	{
		batch_free_request(batch);
		mvk_free(batch->host);
	}

	mvk_hashset_destroy(&buf->batches);
	mvk_free(buf->default_host);
	mvk_free(buf->key);
	mvk_free(buf->value);
	buf->buffer_size = 0;
}

/* Reads one field into buf, dropping what does not fit; *cut tells the caller that
 * something was dropped. Returns the position after the field and its blanks, or null
 * for a quoted field that is not closed or is glued to the next word. */
static const char *read_field(const char *p, char *buf, size_t bufsize, int *cut)
{
	size_t len = 0;

	*cut = 0;

	while (' ' == *p || '\t' == *p)
		p++;

	if ('"' == *p)
	{
		for (p++;; p++)
		{
			char c = *p;

			if ('\0' == c)
				return NULL;

			if ('"' == c)
			{
				p++;
				break;
			}

			if ('\\' == c)
			{
				if ('"' == p[1] || '\\' == p[1])
					c = *++p;
				else if ('n' == p[1])
				{
					c = '\n';
					p++;
				}
			}

			if (len + 1 < bufsize)
				buf[len++] = c;
			else
				*cut = 1;
		}

		if ('\0' != *p && ' ' != *p && '\t' != *p)
			return NULL;
	}
	else
	{
		for (; '\0' != *p && ' ' != *p && '\t' != *p; p++)
		{
			if (len + 1 < bufsize)
				buf[len++] = *p;
			else
				*cut = 1;
		}
	}

	if (0 != bufsize)
		buf[len] = '\0';

	while (' ' == *p || '\t' == *p)
		p++;

	return p;
}

const char *get_string(const char *p, char *buf, size_t bufsize)
{
	int cut;

	return read_field(p, buf, bufsize, &cut);
}

mvk_send_batch_t *sb_add_value(mvk_send_buffer_t *buf, const char *host, const char *key, const char *value,
                               const int *clock, const int *ns)
{
	mvk_send_batch_t batch_local, *batch;

	batch_local.host = (char *) (0 != buf->group_mode ? host : "");

	if (NULL == (batch = (mvk_send_batch_t *) mvk_hashset_search(&buf->batches, &batch_local)))
	{
		batch_local.host = mvk_strdup(NULL, batch_local.host);
		batch_local.values_num = 0;
		batch_local.json = NULL;
		batch =
		    (mvk_send_batch_t *) mvk_hashset_insert(&buf->batches, &batch_local, sizeof(batch_local));
	}

	if (0 == batch->values_num)
	{
		batch->json = (mvk_json_t *) mvk_malloc(NULL, sizeof(mvk_json_t));
		mvk_json_init(batch->json, MVK_JSON_STAT_BUF_LEN);
		mvk_json_addstring(batch->json, "request", "sender data", MVK_JSON_TYPE_STRING);
		mvk_json_addarray(batch->json, "data");
	}

	mvk_json_addobject(batch->json, NULL);
	mvk_json_addstring(batch->json, "host", host, MVK_JSON_TYPE_STRING);
	mvk_json_addstring(batch->json, "key", key, MVK_JSON_TYPE_STRING);
	mvk_json_addstring(batch->json, "value", value, MVK_JSON_TYPE_STRING);

	if (NULL != clock)
		mvk_json_addint64(batch->json, "clock", *clock);

	if (NULL != ns)
		mvk_json_addint64(batch->json, "ns", *ns);

	mvk_json_close(batch->json);
	batch->values_num++;

	return batch;
}

/* closes the data array and hands the request out; the batch starts afresh */
static mvk_json_t *batch_detach(mvk_send_batch_t *batch)
{
	mvk_json_t *json = batch->json;

	mvk_json_close(json);
	batch->json = NULL;
	batch->values_num = 0;

	return json;
}

/* The time stamp and nanosecond fields: a text that does not fit the field is refused
 * rather than cut, since a cut number would be a different, valid-looking time. */
static int parse_number(const char **p, int max, int *value, const char *name, char **error)
{
	char buf[MVK_SENDER_NUMBER_LEN];
	int cut;

	if (NULL == (*p = read_field(*p, buf, sizeof(buf), &cut)) || '\0' == *buf)
	{
		*error = mvk_dsprintf(NULL, "'%s' required", name);
		return FAIL;
	}

	if (0 != cut ||
	    SUCCEED != mvk_is_uint_n_range(buf, SIZE_MAX, value, sizeof(*value), 0, (uint64_t) max))
	{
		*error = mvk_dsprintf(NULL, "invalid '%s' value detected", name);
		return FAIL;
	}

	return SUCCEED;
}

int sb_parse_line(mvk_send_buffer_t *buf, const char *line, size_t line_alloc, int flush, mvk_json_t **out,
                  char **error)
{
	char host[MVK_SENDER_HOST_LEN];
	const char *p = line, *host_used = host;
	int clock, ns, cut;
	mvk_send_batch_t *batch;

	*out = NULL;

	if ('\0' == *p || NULL == (p = get_string(p, host, sizeof(host))) || '\0' == *host)
	{
		*error = mvk_strdup(NULL, "'Hostname' required");
		return FAIL;
	}

	if (0 == strcmp(host, "-"))
	{
		if (NULL == buf->default_host)
		{
			*error =
			    mvk_strdup(NULL, "'-' encountered as 'Hostname', but no default hostname was "
			                     "specified");
			return FAIL;
		}

		host_used = buf->default_host;
	}

	if (line_alloc != buf->buffer_size)
	{
		buf->buffer_size = line_alloc;
		buf->key = (char *) mvk_realloc(buf->key, buf->buffer_size);
		buf->value = (char *) mvk_realloc(buf->value, buf->buffer_size);
	}

	if ('\0' == *p || NULL == (p = read_field(p, buf->key, buf->buffer_size, &cut)) || '\0' == *buf->key)
	{
		*error = mvk_strdup(NULL, "'Key' required");
		return FAIL;
	}

	if (0 != buf->with_timestamps)
	{
		if (SUCCEED != parse_number(&p, INT32_MAX, &clock, "Timestamp", error))
			return FAIL;

		if (0 != buf->with_ns && SUCCEED != parse_number(&p, 999999999, &ns, "Nanoseconds", error))
			return FAIL;
	}

	if ('\0' == *p)
	{
		*error = mvk_strdup(NULL, "'Key value' required");
		return FAIL;
	}

	if ('"' != *p)
	{
		mvk_strlcpy(buf->value, p, buf->buffer_size);
	}
	else
	{
		if (NULL == (p = read_field(p, buf->value, buf->buffer_size, &cut)))
		{
			*error = mvk_strdup(NULL, "'Key value' required");
			return FAIL;
		}

		if ('\0' != *p)
		{
			*error = mvk_strdup(NULL, "too many parameters");
			return FAIL;
		}
	}

	batch = sb_add_value(buf, host_used, buf->key, buf->value, 0 != buf->with_timestamps ? &clock : NULL,
	                     0 != buf->with_timestamps && 0 != buf->with_ns ? &ns : NULL);

	if (MVK_SENDER_BATCH_MAX - 1 < batch->values_num || 1 == flush)
		*out = batch_detach(batch);

	return SUCCEED;
}

mvk_json_t *sb_pop(mvk_send_buffer_t *buf)
{
	mvk_hashset_iter_t iter;
	mvk_send_batch_t *batch;
	mvk_json_t *json = NULL;

	mvk_hashset_iter_reset(&buf->batches, &iter);

	while (NULL == json && NULL != (batch = (mvk_send_batch_t *) mvk_hashset_iter_next(&iter)))
	{
		if (0 != batch->values_num)
			json = batch_detach(batch);

		mvk_free(batch->host);
		mvk_hashset_iter_remove(&iter);
	}

	return json;
}

char *mvk_fgets_alloc(char **buffer, size_t *buffer_alloc, FILE *fp)
{
	static thread_local char chunk[MVK_SENDER_LINE_LEN];
	size_t offset = 0;
	int read_any = 0;

	if (NULL == *buffer)
	{
		*buffer_alloc = MVK_SENDER_LINE_LEN;
		*buffer = (char *) mvk_malloc(NULL, *buffer_alloc);
	}

	while (NULL != mvk_fgets(chunk, sizeof(chunk), fp))
	{
		size_t len = strlen(chunk);

		read_any = 1;

		if (offset + len + 1 > *buffer_alloc)
		{
			*buffer_alloc = (offset + len + 1) * 3 / 2;
			*buffer = (char *) mvk_realloc(*buffer, *buffer_alloc);
		}

		memcpy(*buffer + offset, chunk, len + 1);
		offset += len;

		if (len < sizeof(chunk) - 1 || '\n' == chunk[len - 1])
			break;
	}

	/* a line that starts with a zero byte reads as empty: it is reported like any empty
	 * line instead of ending the input early and dropping every line after it */
	if (0 == read_any)
		return NULL;

	return *buffer;
}
