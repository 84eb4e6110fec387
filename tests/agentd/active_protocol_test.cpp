/* The active check protocol: the bytes of "active checks" and heartbeat requests, what
 * an item list reply changes and how bad replies and bad elements are reported. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "agentd/active_protocol.h"

#include "comms/tls_config.h"
#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "tests/support/active_worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const char session[] = "0123456789abcdef0123456789abcdef";

struct active_protocol : mvk_test::worker_metrics_test
{
	uint32_t revision = 0;

	int parse(const std::string &reply, int level = LOG_LEVEL_WARNING)
	{
		return parse_list_of_checks(reply.c_str(), "127.0.0.1", 10051, &revision, 3, "h1",
		                            &nowhere.addrs, tls, NULL, 3600, 10, level);
	}

	int refresh(mvk_vector_addr_ptr_t *addrs, const char *listen_ip = NULL, int listen_port = 10050,
	            const char *metadata = NULL, const char *metadata_item = NULL,
	            const char *interface = NULL, const char *interface_item = NULL)
	{
		return refresh_active_checks(addrs, tls, &revision, 3, NULL, listen_ip, listen_port, "h1",
		                             metadata, metadata_item, interface, interface_item, 3600, 10);
	}
};

std::string list_reply(const std::string &data, int config_revision = 1)
{
	return "{\"response\":\"success\",\"config_revision\":" + std::to_string(config_revision) +
	       ",\"data\":[" + data + "]}";
}
} // namespace

TEST_F(active_protocol, rejected_replies_change_nothing_and_say_why)
{
	const struct
	{
		const char *reply;
		const char *logged;
	} cases[] = {
	    {"not json", "cannot parse list of active checks: "},
	    {"{\"error\":\"host is disabled\"}",
	     "cannot parse list of active checks from [127.0.0.1:10051]: host is disabled"},
	    {"{\"info\":\"x\"}", "cannot parse list of active checks: cannot find tag: response"},
	    {"{\"response\":\"failed\",\"info\":\"host [h1] not found\"}",
	     "no active checks on server [127.0.0.1:10051]: host [h1] not found"},
	    {"{\"response\":\"failed\"}", "no active checks on server"},
	    {"{\"response\":\"success\",\"config_revision\":\"-1\",\"data\":[]}",
	     "\"-1\" is not a valid revision"},
	    {"{\"response\":\"success\",\"config_revision\":4294967296,\"data\":[]}",
	     "\"4294967296\" is not a valid revision"},
	    /* the first list after start must carry the items */
	    {"{\"response\":\"success\"}", "cannot parse list of active checks: "},
	    /* an element that is no object stops the parsing, dropping nothing */
	    {"{\"response\":\"success\",\"config_revision\":2,\"data\":[1]}",
	     "cannot parse list of active checks: "},
	};

	add_check("agent.ping", 1, "60", 0, 0, 3);

	for (const auto &c : cases)
	{
		mvk_test::captured_log().clear();
		revision = 0;
		EXPECT_EQ(FAIL, parse(c.reply)) << c.reply;
		EXPECT_TRUE(mvk_test::log_contains(c.logged)) << c.reply;
		EXPECT_EQ(1, active_metrics.values_num) << c.reply;
	}
}

TEST_F(active_protocol, list_without_data_keeps_a_known_revision)
{
	ASSERT_EQ(SUCCEED,
	          parse(list_reply("{\"key\":\"agent.ping\",\"itemid\":1,\"delay\":\"60\",\"lastlogsize\":0,"
	                           "\"mtime\":0}",
	                           4)));
	ASSERT_EQ(4u, revision);

	EXPECT_EQ(SUCCEED, parse("{\"response\":\"success\",\"config_revision\":4}"));
	EXPECT_EQ(4u, revision);
	EXPECT_EQ(1, active_metrics.values_num);
}

