/* The vfs.dir keys. The walk keeps a stack of directories still to be listed and lists
 * one directory at a time, so memory holds only the pending names; every directory below
 * the root is opened by its name relative to its parent's descriptor and entries are
 * examined relative to their directory's, so the walk never passes through a symbolic
 * link, wherever in the path one is swapped in, and no path length limits its depth.
 * Entries are not examined at all when their name and directory-entry type already rule
 * them out. */
#include "metrics/dir.h"
#include "common/common.h"
#include "common/hashset.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/vector.h"
#include "json/writer.h"
#include "metrics/file.h"
#include "metrics/threaded.h"
#include "regexp/regexp.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr uint64_t default_max_size = 0x7fffffffffffffffull;
constexpr time_t default_max_time = 0x7fffffff;
constexpr int unlimited_depth = -1;

/* Ancestors whose subdirectories are still to be opened keep their descriptors, up to
 * this many with the root's; real trees rarely branch at more levels at once. A deeper
 * ancestor lets its descriptor go and is opened again from the nearest one still held,
 * so a tree of any depth needs no more descriptors than this. */
constexpr int held_descriptors = 32;
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
	mvk_free(item->name);
	mvk_free(item);
}

void list_vector_destroy(mvk_vector_ptr_t *list)
{
	for (int i = 0; i < list->values_num; i++)
		list_item_free((mvk_dir_list_item_t *) list->values[i]);

	mvk_vector_ptr_destroy(list);
}

uint32_t hash_descriptor(const void *file)
{
	const mvk_dir_descriptor_t *d = (const mvk_dir_descriptor_t *) file;

	return mvk_hash_modfnv(&d->st_ino, sizeof(d->st_ino), mvk_hash_splittable64(&d->st_dev));
}

