/* The vfs.dir keys. The walk keeps a stack of directories still to be listed and lists
 * one directory at a time, so memory holds only the pending paths; entries are examined
 * with lstat and never followed through symbolic links. */
#include "metrics/dir.h"
#include "common/common.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/vector.h"
#include "json/writer.h"
#include "metrics/file.h"
#include "metrics/threaded.h"
#include "regexp/regexp.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

namespace
{
constexpr uint64_t default_max_size = 0x7fffffffffffffffull;
constexpr time_t default_max_time = 0x7fffffff;
constexpr int unlimited_depth = -1;

/* what both walks are given after their parameters were checked */
struct walk_parameters
{
	mvk_regexp_t *regex_incl = NULL;
	mvk_regexp_t *regex_excl = NULL;
	mvk_regexp_t *regex_excl_dir = NULL;
	int max_depth = unlimited_depth;
	char *dir = NULL;
	struct stat status;
};

/* the filters that count and get add */
struct count_parameters
{
	int types;
	uint64_t min_size = 0;
	uint64_t max_size = default_max_size;
	time_t min_time = 0;
	time_t max_time = default_max_time;
};

int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return FAIL;
}

bool is_empty(const char *param)
{
	return NULL == param || '\0' == *param;
}

void regex_incl_excl_free(walk_parameters *params)
{
	if (NULL != params->regex_incl)
		mvk_regexp_free(params->regex_incl);
	if (NULL != params->regex_excl)
		mvk_regexp_free(params->regex_excl);
	if (NULL != params->regex_excl_dir)
		mvk_regexp_free(params->regex_excl_dir);

	mvk_free(params->dir);
}

void list_item_free(mvk_dir_list_item_t *item)
{
	mvk_free(item->path);
	mvk_free(item);
}

void list_vector_destroy(mvk_vector_ptr_t *list)
{
	for (int i = 0; i < list->values_num; i++)
		list_item_free((mvk_dir_list_item_t *) list->values[i]);

	mvk_vector_ptr_destroy(list);
}

void descriptors_vector_destroy(mvk_vector_ptr_t *descriptors)
{
	mvk_vector_ptr_clear_ext(descriptors, mvk_ptr_free);
	mvk_vector_ptr_destroy(descriptors);
}

int compare_descriptors(const void *file_a, const void *file_b)
{
	const mvk_dir_descriptor_t *a = *(const mvk_dir_descriptor_t *const *) file_a;
	const mvk_dir_descriptor_t *b = *(const mvk_dir_descriptor_t *const *) file_b;

	return a->st_ino == b->st_ino && a->st_dev == b->st_dev ? 0 : 1;
}

int prepare_mode_parameter(const mvk_agent_request_t *request, mvk_agent_result_t *result, int *mode)
{
	const char *param = get_rparam(request, 3);

	if (is_empty(param) || 0 == strcmp(param, "apparent"))
		*mode = 0;
	else if (0 == strcmp(param, "disk"))
		*mode = 1;
	else
		return fail(result, "Invalid fourth parameter.");

	return SUCCEED;
}

/* an absent or empty size keeps the default */
int parse_size_parameter(const char *text, const char *name, mvk_agent_result_t *result, uint64_t *size)
{
	if (is_empty(text))
		return SUCCEED;

	if (SUCCEED != mvk_str2uint64(text, "KMGT", size))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Invalid %s size \"%s\".", name, text));
		return FAIL;
	}

	return SUCCEED;
}

/* an age turns into a modification time limit counted back from now */
int parse_age_parameter(const char *text, const char *name, mvk_agent_result_t *result, time_t *limit)
{
	uint64_t seconds;

	if (is_empty(text))
		return SUCCEED;

	if (SUCCEED != mvk_str2uint64(text, "smhdw", &seconds))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Invalid %s age \"%s\".", name, text));
		return FAIL;
	}

	if ((uint64_t) INT64_MAX < seconds)
		seconds = (uint64_t) INT64_MAX;

	*limit = time(NULL) - (time_t) seconds;

	return SUCCEED;
}

