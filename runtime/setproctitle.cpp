#include "runtime/setproctitle.h"

#include "common/common.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char **argv_int = NULL;
static char **argv_ext = NULL;
static int argc_int = 0;
static int argc_ext_copied_first = 0;
static int argc_ext_copied_last = 0;

static char **environ_int = NULL;
static char **environ_ext = NULL;
static int environ_ext_copied = 0;

static char *ps_buf = NULL;
static size_t ps_buf_size = 0;
static size_t prev_msg_size = 0;
static int ps_buf_prepared = 0;

static char empty_str[] = "";

char **mvk_setproctitle_init(int argc, char **argv)
{
	char *end;
	int envc = 0, i;

	if (NULL == argv || 0 == argc)
		return argv;

	argc_int = argc;
	argv_int = (char **) mvk_malloc(NULL, sizeof(char *) * (size_t) (argc + 1));

	/* Every argument is copied, not only the last: the first title joins the arguments
	 * in place (see join_arguments), and the program's own vector must not see that. */
	argc_ext_copied_first = 0;
	argc_ext_copied_last = argc - 1;

	for (i = 0; i < argc; i++)
		argv_int[i] = mvk_strdup(NULL, argv[i]);

	argv_int[argc] = NULL;
	argv_ext = argv;

	end = argv[argc - 1] + strlen(argv[argc - 1]) + 1;

	if (NULL != environ)
	{
		while (NULL != environ[envc])
			envc++;
	}

	environ_int = (char **) mvk_malloc(NULL, sizeof(char *) * (size_t) (envc + 1));

	/* only strings that follow the last argument without a gap can join the title area;
	 * the first gap ends it, and the rest of the environment is left where it is */
	for (i = 0; i < envc && environ[i] == end; i++)
	{
		environ_int[i] = mvk_strdup(NULL, environ[i]);
		end = environ[i] + strlen(environ[i]) + 1;
		environ[i] = empty_str;
	}

	environ_ext_copied = i;

	for (; i < envc; i++)
		environ_int[i] = environ[i];

	environ_int[envc] = NULL;

	ps_buf = argv[argc - 1];
	ps_buf_size = (size_t) (end - ps_buf);

	environ_ext = environ;
	environ = environ_int;

	return argv_int;
}

/* Once the end of the argument area no longer holds a zero byte, Linux shows a title
 * only up to the first zero byte from the program name on; the blanks put between the
 * arguments keep them all in view before the title, as a process list should show them. */
static void join_arguments(void)
{
	for (int i = 0; i < argc_int - 1; i++)
	{
		char *end = argv_ext[i] + strlen(argv_ext[i]);

		if (end + 1 == argv_ext[i + 1])
			*end = ' ';
	}
}

static void setproctitle_set_status(const char *status)
{
	size_t msg_size;

	if (0 == ps_buf_prepared)
	{
		size_t len;

		if (NULL == ps_buf)
			return;

		len = strlen(ps_buf);

		/* without room for ": " and one byte more nothing is shown, so the arguments
		 * the process list already shows are never damaged */
		if (len + 2 >= ps_buf_size)
			return;

		join_arguments();
		ps_buf[len] = ':';
		ps_buf[len + 1] = ' ';
		ps_buf += len + 2;
		ps_buf_size -= len + 2;
		memset(ps_buf, '\0', ps_buf_size);
		mvk_strlcpy(ps_buf, status, ps_buf_size);
		prev_msg_size = strlen(ps_buf);
		ps_buf_prepared = 1;

		return;
	}

	mvk_strlcpy(ps_buf, status, ps_buf_size);
	msg_size = strlen(ps_buf);

	/* A shorter title must not leave the tail of the longer one visible. Past the end of
	 * the previous title the area holds only zeros already, since it was cleared when it
	 * was prepared and every title since was cleared behind, so that is where clearing
	 * ends: a process that changes its title every second need not write the whole area. */
	if (msg_size < prev_msg_size)
		memset(ps_buf + msg_size + 1, '\0', prev_msg_size - msg_size);

	prev_msg_size = msg_size;
}

void mvk_setproctitle(const char *fmt, ...)
{
	char title[MVK_PROCTITLE_BUF_SIZE];
	va_list args;

	/* most titles are fixed texts, shown in turn once a second: a copy gives what
	 * formatting them would */
	if (NULL == strchr(fmt, '%'))
		mvk_strlcpy(title, fmt, sizeof(title));
	else
	{
		va_start(args, fmt);
		mvk_vsnprintf(title, sizeof(title), fmt, args);
		va_end(args);
	}

	mvk_log(LOG_LEVEL_DEBUG, "%s() title:'%s'", __func__, title);

	setproctitle_set_status(title);
}

void mvk_setproctitle_deinit(void)
{
	int i;

	if (NULL == argv_int)
		return;

	/* Once the C library has replaced the environment vector (setenv grows it), the new
	 * vector may still point at the copies: they are then left alive rather than freed
	 * under it. */
	if (environ == environ_int)
	{
		environ = environ_ext;

		for (i = 0; i < environ_ext_copied; i++)
			mvk_free(environ_int[i]);

		mvk_free(environ_int);
		environ_ext_copied = 0;
	}

	for (i = argc_ext_copied_first; i <= argc_ext_copied_last && i < argc_int; i++)
		mvk_free(argv_int[i]);

	mvk_free(argv_int);

	ps_buf = NULL;
	ps_buf_size = 0;
	prev_msg_size = 0;
	ps_buf_prepared = 0;
}
