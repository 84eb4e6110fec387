/* Feeds arbitrary bytes to the UTF-8 validation, repair, measuring, copying and trimming
 * functions, to the quoted-text extraction and to the conversion from UTF-16LE. What each
 * must give is worked out here by means of its own: validity from the table of well-formed
 * byte sequences, the repairs from that table and the sequence lengths of the lead bytes,
 * character counts and cut points from the continuation bytes, and the conversion by a
 * UTF-16 decoder that stops at the first unit it cannot take, as the converter does. */
#include "common/common.h"
#include "common/str.h"
#include "common/utf8.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// max_len: 4096 a text of a few thousand bytes covers every sequence and cut

static bool continuation(unsigned char c)
{
	return 0x80 <= c && c <= 0xbf;
}

/* the well-formed sequences: lead byte range, then the range of the second byte; the
 * other continuation bytes may be any */
static const struct
{
	unsigned char lead_lo, lead_hi, second_lo, second_hi;
	size_t len;
} well_formed[] = {
    {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3},
    {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4},
    {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
};

/* the length of a well-formed sequence at s[i], 0 when there is none */
static size_t sequence_at(const std::string &s, size_t i)
{
	const unsigned char lead = (unsigned char) s[i];

	if (lead < 0x80)
		return 1;

	for (const auto &row : well_formed)
	{
		if (lead < row.lead_lo || row.lead_hi < lead || i + row.len > s.size())
			continue;

		const unsigned char second = (unsigned char) s[i + 1];

		if (second < row.second_lo || row.second_hi < second)
			return 0;

		for (size_t k = 2; k < row.len; k++)
		{
			if (!continuation((unsigned char) s[i + k]))
				return 0;
		}

		return row.len;
	}

	return 0;
}

static bool valid(const std::string &s)
{
	for (size_t i = 0, n; i < s.size(); i += n)
	{
		if (0 == (n = sequence_at(s, i)))
			return false;
	}

	return true;
}

/* the number of bytes a lead byte announces, the old 5- and 6-byte forms included */
static size_t announced(unsigned char lead)
{
	return lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf8 ? 4 : lead < 0xfc ? 5 : 6;
}

static std::string repaired(const std::string &s, bool controls)
{
	std::string out;

	for (size_t i = 0; i < s.size();)
	{
		const unsigned char lead = (unsigned char) s[i];

		if (lead < 0x80)
		{
			out += controls && (lead < 0x20 || 0x7f == lead) ? '.' : (char) lead;
			i++;
			continue;
		}

		if (continuation(lead) || 0xfe <= lead)
		{
			out += '?';
			i++;
			continue;
		}

		/* the lead and the continuation bytes after it, as many as it announces */
		size_t n = 1;

		while (n < announced(lead) && i + n < s.size() && continuation((unsigned char) s[i + n]))
			n++;

		const std::string seq = s.substr(i, n);
		/* C2 80 to C2 9F are the control characters of the second block */
		const bool c1 = controls && 2 == n && 0xc2 == lead && (unsigned char) seq[1] <= 0x9f;

		out += n == announced(lead) && n == sequence_at(seq, 0) && !c1 ? seq : "?";
		i += n;
	}

	return out;
}

/* the first n characters, each whole: stops at the end, at a byte no character starts
 * with, and before a character the end cuts short */
static size_t bytes_of_chars(const std::string &s, size_t n)
{
	size_t p = 0;

	for (size_t k = 0; k < n && p < s.size(); k++)
	{
		const unsigned char lead = (unsigned char) s[p];
		const size_t len = lead < 0x80 ? 1 : lead < 0xc0 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf8 ? 4 : 0;

		if (0 == len || p + len > s.size())
			break;

		p += len;
	}

	return p;
}

static size_t chars(const std::string &s, size_t bytes)
{
	size_t n = 0;

	for (size_t i = 0; i < bytes; i++)
		n += continuation((unsigned char) s[i]) ? 0 : 1;

	return n;
}

/* the longest beginning of at most max bytes that ends where a character starts */
static size_t uncut(const std::string &s, size_t max)
{
	size_t k = std::min(max, s.size());

	while (0 < k && k < s.size() && continuation((unsigned char) s[k]))
		k--;

	return k;
}

static std::string utf8_of(uint32_t cp)
{
	std::string out;

	if (cp < 0x80)
		out += (char) cp;
	else if (cp < 0x800)
	{
		out += (char) (0xc0 | cp >> 6);
		out += (char) (0x80 | (cp & 0x3f));
	}
	else if (cp < 0x10000)
	{
		out += (char) (0xe0 | cp >> 12);
		out += (char) (0x80 | ((cp >> 6) & 0x3f));
		out += (char) (0x80 | (cp & 0x3f));
	}
	else
	{
		out += (char) (0xf0 | cp >> 18);
		out += (char) (0x80 | ((cp >> 12) & 0x3f));
		out += (char) (0x80 | ((cp >> 6) & 0x3f));
		out += (char) (0x80 | (cp & 0x3f));
	}

	return out;
}

/* UTF-16LE up to the first unit that is no character: a lone or cut surrogate, half a unit */
static std::string from_utf16le(const uint8_t *data, size_t size)
{
	std::string out;

	for (size_t i = 0; i + 1 < size; i += 2)
	{
		const uint32_t unit = (uint32_t) data[i] | (uint32_t) data[i + 1] << 8;

		if (unit < 0xd800 || 0xdfff < unit)
		{
			out += utf8_of(unit);
			continue;
		}

		if (0xdc00 <= unit || i + 3 >= size)
			break;

		const uint32_t low = (uint32_t) data[i + 2] | (uint32_t) data[i + 3] << 8;

		if (low < 0xdc00 || 0xdfff < low)
			break;

		out += utf8_of(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
		i += 2;
	}

	/* a byte order mark at the start is dropped */
	if (2 < out.size() && 0 == out.compare(0, 3, "\xef\xbb\xbf"))
		out.erase(0, 3);

	return out;
}

/* a leading double quote starts a quoted text that must end with the last byte, with
 * backslash escaping a quote or a backslash */
static bool extracted(const std::string &s, std::string *out)
{
	if (s.empty() || '"' != s[0])
	{
		*out = s;
		return true;
	}

	out->clear();

	for (size_t i = 1; i < s.size(); i++)
	{
		if ('"' == s[i])
			return i + 1 == s.size();

		if ('\\' == s[i])
		{
			if (i + 2 >= s.size() || ('"' != s[i + 1] && '\\' != s[i + 1]))
				return false;

			i++;
		}

		*out += s[i];
	}

	return false;
}

/* Whether the character at i is one of the trimming list: a one-byte character by its
 * byte alone, a longer one when the bytes its lead announces are there, continuation bytes
 * all, and equal to one of the list's; stray continuation bytes after it go with it. */
static bool listed(const std::string &s, size_t i)
{
	static const char *const list[] = {"\xc2\xa0", "\xe2\x80\x83"};
	const unsigned char lead = (unsigned char) s[i];

	if (lead < 0x80)
		return ' ' == lead;

	for (const char *c : list)
	{
		if (0 == s.compare(i, strlen(c), c))
			return true;
	}

	return false;
}

static std::string trimmed(const std::string &s)
{
	size_t start = 0;

	while (start < s.size())
	{
		size_t next = start + 1;

		while (next < s.size() && continuation((unsigned char) s[next]))
			next++;

		if (!listed(s, start))
			break;

		start = next;
	}

	const std::string rest = s.substr(start);
	size_t end = rest.size();

	/* from the end, one character at a time: back over continuation bytes to its start */
	while (0 < end)
	{
		size_t c = end - 1;

		while (0 < c && continuation((unsigned char) rest[c]))
			c--;

		if (!listed(rest, c))
			break;

		end = c;
	}

	return rest.substr(0, end);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

	/* the functions read zero-terminated texts: the first zero byte ends the text */
	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	std::string plain(text), nonprintable(text);

	if ((SUCCEED == mvk_is_utf8(text.c_str())) != valid(text))
		abort();

	mvk_replace_invalid_utf8(plain.data());
	mvk_replace_invalid_utf8_and_nonprintable(nonprintable.data());

	if (repaired(text, false) != plain.c_str() || repaired(text, true) != nonprintable.c_str())
		abort();

	if (mvk_strlen_utf8(text.c_str()) != chars(text, text.size()))
		abort();

	for (size_t n : {(size_t) 0, (size_t) 1, (size_t) 2, (size_t) 3, size % 17, size})
	{
		if (mvk_strlen_utf8_nchars(text.c_str(), n) != bytes_of_chars(text, n) ||
		    mvk_charcount_utf8_nbytes(text.c_str(), n) != chars(text, uncut(text, n)))
		{
			abort();
		}
	}

	if (mvk_strshift_utf8(text.c_str(), chars(text, text.size()) + 1) != text.c_str() + text.size())
		abort();

	char buf[32];
	const size_t copied = mvk_strlcpy_utf8(buf, text.c_str(), sizeof(buf));

	if (copied != uncut(text, sizeof(buf) - 1) || text.substr(0, copied) != buf)
		abort();

	const char *shortened = mvk_truncate_itemkey(plain.c_str(), 12, buf, sizeof(buf));

	if (shortened != plain.c_str() && 12 != mvk_strlen_utf8(shortened))
		abort();

	std::string both(text);

	mvk_ltrim_utf8(both.data(), " \xc2\xa0\xe2\x80\x83");
	mvk_rtrim_utf8(both.data(), " \xc2\xa0\xe2\x80\x83");

	if (trimmed(text) != both.c_str())
		abort();

	char *out = NULL;
	std::string want;
	const bool extracts = extracted(text, &want);

	if ((SUCCEED == mvk_str_extract(text.c_str(), text.size(), &out)) != extracts || (extracts && want != out))
		abort();

	mvk_free(out);

	char *error = NULL;
	char *converted = mvk_convert_to_utf8((const char *) data, size, "UTF-16LE", &error);

	if (NULL == converted || from_utf16le(data, size).c_str() != std::string(converted))
		abort();

	mvk_free(converted);
	mvk_free(error);

	return 0;
}
