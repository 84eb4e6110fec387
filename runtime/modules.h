/* Loadable modules: shared objects that add item keys with their own handlers. Loads,
 * checks and initialises them once at start-up, registers their keys and keeps their
 * history-write callbacks; never reloads a module while the program runs. */
#ifndef MVK_RUNTIME_MODULES_H
#define MVK_RUNTIME_MODULES_H

#include "metrics/registry.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* the only module interface version this agent speaks */
#define MVK_MODULE_API_VERSION 2

#define MVK_MODULE_OK 0
#define MVK_MODULE_FAIL -1

	/* the agent keeps these callbacks but never calls them, so their arguments are the
	 * module's own matter */
	typedef void (*mvk_history_write_func_t)(void);

	typedef struct
	{
		mvk_history_write_func_t history_float_cb;
		mvk_history_write_func_t history_integer_cb;
		mvk_history_write_func_t history_string_cb;
		mvk_history_write_func_t history_text_cb;
		mvk_history_write_func_t history_log_cb;
	} mvk_history_write_cbs_t;

	typedef int (*mvk_module_api_version_func_t)(void);
	typedef int (*mvk_module_init_func_t)(void);
	typedef mvk_metric_t *(*mvk_module_item_list_func_t)(void);
	typedef void (*mvk_module_item_timeout_func_t)(int timeout);
	typedef mvk_history_write_cbs_t (*mvk_module_history_write_cbs_func_t)(void);
	typedef int (*mvk_module_uninit_func_t)(void);

	typedef struct
	{
		void *lib;
		char *name;
	} mvk_module_t;

	/* one registered history-write callback; an array of them ends with a null module */
	typedef struct
	{
		mvk_module_t *module;
		mvk_history_write_func_t history_write_cb;
	} mvk_history_write_cb_t;

	extern mvk_history_write_cb_t *history_float_cbs;
	extern mvk_history_write_cb_t *history_integer_cbs;
	extern mvk_history_write_cb_t *history_string_cbs;
	extern mvk_history_write_cb_t *history_text_cbs;
	extern mvk_history_write_cb_t *history_log_cbs;

	int mvk_load_modules(const char *path, char **file_names, int timeout, int verbose);
	void mvk_unload_modules(void);

#ifdef __cplusplus
}
#endif

#endif
