#include "common/utf8.h"

#include "common/common.h"

#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <string.h>

static bool is_continuation(unsigned char c)
{
	return 0x80 == (c & 0xc0);
}

size_t mvk_utf8_char_len(const char *text)
{
	const unsigned char c = (unsigned char) *text;

	if (0x80 > c)
		return 1;
	if (0xc0 == (c & 0xe0))
		return 2;
	if (0xe0 == (c & 0xf0))
		return 3;
	if (0xf0 == (c & 0xf8))
		return 4;

	return 0;
}

size_t mvk_strlen_utf8(const char *text)
{
	size_t n = 0;

	for (; '\0' != *text; text++)
	{
		if (!is_continuation((unsigned char) *text))
			n++;
	}

	return n;
}

char *mvk_strshift_utf8(const char *text, size_t n)
{
	for (;; text++)
	{
		if (!is_continuation((unsigned char) *text))
		{
			if (0 == n)
				break;
			n--;
		}

		if ('\0' == *text)
			break;
	}

	return const_cast<char *>(text);
}

size_t mvk_strlen_utf8_nchars(const char *text, size_t utf8_maxlen)
{
	size_t sz = 0;

	while (0 < utf8_maxlen && '\0' != text[sz])
	{
		size_t csz = mvk_utf8_char_len(text + sz);

		if (0 == csz)
			break;

		/* a character cut short by the end of the text is not counted */
		for (size_t i = 1; i < csz; i++)
		{
			if ('\0' == text[sz + i])
				return sz;
		}

		sz += csz;
		utf8_maxlen--;
	}

	return sz;
}

size_t mvk_strlen_utf8_nbytes(const char *text, size_t maxlen)
{
	size_t sz = strlen(text);

	if (sz > maxlen)
	{
		sz = maxlen;

		/* the first byte left out must start a character, else one is cut */
		while (0 < sz && is_continuation((unsigned char) text[sz]))
			sz--;
	}

	return sz;
}

size_t mvk_charcount_utf8_nbytes(const char *text, size_t maxlen)
{
	size_t n = 0;
	const size_t sz = mvk_strlen_utf8_nbytes(text, maxlen);

	for (size_t i = 0; i < sz; i++)
	{
		if (!is_continuation((unsigned char) text[i]))
			n++;
	}

	return n;
}

/* Number of continuation bytes a lead byte announces. The 5- and 6-byte forms are
 * read only so that their code points can be refused. */
static int continuation_count(unsigned char lead)
{
	if (0xe0 > lead)
		return 1;
	if (0xf0 > lead)
		return 2;
	if (0xf8 > lead)
		return 3;
	if (0xfc > lead)
		return 4;

	return 5;
}

static bool is_lead(unsigned char c)
{
	return 0xc0 <= c && 0xfe > c;
}

static bool is_overlong(const unsigned char *seq)
{
	switch (seq[0])
	{
	case 0xc0:
	case 0xc1:
		return true;
	case 0xe0:
		return 0 == (seq[1] & 0x20);
	case 0xf0:
		return 0 == (seq[1] & 0x30);
	case 0xf8:
		return 0 == (seq[1] & 0x38);
	case 0xfc:
		return 0 == (seq[1] & 0x3c);
	default:
		return false;
	}
}

/* code point of a complete sequence of a lead and count continuation bytes */
static uint32_t code_point(const unsigned char *seq, int count)
{
	static constexpr unsigned char lead_mask[] = {0, 0x1f, 0x0f, 0x07, 0x03, 0x01};
	uint32_t cp = seq[0] & lead_mask[count];

	for (int i = 1; i <= count; i++)
		cp = (cp << 6) | (seq[i] & 0x3f);

	return cp;
}

static bool is_bad_code_point(uint32_t cp)
{
	return 0x10ffff < cp || (0xd800 <= cp && 0xdfff >= cp);
}

/* The length of the valid character of two to four bytes at p, of which at most avail
 * bytes may be read, or 0. Each lead byte's first continuation byte has a narrower range
 * where the shortest form, the surrogates and the end of Unicode would otherwise pass. */
