/* the status codes, not the test macros of the same names */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include <gtest/gtest.h>

#include "metrics/stats.h"
#include "common/common.h"

#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"
#include "tests/support/service_peer.h"

#include <string>

using mvk_test::metric_call;
using mvk_test::tcp_peer;

namespace
{
class Stats : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		mvk_test::register_metric_settings();
	}
};

std::string le32(size_t n)
{
	std::string out;

	for (int i = 0; i < 4; i++)
		out += (char) ((n >> (8 * i)) & 0xff);

	return out;
}

std::string frame(const std::string &data)
{
	return std::string("MVKD\x01", 5) + le32(data.size()) + le32(0) + data;
}

std::string key(const std::string &params, unsigned short port)
{
	return "movrik.stats[127.0.0.1," + std::to_string(port) + params + "]";
}
} // namespace

TEST_F(Stats, requests_are_framed_json_in_member_order)
{
	static const struct
	{
		const char *params;
		const char *request;
	} cases[] = {
	    {"", "{\"request\":\"movrik.stats\"}"},
	    {",queue", "{\"request\":\"movrik.stats\",\"type\":\"queue\",\"params\":{}}"},
	    {",queue,,", "{\"request\":\"movrik.stats\",\"type\":\"queue\",\"params\":{}}"},
	    {",queue,10m,1h",
	     "{\"request\":\"movrik.stats\",\"type\":\"queue\",\"params\":{\"from\":\"10m\",\"to\":\"1h\"}}"},
	    {",queue,,1h", "{\"request\":\"movrik.stats\",\"type\":\"queue\",\"params\":{\"to\":\"1h\"}}"},
	    {",queue,5m", "{\"request\":\"movrik.stats\",\"type\":\"queue\",\"params\":{\"from\":\"5m\"}}"},
	};
	const std::string reply = "{\"response\":\"success\",\"data\":{\"queue\":3}}";

	for (const auto &c : cases)
	{
		tcp_peer peer(frame(reply));
		std::string k = key(c.params, peer.port);
		metric_call call(movrik_stats, k.c_str());

		EXPECT_EQ(SYSINFO_RET_OK, call.ret) << k << " " << call.msg();
		EXPECT_EQ(reply, call.text()) << k;
		EXPECT_EQ(frame(c.request), peer.first_received()) << k;
	}
}

TEST_F(Stats, replies_other_than_success_fail_with_their_reason)
{
	static const struct
	{
		std::string reply;
		bool framed;
		const char *message;
	} cases[] = {
	    {"{\"response\":\"failed\",\"info\":\"Permission denied.\"}", true,
	     "Cannot obtain internal statistics: Permission denied."},
	    {"{\"response\":\"failed\"}", true, "Cannot find tag: info."},
	    {"{\"data\":1}", true, "Cannot find tag: response."},
	    {"[1,2]", true, "Cannot find tag: response."},
	    {"not json", true, "Value should be a JSON object."},
	    {"", true, "Cannot obtain internal statistics: received empty response."},
	    {"", false, "Cannot obtain internal statistics: received empty response."},
	};

	for (const auto &c : cases)
	{
		tcp_peer peer(c.framed ? frame(c.reply) : c.reply, true);
		std::string k = key("", peer.port);
		metric_call call(movrik_stats, k.c_str());

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.reply;
		EXPECT_EQ(c.message, call.msg()) << c.reply;
	}
}

TEST_F(Stats, parameter_and_connection_errors)
{
	static const struct
	{
		const char *key, *message;
	} cases[] = {
	    {"movrik.stats[a,1,queue,b,c,d]", "Too many parameters."},
	    {"movrik.stats[127.0.0.1,70000]", "Invalid second parameter."},
	    {"movrik.stats[127.0.0.1,10o51]", "Invalid second parameter."},
	    {"movrik.stats[127.0.0.1,10051,other]", "Invalid third parameter."},
	    {"movrik.stats[127.0.0.1,10051,]", "Invalid third parameter."},
	    {"movrik.stats[127.0.0.1,10051,QUEUE]", "Invalid third parameter."},
	};

	for (const auto &c : cases)
	{
		metric_call call(movrik_stats, c.key);

		EXPECT_EQ(SYSINFO_RET_FAIL, call.ret) << c.key;
		EXPECT_EQ(c.message, call.msg()) << c.key;
	}

	mvk_test::closed_port nobody_listens;
	std::string closed = key("", nobody_listens.port);
	metric_call call(movrik_stats, closed.c_str());

	EXPECT_EQ(SYSINFO_RET_FAIL, call.ret);
	EXPECT_EQ(0u,
	          call.msg().rfind("Cannot obtain internal statistics: cannot connect to [[127.0.0.1]:", 0))
	    << call.msg();
}

TEST_F(Stats, exported_calls_report_whether_a_message_was_set)
{
	const std::string reply = "{\"response\":\"success\"}";
	tcp_peer ok(frame(reply)), bad(frame("{\"response\":\"failed\",\"info\":\"no\"}"));
	mvk_agent_result_t result;

	mvk_init_agent_result(&result);
	EXPECT_EQ(SUCCEED, mvk_get_remote_movrik_stats_queue("127.0.0.1", ok.port, "1m", NULL, 3, &result));
	EXPECT_STREQ(reply.c_str(), result.text);
	mvk_free_agent_result(&result);

	EXPECT_EQ(FAIL, mvk_get_remote_movrik_stats("127.0.0.1", bad.port, 3, &result));
	EXPECT_STREQ("Cannot obtain internal statistics: no", result.msg);
	mvk_free_agent_result(&result);
}
