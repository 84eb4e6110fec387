/* Feeds arbitrary agent replies to the get program's reply reader, as the reply to a
 * JSON request and to a plain one: it returns one of its documented results, a value
 * it keeps is valid UTF-8, and a failure carries a message. */
#include "common/common.h"
#include "common/utf8.h"
#include "get/agent_protocol.h"
#include "metrics/result.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();

	if (size < 1)
		return 0;

	/* the receiver hands over the data bytes NUL-terminated */
	const std::string reply((const char *) data + 1, size - 1);
	mvk_agent_result_t result;
	int version = 0 != (data[0] & 1) ? MVK_AGENT_JSON_PROTOCOL_VERSION : 0, ret;
	ssize_t received = 0 != (data[0] & 2) ? 0 : (ssize_t) reply.size() + 13;

	mvk_init_agent_result(&result);
	ret =
	    mvk_agent_handle_response(reply.c_str(), reply.size(), received, "127.0.0.1", &result, &version);

	switch (ret)
	{
	case SUCCEED:
		if (ISSET_TEXT(&result) && SUCCEED != mvk_is_utf8(result.text))
			abort();
		break;
	case FAIL:
		if (0 != version)
			abort();
		break;
	case NOTSUPPORTED:
	case NETWORK_ERROR:
	case AGENT_ERROR:
		if (!ISSET_MSG(&result) || NULL == result.msg)
			abort();
		break;
	default:
		abort();
	}

	mvk_free_agent_result(&result);

	mvk_get_agent_protocol_version_int(reply.c_str());
	mvk_get_component_version_without_patch(reply.c_str());

	return 0;
}
