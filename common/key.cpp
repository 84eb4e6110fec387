/* The item key syntax: locating a key, counting, extracting, quoting and unquoting its
 * parameters, and the host-name and host:key checks. */
#include "common/key.h"
#include "common/common.h"

#include <string.h>

namespace
{
enum class state_t
{
	new_param,
	quoted,
	unquoted
};

const char *skip_spaces(const char *p)
{
	while (' ' == *p)
		p++;
	return p;
}

/* a comma ends a parameter, and so does a closing bracket inside an array */
bool ends_param(char c, bool in_array)
{
	return ',' == c || (in_array && ']' == c);
}

/* Collects the value of one parameter into a fixed buffer, or only measures it when
 * there is no buffer, so the allocating extractor sizes and copies with one walk. */
struct sink_t
{
	char *buf;
	size_t size;
	size_t len;

	bool put(char c)
	{
		if (nullptr == buf)
		{
			len++;
			return true;
		}

		/* one byte must stay for the terminator */
		if (len + 1 >= size)
			return false;

		buf[len++] = c;
		return true;
	}

	void terminate()
	{
		if (nullptr != buf)
			buf[len] = '\0';
	}
};

/* The extraction walk shared by the fixed and the allocating extractor: 0 on success,
 * 1 on failure, with the buffer (if any) always left terminated. */
int extract_param(const char *p, int n, sink_t *sink, mvk_param_type_t *type)
{
	state_t state = state_t::new_param;
	int idx = 1, depth = 0, ret = 1;

	if (nullptr != type)
		*type = MVK_PARAM_TYPE_NONE;

	if (1 > n || nullptr == p)
		goto out;

	/* characters are kept only while idx is n, and the walk ends once idx passes n */
	for (; '\0' != *p && idx <= n; p++)
	{
		bool keep = (idx == n);

		switch (state)
		{
		case state_t::new_param:
			if (',' == *p)
			{
				if (0 == depth)
					idx++;
				else if (keep && !sink->put(','))
					goto out;
			}
			else if ('"' == *p)
			{
				if (keep && 0 == depth && nullptr != type)
					*type = MVK_PARAM_TYPE_STRING;
				if (keep && 0 != depth && !sink->put('"'))
					goto out;
				state = state_t::quoted;
			}
			else if ('[' == *p)
			{
				if (keep && 0 == depth && nullptr != type)
					*type = MVK_PARAM_TYPE_ARRAY;
				if (keep && 0 != depth && !sink->put('['))
					goto out;
				depth++;
			}
			else if (']' == *p && 0 != depth)
			{
				depth--;
				if (keep && 0 != depth && !sink->put(']'))
					goto out;

				const char *next = skip_spaces(p + 1);

				if ('\0' != *next && !ends_param(*next, 0 != depth))
					goto out;

				/* the separator is read again as the next character */
				p = next - 1;
			}
			else if (' ' != *p)
			{
				if (keep && 0 == depth && nullptr != type)
					*type = MVK_PARAM_TYPE_STRING;
				if (keep && !sink->put(*p))
					goto out;
				state = state_t::unquoted;
			}
			break;
		case state_t::quoted:
			if ('"' == *p)
			{
				if (keep && 0 != depth && !sink->put('"'))
					goto out;

				const char *next = skip_spaces(p + 1);

				if ('\0' != *next && !ends_param(*next, 0 != depth))
					goto out;

				p = next - 1;
				state = state_t::new_param;
				break;
			}

			if ('\\' == *p && '"' == p[1])
			{
				/* inside an array the element keeps its quoting for a later parse */
				if (keep && 0 != depth && !sink->put('\\'))
					goto out;
				p++;
			}

			if (keep && !sink->put(*p))
				goto out;
			break;
		case state_t::unquoted:
			if (ends_param(*p, 0 != depth))
			{
				p--;
				state = state_t::new_param;
			}
			else if (keep && !sink->put(*p))
				goto out;
			break;
		}
	}

	if (state_t::quoted == state || 0 != depth || idx < n)
		goto out;

	ret = 0;
out:
	sink->terminate();
	return ret;
}
} // namespace

