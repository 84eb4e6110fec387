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

/* Bytes each ASCII byte takes when written: two-character escapes, \u00XX for the
 * remaining control bytes, one for the rest. Bytes from 0x80 up are UTF-8, written as
 * they are when they form a valid character and as one '?' for each piece that
 * mvk_replace_invalid_utf8 would replace, so that a peer's strict parser never refuses
 * a message for a value read from a file or a command. */
static constexpr unsigned char escaped_size_table[128] = {
    1, 6, 6, 6, 6, 6, 6, 6, 2, 2, 2, 6, 2, 2, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1,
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

static bool is_continuation(unsigned char c)
{
	return 0x80 == (c & 0xc0);
}

/* Marks the high bit of the bytes among eight value bytes (as loaded from memory) that
 * are not plain ASCII: below 0x20, a quotation mark, a backslash, or 0x80 and up. A
 * subtraction's borrow can mark a byte above one that qualifies, never the first
 * one, so no mark at all means a plain word and the first mark is exact. */
static inline uint64_t word_care_marks(uint64_t word)
{
	static constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
	const uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');

	return (word | ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
	        ((backslash - ones) & ~backslash)) &
	       highs;
}

/* how many bytes of a marked word come before its first mark */
static inline size_t plain_bytes_before(uint64_t marks)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return (size_t) __builtin_ctzll(marks) / 8;
#else
	return (size_t) __builtin_clzll(marks) / 8;
#endif
}

/* The range of the second byte of a well-formed character by its lead byte (C2 to
 * F4), which rules out the over-long forms E0 80-9F and F0 80-8F, the surrogates
 * ED A0-BF and the code points past U+10FFFF, F4 90-BF. */
namespace
{
struct second_byte_range
{
	unsigned char low, high;
};
} // namespace

static constexpr second_byte_range second_byte_range_of(unsigned char lead)
{
	switch (lead)
	{
	case 0xe0:
		return {0xa0, 0xbf};
	case 0xed:
		return {0x80, 0x9f};
	case 0xf0:
		return {0x90, 0xbf};
	case 0xf4:
		return {0x80, 0x8f};
	default:
		return {0x80, 0xbf};
	}
}

static constexpr struct second_byte_table
{
	second_byte_range rows[0xf5 - 0xc2];

	constexpr second_byte_table() : rows()
	{
		for (int i = 0; i < 0xf5 - 0xc2; i++)
			rows[i] = second_byte_range_of((unsigned char) (0xc2 + i));
	}
} second_byte_ranges;

/* Length of the character at src, whose lead byte is 0x80 or more, when it is
 * well-formed and lies within avail bytes; else 0. Well-formed is exactly what
 * mvk_utf8_sequence_len finds valid, tested here by byte ranges because it runs for
 * every character of a value; whatever this refuses is cut by that function, so only
 * what this accepts must agree with it. */
static inline size_t valid_char_len(const unsigned char *src, size_t avail)
{
	const unsigned char lead = src[0];

	/* C0 and C1 only begin over-long forms, F5 and up only code points past U+10FFFF */
	if (0xc2 > lead || 0xf4 < lead)
		return 0;

	/* The length comes from comparisons, not from a table: the next character's
	 * position depends on it, and a load there would hold up every character. */
	const size_t len = 2 + (0xe0 <= lead ? 1 : 0) + (0xf0 <= lead ? 1 : 0);
	const second_byte_range range = second_byte_ranges.rows[lead - 0xc2];

	if (avail < len || range.low > src[1] || range.high < src[1])
		return 0;

	for (size_t k = 2; k < len; k++)
	{
		if (!is_continuation(src[k]))
			return 0;
	}

	return len;
}

/* How many bytes from src on, within avail, are copied as they are: printable ASCII
 * other than the quotation mark and the backslash, and well-formed characters. Text in
 * other scripts has too few words of plain ASCII between its characters to be worth
 * testing eight bytes at a time, so it is walked here a character at a time. */
static inline size_t copied_run(const unsigned char *src, size_t avail)
{
	size_t i = 0;

	while (i < avail)
	{
		const unsigned char c = src[i];

		if (0x80 > c)
		{
			if (0x20 > c || '"' == c || '\\' == c)
				break;
			i++;
			continue;
		}

		const size_t n = valid_char_len(src + i, avail - i);

		if (0 == n)
			break;
		i += n;
	}

	return i;
}

