/* The value buffer of an active-check worker: which value gives way when it is full,
 * when it is uploaded, the bytes of the "agent data" request and what an upload changes. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "agentd/result_buffer.h"

#include "common/utf8.h"
#include "comms/tls_config.h"
#include "json/parser.h"
#include "tests/support/active_worker.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char ok[] = "{\"response\":\"success\"}";
const char session[] = "0123456789abcdef0123456789abcdef";

struct result_buffer : mvk_test::worker_test
{
	int store(mvk_vector_addr_ptr_t *addrs, uint64_t itemid, const char *value, int size,
	          int persistent = 0, int buffer_send = 3600)
	{
		uint64_t lastlogsize = 100 + itemid;
		unsigned char flags =
		    0 != persistent ? MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_PERSISTENT : 0;

		return process_value(addrs, itemid, "h1", "key", value, 0,
		                     0 != persistent ? &lastlogsize : NULL, NULL, NULL, NULL, NULL, NULL,
		                     flags, tls, 3, NULL, buffer_send, size);
	}

	std::vector<std::string> buffered() const
	{
		std::vector<std::string> out;

		for (int i = 0; i < buffer.count; i++)
			out.push_back(std::to_string(buffer.data[i].itemid) + ":" + buffer.data[i].value);

		return out;
	}
};
} // namespace

TEST_F(result_buffer, full_buffer_pushes_out_the_oldest_value_of_the_same_item)
{
	for (const char *v : {"a1", "a2", "a3"})
		ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 1, v, 4));

	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 2, "b1", 4));
	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 1, "a4", 4));

	EXPECT_EQ((std::vector<std::string>{"1:a2", "1:a3", "2:b1", "1:a4"}), buffered());
}

TEST_F(result_buffer, full_buffer_without_the_item_pushes_out_the_oldest_ordinary_value)
{
	/* uploads are paused: a full buffer makes room one value at a time */
	history_upload = MVK_HISTORY_UPLOAD_DISABLED;

	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 9, "p1", 4, 1));
	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 1, "a1", 4));
	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 2, "b1", 4));
	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 3, "c1", 4));
	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 4, "d1", 4));
	EXPECT_EQ((std::vector<std::string>{"9:p1", "2:b1", "3:c1", "4:d1"}), buffered());

	/* a persistent value too takes the place of the oldest ordinary one */
	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 9, "p2", 4, 1));
	EXPECT_EQ((std::vector<std::string>{"9:p1", "3:c1", "4:d1", "9:p2"}), buffered());
	EXPECT_EQ(2, buffer.persistent_count);
	EXPECT_TRUE(mvk_test::captured_log().empty());
}

TEST_F(result_buffer, persistent_values_fill_half_the_buffer_at_most)
{
	history_upload = MVK_HISTORY_UPLOAD_DISABLED;

	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 5, "p1", 2, 1));
	EXPECT_EQ(FAIL, store(&nowhere.addrs, 5, "p2", 2, 1));
	EXPECT_TRUE(mvk_test::log_contains("buffer is full, cannot store persistent value"));
	EXPECT_EQ((std::vector<std::string>{"5:p1"}), buffered());
	EXPECT_EQ(1, buffer.persistent_count);
}

