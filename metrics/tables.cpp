/* Every built-in key with its handler and the parameters used when it is tested. */
#include "metrics/tables.h"
#include "common/common.h"
#include "metrics/agent_info.h"
#include "metrics/cpu.h"
#include "metrics/dir.h"
#include "metrics/diskio.h"
#include "metrics/dns.h"
#include "metrics/file.h"
#include "metrics/fs.h"
#include "metrics/memory.h"
#include "metrics/net_if.h"
#include "metrics/net_tcp.h"
#include "metrics/proc.h"
#include "metrics/stats.h"
#include "metrics/swap.h"
#include "metrics/system_info.h"
#include "metrics/system_run.h"
#include "metrics/web.h"

#define P METRIC_FLAG_PARAMS
#define ROW(key, flags, function, test_param)                                                                \
	{                                                                                                    \
		(char *) (key), (flags), (function), (char *) (test_param)                                   \
	}
#define END                                                                                                  \
	{                                                                                                    \
		NULL, 0, NULL, NULL                                                                          \
	}

namespace
{
/* the domain the DNS keys are tested with */
#define TEST_DOMAIN ",example.com"

mvk_metric_t parameters_agent[] = {
    ROW("agent.hostname", 0, agent_hostname, NULL),
    ROW("agent.hostmetadata", 0, agent_hostmetadata, NULL),
    ROW("agent.ping", 0, agent_ping, NULL),
    ROW("agent.variant", 0, agent_variant, NULL),
    ROW("agent.version", 0, agent_version, NULL),
    ROW("modbus.get", P, modbus_get, "tcp://127.0.0.1"),
    END,
};

mvk_metric_t parameters_common[] = {
    ROW("system.localtime", P, system_localtime, "utc"),
    ROW("system.run", P, system_run, "echo test"),
    ROW("vfs.file.size", P, vfs_file_size, "/etc/passwd"),
    ROW("vfs.file.time", P, vfs_file_time, "/etc/passwd,modify"),
    ROW("vfs.file.exists", P, vfs_file_exists, "/etc/passwd"),
    ROW("vfs.file.contents", P, vfs_file_contents, "/etc/passwd"),
    ROW("vfs.file.regexp", P, vfs_file_regexp, "/etc/passwd,root"),
    ROW("vfs.file.regmatch", P, vfs_file_regmatch, "/etc/passwd,root"),
    ROW("vfs.file.md5sum", P, vfs_file_md5sum, "/etc/passwd"),
    ROW("vfs.file.cksum", P, vfs_file_cksum, "/etc/passwd"),
    ROW("vfs.file.owner", P, vfs_file_owner, "/etc/passwd,user,name"),
    ROW("vfs.file.permissions", P, vfs_file_permissions, "/etc/passwd"),
    ROW("vfs.file.get", P, vfs_file_get, "/etc/passwd"),
    ROW("vfs.dir.size", P, vfs_dir_size, "/var/log"),
    ROW("vfs.dir.count", P, vfs_dir_count, "/var/log"),
    ROW("vfs.dir.get", P, vfs_dir_get, "/var/log"),
    ROW("net.dns", P, net_dns, NULL),
    ROW("net.dns.record", P, net_dns_record, NULL),
    ROW("net.dns.perf", P, net_dns_perf, NULL),
    ROW("net.tcp.dns", P, net_dns, TEST_DOMAIN),
    ROW("net.tcp.dns.query", P, net_dns_record, TEST_DOMAIN),
    ROW("net.tcp.port", P, net_tcp_port, ",80"),
    ROW("system.users.num", 0, system_users_num, NULL),
    ROW("log", P, only_active, "logfile"),
    ROW("log.count", P, only_active, "logfile"),
    ROW("logrt", P, only_active, "logfile"),
    ROW("logrt.count", P, only_active, "logfile"),
    ROW("eventlog", P, only_active, "system"),
    ROW("eventlog.count", P, only_active, "system"),
    ROW("eventlog_ext", P, only_active, "system"),
    ROW("eventlog_ext.count", P, only_active, "system"),
    ROW("movrik.stats", P, movrik_stats, "127.0.0.1,10051"),
    END,
};

mvk_metric_t parameters_common_local[] = {
    ROW("system.run", P, system_run_no_remote, "echo test"),
    END,
};

mvk_metric_t parameters_common_http[] = {
    ROW("web.page.get", P, web_page_get, "localhost,,80"),
    ROW("web.page.perf", P, web_page_perf, "localhost,,80"),
    ROW("web.page.regexp", P, web_page_regexp, "localhost,,80,OK"),
    END,
};

mvk_metric_t parameters_specific[] = {
    ROW("kernel.maxproc", 0, kernel_maxproc, NULL),
    ROW("vfs.fs.size", P, vfs_fs_size, "/,free"),
    ROW("vfs.fs.inode", P, vfs_fs_inode, "/,free"),
    ROW("vfs.fs.discovery", 0, vfs_fs_discovery, NULL),
    ROW("vfs.fs.get", 0, vfs_fs_get, NULL),
    ROW("vfs.dev.read", P, vfs_dev_read, "sd0,operations"),
    ROW("vfs.dev.write", P, vfs_dev_write, "sd0,operations"),
    ROW("net.tcp.listen", P, net_tcp_listen, "80"),
    ROW("net.udp.listen", P, net_udp_listen, "68"),
    ROW("net.if.in", P, net_if_in, "hme0,bytes"),
    ROW("net.if.out", P, net_if_out, "hme0,bytes"),
    ROW("net.if.total", P, net_if_total, "hme0,bytes"),
    ROW("net.if.collisions", P, net_if_collisions, "hme0"),
    ROW("net.if.discovery", 0, net_if_discovery, NULL),
    ROW("vm.memory.size", P, vm_memory_size, "free"),
    ROW("proc.cpu.util", P, proc_cpu_util, "inetd"),
    ROW("proc.num", P, proc_num, "inetd"),
    ROW("proc.mem", P, proc_mem, "inetd"),
    ROW("system.cpu.switches", 0, system_cpu_switches, NULL),
    ROW("system.cpu.intr", 0, system_cpu_intr, NULL),
    ROW("system.cpu.util", P, system_cpu_util, "all,idle"),
    ROW("system.cpu.load", P, system_cpu_load, "all,avg1"),
    ROW("system.cpu.num", P, system_cpu_num, "online"),
    ROW("system.cpu.discovery", 0, system_cpu_discovery, NULL),
    ROW("system.uname", 0, system_uname, NULL),
    ROW("system.swap.size", P, system_swap_size, "all,free"),
    ROW("system.swap.in", P, system_swap_in, "all"),
    ROW("system.swap.out", P, system_swap_out, "all,count"),
    ROW("system.uptime", 0, system_uptime, NULL),
    ROW("system.boottime", 0, system_boottime, NULL),
    ROW("system.sw.arch", 0, system_sw_arch, NULL),
    END,
};

mvk_metric_t parameters_simple[] = {
    ROW("net.tcp.service", P, check_service, "ssh,127.0.0.1,22"),
    ROW("net.tcp.service.perf", P, check_service_perf, "ssh,127.0.0.1,22"),
    ROW("net.udp.service", P, check_service, "ntp,127.0.0.1,123"),
    ROW("net.udp.service.perf", P, check_service_perf, "ntp,127.0.0.1,123"),
    END,
};

mvk_metric_t parameter_hostname = ROW("system.hostname", P, system_hostname, NULL);
} // namespace

extern "C"
{
	mvk_metric_t *get_parameters_agent(void)
	{
		return parameters_agent;
	}

	mvk_metric_t *get_parameters_common(void)
	{
		return parameters_common;
	}

	mvk_metric_t *get_parameters_common_local(void)
	{
		return parameters_common_local;
	}

	mvk_metric_t *get_parameters_common_http(void)
	{
		return parameters_common_http;
	}

	mvk_metric_t *get_parameters_specific(void)
	{
		return parameters_specific;
	}

	mvk_metric_t *get_parameters_simple(void)
	{
		return parameters_simple;
	}

	mvk_metric_t *get_parameter_hostname(void)
	{
		return &parameter_hostname;
	}
}
