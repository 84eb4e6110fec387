/* The process's alias list, newest first, and the mapping of a requested key text to
 * the key that answers it. */
#include "metrics/alias.h"
#include "common/common.h"
#include "common/key.h"

#include <string.h>

namespace
{
mvk_alias_t *alias_list = NULL;

/* the last target built for a "[*]" name; reused by every such lookup */
char *alias_buffer = NULL;
size_t alias_buffer_alloc = 0;

bool ends_in_star(const char *text, size_t len)
{
	return len > 3 && 0 == strcmp(text + len - 3, "[*]");
}
} // namespace

extern "C"
{
	void mvk_add_alias(const char *name, const char *value)
	{
		for (mvk_alias_t *alias = alias_list; NULL != alias; alias = alias->next)
		{
			if (0 == strcmp(alias->name, name))
			{
				mvk_log(LOG_LEVEL_CRIT, "failed to add Alias \"%s\": duplicate name", name);
				exit(EXIT_FAILURE);
			}
		}

		mvk_alias_t *alias = (mvk_alias_t *) mvk_malloc(NULL, sizeof(mvk_alias_t));

		alias->name = mvk_strdup(NULL, name);
		alias->value = mvk_strdup(NULL, value);
		alias->next = alias_list;
		alias_list = alias;

		mvk_log(LOG_LEVEL_DEBUG, "Alias added: \"%s\" -> \"%s\"", name, value);
	}

	const char *mvk_alias_get(const char *orig)
	{
		const char *p = orig;
		const mvk_alias_t *found = NULL;
		size_t value_len, offset = 0;
		const char *bracket;

		if (SUCCEED != mvk_parse_key(&p) || '\0' != *p)
			return orig;

		for (const mvk_alias_t *alias = alias_list; NULL != alias; alias = alias->next)
		{
			if (0 == strcmp(alias->name, orig))
				return alias->value;
		}

		for (const mvk_alias_t *alias = alias_list; NULL != alias; alias = alias->next)
		{
			size_t len = strlen(alias->name);

			/* compare the key name and its opening bracket */
			if (ends_in_star(alias->name, len) && 0 == strncmp(alias->name, orig, len - 2))
			{
				found = alias;
				break;
			}
		}

		if (NULL == found)
			return orig;

		value_len = strlen(found->value);

		if (!ends_in_star(found->value, value_len))
			return found->value;

		bracket = strchr(orig, '[');
		mvk_strncpy_alloc(&alias_buffer, &alias_buffer_alloc, &offset, found->value, value_len - 3);
		mvk_strcpy_alloc(&alias_buffer, &alias_buffer_alloc, &offset, bracket);

		return alias_buffer;
	}

	void mvk_alias_list_free(void)
	{
		while (NULL != alias_list)
		{
			mvk_alias_t *next = alias_list->next;

			mvk_free(alias_list->value);
			mvk_free(alias_list->name);
			mvk_free(alias_list);
			alias_list = next;
		}

		mvk_free(alias_buffer);
		alias_buffer_alloc = 0;
	}

	const mvk_alias_t *mvk_alias_list(void)
	{
		return alias_list;
	}
}
