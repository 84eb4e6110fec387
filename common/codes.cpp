#include "common/codes.h"

#include "common/common.h"

#include <string.h>

static constexpr const char *process_type_names[MVK_PROCESS_TYPE_COUNT] = {
	"poller",
	"unreachable poller",
	"ipmi poller",
	"icmp pinger",
	"java poller",
	"http poller",
	"trapper",
	"snmp trapper",
	"proxy poller",
	"escalator",
	"history syncer",
	"discovery worker",
	"alerter",
	"timer",
	"housekeeper",
	"data sender",
	"configuration syncer",
	"self-monitoring",
	"vmware collector",
	"collector",
	"listener",
	"active checks",
	"task manager",
	"ipmi manager",
	"alert manager",
	"preprocessing manager",
	"preprocessing worker",
	"lld manager",
	"lld worker",
	"alert syncer",
	"history poller",
	"availability manager",
	"report manager",
	"report writer",
	"service manager",
	"trigger housekeeper",
	"odbc poller",
	"connector manager",
	"connector worker",
	"discovery manager",
	"http agent poller",
	"agent poller",
	"snmp poller",
	"internal poller",
	"configuration syncer worker",
	"proxy group manager",
	"browser poller",
	"ha manager",
};

const char *get_process_type_string(unsigned char proc_type)
{
	if (proc_type < MVK_PROCESS_TYPE_COUNT)
		return process_type_names[proc_type];

	if (MVK_PROCESS_TYPE_MAIN == proc_type)
		return "main";

	THIS_SHOULD_NEVER_HAPPEN;
	exit(EXIT_FAILURE);
}

int get_process_type_by_name(const char *proc_type_str)
{
	for (int i = 0; i < MVK_PROCESS_TYPE_COUNT; i++)
	{
		if (0 == strcmp(proc_type_str, process_type_names[i]))
			return i;
	}

	if (0 == strcmp(proc_type_str, "main"))
		return MVK_PROCESS_TYPE_MAIN;

	return MVK_PROCESS_TYPE_UNKNOWN;
}

const char *get_program_type_string(unsigned char program_type)
{
	switch (program_type)
	{
	case MVK_PROGRAM_TYPE_SERVER:
		return "server";
	case MVK_PROGRAM_TYPE_PROXY_ACTIVE:
	case MVK_PROGRAM_TYPE_PROXY_PASSIVE:
		return "proxy";
	case MVK_PROGRAM_TYPE_AGENTD:
		return "agent";
	case MVK_PROGRAM_TYPE_SENDER:
		return "sender";
	case MVK_PROGRAM_TYPE_GET:
		return "get";
	default:
		return "unknown";
	}
}

const char *mvk_item_value_type_string(int value_type)
{
	static constexpr const char *names[] = {"Numeric (float)", "Character", "Log",	"Numeric (unsigned)",
						"Text",		   "Binary",	"None"};

	if (0 <= value_type && value_type < (int) ARRSIZE(names))
		return names[value_type];

	return "unknown";
}

const char *mvk_sysinfo_ret_string(int ret)
{
	switch (ret)
	{
	case SYSINFO_RET_OK:
		return "SYSINFO_SUCCEED";
	case SYSINFO_RET_FAIL:
		return "SYSINFO_FAIL";
	default:
		return "SYSINFO_UNKNOWN";
	}
}

const char *mvk_result_string(int result)
{
	struct row
	{
		int code;
		const char *text;
	};

	static constexpr row rows[] = {
		{SUCCEED, "SUCCEED"},
		{FAIL, "FAIL"},
		{NOTSUPPORTED, "NOTSUPPORTED"},
		{NETWORK_ERROR, "NETWORK_ERROR"},
		{TIMEOUT_ERROR, "TIMEOUT_ERROR"},
		{AGENT_ERROR, "AGENT_ERROR"},
		{GATEWAY_ERROR, "GATEWAY_ERROR"},
		{CONFIG_ERROR, "CONFIG_ERROR"},
		{SIG_ERROR, "SIG_ERROR"},
		{CONNECT_ERROR, "CONNECT_ERROR"},
		{SEND_ERROR, "SEND_ERROR"},
		{RECV_ERROR, "RECV_ERROR"},
		{SYSINFO_RET_FAIL, "SYSINFO_RET_FAIL"},
		{SUCCEED_PARTIAL, "SUCCEED_PARTIAL"},
	};

	for (const row &r : rows)
	{
		if (r.code == result)
			return r.text;
	}

	return "unknown";
}
