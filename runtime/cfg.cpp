#include "runtime/cfg.h"

#include "common/common.h"
#include "common/codes.h"
#include "common/file.h"
#include "common/ip.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/utf8.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define CFG_LTRIM_CHARS "\t "
#define CFG_RTRIM_CHARS "\t\r\n "

/* why a file whose read would wait, or a kernel file, is not read */
#define CFG_WOULD_WAIT "it cannot be read without waiting"

static char *main_cfg_file = NULL;
static const char *program_type_str = NULL;

static int __parse_cfg_file(const char *cfg_file, const mvk_cfg_param_t *cfg, int level, int optional,
                            int strict, int noexit);

void mvk_init_library_cfg(unsigned char program_type, const char *cfg_file)
{
	program_type_str = get_program_type_string(program_type);
	mvk_free(main_cfg_file);

	if (NULL != cfg_file)
		main_cfg_file = mvk_strdup(NULL, cfg_file);
}

/* "*" is the only special character and matches any run, including none */
static int match_glob(const char *file, const char *pattern)
{
	const char *f = file, *g = pattern, *star;
	size_t len;

	if ('*' != *g)
	{
		if (NULL == (star = strchr(g, '*')))
			return 0 == strcmp(f, g) ? SUCCEED : FAIL;

		len = (size_t) (star - g);

		if (0 != strncmp(f, g, len))
			return FAIL;

		f += len;
		g = star;
	}

	for (;;)
	{
		while ('*' == *g)
			g++;

		if ('\0' == *g)
			return SUCCEED;

		if (NULL == (star = strchr(g, '*')))
		{
			size_t f_len = strlen(f);

			len = strlen(g);

			if (f_len < len)
				return FAIL;

			return 0 == strcmp(f + f_len - len, g) ? SUCCEED : FAIL;
		}

		len = (size_t) (star - g);

		while ('\0' != *f && 0 != strncmp(f, g, len))
			f++;

		if ('\0' == *f)
			return FAIL;

		f += len;
		g = star;
	}
}

/* splits an Include value into the base path and the mask of its last component */
static int parse_glob(const char *glob, char **path, char **pattern)
{
	const char *p;
	size_t len;

	if (NULL == (p = strchr(glob, '*')))
	{
		*path = mvk_strdup(NULL, glob);
		*pattern = NULL;
	}
	else
	{
		if (NULL != strchr(p + 1, '/'))
		{
			mvk_error("%s: glob pattern should be the last component of the path", glob);
			return FAIL;
		}

		while (glob != p && '/' != *p)
			p--;

		if ('/' != *p)
		{
			mvk_error("%s: path should be absolute", glob);
			return FAIL;
		}

		len = (size_t) (p - glob);
		*path = (char *) mvk_malloc(NULL, len + 1);
		memcpy(*path, glob, len);
		(*path)[len] = '\0';
		*pattern = mvk_strdup(NULL, p + 1);
	}

	if (0 != (len = strlen(*path)) && '/' == (*path)[len - 1])
	{
		while (0 < len && '/' == (*path)[len - 1])
			(*path)[--len] = '\0';

		if (NULL == *pattern)
			*pattern = mvk_strdup(NULL, "*");
	}

	if ('\0' == **path && '/' == glob[0])
		*path = mvk_strdup(*path, "/");

	return SUCCEED;
}

/* relative Include paths are taken from the main file's directory, wherever the
 * including file lives */
static char *expand_include_path(char *raw_path)
{
	const char *sep;

	if ('/' == *raw_path || NULL == main_cfg_file || NULL == (sep = strrchr(main_cfg_file, '/')))
		return raw_path;

	char *path = mvk_dsprintf(NULL, "%.*s/%s", (int) (sep - main_cfg_file), main_cfg_file, raw_path);

	mvk_free(raw_path);

	return path;
}

static int compare_names(const void *d1, const void *d2)
{
	return strcmp(*(const char *const *) d1, *(const char *const *) d2);
}

/* Files are read in name order, so which of two files setting one key wins never
 * depends on how the file system happens to list them. */
