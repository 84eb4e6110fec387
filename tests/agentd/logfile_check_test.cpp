/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/logfile_check.h"

#include "agentd/active_items.h"
#include "agentd/persistent_state.h"
#include "common/common.h"
#include "regexp/expression.h"
#include "runtime/cfg.h"

#include "tests/support/log_capture.h"
#include "tests/support/log_fixture.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace
{
using mvk_test::sent_texts;
using mvk_test::sink;
using mvk_test::temp_dir;

unsigned char kind_of(const std::string &key)
{
	static const struct
	{
		const char *prefix;
		unsigned char flags;
	} kinds[] = {{"logrt.count", MVK_METRIC_FLAG_LOG_LOGRT | MVK_METRIC_FLAG_LOG_COUNT},
	             {"log.count", MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_LOG_COUNT},
	             {"logrt", MVK_METRIC_FLAG_LOG_LOGRT},
	             {"log", MVK_METRIC_FLAG_LOG_LOG}};

	for (const auto &k : kinds)
	{
		if (0 == key.compare(0, strlen(k.prefix), k.prefix))
			return k.flags;
	}
	return 0;
}

/* one item of a worker with what a worker hands to every log check */
struct log_item
{
	mvk_active_metric_t *metric;
	mvk_vector_expression_t regexps;
	mvk_vector_pre_persistent_t prep_vec;
	mvk_vector_addr_ptr_t addrs;
	mvk_addr_t addr = {};
	uint64_t lastlogsize_sent = 0;
	int mtime_sent = 0;
	char *err = NULL;

	explicit log_item(const std::string &key, uint64_t lastlogsize = 0)
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		metric = (mvk_active_metric_t *) mvk_calloc(NULL, 1, sizeof(mvk_active_metric_t));
		metric->itemid = 7;
		metric->key = mvk_strdup(NULL, key.c_str());
		metric->delay = mvk_strdup(NULL, "1");
		metric->lastlogsize = lastlogsize;
		metric->skip_old_data = 0 == lastlogsize ? 1 : 0;
		metric->flags = MVK_METRIC_FLAG_NEW | kind_of(key);
		metric->nextcheck = (int) time(NULL) + 10;
		metric->timeout = 3;

		mvk_vector_expression_create(&regexps);
		mvk_vector_pre_persistent_create(&prep_vec);
		mvk_vector_addr_ptr_create(&addrs);
		addr.ip = (char *) "127.0.0.1";
		addr.port = 10051;
		mvk_vector_addr_ptr_append(&addrs, &addr);

		sink().values.clear();
		sink().accept_limit = -1;
	}

	~log_item()
	{
		free_active_metric(metric);
		mvk_regexp_clean_expressions(&regexps);
		mvk_vector_expression_destroy(&regexps);
		mvk_clean_pre_persistent_elements(&prep_vec);
		mvk_vector_pre_persistent_destroy(&prep_vec);
		mvk_vector_addr_ptr_destroy(&addrs);
		mvk_free(err);
	}

	int check(int max_lines_per_second = 20, mvk_process_value_func_t store = mvk_test::record_value)
	{
		mvk_free(err);
		return process_log_check(&addrs, &regexps, metric, store, &lastlogsize_sent, &mtime_sent,
		                         &err, &prep_vec, NULL, 3, NULL, "host", 5, 100,
		                         max_lines_per_second);
	}

	/* what the worker does after a check that ended well */
	void checked()
	{
		if (0 == metric->read_error_count)
			metric->flags &= (unsigned char) ~MVK_METRIC_FLAG_NEW;
	}
};

std::string numbered_lines(int from, int to)
{
	std::string out;

	for (int i = from; i < to; i++)
		out += "line " + std::to_string(i) + "\n";

	return out;
}

