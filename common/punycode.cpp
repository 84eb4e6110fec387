/* Host names of URLs to their ASCII form, label by label, with the Punycode encoder of
 * RFC 3492. The URL is changed only when the whole host converts. */
#include "common/punycode.h"

#include "common/common.h"
#include "common/str.h"

#include <string.h>

namespace
{
constexpr uint32_t PUNYCODE_BASE = 36;
constexpr uint32_t PUNYCODE_TMIN = 1;
constexpr uint32_t PUNYCODE_TMAX = 26;
constexpr uint32_t PUNYCODE_SKEW = 38;
constexpr uint32_t PUNYCODE_DAMP = 700;
constexpr uint32_t PUNYCODE_INITIAL_BIAS = 72;
constexpr uint32_t PUNYCODE_INITIAL_N = 128;
constexpr uint32_t PUNYCODE_MAX_UINT32 = 0xffffffffu;

/* the longest label taken in, and the room for its encoded form with the NUL */
constexpr size_t PUNYCODE_MAX_LABEL = 2047;
constexpr size_t PUNYCODE_BUFFER = 2048;
} // namespace

static char punycode_encode_digit(uint32_t digit)
{
	if (digit < 26)
		return (char) ('a' + digit);

	if (digit < 36)
		return (char) ('0' + digit - 26);

	THIS_SHOULD_NEVER_HAPPEN;
	return '\0';
}

static uint32_t punycode_adapt(uint32_t delta, uint32_t count, int first)
{
	uint32_t k = 0;

	delta = 0 != first ? delta / PUNYCODE_DAMP : delta / 2;
	delta += delta / count;

	for (; delta > ((PUNYCODE_BASE - PUNYCODE_TMIN) * PUNYCODE_TMAX) / 2; k += PUNYCODE_BASE)
		delta /= PUNYCODE_BASE - PUNYCODE_TMIN;

	return k + (PUNYCODE_BASE - PUNYCODE_TMIN + 1) * delta / (delta + PUNYCODE_SKEW);
}

static int punycode_encode_codepoints(const uint32_t *input, size_t count, char *output, size_t size)
{
	uint32_t n = PUNYCODE_INITIAL_N, delta = 0, bias = PUNYCODE_INITIAL_BIAS, h, b;
	size_t out = 0;

	for (size_t j = 0; j < count; j++)
	{
		if (input[j] >= 0x80)
			continue;

		if (size - out < 2)
			return FAIL;

		output[out++] = (char) input[j];
	}

	h = b = (uint32_t) out;

	if (0 < b)
		output[out++] = '-';

	while (h < count)
	{
		uint32_t m = PUNYCODE_MAX_UINT32;

		for (size_t j = 0; j < count; j++)
		{
			if (input[j] >= n && input[j] < m)
				m = input[j];
		}

		if (m - n > (PUNYCODE_MAX_UINT32 - delta) / (h + 1))
			return FAIL;

		delta += (m - n) * (h + 1);
		n = m;

		for (size_t j = 0; j < count; j++)
		{
			if (input[j] < n && 0 == ++delta)
				return FAIL;

			if (input[j] != n)
				continue;

			/* delta as a generalized variable-length integer */
			uint32_t q = delta;

			for (uint32_t k = PUNYCODE_BASE;; k += PUNYCODE_BASE)
			{
				if (out >= size)
					return FAIL;

				uint32_t t = k <= bias                   ? PUNYCODE_TMIN
				             : k >= bias + PUNYCODE_TMAX ? PUNYCODE_TMAX
				                                         : k - bias;
				if (q < t)
					break;

				output[out++] = punycode_encode_digit(t + (q - t) % (PUNYCODE_BASE - t));
				q = (q - t) / (PUNYCODE_BASE - t);
			}

			output[out++] = punycode_encode_digit(q);
			bias = punycode_adapt(delta, h + 1, h == b);
			delta = 0;
			h++;
		}

		delta++;
		n++;
	}

	if (out >= size)
		return FAIL;

	output[out] = '\0';

	return SUCCEED;
}