int prepare_count_parameters(const mvk_agent_request_t *request, mvk_agent_result_t *result,
                             count_parameters *params)
{
	int types_incl, types_excl;

	if (FAIL == (types_incl = mvk_etypes_to_mask(get_rparam(request, 3), result)) ||
	    FAIL == (types_excl = mvk_etypes_to_mask(get_rparam(request, 4), result)))
	{
		return FAIL;
	}

	if (0 == types_incl)
		types_incl = MVK_FT_ALLMASK;

	params->types = ~types_excl & MVK_FT_ALLMASK & types_incl;

	if (SUCCEED != parse_size_parameter(get_rparam(request, 6), "minimum", result, &params->min_size) ||
	    SUCCEED != parse_size_parameter(get_rparam(request, 7), "maximum", result, &params->max_size))
	{
		return FAIL;
	}

	/* the minimum age bounds the latest modification time, the maximum age the earliest */
	if (SUCCEED != parse_age_parameter(get_rparam(request, 8), "minimum", result, &params->max_time) ||
	    SUCCEED != parse_age_parameter(get_rparam(request, 9), "maximum", result, &params->min_time))
	{
		return FAIL;
	}

	return SUCCEED;
}

int compile_parameter(const char *pattern, const char *ordinal, mvk_agent_result_t *result,
                      mvk_regexp_t **regexp)
{
	char *error = NULL;

	if (is_empty(pattern))
		return SUCCEED;

	if (SUCCEED != mvk_regexp_compile(pattern, regexp, &error))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Invalid regular expression in %s parameter: %s",
		                                    ordinal, NULL != error ? error : ""));
		mvk_free(error);
		*regexp = NULL;
		return FAIL;
	}

	return SUCCEED;
}

int prepare_common_parameters(const mvk_agent_request_t *request, mvk_agent_result_t *result,
                              walk_parameters *params, int depth_param, int excl_dir_param, int param_count)
{
	static constexpr const char *ordinals[] = {"first",   "second", "third", "fourth", "fifth",   "sixth",
	                                           "seventh", "eighth", "ninth", "tenth",  "eleventh"};
	const char *dir = get_rparam(request, 0), *depth = get_rparam(request, depth_param);
	size_t len;

	if (param_count < request->nparam)
		return fail(result, "Too many parameters.");

	if (is_empty(dir))
		return fail(result, "Invalid first parameter.");

	if (SUCCEED != compile_parameter(get_rparam(request, 1), "second", result, &params->regex_incl) ||
	    SUCCEED != compile_parameter(get_rparam(request, 2), "third", result, &params->regex_excl) ||
	    SUCCEED != compile_parameter(get_rparam(request, excl_dir_param), ordinals[excl_dir_param],
	                                 result, &params->regex_excl_dir))
	{
		return FAIL;
	}

	if (is_empty(depth) || 0 == strcmp(depth, "-1"))
		params->max_depth = unlimited_depth;
	else if (SUCCEED !=
	         mvk_is_uint_n_range(depth, SIZE_MAX, &params->max_depth, sizeof(int), 0, INT32_MAX))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Invalid %s parameter.", ordinals[depth_param]));
		return FAIL;
	}

	params->dir = mvk_strdup(NULL, dir);

	/* "/var/log/" is /var/log; a drive root such as "C:\" keeps its separator, and the
	 * first character always stays, so that "//" still names the root */
	if (1 < (len = strlen(params->dir)) && ':' != params->dir[len - 2])
	{
		while (1 < len && NULL != strchr("/\\", params->dir[len - 1]))
			params->dir[--len] = '\0';
	}

	if (0 != lstat(params->dir, &params->status))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "Cannot obtain directory information: %s",
		                                    mvk_strerror(errno)));
		return FAIL;
	}

	if (!S_ISDIR(params->status.st_mode))
		return fail(result, "First parameter is not a directory.");

	return SUCCEED;
}

bool filename_matches(const char *name, const mvk_regexp_t *regex_incl, const mvk_regexp_t *regex_excl)
{
	return (NULL == regex_incl || SUCCEED == mvk_regexp_match_precompiled(name, regex_incl)) &&
	       (NULL == regex_excl || SUCCEED != mvk_regexp_match_precompiled(name, regex_excl));
}

