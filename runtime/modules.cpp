#include "runtime/modules.h"

#include "common/codes.h"
#include "common/common.h"
#include "common/vector.h"

#include <dlfcn.h>
#include <string.h>

#define MVK_MODULE_PATH_MAX 2048
#define MVK_MODULE_ERROR_MAX 2048

mvk_history_write_cb_t *history_float_cbs = NULL;
mvk_history_write_cb_t *history_integer_cbs = NULL;
mvk_history_write_cb_t *history_string_cbs = NULL;
mvk_history_write_cb_t *history_text_cbs = NULL;
mvk_history_write_cb_t *history_log_cbs = NULL;

static mvk_vector_ptr_t modules;
static int modules_created = 0;

/* the loader leaves no text when a failure has none to give */
static const char *loader_error(void)
{
	const char *error = dlerror();

	return NULL == error ? "" : error;
}

static void history_cbs_append(mvk_history_write_cb_t **cbs, mvk_module_t *module,
                               mvk_history_write_func_t cb)
{
	size_t num = 0;

	if (NULL == cb)
		return;

	if (NULL != *cbs)
	{
		while (NULL != (*cbs)[num].module)
			num++;
	}

	*cbs = (mvk_history_write_cb_t *) mvk_realloc(*cbs, sizeof(mvk_history_write_cb_t) * (num + 2));
	(*cbs)[num].module = module;
	(*cbs)[num].history_write_cb = cb;
	(*cbs)[num + 1].module = NULL;
	(*cbs)[num + 1].history_write_cb = NULL;
}

/* A module may hand out a table in read-only memory, so the flags are rewritten on a
 * copy; the registry keeps its own copies of the texts and only the handler points into
 * the module. */
static int register_module_items(const mvk_metric_t *metrics, char *error, size_t max_error_len)
{
	mvk_metric_t *copy;
	size_t num = 0, i;
	int ret = SUCCEED;

	while (NULL != metrics[num].key)
		num++;

	if (0 == num)
		return SUCCEED;

	copy = (mvk_metric_t *) mvk_malloc(NULL, sizeof(mvk_metric_t) * num);
	memcpy(copy, metrics, sizeof(mvk_metric_t) * num);

	for (i = 0; i < num; i++)
	{
		copy[i].flags &= METRIC_FLAG_PARAMS;
		copy[i].flags |= METRIC_FLAG_MODULE;

		if (SUCCEED != mvk_add_metric(&copy[i], error, max_error_len))
		{
			ret = FAIL;
			break;
		}
	}

	mvk_free(copy);

	return ret;
}

static int is_loaded(void *lib)
{
	for (int i = 0; i < modules.values_num; i++)
	{
		if (((mvk_module_t *) modules.values[i])->lib == lib)
			return SUCCEED;
	}

	return FAIL;
}