static int parse_cfg_dir(const char *path, const char *pattern, const mvk_cfg_param_t *cfg, int level,
                         int strict, int noexit)
{
	DIR *dir;
	struct dirent *d;
	struct stat sb;
	mvk_vector_str_t names;
	char *file = NULL;
	int ret = FAIL;

	if (NULL == (dir = opendir(path)))
	{
		mvk_error("%s: %s", path, mvk_strerror(errno));
		return FAIL;
	}

	mvk_vector_str_create(&names);

	while (NULL != (d = readdir(dir)))
		mvk_vector_str_append(&names, mvk_strdup(NULL, d->d_name));

	if (-1 == closedir(dir))
	{
		mvk_error("%s: %s", path, mvk_strerror(errno));
		goto out;
	}

	mvk_vector_str_sort(&names, compare_names);

	for (int i = 0; i < names.values_num; i++)
	{
		file = mvk_dsprintf(file, "%s/%s", path, names.values[i]);

		if (-1 == stat(file, &sb) || !S_ISREG(sb.st_mode))
			continue;

		if (NULL != pattern && SUCCEED != match_glob(names.values[i], pattern))
			continue;

		/* a kernel file is no regular file here either */
		if (SUCCEED == mvk_is_pseudo_path(file, &sb))
			continue;

		if (SUCCEED != __parse_cfg_file(file, cfg, level, MVK_CFG_FILE_REQUIRED, strict, noexit))
			goto out;
	}

	ret = SUCCEED;
out:
	mvk_free(file);
	mvk_vector_str_clear_ext(&names, mvk_str_free);
	mvk_vector_str_destroy(&names);

	return ret;
}

static int parse_cfg_object(const char *cfg_file, const mvk_cfg_param_t *cfg, int level, int strict,
                            int noexit)
{
	char *path = NULL, *pattern = NULL;
	struct stat sb;
	int ret = FAIL;

	if (SUCCEED != parse_glob(cfg_file, &path, &pattern))
		goto out;

	path = expand_include_path(path);

	if (-1 == stat(path, &sb))
	{
		mvk_error("%s: %s", path, mvk_strerror(errno));
		goto out;
	}

	if (S_ISDIR(sb.st_mode))
		ret = parse_cfg_dir(path, pattern, cfg, level, strict, noexit);
	else if (NULL != pattern)
		mvk_error("%s: base path is not a directory", cfg_file);
	else
		ret = __parse_cfg_file(path, cfg, level, MVK_CFG_FILE_REQUIRED, strict, noexit);
out:
	mvk_free(path);
	mvk_free(pattern);

	return ret;
}

static int parse_number(const char *value, const mvk_cfg_param_t *row, uint64_t *number)
{
	uint64_t max = row->max;

	if (SUCCEED != mvk_str2uint64(value, "KMGT", number))
		return FAIL;

	/* an int destination holds no more than INT_MAX: refuse rather than truncate */
	if (MVK_CFG_TYPE_INT == row->type && (0 == max || (uint64_t) INT_MAX < max))
		max = INT_MAX;

	if (*number < row->min || (0 != max && *number > max))
		return FAIL;

	return SUCCEED;
}

static int take_value(const char *value, const mvk_cfg_param_t *row)
{
	uint64_t number;
	char *list;

	switch (row->type)
	{
	case MVK_CFG_TYPE_INT:
		if (SUCCEED != parse_number(value, row, &number))
			return FAIL;
		*(int *) row->variable = (int) number;
		return SUCCEED;
	case MVK_CFG_TYPE_STRING:
		*(char **) row->variable = mvk_strdup(*(char **) row->variable, value);
		return SUCCEED;
	case MVK_CFG_TYPE_MULTISTRING:
		mvk_strarr_add((char ***) row->variable, value);
		return SUCCEED;
	case MVK_CFG_TYPE_UINT64:
		if (SUCCEED != parse_number(value, row, &number))
			return FAIL;
		*(uint64_t *) row->variable = number;
		return SUCCEED;
	case MVK_CFG_TYPE_STRING_LIST:
		list = mvk_strdup(NULL, value);
		mvk_trim_str_list(list, ',');
		mvk_free(*(char **) row->variable);
		*(char **) row->variable = list;
		return SUCCEED;
	case MVK_CFG_TYPE_CUSTOM:
		if (NULL == row->variable)
			return SUCCEED;
		return 0 == (*(mvk_cfg_parse_func_t *) row->variable)(value, row) ? SUCCEED : FAIL;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}
}

