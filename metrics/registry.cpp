/* The main and the local metric registry: heap arrays of rows ended by a null key,
 * appended to with duplicate checks, copied, cut back and restored for a reload. */
#include "metrics/registry.h"

#include "common/common.h"
#include "metrics/key_access.h"
#include "metrics/tables.h"

#include <string.h>

/* the main registry, null until the first row is added or the tables are built */
static mvk_metric_t *commands = NULL;
/* rows that only the agent's own checks may reach */
static mvk_metric_t *commands_local = NULL;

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

int add_metric_local(const mvk_metric_t *metric, char *error, size_t max_error_len)
{
	return add_to_metrics(&commands_local, metric, error, max_error_len);
}

static void add_table(mvk_metric_t **metrics, const mvk_metric_t *table, size_t rows)
{
	char error[2048];

	for (size_t i = 0; i < rows && NULL != table[i].key; i++)
	{
		if (SUCCEED != add_to_metrics(metrics, &table[i], error, sizeof(error)))
		{
			mvk_log(LOG_LEVEL_CRIT, "cannot add item key: %s", error);
			exit(EXIT_FAILURE);
		}
	}
}

void mvk_init_metrics(void)
{
	mvk_init_key_access_rules();

	commands = (mvk_metric_t *) mvk_calloc(NULL, 1, sizeof(mvk_metric_t));
	commands_local = (mvk_metric_t *) mvk_calloc(NULL, 1, sizeof(mvk_metric_t));

	add_table(&commands, get_parameters_agent(), SIZE_MAX);
	add_table(&commands, get_parameters_common(), SIZE_MAX);
	add_table(&commands_local, get_parameters_common_local(), SIZE_MAX);
	add_table(&commands, get_parameters_common_http(), SIZE_MAX);
	add_table(&commands, get_parameters_specific(), SIZE_MAX);
	add_table(&commands, get_parameters_simple(), SIZE_MAX);
	add_table(&commands, get_parameter_hostname(), 1);
}

void mvk_free_metrics(void)
{
	mvk_free_metrics_ext(&commands);
	mvk_free_metrics_ext(&commands_local);
	mvk_free_key_access_rules();
}

const mvk_metric_t *mvk_get_metrics(void)
{
	return commands;
}

const mvk_metric_t *mvk_get_metrics_local(void)
{
	return commands_local;
}

void mvk_set_metrics(mvk_metric_t *metrics)
{
	mvk_free_metrics_ext(&commands);
	commands = metrics;
}

void mvk_remove_user_parameters(void)
{
	int first = -1, i = 0;

	if (NULL == commands)
		return;

	for (; NULL != commands[i].key; i++)
	{
		if (0 == (commands[i].flags & METRIC_FLAG_USERPARAM))
			continue;

		mvk_free(commands[i].key);
		mvk_free(commands[i].test_param);

		if (-1 == first)
			first = i;
	}

	if (-1 == first)
		return;

	if (0 == first)
	{
		mvk_free(commands);
		return;
	}

	commands = (mvk_metric_t *) mvk_realloc(commands, sizeof(mvk_metric_t) * (size_t) (first + 1));
	memset(&commands[first], 0, sizeof(mvk_metric_t));
}
