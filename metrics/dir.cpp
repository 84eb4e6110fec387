/* The vfs.dir keys. The walk keeps a stack of directories still to be listed and lists
 * one directory at a time, so memory holds only the pending names; every directory below
 * the root is opened by its name relative to its parent's descriptor, or reached again
 * by ".." from a directory below, each checked to be the one listed before, and entries
 * are examined relative to their directory's, so the walk never passes through a
 * symbolic link, wherever in the path one is swapped in, and no path length limits its
 * depth. Entries are not examined at all when their name and directory-entry type
 * already rule them out. */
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
 * this many with the root's, or fewer when the process runs short; real trees rarely
 * branch at more levels at once. A shallower ancestor lets its descriptor go and is
 * reached again from below, so a tree of any depth needs no more descriptors than this,
 * and is walked in a time that grows with the tree alone. */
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
	int lost;       /* why it cannot be reached again, once that failed */
	dev_t dev;      /* of the directory listed there: every way back */
	ino_t ino;      /* to it must arrive at this one */
};

bool short_of_descriptors(int error)
{
	return EMFILE == error || ENFILE == error;
}

bool is_listed_directory(int fd, const frame &f)
{
	struct stat st;

	return 0 == fstat(fd, &st) && st.st_dev == f.dev && st.st_ino == f.ino;
}

/* The ancestors of the directory being listed, indexed by depth. A let-go ancestor is
 * reached again by ".." from the nearest directory below it that is still held, each
 * step checked by device and inode, so that going back up costs no more than the way
 * down did; only when nothing below is held, or a directory was moved meanwhile, is it
 * opened again by the names from above. */
struct ancestor_chain
{
	frame *frames = NULL;
	int num = 0, alloc = 0, held = 0;
	/* no directory between the root and this depth is held, so that a deep walk finds
	 * the shallowest one to let go without looking at every depth above it */
	int shallowest_held = 1;
	/* lowered when the process runs short of descriptors, so that the walk leaves room
	 * for the one it opens next instead of failing to open it again and again */
	int most_held = held_descriptors;

	void push(char *name, size_t dir_len, const struct stat *status)
	{
		if (num == alloc)
		{
			alloc = 0 == alloc ? 16 : alloc * 2;
			frames = (frame *) mvk_realloc(frames, (size_t) alloc * sizeof(frame));
		}

		frames[num++] = {name, dir_len, -1, 0, 0, status->st_dev, status->st_ino};
	}

	void let_go(int depth)
	{
		close(frames[depth].fd);
		frames[depth].fd = -1;
		held--;
	}

	/* Lets one held descriptor go, for the walk to open another: the shallowest below
	 * the root first, since a depth-first walk needs it last, the root only when nothing
	 * else is left. False when the only ones held are in use. */
	bool release(int in_use)
	{
		while (shallowest_held < num && -1 == frames[shallowest_held].fd)
			shallowest_held++;

		for (int i = shallowest_held; i < num; i++)
		{
			if (-1 != frames[i].fd && in_use != frames[i].fd)
			{
				let_go(i);
				return true;
			}
		}

		if (0 < num && -1 != frames[0].fd && in_use != frames[0].fd)
		{
			let_go(0);
			return true;
		}

		return false;
	}

	/* A descriptor from make(), which fails for want of descriptors only when the walk
	 * holds none that it can let go (in_use is the one the call opens from): a walk is
	 * never cut short by its own descriptors, and needs two of them at the least. */
	template <typename F>
	int obtain(F make, int in_use)
	{
		int fd;

		while (-1 == (fd = make()) && short_of_descriptors(errno))
		{
			int error = errno;

			if (held - 1 < most_held)
				most_held = 1 < held ? held - 1 : 1;

			if (!release(in_use))
			{
				errno = error;
				break;
			}
		}

		return fd;
	}

	/* O_NOFOLLOW: a directory swapped for a symbolic link after it was listed is not
	 * listed through the link */
	int open_directory(int dir_fd, const char *name, int in_use)
	{
		return obtain([&] { return openat(dir_fd, name, directory_flags); }, in_use);
	}

	void hold(int depth, int fd)
	{
		if (most_held <= held)
			release(-1);

		frames[depth].fd = fd;
		held++;

		if (0 < depth && depth < shallowest_held)
			shallowest_held = depth;
	}

