/* The host identification handlers. Boot time and the process limit come from the
 * kernel statistics; in a non-global zone the boot record of the utmpx database. */
#include "metrics/system_info.h"
#include "common/common.h"
#include "common/str.h"
#include "common/time.h"
#include "common/utf8.h"
#include "metrics/command.h"
#include "metrics/kstat.h"
#include "metrics/platform/kstat.h"
#include "metrics/platform/zone.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <utmpx.h>

namespace
{
constexpr size_t hostname_buffer_size = 2048;

int fail(mvk_agent_result_t *result, const char *message)
{
	SET_MSG_RESULT(result, mvk_strdup(NULL, message));
	return SYSINFO_RET_FAIL;
}

int fail_errno(mvk_agent_result_t *result, const char *format)
{
	SET_MSG_RESULT(result, mvk_dsprintf(NULL, format, mvk_strerror(errno)));
	return SYSINFO_RET_FAIL;
}

bool is_default(const char *param, const char *name)
{
	return NULL == param || '\0' == *param || 0 == strcmp(param, name);
}

/* the seconds of the boot record, when the zone keeps its own */
int zone_boot_time(mvk_agent_result_t *result, uint64_t *value)
{
	struct utmpx key, *record;
	int ret = SYSINFO_RET_FAIL;

	memset(&key, 0, sizeof(key));
	key.ut_type = BOOT_TIME;

	setutxent();

	if (NULL != (record = getutxid(&key)))
	{
		*value = (uint64_t) record->ut_tv.tv_sec;
		ret = SYSINFO_RET_OK;
	}
	else
		fail(result, "Cannot obtain system boot time.");

	endutxent();

	return ret;
}

int kstat_boot_time(mvk_agent_result_t *result, uint64_t *value)
{
	kstat_ctl_t *kc;
	kstat_t *kp;
	kstat_named_t *kn;
	int ret = SYSINFO_RET_FAIL;

	if (NULL == (kc = kstat_open()))
		return fail_errno(result, "Cannot open kernel statistics facility: %s");

	if (NULL == (kp = kstat_lookup(kc, "unix", 0, "system_misc")))
		fail_errno(result, "Cannot look up in kernel statistics facility: %s");
	else if (-1 == kstat_read(kc, kp, NULL))
		fail_errno(result, "Cannot read from kernel statistics facility: %s");
	else if (NULL == (kn = (kstat_named_t *) kstat_data_lookup(kp, "boot_time")))
		fail_errno(result, "Cannot look up data in kernel statistics facility: %s");
	else
	{
		*value = get_kstat_numeric_value(kn);
		ret = SYSINFO_RET_OK;
	}

	kstat_close(kc);

	return ret;
}

int boot_time(mvk_agent_result_t *result, uint64_t *value)
{
	if (GLOBAL_ZONEID != getzoneid())
		return zone_boot_time(result, value);

	return kstat_boot_time(result, value);
}
} // namespace