static int check_mandatory(const char *cfg_file, const mvk_cfg_param_t *cfg)
{
	for (const mvk_cfg_param_t *row = cfg; NULL != row->name; row++)
	{
		int missing;

		if (MVK_CFG_PARM_MAND != row->mandatory)
			continue;

		switch (row->type)
		{
		case MVK_CFG_TYPE_INT:
			missing = 0 == *(int *) row->variable;
			break;
		case MVK_CFG_TYPE_STRING:
		case MVK_CFG_TYPE_STRING_LIST:
			missing = NULL == *(char **) row->variable;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		if (0 != missing)
		{
			mvk_error("missing mandatory parameter \"%s\" in config file \"%s\"", row->name,
			          NULL != cfg_file ? cfg_file : "");
			return FAIL;
		}
	}

	return SUCCEED;
}

/* one trimmed, non-comment line: Include, or a key for the table */
static int parse_line(char *line, int lineno, const char *cfg_file, const mvk_cfg_param_t *cfg, int level,
                      int strict, int noexit)
{
	char *value;
	int found = 0;

	if (SUCCEED != mvk_is_utf8(line))
	{
		mvk_error("non-UTF-8 character at line %d \"%s\" in config file \"%s\"", lineno, line,
		          cfg_file);
		return FAIL;
	}

	if (NULL == (value = strchr(line, '=')))
	{
		mvk_error("invalid entry \"%s\" (not following \"parameter=value\" notation) in config file "
		          "\"%s\", "
		          "line %d",
		          line, cfg_file, lineno);
		return FAIL;
	}

	*value++ = '\0';
	mvk_rtrim(line, CFG_RTRIM_CHARS);
	mvk_ltrim(value, CFG_LTRIM_CHARS);

	mvk_log(LOG_LEVEL_DEBUG, "cfg: param: [%s] val [%s]", line, value);

	if (0 == strcmp(line, "Include"))
		return parse_cfg_object(value, cfg, level + 1, strict, noexit);

	for (const mvk_cfg_param_t *row = cfg; NULL != row->name; row++)
	{
		if (0 != strcmp(row->name, line))
			continue;

		found = 1;

		if (SUCCEED != take_value(value, row))
		{
			mvk_error("wrong value of \"%s\" in config file \"%s\", line %d", row->name, cfg_file,
			          lineno);
			return FAIL;
		}

		mvk_log(LOG_LEVEL_DEBUG, "accepted configuration parameter: '%s' = '%s'", row->name, value);
	}

	if (0 == found && MVK_CFG_STRICT == strict)
	{
		mvk_error("unknown parameter \"%s\" in config file \"%s\", line %d", line, cfg_file, lineno);
		return FAIL;
	}

	return SUCCEED;
}

/* A FIFO or device at a configuration path would block an ordinary open until a writer
 * came, freezing -T and the start for good: the file is opened without blocking and what
 * was opened is judged, not the path, so nothing swapped in after a look can block either.
 * A kernel file that looks regular is refused before any byte of it is read: a read of
 * /proc/kmsg waits until the kernel logs something, and each message it returns is lost
 * to the system's log reader. Reads stay non-blocking, so that nothing else can hold one.
 * *action names what failed ("open" or "read"); *absent tells a path that cannot be
 * opened at all from one that names the wrong thing. */
static FILE *open_cfg_file(const char *cfg_file, const char **action, const char **reason, int *absent)
{
	struct stat sb;
	FILE *file;
	int fd = mvk_open_read_nonblocking(cfg_file, &sb);

	*absent = -1 == fd;
	*action = "open";

	if (0 > fd)
	{
		*reason = mvk_strerror(errno);
		return NULL;
	}

	if (S_ISDIR(sb.st_mode))
		*reason = mvk_strerror(EISDIR);
	else if (!S_ISREG(sb.st_mode))
		*reason = "not a regular file";
	else if (SUCCEED == mvk_is_pseudo_file(fd, &sb))
	{
		*action = "read";
		*reason = CFG_WOULD_WAIT;
	}
	else if (NULL == (file = fdopen(fd, "r")))
		*reason = mvk_strerror(errno);
	else
		return file;

	close(fd);

	return NULL;
}

/* Reads one line with its line end, at most size - 1 bytes; unlike fgets() the length
 * counts what follows a NUL byte too. Returns 1 for a line, 0 at the end of the file and
 * FAIL when the read fails. */
static int read_cfg_line(FILE *file, char *line, size_t size, size_t *len)
{
	size_t n = 0;
	int c;

	while (n < size - 1)
	{
		if (EOF == (c = getc(file)))
		{
			if (0 == ferror(file))
				break;

			if (EINTR != errno)
				return FAIL;

			clearerr(file);
			continue;
		}

		line[n++] = (char) c;

		if ('\n' == c)
			break;
	}

	line[n] = '\0';
	*len = n;

	return 0 != n;
}

static int __parse_cfg_file(const char *cfg_file, const mvk_cfg_param_t *cfg, int level, int optional,
                            int strict, int noexit)
{
	/* room for a full line, its CR LF and the terminating zero */
	char line[MAX_CFG_LINE_LEN + 3];
	const char *action, *reason;
	FILE *file = NULL;
	size_t len;
	int lineno = 0, absent, rc, ret = FAIL;

	if (MVK_MAX_INCLUDE_LEVEL < level)
	{
		mvk_error("Recursion detected! Skipped processing of '%s'.", cfg_file);
		return FAIL;
	}

	if (NULL != cfg_file)
	{
		if (NULL == (file = open_cfg_file(cfg_file, &action, &reason, &absent)))
		{
			if (1 == level && MVK_CFG_FILE_OPTIONAL == optional && 0 != absent)
				return SUCCEED;

			mvk_error("cannot %s config file \"%s\": %s", action, cfg_file, reason);
			goto out;
		}

		while (0 < (rc = read_cfg_line(file, line, sizeof(line), &len)))
		{
			lineno++;

			if (0 < len && '\n' == line[len - 1])
			{
				line[--len] = '\0';

				if (0 < len && '\r' == line[len - 1])
					line[--len] = '\0';
			}
			else if (0 == feof(file))
				len = sizeof(line);

			if (MAX_CFG_LINE_LEN < len)
			{
				mvk_error("line %d exceeds %d byte length limit in config file \"%s\"",
				          lineno, MAX_CFG_LINE_LEN, cfg_file);
				goto out;
			}

			/* everything after it would be lost to the string functions below */
			if (NULL != memchr(line, '\0', len))
			{
				mvk_error("NUL byte at line %d in config file \"%s\"", lineno, cfg_file);
				goto out;
			}

			mvk_ltrim(line, CFG_LTRIM_CHARS);
			mvk_rtrim(line, CFG_RTRIM_CHARS);

			if ('\0' == *line || '#' == *line)
				continue;

			if (SUCCEED != parse_line(line, lineno, cfg_file, cfg, level, strict, noexit))
				goto out;
		}

		if (FAIL == rc)
		{
			mvk_error("cannot read config file \"%s\": %s", cfg_file,
			          EAGAIN == errno || EWOULDBLOCK == errno ? CFG_WOULD_WAIT
			                                                  : mvk_strerror(errno));
			goto out;
		}

		fclose(file);
		file = NULL;
	}

	if (1 == level && SUCCEED != check_mandatory(cfg_file, cfg))
		goto out;

	ret = SUCCEED;
out:
	if (NULL != file)
		fclose(file);

	if (SUCCEED != ret && MVK_CFG_EXIT_FAILURE == noexit)
		exit(EXIT_FAILURE);

	return ret;
}

int mvk_parse_cfg_file(const char *cfg_file, const mvk_cfg_param_t *cfg, int optional, int strict, int noexit)
{
	return __parse_cfg_file(cfg_file, cfg, 1, optional, strict, noexit);
}

static int mvk_check_cfg_feature(const char *parameter, const char *feature)
{
	mvk_error("\"%s\" configuration parameter cannot be used: Movrik %s was compiled without %s",
	          parameter, NULL != program_type_str ? program_type_str : "", feature);

	return FAIL;
}

int mvk_check_cfg_feature_int(const char *parameter, int value, const char *feature)
{
	if (0 == value)
		return SUCCEED;

	return mvk_check_cfg_feature(parameter, feature);
}

int mvk_check_cfg_feature_str(const char *parameter, const char *value, const char *feature)
{
	if (NULL == value)
		return SUCCEED;

	return mvk_check_cfg_feature(parameter, feature);
}

static int addr_compare_func(const void *d1, const void *d2)
{
	const mvk_addr_t *a1 = *(const mvk_addr_t *const *) d1;
	const mvk_addr_t *a2 = *(const mvk_addr_t *const *) d2;

	if (a1->port != a2->port)
		return a1->port < a2->port ? -1 : 1;

	return strcmp(a1->ip, a2->ip);
}

void mvk_addr_free(mvk_addr_t *addr)
{
	mvk_free(addr->ip);
	mvk_free(addr);
}

void mvk_addr_copy(mvk_vector_addr_ptr_t *addr_to, const mvk_vector_addr_ptr_t *addr_from)
{
	for (int i = 0; i < addr_from->values_num; i++)
	{
		const mvk_addr_t *from = addr_from->values[i];
		mvk_addr_t *addr = (mvk_addr_t *) mvk_malloc(NULL, sizeof(mvk_addr_t));

		addr->ip = mvk_strdup(NULL, from->ip);
		addr->port = from->port;
		addr->revision = from->revision;

		mvk_vector_addr_ptr_append(addr_to, addr);
	}
}

/* one address of a destination; every record made so far lives in all_addrs */
static int parse_address(char *address, unsigned short port, const char *name,
                         mvk_vector_addr_ptr_t *all_addrs, mvk_vector_addr_ptr_t *addrs, char **error)
{
	mvk_addr_t *addr;
	char *host = NULL;
	unsigned short host_port;

	if (SUCCEED != mvk_parse_serveractive_element(address, &host, &host_port, port) ||
	    (SUCCEED != mvk_is_supported_ip(host) && SUCCEED != mvk_validate_hostname(host)))
	{
		*error = mvk_dsprintf(*error, "error parsing the \"%s\" parameter: address \"%s\" is invalid",
		                      name, address);
		mvk_free(host);
		return FAIL;
	}

	addr = (mvk_addr_t *) mvk_malloc(NULL, sizeof(mvk_addr_t));
	addr->ip = host;
	addr->port = host_port;
	addr->revision = 0;

	if (FAIL != mvk_vector_addr_ptr_search(all_addrs, addr, addr_compare_func))
	{
		*error = mvk_dsprintf(
		    *error, "error parsing the \"%s\" parameter: address \"%s\" specified more than once",
		    name, address);
		mvk_addr_free(addr);
		return FAIL;
	}

	mvk_vector_addr_ptr_append(all_addrs, addr);
	mvk_vector_addr_ptr_append(addrs, addr);

	return SUCCEED;
}

int mvk_set_data_destination_hosts(char *str, unsigned short port, const char *name, mvk_dest_hosts_func_t cb,
                                   mvk_vector_str_t *hostnames, void *data, char **error)
{
	mvk_vector_addr_ptr_t all_addrs, addrs;
	char *dest = str, *dest_end, *address, *address_end;
	int ret = FAIL;

	mvk_vector_addr_ptr_create(&all_addrs);
	mvk_vector_addr_ptr_create(&addrs);

	for (;;)
	{
		if (NULL != (dest_end = strchr(dest, ',')))
			*dest_end = '\0';

		for (address = dest;; address = address_end + 1)
		{
			if (NULL != (address_end = strchr(address, ';')))
				*address_end = '\0';

			int rc = parse_address(address, port, name, &all_addrs, &addrs, error);

			if (NULL != address_end)
				*address_end = ';';

			if (SUCCEED != rc)
				goto out;

			if (NULL == address_end)
				break;
		}

		cb(&addrs, hostnames, data);
		mvk_vector_addr_ptr_clear(&addrs);

		if (NULL == dest_end)
			break;

		*dest_end = ',';
		dest = dest_end + 1;
	}

	ret = SUCCEED;
out:
	mvk_vector_addr_ptr_clear_ext(&all_addrs, mvk_addr_free);
	mvk_vector_addr_ptr_destroy(&all_addrs);
	mvk_vector_addr_ptr_destroy(&addrs);

	return ret;
}