static int load_module(const char *path, const char *name, int timeout)
{
	char filename[MVK_MODULE_PATH_MAX], error[MVK_MODULE_ERROR_MAX];
	void *lib;
	mvk_module_api_version_func_t func_version;
	mvk_module_init_func_t func_init;
	mvk_module_item_list_func_t func_list;
	mvk_module_item_timeout_func_t func_timeout;
	mvk_module_history_write_cbs_func_t func_history_write_cbs;
	mvk_module_t *module;
	int version;

	if ('/' == *name || NULL == path)
		mvk_strlcpy(filename, name, sizeof(filename));
	else
		mvk_snprintf(filename, sizeof(filename), "%s/%s", path, name);

	mvk_log(LOG_LEVEL_DEBUG, "loading module \"%s\"", filename);

	if (NULL == (lib = dlopen(filename, RTLD_NOW)))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot load module \"%s\": %s", name, loader_error());
		return FAIL;
	}

	if (SUCCEED == is_loaded(lib))
	{
		/* the loader counted this open as a new reference: give it back */
		dlclose(lib);
		mvk_log(LOG_LEVEL_DEBUG, "module \"%s\" has already been loaded", name);
		return SUCCEED;
	}

	if (NULL == (func_version = (mvk_module_api_version_func_t) dlsym(lib, "mvk_module_api_version")))
	{
		mvk_log(LOG_LEVEL_CRIT,
		        "cannot find \"mvk_module_api_version()\" function in module \"%s\": %s", name,
		        loader_error());
		goto fail;
	}

	if (MVK_MODULE_API_VERSION != (version = func_version()))
	{
		mvk_log(LOG_LEVEL_CRIT, "unsupported module \"%s\" version: %d", name, version);
		goto fail;
	}

	if (NULL == (func_init = (mvk_module_init_func_t) dlsym(lib, "mvk_module_init")))
	{
		mvk_log(LOG_LEVEL_DEBUG, "cannot find \"mvk_module_init()\" function in module \"%s\": %s",
		        name, loader_error());
	}
	else if (MVK_MODULE_OK != func_init())
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot initialize module \"%s\"", name);
		goto fail;
	}

	if (NULL == (func_list = (mvk_module_item_list_func_t) dlsym(lib, "mvk_module_item_list")))
	{
		mvk_log(LOG_LEVEL_DEBUG,
		        "cannot find \"mvk_module_item_list()\" function in module \"%s\": %s", name,
		        loader_error());
	}
	else
	{
		const mvk_metric_t *metrics = func_list();

		if (NULL != metrics && SUCCEED != register_module_items(metrics, error, sizeof(error)))
		{
			mvk_log(LOG_LEVEL_CRIT, "cannot load module \"%s\": %s", name, error);
			goto fail;
		}

		if (NULL ==
		    (func_timeout = (mvk_module_item_timeout_func_t) dlsym(lib, "mvk_module_item_timeout")))
		{
			mvk_log(LOG_LEVEL_DEBUG,
			        "cannot find \"mvk_module_item_timeout()\" function in module \"%s\": %s",
			        name, loader_error());
		}
		else
			func_timeout(timeout);
	}

	module = (mvk_module_t *) mvk_malloc(NULL, sizeof(mvk_module_t));
	module->lib = lib;
	module->name = mvk_strdup(NULL, name);
	mvk_vector_ptr_append(&modules, module);

	if (NULL == (func_history_write_cbs =
	                 (mvk_module_history_write_cbs_func_t) dlsym(lib, "mvk_module_history_write_cbs")))
	{
		mvk_log(LOG_LEVEL_DEBUG,
		        "cannot find \"mvk_module_history_write_cbs()\" function in module \"%s\": %s", name,
		        loader_error());
	}
	else
	{
		mvk_history_write_cbs_t cbs = func_history_write_cbs();

		history_cbs_append(&history_float_cbs, module, cbs.history_float_cb);
		history_cbs_append(&history_integer_cbs, module, cbs.history_integer_cb);
		history_cbs_append(&history_string_cbs, module, cbs.history_string_cb);
		history_cbs_append(&history_text_cbs, module, cbs.history_text_cb);
		history_cbs_append(&history_log_cbs, module, cbs.history_log_cb);
	}

	return SUCCEED;
fail:
	dlclose(lib);

	return FAIL;
}

int mvk_load_modules(const char *path, char **file_names, int timeout, int verbose)
{
	char *names = NULL;
	size_t names_alloc = 0, names_offset = 0;
	int ret = SUCCEED;

	mvk_log(LOG_LEVEL_DEBUG, "In %s()", __func__);

	if (0 == modules_created)
	{
		mvk_vector_ptr_create(&modules);
		modules_created = 1;
	}

	for (char **name = file_names; NULL != name && NULL != *name; name++)
	{
		int loaded_num = modules.values_num;

		if (SUCCEED != (ret = load_module(path, *name, timeout)))
			break;

		/* a module named twice is listed once, as it is loaded once */
		if (loaded_num != modules.values_num)
		{
			if (0 != names_offset)
				mvk_strcpy_alloc(&names, &names_alloc, &names_offset, ", ");

			mvk_strcpy_alloc(&names, &names_alloc, &names_offset, *name);
		}
	}

	if (SUCCEED == ret && 0 != verbose && NULL != names)
		mvk_log(LOG_LEVEL_WARNING, "loaded modules: %s", names);

	mvk_free(names);

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

static void unload_module(mvk_module_t *module)
{
	mvk_module_uninit_func_t func_uninit;

	if (NULL == (func_uninit = (mvk_module_uninit_func_t) dlsym(module->lib, "mvk_module_uninit")))
	{
		mvk_log(LOG_LEVEL_DEBUG, "cannot find \"mvk_module_uninit()\" function in module \"%s\": %s",
		        module->name, loader_error());
	}
	else if (MVK_MODULE_OK != func_uninit())
		mvk_log(LOG_LEVEL_WARNING, "uninitialization of module \"%s\" failed", module->name);

	dlclose(module->lib);
	mvk_free(module->name);
	mvk_free(module);
}

void mvk_unload_modules(void)
{
	mvk_log(LOG_LEVEL_DEBUG, "In %s()", __func__);

	mvk_free(history_float_cbs);
	mvk_free(history_integer_cbs);
	mvk_free(history_string_cbs);
	mvk_free(history_text_cbs);
	mvk_free(history_log_cbs);

	if (0 != modules_created)
	{
		for (int i = 0; i < modules.values_num; i++)
			unload_module((mvk_module_t *) modules.values[i]);

		mvk_vector_ptr_destroy(&modules);
		modules_created = 0;
	}

	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}