/* takes over path unless the depth limit refuses it; the caller frees a refused path */
int queue_directory(mvk_vector_ptr_t *list, char *path, int depth, int max_depth)
{
	mvk_dir_list_item_t *item;

	if (unlimited_depth != max_depth && depth >= max_depth)
		return FAIL;

	item = (mvk_dir_list_item_t *) mvk_malloc(NULL, sizeof(mvk_dir_list_item_t));
	item->depth = depth + 1;
	item->path = path;
	mvk_vector_ptr_append(list, item);

	return SUCCEED;
}

/* the entry path relative to the root, without the separator after the root */
const char *relative_path(const char *path, size_t root_len)
{
	path += root_len;

	return '/' == *path ? path + 1 : path;
}

/* Walks the tree below params->dir and offers every entry that is not in an excluded
 * directory to visit(path, name, status); join_root_plain joins "%s%s" below "/" */
template <typename V>
int walk(const char *function, const walk_parameters *params, bool join_root_plain,
         mvk_agent_result_t *result, V visit)
{
	mvk_vector_ptr_t list;
	size_t root_len = strlen(params->dir);
	int ret = SUCCEED;

	mvk_vector_ptr_create(&list);
	queue_directory(&list, mvk_strdup(NULL, params->dir), -1, params->max_depth);

	while (0 < list.values_num)
	{
		mvk_dir_list_item_t *item = (mvk_dir_list_item_t *) list.values[list.values_num - 1];
		struct dirent *entry;
		DIR *directory;

		mvk_vector_ptr_remove_noorder(&list, list.values_num - 1);

		if (NULL == (directory = opendir(item->path)))
		{
			if (0 == item->depth)
			{
				fail(result, "Cannot obtain directory listing.");
				list_item_free(item);
				ret = FAIL;
				break;
			}

			mvk_log(LOG_LEVEL_DEBUG, "%s() cannot open directory listing '%s': %s", function,
			        item->path, mvk_strerror(errno));
			list_item_free(item);
			continue;
		}

		while (NULL != (entry = readdir(directory)))
		{
			struct stat status;
			char *path;

			if (0 == strcmp(entry->d_name, ".") || 0 == strcmp(entry->d_name, ".."))
				continue;

			if (join_root_plain && 0 == strcmp(item->path, "/"))
				path = mvk_dsprintf(NULL, "%s%s", item->path, entry->d_name);
			else
				path = mvk_dsprintf(NULL, "%s/%s", item->path, entry->d_name);

			if (0 != lstat(path, &status))
			{
				mvk_log(LOG_LEVEL_DEBUG, "%s() cannot process directory entry '%s': %s",
				        function, path, mvk_strerror(errno));
				mvk_free(path);
				continue;
			}

			/* an excluded directory is neither counted nor listed nor descended into */
			if (NULL != params->regex_excl_dir && S_ISDIR(status.st_mode) &&
			    SUCCEED == mvk_regexp_match_precompiled(relative_path(path, root_len),
			                                            params->regex_excl_dir))
			{
				mvk_free(path);
				continue;
			}

			visit(path, entry->d_name, &status);

			if (!S_ISDIR(status.st_mode) ||
			    SUCCEED != queue_directory(&list, path, item->depth, params->max_depth))
			{
				mvk_free(path);
			}
		}

		closedir(directory);
		list_item_free(item);
	}

	list_vector_destroy(&list);

	return ret;
}

uint64_t entry_size(const struct stat *status, int mode)
{
	return 0 == mode ? (uint64_t) status->st_size : (uint64_t) status->st_blocks * 512;
}

/* true the first time a file with several hard links is met */
bool first_link(mvk_vector_ptr_t *descriptors, const struct stat *status)
{
	mvk_dir_descriptor_t key = {(uint64_t) status->st_dev, (uint64_t) status->st_ino}, *found;

	if (FAIL != mvk_vector_ptr_search(descriptors, &key, compare_descriptors))
		return false;

	found = (mvk_dir_descriptor_t *) mvk_malloc(NULL, sizeof(mvk_dir_descriptor_t));
	*found = key;
	mvk_vector_ptr_append(descriptors, found);

	return true;
}