	void truncate(int depth)
	{
		while (depth < num)
		{
			if (-1 != frames[--num].fd)
				let_go(num);

			mvk_free(frames[num].name);
		}
	}

	/* the directories from depth down to the top cannot be reached again */
	int lose(int depth, int to, int error)
	{
		for (; depth <= to; depth++)
			frames[depth].lost = error;

		errno = error;
		return -1;
	}

	/* up by ".." from the held descriptor at from to the ancestor at target */
	int climb(int target, int from)
	{
		int fd = frames[from].fd;

		for (int i = from - 1; i >= target; i--)
		{
			int up = open_directory(fd, "..", fd), error = errno;

			if (i + 1 != from)
				close(fd);

			if (-1 == up)
			{
				errno = error;
				return -1;
			}

			/* a directory moved out from below its parent leads elsewhere */
			if (!is_listed_directory(up, frames[i]))
			{
				close(up);
				errno = ENOENT;
				return -1;
			}

			fd = up;
		}

		hold(target, fd);

		return fd;
	}

	/* down by the names from the nearest held ancestor, or from the root's path when
	 * even the root was let go; names that pass through no link lead only to
	 * directories in the tree, and each must be the one that was listed there */
	int descend(int target)
	{
		int i = target, fd;

		while (0 <= i && -1 == frames[i].fd)
			i--;

		if (0 > i)
		{
			if (-1 == (fd = open_directory(AT_FDCWD, frames[0].name, -1)))
				return short_of_descriptors(errno) ? -1 : lose(0, target, errno);

			if (!is_listed_directory(fd, frames[0]))
			{
				close(fd);
				return lose(0, target, ENOENT);
			}

			hold(0, fd);

			if (0 == target)
				return fd;

			i = 0;
		}

		fd = frames[i].fd;

		for (int from = i++; i <= target; i++)
		{
			int down = open_directory(fd, frames[i].name, fd), error = errno;

			if (i - 1 != from)
				close(fd);

			if (-1 == down && short_of_descriptors(error))
			{
				errno = error;
				return -1;
			}

			if (-1 == down)
				return lose(i, target, error);

			if (!is_listed_directory(down, frames[i]))
			{
				close(down);
				return lose(i, target, ENOENT);
			}

			fd = down;
		}

		hold(target, fd);

		return fd;
	}

	/* the descriptor of an ancestor, -1 with errno when it is no longer found where it
	 * was listed, or when the process is short of descriptors */
	int descriptor(int depth)
	{
		if (-1 != frames[depth].fd)
			return frames[depth].fd;

		if (0 != frames[depth].lost)
		{
			errno = frames[depth].lost;
			return -1;
		}

		for (int i = depth + 1; i < num; i++)
		{
			if (-1 != frames[i].fd)
			{
				int fd = climb(depth, i);

				if (-1 != fd || short_of_descriptors(errno))
					return fd;

				break;
			}
		}

		return descend(depth);
	}

	/* whether the parent of the directory to be listed after the subtree of the one at
	 * depth would have to be climbed to */
	bool next_parent_let_go(int depth, int next_depth) const
	{
		return 0 < next_depth && next_depth - 1 < depth && -1 == frames[next_depth - 1].fd &&
		       0 == frames[next_depth - 1].lost;
	}

	/* a directory below the root, opened relative to its parent, which lets its
	 * descriptor go once its last queued subdirectory is open, unless the walk must
	 * climb back through it to the directory listed next (at next_depth) */
	int open_below(int depth, int parent_fd, const char *name, int next_depth)
	{
		int fd = open_directory(parent_fd, name, parent_fd), error = errno, parent = depth - 1;

		if (0 == --frames[parent].pending && 0 < parent && -1 != frames[parent].fd &&
		    !next_parent_let_go(parent, next_depth))
		{
			let_go(parent);
		}

		errno = error;

		return fd;
	}

	/* After the directory at the top was listed: held for its subdirectories to be
	 * opened from, or for the parent of the directory listed next to be climbed to
	 * when nothing between them is held. When no descriptor is left for it, the walk
	 * opens its way back from above. */
	void keep(int depth, int fd, int next_depth)
	{
		bool needed = 0 < frames[depth].pending || next_parent_let_go(depth + 1, next_depth);
		int kept;

		/* a directory held between them is nearer */
		for (int i = next_depth; needed && 0 == frames[depth].pending && i < depth; i++)
		{
			if (-1 != frames[i].fd)
				needed = false;
		}

		if (needed && -1 != (kept = obtain([&] { return dup(fd); }, -1)))
			hold(depth, kept);
	}