TEST_F(active_protocol, bad_elements_are_skipped_and_the_rest_applied)
{
	std::string data =
	    "{\"itemid\":1,\"delay\":\"60\",\"lastlogsize\":0},"
	    "{\"key\":\"\",\"itemid\":1,\"delay\":\"60\",\"lastlogsize\":0},"
	    "{\"key\":\"k2\",\"itemid\":\"x\",\"delay\":\"60\",\"lastlogsize\":0},"
	    "{\"key\":\"k3\",\"itemid\":3,\"lastlogsize\":0},"
	    "{\"key\":\"k4\",\"itemid\":4,\"delay\":\"60\",\"lastlogsize\":-1},"
	    "{\"key\":\"k5\",\"itemid\":5,\"delay\":\"60\",\"lastlogsize\":0,\"timeout\":\"0\"},"
	    "{\"key\":\"k6\",\"itemid\":6,\"delay\":\"60\",\"lastlogsize\":12},"
	    "{\"key\":\"k7\",\"itemid\":7,\"delay\":\"30s\",\"lastlogsize\":0,\"mtime\":77,\"timeout\":"
	    "\"1m\"},"
	    "{\"key\":\"k8\",\"itemid\":8,\"delay\":\"60\",\"lastlogsize\":0,\"mtime\":\"\",\"timeout\":"
	    "\"\"}";

	ASSERT_EQ(SUCCEED, parse(list_reply(data)));

	for (const char *tag : {"key", "itemid", "delay", "lastlogsize", "mtime"})
		EXPECT_TRUE(
		    mvk_test::log_contains(std::string("cannot retrieve value of tag \"") + tag + "\""))
		    << tag;
	EXPECT_TRUE(
	    mvk_test::log_contains("active check \"k5\" is not supported: Unsupported timeout value."));

	ASSERT_EQ(3, active_metrics.values_num);
	EXPECT_STREQ("k6", active_metrics.values[0]->key);
	EXPECT_EQ(12u, active_metrics.values[0]->lastlogsize);
	EXPECT_EQ(3, active_metrics.values[0]->timeout);
	EXPECT_STREQ("k7", active_metrics.values[1]->key);
	EXPECT_EQ(77, active_metrics.values[1]->mtime);
	EXPECT_EQ(60, active_metrics.values[1]->timeout);
	EXPECT_EQ(3, active_metrics.values[2]->timeout);

	/* the item with the bad time-out went back to the server as not supported */
	ASSERT_EQ(1, buffer.count);
	EXPECT_EQ(5u, buffer.data[0].itemid);
	EXPECT_EQ(1, buffer.data[0].state);
	EXPECT_STREQ("Unsupported timeout value.", buffer.data[0].value);

	/* the next list drops what it no longer holds */
	ASSERT_EQ(SUCCEED,
	          parse(list_reply("{\"key\":\"k7\",\"itemid\":7,\"delay\":\"30s\",\"lastlogsize\":0}", 2)));
	ASSERT_EQ(1, active_metrics.values_num);
	EXPECT_EQ(7u, active_metrics.values[0]->itemid);
}

TEST_F(active_protocol, global_expressions_replace_the_previous_ones)
{
	std::string reply =
	    "{\"response\":\"success\",\"config_revision\":1,\"data\":[],\"regexp\":["
	    "{\"name\":\"errors\",\"expression\":\"err\",\"expression_type\":3,\"exp_delimiter\":\",\","
	    "\"case_sensitive\":1},"
	    "{\"name\":\"errors\",\"expression\":\"warn\",\"expression_type\":\"0\",\"exp_delimiter\":\"\","
	    "\"case_sensitive\":\"0\"},"
	    "{\"name\":\"x\",\"expression\":\"\",\"expression_type\":0,\"exp_delimiter\":\"\",\"case_"
	    "sensitive\":0},"
	    "{\"name\":\"y\",\"expression\":\"a\",\"expression_type\":0,\"case_sensitive\":0}]}";

	mvk_add_regexp_ex(&regexps, "old", "o", 0, '\0', 1);
	ASSERT_EQ(SUCCEED, parse(reply));

	ASSERT_EQ(2, regexps.values_num);
	EXPECT_STREQ("err", regexps.values[0]->expression);
	EXPECT_EQ(3, regexps.values[0]->expression_type);
	EXPECT_EQ(',', regexps.values[0]->exp_delimiter);
	EXPECT_EQ(1, regexps.values[0]->case_sensitive);
	EXPECT_EQ('\0', regexps.values[1]->exp_delimiter);
	EXPECT_EQ(0, regexps.values[1]->case_sensitive);
	EXPECT_TRUE(mvk_test::log_contains("cannot retrieve value of tag \"expression\""));
	EXPECT_TRUE(mvk_test::log_contains("cannot retrieve value of tag \"exp_delimiter\""));
}