int vfs_dir_info(mvk_agent_request_t *request, mvk_agent_result_t *result, int count_flag)
{
	walk_parameters params;
	count_parameters filters;
	uint64_t count = 0;
	mvk_json_t j;
	int ret = SYSINFO_RET_FAIL;

	if (SUCCEED != prepare_count_parameters(request, result, &filters) ||
	    SUCCEED != prepare_common_parameters(request, result, &params, 5, 10, 11))
	{
		goto out;
	}

	if (0 == count_flag)
		mvk_json_initarray(&j, MVK_JSON_STAT_BUF_LEN);

	if (SUCCEED ==
	    walk("vfs_dir_info", &params, true, result,
	         [&](const char *path, const char *name, const struct stat *status)
	         {
		         if (!filename_matches(name, params.regex_incl, params.regex_excl) ||
		             0 == (filters.types & mvk_file_type_bit(status->st_mode)) ||
		             filters.min_size > (uint64_t) status->st_size ||
		             filters.max_size < (uint64_t) status->st_size ||
		             filters.min_time > status->st_mtime || filters.max_time < status->st_mtime)
		         {
			         return;
		         }

		         if (0 != count_flag)
		         {
			         count++;
			         return;
		         }

		         char *error = NULL;

		         if (SUCCEED != mvk_vfs_file_info(path, &j, 1, &error))
		         {
			         mvk_log(LOG_LEVEL_DEBUG, "%s() cannot process directory entry '%s': %s",
			                 "vfs_dir_info", path, error);
			         mvk_free(error);
		         }
	         }))
	{
		if (0 != count_flag)
			SET_UI64_RESULT(result, count);
		else
			SET_STR_RESULT(result, mvk_strdup(NULL, j.buffer));

		ret = SYSINFO_RET_OK;
	}

	if (0 == count_flag)
		mvk_json_free(&j);
out:
	regex_incl_excl_free(&params);

	return ret;
}
} // namespace

extern "C"
{
	int vfs_dir_size_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		walk_parameters params;
		mvk_vector_ptr_t descriptors;
		uint64_t size = 0;
		int mode, ret = SYSINFO_RET_FAIL;

		mvk_vector_ptr_create(&descriptors);

		if (SUCCEED != prepare_mode_parameter(request, result, &mode) ||
		    SUCCEED != prepare_common_parameters(request, result, &params, 4, 5, 6))
		{
			goto out;
		}

		if (filename_matches(params.dir, params.regex_incl, params.regex_excl))
			size += entry_size(&params.status, mode);

		if (SUCCEED == walk("vfs_dir_size_local", &params, false, result,
		                    [&](const char *, const char *name, const struct stat *status)
		                    {
			                    if (!S_ISREG(status->st_mode) && !S_ISDIR(status->st_mode) &&
			                        !S_ISLNK(status->st_mode))
			                    {
				                    return;
			                    }

			                    if (!filename_matches(name, params.regex_incl, params.regex_excl))
				                    return;

			                    /* a file seen through another of its links is counted once */
			                    if (S_ISREG(status->st_mode) && 1 < status->st_nlink &&
			                        !first_link(&descriptors, status))
			                    {
				                    return;
			                    }

			                    size += entry_size(status, mode);
		                    }))
		{
			SET_UI64_RESULT(result, size);
			ret = SYSINFO_RET_OK;
		}
	out:
		regex_incl_excl_free(&params);
		descriptors_vector_destroy(&descriptors);

		return ret;
	}

	int vfs_dir_count_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return vfs_dir_info(request, result, 1);
	}

	int vfs_dir_get_local(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return vfs_dir_info(request, result, 0);
	}

	int vfs_dir_size(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_execute_threaded_metric(vfs_dir_size_local, request, result);
	}

	int vfs_dir_count(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_execute_threaded_metric(vfs_dir_count_local, request, result);
	}

	int vfs_dir_get(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return mvk_execute_threaded_metric(vfs_dir_get_local, request, result);
	}
}