	/* one descriptor free beside those the walk holds, for what describing an entry
	 * opens (the user and group databases) */
	bool spare_descriptor(int dir_fd)
	{
		int spare = obtain([&] { return dup(dir_fd); }, -1);

		if (-1 == spare)
			return false;

		close(spare);

		return true;
	}

	~ancestor_chain()
	{
		truncate(0);
		mvk_free(frames);
	}
};

/* a count, size or list that left a subtree out would pass for the whole */
int fail_short_of_descriptors(mvk_agent_result_t *result, int error)
{
	SET_MSG_RESULT(result,
	               mvk_dsprintf(NULL, "Cannot obtain directory listing: %s", mvk_strerror(error)));
	return FAIL;
}

/* the depth of the directory listed next, -1 when none is left */
int next_depth(const mvk_vector_ptr_t *list)
{
	return 0 < list->values_num ? ((mvk_dir_list_item_t *) list->values[list->values_num - 1])->depth
	                            : -1;
}

/* Walks the tree below params->dir and offers every entry that is not in an excluded
 * directory to the visitor: first wants(name, type bit), where the type bit is that of
 * the directory entry, or of the entry's status when the entry did not tell; then, for a
 * wanted entry only, visit(path, status). An entry that is not wanted is not examined
 * (its directory-entry type still decides whether the walk descends), so wants() must
 * answer false only when visit() would do nothing; a visitor whose visit() opens files
 * says so in opens_files. join_root_plain joins "%s%s" below "/". */
template <typename V>
int walk(const char *function, const walk_parameters *params, bool join_root_plain,
         mvk_agent_result_t *result, V &visitor)
{
	mvk_vector_ptr_t list;
	entry_path path;
	ancestor_chain ancestors;
	size_t root_len = strlen(params->dir);
	int ret = SUCCEED, error = 0;

	mvk_vector_ptr_create(&list);
	queue_directory(&list, mvk_strdup(NULL, params->dir), -1, params->max_depth);

	while (0 < list.values_num)
	{
		mvk_dir_list_item_t *item = (mvk_dir_list_item_t *) list.values[list.values_num - 1];
		int depth = item->depth, fd = -1;
		struct dirent *entry;
		struct stat dir_status;
		DIR *directory = NULL;

		mvk_vector_ptr_remove_noorder(&list, list.values_num - 1);

		if (0 == depth)
		{
			fd = ancestors.open_directory(AT_FDCWD, item->name, -1);
			error = errno;
		}
		else
		{
			int parent_fd = ancestors.descriptor(depth - 1);

			error = errno;

			/* what was listed since this directory was queued lay below its parent,
			 * and has served as the way back up to it */
			ancestors.truncate(depth);

			if (-1 != parent_fd)
			{
				fd = ancestors.open_below(depth, parent_fd, item->name, next_depth(&list));
				error = errno;
			}
		}

		path.set_directory(0 == depth ? 0 : ancestors.frames[depth - 1].dir_len, item->name);

		if (-1 == fd || 0 != fstat(fd, &dir_status) || NULL == (directory = fdopendir(fd)))
		{
			if (-1 != fd)
			{
				error = errno;
				close(fd);
			}

			list_item_free(item);

			if (short_of_descriptors(error))
			{
				ret = fail_short_of_descriptors(result, error);
				break;
			}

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

		if (visitor.opens_files && !ancestors.spare_descriptor(dirfd(directory)))
		{
			ret = fail_short_of_descriptors(result, errno);
			closedir(directory);
			list_item_free(item);
			break;
		}

		path.add_separator(join_root_plain && 0 == strcmp(path.text, "/") ? "" : "/");
		ancestors.push(item->name, path.dir_len, &dir_status);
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

		ancestors.keep(depth, dirfd(directory), next_depth(&list));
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
	/* describing an entry looks up its owner and group */
	bool opens_files = 0 == count_flag;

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
			bool opens_files = false;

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
