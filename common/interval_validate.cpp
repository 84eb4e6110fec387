#include "common/interval_validate.h"

#include "common/common.h"
#include "common/interval.h"
#include "common/macro.h"
#include "common/time.h"

#include <string.h>

/* the length of a user macro at p that is followed by the character next, or by the end of
 * the text when next is ';', else 0 */
static size_t macro_at(const char *p, char next_char)
{
	int macro_end, context_start, context_end;

	if ('{' != p[0] || '$' != p[1] ||
	    SUCCEED != mvk_user_macro_parse(p, &macro_end, &context_start, &context_end, NULL))
		return 0;

	char next = p[macro_end + 1];

	if (next != next_char && !('\0' == next && ';' == next_char))
		return 0;

	return (size_t) macro_end + 1;
}

/* Checks one custom part with the update interval parser itself, behind a simple delay
 * of 1; a flexible part is checked as "1/period", a scheduling part as it is. */
static int custom_part_valid(const char *prefix, const char *part, size_t len, int scheduling)
{
	size_t prefix_len = strlen(prefix);
	char *text = (char *) mvk_malloc(NULL, prefix_len + len + 1);
	mvk_custom_interval_t *custom = NULL;
	int simple, ret;

	memcpy(text, prefix, prefix_len);
	memcpy(text + prefix_len, part, len);
	text[prefix_len + len] = '\0';

	if (SUCCEED == (ret = mvk_interval_preproc(text, &simple, &custom, NULL)))
	{
		if ((NULL != custom->scheduling) != (0 != scheduling))
			ret = FAIL;
		mvk_custom_interval_free(custom);
	}

	mvk_free(text);

	return ret;
}

int mvk_validate_interval(const char *delay, char **error)
{
	const char *end = strchr(delay, ';');
	size_t len = NULL != end ? (size_t) (end - delay) : strlen(delay);
	int simple = 0, custom = 0;

	if (0 != macro_at(delay, ';'))
	{
		simple = 1;
	}
	else if (SUCCEED != mvk_is_time_suffix(delay, &simple, (int) len))
	{
		*error = mvk_dsprintf(*error, "Invalid update interval \"%.*s\".", (int) len, delay);
		return FAIL;
	}

	for (const char *part = end; NULL != part; part = end)
	{
		part++;
		end = strchr(part, ';');
		len = NULL != end ? (size_t) (end - part) : strlen(part);
		custom = 1;

		const char *slash = (const char *) memchr(part, '/', len);
		size_t delay_len = macro_at(part, '/');
		int value = 1;

		if (0 == delay_len && NULL != slash &&
		    SUCCEED == mvk_is_time_suffix(part, &value, (int) (slash - part)))
			delay_len = (size_t) (slash - part);

		if (0 != delay_len)
		{
			const char *period = part + delay_len + 1;
			size_t period_len = len - delay_len - 1;

			if (0 == value && 0 == simple)
			{
				*error = mvk_dsprintf(*error, "Invalid flexible interval \"%.*s\".",
				                      (int) delay_len, part);
				return FAIL;
			}

			if (0 == macro_at(period, ';') &&
			    SUCCEED != custom_part_valid("1;1/", period, period_len, 0))
			{
				*error = mvk_dsprintf(*error, "Invalid flexible period \"%.*s\".",
				                      (int) period_len, period);
				return FAIL;
			}
		}
		else if (0 == macro_at(part, ';') && SUCCEED != custom_part_valid("1;", part, len, 1))
		{
			*error = mvk_dsprintf(*error, "Invalid custom interval \"%.*s\".", (int) len, part);
			return FAIL;
		}
	}

	if ((0 == custom && 0 == simple) || MVK_MAX_SIMPLE_DELAY < simple)
	{
		*error = mvk_dsprintf(*error, "Invalid update interval \"%d\"", simple);
		return FAIL;
	}

	return SUCCEED;
}