TEST(LogfileCheck, invalid_parameters_are_reported_at_once)
{
	temp_dir dir;

	dir.write("f", "x\n");
	ASSERT_FALSE(dir.failed());

	const std::string f = dir.file("f"), d = dir.path() + "/x";

	struct
	{
		std::string key, message;
	} cases[] = {
	    {"log[\"unterminated", "Invalid item key format."},
	    {"log", "Invalid number of parameters."},
	    {"log[,abc]", "Invalid first parameter."},
	    {"log[" + f + ",,,,,,,,,x]", "Too many parameters."},
	    {"log.count[" + f + ",,,,,,,,x]", "Too many parameters."},
	    {"log[" + f + ",@nope]", "Global regular expression \"nope\" does not exist."},
	    {"log[" + f + ",,,0]", "Invalid fourth parameter."},
	    {"log[" + f + ",,,1001]", "Invalid fourth parameter."},
	    {"log[" + f + ",,,lines]", "Invalid fourth parameter."},
	    {"log.count[" + f + ",,,10001]", "Invalid fourth parameter."},
	    {"log[" + f + ",,,,SKIP]", "Invalid fifth parameter."},
	    {"logrt[" + d + ",,,,,,-1]", "Invalid seventh parameter."},
	    {"logrt.count[" + d + ",,,,,-1]", "Invalid sixth parameter."},
	    {"log[" + f + ",,,,,,abc]", "Invalid seventh parameter."},
	    {"log[" + f + ",,,,,,,rotate]", "Invalid parameter \"options\"."},
	    {"log[" + f + ",,,,,,,copytruncate]", "Invalid parameter \"options\"."},
	    {"logrt[" + d + ",,,,,,,sometimes]", "Invalid parameter \"options\"."},
	    {"logrt[" + d + ",,,,,,1,copytruncate]",
	     "maxdelay > 0 is not supported with copytruncate option."},
	    {"log[" + f + ",,,,,,,,/tmp/caf\xc3\xa9]",
	     "Invalid ninth parameter. It contains non-ASCII characters."},
	    {"log.count[" + f + ",,,,,,,/tmp/caf\xc3\xa9]",
	     "Invalid eighth parameter. It contains non-ASCII characters."},
	    {"log[" + f + ",,,,,,,,relative/dir]",
	     "persistent directory name is not an absolute path, it does not start with '/'"},
	};

	for (const auto &c : cases)
	{
		log_item item(c.key);

		EXPECT_EQ(FAIL, item.check()) << c.key;
		EXPECT_STREQ(c.message.c_str(), NULL != item.err ? item.err : "(none)") << c.key;
		EXPECT_EQ(0, item.metric->read_error_count) << "parameter errors are never suppressed";
	}

	for (const std::string &key :
	     {"log.count[" + f + ",,,10000]", "logrt[" + d + ",,,,,,0,copytruncate]",
	      "log[" + f + ",,,1000,skip]", "log[" + f + ",,UTF-8,5,all,\\0,0.5,mtime-noreread]",
	      "logrt[" + d + ",,,,,,,rotate]"})
	{
		log_item item(key);

		EXPECT_EQ(SUCCEED, item.check()) << key << ": " << (NULL != item.err ? item.err : "");
	}
}

TEST(LogfileCheck, missing_file_is_reported_at_the_third_failure)
{
	temp_dir dir;
	log_item item("log[" + dir.file("app.log") + "]");
	const std::string message =
	    "Cannot obtain information for file \"" + dir.file("app.log") + "\": No such file or directory";

	EXPECT_EQ(SUCCEED, item.check());
	EXPECT_EQ(SUCCEED, item.check());
	EXPECT_EQ(2, item.metric->read_error_count);

	dir.write("app.log", "x\n");
	ASSERT_FALSE(dir.failed());
	EXPECT_EQ(SUCCEED, item.check());
	EXPECT_EQ(0, item.metric->read_error_count) << "one good check starts the count again";

	dir.remove("app.log");
	EXPECT_EQ(SUCCEED, item.check());
	EXPECT_EQ(SUCCEED, item.check());
	EXPECT_EQ(FAIL, item.check());
	EXPECT_EQ(message, NULL != item.err ? item.err : "");
	EXPECT_EQ(FAIL, item.check()) << "every later failure is reported too";
}

TEST(LogfileCheck, budgets_follow_the_time_to_the_next_check)
{
	temp_dir dir;

	dir.write("app.log", numbered_lines(0, 1500));
	ASSERT_FALSE(dir.failed());

	{
		log_item item("log[" + dir.file("app.log") + ",,,20]");

		item.metric->nextcheck = (int) time(NULL) + 5;
		ASSERT_EQ(SUCCEED, item.check());
		EXPECT_EQ(100u, sink().values.size());
	}

	{
		log_item item("log[" + dir.file("app.log") + ",5$,,20]");

		item.metric->nextcheck = (int) time(NULL) + 5;
		ASSERT_EQ(SUCCEED, item.check());
		EXPECT_EQ(100u, sink().values.size()) << "sent lines are counted, not analysed ones";

		sink().values.clear();
		item.metric->nextcheck = (int) time(NULL) - 10;
		ASSERT_EQ(SUCCEED, item.check());
		EXPECT_EQ(20u, sink().values.size()) << "a due item gets the budget of one second";
	}

	{
		log_item item("log[" + dir.file("app.log") + ",line 14..$,,20]");

		/* 1000 lines are analysed before the matching ones at the end */
		item.metric->nextcheck = (int) time(NULL) + 5;
		ASSERT_EQ(SUCCEED, item.check());
		EXPECT_EQ(0u, sink().values.size());
		EXPECT_EQ(numbered_lines(0, 1000).size(), item.metric->lastlogsize);
	}
}