int compare_descriptors(const void *file_a, const void *file_b)
{
	const mvk_dir_descriptor_t *a = (const mvk_dir_descriptor_t *) file_a;
	const mvk_dir_descriptor_t *b = (const mvk_dir_descriptor_t *) file_b;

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

/* takes over name unless the depth limit refuses it; the caller frees a refused name */
int queue_directory(mvk_vector_ptr_t *list, char *name, int depth, int max_depth)
{
	mvk_dir_list_item_t *item;

	if (unlimited_depth != max_depth && depth >= max_depth)
		return FAIL;

	item = (mvk_dir_list_item_t *) mvk_malloc(NULL, sizeof(mvk_dir_list_item_t));
	item->depth = depth + 1;
	item->name = name;
	mvk_vector_ptr_append(list, item);

	return SUCCEED;
}

/* the entry path relative to the root, without the separator after the root */
const char *relative_path(const char *path, size_t root_len)
{
	path += root_len;

	return '/' == *path ? path + 1 : path;
}

/* the type bit that a directory entry announces; 0 when the file system does not say */
int dirent_type_bit(unsigned char type)
{
	switch (type)
	{
	case DT_REG:
		return MVK_FT_FILE;
	case DT_DIR:
		return MVK_FT_DIR;
	case DT_LNK:
		return MVK_FT_SYM;
	case DT_SOCK:
		return MVK_FT_SOCK;
	case DT_BLK:
		return MVK_FT_BDEV;
	case DT_CHR:
		return MVK_FT_CDEV;
	case DT_FIFO:
		return MVK_FT_FIFO;
	default:
		return 0;
	}
}

/* A file name appended to the path of the directory being listed, in one buffer per
 * walk. The path of a directory extends that of its parent, which the buffer still
 * holds when the directory is taken from the stack, since every directory listed in
 * between lay below that parent. */
struct entry_path
{
	char *text = NULL;
	size_t size = 0, dir_len = 0;

	/* the directory of this name below the parent whose entries start at parent_len */
	void set_directory(size_t parent_len, const char *name)
	{
		size_t len = strlen(name);

		reserve(parent_len + len + 1);
		memcpy(text + parent_len, name, len + 1);
		dir_len = parent_len + len;
	}

	void add_separator(const char *separator)
	{
		size_t sep_len = strlen(separator);

		reserve(dir_len + sep_len + 1);
		memcpy(text + dir_len, separator, sep_len + 1);
		dir_len += sep_len;
	}

	void join(const char *name)
	{
		size_t len = strlen(name);

		reserve(dir_len + len + 1);
		memcpy(text + dir_len, name, len + 1);
	}

	void reserve(size_t needed)
	{
		if (size >= needed)
			return;

		size = needed * 2;
		text = (char *) mvk_realloc(text, size);
	}

	~entry_path()
	{
		mvk_free(text);
	}
};

/* lstat of one entry, relative to its directory */
int examine(const char *function, int dir_fd, const char *path, const char *name, struct stat *status)
{
	if (0 == fstatat(dir_fd, name, status, AT_SYMLINK_NOFOLLOW))
		return SUCCEED;

	mvk_log(LOG_LEVEL_DEBUG, "%s() cannot process directory entry '%s': %s", function, path,
	        mvk_strerror(errno));

	return FAIL;
}

/* one directory on the way from the root to the directory being listed */
struct frame
{
	char *name;     /* in its parent; the whole path for the root */
	size_t dir_len; /* where the paths of its entries start in the entry path */
	int fd;         /* -1 while not held */
	int pending;    /* subdirectories queued and not opened yet */
	int lost;       /* why it cannot be opened again, once that failed */
	bool known;     /* dev and ino were taken before the descriptor was let go */
	dev_t dev;
	ino_t ino;
};

/* the ancestors of the directory being listed, indexed by depth */
struct ancestor_chain
{
	frame *frames = NULL;
	int num = 0, alloc = 0, held = 0;

	void push(char *name, size_t dir_len)
	{
		if (num == alloc)
		{
			alloc = 0 == alloc ? 16 : alloc * 2;
			frames = (frame *) mvk_realloc(frames, (size_t) alloc * sizeof(frame));
		}

		frames[num++] = {name, dir_len, -1, 0, 0, false, 0, 0};
	}

	/* remember: the descriptor is let go while the directory's subdirectories are
	 * still to be opened, so that opening it again can tell it is the same one */
	void let_go(int depth, bool remember)
	{
		frame *f = &frames[depth];
		struct stat st;

		if (remember && 0 == fstat(f->fd, &st))
		{
			f->known = true;
			f->dev = st.st_dev;
			f->ino = st.st_ino;
		}

		close(f->fd);
		f->fd = -1;
		held--;
	}

	/* the root is never let go: it is where every other directory is opened again from */
	void hold(int depth, int fd)
	{
		if (held_descriptors <= held)
		{
			for (int i = 1; i < num; i++)
			{
				if (i != depth && -1 != frames[i].fd)
				{
					let_go(i, true);
					break;
				}
			}
		}

		frames[depth].fd = fd;
		held++;
	}

	void truncate(int depth)
	{
		while (depth < num)
		{
			if (-1 != frames[--num].fd)
				let_go(num, false);

			mvk_free(frames[num].name);
		}
	}

	/* the descriptor of an ancestor, opened again by the names from the nearest held
	 * one when it was let go; -1 with errno when the directory listed before is no
	 * longer found there */
	int descriptor(int depth)
	{
		int i = depth, fd;

		if (-1 != frames[depth].fd)
			return frames[depth].fd;

		if (0 != frames[depth].lost)
		{
			errno = frames[depth].lost;
			return -1;
		}

		while (0 < i && -1 == frames[i].fd)
			i--;

		if (-1 == frames[i].fd)
		{
			errno = EBADF;
			goto lost;
		}

		/* names that pass through no link lead only to directories in the tree; the one
		 * whose subdirectories are opened must also be the one that was listed */
		for (i++; i <= depth; i++)
		{
			struct stat st;

			if (-1 == (fd = openat(frames[i - 1].fd, frames[i].name, directory_flags)))
				goto lost;

			if (frames[i].known &&
			    (0 != fstat(fd, &st) || st.st_dev != frames[i].dev || st.st_ino != frames[i].ino))
			{
				close(fd);
				errno = ENOENT;
				goto lost;
			}

			hold(i, fd);
		}

		return frames[depth].fd;
	lost:
		for (; i <= depth; i++)
			frames[i].lost = errno;

		return -1;
	}

	/* a directory below the root, opened relative to its parent; a parent other than
	 * the root lets its descriptor go once its last queued subdirectory is open */
	int open_below(int depth, const char *name)
	{
		int parent_fd = descriptor(depth - 1), fd = -1, error;

		if (-1 != parent_fd)
			fd = openat(parent_fd, name, directory_flags);

		error = errno;

		if (0 == --frames[depth - 1].pending && 1 < depth && -1 != frames[depth - 1].fd)
			let_go(depth - 1, false);

		errno = error;

		return fd;
	}

	/* after the directory at the top was listed, for its subdirectories to be opened
	 * from; when no descriptor is left for it, it is opened again when they are */
	void keep(int depth, int fd)
	{
		int kept;
		struct stat st;

		if (0 == frames[depth].pending)
			return;

		if (-1 != (kept = dup(fd)))
		{
			hold(depth, kept);
			return;
		}

		if (0 == depth)
			frames[depth].lost = errno;
		else if (0 == fstat(fd, &st))
		{
			frames[depth].known = true;
			frames[depth].dev = st.st_dev;
			frames[depth].ino = st.st_ino;
		}
	}

	~ancestor_chain()
	{
		truncate(0);
		mvk_free(frames);
	}
};

/* Walks the tree below params->dir and offers every entry that is not in an excluded
 * directory to the visitor: first wants(name, type bit), where the type bit is that of
 * the directory entry, or of the entry's status when the entry did not tell; then, for a
 * wanted entry only, visit(path, status). An entry that is not wanted is not examined
 * (its directory-entry type still decides whether the walk descends), so wants() must
 * answer false only when visit() would do nothing. join_root_plain joins "%s%s" below
 * "/". */
template <typename V>
int walk(const char *function, const walk_parameters *params, bool join_root_plain,
         mvk_agent_result_t *result, V &visitor)
{
	mvk_vector_ptr_t list;
	entry_path path;
	ancestor_chain ancestors;
	size_t root_len = strlen(params->dir);
	int ret = SUCCEED;

	mvk_vector_ptr_create(&list);
	queue_directory(&list, mvk_strdup(NULL, params->dir), -1, params->max_depth);

	while (0 < list.values_num)
	{
		mvk_dir_list_item_t *item = (mvk_dir_list_item_t *) list.values[list.values_num - 1];
		int depth = item->depth, fd;
		struct dirent *entry;
		DIR *directory = NULL;

		mvk_vector_ptr_remove_noorder(&list, list.values_num - 1);

		/* what was listed since this directory was queued lay below its parent */
		ancestors.truncate(depth);
		path.set_directory(0 == depth ? 0 : ancestors.frames[depth - 1].dir_len, item->name);

		/* O_NOFOLLOW: a directory swapped for a symbolic link after it was listed is not
		 * listed through the link */
		fd = 0 == depth ? open(item->name, directory_flags) : ancestors.open_below(depth, item->name);

		if (-1 == fd || NULL == (directory = fdopendir(fd)))
		{
			int error = errno;

			if (-1 != fd)
				close(fd);

			list_item_free(item);

			if (0 == depth)
			{
				fail(result, "Cannot obtain directory listing.");
				ret = FAIL;
				break;
			}

			mvk_log(LOG_LEVEL_DEBUG, "%s() cannot open directory listing '%s': %s", function,
			        path.text, mvk_strerror(error));
			continue;
		}

		path.add_separator(join_root_plain && 0 == strcmp(path.text, "/") ? "" : "/");
		ancestors.push(item->name, path.dir_len);
		mvk_free(item);

		while (NULL != (entry = readdir(directory)))
		{
			const char *name = entry->d_name;
			struct stat status;
			bool examined = false, wanted, is_dir;
			int type_bit;

			if ('.' == name[0] && ('\0' == name[1] || ('.' == name[1] && '\0' == name[2])))
				continue;

			path.join(name);

			type_bit = dirent_type_bit(entry->d_type);

			if (DT_UNKNOWN == entry->d_type)
			{
				if (SUCCEED != examine(function, dirfd(directory), path.text, name, &status))
					continue;

				examined = true;
				type_bit = mvk_file_type_bit(status.st_mode);
			}

			wanted = visitor.wants(name, type_bit);

			if (wanted && !examined)
			{
				if (SUCCEED != examine(function, dirfd(directory), path.text, name, &status))
					continue;

				examined = true;
			}

			is_dir = examined ? S_ISDIR(status.st_mode) : MVK_FT_DIR == type_bit;

			/* an excluded directory is neither counted nor listed nor descended into */
			if (is_dir && NULL != params->regex_excl_dir &&
			    SUCCEED == mvk_regexp_match_precompiled(relative_path(path.text, root_len),
			                                            params->regex_excl_dir))
			{
				continue;
			}

			if (wanted)
				visitor.visit(path.text, &status);

			if (is_dir)
			{
				char *queued = mvk_strdup(NULL, name);

				if (SUCCEED == queue_directory(&list, queued, depth, params->max_depth))
					ancestors.frames[depth].pending++;
				else
					mvk_free(queued);
			}
		}

		ancestors.keep(depth, dirfd(directory));
		closedir(directory);
	}

	list_vector_destroy(&list);

	return ret;
}

uint64_t entry_size(const struct stat *status, int mode)
{
	return 0 == mode ? (uint64_t) status->st_size : (uint64_t) status->st_blocks * 512;
}

/* true the first time a file with several hard links is met */
bool first_link(mvk_hashset_t *descriptors, const struct stat *status)
{
	mvk_dir_descriptor_t key = {(uint64_t) status->st_dev, (uint64_t) status->st_ino};
	int stored = descriptors->num_data;

	mvk_hashset_insert(descriptors, &key, sizeof(key));

	return stored != descriptors->num_data;
}

/* what count and get do with the entries of the walk */
struct info_visitor
{
	const walk_parameters &params;
	const count_parameters &filters;
	int count_flag;
	uint64_t &count;
	mvk_json_t &j;

	bool wants(const char *name, int type_bit)
	{
		return 0 != (filters.types & type_bit) &&
		       filename_matches(name, params.regex_incl, params.regex_excl);
	}

	void visit(const char *path, const struct stat *status)
	{
		if (filters.min_size > (uint64_t) status->st_size ||
		    filters.max_size < (uint64_t) status->st_size || filters.min_time > status->st_mtime ||
		    filters.max_time < status->st_mtime)
		{
			return;
		}

		if (0 != count_flag)
		{
			count++;
			return;
		}

		char *error = NULL;

		/* described as examined, relative to its directory: looking the path up again
		 * could pass through a link swapped in meanwhile, and fails past PATH_MAX */
		if (SUCCEED != mvk_vfs_file_info_status(path, status, &j, 1, &error))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() cannot process directory entry '%s': %s",
			        "vfs_dir_info", path, error);
			mvk_free(error);
		}
	}
};