TEST_F(result_buffer, upload_sends_values_oldest_first_and_empties_the_buffer)
{
	mvk_test::agent_server server([](const std::string &) { return std::string(ok); });
	mvk_test::address_list addrs(server.port);
	uint64_t lastlogsize = 10;
	int mtime = 5;

	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10));
	ASSERT_EQ(SUCCEED, process_value(&addrs.addrs, 2, "h1", "key", "bad \"x\"", 1, NULL, NULL, NULL, NULL,
	                                 NULL, NULL, 0, tls, 3, NULL, 3600, 10));
	ASSERT_EQ(SUCCEED,
	          process_value(&addrs.addrs, 3, "h1", "logrt[/x]", "line", 0, &lastlogsize, &mtime, NULL,
	                        NULL, NULL, NULL, MVK_METRIC_FLAG_LOG_LOGRT | MVK_METRIC_FLAG_PERSISTENT, tls,
	                        3, NULL, 3600, 10));
	ASSERT_EQ(SUCCEED,
	          process_value(&addrs.addrs, 4, "h1", "log[/x]", NULL, 0, &lastlogsize, &mtime, NULL, NULL,
	                        NULL, NULL, MVK_METRIC_FLAG_LOG_LOG, tls, 3, NULL, 3600, 10));
	EXPECT_TRUE(server.received().empty());

	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));

	std::vector<std::string> got = server.received();
	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(
	    std::string("{\"request\":\"agent data\",\"session\":\"") + session +
	        "\",\"version\":\"7.0.30\",\"variant\":1,\"host\":\"h1\",\"data\":["
	        "{\"itemid\":1,\"value\":\"v1\",\"id\":1,\"clock\":N,\"ns\":N},"
	        "{\"itemid\":2,\"value\":\"bad \\\"x\\\"\",\"state\":1,\"id\":2,\"clock\":N,\"ns\":N},"
	        "{\"itemid\":3,\"value\":\"line\",\"lastlogsize\":10,\"mtime\":5,\"id\":3,\"clock\":N,\"ns\":"
	        "N},"
	        "{\"itemid\":4,\"lastlogsize\":10,\"id\":4,\"clock\":N,\"ns\":N}],\"clock\":N,\"ns\":N}",
	    mvk_test::blank_clocks(got[0]));
	EXPECT_EQ(0, buffer.count);
	EXPECT_EQ(0, buffer.persistent_count);
}

TEST_F(result_buffer, log_lines_that_are_no_utf8_are_repaired_before_they_are_stored)
{
	static const struct
	{
		const char *line;
		const char *stored;
	} cases[] = {
	    {"caf\xe9", "caf?"},            /* Latin-1: a lead byte without its continuation */
	    {"na\xefve", "na?ve"},          /* the next byte starts a character of its own */
	    {"\x80\xff", "??"},             /* bytes that can never start a character */
	    {"caf\xc3\xa9", "caf\xc3\xa9"}, /* valid UTF-8 stays as it is */
	};
	mvk_test::agent_server server([](const std::string &) { return std::string(ok); });
	mvk_test::address_list addrs(server.port);

	for (const auto &c : cases)
	{
		ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, c.line, 10, 1)) << c.line;
		EXPECT_STREQ(c.stored, buffer.data[buffer.count - 1].value) << c.line;
	}

	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));

	std::vector<std::string> got = server.received();
	char *error = NULL;

	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(SUCCEED, mvk_is_utf8(got[0].c_str()));
	EXPECT_NE(0u, mvk_json_validate(got[0].c_str(), &error)) << (NULL != error ? error : "");
	mvk_free(error);

	for (const auto &c : cases)
		EXPECT_NE(std::string::npos, got[0].find(std::string("\"value\":\"") + c.stored + "\""))
		    << c.line;
}

TEST_F(result_buffer, nothing_due_sends_nothing)
{
	mvk_test::agent_server server([](const std::string &) { return std::string(ok); });
	mvk_test::address_list addrs(server.port);

	EXPECT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10));
	EXPECT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 3600, 10));
	EXPECT_TRUE(server.received().empty());
	EXPECT_EQ(1, buffer.count);
}

TEST_F(result_buffer, paused_uploads_still_send_command_results)
{
	mvk_test::agent_server server([](const std::string &) { return std::string(ok); });
	mvk_test::address_list addrs(server.port);

	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10));
	history_upload = MVK_HISTORY_UPLOAD_DISABLED;
	process_remote_command_value("", 7, 0);
	process_remote_command_value("denied", 8, 1);

	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));

	std::vector<std::string> got = server.received();
	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(std::string("{\"request\":\"agent data\",\"session\":\"") + session +
	              "\",\"version\":\"7.0.30\",\"variant\":1,\"host\":\"h1\",\"commands\":["
	              "{\"id\":7,\"value\":\"\"},{\"id\":8,\"error\":\"denied\"}],\"clock\":N,\"ns\":N}",
	          mvk_test::blank_clocks(got[0]));
	EXPECT_EQ(1, buffer.count);
	EXPECT_EQ(0, command_results.values_num);
	/* the reply did not pause uploads: the value goes next time */
	EXPECT_EQ(MVK_HISTORY_UPLOAD_ENABLED, history_upload);
}

