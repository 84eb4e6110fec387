#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "common/common.h"
#include "get/agent_protocol.h"
#include "json/writer.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{
struct version_case
{
	const char *text;
	int version;
	int without_patch;
};

constexpr version_case version_cases[] = {
    {"7.0.30", 0x7001e, 0x70000},
    {"7.0", 0x70000, 0x70000},
    {"6.4.21rc1", 0x60415, 0x60400},
    {"7.0.30.1", 0x7001e, 0x70000},
    {".5", 0x500, 0x500},
    {"a.b.c", 0, 0},
    {"7", FAIL, FAIL},
    {"", FAIL, FAIL},
    /* only the first 19 characters count: a dot after them is not seen */
    {"1.000000000000000002.5", 0x10000, 0x10000},
    {"12345678901234567890.1", FAIL, FAIL},
    /* a part too large for its field stops at 255 instead of spilling into the next */
    {"7.300.1", 0x7ff01, 0x7ff00},
    {"1.2.34561111111111111", 0x102ff, 0x10200},
};

TEST(AgentProtocolTest, component_versions)
{
	for (const version_case &c : version_cases)
	{
		EXPECT_EQ(c.version, mvk_get_component_version(c.text)) << c.text;
		EXPECT_EQ(c.without_patch, mvk_get_component_version_without_patch(c.text)) << c.text;
	}

	EXPECT_EQ(0, mvk_get_agent_protocol_version_int("undefined"));
	EXPECT_EQ(0, mvk_get_agent_protocol_version_int("seven"));
	EXPECT_EQ(0x7001e, mvk_get_agent_protocol_version_int("7.0.30"));
	EXPECT_EQ(0x60000, mvk_get_agent_protocol_version_int("6.0"));
}

TEST(AgentProtocolTest, request_text)
{
	mvk_json_t json;

	mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
	mvk_agent_prepare_request(&json, "vfs.file.size[\"/tmp/x\"]", 600);
	EXPECT_STREQ("{\"request\":\"passive checks\",\"data\":[{\"key\":\"vfs.file.size[\\\"/tmp/x\\\"]\","
	             "\"timeout\":600}]}",
	             json.buffer);
	mvk_json_free(&json);
}

struct handled
{
	int ret;
	int version;
	std::string text;
	std::string message;
};

handled handle(const char *reply, size_t len, ssize_t received, int version)
{
	mvk_agent_result_t result;
	handled out;

	mvk_init_agent_result(&result);
	out.ret = mvk_agent_handle_response(reply, len, received, "10.0.0.1", &result, &version);
	out.version = version;

	if (ISSET_TEXT(&result))
		out.text = result.text;

	if (ISSET_MSG(&result))
		out.message = result.msg;

	mvk_free_agent_result(&result);

	return out;
}

TEST(AgentProtocolTest, reply_version_replaces_the_request_version)
{
	const char reply[] = "{\"version\":\"6.0.2\",\"data\":[{\"value\":\"x\"}]}";
	handled h = handle(reply, strlen(reply), 13 + strlen(reply), MVK_AGENT_JSON_PROTOCOL_VERSION);

	EXPECT_EQ(SUCCEED, h.ret);
	EXPECT_EQ(0x60002, h.version);
	EXPECT_EQ("x", h.text);
}

TEST(AgentProtocolTest, plain_reply_to_json_request_lowers_the_version)
{
	handled h = handle("1", 1, 14, MVK_AGENT_JSON_PROTOCOL_VERSION);

	EXPECT_EQ(FAIL, h.ret);
	EXPECT_EQ(0, h.version);
	EXPECT_EQ("", h.message);
}

TEST(AgentProtocolTest, not_supported_reason_length_counts_data_bytes)
{
	/* 17 data bytes arrive in 30 bytes with the header: still no reason */
	handled h = handle("MVK_NOTSUPPORTED", 17, 30, 0);

	EXPECT_EQ(NOTSUPPORTED, h.ret);
	EXPECT_EQ("Not supported by Movrik Agent", h.message);

	h = handle("MVK_NOTSUPPORTED\0why", 20, 33, 0);
	EXPECT_EQ(NOTSUPPORTED, h.ret);
	EXPECT_EQ("why", h.message);
}

TEST(AgentProtocolTest, empty_frame_is_an_empty_response)
{
	for (int version : {0, MVK_AGENT_JSON_PROTOCOL_VERSION})
	{
		handled h = handle("", 0, 13, version);

		EXPECT_EQ(NETWORK_ERROR, h.ret);
		EXPECT_EQ(
		    "Received empty response from Movrik Agent at [10.0.0.1]. Assuming that agent dropped "
		    "connection because of access permissions.",
		    h.message);
		EXPECT_EQ(version, h.version);
	}

	EXPECT_EQ(NETWORK_ERROR, handle("", 0, 0, 0).ret);
}
} // namespace
