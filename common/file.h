/* Reading text files whose characters are 1, 2 or 4 bytes wide without converting them,
 * line by line through a caller's buffer, and small file utilities (times, regular-file
 * and kernel-file tests, complete writes, interruption-proof fgets). Nothing here logs. */
#ifndef MVK_COMMON_FILE_H
#define MVK_COMMON_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		uint64_t modification_time;
		uint64_t access_time;
		uint64_t change_time;
	} mvk_file_time_t;

	/* the state of one line-by-line pass over one file, kept between mvk_buf_readln calls;
	 * allocated by the first call, released by the caller with free() */
	typedef struct
	{
		int64_t file_offset;
		char *p_start;
		char *p_end;
		char *p_next;
		const char *cr;
		const char *lf;
		size_t szbyte;
		/* bytes of an LF to step over at the next refill: set when a line ended by CR
		 * filled the buffer and its LF lay just behind it (in a stream, when it may) */
		size_t lf_to_skip;
		/* anything but a regular file (a pipe, a device) is read on as a stream: it
		 * keeps its unfinished line in the buffer instead of reading it again */
		int stream;
		/* stream only: the end of the stream was read */
		int eof;
		/* stream only: bytes of an incomplete character after p_end */
		size_t partial;
	} mvk_buf_reader_t;

	void mvk_find_cr_lf_szbyte(const char *encoding, const char **cr, const char **lf, size_t *szbyte);
	char *mvk_find_buf_newline(char *p_start, char **p_next, const char *p_end, const char *cr,
	                           const char *lf, size_t szbyte);
	/* -1 with errno EAGAIN when a non-blocking descriptor has nothing to read yet: the
	 * state is kept, and the same call made again once it is readable goes on */
	ssize_t mvk_buf_readln(int fd, char *buf, size_t count, const char *encoding, char **value,
	                       void **saveptr);
	int mvk_read_text_line_from_file(int fd, char *buf, size_t count, const char *encoding);

	int mvk_get_file_time(const char *path, int sym, mvk_file_time_t *file_time);
	/* a read-only non-blocking descriptor, opened without waiting for a pipe's writer,
	 * with what was opened in *st: a read that would wait fails with EAGAIN, a regular
	 * file included. -1 when the open fails, -2 when the descriptor cannot be described
	 * (closed again); errno tells why */
	int mvk_open_read_nonblocking(const char *path, struct stat *st);
	/* SUCCEED when the file that fstat or stat described in *st lies on one of the
	 * kernel's own file systems (procfs, sysfs, tracefs, debugfs, cgroup and their like):
	 * such a file looks regular, yet its size says nothing of its data and a read of it
	 * may wait for the kernel or take what it returns from its one reader. The file
	 * system is asked only for a file without blocks on a device of major 0, so that a
	 * file holding data never pays for the look. By the open descriptor, or by the path
	 * (links followed, as stat follows them). */
	int mvk_is_pseudo_file(int fd, const struct stat *st);
	int mvk_is_pseudo_path(const char *path, const struct stat *st);
	int mvk_is_regular_file(const char *path);
	int mvk_write_all(int fd, const char *buf, size_t n);
	char *mvk_fgets(char *buffer, int size, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif
