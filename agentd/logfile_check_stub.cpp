/* Stand-in for the log file reader until it is built: log and logrt items are reported
 * not supported with a clear reason, so every other item works end to end. Replace this
 * whole file with the real reader; the interface is agentd/logfile_check.h. */
#include "agentd/logfile_check.h"

#include "common/common.h"

int process_log_check(mvk_vector_addr_ptr_t *addrs, mvk_vector_expression_t *regexps,
                      mvk_active_metric_t *metric, mvk_process_value_func_t process_value_cb,
                      uint64_t *lastlogsize_sent, int *mtime_sent, char **error,
                      mvk_vector_pre_persistent_t *prep_vec, const mvk_config_tls_t *config_tls, int timeout,
                      const char *source_ip, const char *hostname, int buffer_send, int buffer_size,
                      int max_lines_per_second)
{
	MVK_UNUSED(addrs);
	MVK_UNUSED(regexps);
	MVK_UNUSED(metric);
	MVK_UNUSED(process_value_cb);
	MVK_UNUSED(lastlogsize_sent);
	MVK_UNUSED(mtime_sent);
	MVK_UNUSED(prep_vec);
	MVK_UNUSED(config_tls);
	MVK_UNUSED(timeout);
	MVK_UNUSED(source_ip);
	MVK_UNUSED(hostname);
	MVK_UNUSED(buffer_send);
	MVK_UNUSED(buffer_size);
	MVK_UNUSED(max_lines_per_second);

	*error = mvk_strdup(*error, "Log file monitoring is not supported by this agent build.");

	return FAIL;
}

int find_last_processed_file_in_logfiles_list(const mvk_logfile_t *logfiles, int logfiles_num)
{
	int last = 0;

	if (0 >= logfiles_num)
		return -1;

	for (int i = 1; i < logfiles_num; i++)
	{
		if (logfiles[i].seq > logfiles[last].seq)
			last = i;
	}

	return last;
}
