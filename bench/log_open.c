/* What a log item pays each second for a file that has not changed, by the way its file
 * is opened: the check stats the path, opens the file without blocking, describes what
 * it opened, takes the fingerprint (the first and the last 512 bytes) and closes it. The
 * opening step comes in five forms, run interleaved on one file of the given directory:
 *   fcntl pair       - switch a regular file back to blocking reads (F_GETFL, F_SETFL)
 *   non-blocking     - keep the descriptor non-blocking, nothing more
 *   fstatfs          - keep it non-blocking and ask fstatfs for the file system type
 *   fstatfs + fcntl  - ask fstatfs, then switch back to blocking reads
 *   blockless only   - keep it non-blocking and ask fstatfs only when the file holds no
 *                      block of storage and lies on a device without a driver (major 0),
 *                      as the kernel's own files do; with -e the file is empty, so that
 *                      on tmpfs, btrfs or overlayfs every check asks
 * Prints the median over the runs of nanoseconds per item-second for each form.
 *
 *   mvk_bench_log_open [-d DIR] [-e] [-c CHECKS] [-r REPEATS] */
#include "bench_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#define FORMS 5
#define BLOCK 512

static const char *const form_names[FORMS] = {"fcntl pair", "non-blocking", "fstatfs", "fstatfs + fcntl",
                                              "blockless only"};

static volatile unsigned long sink;

static int compare_doubles(const void *a, const void *b)
{
	double x = *(const double *) a, y = *(const double *) b;

	return (x > y) - (x < y);
}

static double median(double *v, int n)
{
	qsort(v, (size_t) n, sizeof(double), compare_doubles);
	return 0 == n % 2 ? (v[n / 2 - 1] + v[n / 2]) / 2 : v[n / 2];
}

/* one item-second: what the log check does for an unchanged file */
static int check_once(const char *path, int form)
{
	char buf[BLOCK];
	struct stat st;
	struct statfs sfs;
	int fd, flags;
	off_t last;

	if (0 != stat(path, &st) || -1 == (fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)))
		return -1;

	if (0 != fstat(fd, &st))
		goto fail;

	if ((2 == form || 3 == form || (4 == form && 0 == st.st_blocks && 0 == major(st.st_dev))) &&
	    0 != fstatfs(fd, &sfs))
		goto fail;

	if ((0 == form || 3 == form) &&
	    (-1 == (flags = fcntl(fd, F_GETFL)) || -1 == fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)))
	{
		goto fail;
	}

	/* an empty file has a fingerprint of no bytes: nothing is read */
	if (0 != st.st_size)
	{
		last = st.st_size > BLOCK ? st.st_size - BLOCK : 0;

		if (0 != lseek(fd, 0, SEEK_SET) || BLOCK != read(fd, buf, BLOCK))
			goto fail;
		sink += (unsigned char) buf[0];

		if (last != lseek(fd, last, SEEK_SET) || BLOCK != read(fd, buf, BLOCK))
			goto fail;
		sink += (unsigned char) buf[BLOCK - 1];
	}

	return close(fd);
fail:
	close(fd);
	return -1;
}

int main(int argc, char **argv)
{
	const char *dir = "/tmp";
	char path[4096];
	int checks = 20000, repeats = 15, empty = 0, opt, fd;
	double *samples[FORMS];

	while (-1 != (opt = getopt(argc, argv, "d:ec:r:")))
	{
		switch (opt)
		{
		case 'd':
			dir = optarg;
			break;
		case 'e':
			empty = 1;
			break;
		case 'c':
			checks = atoi(optarg);
			break;
		case 'r':
			repeats = atoi(optarg);
			break;
		default:
			fprintf(stderr, "usage: %s [-d DIR] [-e] [-c CHECKS] [-r REPEATS]\n", argv[0]);
			return 2;
		}
	}

	if (0 >= checks || 0 >= repeats)
	{
		fprintf(stderr, "CHECKS and REPEATS must be positive\n");
		return 2;
	}

	/* a log of 700 bytes, as small as the blocks that fingerprint it allow */
	snprintf(path, sizeof(path), "%s/mvk_bench_log_open.%ld", dir, (long) getpid());
	if (-1 == (fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)))
	{
		fprintf(stderr, "cannot create %s: %s\n", path, strerror(errno));
		return 1;
	}

	for (int i = 0; i < (0 != empty ? 0 : 100); i++)
	{
		if (0 != bench_write_all(fd, "line 0\n", 7))
		{
			fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
			close(fd);
			unlink(path);
			return 1;
		}
	}
	close(fd);

	for (int f = 0; f < FORMS; f++)
		samples[f] = calloc((size_t) repeats, sizeof(double));

	for (int r = 0; r < repeats; r++)
	{
		/* each run starts with another form, so none always runs on a cold cache */
		for (int k = 0; k < FORMS; k++)
		{
			int f = (r + k) % FORMS;
			double start = bench_now();

			for (int i = 0; i < checks; i++)
			{
				if (0 != check_once(path, f))
				{
					fprintf(stderr, "%s: a check failed: %s\n", form_names[f],
					        strerror(errno));
					unlink(path);
					return 1;
				}
			}

			samples[f][r] = (bench_now() - start) / checks * 1e9;
		}
	}

	unlink(path);

	printf("%s, %s file: %d item-seconds per run, %d runs interleaved; nanoseconds per "
	       "item-second (median of runs)\n",
	       dir, 0 != empty ? "empty" : "700-byte", checks, repeats);

	for (int f = 0; f < FORMS; f++)
	{
		printf("%-16s | %8.0f\n", form_names[f], median(samples[f], repeats));
		free(samples[f]);
	}

	return 0;
}
