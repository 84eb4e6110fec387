/* UTF-8 measuring, walking, validation and repair, conversion of text in other
 * character sets to UTF-8 through iconv, and byte-wise case and line-end helpers.
 * The measuring functions never validate; nothing here keeps state between calls. */
#ifndef MVK_COMMON_UTF8_H
#define MVK_COMMON_UTF8_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* measuring and walking */
	size_t mvk_utf8_char_len(const char *text);
	size_t mvk_strlen_utf8(const char *text);
	char *mvk_strshift_utf8(const char *text, size_t n);
	size_t mvk_strlen_utf8_nchars(const char *text, size_t utf8_maxlen);
	size_t mvk_strlen_utf8_nbytes(const char *text, size_t maxlen);
	size_t mvk_charcount_utf8_nbytes(const char *text, size_t maxlen);

	/* validation and repair */
	int mvk_is_utf8(const char *text);
	/* the same for len bytes of text, which may hold zero bytes */
	int mvk_is_utf8_nbytes(const char *text, size_t len);
	/* bytes from text, which must not be at its terminator, that repair takes as one
	 * piece: *valid is 1 for a character kept as it is, 0 for bytes that become one '?' */
	size_t mvk_utf8_sequence_len(const char *text, int *valid);
	void mvk_replace_invalid_utf8(char *text);
	void mvk_replace_invalid_utf8_and_nonprintable(char *text);
	int mvk_is_ascii_printable(const char *text);

	/* conversion */
	const char *mvk_get_bom_econding(const char *data, size_t len);
	char *mvk_convert_to_utf8(const char *in, size_t in_size, const char *encoding, char **error);
	void mvk_dos2unix(char *text);

	/* single-byte case handling */
	int mvk_strncasecmp(const char *s1, const char *s2, size_t n);
	const char *mvk_strcasestr(const char *haystack, const char *needle);
	void mvk_strlower(char *text);
	void mvk_strupper(char *text);

#ifdef __cplusplus
}
#endif

#endif
