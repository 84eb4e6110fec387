/* Remote commands: the system.run keys built from "commands" elements, one run per id
 * within the hour, the results and the hourly forgetting of ids. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "agentd/remote_commands.h"

#include "metrics/key_access.h"
#include "metrics/registry.h"
#include "tests/support/active_worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/metric_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct remote_commands : mvk_test::worker_metrics_test
{
	static std::vector<std::string> queued()
	{
		std::vector<std::string> out;

		for (int i = 0; i < active_commands.values_num; i++)
		{
			out.push_back(std::to_string(active_commands.values[i]->id) + " " +
			              active_commands.values[i]->key + " " +
			              std::to_string(active_commands.values[i]->timeout));
		}

		return out;
	}
};

std::string commands_reply(const std::string &elements)
{
	return "{\"response\":\"success\",\"commands\":[" + elements + "]}";
}
} // namespace

TEST_F(remote_commands, elements_become_quoted_system_run_keys)
{
	std::string elements =
	    "{\"command\":\"echo hi\",\"id\":1,\"wait\":1},"
	    "{\"command\":\"echo \\\"a,b\\\"\",\"id\":2,\"wait\":\"0\",\"timeout\":\"10\"},"
	    "{\"command\":\"ls ]\",\"id\":3,\"wait\":\"x\",\"timeout\":\"2m\"},"
	    "{\"command\":\"\",\"id\":4,\"wait\":1},"
	    "{\"command\":\"true\",\"id\":5,\"wait\":1,\"timeout\":\"700\"},"
	    "{\"command\":\"a, b\\\\\",\"id\":6,\"wait\":1},"
	    "{\"command\":\"true\",\"id\":\"-7\",\"wait\":1},"
	    "{\"command\":\"true\",\"id\":8,\"wait\":\"\"}";

	ASSERT_EQ(SUCCEED, parse_list_of_commands(commands_reply(elements).c_str(), 3));

	EXPECT_EQ((std::vector<std::string>{"1 system.run[echo hi,wait] 3",
	                                    "2 system.run[\"echo \\\"a,b\\\"\",nowait] 10",
	                                    "3 system.run[\"ls ]\",nowait] 120"}),
	          queued());
	EXPECT_TRUE(mvk_test::log_contains("cannot retrieve value of tag \"command\""));
	EXPECT_TRUE(
	    mvk_test::log_contains("failed to validate timeout \"700\", error: Unsupported timeout value. "));
	EXPECT_TRUE(mvk_test::log_contains("Invalid command \"a, b\\\""));
	EXPECT_TRUE(mvk_test::log_contains("cannot retrieve value of tag \"id\""));
	EXPECT_TRUE(mvk_test::log_contains("cannot retrieve value of tag \"wait\""));
}

TEST_F(remote_commands, bad_replies_are_refused_and_a_reply_without_commands_is_fine)
{
	EXPECT_EQ(FAIL, parse_list_of_commands("nope", 3));
	EXPECT_TRUE(mvk_test::log_contains("cannot parse list of active commands: "));
	EXPECT_EQ(FAIL, parse_list_of_commands(commands_reply("\"x\"").c_str(), 3));
	EXPECT_EQ(SUCCEED, parse_list_of_commands("{\"response\":\"success\"}", 3));
	EXPECT_TRUE(queued().empty());
}

TEST_F(remote_commands, an_id_runs_once_until_it_is_forgotten)
{
	std::string reply = commands_reply("{\"command\":\"echo hi\",\"id\":11,\"wait\":1}");

	ASSERT_EQ(SUCCEED, parse_list_of_commands(reply.c_str(), 3));
	ASSERT_EQ(SUCCEED, parse_list_of_commands(reply.c_str(), 3));
	EXPECT_EQ(1u, queued().size());

	mvk_vector_active_command_ptr_clear_ext(&active_commands, free_active_command);
	process_remote_command_value("hi", 11, 0);
	ASSERT_EQ(SUCCEED, parse_list_of_commands(reply.c_str(), 3));
	EXPECT_TRUE(queued().empty());

	/* an hour later the id and its unsent result are forgotten */
	uint64_t id = 11;
	mvk_command_id_t *record = (mvk_command_id_t *) mvk_hashset_search(&commands_hash, &id);
	ASSERT_NE(nullptr, record);
	record->expire = (int) time(NULL);
	clean_command_hash();
	EXPECT_EQ(0, commands_hash.num_data);
	EXPECT_EQ(0, command_results.values_num);

	ASSERT_EQ(SUCCEED, parse_list_of_commands(reply.c_str(), 3));
	EXPECT_EQ(1u, queued().size());
}

TEST_F(remote_commands, results_carry_output_or_the_reason)
{
	const mvk_active_command_t denied = {21, (char *) "system.run[echo hi,wait]", 3};
	const mvk_active_command_t bad = {22, (char *) "no.such.key", 3};
	const mvk_active_command_t ping = {23, (char *) "agent.ping", 3};

	/* the key access rules apply: system.run is denied unless allowed */
	process_command(&denied);
	process_command(&bad);
	process_command(&ping);

	ASSERT_EQ(3, command_results.values_num);
	EXPECT_EQ(21u, command_results.values[0]->id);
	EXPECT_EQ(1, command_results.values[0]->state);
	EXPECT_STREQ("Unsupported item key.", command_results.values[0]->value);
	EXPECT_EQ(22u, command_results.values[1]->id);
	EXPECT_EQ(1, command_results.values[1]->state);
	EXPECT_STREQ("Unsupported item key.", command_results.values[1]->value);
	EXPECT_EQ(0, command_results.values[2]->state);
	EXPECT_STREQ("1", command_results.values[2]->value);
}
