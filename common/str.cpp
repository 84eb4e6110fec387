#include "common/str.h"

#include "common/common.h"
#include "common/utf8.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

/* A null argument where none is allowed is a programming error: stop at once, in
 * every build, naming the broken condition. */
[[noreturn]] static void assertion_failed(const char *expr, const char *file, int line, const char *func)
{
	fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
	fflush(stderr);
	abort();
}

#define REQUIRE(expr)                                                                                        \
	do                                                                                                   \
	{                                                                                                    \
		if (!(expr))                                                                                 \
			assertion_failed(#expr, __FILE__, __LINE__, __func__);                               \
	} while (0)

/* Buffer sizes come from outside data: a size that cannot be represented ends like a
 * failed allocation instead of wrapping into a short block. */
[[noreturn]] static void size_overflow(const char *filename, int line)
{
	mvk_log(LOG_LEVEL_CRIT, "[file:%s,line:%d] mvk_realloc: out of memory. Requested %llu bytes.",
	        filename, line, (unsigned long long) MVK_MAX_UINT64);
	exit(EXIT_FAILURE);
}

static size_t add_size(size_t a, size_t b)
{
	if (a > SIZE_MAX - b)
		size_overflow(__FILE__, __LINE__);

	return a + b;
}

static size_t double_size(size_t a)
{
	if (a > SIZE_MAX / 2)
		size_overflow(__FILE__, __LINE__);

	return a * 2;
}

static char *copy_bytes(const char *src, size_t len)
{
	char *dst = (char *) mvk_malloc(NULL, add_size(len, 1));

	memcpy(dst, src, len);
	dst[len] = '\0';

	return dst;
}

char *mvk_string_replace(const char *str, const char *sub_str1, const char *sub_str2)
{
	REQUIRE(str);
	REQUIRE(sub_str1);
	REQUIRE(sub_str2);

	const size_t len = strlen(sub_str1), diff_len = strlen(sub_str2);
	size_t count = 0;

	if (0 != len)
	{
		for (const char *p = strstr(str, sub_str1); NULL != p; p = strstr(p + len, sub_str1))
			count++;
	}

	if (0 == count)
		return mvk_strdup(NULL, str);

	const size_t str_len = strlen(str);
	size_t new_len = str_len - count * len;

	if (diff_len > (SIZE_MAX - 1 - new_len) / count)
		size_overflow(__FILE__, __LINE__);
	new_len += count * diff_len;

	char *new_str = (char *) mvk_malloc(NULL, new_len + 1), *out = new_str;
	const char *p = str;

	for (const char *hit = strstr(p, sub_str1); NULL != hit; hit = strstr(p, sub_str1))
	{
		memcpy(out, p, (size_t) (hit - p));
		out += hit - p;
		memcpy(out, sub_str2, diff_len);
		out += diff_len;
		p = hit + len;
	}

	strcpy(out, p);

	return new_str;
}

void mvk_replace_string(char **data, size_t l, size_t *r, const char *value)
{
	const size_t sz_data = strlen(*data), sz_block = *r - l + 1, sz_value = strlen(value);

	if (sz_value != sz_block)
	{
		if (sz_value > sz_block)
			*data = (char *) mvk_realloc(*data, add_size(sz_data - sz_block, sz_value) + 1);

		memmove(*data + l + sz_value, *data + l + sz_block, sz_data - l - sz_block + 1);
	}

	memcpy(*data + l, value, sz_value);
	*r = l + sz_value - 1;
}

int mvk_replace_mem_dyn(char **data, size_t *data_alloc, size_t *data_len, size_t offset, size_t sz_to,
                        const char *from, size_t sz_from)
{
	if (sz_to != sz_from)
	{
		const size_t new_len = add_size(*data_len - sz_to, sz_from);

		if (*data_alloc < new_len)
		{
			if (0 == *data_alloc)
				*data_alloc = new_len;

			while (*data_alloc < new_len)
				*data_alloc = double_size(*data_alloc);

			*data = (char *) mvk_realloc(*data, *data_alloc);
		}

		memmove(*data + offset + sz_from, *data + offset + sz_to, *data_len - offset - sz_to);
		*data_len = new_len;
	}

	memcpy(*data + offset, from, sz_from);

	return (int) sz_from - (int) sz_to;
}

int mvk_str_n_in_list(const char *list, const char *value, size_t len, char delimiter)
{
	/* an empty list is one empty item */
	bool more = true;

	while ('\0' != *list)
	{
		/* a zero delimiter would be found at the terminator and step past it */
		const char *end = '\0' != delimiter ? strchr(list, delimiter) : NULL;
		const size_t token_len = NULL != end ? (size_t) (end - list) : strlen(list);

		if (len == token_len && 0 == memcmp(list, value, len))
			return SUCCEED;

		more = NULL != end;
		list += token_len + (more ? 1 : 0);
	}

	/* a delimiter at the end leaves an empty last item */
	if (more && 0 == len)
		return SUCCEED;

	return FAIL;
}

int mvk_str_in_list(const char *list, const char *value, char delimiter)
{
	return mvk_str_n_in_list(list, value, strlen(value), delimiter);
}

int mvk_rtrim(char *str, const char *charlist)
{
	int count = 0;

	if (NULL == str || '\0' == *str)
		return 0;

	for (char *p = str + strlen(str) - 1; p >= str && NULL != strchr(charlist, *p); p--)
	{
		*p = '\0';
		count++;

		if (p == str)
			break;
	}

	return count;
}

void mvk_ltrim(char *str, const char *charlist)
{
	if (NULL == str || '\0' == *str)
		return;

	const size_t skip = strspn(str, charlist);

	if (0 != skip)
		memmove(str, str + skip, strlen(str + skip) + 1);
}

void mvk_lrtrim(char *str, const char *charlist)
{
	mvk_rtrim(str, charlist);
	mvk_ltrim(str, charlist);
}

void mvk_remove_chars(char *str, const char *charlist)
{
	if (NULL == str || NULL == charlist || '\0' == *str || '\0' == *charlist)
		return;

	char *out = str;

	for (const char *in = str; '\0' != *in; in++)
	{
		if (NULL == strchr(charlist, *in))
			*out++ = *in;
	}

	*out = '\0';
}

static bool is_blank(char c)
{
	return ' ' == c || '\t' == c;
}

void mvk_trim_str_list(char *list, char delimiter)
{
	const char *in = list;
	char *out = list;

	while ('\0' != *in)
	{
		while (is_blank(*in))
			in++;

		while ('\0' != *in && delimiter != *in)
			*out++ = *in++;

		while (out > list && is_blank(out[-1]))
			out--;

		if ('\0' != *in)
			*out++ = *in++;
	}

	*out = '\0';
}

void mvk_del_zeros(char *s)
{
	int points = 0;
	size_t len = 0;

	for (; '\0' != s[len]; len++)
	{
		if ('e' == s[len] || 'E' == s[len])
			return;

		if ('.' == s[len] && 1 < ++points)
			return;
	}

	if (0 == points)
		return;

	while (0 < len && '0' == s[len - 1])
		s[--len] = '\0';

	if (0 < len && '.' == s[len - 1])
		s[len - 1] = '\0';
}

static char *utf8_chr_next(char *str)
{
	str++;

	while (0x80 == (*str & 0xc0))
		str++;

	return str;
}

static char *utf8_chr_prev(char *str, char *start)
{
	if (str <= start)
		return NULL;

	do
	{
		str--;
	} while (str > start && 0x80 == (*str & 0xc0));

	return str;
}

/* Whether the character at c is one of the characters of the list. */
static bool strchr_utf8(const char *charlist, const char *c)
{
	const size_t csize = mvk_utf8_char_len(c);

	if (0 == csize)
		return false;

	if (1 == csize)
		return NULL != strchr(charlist, *c);

	for (size_t i = 1; i < csize; i++)
	{
		if (0x80 != (c[i] & 0xc0))
			return false;
	}

	while ('\0' != *charlist)
	{
		const size_t lsize = mvk_utf8_char_len(charlist);

		if (0 == lsize)
		{
			charlist++;
			continue;
		}

		size_t i = 0;

		while (i < lsize && charlist[i] == c[i])
			i++;

		if (i == lsize && lsize == csize)
			return true;

		/* never step over the end of a list that ends inside a character */
		for (i = 0; i < lsize && '\0' != *charlist; i++)
			charlist++;
	}

	return false;
}

void mvk_rtrim_utf8(char *str, const char *charlist)
{
	if (NULL == str || '\0' == *str)
		return;

	char *last = NULL;

	for (char *p = utf8_chr_prev(str + strlen(str), str); NULL != p && strchr_utf8(charlist, p);
	     p = utf8_chr_prev(p, str))
	{
		last = p;
	}

	if (NULL != last)
		*last = '\0';
}

void mvk_ltrim_utf8(char *str, const char *charlist)
{
	if (NULL == str || '\0' == *str)
		return;

	char *p = str;

	/* the terminator would match every list: the walk must end there */
	while ('\0' != *p && strchr_utf8(charlist, p))
		p = utf8_chr_next(p);

	if (p != str)
		memmove(str, p, strlen(p) + 1);
}

char *mvk_str_printable_dyn(const char *text)
{
	size_t len = 0;

	for (const char *p = text; '\0' != *p; p++)
		len += ('\n' == *p || '\r' == *p || '\t' == *p) ? 2 : 1;

	char *out = (char *) mvk_malloc(NULL, len + 1), *o = out;

	for (const char *p = text; '\0' != *p; p++)
	{
		switch (*p)
		{
		case '\n':
			*o++ = '\\';
			*o++ = 'n';
			break;
		case '\r':
			*o++ = '\\';
			*o++ = 'r';
			break;
		case '\t':
			*o++ = '\\';
			*o++ = 't';
			break;
		default:
			*o++ = *p;
		}
	}

	*o = '\0';

	return out;
}

size_t mvk_get_escape_string_len(const char *src, const char *charlist)
{
	size_t len = 0;

	for (; '\0' != *src; src++, len++)
	{
		if (NULL != strchr(charlist, *src))
			len++;
	}

	return len;
}

char *mvk_dyn_escape_string(const char *src, const char *charlist)
{
	const size_t len = mvk_get_escape_string_len(src, charlist);
	char *dst = (char *) mvk_malloc(NULL, add_size(len, 1)), *d = dst;

	for (; '\0' != *src; src++)
	{
		if (NULL != strchr(charlist, *src))
			*d++ = '\\';
		*d++ = *src;
	}

	*d = '\0';

	return dst;
}

int mvk_escape_string(char *dst, size_t size, const char *src, const char *charlist)
{
	if (0 == size)
		return FAIL;

	/* one byte always stays free for the terminator, also on failure */
	size_t room = size - 1;
	char *d = dst;
	int ret = FAIL;

	for (; '\0' != *src; src++)
	{
		if (NULL != strchr(charlist, *src))
		{
			if (0 == room--)
				goto out;
			*d++ = '\\';
		}

		if (0 == room--)
			goto out;
		*d++ = *src;
	}

	ret = SUCCEED;
out:
	*d = '\0';

	return ret;
}

void mvk_strquote_alloc_opt(char **data, size_t *alloc, size_t *offset, const char *text, int option)
{
	size_t needed = 2;

	for (const char *p = text; '\0' != *p; p++)
		needed = add_size(needed, ('"' == *p || (0 != option && '\\' == *p)) ? 2 : 1);

	/* whatever the caller's counters say, a missing block has nothing in it */
	if (NULL == *data)
		*alloc = *offset = 0;

	if (*alloc <= add_size(*offset, needed))
	{
		if (0 == *alloc)
			*alloc = needed;

		while (*alloc <= add_size(*offset, needed))
			*alloc = double_size(*alloc);

		*data = (char *) mvk_realloc(*data, *alloc);
	}

	char *d = *data + *offset;

	*d++ = '"';

	for (const char *p = text; '\0' != *p; p++)
	{
		if ('"' == *p || (0 != option && '\\' == *p))
			*d++ = '\\';
		*d++ = *p;
	}

	*d++ = '"';
	*d = '\0';
	*offset += needed;
}

char *mvk_dyn_escape_shell_single_quote(const char *arg)
{
	size_t len = 0;

	for (const char *p = arg; '\0' != *p; p++)
		len = add_size(len, '\'' == *p ? 4 : 1);

	char *out = (char *) mvk_malloc(NULL, add_size(len, 1)), *o = out;

	for (const char *p = arg; '\0' != *p; p++)
	{
		if ('\'' == *p)
		{
			memcpy(o, "'\\''", 4);
			o += 4;
		}
		else
			*o++ = *p;
	}

	*o = '\0';

	return out;
}

char *mvk_str_linefeed(const char *src, size_t maxline, const char *delim)
{
	REQUIRE(NULL != src);
	REQUIRE(0 < maxline);

	if (NULL == delim)
		delim = "\n";

	const size_t src_size = strlen(src), delim_size = strlen(delim);
	size_t feeds = src_size / maxline;

	if (0 != src_size && 0 == src_size % maxline)
		feeds--;

	if (0 != feeds && delim_size > (SIZE_MAX - 1 - src_size) / feeds)
		size_overflow(__FILE__, __LINE__);

	char *dst = (char *) mvk_malloc(NULL, src_size + feeds * delim_size + 1), *d = dst;
	const char *p = src;

	for (size_t i = 0; i < feeds; i++)
	{
		memcpy(d, p, maxline);
		d += maxline;
		p += maxline;
		memcpy(d, delim, delim_size);
		d += delim_size;
	}

	const size_t left = src_size - (size_t) (p - src);

	memcpy(d, p, left);
	d[left] = '\0';

	return dst;
}

static void mvk_string_split(const char *src, char delimiter, bool last, char **left, char **right)
{
	const char *sep = last ? strrchr(src, delimiter) : strchr(src, delimiter);

	if (NULL == sep)
	{
		*left = mvk_strdup(NULL, src);
		*right = NULL;
		return;
	}

	*left = copy_bytes(src, (size_t) (sep - src));
	*right = mvk_strdup(NULL, sep + 1);
}

void mvk_strsplit_first(const char *src, char delimiter, char **left, char **right)
{
	mvk_string_split(src, delimiter, false, left, right);
}

void mvk_strsplit_last(const char *src, char delimiter, char **left, char **right)
{
	mvk_string_split(src, delimiter, true, left, right);
}

int mvk_str_extract(const char *text, size_t len, char **out)
{
	if (0 == len)
	{
		*out = mvk_strdup(NULL, "");
		return SUCCEED;
	}

	if ('"' != *text)
	{
		*out = copy_bytes(text, len);
		return SUCCEED;
	}

	if (1 == len)
		return FAIL;

	char *buf = (char *) mvk_malloc(NULL, len), *b = buf;
	const size_t last = len - 1;

	for (size_t pos = 1;;)
	{
		const char c = text[pos];

		if ('"' == c)
		{
			if (pos != last)
				goto fail;
			break;
		}

		if (pos == last || '\0' == c)
			goto fail;

		if ('\\' == c)
		{
			if (pos + 1 >= last || ('"' != text[pos + 1] && '\\' != text[pos + 1]))
				goto fail;
			pos++;
		}

		*b++ = text[pos++];
	}

	*b = '\0';
	*out = buf;

	return SUCCEED;
fail:
	mvk_free(buf);

	return FAIL;
}

char *mvk_substr(const char *src, size_t left, size_t right)
{
	if (left > right)
		return mvk_strdup(NULL, "");

	return copy_bytes(src + left, right - left + 1);
}

char *mvk_substr_unquote(const char *src, size_t left, size_t right)
{
	if (left > right)
		return mvk_strdup(NULL, "");

	if ('"' != src[left])
		return mvk_substr(src, left, right);

	/* room for everything after the opening quote up to right, even without a closing one */
	char *str = (char *) mvk_malloc(NULL, right - left + 1), *d = str;

	for (size_t pos = left + 1; pos <= right && '\0' != src[pos] && '"' != src[pos]; pos++)
	{
		if ('\\' != src[pos])
		{
			*d++ = src[pos];
			continue;
		}

		if (pos == right || '\0' == src[pos + 1])
		{
			THIS_SHOULD_NEVER_HAPPEN;
			break;
		}

		pos++;

		if ('"' == src[pos] || '\\' == src[pos])
			*d++ = src[pos];
	}

	*d = '\0';

	return str;
}

char *mvk_strlcat(char *dst, const char *src, size_t size)
{
	const size_t len = strlen(dst);

	if (len + 1 < size)
		mvk_strlcpy(dst + len, src, size - len);

	return dst;
}

size_t mvk_strlcpy_utf8(char *dst, const char *src, size_t size)
{
	if (0 == size)
		return 0;

	const size_t len = mvk_strlen_utf8_nbytes(src, size - 1);

	memcpy(dst, src, len);
	dst[len] = '\0';

	return len;
}

char *mvk_strdcat(char *dest, const char *src)
{
	if (NULL == src)
		return dest;

	if (NULL == dest)
		return mvk_strdup(NULL, src);

	const size_t len_dest = strlen(dest), len_src = strlen(src);

	dest = (char *) mvk_realloc(dest, add_size(len_dest, len_src) + 1);
	memcpy(dest + len_dest, src, len_src + 1);

	return dest;
}

char *mvk_strdcatf(char *dest, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	char *string = mvk_dvsprintf(NULL, f, args);
	va_end(args);

	dest = mvk_strdcat(dest, string);
	mvk_free(string);

	return dest;
}

void mvk_strarr_init(char ***arr)
{
	*arr = (char **) mvk_malloc(*arr, sizeof(char *));
	**arr = NULL;
}

void mvk_strarr_add(char ***arr, const char *entry)
{
	REQUIRE(entry);

	size_t count = 0;

	while (NULL != (*arr)[count])
		count++;

	*arr = (char **) mvk_realloc(*arr, sizeof(char *) * (count + 2));
	(*arr)[count] = mvk_strdup(NULL, entry);
	(*arr)[count + 1] = NULL;
}

void mvk_strarr_free(char ***arr)
{
	if (NULL == *arr)
		return;

	for (char **p = *arr; NULL != *p; p++)
		mvk_free(*p);

	mvk_free(*arr);
}

/* Writes head_chars characters of text, then the ending, into buf; returns text when
 * buf cannot hold them. */
static const char *write_shortened(const char *text, size_t head_chars, const char *ending, size_t ending_len,
                                   char *buf, size_t buf_len)
{
	const size_t head = mvk_strlen_utf8_nchars(text, head_chars);

	if (buf_len < head + ending_len + 1)
		return text;

	mvk_strlcpy_utf8(buf, text, head + 1);
	memcpy(buf + head, ending, ending_len);
	buf[head + ending_len] = '\0';

	return buf;
}

const char *mvk_truncate_itemkey(const char *key, size_t char_max, char *buf, size_t buf_len)
{
	const size_t key_chars = mvk_strlen_utf8(key);

	if (key_chars <= char_max)
		return key;

	const char *bracket = strchr(key, '[');

	if (NULL == bracket)
	{
		if (3 > char_max)
			return key;

		return write_shortened(key, char_max - 3, "...", 3, buf, buf_len);
	}

	if (5 > char_max)
		return key;

	const size_t name_chars = key_chars - mvk_strlen_utf8(bracket);
	const size_t param_chars = key_chars - name_chars;

	if (5 >= param_chars)
	{
		if (char_max < param_chars + 3)
			return key;

		/* the ending is "..." and the whole parameter part */
		const size_t param_len = strlen(bracket);
		const size_t head = mvk_strlen_utf8_nchars(key, char_max - param_chars - 3);

		if (buf_len < head + 3 + param_len + 1)
			return key;

		mvk_strlcpy_utf8(buf, key, head + 1);
		memcpy(buf + head, "...", 3);
		memcpy(buf + head + 3, bracket, param_len + 1);

		return buf;
	}

	if (char_max < name_chars + 5)
	{
		if (8 >= char_max)
			return key;

		return write_shortened(key, char_max - 8, "...[...]", 8, buf, buf_len);
	}

	return write_shortened(key, char_max - 4, "...]", 4, buf, buf_len);
}

const char *mvk_truncate_value(const char *value, size_t char_max, char *buf, size_t buf_len)
{
	if (mvk_strlen_utf8(value) <= char_max || 3 > char_max)
		return value;

	return write_shortened(value, char_max - 3, "...", 3, buf, buf_len);
}

int mvk_is_ascii_string(const char *str)
{
	for (; '\0' != *str; str++)
	{
		if (0 != (*str & 0x80))
			return FAIL;
	}

	return SUCCEED;
}

int mvk_strcmp_null(const char *a, const char *b)
{
	if (NULL == a)
		return NULL == b ? 0 : -1;

	if (NULL == b)
		return 1;

	return strcmp(a, b);
}

/* Compares two digit runs by value without any width limit: leading zeros are
 * skipped, then a longer run is larger, then the digits decide. */
static int compare_digit_runs(const char **s1, const char **s2)
{
	const char *p1 = *s1, *p2 = *s2;

	while ('0' == *p1)
		p1++;
	while ('0' == *p2)
		p2++;

	size_t len1 = 0, len2 = 0;

	while (0 != isdigit((unsigned char) p1[len1]))
		len1++;
	while (0 != isdigit((unsigned char) p2[len2]))
		len2++;

	*s1 = p1 + len1;
	*s2 = p2 + len2;

	if (len1 != len2)
		return len1 < len2 ? -1 : 1;

	const int ret = memcmp(p1, p2, len1);

	return 0 == ret ? 0 : (0 > ret ? -1 : 1);
}

int mvk_strcmp_natural(const char *s1, const char *s2)
{
	while ('\0' != *s1 && '\0' != *s2)
	{
		if (0 != isdigit((unsigned char) *s1) && 0 != isdigit((unsigned char) *s2))
		{
			const int ret = compare_digit_runs(&s1, &s2);

			if (0 != ret)
				return ret;

			if ('\0' == *s1 || '\0' == *s2)
				break;

			continue;
		}

		if (*s1 != *s2)
			return (int) (signed char) *s1 - (int) (signed char) *s2;

		s1++;
		s2++;
	}

	return (int) (signed char) *s1 - (int) (signed char) *s2;
}
