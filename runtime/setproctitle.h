/* The process title: the memory that held the program's last argument and the
 * environment strings after it is taken over to show what each process is doing.
 * Nothing outside that area is ever written; the environment keeps its values as copies. */
#ifndef MVK_RUNTIME_SETPROCTITLE_H
#define MVK_RUNTIME_SETPROCTITLE_H

#ifdef __cplusplus
extern "C"
{
#endif

/* a title is formatted into this many bytes, its terminating zero included */
#define MVK_PROCTITLE_BUF_SIZE 2048

	char **mvk_setproctitle_init(int argc, char **argv);
	void mvk_setproctitle(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
	void mvk_setproctitle_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
