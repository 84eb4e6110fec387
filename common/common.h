/* Status codes, limits and small macros that every file of the suite shares.
 * Holds no functions of its own: each function lives in the header of the file
 * that defines it. */
#ifndef MVK_COMMON_COMMON_H
#define MVK_COMMON_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <sys/types.h>

#define SUCCEED 0
#define FAIL (-1)
#define NOTSUPPORTED (-2)
#define NETWORK_ERROR (-3)
#define TIMEOUT_ERROR (-4)
#define AGENT_ERROR (-5)
#define GATEWAY_ERROR (-6)
#define CONFIG_ERROR (-7)
#define SIG_ERROR (-8)
#define CONNECT_ERROR (-9)
#define SEND_ERROR (-10)
#define RECV_ERROR (-11)
#define SUCCEED_PARTIAL 2

#define SYSINFO_RET_OK 0
#define SYSINFO_RET_FAIL 1

/* a length argument meaning "read the string to its end" */
#define MVK_LENGTH_UNLIMITED 0x7fffffff

#define MVK_KIBIBYTE 1024
#define MVK_MEBIBYTE 1048576
#define MVK_GIBIBYTE 1073741824
#define MVK_TEBIBYTE __UINT64_C(1099511627776)

#ifndef MIN
#define MIN(a, b) ((a) < (b) ? (a) : (b))
#endif
#ifndef MAX
#define MAX(a, b) ((a) > (b) ? (a) : (b))
#endif

#define ARRSIZE(a) (sizeof(a) / sizeof(*(a)))
#define MVK_UNUSED(var) (void)(var)

#define MVK_MAX_UINT64 (~__UINT64_C(0))
#define MVK_MAX_UINT31_1 (~0x80000000u - 1)

/* log levels */
#define LOG_LEVEL_EMPTY 0
#define LOG_LEVEL_CRIT 1
#define LOG_LEVEL_ERR 2
#define LOG_LEVEL_WARNING 3
#define LOG_LEVEL_DEBUG 4
#define LOG_LEVEL_TRACE 5
#define LOG_LEVEL_INFORMATION 127

/* process types */
#define MVK_PROCESS_TYPE_COLLECTOR 19
#define MVK_PROCESS_TYPE_LISTENER 20
#define MVK_PROCESS_TYPE_ACTIVE_CHECKS 21
#define MVK_PROCESS_TYPE_COUNT 48
#define MVK_PROCESS_TYPE_EXT_FIRST 126
#define MVK_PROCESS_TYPE_MAIN 126
#define MVK_PROCESS_TYPE_UNKNOWN 255

/* program types */
#define MVK_PROGRAM_TYPE_SERVER 0x01
#define MVK_PROGRAM_TYPE_PROXY_ACTIVE 0x02
#define MVK_PROGRAM_TYPE_PROXY_PASSIVE 0x04
#define MVK_PROGRAM_TYPE_AGENTD 0x08
#define MVK_PROGRAM_TYPE_SENDER 0x10
#define MVK_PROGRAM_TYPE_GET 0x20

/* item value types */
#define ITEM_VALUE_TYPE_FLOAT 0
#define ITEM_VALUE_TYPE_STR 1
#define ITEM_VALUE_TYPE_LOG 2
#define ITEM_VALUE_TYPE_UINT64 3
#define ITEM_VALUE_TYPE_TEXT 4
#define ITEM_VALUE_TYPE_BIN 5
#define ITEM_VALUE_TYPE_NONE 6

/* Reports an impossible state: backtrace, then the internal-error line naming the
 * place. Callers usually exit with failure afterwards. */
#define THIS_SHOULD_NEVER_HAPPEN                                                                           \
	do                                                                                                 \
	{                                                                                                  \
		mvk_this_should_never_happen_backtrace();                                                  \
		mvk_error("ERROR [file and function: <%s,%s>, revision:%s, line:%d] Something unexpected " \
			  "has just happened.",                                                            \
			  __FILE__, __func__, MVK_REVISION, __LINE__);                                     \
	} while (0)

#define THIS_SHOULD_NEVER_HAPPEN_MSG(...)                                                                  \
	do                                                                                                 \
	{                                                                                                  \
		THIS_SHOULD_NEVER_HAPPEN;                                                                  \
		mvk_error(__VA_ARGS__);                                                                    \
	} while (0)

#include "common/version.h"
#include "runtime/log.h"
#include "common/mem.h"

#endif
