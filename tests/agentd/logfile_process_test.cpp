/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/logfile_process.h"

#include "agentd/active_items.h"
#include "agentd/logfile_rotation.h"
#include "common/common.h"
#include "common/time.h"
#include "regexp/expression.h"

#include "tests/support/clock_script.h"
#include "tests/support/forked.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_fixture.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
using mvk_test::sent_texts;
using mvk_test::sink;
using mvk_test::temp_dir;

mvk_logfile_t record(char *name, uint64_t size, uint64_t processed, int mtime = 0)
{
	mvk_logfile_t lf = {};

	lf.filename = name;
	lf.size = size;
	lf.processed_size = processed;
	lf.mtime = mtime;
	lf.copy_of = -1;
	lf.md5_block_size = -1;
	return lf;
}

TEST(LogfileProcess, delay_is_remaining_bytes_at_the_measured_speed)
{
	EXPECT_DOUBLE_EQ(50.0, calculate_delay(1000000, 5000000, 10.0));
	EXPECT_DOUBLE_EQ(0.0, calculate_delay(0, 5000000, 10.0));
	EXPECT_DOUBLE_EQ(0.0, calculate_delay(1000000, 5000000, 0.0));

	/* the rule of the engine: jump enough to finish the rest within maxdelay */
	uint64_t remaining = 5000000;
	double delay = calculate_delay(1000000, remaining, 10.0);

	EXPECT_EQ(3000000u, (uint64_t) ((double) remaining * (delay - 20.0) / delay));
}

TEST(LogfileProcess, jump_continues_into_later_files)
{
	char a[] = "a", b[] = "b", c[] = "c";
	mvk_logfile_t files[3] = {record(a, 100, 100, 10), record(b, 1000, 200, 20), record(c, 500, 0, 30)};
	uint64_t lastlogsize = 200;
	int seq = 1, mtime = 20, jumped_to = -1;

	/* from the start file b: its 800 bytes, then the first file with bytes left */
	jump_remaining_bytes_logrt(files, 3, "logrt[x]", 1, 1000, &seq, &lastlogsize, &mtime, &jumped_to);
	EXPECT_EQ(1000u, files[1].processed_size);
	EXPECT_EQ(200u, files[2].processed_size);
	EXPECT_EQ(2, jumped_to);
	EXPECT_EQ(200u, lastlogsize);
	EXPECT_EQ(30, mtime) << "the item takes the time of the file jumped into";
	EXPECT_EQ(1, files[1].seq);
	EXPECT_EQ(2, files[2].seq);
	EXPECT_EQ(3u, calculate_remaining_bytes(files, 3) / 100);
}

TEST(LogfileProcess, position_after_a_jump_is_at_a_record_boundary)
{
	temp_dir dir;
	std::string data;

	/* records of 100 bytes; the file ends in a record without a line end */
	for (int i = 0; i < 1000; i++)
		data += std::string(99, (char) ('a' + i % 26)) + "\n";
	data += std::string(50000, 'z');
	dir.write("a.log", data);
	dir.write("u16.log", mvk_test::widen("abc\ndef\n", 2));
	ASSERT_FALSE(dir.failed());

	std::string path = dir.file("a.log"), path16 = dir.file("u16.log");
	struct
	{
		const char *what;
		std::string *file;
		const char *encoding;
		uint64_t position, min_size, expected;
	} cases[] = {
	    {"inside a record moves forward", &path, "", 12345, 0, 12400},
	    {"at a record start moves to the next one", &path, "", 12400, 0, 12500},
	    {"in the unended tail moves back", &path, "", 130000, 0, 97300},
	    {"not below the lowest allowed position", &path, "", 130000, 99990, 100000},
	    {"UTF-16 odd position first moves back one byte", &path16, "UTF-16LE", 3, 0, 8},
	};

	for (const auto &c : cases)
	{
		char name[256];
		uint64_t lastlogsize = c.position;
		char *err = NULL;

		mvk_strlcpy(name, c.file->c_str(), sizeof(name));
		mvk_logfile_t lf = record(name, 0, c.position);

		ASSERT_EQ(SUCCEED,
		          adjust_position_after_jump(&lf, &lastlogsize, c.min_size, c.encoding, &err))
		    << c.what;
		EXPECT_EQ(c.expected, lastlogsize) << c.what;
		EXPECT_EQ(c.expected, lf.processed_size) << c.what;
		mvk_free(err);
	}
}