TEST_F(active_protocol, lower_revision_forgets_remote_commands_and_upload_switch_follows_the_reply)
{
	revision = 9;
	add_command("system.run[echo,wait]", 42, 3);
	process_remote_command_value("out", 41, 0);

	ASSERT_EQ(SUCCEED, parse("{\"response\":\"success\",\"config_revision\":9,\"upload\":\"disabled\"}"));
	EXPECT_EQ(MVK_HISTORY_UPLOAD_DISABLED, history_upload);
	EXPECT_EQ(1, active_commands.values_num);

	ASSERT_EQ(SUCCEED, parse(list_reply("", 3)));
	EXPECT_EQ(3u, revision);
	EXPECT_EQ(MVK_HISTORY_UPLOAD_ENABLED, history_upload);
	EXPECT_EQ(0, active_commands.values_num);
	EXPECT_EQ(0, command_results.values_num);
	EXPECT_EQ(0, commands_hash.num_data);
}

TEST_F(active_protocol, check_response_reads_response_and_upload)
{
	const struct
	{
		const char *reply;
		int ret;
		int upload;
	} cases[] = {
	    {"{\"response\":\"success\"}", SUCCEED, MVK_HISTORY_UPLOAD_ENABLED},
	    {"{\"response\":\"success\",\"upload\":\"disabled\"}", SUCCEED, MVK_HISTORY_UPLOAD_DISABLED},
	    {"{\"response\":\"success\",\"upload\":\"enabled\"}", SUCCEED, MVK_HISTORY_UPLOAD_ENABLED},
	    {"{\"response\":\"failed\",\"upload\":\"disabled\"}", FAIL, MVK_HISTORY_UPLOAD_ENABLED},
	    {"{\"upload\":\"disabled\"}", FAIL, MVK_HISTORY_UPLOAD_ENABLED},
	    {"garbage", FAIL, MVK_HISTORY_UPLOAD_ENABLED},
	};

	for (const auto &c : cases)
	{
		history_upload = MVK_HISTORY_UPLOAD_DISABLED;
		EXPECT_EQ(c.ret, check_response(c.reply)) << c.reply;
		EXPECT_EQ(c.upload, history_upload) << c.reply;
	}
}

TEST_F(active_protocol, list_request_carries_the_configured_members)
{
	mvk_test::agent_server server([](const std::string &) { return list_reply("", 1); });
	mvk_test::address_list addrs(server.port);
	std::string listen_ip = "127.0.0.1,127.0.0.2";

	ASSERT_EQ(SUCCEED, refresh(&addrs.addrs, listen_ip.c_str()));
	ASSERT_EQ(SUCCEED,
	          refresh(&addrs.addrs, NULL, 10055, "meta \"1\"", "agent.ping", "if1", "agent.ping"));
	ASSERT_EQ(SUCCEED, refresh(&addrs.addrs, NULL, 10050, NULL, "agent.ping", NULL, "agent.ping"));

	std::vector<std::string> got = server.received();
	ASSERT_EQ(3u, got.size());
	EXPECT_EQ(std::string("{\"request\":\"active checks\",\"host\":\"h1\",\"ip\":\"127.0.0.1\","
	                      "\"config_revision\":0,\"session\":\"") +
	              session + "\",\"version\":\"7.0.30\",\"variant\":1}",
	          got[0]);
	EXPECT_EQ(
	    std::string("{\"request\":\"active checks\",\"host\":\"h1\",\"host_metadata\":\"meta \\\"1\\\"\","
	                "\"interface\":\"if1\",\"port\":10055,\"config_revision\":1,\"session\":\"") +
	        session + "\",\"version\":\"7.0.30\",\"variant\":1}",
	    got[1]);
	EXPECT_EQ(std::string("{\"request\":\"active checks\",\"host\":\"h1\",\"host_metadata\":\"1\","
	                      "\"interface\":\"1\",\"config_revision\":1,\"session\":\"") +
	              session + "\",\"version\":\"7.0.30\",\"variant\":1}",
	          got[2]);
	EXPECT_EQ("127.0.0.1,127.0.0.2", listen_ip);
}

