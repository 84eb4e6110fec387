/* The get program's side of the passive-check protocol: the JSON request, the reading
 * of an agent's JSON or plain reply into a check result, and agent version numbers.
 * Nothing here opens, reads or writes a socket. */
#ifndef MVK_GET_AGENT_PROTOCOL_H
#define MVK_GET_AGENT_PROTOCOL_H

#include "json/writer.h"
#include "metrics/result.h"

#include <stddef.h>
#include <sys/types.h>

/* agents of 7.0.0 and later understand the JSON request */
#define MVK_COMPONENT_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define MVK_AGENT_JSON_PROTOCOL_VERSION MVK_COMPONENT_VERSION(7, 0, 0)

#ifdef __cplusplus
extern "C"
{
#endif

	/* json must be an open object */
	void mvk_agent_prepare_request(mvk_json_t *json, const char *key, int timeout);

	/* reply holds reply_len data bytes; received is the frame receive result. Returns
	 * SUCCEED (value or no value in result), FAIL (a JSON request got a plain reply:
	 * version set to 0), NOTSUPPORTED, NETWORK_ERROR or AGENT_ERROR with the message in
	 * result. */
	int mvk_agent_handle_response(const char *reply, size_t reply_len, ssize_t received, const char *host,
	                              mvk_agent_result_t *result, int *version);

	int mvk_get_agent_protocol_version_int(const char *version_str);
	int mvk_get_component_version(const char *version_str);
	int mvk_get_component_version_without_patch(const char *version_str);

#ifdef __cplusplus
}
#endif

#endif