TEST(LogfileCheck, skip_starts_at_the_end_and_all_at_the_start)
{
	temp_dir dir;

	dir.write("app.log", numbered_lines(0, 3));
	ASSERT_FALSE(dir.failed());

	log_item skip("log[" + dir.file("app.log") + ",,,,skip]", 0);

	ASSERT_EQ(SUCCEED, skip.check());
	EXPECT_TRUE(sink().values.empty());
	dir.append("app.log", numbered_lines(3, 4));
	ASSERT_EQ(SUCCEED, skip.check());
	EXPECT_EQ((std::vector<std::string>{"line 3"}), sent_texts());

	log_item all("log[" + dir.file("app.log") + ",,,,all]", 0);

	ASSERT_EQ(SUCCEED, all.check());
	EXPECT_EQ(4u, sink().values.size());
	EXPECT_EQ(numbered_lines(0, 4).size(), all.lastlogsize_sent);
}

TEST(LogfileCheck, count_is_sent_once_per_check_and_repeated_when_refused)
{
	temp_dir dir;

	dir.write("app.log", "error a\ninfo\nerror b\nerror c\n");
	ASSERT_FALSE(dir.failed());

	log_item item("log.count[" + dir.file("app.log") + ",error]");

	sink().accept_limit = 0;
	ASSERT_EQ(SUCCEED, item.check());
	EXPECT_EQ(0u, item.metric->lastlogsize) << "a refused count leaves the position";
	EXPECT_EQ(0u, item.lastlogsize_sent);

	sink().accept_limit = -1;
	ASSERT_EQ(SUCCEED, item.check());
	ASSERT_EQ(1u, sink().values.size());
	EXPECT_EQ("3", sink().values[0].value);
	EXPECT_EQ(29u, sink().values[0].lastlogsize);
	EXPECT_NE(0, MVK_METRIC_FLAG_PERSISTENT & sink().values[0].flags);
	EXPECT_EQ(29u, item.lastlogsize_sent);

	ASSERT_EQ(SUCCEED, item.check());
	EXPECT_EQ("0", sink().values[1].value) << "nothing new counts 0";
}

TEST(LogfileCheck, counted_position_reaches_the_state_only_with_its_count)
{
	temp_dir dir;

	dir.write("app.log", "error a\ninfo\nerror b\nerror c\n");
	ASSERT_FALSE(dir.failed());

	log_item item("log.count[" + dir.file("app.log") + ",error,,,,,," + dir.file("state") + "]");
	auto &upload = mvk_test::upload_first::written;

	mvk_test::upload_first::prep_vec = &item.prep_vec;
	upload.clear();

	/* a refused count leaves nothing for the next upload to record */
	sink().accept_limit = 0;
	ASSERT_EQ(SUCCEED, item.check(20, mvk_test::upload_first::store)) << item.err;
	ASSERT_NE(nullptr, item.metric->persistent_file_name);
	mvk_test::upload_first::state_file = item.metric->persistent_file_name;
	EXPECT_EQ(0, item.prep_vec.values_num);

	/* the upload before the count is stored does not hold the counted lines yet */
	sink().accept_limit = -1;
	ASSERT_EQ(SUCCEED, item.check(20, mvk_test::upload_first::store)) << item.err;
	ASSERT_EQ(1u, sink().values.size());
	EXPECT_EQ("3", sink().values[0].value);
	EXPECT_EQ((std::vector<std::string>{"", ""}), upload);
	EXPECT_EQ("29", mvk_test::upload_first::upload());
}

TEST(LogfileCheck, no_recent_file_counts_zero_and_keeps_the_plain_list)
{
	temp_dir dir;

	dir.write("app.log", "x\n");
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	for (const char *form : {"logrt", "logrt.count"})
	{
		log_item item(std::string(form) + "[" + dir.path() + "/^app]");

		dir.set_mtime("app.log", 1700000000);
		ASSERT_EQ(SUCCEED, item.check()) << form;
		ASSERT_EQ(1, item.metric->logfiles_num) << form;
		EXPECT_EQ(1700000000, item.metric->mtime);

		sink().values.clear();
		dir.set_mtime("app.log", 1600000000);
		ASSERT_EQ(SUCCEED, item.check()) << form;

		if (0 == strcmp(form, "logrt"))
		{
			EXPECT_TRUE(sink().values.empty());
			EXPECT_EQ(1, item.metric->logfiles_num) << "the plain form keeps its list";
		}
		else
		{
			ASSERT_EQ(1u, sink().values.size());
			EXPECT_EQ("0", sink().values[0].value);
			EXPECT_EQ(0, item.metric->logfiles_num);
			EXPECT_EQ(nullptr, item.metric->logfiles);
		}
	}
}