static size_t multibyte_char_len(const unsigned char *p, size_t avail)
{
	unsigned char low = 0x80, high = 0xbf;
	size_t len;

	if (0xc2 > p[0] || 0xf4 < p[0])
		return 0;

	if (0xe0 > p[0])
		len = 2;
	else if (0xf0 > p[0])
	{
		len = 3;
		if (0xe0 == p[0])
			low = 0xa0;
		else if (0xed == p[0])
			high = 0x9f;
	}
	else
	{
		len = 4;
		if (0xf0 == p[0])
			low = 0x90;
		else if (0xf4 == p[0])
			high = 0x8f;
	}

	/* a byte that is no continuation byte, the terminator too, ends the check */
	if (2 > avail || low > p[1] || high < p[1])
		return 0;

	for (size_t i = 2; i < len; i++)
	{
		if (i >= avail || !is_continuation(p[i]))
			return 0;
	}

	return len;
}

int mvk_is_utf8(const char *text)
{
	const unsigned char *p = (const unsigned char *) text;
	size_t len;

	for (;;)
	{
		if (0x80 > *p)
		{
			if ('\0' == *p)
				return SUCCEED;
			p++;
			continue;
		}

		/* the terminator stops the check before the end of what may be read */
		if (0 == (len = multibyte_char_len(p, 4)))
			return FAIL;

		p += len;
	}
}

int mvk_is_utf8_nbytes(const char *text, size_t len)
{
	const unsigned char *p = (const unsigned char *) text, *end = p + len;

	while (p < end)
	{
		size_t n;

		/* runs of ASCII, the most of most texts, eight bytes at a time */
		if ((size_t) (end - p) >= sizeof(uint64_t))
		{
			uint64_t word;

			memcpy(&word, p, sizeof(word));
			if (0 == (word & UINT64_C(0x8080808080808080)))
			{
				p += sizeof(word);
				continue;
			}
		}

		if (0x80 > *p)
		{
			p++;
			continue;
		}

		if (0 == (n = multibyte_char_len(p, (size_t) (end - p))))
			return FAIL;

		p += n;
	}

	return SUCCEED;
}

size_t mvk_utf8_sequence_len(const char *text, int *valid)
{
	const unsigned char *seq = (const unsigned char *) text;

	if (0x80 > seq[0])
	{
		*valid = 1;
		return 1;
	}

	if (!is_lead(seq[0]))
	{
		*valid = 0;
		return 1;
	}

	const int count = continuation_count(seq[0]);
	int got = 0;

	/* a byte that is not a continuation byte starts the next character */
	while (got < count && is_continuation(seq[got + 1]))
		got++;

	*valid = got == count && !is_overlong(seq) && !is_bad_code_point(code_point(seq, count)) ? 1 : 0;

	return (size_t) got + 1;
}

/* Repairs in place: the write position never passes the read position, so the text
 * can only shrink. The JSON writer cuts text into the same pieces, so that what it
 * writes equals this repair. */
static void mvk_replace_invalid_utf8_impl(char *text, bool nonprintable)
{
	unsigned char *in = (unsigned char *) text, *out = (unsigned char *) text;

	while ('\0' != *in)
	{
		if (0x80 > *in)
		{
			if (nonprintable && (0x20 > *in || 0x7f == *in))
				*out++ = '.';
			else
				*out++ = *in;
			in++;
			continue;
		}

		int valid;
		const size_t len = mvk_utf8_sequence_len((const char *) in, &valid);

		/* the C1 controls are the only code points from 0x80 to 0x9F; two bytes hold them */
		if (1 == valid && nonprintable && 2 == len && 0x9f >= code_point(in, 1))
			valid = 0;

		if (1 == valid)
		{
			for (size_t i = 0; i < len; i++)
				*out++ = in[i];
		}
		else
			*out++ = '?';

		in += len;
	}

	*out = '\0';
}

void mvk_replace_invalid_utf8(char *text)
{
	mvk_replace_invalid_utf8_impl(text, false);
}

void mvk_replace_invalid_utf8_and_nonprintable(char *text)
{
	mvk_replace_invalid_utf8_impl(text, true);
}

int mvk_is_ascii_printable(const char *text)
{
	for (const unsigned char *p = (const unsigned char *) text; '\0' != *p; p++)
	{
		if (0x80 <= *p)
			continue;

		/* printable runs from space to tilde; white space is tab to carriage return */
		if ((0x20 > *p || 0x7e < *p) && (0x09 > *p || 0x0d < *p))
			return FAIL;
	}

	return SUCCEED;
}

