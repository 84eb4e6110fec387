/* Stand-in handlers for built-in keys whose metrics this build does not have yet. */
#include "metrics/pending.h"
#include "common/common.h"

namespace
{
constexpr const char pending_message[] = "This item is not supported by this build yet.";

int pending(mvk_agent_result_t *result)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, pending_message));
	return SYSINFO_RET_FAIL;
}
} // namespace

/* one line per handler, so the file that brings a metric deletes exactly its line */
#define PENDING(name)                                                                                        \
	int name(mvk_agent_request_t *request, mvk_agent_result_t *result)                                   \
	{                                                                                                    \
		MVK_UNUSED(request);                                                                         \
		return pending(result);                                                                      \
	}

extern "C"
{
	PENDING(vfs_file_size)
	PENDING(vfs_file_time)
	PENDING(vfs_file_exists)
	PENDING(vfs_file_contents)
	PENDING(vfs_file_regexp)
	PENDING(vfs_file_regmatch)
	PENDING(vfs_file_md5sum)
	PENDING(vfs_file_cksum)
	PENDING(vfs_file_owner)
	PENDING(vfs_file_permissions)
	PENDING(vfs_file_get)
	PENDING(vfs_dir_size)
	PENDING(vfs_dir_count)
	PENDING(vfs_dir_get)
	PENDING(net_dns)
	PENDING(net_dns_record)
	PENDING(net_dns_perf)
	PENDING(net_tcp_port)
	PENDING(movrik_stats)
	PENDING(web_page_get)
	PENDING(web_page_perf)
	PENDING(web_page_regexp)
	PENDING(vfs_fs_size)
	PENDING(vfs_fs_inode)
	PENDING(vfs_fs_discovery)
	PENDING(vfs_fs_get)
	PENDING(net_tcp_listen)
	PENDING(net_udp_listen)
	PENDING(net_if_in)
	PENDING(net_if_out)
	PENDING(net_if_total)
	PENDING(net_if_collisions)
	PENDING(net_if_discovery)
	PENDING(vm_memory_size)
	PENDING(system_cpu_switches)
	PENDING(system_cpu_intr)
	PENDING(system_cpu_util)
	PENDING(system_cpu_load)
	PENDING(system_cpu_num)
	PENDING(system_cpu_discovery)
	PENDING(check_service)
	PENDING(check_service_perf)
}
