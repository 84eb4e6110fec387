/* Directory count reference: the least a count of the entries below a directory can
 * do when every entry must pass a size and modification-time window, as the agent's
 * count with its default windows (sizes 0 to 2^63-1, times 0 to 2147483647) must: list
 * each directory once and make one fstatat per entry, relative to the directory, links
 * not followed. Prints the number of entries counted, the root itself not included.
 *
 *   mvk_bench_dirwalk DIRECTORY */
#include "bench_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#define LATEST_TIME 2147483647LL

static unsigned long long counted;

/* takes over the descriptor of an open directory */
static void walk(int dir_fd)
{
	DIR *dir;
	struct dirent *entry;

	if (NULL == (dir = fdopendir(dir_fd)))
	{
		close(dir_fd);
		return;
	}
	while (NULL != (entry = readdir(dir)))
	{
		const char *name = entry->d_name;
		struct stat st;
		int sub_fd;

		if ('.' == name[0] && ('\0' == name[1] || ('.' == name[1] && '\0' == name[2])))
			continue;
		if (0 != fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW))
			continue;
		if (0 <= st.st_size && 0 <= st.st_mtime && LATEST_TIME >= (long long) st.st_mtime)
			counted++;
		if (S_ISDIR(st.st_mode) &&
		    -1 != (sub_fd = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)))
		{
			walk(sub_fd);
		}
	}
	closedir(dir);
}

int main(int argc, char **argv)
{
	int fd;

	if (2 != argc)
	{
		fprintf(stderr, "usage: mvk_bench_dirwalk DIRECTORY\n");
		return 2;
	}
	if (-1 == (fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)))
	{
		perror("mvk_bench_dirwalk");
		return 1;
	}
	walk(fd);
	printf("%llu\n", counted);
	return 0;
}
