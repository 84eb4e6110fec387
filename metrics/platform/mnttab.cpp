/* Entries of /proc/self/mounts: "device mount-point type options dump pass", blank
 * separated, with blanks, tabs, line feeds and backslashes inside a field written as
 * three octal digits after a backslash. Fields are decoded in place. */
#include "metrics/platform/mnttab.h"
#include "common/common.h"

#include <string.h>

namespace
{
thread_local char *line_buffer = NULL;
thread_local size_t line_alloc = 0;

bool is_octal(char c)
{
	return '0' <= c && c <= '7';
}

/* undoes the kernel's \ooo escapes, in place */
void unescape(char *field)
{
	char *in = field, *out = field;

	while ('\0' != *in)
	{
		if ('\\' == in[0] && is_octal(in[1]) && is_octal(in[2]) && is_octal(in[3]))
		{
			*out++ = (char) (((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
			in += 4;
		}
		else
			*out++ = *in++;
	}

	*out = '\0';
}

/* the next blank-separated field, terminated in place; null when there is none */
char *next_field(char **cursor)
{
	char *start = *cursor + strspn(*cursor, " \t\n");

	if ('\0' == *start)
	{
		*cursor = start;
		return NULL;
	}

	char *end = start + strcspn(start, " \t\n");

	if ('\0' != *end)
		*end++ = '\0';

	*cursor = end;
	unescape(start);

	return start;
}
} // namespace

extern "C"
{
	int mvk_getmntent(FILE *fp, struct mnttab *mp)
	{
		ssize_t len;

		do
		{
			if (-1 == (len = getline(&line_buffer, &line_alloc, fp)))
				return -1;
		} while (0 == len || '\n' == line_buffer[strspn(line_buffer, " \t")]);

		char *cursor = line_buffer;

		mp->mnt_special = next_field(&cursor);
		mp->mnt_mountp = next_field(&cursor);
		mp->mnt_fstype = next_field(&cursor);
		mp->mnt_mntopts = next_field(&cursor);

		if (NULL == mp->mnt_mntopts)
			return MNT_TOOFEW;

		/* the kernel's table keeps no mount time */
		mp->mnt_time = (char *) "0";

		return 0;
	}
}
