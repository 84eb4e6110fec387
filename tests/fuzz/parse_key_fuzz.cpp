/* Item keys arrive from servers and configuration files: locating, counting and
 * extracting must stay inside the text whatever it holds, and agree with each other. */
#include "common/common.h"
#include "common/key.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = (char *) mvk_malloc(NULL, size + 1);
	const char *cursor = text;

	memcpy(text, data, size);
	text[size] = '\0';

	if (SUCCEED == mvk_parse_key(&cursor) && '\0' == *cursor && NULL != strchr(text, '['))
	{
		/* a whole key's parameter list is what lies between its first '[' and its end */
		char *list = strchr(text, '[') + 1;

		text[strlen(text) - 1] = '\0';

		int num = mvk_num_param(list);

		for (int i = 1; i <= num + 1; i++)
		{
			mvk_param_type_t type;
			char *value = mvk_get_param_dyn(list, i, &type);
			char small[8];

			if (i <= num && NULL == value)
				abort();
			if (i > num && 0 < num && NULL != value)
				abort();

			if (NULL != value && mvk_get_param(list, i, small, sizeof(small), NULL) == 0 &&
			    0 != strcmp(small, value))
				abort();

			mvk_free(value);
		}
	}
	else
	{
		mvk_num_param(text);

		char *value = mvk_get_param_dyn(text, 1, NULL);

		mvk_free(value);
	}

	char *quoted = mvk_strdup(NULL, text);

	if (SUCCEED == mvk_quote_key_param(&quoted, 2))
	{
		char *back = mvk_get_param_dyn(quoted, 1, NULL);

		if (1 != mvk_num_param(quoted) || NULL == back || 0 != strcmp(back, text))
			abort();
		mvk_free(back);
	}
	mvk_free(quoted);
	mvk_free(text);

	return 0;
}