/* The piece of a value at src (never at its terminator) that is written as a whole,
 * within avail bytes: one ASCII byte, or one character or invalid sequence as
 * mvk_utf8_sequence_len cuts them, an invalid one written as '?'. Without repair
 * every byte from 0x80 up is a piece of its own and copied. Returns its source bytes
 * and leaves its written size in *written, 0 in *valid when it becomes '?'. */
static inline size_t next_piece(const unsigned char *src, size_t avail, bool repair, size_t *written,
                                int *valid)
{
	*valid = 1;

	if (0x80 > *src)
	{
		*written = escaped_size_table[*src];
		return 1;
	}

	size_t len = repair ? valid_char_len(src, avail) : 1;

	if (0 == len)
		len = mvk_utf8_sequence_len((const char *) src, valid);

	*written = 1 == *valid ? len : 1;

	return len;
}

/* What measuring a value found out, for writing it without a second look. */
namespace
{
struct value_form
{
	size_t copy_bytes; /* source bytes kept */
	size_t full_size;  /* unquoted written size of the whole value */
	bool verbatim;     /* every kept byte is written as it is */
};
} // namespace

/* Written size of a value (quotes of a non-null string included). With a limit the
 * value is cut before the first piece (an ASCII byte, a character, or an invalid
 * sequence written as '?') that would take the unquoted size past it, so never inside
 * a UTF-8 character. Words of plain ASCII are measured eight bytes at a time. */
static size_t __mvk_json_stringsize_limit(const char *string, mvk_json_type_t type, size_t size_limit,
                                          bool repair, value_form *form)
{
	if (NULL == string)
	{
		form->full_size = sizeof(null_text) - 1;
		form->copy_bytes = 0;
		form->verbatim = false;
		return sizeof(null_text) - 1;
	}

	const unsigned char *src = (const unsigned char *) string;
	const size_t len = strlen(string);
	size_t size = 0, i = 0;
	bool replaced = false;

	while (i < len)
	{
		uint64_t word;

		if (i + sizeof(word) <= len)
		{
			memcpy(&word, src + i, sizeof(word));

			const uint64_t marks = word_care_marks(word);

			if (0 == marks)
			{
				i += sizeof(word);
				size += sizeof(word);
				continue;
			}

			const size_t plain = plain_bytes_before(marks);

			i += plain;
			size += plain;
		}

		/* a character and what follows it as it is, then the piece that stopped them */
		if (repair && 0x80 <= src[i])
		{
			const size_t run = copied_run(src + i, len - i);

			i += run;
			size += run;

			if (i == len)
				break;
		}

		size_t written;
		int valid;

		i += next_piece(src + i, len - i, repair, &written, &valid);
		size += written;

		if (0 == valid)
			replaced = true;
	}

	/* escapes only add bytes, so an equal size without replacements means a copy */
	form->full_size = size;
	form->copy_bytes = len;
	form->verbatim = size == len && !replaced;

	if (0 != size_limit && size > size_limit)
	{
		size = 0;

		for (i = 0; i < len;)
		{
			size_t written;
			int valid;
			const size_t piece = next_piece(src + i, len - i, repair, &written, &valid);

			if (size + written > size_limit)
				break;

			size += written;
			i += piece;
		}

		form->copy_bytes = i;
	}

	if (MVK_JSON_TYPE_STRING == type)
		size += 2;

	return size;
}

static size_t __mvk_json_stringsize(const char *string, mvk_json_type_t type, value_form *form)
{
	return __mvk_json_stringsize_limit(string, type, 0, true, form);
}

static char *insert_escaped(char *p, unsigned char c)
{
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
	case '"':
	case '\\':
		*p++ = (char) c;
		break;
	default:
		*p++ = 'u';
		*p++ = '0';
		*p++ = '0';
		*p++ = mvk_num2hex(c >> 4);
		*p++ = mvk_num2hex(c & 0x0f);
	}

	return p;
}

/* Writes a value as its measured form says, cutting it into the same pieces as the
 * size function did; the kept bytes always end with a whole piece. */
