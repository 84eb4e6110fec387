/* The daemon body of the agent's main process: it opens the shared resources, forks the
 * workers in order, supervises them once a second and performs the orderly stop. The
 * workers' own loops live in their own files. */
#ifndef MVK_AGENTD_DAEMON_MAIN_H
#define MVK_AGENTD_DAEMON_MAIN_H

#include "runtime/sighandler.h"

#ifdef __cplusplus
extern "C"
{
#endif

	/* the daemon body itself, MAIN_MOVRIK_ENTRY, is declared with the daemon start */
	void mvk_on_exit(int ret, mvk_on_exit_args_t *args) __attribute__((noreturn));
	void mvk_free_service_resources(int ret);

#ifdef __cplusplus
}
#endif

#endif