TEST_F(active_protocol, metadata_item_without_a_value_is_left_out)
{
	mvk_test::agent_server server([](const std::string &) { return list_reply("", 1); });
	mvk_test::address_list addrs(server.port);
	const char *metadata_item = "no.such.key";

	ASSERT_EQ(SUCCEED, refresh(&addrs.addrs, NULL, 10050, NULL, metadata_item, NULL, "no.such.key[1]"));

	EXPECT_EQ(std::string::npos, server.received().at(0).find("host_metadata"));
	EXPECT_EQ(std::string::npos, server.received().at(0).find("interface"));
	EXPECT_TRUE(mvk_test::log_contains("cannot get host metadata using \"no.such.key\" item specified by "
	                                   "\"HostMetadataItem\" configuration parameter"));
	EXPECT_TRUE(
	    mvk_test::log_contains("cannot get host interface using \"no.such.key[1]\" item specified by "
	                           "\"HostInterfaceItem\" configuration parameter"));
}

TEST_F(active_protocol, failing_list_requests_pause_uploads_and_log_once_per_run)
{
	mvk_test::agent_server server([](const std::string &) { return list_reply("", 1); });
	mvk_test::agent_server closes([](const std::string &) { return std::string(); });
	mvk_test::address_list live(server.port), silent(closes.port);

	ASSERT_EQ(SUCCEED, refresh(&live.addrs));
	mvk_test::captured_log().clear();

	EXPECT_NE(SUCCEED, refresh(&nowhere.addrs));
	EXPECT_EQ(MVK_HISTORY_UPLOAD_DISABLED, history_upload);

	/* an empty reply counts as a failure too, and the revision stays */
	revision = 5;
	EXPECT_EQ(FAIL, refresh(&silent.addrs));
	EXPECT_EQ(5u, revision);
	EXPECT_TRUE(mvk_test::log_contains("Received empty response from active check configuration update"));

	int started = 0;
	for (const auto &line : mvk_test::captured_log())
		started += line.text == "Active check configuration update started to fail" ? 1 : 0;
	EXPECT_EQ(1, started);

	ASSERT_EQ(SUCCEED, refresh(&live.addrs));
	EXPECT_EQ(MVK_HISTORY_UPLOAD_ENABLED, history_upload);
	EXPECT_TRUE(mvk_test::log_contains("Active check configuration update from [127.0.0.1:" +
	                                   std::to_string(server.port) + "] is working again"));
}

TEST_F(active_protocol, heartbeat_bytes_and_failure_lines)
{
	mvk_test::agent_server server([](const std::string &) { return std::string(); });
	mvk_test::address_list addrs(server.port);

	send_heartbeat_msg(&addrs.addrs, tls, 3, NULL, "h1", 60);
	ASSERT_EQ(1u, server.received().size());
	EXPECT_EQ("{\"request\":\"active check heartbeat\",\"host\":\"h1\",\"heartbeat_freq\":60,"
	          "\"version\":\"7.0.30\",\"variant\":1}",
	          server.received()[0]);

	send_heartbeat_msg(&nowhere.addrs, tls, 3, NULL, "h1", 60);
	EXPECT_TRUE(mvk_test::log_contains(
	    "Unable to send heartbeat message to [127.0.0.1]:" + std::to_string(refused.port) + " ["));
	send_heartbeat_msg(&addrs.addrs, tls, 3, NULL, "h1", 60);
	EXPECT_TRUE(mvk_test::log_contains("Successfully sent heartbeat message to [127.0.0.1]:" +
	                                   std::to_string(server.port)));
}
