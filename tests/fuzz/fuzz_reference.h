/* The small text rules that the oracles of several fuzz targets share, written here
 * apart from the code under test: decimal numbers, durations and item time-outs, host
 * names and key characters. */
#ifndef MVK_TESTS_FUZZ_FUZZ_REFERENCE_H
#define MVK_TESTS_FUZZ_FUZZ_REFERENCE_H

#include <stdint.h>
#include <string>

/* decimal digits only, at least one, and no more than max */
static inline bool fuzz_decimal(const std::string &text, uint64_t max, uint64_t *value)
{
	uint64_t v = 0;

	if (text.empty())
		return false;

	for (char c : text)
	{
		if (c < '0' || '9' < c || v > (max - (uint64_t) (c - '0')) / 10)
			return false;

		v = v * 10 + (uint64_t) (c - '0');
	}

	*value = v;

	return true;
}

/* digits with at most one unit letter (s, m, h, d, w) after them, at most 2147483647
 * seconds in all */
static inline bool fuzz_duration(const std::string &text, int *seconds)
{
	static const std::string units = "smhdw";
	static const uint64_t factors[] = {1, 60, 3600, 86400, 604800};
	const size_t digits = text.find_first_not_of("0123456789");
	uint64_t v, factor = 1;

	if (std::string::npos != digits)
	{
		const size_t unit = units.find(text[digits]);

		if (digits + 1 != text.size() || std::string::npos == unit)
			return false;

		factor = factors[unit];
	}

	if (!fuzz_decimal(text.substr(0, digits), INT32_MAX, &v) || v > INT32_MAX / factor)
		return false;

	*seconds = (int) (v * factor);

	return true;
}

/* the time-out of an item or a request: a duration of 1 to 600 seconds */
static inline bool fuzz_item_timeout(const std::string &text, int *seconds)
{
	return fuzz_duration(text, seconds) && 1 <= *seconds && *seconds <= 600;
}

static inline bool fuzz_is_alnum(unsigned char c)
{
	return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

/* a letter or digit first, then letters, digits, '-', '_' and '.', never two dots in a
 * row, at most 255 bytes; an IPv4 text is one too */
static inline bool fuzz_host_name(const std::string &host)
{
	if (host.empty() || 255 < host.size() || !fuzz_is_alnum((unsigned char) host[0]))
		return false;

	for (size_t i = 1; i < host.size(); i++)
	{
		const unsigned char c = (unsigned char) host[i];

		if ((!fuzz_is_alnum(c) && '-' != c && '_' != c && '.' != c) || ('.' == c && '.' == host[i - 1]))
			return false;
	}

	return true;
}

/* the characters of an item key's name */
static inline bool fuzz_is_key_char(unsigned char c)
{
	return fuzz_is_alnum(c) || '.' == c || '-' == c || '_' == c;
}

#endif