static char *__mvk_json_insstring_limit(char *p, const char *string, mvk_json_type_t type,
                                        const value_form *form, bool repair)
{
	if (NULL == string)
	{
		memcpy(p, null_text, sizeof(null_text) - 1);
		return p + sizeof(null_text) - 1;
	}

	if (MVK_JSON_TYPE_STRING == type)
		*p++ = '"';

	const unsigned char *src = (const unsigned char *) string;
	const size_t len = form->copy_bytes;

	if (form->verbatim)
	{
		memcpy(p, src, len);
		p += len;
	}
	else
	{
		for (size_t i = 0; i < len;)
		{
			uint64_t word;

			if (i + sizeof(word) <= len)
			{
				memcpy(&word, src + i, sizeof(word));

				const uint64_t marks = word_care_marks(word);

				if (0 == marks)
				{
					memcpy(p, &word, sizeof(word));
					p += sizeof(word);
					i += sizeof(word);
					continue;
				}

				/* the whole word may not be stored: the value can end within it */
				for (size_t plain = plain_bytes_before(marks); 0 < plain; plain--)
					*p++ = (char) src[i++];
			}

			/* the same pieces as the size function walks */
			if (repair && 0x80 <= src[i])
			{
				const size_t run = copied_run(src + i, len - i);

				memcpy(p, src + i, run);
				p += run;
				i += run;

				if (i == len)
					break;
			}

			const unsigned char c = src[i];
			size_t written;
			int valid;
			const size_t piece = next_piece(src + i, len - i, repair, &written, &valid);

			if (0 == valid)
			{
				*p++ = '?';
			}
			else if (0x80 <= c)
			{
				memcpy(p, src + i, piece);
				p += piece;
			}
			else if (1 == written)
			{
				*p++ = (char) c;
			}
			else
				p = insert_escaped(p, c);

			i += piece;
		}
	}

	if (MVK_JSON_TYPE_STRING == type)
		*p++ = '"';

	return p;
}

static char *__mvk_json_insstring(char *p, const char *string, mvk_json_type_t type, const value_form *form)
{
	return __mvk_json_insstring_limit(p, string, type, form, true);
}

/* Opens a gap of the size a comma, the name and the value need at the cursor and
 * writes the comma and the name; returns where the value goes. */
static char *json_insert_gap(mvk_json_t *j, const char *name, size_t value_size, size_t *gap_size)
{
	size_t size = (1 == j->status ? 1 : 0) + value_size;
	value_form name_form;

	if (NULL != name)
		size += __mvk_json_stringsize(name, MVK_JSON_TYPE_STRING, &name_form) + 1;

	__mvk_json_realloc(j, j->buffer_size + size + 1);

	char *p = j->buffer + j->buffer_offset;

	memmove(p + size, p, j->buffer_size - j->buffer_offset + 1);

	if (1 == j->status)
		*p++ = ',';

	if (NULL != name)
	{
		p = __mvk_json_insstring(p, name, MVK_JSON_TYPE_STRING, &name_form);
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

static size_t add_value(mvk_json_t *j, const char *name, const char *string, mvk_json_type_t type,
                        size_t size_limit, bool repair)
{
	assert(NULL != j);

	value_form form;
	size_t size;
	const size_t value_size = __mvk_json_stringsize_limit(string, type, size_limit, repair, &form);
	char *p = json_insert_gap(j, name, value_size, &size);

	p = __mvk_json_insstring_limit(p, string, type, &form, repair);

	j->buffer_offset = (size_t) (p - j->buffer);
	j->buffer_size += size;
	j->status = 1;

	return form.full_size;
}

size_t mvk_json_addstring_limit(mvk_json_t *j, const char *name, const char *string, mvk_json_type_t type,
                                size_t size_limit)
{
	return add_value(j, name, string, type, size_limit, true);
}

void mvk_json_addstring(mvk_json_t *j, const char *name, const char *string, mvk_json_type_t type)
{
	mvk_json_addstring_limit(j, name, string, type, 0);
}

void mvk_json_addbytes(mvk_json_t *j, const char *name, const char *string)
{
	add_value(j, name, string, MVK_JSON_TYPE_STRING, 0, false);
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

	value_form form;
	size_t size = __mvk_json_stringsize(*string, MVK_JSON_TYPE_INT, &form);

	if (0 == size)
		return;

	char *buffer = (char *) mvk_malloc(NULL, size + 1);

	*__mvk_json_insstring(buffer, *string, MVK_JSON_TYPE_INT, &form) = '\0';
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