/* an engine run over one directory, keeping the list between checks like an item */
struct engine
{
	mvk_logfile_t *files = NULL;
	int num = 0, use_ino = 0, big_rec = 0, jumped = 0, mtime = 0, mtime_sent = 0;
	uint64_t lastlogsize = 0, lastlogsize_sent = 0, processed_bytes = 0;
	unsigned char skip_old_data = 0;
	double start_time = 0.0;
	mvk_vector_expression_t regexps;
	char *err = NULL;

	engine()
	{
		mvk_vector_expression_create(&regexps);
		sink().values.clear();
		sink().accept_limit = -1;
	}

	~engine()
	{
		destroy_logfile_list(&files, NULL, &num);
		mvk_vector_expression_destroy(&regexps);
		mvk_free(err);
	}

	int run(const std::string &param, int s_count = 1000, float max_delay = 0.0f,
	        int type = MVK_LOG_ROTATION_LOGRT, mvk_process_value_func_t store = mvk_test::record_value)
	{
		mvk_logfile_t *new_files = NULL;
		int new_num = 0, p_count = 10 * s_count, ret;

		mvk_free(err);
		ret = process_logrt(
		    MVK_METRIC_FLAG_LOG_LOGRT, param.c_str(), &lastlogsize, &mtime, &lastlogsize_sent,
		    &mtime_sent, &skip_old_data, &big_rec, &use_ino, &err, files, num, &new_files, &new_num,
		    "", &regexps, "", "", &p_count, &s_count, store, NULL, "host", "logrt[x]", &jumped,
		    max_delay, &start_time, &processed_bytes, type, NULL, NULL, NULL, 3, NULL, 7, 5, 100);

		if (NULL != new_files)
		{
			destroy_logfile_list(&files, NULL, &num);
			files = new_files;
			num = new_num;
		}

		return ret;
	}
};

std::string numbered(const std::string &prefix, int from, int to)
{
	std::string out;

	for (int i = from; i < to; i++)
		out += prefix + std::to_string(i) + "\n";

	return out;
}

TEST(LogfileProcess, skip_old_data_marks_older_files_and_positions_at_the_end)
{
	temp_dir dir;
	engine e;

	e.skip_old_data = 1;
	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app")) << "no file yet is no error for logrt";
	EXPECT_EQ(0, e.skip_old_data) << "a file that shows up later is read from its start";

	engine skipping;

	for (int i = 0; i < 3; i++)
	{
		std::string name = "app." + std::to_string(i);

		dir.write(name, numbered(name + " old ", 0, 3));
		dir.set_mtime(name, 1700000000 + i);
	}
	ASSERT_FALSE(dir.failed());

	skipping.skip_old_data = 1;
	ASSERT_EQ(SUCCEED, skipping.run(dir.path() + "/^app"));
	EXPECT_TRUE(sink().values.empty());
	ASSERT_EQ(3, skipping.num);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(skipping.files[i].size, skipping.files[i].processed_size);

	dir.append("app.2", "app.2 new\n");
	dir.set_mtime("app.2", 1700000002);
	ASSERT_EQ(SUCCEED, skipping.run(dir.path() + "/^app"));
	EXPECT_EQ((std::vector<std::string>{"app.2 new"}), sent_texts());
}

TEST(LogfileProcess, budget_running_out_continues_in_the_same_file)
{
	temp_dir dir;
	engine e;

	dir.write("app.1", numbered("one ", 0, 5));
	dir.set_mtime("app.1", 1700000000);
	dir.write("app.2", numbered("two ", 0, 2));
	dir.set_mtime("app.2", 1700000010);
	ASSERT_FALSE(dir.failed());

	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app", 3));
	EXPECT_EQ((std::vector<std::string>{"one 0", "one 1", "one 2"}), sent_texts());
	EXPECT_EQ(1700000000, e.mtime);

	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app", 3));
	EXPECT_EQ((std::vector<std::string>{"one 0", "one 1", "one 2", "one 3", "one 4", "two 0"}),
	          sent_texts());
	EXPECT_EQ(1700000010, e.mtime);

	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app", 3));
	EXPECT_EQ(7u, sink().values.size());
}

