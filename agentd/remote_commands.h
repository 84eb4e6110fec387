/* Remote commands handed to an active-check worker in its item list: each id runs once
 * as a system.run key, its result waits for the next "agent data" upload, and the id is
 * remembered for an hour. Commands run only through the metric framework's key rules. */
#ifndef MVK_AGENTD_REMOTE_COMMANDS_H
#define MVK_AGENTD_REMOTE_COMMANDS_H

#include "common/hashset.h"
#include "common/vector.h"
#include "comms/tls_config.h"

#include <stdint.h>

/* how long a command id is remembered, in seconds */
#define MVK_COMMAND_ID_KEEP_SECONDS 3600

struct mvk_active_command_s
{
	uint64_t id;
	char *key;
	int timeout;
};

struct mvk_command_result_s
{
	uint64_t id;
	char *value;
	unsigned char state;
};

typedef struct
{
	uint64_t id;
	int expire;
} mvk_command_id_t;

#ifdef __cplusplus
extern "C"
{
#endif

	extern thread_local mvk_vector_active_command_ptr_t active_commands;
	extern thread_local mvk_vector_command_result_ptr_t command_results;
	extern thread_local mvk_hashset_t commands_hash;

	int parse_list_of_commands(const char *str, int config_timeout);
	void add_command(const char *key, uint64_t id, int timeout);
	void process_active_commands(mvk_vector_addr_ptr_t *addrs, const mvk_config_tls_t *config_tls,
	                             int config_timeout, const char *source_ip, const char *host,
	                             int buffer_send, int buffer_size);
	void process_command(const mvk_active_command_t *command);
	void process_remote_command_value(const char *value, uint64_t id, unsigned char state);
	void clean_command_hash(void);
	/* forgets every command id, queued command and unsent result */
	void reset_remote_commands(void);
	void free_active_command(mvk_active_command_t *command);
	void free_command_result(mvk_command_result_t *result);

#ifdef __cplusplus
}
#endif

#endif