int vfs_dir_info(mvk_agent_request_t *request, mvk_agent_result_t *result, int count_flag)
{
	walk_parameters params;
	count_parameters filters;
	uint64_t count = 0;
	mvk_json_t j;
	info_visitor visitor{params, filters, count_flag, count, j};
	int ret = SYSINFO_RET_FAIL;

	if (SUCCEED != prepare_count_parameters(request, result, &filters) ||
	    SUCCEED != prepare_common_parameters(request, result, &params, 5, 10, 11))
	{
		goto out;
	}

	if (0 == count_flag)
		mvk_json_initarray(&j, MVK_JSON_STAT_BUF_LEN);

	if (SUCCEED == walk("vfs_dir_info", &params, true, result, visitor))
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
		mvk_hashset_t descriptors;
		uint64_t size = 0;
		int mode, ret = SYSINFO_RET_FAIL;

		struct size_visitor
		{
			const walk_parameters &params;
			mvk_hashset_t &descriptors;
			int &mode;
			uint64_t &size;

			/* sockets, devices and pipes never count */
			bool wants(const char *name, int type_bit)
			{
				return 0 != ((MVK_FT_FILE | MVK_FT_DIR | MVK_FT_SYM) & type_bit) &&
				       filename_matches(name, params.regex_incl, params.regex_excl);
			}

			void visit(const char *, const struct stat *status)
			{
				/* a file seen through another of its links is counted once */
				if (S_ISREG(status->st_mode) && 1 < status->st_nlink &&
				    !first_link(&descriptors, status))
					return;

				size += entry_size(status, mode);
			}
		} visitor{params, descriptors, mode, size};

		mvk_hashset_create(&descriptors, 0, hash_descriptor, compare_descriptors);

		if (SUCCEED != prepare_mode_parameter(request, result, &mode) ||
		    SUCCEED != prepare_common_parameters(request, result, &params, 4, 5, 6))
		{
			goto out;
		}

		if (filename_matches(params.dir, params.regex_incl, params.regex_excl))
			size += entry_size(&params.status, mode);

		if (SUCCEED == walk("vfs_dir_size_local", &params, false, result, visitor))
		{
			SET_UI64_RESULT(result, size);
			ret = SYSINFO_RET_OK;
		}
	out:
		regex_incl_excl_free(&params);
		mvk_hashset_destroy(&descriptors);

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
