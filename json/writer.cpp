#include "json/writer.h"

#include "common/common.h"
#include "common/numbers.h"
#include "common/utf8.h"

#include <assert.h>
#include <float.h>
#include <inttypes.h>
#include <math.h>
#include <string.h>

static thread_local char mvk_json_strerror_message[MVK_JSON_STRERROR_LEN];

/* Bytes each source byte takes when written: two-character escapes, \u00XX for the
 * remaining control bytes, everything else (UTF-8 included) copied as it is. */
static constexpr unsigned char escaped_size_table[256] = {
    1, 6, 6, 6, 6, 6, 6, 6, 2, 2, 2, 6, 2, 2, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

/* a "%lf" result of any finite double: sign, DBL_MAX_10_EXP + 1 digits, point, six decimals */
static constexpr size_t float_buffer_len = 1 + DBL_MAX_10_EXP + 1 + 1 + 6 + 1;

/* an integer printed with %llu or %lld, zero byte included */
static constexpr size_t int_buffer_len = 21;

static constexpr size_t double_buffer_len = 25;

static constexpr const char null_text[] = "null";

static int is_json_space(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

static char mvk_num2hex(unsigned char c)
{
	return (char) (c < 10 ? '0' + c : 'a' + c - 10);
}

static void __mvk_json_realloc(mvk_json_t *j, size_t need)
{
	if (NULL == j->buffer)
	{
		if (need <= MVK_JSON_STAT_BUF_LEN)
		{
			j->buffer = j->inline_buffer;
			j->buffer_allocated = MVK_JSON_STAT_BUF_LEN;
		}
		else
		{
			j->buffer = (char *) mvk_malloc(NULL, need);
			j->buffer_allocated = need;
		}
		return;
	}

	size_t allocated = j->buffer_allocated;

	while (allocated < need)
		allocated = (0 == allocated ? 1024 : allocated * 2);

	if (allocated == j->buffer_allocated)
		return;

	if (j->buffer == j->inline_buffer)
	{
		j->buffer = (char *) mvk_malloc(NULL, allocated);
		memcpy(j->buffer, j->inline_buffer, MVK_JSON_STAT_BUF_LEN);
	}
	else
		j->buffer = (char *) mvk_realloc(j->buffer, allocated);

	j->buffer_allocated = allocated;
}

static void mvk_json_setempty(mvk_json_t *j)
{
	j->buffer[0] = '\0';
	j->buffer_offset = 0;
	j->buffer_size = 0;
	j->status = 0;
	j->level = 0;
}

/* Written size of a value (quotes of a non-null string included). With a limit the
 * value is cut before the first byte that would take the unquoted size past it, and
 * never inside a UTF-8 character; copy_bytes receives the number of source bytes kept
 * and full_size the unquoted size of the whole value. */
static size_t __mvk_json_stringsize_limit(const char *string, mvk_json_type_t type, size_t size_limit,
                                          size_t *full_size, size_t *copy_bytes)
{
	if (NULL == string)
	{
		*full_size = sizeof(null_text) - 1;
		*copy_bytes = 0;
		return sizeof(null_text) - 1;
	}

	size_t size = 0, kept_size = 0, cut = SIZE_MAX;
	const unsigned char *src = (const unsigned char *) string;
	size_t i;

	for (i = 0; '\0' != src[i]; i++)
	{
		size += escaped_size_table[src[i]];

		if (SIZE_MAX == cut)
		{
			if (0 != size_limit && size > size_limit)
				cut = i;
			else
				kept_size = size;
		}
	}

	*full_size = size;

	if (SIZE_MAX == cut)
	{
		*copy_bytes = i;
	}
	else
	{
		/* a continuation byte at the cut belongs to a character begun before it */
		while (0 < cut && 0x80 == (src[cut] & 0xc0))
		{
			cut--;
			kept_size -= escaped_size_table[src[cut]];
		}

		*copy_bytes = cut;
		size = kept_size;
	}

	if (MVK_JSON_TYPE_STRING == type)
		size += 2;

	return size;
}

static size_t __mvk_json_stringsize(const char *string, mvk_json_type_t type)
{
	size_t full_size, copy_bytes;

	return __mvk_json_stringsize_limit(string, type, 0, &full_size, &copy_bytes);
}

static char *__mvk_json_insstring_limit(char *p, const char *string, mvk_json_type_t type, size_t copy_bytes)
{
	if (NULL == string)
	{
		memcpy(p, null_text, sizeof(null_text) - 1);
		return p + sizeof(null_text) - 1;
	}

	if (MVK_JSON_TYPE_STRING == type)
		*p++ = '"';

	for (size_t i = 0; i < copy_bytes; i++)
	{
		unsigned char c = (unsigned char) string[i];

		switch (escaped_size_table[c])
		{
		case 1:
			*p++ = (char) c;
			break;
		case 2:
			*p++ = '\\';
			switch (c)
			{
			case '\b':
				*p++ = 'b';
				break;
			case '\t':
				*p++ = 't';
				break;
			case '\n':
				*p++ = 'n';
				break;
			case '\f':
				*p++ = 'f';
				break;
			case '\r':
				*p++ = 'r';
				break;
			default: /* quotation mark and backslash stand for themselves */
				*p++ = (char) c;
			}
			break;
		default:
			*p++ = '\\';
			*p++ = 'u';
			*p++ = '0';
			*p++ = '0';
			*p++ = mvk_num2hex(c >> 4);
			*p++ = mvk_num2hex(c & 0x0f);
		}
	}

	if (MVK_JSON_TYPE_STRING == type)
		*p++ = '"';

	return p;
}

static char *__mvk_json_insstring(char *p, const char *string, mvk_json_type_t type)
{
	return __mvk_json_insstring_limit(p, string, type, NULL == string ? 0 : strlen(string));
}

/* Opens a gap of the size a comma, the name and the value need at the cursor and
 * writes the comma and the name; returns where the value goes. */
static char *json_insert_gap(mvk_json_t *j, const char *name, size_t value_size, size_t *gap_size)
{
	size_t size = (1 == j->status ? 1 : 0) + value_size;

	if (NULL != name)
		size += __mvk_json_stringsize(name, MVK_JSON_TYPE_STRING) + 1;

	__mvk_json_realloc(j, j->buffer_size + size + 1);

	char *p = j->buffer + j->buffer_offset;

	memmove(p + size, p, j->buffer_size - j->buffer_offset + 1);

	if (1 == j->status)
		*p++ = ',';

	if (NULL != name)
	{
		p = __mvk_json_insstring(p, name, MVK_JSON_TYPE_STRING);
		*p++ = ':';
	}

	*gap_size = size;

	return p;
}

static void __mvk_json_addobject(mvk_json_t *j, const char *name, int object)
{
	assert(NULL != j);

	size_t size;
	char *p = json_insert_gap(j, name, 2, &size);

	*p++ = object ? '{' : '[';
	*p = object ? '}' : ']';

	j->buffer_offset = (size_t) (p - j->buffer);
	j->buffer_size += size;
	j->level++;
	j->status = 0;
}

static void json_init_empty(mvk_json_t *j, size_t allocate, const char *empty)
{
	assert(NULL != j);

	j->buffer = NULL;
	j->buffer_allocated = 0;
	__mvk_json_realloc(j, allocate);
	mvk_json_setempty(j);

	memcpy(j->buffer, empty, 3);
	j->buffer_offset = 1;
	j->buffer_size = 2;
	j->level = 1;
}

void mvk_json_init(mvk_json_t *j, size_t allocate)
{
	json_init_empty(j, allocate, "{}");
}

void mvk_json_initarray(mvk_json_t *j, size_t allocate)
{
	json_init_empty(j, allocate, "[]");
}

/* A text that does not end in the object's closing brace cannot be appended to
 * without producing broken JSON, so it is refused rather than taken on trust. */
int mvk_json_init_with(mvk_json_t *j, const char *src, size_t len)
{
	assert(NULL != j);

	if (NULL == src)
	{
		mvk_json_init(j, MVK_JSON_STAT_BUF_LEN);
		return SUCCEED;
	}

	size_t first = 0, end = len;

	while (first < len && is_json_space(src[first]))
		first++;

	while (end > first && is_json_space(src[end - 1]))
		end--;

	if (end - first < 2 || '{' != src[first] || '}' != src[end - 1])
	{
		mvk_set_json_strerror("cannot append to a text that is not a JSON object");
		mvk_json_init(j, MVK_JSON_STAT_BUF_LEN);
		return FAIL;
	}

	j->buffer = NULL;
	j->buffer_allocated = 0;
	__mvk_json_realloc(j, end + 1);

	memcpy(j->buffer, src, end);
	j->buffer[end] = '\0';
	j->buffer_size = end;
	j->buffer_offset = end - 1;
	j->level = 1;

	size_t i = j->buffer_offset;

	/* the opening brace at index first stops the walk before the start of the text */
	while (is_json_space(j->buffer[i - 1]))
		i--;

	j->status = ('{' == j->buffer[i - 1] ? 0 : 1);

	return SUCCEED;
}

void mvk_json_clean(mvk_json_t *j)
{
	assert(NULL != j);

	mvk_json_setempty(j);
	memcpy(j->buffer, "{}", 3);
	j->buffer_offset = 1;
	j->buffer_size = 2;
	j->level = 1;
}

void mvk_json_free(mvk_json_t *j)
{
	assert(NULL != j);

	if (j->buffer != j->inline_buffer)
		mvk_free(j->buffer);

	j->buffer = NULL;
}

void mvk_json_addobject(mvk_json_t *j, const char *name)
{
	__mvk_json_addobject(j, name, 1);
}

void mvk_json_addarray(mvk_json_t *j, const char *name)
{
	__mvk_json_addobject(j, name, 0);
}

size_t mvk_json_addstring_limit(mvk_json_t *j, const char *name, const char *string, mvk_json_type_t type,
                                size_t size_limit)
{
	assert(NULL != j);

	size_t full_size, copy_bytes, size;
	size_t value_size = __mvk_json_stringsize_limit(string, type, size_limit, &full_size, &copy_bytes);
	char *p = json_insert_gap(j, name, value_size, &size);

	p = __mvk_json_insstring_limit(p, string, type, copy_bytes);

	j->buffer_offset = (size_t) (p - j->buffer);
	j->buffer_size += size;
	j->status = 1;

	return full_size;
}

void mvk_json_addstring(mvk_json_t *j, const char *name, const char *string, mvk_json_type_t type)
{
	mvk_json_addstring_limit(j, name, string, type, 0);
}

void mvk_json_addraw(mvk_json_t *j, const char *name, const char *data)
{
	assert(NULL != j);
	assert(NULL != data);

	size_t len = strlen(data), size;
	char *p = json_insert_gap(j, name, len, &size);

	memcpy(p, data, len);

	j->buffer_offset = (size_t) (p + len - j->buffer);
	j->buffer_size += size;
	j->status = 1;
}

void mvk_json_adduint64(mvk_json_t *j, const char *name, uint64_t value)
{
	char buffer[int_buffer_len];

	mvk_snprintf(buffer, sizeof(buffer), "%llu", (unsigned long long) value);
	mvk_json_addstring(j, name, buffer, MVK_JSON_TYPE_INT);
}

void mvk_json_addint64(mvk_json_t *j, const char *name, int64_t value)
{
	char buffer[int_buffer_len];

	mvk_snprintf(buffer, sizeof(buffer), "%lld", (long long) value);
	mvk_json_addstring(j, name, buffer, MVK_JSON_TYPE_INT);
}

/* NaN and infinities have no JSON number form; null keeps the text parseable */
void mvk_json_addfloat(mvk_json_t *j, const char *name, double value)
{
	char buffer[float_buffer_len];

	if (!isfinite(value))
	{
		mvk_json_addstring(j, name, NULL, MVK_JSON_TYPE_NULL);
		return;
	}

	mvk_snprintf(buffer, sizeof(buffer), "%lf", value);
	mvk_json_addstring(j, name, buffer, MVK_JSON_TYPE_INT);
}

void mvk_json_adddouble(mvk_json_t *j, const char *name, double value)
{
	char buffer[double_buffer_len];

	if (!isfinite(value))
	{
		mvk_json_addstring(j, name, NULL, MVK_JSON_TYPE_NULL);
		return;
	}

	mvk_print_double(buffer, sizeof(buffer), value);
	mvk_json_addstring(j, name, buffer, MVK_JSON_TYPE_INT);
}

int mvk_json_close(mvk_json_t *j)
{
	if (1 == j->level)
	{
		mvk_set_json_strerror("cannot close top level object");
		return FAIL;
	}

	j->level--;
	j->buffer_offset++;
	j->status = 1;

	return SUCCEED;
}

void mvk_json_escape(char **string)
{
	if (NULL == *string)
	{
		*string = mvk_strdup(NULL, null_text);
		return;
	}

	size_t size = __mvk_json_stringsize(*string, MVK_JSON_TYPE_INT);

	if (0 == size)
		return;

	char *buffer = (char *) mvk_malloc(NULL, size + 1);

	*__mvk_json_insstring(buffer, *string, MVK_JSON_TYPE_INT) = '\0';
	mvk_free(*string);
	*string = buffer;
}

mvk_json_t *mvk_json_clone(const mvk_json_t *src)
{
	mvk_json_t *j = (mvk_json_t *) mvk_malloc(NULL, sizeof(mvk_json_t));

	memcpy(j, src, sizeof(mvk_json_t));

	if (src->buffer == src->inline_buffer)
	{
		j->buffer = j->inline_buffer;
	}
	else
	{
		j->buffer = (char *) mvk_malloc(NULL, src->buffer_allocated);
		memcpy(j->buffer, src->buffer, src->buffer_size + 1);
	}

	return j;
}

void mvk_set_json_strerror(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	size_t len = mvk_vsnprintf(mvk_json_strerror_message, sizeof(mvk_json_strerror_message), fmt, args);
	va_end(args);

	if (sizeof(mvk_json_strerror_message) - 1 != len)
		return;

	/* the text may have been cut inside a character: never leave half of one */
	size_t i = len - 1;

	while (0 < i && 0x80 == (mvk_json_strerror_message[i] & 0xc0))
		i--;

	if (mvk_utf8_char_len(mvk_json_strerror_message + i) != len - i)
		mvk_json_strerror_message[i] = '\0';
}

const char *mvk_json_strerror(void)
{
	return mvk_json_strerror_message;
}
