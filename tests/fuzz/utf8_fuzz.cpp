/* Feeds arbitrary bytes to the UTF-8 repair, measuring and trimming functions and to the
 * quoted-text extraction, checking that repair always yields valid UTF-8 that is never
 * longer than its input and that valid input passes through unchanged. */
#include "common/common.h"
#include "common/str.h"
#include "common/utf8.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* the functions read zero-terminated texts: the first zero byte ends the text */
	const std::string text(reinterpret_cast<const char *>(data), strnlen((const char *) data, size));
	std::string plain(text), nonprintable(text);
	const bool valid = SUCCEED == mvk_is_utf8(text.c_str());

	mvk_replace_invalid_utf8(plain.data());
	mvk_replace_invalid_utf8_and_nonprintable(nonprintable.data());

	if (SUCCEED != mvk_is_utf8(plain.c_str()) || SUCCEED != mvk_is_utf8(nonprintable.c_str()))
		abort();
	if (strlen(plain.c_str()) > text.size() || strlen(nonprintable.c_str()) > text.size())
		abort();
	if (valid && 0 != strcmp(plain.c_str(), text.c_str()))
		abort();
	for (const char *p = nonprintable.c_str(); '\0' != *p; p++)
	{
		if (0x20 > (unsigned char) *p || 0x7f == *p)
			abort();
	}

	const size_t chars = mvk_strlen_utf8(text.c_str());

	if (mvk_strlen_utf8_nchars(text.c_str(), chars + 1) > text.size())
		abort();
	if (mvk_charcount_utf8_nbytes(text.c_str(), size) > chars)
		abort();
	if (mvk_strshift_utf8(text.c_str(), chars + 1) != text.c_str() + text.size())
		abort();

	char buf[32];
	const size_t copied = mvk_strlcpy_utf8(buf, text.c_str(), sizeof(buf));

	if (copied >= sizeof(buf) || strlen(buf) != copied)
		abort();

	const char *shortened = mvk_truncate_itemkey(plain.c_str(), 12, buf, sizeof(buf));

	if (shortened != plain.c_str() && 12 != mvk_strlen_utf8(shortened))
		abort();

	std::string trimmed(text);

	mvk_ltrim_utf8(trimmed.data(), " \xc2\xa0\xe2\x80\x83");
	mvk_rtrim_utf8(trimmed.data(), " \xc2\xa0\xe2\x80\x83");

	char *out = NULL;

	if (SUCCEED == mvk_str_extract(text.c_str(), text.size(), &out))
	{
		if (strlen(out) > text.size())
			abort();
		mvk_free(out);
	}

	char *error = NULL;
	char *converted = mvk_convert_to_utf8((const char *) data, size, "UTF-16LE", &error);

	if (NULL == converted || SUCCEED != mvk_is_utf8(converted))
		abort();
	mvk_free(converted);
	mvk_free(error);

	return 0;
}