extern "C"
{
	void get_fqdn(char **hostname)
	{
		char buffer[hostname_buffer_size];
		struct addrinfo hints, *ai = NULL;

		if (0 == gethostname(buffer, hostname_buffer_size - 1))
		{
			buffer[hostname_buffer_size - 1] = '\0';

			if (strlen(buffer) <= hostname_buffer_size - 3)
				*hostname = mvk_strdup(*hostname, buffer);
		}

		memset(&hints, 0, sizeof(hints));
		hints.ai_family = AF_UNSPEC;
		hints.ai_flags = AI_CANONNAME;

		if (0 == getaddrinfo(*hostname, NULL, &hints, &ai))
		{
			if (NULL != ai->ai_canonname)
				*hostname = mvk_strdup(*hostname, ai->ai_canonname);

			freeaddrinfo(ai);
		}

		mvk_rtrim(*hostname, " .\n\r");
	}

	int hostname_handle_params(mvk_agent_request_t *request, mvk_agent_result_t *result, char **hostname)
	{
		const char *type = get_rparam(request, 0), *transform = get_rparam(request, 1);

		if (is_default(type, "host"))
			;
		else if (0 == strcmp(type, "shorthost"))
		{
			char *dot;

			if (NULL != (dot = strchr(*hostname, '.')))
				*dot = '\0';
		}
		else if (0 == strcmp(type, "fqdn"))
			get_fqdn(hostname);
		else if (0 == strcmp(type, "netbios"))
			return fail(result, "NetBIOS is not supported on the current platform.");
		else
			return fail(result, "Invalid first parameter.");

		if (is_default(transform, "none"))
			;
		else if (0 == strcmp(transform, "lower"))
			mvk_strlower(*hostname);
		else
			return fail(result, "Invalid second parameter.");

		return SYSINFO_RET_OK;
	}

	int system_hostname(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		struct utsname name;
		char *hostname;

		if (2 < request->nparam)
			return fail(result, "Too many parameters.");

		if (-1 == uname(&name))
			return fail_errno(result, "Cannot obtain system information: %s");

		hostname = mvk_strdup(NULL, name.nodename);

		if (SYSINFO_RET_OK != hostname_handle_params(request, result, &hostname))
		{
			mvk_free(hostname);
			return SYSINFO_RET_FAIL;
		}

		SET_STR_RESULT(result, hostname);

		return SYSINFO_RET_OK;
	}

	int system_localtime(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		const char *type = get_rparam(request, 0);

		if (1 < request->nparam)
			return fail(result, "Too many parameters.");

		if (is_default(type, "utc"))
		{
			SET_UI64_RESULT(result, time(NULL));
			return SYSINFO_RET_OK;
		}

		if (0 != strcmp(type, "local"))
			return fail(result, "Invalid first parameter.");

		struct tm tm;
		long milliseconds;
		mvk_timezone_t tz;

		mvk_get_time(&tm, &milliseconds, &tz);
		SET_STR_RESULT(result, mvk_dsprintf(NULL, "%04d-%02d-%02d,%02d:%02d:%02d.%03ld,%1c%02d:%02d",
		                                    1900 + tm.tm_year, 1 + tm.tm_mon, tm.tm_mday, tm.tm_hour,
		                                    tm.tm_min, tm.tm_sec, milliseconds, tz.tz_sign,
		                                    tz.tz_hour, tz.tz_min));

		return SYSINFO_RET_OK;
	}

	int system_users_num(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		return execute_int("who | wc -l", result, request->timeout);
	}

	int system_uname(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		struct utsname name;

		MVK_UNUSED(request);

		if (-1 == uname(&name))
			return fail_errno(result, "Cannot obtain system information: %s");

		SET_STR_RESULT(result, mvk_dsprintf(NULL, "%s %s %s %s %s", name.sysname, name.nodename,
		                                    name.release, name.version, name.machine));

		return SYSINFO_RET_OK;
	}

	int system_sw_arch(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		struct utsname name;

		MVK_UNUSED(request);

		if (-1 == uname(&name))
			return fail_errno(result, "Cannot obtain system information: %s");

		SET_STR_RESULT(result, mvk_strdup(NULL, name.machine));

		return SYSINFO_RET_OK;
	}

	int system_boottime(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		uint64_t value;

		MVK_UNUSED(request);

		if (SYSINFO_RET_OK != boot_time(result, &value))
			return SYSINFO_RET_FAIL;

		SET_UI64_RESULT(result, value);

		return SYSINFO_RET_OK;
	}

	int system_uptime(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		uint64_t value;

		MVK_UNUSED(request);

		if (SYSINFO_RET_OK != boot_time(result, &value))
			return SYSINFO_RET_FAIL;

		SET_UI64_RESULT(result, (uint64_t) time(NULL) - value);

		return SYSINFO_RET_OK;
	}

	int kernel_maxproc(mvk_agent_request_t *request, mvk_agent_result_t *result)
	{
		kstat_ctl_t *kc;
		kstat_t *kp;
		int32_t proc;
		int ret = SYSINFO_RET_FAIL;

		MVK_UNUSED(request);

		if (NULL == (kc = kstat_open()))
			return fail_errno(result, "Cannot open kernel statistics facility: %s");

		if (NULL == (kp = kstat_lookup(kc, "unix", 0, "var")))
			fail_errno(result, "Cannot look up in kernel statistics facility: %s");
		else if (KSTAT_TYPE_RAW != kp->type)
			fail(result,
			     "Information looked up in kernel statistics facility is of the wrong type.");
		else if (-1 == kstat_read(kc, kp, NULL))
			fail_errno(result, "Cannot read from kernel statistics facility: %s");
		else
		{
			/* the process limit is the signed 32-bit field at byte 8 of the raw record */
			memcpy(&proc, (const char *) kp->data + 8, sizeof(proc));
			SET_UI64_RESULT(result, (uint64_t) (uint32_t) proc);
			ret = SYSINFO_RET_OK;
		}

		kstat_close(kc);

		return ret;
	}
}