static int punycode_encode_part(const uint32_t *codepoints, size_t count, char **data, size_t *alloc,
                                size_t *offset)
{
	char encoded[PUNYCODE_BUFFER];
	size_t i;

	if (0 == count)
		return SUCCEED;

	if (PUNYCODE_MAX_LABEL < count)
		return FAIL;

	for (i = 0; i < count && codepoints[i] < 0x80; i++)
		;

	if (i == count)
	{
		for (i = 0; i < count; i++)
			mvk_chrcpy_alloc(data, alloc, offset, (char) codepoints[i]);

		return SUCCEED;
	}

	if (SUCCEED != punycode_encode_codepoints(codepoints, count, encoded, sizeof(encoded)))
		return FAIL;

	mvk_strcpy_alloc(data, alloc, offset, "xn--");
	mvk_strcpy_alloc(data, alloc, offset, encoded);

	return SUCCEED;
}

/* Reads one UTF-8 character; surrogates pass, as the encoder takes any code point.
 * Overlong forms are refused: "\xc0\xaf" would otherwise come out as a plain '/' (or
 * '.', ':', '@') inside the host and move where the check connects.
 * Returns the bytes used, 0 for an invalid, overlong or cut sequence. */
static size_t decode_utf8(const unsigned char *text, uint32_t *codepoint)
{
	size_t len;

	if (text[0] < 0x80)
	{
		*codepoint = text[0];
		return 1;
	}

	if (0xc0 == (text[0] & 0xe0))
	{
		len = 2;
		*codepoint = text[0] & 0x1f;
	}
	else if (0xe0 == (text[0] & 0xf0))
	{
		len = 3;
		*codepoint = text[0] & 0x0f;
	}
	else if (0xf0 == (text[0] & 0xf8))
	{
		len = 4;
		*codepoint = text[0] & 0x07;
	}
	else
		return 0;

	/* the terminating NUL is not a continuation byte, so a cut sequence stops here */
	for (size_t i = 1; i < len; i++)
	{
		if (0x80 != (text[i] & 0xc0))
			return 0;

		*codepoint = (*codepoint << 6) | (text[i] & 0x3f);
	}

	static constexpr uint32_t shortest_form_min[] = {0, 0, 0x80, 0x800, 0x10000};

	if (*codepoint < shortest_form_min[len])
		return 0;

	return len;
}

static int mvk_http_punycode_encode(const char *text, char **output)
{
	const unsigned char *p = (const unsigned char *) text;
	uint32_t *codepoints;
	size_t count = 0, alloc = 0, offset = 0;
	int ret = FAIL;

	mvk_free(*output);
	codepoints = (uint32_t *) mvk_malloc(NULL, (strlen(text) + 1) * sizeof(uint32_t));

	while ('\0' != *p)
	{
		uint32_t codepoint;
		size_t len;

		if (0 == (len = decode_utf8(p, &codepoint)))
			goto out;

		p += len;

		if ('.' == codepoint)
		{
			if (SUCCEED != punycode_encode_part(codepoints, count, output, &alloc, &offset))
				goto out;

			mvk_chrcpy_alloc(output, &alloc, &offset, '.');
			count = 0;
		}
		else
			codepoints[count++] = codepoint;
	}

	if (SUCCEED != punycode_encode_part(codepoints, count, output, &alloc, &offset))
		goto out;

	if (NULL == *output)
		*output = mvk_strdup(NULL, "");

	ret = SUCCEED;
out:
	if (SUCCEED != ret)
		mvk_free(*output);

	mvk_free(codepoints);

	return ret;
}

int mvk_http_punycode_encode_url(char **url)
{
	char *host, *end, *found, *ascii = NULL;
	size_t len, alloc;
	int ascii_only = 1;

	if (NULL != (found = strchr(*url, '@')))
		host = found + 1;
	else if (NULL != (found = strstr(*url, "://")))
		host = found + 3;
	else
		host = *url;

	for (end = host; '\0' != *end && ':' != *end && '/' != *end; end++)
	{
		if (0 != (*end & 0x80))
			ascii_only = 0;
	}

	if (0 != ascii_only)
		return SUCCEED;

	char saved = *end;

	*end = '\0';
	int ret = mvk_http_punycode_encode(host, &ascii);
	*end = saved;

	if (SUCCEED != ret)
		return FAIL;

	/* the terminator is counted in the used length, so it moves with the tail */
	len = alloc = strlen(*url) + 1;
	mvk_replace_mem_dyn(url, &alloc, &len, (size_t) (host - *url), (size_t) (end - host), ascii,
	                    strlen(ascii));
	mvk_free(ascii);

	return SUCCEED;
}
