/* The sender's settings: its command line, the subset of the agent's configuration file
 * it reads, the destinations they name, and the usage, help and version texts. Every
 * error here ends the process before anything is sent. */
#ifndef MVK_SENDER_OPTIONS_H
#define MVK_SENDER_OPTIONS_H

#include "comms/tls_config.h"
#include "runtime/cfg.h"

#include <sys/types.h>

#define MVK_SENDER_TIMEOUT_MIN 1
#define MVK_SENDER_TIMEOUT_MAX 300
#define MVK_SENDER_TIMEOUT_DEFAULT 60
#define MVK_SENDER_CONNECT_TIMEOUT 3

#ifdef __cplusplus
extern "C"
{
#endif

	/* one destination: its addresses in failover order and the pid slot of the worker
	 * now sending to it (null or 0 when none runs, -1 when none could be started) */
	typedef struct
	{
		mvk_vector_addr_ptr_t addrs;
		pid_t *thread;
	} mvk_send_destination_t;

	extern char *config_file;
	extern char *MOVRIK_SERVER;
	extern char *MOVRIK_SERVER_PORT;
	extern char *MOVRIK_HOSTNAME;
	extern char *MOVRIK_KEY;
	extern char *MOVRIK_KEY_VALUE;
	extern char *INPUT_FILE;
	extern char *CONFIG_SENDER_SOURCE_IP;
	extern int WITH_TIMESTAMPS;
	extern int WITH_NS;
	extern int REAL_TIME;
	extern int GROUP_MODE;
	extern int CONFIG_SENDER_TIMEOUT;
	extern int CONFIG_SENDER_LOG_LEVEL;
	extern mvk_config_tls_t *sender_config_tls;

	extern mvk_send_destination_t *destinations;
	extern int destinations_count;

	/* the sender's program type for the log, configuration and TLS code */
	unsigned char get_program_type(void);
	const char *get_progname(void);
	void sender_set_progname(const char *argv0);

	void parse_commandline(int argc, char **argv);
	void mvk_load_config(const char *config_file_path);

	int sender_add_serveractive_host_cb(mvk_vector_addr_ptr_t *addrs, mvk_vector_str_t *hostnames,
	                                    void *data);
	void mvk_fill_from_config_file(char **dst, char *src);

	/* 1 when any TLS text was given on the command line or in the configuration file */
	int sender_tls_configured(void);

	void sender_destinations_free(void);
	/* drops destination index, moving the last one into its place */
	void sender_destination_remove(int index);

	void sender_usage(void);
	void sender_help(void);
	void sender_version(void);

#ifdef __cplusplus
}
#endif

#endif