extern "C"
{

	int mvk_is_key_char(unsigned char c)
	{
		if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9'))
			return SUCCEED;

		if ('.' == c || '-' == c || '_' == c)
			return SUCCEED;

		return FAIL;
	}

	int mvk_parse_key(const char **cursor)
	{
		const char *p = *cursor;
		state_t state = state_t::new_param;
		bool array = false;

		while (SUCCEED == mvk_is_key_char((unsigned char) *p))
			p++;

		if (p == *cursor)
			return FAIL;

		if ('[' != *p)
		{
			*cursor = p;
			return SUCCEED;
		}

		for (p++; '\0' != *p; p++)
		{
			switch (state)
			{
			case state_t::new_param:
				if ('"' == *p)
				{
					state = state_t::quoted;
				}
				else if ('[' == *p)
				{
					if (array)
						goto fail;
					array = true;
				}
				else if (']' == *p && array)
				{
					array = false;
					p = skip_spaces(p + 1);

					if (']' == *p)
					{
						*cursor = p + 1;
						return SUCCEED;
					}

					if (',' != *p)
						goto fail;
				}
				else if (']' == *p)
				{
					*cursor = p + 1;
					return SUCCEED;
				}
				else if (',' != *p && ' ' != *p)
				{
					state = state_t::unquoted;
				}
				break;
			case state_t::quoted:
				if ('\\' == *p && '"' == p[1])
				{
					p++;
				}
				else if ('"' == *p)
				{
					p = skip_spaces(p + 1);

					if (!array && ']' == *p)
					{
						*cursor = p + 1;
						return SUCCEED;
					}

					if (!ends_param(*p, array))
						goto fail;

					p--;
					state = state_t::new_param;
				}
				break;
			case state_t::unquoted:
				if (ends_param(*p, array))
				{
					p--;
					state = state_t::new_param;
				}
				else if (']' == *p)
				{
					*cursor = p + 1;
					return SUCCEED;
				}
				break;
			}
		}
	fail:
		*cursor = p;
		return FAIL;
	}

	int mvk_num_param(const char *list)
	{
		state_t state = state_t::new_param;
		bool array = false;
		int num = 1;

		if (NULL == list)
			return 0;

		for (const char *p = list; '\0' != *p; p++)
		{
			switch (state)
			{
			case state_t::new_param:
				if (',' == *p)
				{
					if (!array)
						num++;
				}
				else if ('"' == *p)
				{
					state = state_t::quoted;
				}
				else if ('[' == *p)
				{
					if (array)
						return 0;
					array = true;
				}
				else if (']' == *p)
				{
					if (!array)
						return 0;

					array = false;
					p = skip_spaces(p + 1);

					if ('\0' == *p)
						return num;

					if (',' != *p)
						return 0;

					p--;
				}
				else if (' ' != *p)
				{
					state = state_t::unquoted;
				}
				break;
			case state_t::quoted:
				if ('\\' == *p && '"' == p[1])
				{
					p++;
				}
				else if ('"' == *p)
				{
					p = skip_spaces(p + 1);

					/* an array still open at the end is no list */
					if ('\0' == *p)
						return array ? 0 : num;

					if (!ends_param(*p, array))
						return 0;

					p--;
					state = state_t::new_param;
				}
				break;
			case state_t::unquoted:
				if (ends_param(*p, array))
				{
					p--;
					state = state_t::new_param;
				}
				else if (']' == *p)
				{
					return 0;
				}
				break;
			}
		}

		if (state_t::quoted == state || array)
			return 0;

		return num;
	}

	int mvk_get_param(const char *list, int n, char *buf, size_t size, mvk_param_type_t *type)
	{
		if (0 == size)
		{
			if (nullptr != type)
				*type = MVK_PARAM_TYPE_NONE;
			return 1;
		}

		sink_t sink = {buf, size, 0};

		return extract_param(list, n, &sink, type);
	}

	char *mvk_get_param_dyn(const char *list, int n, mvk_param_type_t *type)
	{
		sink_t measure = {nullptr, 0, 0};

		if (0 != extract_param(list, n, &measure, type))
			return NULL;

		char *buf = (char *) mvk_malloc(NULL, measure.len + 1);

		if (0 != mvk_get_param(list, n, buf, measure.len + 1, type))
			THIS_SHOULD_NEVER_HAPPEN;

		return buf;
	}

	/* The parameter list of a whole key lies between its first '[' and its last ']';
	 * returns the ']' or null when the key has no such list. */
	static char *find_key_params(char *key, char **open)
	{
		char *first = strchr(key, '[');
		char *last = strrchr(key, ']');

		if (NULL == first || NULL == last || last < first)
			return NULL;

		*open = first;
		return last;
	}

	int mvk_num_key_param(char *key)
	{
		char *open, *close;

		if (NULL == key || NULL == (close = find_key_params(key, &open)))
			return 0;

		*close = '\0';
		int num = mvk_num_param(open + 1);
		*close = ']';

		return num;
	}

	int mvk_get_key_param(char *key, int n, char *buf, size_t size)
	{
		char *open, *close;

		if (NULL == key || NULL == (close = find_key_params(key, &open)))
			return 1;

		*close = '\0';
		int ret = mvk_get_param(open + 1, n, buf, size, NULL);
		*close = ']';

		return ret;
	}

	int mvk_quote_key_param(char **param, int forced)
	{
		const char *src = *param;
		size_t len = strlen(src), quotes = 0;
		bool needed = ('"' == *src || ' ' == *src || '[' == *src || NULL != strchr(src, ',') ||
		               NULL != strchr(src, ']'));

		if (!needed && 0 == forced)
			return SUCCEED;

		/* a trailing backslash would join the closing quote into an escaped quote and the
		 * string would swallow whatever follows it */
		if (0 != len && '\\' == src[len - 1])
			return (needed || 2 == forced) ? FAIL : SUCCEED;

		for (const char *p = src; '\0' != *p; p++)
		{
			if ('"' == *p)
				quotes++;
		}

		char *quoted = (char *) mvk_malloc(NULL, len + quotes + 3), *dst = quoted;

		*dst++ = '"';
		for (const char *p = src; '\0' != *p; p++)
		{
			if ('"' == *p)
				*dst++ = '\\';
			*dst++ = *p;
		}
		*dst++ = '"';
		*dst = '\0';

		mvk_free(*param);
		*param = quoted;

		return SUCCEED;
	}

	void mvk_unquote_key_param(char *param)
	{
		if ('"' != *param)
			return;

		char *dst = param;

		for (const char *src = param + 1; '\0' != *src; src++)
		{
			if ('\\' == *src && '"' == src[1])
				src++;
			*dst++ = *src;
		}

		/* drops the closing quote; a lone opening quote leaves the empty text */
		if (dst > param)
			dst--;
		*dst = '\0';
	}

	int mvk_is_hostname_char(unsigned char c)
	{
		if (' ' == c)
			return SUCCEED;

		return mvk_is_key_char(c);
	}

	int mvk_parse_host_key(char *text, char **host, char **key)
	{
		char *p;

		if (NULL == text || '\0' == *text)
			return FAIL;

		for (p = text; '\0' != *p && ':' != *p && SUCCEED == mvk_is_hostname_char((unsigned char) *p);
		     p++)
			;

		if (':' == *p)
		{
			*p = '\0';
			*host = mvk_strdup(NULL, text);
			*p = ':';
			*key = mvk_strdup(NULL, p + 1);
		}
		else
			*key = mvk_strdup(NULL, text);

		return SUCCEED;
	}

	void mvk_make_hostname(char *host)
	{
		if (NULL == host)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		for (; '\0' != *host; host++)
		{
			if (FAIL == mvk_is_hostname_char((unsigned char) *host))
				*host = '_';
		}
	}

	int mvk_check_hostname(const char *name, char **error)
	{
		size_t len = 0;

		for (const char *p = name; '\0' != *p; p++, len++)
		{
			if (FAIL == mvk_is_hostname_char((unsigned char) *p))
			{
				if (NULL != error)
					*error =
					    mvk_dsprintf(NULL, "name contains invalid character '%c'", *p);
				return FAIL;
			}
		}

		if (0 == len)
		{
			if (NULL != error)
				*error = mvk_dsprintf(NULL, "name is empty");
			return FAIL;
		}

		if (MVK_MAX_HOSTNAME_LEN < len)
		{
			if (NULL != error)
				*error = mvk_dsprintf(NULL, "name is too long (max %d characters)",
				                      MVK_MAX_HOSTNAME_LEN);
			return FAIL;
		}

		return SUCCEED;
	}
}
