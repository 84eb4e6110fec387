/* Times one run of a reference program as a whole, its own start-up included and
 * nothing of the caller's: the output file is opened before the clock starts, the
 * program is spawned straight from here and its output goes to that file, to be read
 * after the clock has stopped. Prints the seconds from the spawn to the reaping, the
 * program's user and system CPU seconds and its exit status.
 *
 *   mvk_bench_time -o OUTPUT COMMAND [ARG...]
 *
 * The status is the program's exit code, or 128 plus the signal that ended it, or 127
 * when it could not be started; this program exits 0 only when the status is 0. */
#include "bench_common.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

static double seconds_of(struct timeval tv)
{
	return (double) tv.tv_sec + (double) tv.tv_usec / 1e6;
}

int main(int argc, char **argv)
{
	const char *output = NULL;
	posix_spawn_file_actions_t actions;
	struct rusage ru;
	double begin, elapsed;
	int fd, opt, status, exit_status, err;
	pid_t pid;

	/* "+": the options of the program timed are its own */
	while (-1 != (opt = getopt(argc, argv, "+o:")))
	{
		if ('o' != opt)
			goto usage;
		output = optarg;
	}
	if (NULL == output || optind >= argc)
		goto usage;
	if (-1 == (fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)))
	{
		perror("mvk_bench_time: output");
		return 2;
	}
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);

	begin = bench_now();
	err = posix_spawnp(&pid, argv[optind], &actions, NULL, argv + optind, environ);
	if (0 == err)
	{
		while (-1 == wait4(pid, &status, 0, &ru) && EINTR == errno)
			;
	}
	elapsed = bench_now() - begin;
	posix_spawn_file_actions_destroy(&actions);
	close(fd);

	if (0 != err)
	{
		fprintf(stderr, "mvk_bench_time: cannot run %s: %s\n", argv[optind], strerror(err));
		printf("seconds=%.6f cpu=0.000000 status=127\n", elapsed);
		return 1;
	}
	exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	printf("seconds=%.6f cpu=%.6f status=%d\n", elapsed, seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime),
	       exit_status);
	return 0 == exit_status ? 0 : 1;
usage:
	fprintf(stderr, "usage: mvk_bench_time -o OUTPUT COMMAND [ARG...]\n");
	return 2;
}