/* A full result buffer refuses a record of the rotated file while the new file waits
 * behind it: the check ends at that record, so that the next one, listing only files no
 * older than the item's modification time, still holds the rotated file and goes on from
 * there. Every line arrives once and in order, whichever way the log was rotated. */
TEST(LogfileProcess, refused_record_of_a_rotated_file_is_read_first_at_the_next_check)
{
	const struct
	{
		const char *how;
		int type;
		/* c.log becomes c.log.1 and a new c.log holds the next generation */
		void (*rotate)(const temp_dir &dir);
	} cases[] = {
	    {"renamed", MVK_LOG_ROTATION_LOGRT,
	     [](const temp_dir &dir)
	     {
		     dir.rename("c.log", "c.log.1");
		     dir.write("c.log", numbered("second ", 0, 5));
	     }},
	    {"copied and truncated", MVK_LOG_ROTATION_LOGCPT,
	     [](const temp_dir &dir)
	     {
		     dir.copy("c.log", "c.log.1");
		     dir.truncate("c.log");
		     dir.append("c.log", numbered("second ", 0, 5));
	     }},
	};

	for (const auto &c : cases)
	{
		temp_dir dir;
		engine e;

		dir.write("c.log", numbered("first ", 0, 5));
		dir.set_mtime("c.log", 1700000000);
		ASSERT_FALSE(dir.failed()) << c.how;
		ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^c\\.log", 1000, 0.0f, c.type)) << c.how;

		dir.append("c.log", numbered("first ", 5, 10));
		c.rotate(dir);
		dir.set_mtime("c.log.1", 1700000000);
		dir.set_mtime("c.log", 1700000010);
		ASSERT_FALSE(dir.failed()) << c.how;

		/* room for two more values: "first 7" is refused, and so would be all of c.log */
		sink().accept_limit = 7;
		ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^c\\.log", 1000, 0.0f, c.type))
		    << c.how << ": " << e.err;
		EXPECT_EQ(1700000000, e.mtime) << c.how << ": the item stays at the rotated file";
		EXPECT_EQ(7u * 8, e.lastlogsize) << c.how << ": at the start of the refused record";

		sink().accept_limit = -1;
		ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^c\\.log", 1000, 0.0f, c.type))
		    << c.how << ": " << e.err;
		ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^c\\.log", 1000, 0.0f, c.type))
		    << c.how << ": " << e.err;

		std::vector<std::string> expected;

		for (int i = 0; i < 10; i++)
			expected.push_back("first " + std::to_string(i));
		for (int i = 0; i < 5; i++)
			expected.push_back("second " + std::to_string(i));

		EXPECT_EQ(expected, sent_texts()) << c.how;
		EXPECT_EQ(1700000010, e.mtime) << c.how;
	}
}

TEST(LogfileProcess, fingerprint_grows_with_the_file)
{
	temp_dir dir;
	engine e;

	dir.write("app", std::string(99, 'a') + "\n");
	ASSERT_FALSE(dir.failed());
	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app$"));
	EXPECT_EQ(100, e.files[0].md5_block_size);

	dir.append("app", std::string(1899, 'b') + "\n");
	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app$"));
	EXPECT_EQ(512, e.files[0].md5_block_size);
	EXPECT_EQ(1488u, e.files[0].last_block_offset);
}

/* 2000 records of equal length, far more than one check of 10 reads */
std::string long_log()
{
	std::string data;

	for (int i = 0; i < 2000; i++)
		data += "record " + std::to_string(100000 + i) + " of the log\n";

	return data;
}