namespace
{
struct bom_row
{
	const char *bytes;
	size_t len;
	const char *encoding;
};
} // namespace

static constexpr bom_row bom_rows[] = {
    {"\xef\xbb\xbf", 3, "UTF-8"},
    {"\xff\xfe", 2, "UTF-16LE"},
    {"\xfe\xff", 2, "UTF-16BE"},
};

const char *mvk_get_bom_econding(const char *data, size_t len)
{
	for (const bom_row &row : bom_rows)
	{
		if (len >= row.len && 0 == memcmp(data, row.bytes, row.len))
			return row.encoding;
	}

	return "";
}

char *mvk_convert_to_utf8(const char *in, size_t in_size, const char *encoding, char **error)
{
	iconv_t cd;
	char *out = (char *) mvk_malloc(NULL, in_size + 1);
	size_t out_alloc = in_size + 1, out_left = in_size, in_left = in_size;
	char *in_buf = const_cast<char *>(in), *out_buf = out;
	int saved_errno;

	if (NULL == encoding || '\0' == *encoding)
		encoding = mvk_get_bom_econding(in, in_size);

	if ('\0' == *encoding)
	{
		memcpy(out, in, in_size);
		out[in_size] = '\0';
		return out;
	}

	if ((iconv_t) -1 == (cd = iconv_open("UTF-8", encoding)))
		goto fail;

	while ((size_t) -1 == iconv(cd, &in_buf, &in_left, &out_buf, &out_left))
	{
		/* any other error is bad or cut input: keep what was converted before it */
		if (E2BIG != errno)
			break;

		const size_t written = (size_t) (out_buf - out);

		if (out_alloc > SIZE_MAX - in_size)
		{
			/* a size that cannot be represented ends like a failed allocation */
			mvk_log(LOG_LEVEL_CRIT,
			        "[file:%s,line:%d] mvk_realloc: out of memory. Requested %llu bytes.",
			        __FILE__, __LINE__, (unsigned long long) MVK_MAX_UINT64);
			exit(EXIT_FAILURE);
		}

		out_alloc += in_size;
		out_left += in_size;
		out = (char *) mvk_realloc(out, out_alloc);
		out_buf = out + written;
	}

	*out_buf = '\0';

	if (0 != iconv_close(cd))
		goto fail;

	if (2 < out_buf - out && 0 == memcmp(out, "\xef\xbb\xbf", 3))
		memmove(out, out + 3, (size_t) (out_buf - out) - 2);

	return out;
fail:
	saved_errno = errno;
	mvk_free(out);
	*error = mvk_dsprintf(NULL, "Failed to convert from encoding %s to utf8. Error: %s.", encoding,
	                      mvk_strerror(saved_errno));

	return NULL;
}

void mvk_dos2unix(char *text)
{
	char *out = text;

	for (const char *in = text; '\0' != *in; in++)
	{
		if ('\r' == in[0] && '\n' == in[1])
			continue;
		*out++ = *in;
	}

	*out = '\0';
}

int mvk_strncasecmp(const char *s1, const char *s2, size_t n)
{
	if (NULL == s1 && NULL == s2)
		return 0;
	if (NULL == s1)
		return 1;
	if (NULL == s2)
		return -1;

	for (; 0 < n; n--, s1++, s2++)
	{
		const int c1 = tolower((unsigned char) *s1), c2 = tolower((unsigned char) *s2);

		if (c1 != c2)
			return c1 - c2;
		if ('\0' == c1)
			break;
	}

	return 0;
}

const char *mvk_strcasestr(const char *haystack, const char *needle)
{
	if (NULL == needle || '\0' == *needle)
		return haystack;
	if (NULL == haystack || '\0' == *haystack)
		return NULL;

	const size_t sz_h = strlen(haystack), sz_n = strlen(needle);

	if (sz_h < sz_n)
		return NULL;

	for (const char *p = haystack; p <= haystack + (sz_h - sz_n); p++)
	{
		if (0 == mvk_strncasecmp(p, needle, sz_n))
			return p;
	}

	return NULL;
}

void mvk_strlower(char *text)
{
	for (; '\0' != *text; text++)
		*text = (char) tolower((unsigned char) *text);
}

void mvk_strupper(char *text)
{
	for (; '\0' != *text; text++)
		*text = (char) toupper((unsigned char) *text);
}
