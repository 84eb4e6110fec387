#include "metrics/registry.h"

#include "common/common.h"

#include <string.h>

/* the main registry, null until the first row is added or the tables are built */
static mvk_metric_t *commands = NULL;

static int add_to_metrics(mvk_metric_t **metrics, const mvk_metric_t *metric, char *error,
                          size_t max_error_len)
{
	int i = 0;

	if (NULL == *metrics)
		*metrics = (mvk_metric_t *) mvk_calloc(NULL, 1, sizeof(mvk_metric_t));

	for (; NULL != (*metrics)[i].key; i++)
	{
		if (0 == strcmp((*metrics)[i].key, metric->key))
		{
			mvk_snprintf(error, max_error_len, "key \"%s\" already exists", metric->key);
			return FAIL;
		}
	}

	(*metrics)[i].key = mvk_strdup(NULL, metric->key);
	(*metrics)[i].flags = metric->flags;
	(*metrics)[i].function = metric->function;
	(*metrics)[i].test_param = (NULL == metric->test_param ? NULL : mvk_strdup(NULL, metric->test_param));

	*metrics = (mvk_metric_t *) mvk_realloc(*metrics, sizeof(mvk_metric_t) * (size_t) (i + 2));
	memset(&(*metrics)[i + 1], 0, sizeof(mvk_metric_t));

	return SUCCEED;
}

int mvk_add_metric(const mvk_metric_t *metric, char *error, size_t max_error_len)
{
	return add_to_metrics(&commands, metric, error, max_error_len);
}

void mvk_get_metrics_copy(mvk_metric_t **metrics)
{
	size_t i, num = 0;

	if (NULL == commands)
	{
		*metrics = NULL;
		return;
	}

	while (NULL != commands[num].key)
		num++;

	*metrics = (mvk_metric_t *) mvk_malloc(NULL, sizeof(mvk_metric_t) * (num + 1));

	for (i = 0; i < num; i++)
	{
		(*metrics)[i].key = mvk_strdup(NULL, commands[i].key);
		(*metrics)[i].flags = commands[i].flags;
		(*metrics)[i].function = commands[i].function;
		(*metrics)[i].test_param =
		    (NULL == commands[i].test_param ? NULL : mvk_strdup(NULL, commands[i].test_param));
	}

	memset(&(*metrics)[num], 0, sizeof(mvk_metric_t));
}

void mvk_free_metrics_ext(mvk_metric_t **metrics)
{
	if (NULL == *metrics)
		return;

	for (mvk_metric_t *row = *metrics; NULL != row->key; row++)
	{
		mvk_free(row->key);
		mvk_free(row->test_param);
	}

	mvk_free(*metrics);
}