TEST(LogfileCheck, rotated_logrt_is_read_on_without_loss)
{
	temp_dir dir;

	dir.write("app.log", numbered_lines(0, 3));
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	log_item item("logrt[" + dir.path() + "/^app\\.log]");

	ASSERT_EQ(SUCCEED, item.check());
	EXPECT_EQ(3u, sink().values.size());

	/* rename rotation, with lines written before and after it */
	sink().values.clear();
	dir.append("app.log", numbered_lines(3, 5));
	dir.rename("app.log", "app.log.1");
	dir.set_mtime("app.log.1", 1700000010);
	dir.write("app.log", numbered_lines(5, 7));
	dir.set_mtime("app.log", 1700000020);
	ASSERT_FALSE(dir.failed());
	ASSERT_EQ(SUCCEED, item.check()) << (NULL != item.err ? item.err : "");
	EXPECT_EQ((std::vector<std::string>{"line 3", "line 4", "line 5", "line 6"}), sent_texts());
	EXPECT_EQ(1700000020, item.metric->mtime);
	EXPECT_EQ(item.mtime_sent, item.metric->mtime);

	/* copy-truncate by hand under the rotate option reads the truncated file anew */
	sink().values.clear();
	dir.append("app.log", numbered_lines(7, 8));
	dir.copy("app.log", "app.log.2");
	dir.set_mtime("app.log.2", 1700000021);
	dir.truncate("app.log");
	dir.append("app.log", numbered_lines(8, 9));
	dir.set_mtime("app.log", 1700000030);
	ASSERT_FALSE(dir.failed());
	ASSERT_EQ(SUCCEED, item.check()) << (NULL != item.err ? item.err : "");
	std::vector<std::string> texts = sent_texts();
	ASSERT_FALSE(texts.empty());
	EXPECT_EQ("line 8", texts.back());
}

TEST(LogfileCheck, copytruncate_does_not_send_copied_lines_again)
{
	temp_dir dir;

	dir.write("app.log", numbered_lines(0, 40));
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	log_item item("logrt[" + dir.path() + "/^app\\.log,,,,,,,copytruncate]");

	ASSERT_EQ(SUCCEED, item.check());
	EXPECT_EQ(40u, sink().values.size());
	item.checked();

	sink().values.clear();
	dir.copy("app.log", "app.log.1");
	dir.set_mtime("app.log.1", 1700000010);
	dir.truncate("app.log");
	dir.append("app.log", numbered_lines(40, 42));
	dir.set_mtime("app.log", 1700000020);
	ASSERT_FALSE(dir.failed());

	ASSERT_EQ(SUCCEED, item.check()) << (NULL != item.err ? item.err : "");
	EXPECT_EQ((std::vector<std::string>{"line 40", "line 41"}), sent_texts());
}

TEST(LogfileCheck, persistent_state_survives_a_restart)
{
	temp_dir dir;
	const std::string state_dir = dir.file("state");
	const std::string key = "log[" + dir.file("app.log") + ",,,,,,,," + state_dir + "]";

	dir.write("app.log", numbered_lines(0, 3));
	ASSERT_FALSE(dir.failed());

	{
		log_item item(key);

		ASSERT_EQ(SUCCEED, item.check()) << (NULL != item.err ? item.err : "");
		ASSERT_NE(nullptr, item.metric->persistent_file_name);
		EXPECT_EQ(0, strncmp(state_dir.c_str(), item.metric->persistent_file_name, state_dir.size()));
		EXPECT_EQ(3u, sink().values.size());

		/* the upload went through: the state is written */
		ASSERT_EQ(1, item.prep_vec.values_num);
		mvk_write_persistent_files(&item.prep_vec);
	}

	/* after the restart the server still has an older position */
	dir.append("app.log", numbered_lines(3, 4));

	log_item item(key, 7);

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	ASSERT_EQ(SUCCEED, item.check()) << (NULL != item.err ? item.err : "");
	EXPECT_EQ((std::vector<std::string>{"line 3"}), sent_texts());
	EXPECT_TRUE(mvk_test::log_contains("overriding lastlogsize: 7 -> " +
	                                   std::to_string(numbered_lines(0, 3).size()) +
	                                   " from persistent file"));
}
} // namespace
