/* Feeds arbitrary URLs to the host conversion. The host is found here by the URL rules;
 * everything around it must stay as it was, its ASCII labels too, and every converted
 * label must be "xn--" and a Punycode text that a decoder written here (the inverse
 * algorithm of RFC 3492) turns back into exactly the label's characters. A host that is
 * not UTF-8 by the converter's rules (over-long forms refused) must fail and leave the
 * URL unchanged; a valid one whose labels are short must convert. */
#include "common/common.h"
#include "common/punycode.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// max_len: 4096 a URL with a host of labels up to the 2047 characters a label may have

/* the code points of a host as the converter reads UTF-8: by the lead bytes and the
 * continuation bytes, surrogates taken as they come; an over-long form is refused, since
 * "\xc0\xaf" would come out as a '/' that moves where the check connects */
static bool code_points(const std::string &text, std::vector<uint32_t> *out)
{
	for (size_t i = 0; i < text.size();)
	{
		const unsigned char lead = (unsigned char) text[i];
		size_t len;
		uint32_t cp;

		if (lead < 0x80)
			len = 1, cp = lead;
		else if (0xc0 == (lead & 0xe0))
			len = 2, cp = lead & 0x1f;
		else if (0xe0 == (lead & 0xf0))
			len = 3, cp = lead & 0x0f;
		else if (0xf0 == (lead & 0xf8))
			len = 4, cp = lead & 0x07;
		else
			return false;

		if (i + len > text.size())
			return false;

		for (size_t k = 1; k < len; k++)
		{
			if (0x80 != ((unsigned char) text[i + k] & 0xc0))
				return false;

			cp = cp << 6 | ((unsigned char) text[i + k] & 0x3f);
		}

		if ((2 == len && cp < 0x80) || (3 == len && cp < 0x800) || (4 == len && cp < 0x10000))
			return false;

		out->push_back(cp);
		i += len;
	}

	return true;
}

static uint32_t adapt(uint32_t delta, uint32_t points, bool first)
{
	uint32_t k = 0;

	delta = first ? delta / 700 : delta / 2;
	delta += delta / points;

	while (delta > ((36 - 1) * 26) / 2)
	{
		delta /= 36 - 1;
		k += 36;
	}

	return k + (36 * delta) / (delta + 38);
}

/* RFC 3492 decoding; false for a text that is no encoding */
static bool decode(const std::string &text, std::vector<uint32_t> *out)
{
	const size_t dash = text.rfind('-');
	size_t in = 0;
	uint32_t n = 128, i = 0, bias = 72;

	if (std::string::npos != dash)
	{
		for (size_t k = 0; k < dash; k++)
			out->push_back((unsigned char) text[k]);

		in = dash + 1;
	}

	while (in < text.size())
	{
		const uint32_t old_i = i;
		uint32_t w = 1;

		for (uint32_t k = 36;; k += 36)
		{
			if (in == text.size())
				return false;

			const char c = text[in++];
			const uint32_t digit = 'a' <= c && c <= 'z' ? (uint32_t) (c - 'a')
			                       : '0' <= c && c <= '9' ? (uint32_t) (c - '0' + 26)
			                                             : 36;

			if (36 == digit || digit > (UINT32_MAX - i) / w)
				return false;

			i += digit * w;

			const uint32_t t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;

			if (digit < t)
				break;

			if (w > UINT32_MAX / (36 - t))
				return false;

			w *= 36 - t;
		}

		const uint32_t points = (uint32_t) out->size() + 1;

		bias = adapt(i - old_i, points, 0 == old_i);
		n += i / points;
		i %= points;
		out->insert(out->begin() + i, n);
		i++;
	}

	return true;
}

static std::vector<std::string> labels(const std::string &host)
{
	std::vector<std::string> out;
	size_t start = 0, dot;

	while (std::string::npos != (dot = host.find('.', start)))
	{
		out.push_back(host.substr(start, dot - start));
		start = dot + 1;
	}

	out.push_back(host.substr(start));

	return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a check may log on any input: the lines are formatted and dropped */
	fuzz_install_quiet_log();

	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	char *url = mvk_strdup(NULL, text.c_str());
	const int ret = mvk_http_punycode_encode_url(&url);
	const std::string got = url;

	mvk_free(url);

	/* the host: after the first '@', else after the first "://", else from the start, up
	 * to the first ':' or '/' after that */
	const size_t at = text.find('@'), scheme = text.find("://");
	const size_t start = std::string::npos != at ? at + 1 : std::string::npos != scheme ? scheme + 3 : 0;
	const size_t end = std::min(text.find_first_of(":/", start), text.size());
	const std::string host = text.substr(start, end - start);
	std::vector<uint32_t> points;
	const bool readable = code_points(host, &points);
	bool ascii = true, short_labels = true;

	for (unsigned char c : host)
		ascii = ascii && c < 0x80;

	for (const std::string &label : labels(host))
	{
		std::vector<uint32_t> cps;

		short_labels = short_labels && code_points(label, &cps) && cps.size() < 250;
	}

	if (SUCCEED != ret)
	{
		if (got != text || ascii || (readable && short_labels))
			abort();

		return 0;
	}

	if (!readable && !ascii)
		abort();

	/* the scheme, the user information, the port and the path are left alone */
	const size_t tail = text.size() - end;

	if (got.size() < start + tail || 0 != got.compare(0, start, text, 0, start) ||
	    0 != got.compare(got.size() - tail, tail, text, end, tail))
	{
		abort();
	}

	const std::vector<std::string> before = labels(host), after = labels(got.substr(start, got.size() - start - tail));

	if (before.size() != after.size())
		abort();

	for (size_t i = 0; i < before.size(); i++)
	{
		std::vector<uint32_t> want, back;

		code_points(before[i], &want);

		bool plain = true;
		std::string as_ascii;

		for (uint32_t cp : want)
		{
			plain = plain && cp < 0x80;
			as_ascii += (char) cp;
		}

		/* a label of ASCII characters is kept */
		if (plain)
		{
			if (as_ascii != after[i])
				abort();

			continue;
		}

		for (unsigned char c : after[i])
		{
			if (0x80 <= c)
				abort();
		}

		if (0 != after[i].compare(0, 4, "xn--") || !decode(after[i].substr(4), &back) || back != want)
			abort();
	}

	return 0;
}