TEST_F(result_buffer, failed_uploads_keep_values_and_log_once_per_run)
{
	mvk_test::agent_server server([](const std::string &) { return std::string(ok); });
	mvk_test::address_list live(server.port);

	ASSERT_EQ(SUCCEED, store(&nowhere.addrs, 1, "v1", 10));

	EXPECT_EQ(CONNECT_ERROR, send_buffer(&nowhere.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(MVK_HISTORY_UPLOAD_DISABLED, history_upload);
	history_upload = MVK_HISTORY_UPLOAD_ENABLED;
	EXPECT_EQ(CONNECT_ERROR, send_buffer(&nowhere.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(1, buffer.count);

	int started = 0;
	for (const auto &line : mvk_test::captured_log())
		started += line.text == "Active check data upload started to fail" ? 1 : 0;
	EXPECT_EQ(1, started);

	history_upload = MVK_HISTORY_UPLOAD_ENABLED;
	EXPECT_EQ(SUCCEED, send_buffer(&live.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(0, buffer.count);
	EXPECT_TRUE(mvk_test::log_contains(
	    "active check data upload to [127.0.0.1:" + std::to_string(server.port) + "] is working again"));
	EXPECT_EQ(0, buffer.upload_failed_since);
}

TEST_F(result_buffer, rejected_reply_keeps_values_and_fails_over)
{
	mvk_test::agent_server no([](const std::string &)
	                          { return std::string("{\"response\":\"failed\"}"); });
	mvk_test::agent_server yes([](const std::string &) { return std::string(ok); });
	mvk_test::address_list addrs(no.port);

	addrs.add(yes.port);
	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10));

	EXPECT_EQ(FAIL, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(1, buffer.count);
	EXPECT_EQ(yes.port, addrs.addrs.values[0]->port);

	EXPECT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(0, buffer.count);
}

TEST_F(result_buffer, upload_disabled_by_the_reply_pauses_values)
{
	mvk_test::agent_server server(
	    [](const std::string &)
	    { return std::string("{\"response\":\"success\",\"upload\":\"disabled\"}"); });
	mvk_test::address_list addrs(server.port);

	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10));
	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(MVK_HISTORY_UPLOAD_DISABLED, history_upload);

	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 2, "v2", 10));
	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_EQ(1u, server.received().size());
	EXPECT_EQ(1, buffer.count);
}

TEST_F(result_buffer, redirected_upload_carries_one_clock_of_its_own_connection)
{
	mvk_test::agent_server target([](const std::string &) { return std::string(ok); });
	std::string redirect =
	    "{\"response\":\"failed\",\"redirect\":{\"revision\":5,\"address\":\"127.0.0.1:" +
	    std::to_string(target.port) + "\"}}";
	mvk_test::agent_server first([&](const std::string &) { return redirect; });
	mvk_test::address_list addrs(first.port);

	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10));
	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));

	for (const std::string &request : {first.received().at(0), target.received().at(0)})
	{
		std::string blanked = mvk_test::blank_clocks(request);

		/* after the values: one pair of the connection's own moment */
		EXPECT_EQ("],\"clock\":N,\"ns\":N}", blanked.substr(blanked.rfind(']')));
	}
	EXPECT_EQ(0, buffer.count);
}

TEST_F(result_buffer, successful_upload_writes_prepared_persistent_files)
{
	char dir[] = "/tmp/movrik_prep_XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(dir));
	std::string path = std::string(dir) + "/state";
	mvk_test::agent_server server([](const std::string &) { return std::string(ok); });
	mvk_test::address_list addrs(server.port);

	ASSERT_EQ(SUCCEED, store(&addrs.addrs, 1, "v1", 10, 1));
	mvk_fill_prep_vec_element(&pre_persistent_vec, 1, path.c_str(), NULL, 101, 7);

	/* a failed upload writes nothing: the server does not hold that position yet */
	EXPECT_NE(SUCCEED, send_buffer(&nowhere.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	EXPECT_NE(0, access(path.c_str(), F_OK));
	history_upload = MVK_HISTORY_UPLOAD_ENABLED;

	ASSERT_EQ(SUCCEED, send_buffer(&addrs.addrs, &pre_persistent_vec, tls, 3, NULL, "h1", 0, 10));
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_EQ("{\"mtime\":7,\"processed_size\":101}", text.str());
	EXPECT_EQ(0, pre_persistent_vec.values_num);

	unlink(path.c_str());
	rmdir(dir);
}