TEST(LogfileProcess, maxdelay_jumps_when_falling_behind)
{
	temp_dir dir;
	engine e;

	dir.write("app", long_log());
	ASSERT_FALSE(dir.failed());

	/* the previous check read 10 records in 10 seconds and ran out of budget */
	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app$", 10, 100.0f));
	ASSERT_EQ(10u, sink().values.size());
	EXPECT_NE(0.0, e.start_time);
	e.start_time = mvk_time_monotonic() - 10.0;

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app$", 10, 100.0f));
	EXPECT_EQ(1, e.jumped);
	EXPECT_TRUE(mvk_test::log_contains("to meet maxdelay"));

	ASSERT_EQ(20u, sink().values.size());
	EXPECT_EQ(" of the log", sink().values[10].value.substr(13)) << "a jump lands on a record start";
	EXPECT_GT(sink().values[10].value, "record 101850") << "nearly everything is skipped";
}

TEST(LogfileProcess, wall_clock_stepped_forward_between_checks_jumps_nothing)
{
	temp_dir dir;
	engine e;

	dir.write("app", long_log());
	ASSERT_FALSE(dir.failed());

	ASSERT_EQ(SUCCEED, e.run(dir.path() + "/^app$", 10, 100.0f));
	ASSERT_EQ(10u, sink().values.size());

	/* an hour of wall clock between two checks that followed each other at once */
	mvk_test::clock_script_shift(3600);
	int ret = e.run(dir.path() + "/^app$", 10, 100.0f);
	mvk_test::clock_script_reset();

	ASSERT_EQ(SUCCEED, ret);
	EXPECT_EQ(0, e.jumped);
	ASSERT_EQ(20u, sink().values.size());
	EXPECT_EQ("record 100010 of the log", sink().values[10].value) << "no record is skipped";
}

/* the file the owner of the log directory swaps for a FIFO while the first value is stored */
std::string fifo_swap_target;

int store_after_fifo_swap(mvk_vector_addr_ptr_t *addrs, uint64_t itemid, const char *host, const char *key,
                          const char *value, unsigned char state, const uint64_t *lastlogsize,
                          const int *mtime, const uint64_t *timestamp, const char *source,
                          const uint16_t *severity, const uint64_t *eventid, unsigned char flags,
                          const mvk_config_tls_t *tls, int timeout, const char *source_ip, int buffer_send,
                          int buffer_size)
{
	if (!fifo_swap_target.empty())
	{
		std::string fifo = fifo_swap_target + ".fifo";

		if (0 != mkfifo(fifo.c_str(), 0600) || 0 != rename(fifo.c_str(), fifo_swap_target.c_str()))
			_exit(3);

		fifo_swap_target.clear();
	}

	return mvk_test::record_value(addrs, itemid, host, key, value, state, lastlogsize, mtime, timestamp,
	                              source, severity, eventid, flags, tls, timeout, source_ip, buffer_send,
	                              buffer_size);
}

TEST(LogfileProcess, file_swapped_for_a_fifo_during_the_check_fails_it_without_blocking)
{
	temp_dir dir;

	dir.write("app.1", "first\n");
	dir.set_mtime("app.1", 1700000000);
	dir.write("app.2", "second\n");
	dir.set_mtime("app.2", 1700000010);
	ASSERT_FALSE(dir.failed());

	/* the older file is read first; while its value is stored the newer one is swapped */
	fifo_swap_target = dir.file("app.2");

	mvk_test::forked_result r = mvk_test::run_forked(
	    [&]()
	    {
		    engine e;

		    alarm(10);

		    int ret = e.run(dir.path() + "/^app\\.[12]$", 1000, 0.0f, MVK_LOG_ROTATION_LOGRT,
		                    store_after_fifo_swap);

		    mvk_log(LOG_LEVEL_WARNING, "result:%d sent:%s files:%d first processed:%llu error:%s",
		            ret, 1 == sink().values.size() ? sink().values[0].value.c_str() : "?", e.num,
		            0 < e.num ? (unsigned long long) e.files[0].processed_size : 0ULL,
		            NULL != e.err ? e.err : "");

		    return 0;
	    },
	    LOG_LEVEL_WARNING);

	std::string seen;

	for (const auto &line : r.log)
		seen += line.text + "\n";

	ASSERT_TRUE(r.exited_with(0)) << "status " << r.status << "\n" << seen;
	/* what was read before the failure stays read: the list is handed out */
	EXPECT_LE(0, r.find("result:-1 sent:first files:2 first processed:6 error:\"" + dir.file("app.2") +
	                    "\" is not a regular file."))
	    << seen;
}
} // namespace
