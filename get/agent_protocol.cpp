#include "get/agent_protocol.h"

#include "common/common.h"
#include "common/utf8.h"
#include "json/reader.h"

#include <string.h>

#define NOTSUPPORTED_MARKER "MVK_NOTSUPPORTED"
#define ERROR_MARKER "MVK_ERROR"
#define NOTSUPPORTED_DEFAULT_MESSAGE "Not supported by Movrik Agent"

/* only this many characters of a version text are looked at */
#define VERSION_TEXT_MAX 19
/* a larger part would spill into the next field of the version number */
#define VERSION_PART_MAX 0xff

void mvk_agent_prepare_request(mvk_json_t *json, const char *key, int timeout)
{
	mvk_json_addstring(json, "request", "passive checks", MVK_JSON_TYPE_STRING);
	mvk_json_addarray(json, "data");
	mvk_json_addobject(json, NULL);
	mvk_json_addstring(json, "key", key, MVK_JSON_TYPE_STRING);
	mvk_json_addint64(json, "timeout", timeout);
	mvk_json_close(json);
	mvk_json_close(json);
}

static void set_message(mvk_agent_result_t *result, const char *message)
{
	char *copy = mvk_strdup(NULL, message);

	mvk_replace_invalid_utf8(copy);
	SET_MSG_RESULT(result, copy);
}

static int json_member_missing(mvk_agent_result_t *result, const char *name)
{
	SET_MSG_RESULT(
	    result, mvk_dsprintf(NULL, "cannot find the \"%s\" object in the received JSON object.", name));

	return NETWORK_ERROR;
}

/* Reads a JSON reply; the reply's own version replaces the one the request was sent with. */
static int handle_json_response(const mvk_json_brackets_t *jp, mvk_agent_result_t *result, int *version)
{
	mvk_json_brackets_t jp_data, jp_row;
	mvk_json_type_t type;
	const char *p;
	char *value = NULL;
	size_t value_alloc = 0;
	int ret;

	if (SUCCEED != mvk_json_value_by_name_dyn(jp, "version", &value, &value_alloc, &type))
	{
		ret = json_member_missing(result, "version");
		goto out;
	}

	*version = mvk_get_agent_protocol_version_int(value);

	if (SUCCEED == mvk_json_value_by_name_dyn(jp, "error", &value, &value_alloc, &type))
	{
		set_message(result, value);
		ret = NETWORK_ERROR;
		goto out;
	}

	if (SUCCEED != mvk_json_brackets_by_name(jp, "data", &jp_data))
	{
		ret = json_member_missing(result, "data");
		goto out;
	}

	if (NULL == (p = mvk_json_next(&jp_data, NULL)))
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "received empty data response"));
		ret = NETWORK_ERROR;
		goto out;
	}

	if ('{' != *p)
	{
		mvk_set_json_strerror("cannot open JSON object \"%.64s\"", p);
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "cannot parse response: %s", mvk_json_strerror()));
		ret = NETWORK_ERROR;
		goto out;
	}

	if (SUCCEED != mvk_json_brackets_open(p, &jp_row))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "cannot parse response: %s", mvk_json_strerror()));
		ret = NETWORK_ERROR;
		goto out;
	}

	if (SUCCEED == mvk_json_value_by_name_dyn(&jp_row, "error", &value, &value_alloc, &type))
	{
		set_message(result, '\0' != *value ? value : NOTSUPPORTED_DEFAULT_MESSAGE);
		ret = NOTSUPPORTED;
		goto out;
	}

	if (SUCCEED != mvk_json_value_by_name_dyn(&jp_row, "value", &value, &value_alloc, &type))
	{
		SET_MSG_RESULT(result, mvk_dsprintf(NULL, "cannot parse response: %s", mvk_json_strerror()));
		ret = NETWORK_ERROR;
		goto out;
	}

	if (MVK_JSON_TYPE_NULL != type)
	{
		mvk_replace_invalid_utf8(value);
		SET_TEXT_RESULT(result, value);
		value = NULL;
	}

	ret = SUCCEED;
out:
	mvk_free(value);

	return ret;
}

int mvk_agent_handle_response(const char *reply, size_t reply_len, ssize_t received, const char *host,
                              mvk_agent_result_t *result, int *version)
{
	mvk_json_brackets_t jp;
	char *value;

	mvk_log(LOG_LEVEL_DEBUG, "get value from agent result: '%s'", reply);

	/* an empty frame says no more than a closed connection: the agent refused to answer */
	if (0 >= received || 0 == reply_len)
	{
		SET_MSG_RESULT(result,
		               mvk_dsprintf(NULL,
		                            "Received empty response from Movrik Agent at [%s]. Assuming "
		                            "that agent dropped connection because of access permissions.",
		                            host));
		return NETWORK_ERROR;
	}

	if (MVK_AGENT_JSON_PROTOCOL_VERSION <= *version)
	{
		if (SUCCEED != mvk_json_open(reply, &jp))
		{
			*version = 0;
			return FAIL;
		}

		return handle_json_response(&jp, result, version);
	}

	if (0 == strcmp(reply, NOTSUPPORTED_MARKER))
	{
		/* the reason follows the marker and its zero byte */
		const size_t reason_offset = sizeof(NOTSUPPORTED_MARKER);

		SET_MSG_RESULT(result,
		               mvk_strdup(NULL, reason_offset < reply_len ? reply + reason_offset
		                                                          : NOTSUPPORTED_DEFAULT_MESSAGE));
		return NOTSUPPORTED;
	}

	if (0 == strcmp(reply, ERROR_MARKER))
	{
		SET_MSG_RESULT(result, mvk_strdup(NULL, "Movrik Agent non-critical error"));
		return AGENT_ERROR;
	}

	value = mvk_strdup(NULL, reply);
	mvk_replace_invalid_utf8(value);
	SET_TEXT_RESULT(result, value);

	return SUCCEED;
}

static int read_version_part(const char *text)
{
	int part = 0;

	for (; '0' <= *text && *text <= '9'; text++)
	{
		part = part * 10 + (*text - '0');

		if (VERSION_PART_MAX < part)
			return VERSION_PART_MAX;
	}

	return part;
}

int mvk_get_component_version(const char *version_str)
{
	char text[VERSION_TEXT_MAX + 1], *minor, *patch;
	int major_part, minor_part, patch_part = 0;

	mvk_strlcpy(text, version_str, sizeof(text));

	if (NULL == (minor = strchr(text, '.')))
		return FAIL;

	*minor++ = '\0';

	if (NULL != (patch = strchr(minor, '.')))
	{
		*patch++ = '\0';
		patch_part = read_version_part(patch);
	}

	major_part = read_version_part(text);
	minor_part = read_version_part(minor);

	return MVK_COMPONENT_VERSION(major_part, minor_part, patch_part);
}

int mvk_get_component_version_without_patch(const char *version_str)
{
	int version = mvk_get_component_version(version_str);

	if (FAIL == version)
		return FAIL;

	return version & ~0xff;
}

int mvk_get_agent_protocol_version_int(const char *version_str)
{
	int version;

	if (0 == strcmp(version_str, "undefined"))
		return 0;

	if (FAIL == (version = mvk_get_component_version(version_str)))
		return 0;

	return version;
}
