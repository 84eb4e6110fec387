/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/logfile_read.h"

#include "agentd/active_items.h"
#include "agentd/persistent_state.h"
#include "common/common.h"
#include "regexp/expression.h"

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
using mvk_test::widen;

/* one pass of the reader over one file, with the item state it keeps */
struct reader
{
	mvk_logfile_t file = {};
	uint64_t lastlogsize = 0, lastlogsize_sent = 0, processed = 0;
	int mtime = 0, mtime_sent = 0, big_rec = 0, p_count = 1000, s_count = 100;
	unsigned char skip_old_data = 0, flags = MVK_METRIC_FLAG_LOG_LOG;
	std::string encoding, pattern, output;
	mvk_vector_expression_t regexps;
	char *err = NULL;

	explicit reader(const std::string &path)
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		file.filename = mvk_strdup(NULL, path.c_str());
		file.copy_of = -1;
		mvk_vector_expression_create(&regexps);
		sink().values.clear();
		sink().accept_limit = -1;
	}

	~reader()
	{
		mvk_free(file.filename);
		mvk_free(err);
		mvk_regexp_clean_expressions(&regexps);
		mvk_vector_expression_destroy(&regexps);
	}

	int run(uint64_t seek_offset, const char *persistent_file_name = NULL,
	        mvk_vector_pre_persistent_t *prep_vec = NULL,
	        mvk_process_value_func_t store = mvk_test::record_value)
	{
		mvk_free(err);
		return process_log(flags, &file, &lastlogsize, &mtime, &lastlogsize_sent, &mtime_sent,
		                   &skip_old_data, &big_rec, encoding.c_str(), &regexps, pattern.c_str(),
		                   output.c_str(), &p_count, &s_count, store, NULL, "host", "log[x]", 42,
		                   NULL, 3, NULL, 5, 100, &processed, seek_offset, persistent_file_name,
		                   prep_vec, &err);
	}
};

TEST(LogfileRead, partial_last_record_waits_for_its_line_end)
{
	temp_dir dir;

	dir.write("a.log", "one\ntwo\nthr");
	ASSERT_FALSE(dir.failed());

	reader r(dir.file("a.log"));

	ASSERT_EQ(SUCCEED, r.run(0));
	EXPECT_EQ((std::vector<std::string>{"one", "two"}), sent_texts());
	EXPECT_EQ(8u, r.lastlogsize);
	EXPECT_EQ(8u, r.lastlogsize_sent);
	EXPECT_EQ(1, r.file.incomplete);
	EXPECT_EQ(8u, r.processed);
	EXPECT_EQ(8u, sink().values[1].lastlogsize) << "each value carries the end of its record";
	EXPECT_EQ(MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_PERSISTENT, sink().values[0].flags);

	dir.append("a.log", "ee\n");
	sink().values.clear();
	ASSERT_EQ(SUCCEED, r.run(r.lastlogsize));
	EXPECT_EQ((std::vector<std::string>{"three"}), sent_texts());
	EXPECT_EQ(14u, r.lastlogsize);
	EXPECT_EQ(0, r.file.incomplete);
}

TEST(LogfileRead, line_ends_and_encodings)
{
	struct
	{
		const char *what;
		std::string data, encoding;
		std::vector<std::string> expected;
	} cases[] = {
	    {"LF, CR LF and a lone CR", "a\r\nb\rc\n\nd\n", "", {"a", "b", "c", "", "d"}},
	    {"UTF-8 as it is", "gr\xc3\xbc\xc3\x9f\n", "", {"gr\xc3\xbc\xc3\x9f"}},
	    {"single-byte Latin-1", "caf\xe9\n", "ISO-8859-1", {"caf\xc3\xa9"}},
	    {"UTF-16LE", widen("ab\r\ncd\n", 2), "UTF-16LE", {"ab", "cd"}},
	    {"UTF-16BE", widen("ab\ncd\n", 2, true), "UTF-16BE", {"ab", "cd"}},
	    {"UTF-32LE", widen("x\ny\r\n", 4), "UTF-32LE", {"x", "y"}},
	    {"UTF-32BE", widen("x\ny\n", 4, true), "UTF-32BE", {"x", "y"}},
	    /* well-formed records are taken as they lie, the others still go through the
	     * converter: it drops a leading byte order mark and stops at a bad sequence */
	    {"UTF-8 named",
	     "\xef\xbb\xbf" "a\nb\xc3\xbc\nc\xff" "d\ne\xed\xa0\x80" "f\n\xef\xbb\nm\xef\xbb\xbfn\n",
	     "utf8",
	     {"a", "b\xc3\xbc", "c", "e", "", "m\xef\xbb\xbfn"}},
	};

	for (const auto &c : cases)
	{
		temp_dir dir;

		dir.write("a.log", c.data);
		ASSERT_FALSE(dir.failed());

		reader r(dir.file("a.log"));

		r.encoding = c.encoding;
		ASSERT_EQ(SUCCEED, r.run(0)) << c.what << ": " << (NULL != r.err ? r.err : "");
		EXPECT_EQ(c.expected, sent_texts()) << c.what;
		EXPECT_EQ(c.data.size(), r.lastlogsize) << c.what;
	}
}

TEST(LogfileRead, matching_templates_and_global_expressions)
{
	temp_dir dir;

	dir.write("a.log", "error 17 disk\ninfo 3 ok\nerror 99 net\n");
	ASSERT_FALSE(dir.failed());

	struct
	{
		const char *pattern, *output;
		std::vector<std::string> expected;
	} cases[] = {
	    {"", "", {"error 17 disk", "info 3 ok", "error 99 net"}},
	    {"^error", "", {"error 17 disk", "error 99 net"}},
	    {"^error ([0-9]+) (.*)", "\\2=\\1", {"disk=17", "net=99"}},
	    {"@errors", "", {"error 17 disk", "error 99 net"}},
	    {"@not_info", "", {"error 17 disk", "error 99 net"}},
	};

	for (const auto &c : cases)
	{
		reader r(dir.file("a.log"));

		mvk_add_regexp_ex(&r.regexps, "errors", "^error", EXPRESSION_TYPE_TRUE, ',', 1);
		mvk_add_regexp_ex(&r.regexps, "not_info", "info", EXPRESSION_TYPE_FALSE, ',', 1);
		r.pattern = c.pattern;
		r.output = c.output;
		ASSERT_EQ(SUCCEED, r.run(0)) << c.pattern;
		EXPECT_EQ(c.expected, sent_texts()) << c.pattern;
		EXPECT_EQ(37u, r.lastlogsize) << "records that do not match are passed over";
	}
}

TEST(LogfileRead, budgets_stop_after_the_last_record_taken)
{
	temp_dir dir;
	std::string data;

	for (int i = 0; i < 10; i++)
		data += "line" + std::to_string(i) + "\n";
	dir.write("a.log", data);
	ASSERT_FALSE(dir.failed());

	reader send_limited(dir.file("a.log"));

	send_limited.s_count = 3;
	ASSERT_EQ(SUCCEED, send_limited.run(0));
	EXPECT_EQ((std::vector<std::string>{"line0", "line1", "line2"}), sent_texts());
	EXPECT_EQ(18u, send_limited.lastlogsize);
	EXPECT_EQ(0, send_limited.s_count);
	EXPECT_EQ(997, send_limited.p_count);

	reader analyse_limited(dir.file("a.log"));

	analyse_limited.pattern = "line[5-9]";
	analyse_limited.p_count = 7;
	ASSERT_EQ(SUCCEED, analyse_limited.run(0));
	EXPECT_EQ((std::vector<std::string>{"line5", "line6"}), sent_texts());
	EXPECT_EQ(42u, analyse_limited.lastlogsize);

	reader counting(dir.file("a.log"));

	counting.flags = MVK_METRIC_FLAG_LOG_LOG | MVK_METRIC_FLAG_LOG_COUNT;
	counting.pattern = "[13579]$";
	ASSERT_EQ(SUCCEED, counting.run(0));
	EXPECT_TRUE(sink().values.empty()) << "the count forms send nothing per record";
	EXPECT_EQ(95, counting.s_count);
	EXPECT_EQ(60u, counting.lastlogsize);
}

TEST(LogfileRead, refused_value_is_offered_again)
{
	temp_dir dir;

	dir.write("a.log", "one\ntwo\nthree\n");
	ASSERT_FALSE(dir.failed());

	reader r(dir.file("a.log"));

	/* a full buffer is no error, but the caller must not read on past the record */
	sink().accept_limit = 0;
	ASSERT_EQ(MVK_LOG_VALUE_REFUSED, r.run(0));
	EXPECT_EQ(NULL, r.err);
	EXPECT_EQ(0u, r.lastlogsize);
	EXPECT_EQ(100, r.s_count);
	EXPECT_EQ(0u, r.processed);

	sink().accept_limit = 2;
	ASSERT_EQ(MVK_LOG_VALUE_REFUSED, r.run(0));
	EXPECT_EQ(8u, r.processed);
	EXPECT_EQ((std::vector<std::string>{"one", "two"}), sent_texts());
	EXPECT_EQ(8u, r.lastlogsize);

	sink().accept_limit = -1;
	ASSERT_EQ(SUCCEED, r.run(r.lastlogsize));
	EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), sent_texts());
}

TEST(LogfileRead, large_records_are_cut_and_their_rest_skipped)
{
	struct
	{
		const char *what;
		size_t length;
	} cases[] = {
	    {"longer than a read", 300000},
	    {"exactly one read", MVK_LOG_READ_BUF_SIZE},
	};

	for (const auto &c : cases)
	{
		temp_dir dir;
		std::string big(c.length, 'L');

		big[0] = 'B';
		dir.write("a.log", "first\n" + big + "\nafter\n");
		ASSERT_FALSE(dir.failed());

		reader r(dir.file("a.log"));

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_EQ(SUCCEED, r.run(0)) << c.what;

		std::vector<std::string> texts = sent_texts();

		ASSERT_EQ(3u, texts.size()) << c.what;
		EXPECT_EQ("first", texts[0]);
		EXPECT_EQ((size_t) MVK_LOG_READ_BUF_SIZE, texts[1].size()) << c.what;
		EXPECT_EQ('B', texts[1][0]);
		EXPECT_EQ("after", texts[2]) << c.what;
		EXPECT_EQ(0, r.big_rec);
		EXPECT_EQ(6 + c.length + 1 + 6, r.lastlogsize);
		EXPECT_TRUE(mvk_test::log_contains("Logfile contains a large record: \"BLLL"));
	}
}

TEST(LogfileRead, record_ending_in_cr_at_a_full_read_is_not_split)
{
	struct
	{
		std::string encoding;
		size_t width;
		bool big_endian;
	} cases[] = {
	    {"", 1, false},         {"UTF-16LE", 2, false}, {"UTF-16BE", 2, true},
	    {"UTF-32LE", 4, false}, {"UTF-32BE", 4, true},
	};

	for (const auto &c : cases)
	{
		temp_dir dir;
		const size_t units = MVK_LOG_READ_BUF_SIZE / c.width;
		std::string first(units - 9, 'a');

		/* the CR is the last character of the first read, its LF the first of the next */
		dir.write("a.log", widen(first + "\nbcdefgh\r\nnext\n", c.width, c.big_endian));
		ASSERT_FALSE(dir.failed());

		reader r(dir.file("a.log"));

		r.encoding = c.encoding;
		ASSERT_EQ(SUCCEED, r.run(0)) << c.encoding;
		std::vector<std::string> texts = sent_texts();

		ASSERT_EQ(3u, texts.size()) << c.encoding;
		EXPECT_EQ("bcdefgh", texts[1]) << c.encoding;
		EXPECT_EQ("next", texts[2]) << c.encoding;
		EXPECT_EQ((units + 6) * c.width, r.lastlogsize) << c.encoding;
	}
}

TEST(LogfileRead, cr_lf_after_a_full_read_of_one_record_is_one_line_end)
{
	const size_t block = MVK_LOG_READ_BUF_SIZE;
	/* lengths in bytes of the record before its CR and of the first value sent */
	struct
	{
		const char *what;
		size_t before_cr, first_value;
	} shapes[] = {
	    {"a record that fills the read with its CR", block - 1, block - 1},
	    /* the read after the large record is skipped up to the CR it ends with */
	    {"the rest of a large record that does", 2 * block - 1, block},
	};
	struct
	{
		std::string encoding;
		size_t width;
		bool big_endian;
	} encodings[] = {
	    {"", 1, false},
	    {"UTF-16LE", 2, false},
	    {"UTF-32BE", 4, true},
	};

	for (const auto &shape : shapes)
	{
		for (const auto &e : encodings)
		{
			temp_dir dir;
			const std::string text = std::string(shape.before_cr / e.width, 'a') + "\r\nnext\n";
			const std::string what = std::string(shape.what) + " in " + e.encoding;

			dir.write("a.log", widen(text, e.width, e.big_endian));
			ASSERT_FALSE(dir.failed());

			reader r(dir.file("a.log"));

			r.encoding = e.encoding;
			ASSERT_EQ(SUCCEED, r.run(0)) << what;

			const std::vector<std::string> texts = sent_texts();

			ASSERT_EQ(2u, texts.size()) << what;
			EXPECT_EQ(shape.first_value / e.width, texts[0].size()) << what;
			EXPECT_EQ("next", texts[1]) << what;
			EXPECT_EQ(text.size() * e.width, r.lastlogsize) << what;
		}
	}
}

TEST(LogfileRead, regexp_runtime_error_is_logged_once_per_read)
{
	int report = 1;

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	log_regexp_runtime_error("log[x]", "match limit", 7, &report);
	log_regexp_runtime_error("log[x]", "match limit", 7, &report);
	EXPECT_EQ(1u, mvk_test::captured_log().size());
	EXPECT_TRUE(mvk_test::log_contains("itemid 7: regexp runtime error: match limit"));

	report = 1;
	log_regexp_runtime_error("log[x]", "depth", 0, &report);
	EXPECT_TRUE(mvk_test::log_contains("item key 'log[x]': regexp runtime error: depth"));
}

TEST(LogfileRead, future_mtime_is_brought_back_to_now)
{
	int mtime = (int) time(NULL) + 1000, past = 12345;

	mvk_test::capture_log_start(LOG_LEVEL_WARNING);
	adjust_mtime_to_clock(&mtime);
	EXPECT_LE(mtime, (int) time(NULL));
	EXPECT_TRUE(mvk_test::log_contains("System clock has been set back in time."));
	adjust_mtime_to_clock(&past);
	EXPECT_EQ(12345, past);
}

/* a log of two records and the pending persistent state its reading fills */
struct two_records
{
	temp_dir dir;
	mvk_vector_pre_persistent_t prep_vec;

	two_records()
	{
		dir.write("a.log", "one\ntwo\n");
		mvk_vector_pre_persistent_create(&prep_vec);
	}

	~two_records()
	{
		mvk_clean_pre_persistent_elements(&prep_vec);
		mvk_vector_pre_persistent_destroy(&prep_vec);
	}
};

TEST(LogfileRead, persistent_state_follows_every_record)
{
	two_records log;
	temp_dir &dir = log.dir;
	mvk_vector_pre_persistent_t &prep_vec = log.prep_vec;

	ASSERT_FALSE(dir.failed());

	{
		reader r(dir.file("a.log"));

		r.pattern = "one";
		r.file.size = 8;
		r.file.seq = 4;
		ASSERT_EQ(SUCCEED, r.run(0, "/var/lib/x/state", &prep_vec));
		ASSERT_EQ(1, prep_vec.values_num);
		EXPECT_EQ(42u, prep_vec.values[0].itemid);
		EXPECT_EQ(8u, prep_vec.values[0].processed_size)
		    << "a record that does not match moves it too";
		EXPECT_EQ(4, prep_vec.values[0].seq);
		EXPECT_STREQ(r.file.filename, prep_vec.values[0].filename);
	}
}

TEST(LogfileRead, state_written_by_an_upload_holds_only_stored_lines)
{
	two_records log;
	temp_dir &dir = log.dir;
	mvk_vector_pre_persistent_t &prep_vec = log.prep_vec;

	ASSERT_FALSE(dir.failed());
	mvk_test::upload_first::prep_vec = &prep_vec;
	mvk_test::upload_first::state_file = dir.file("state");
	mvk_test::upload_first::written.clear();

	{
		reader r(dir.file("a.log"));

		ASSERT_EQ(SUCCEED, r.run(0, mvk_test::upload_first::state_file.c_str(), &prep_vec,
		                         mvk_test::upload_first::store));
		EXPECT_EQ((std::vector<std::string>{"one", "two"}), sent_texts());
	}

	/* a kill -9 after any of these uploads restarts after the last line stored, never
	 * after a line that is still waiting in the buffer */
	EXPECT_EQ((std::vector<std::string>{"", "4"}), mvk_test::upload_first::written);
	EXPECT_EQ("8", mvk_test::upload_first::upload());
}

TEST(LogfileRead, missing_file_fails_with_its_name)
{
	reader r("/nonexistent/movrik.log");

	EXPECT_EQ(FAIL, r.run(0));
	EXPECT_STREQ("Cannot open file \"/nonexistent/movrik.log\": No such file or directory", r.err);
	EXPECT_EQ(0u, r.processed);
}

/* Every result of one item's reads: values with their positions, budgets, state and the
 * warnings, read after read until nothing new is processed. */
std::vector<std::string> read_to_end(const std::string &path, const std::string &pattern, unsigned char flags,
                                     const std::string &output, const std::string &encoding, int budget)
{
	std::vector<std::string> trace;
	reader r(path);

	r.flags = flags;
	r.pattern = pattern;
	r.output = output;
	r.encoding = encoding;
	mvk_test::captured_log().clear();

	for (int pass = 0; pass < 1000; pass++)
	{
		r.p_count = 4 * budget;
		r.s_count = budget;
		sink().values.clear();

		int ret = r.run(r.lastlogsize);

		trace.push_back(std::to_string(ret) + " " + (NULL != r.err ? r.err : "") + " pos " +
		                std::to_string(r.lastlogsize) + " p " + std::to_string(r.p_count) + " s " +
		                std::to_string(r.s_count) + " inc " + std::to_string(r.file.incomplete) +
		                " big " + std::to_string(r.big_rec));

		for (const auto &v : sink().values)
			trace.push_back(v.value + " @" + std::to_string(v.lastlogsize));

		if (SUCCEED != ret || 0 == r.processed)
			break;
	}

	for (const auto &line : mvk_test::captured_log())
		trace.push_back(line.text);

	return trace;
}

/* A pattern that starts with literal text lets the reader pass over records without it;
 * the same pattern in a group is matched record by record, and both must give the same. */
TEST(LogfileRead, records_passed_over_by_literal_text_read_as_if_matched)
{
	std::string data;

	for (int i = 0; 6000 > i; i++)
	{
		static const char *const lines[] = {"2026 web01 GET /a status=200 bytes=5\n",
		                                    "2026 web02 GET /b status=503 bytes=7\r\n",
		                                    "STATUS=504 upper\n",
		                                    "status=5xx\n",
		                                    "lone cr status=500\r",
		                                    "\n",
		                                    "gr\xc3\xbc status=599\n",
		                                    "\xff\xfe bad status=502 \xff\n",
		                                    "stat\xc3\xbcs=501 status\n",
		                                    "abcabc abd\n"};

		data += lines[i % (sizeof(lines) / sizeof(lines[0]))];

		if (0 == i % 997)
			data += std::string("nul\0status=508 after\n", 22);
		if (3000 == i)
			data += std::string(300000, 'x') + "status=507 at the end of a large record\n";
	}

	data += "last status=509 without line end";

	const struct
	{
		const char *pattern, *output;
	} cases[] = {
	    {"status=5[0-9]{2}", ""}, {"status=5[0-9]{2}", "\\0!"}, {"st(a)tus=(5)([0-9]+)", "\\3-\\2-\\1"},
	    {"status=5$", ""},        {"gr\xc3\xbc", ""},           {"abd", "\\0"},
	    {"status=508", ""},       {"xx+status=50", ""},         {"status=50[0-9] bytes=7", ""},
	};
	const char *encodings[] = {"", "UTF-8"};
	temp_dir dir;

	dir.write("a.log", data);
	ASSERT_FALSE(dir.failed());

	for (const auto &c : cases)
	{
		const std::string grouped = std::string("(?:") + c.pattern + ")";

		ASSERT_NE(0u, mvk_regexp_sub_ex_literal_prefix(c.pattern, 1)) << c.pattern;
		ASSERT_EQ(0u, mvk_regexp_sub_ex_literal_prefix(grouped.c_str(), 1)) << c.pattern;

		for (const char *encoding : encodings)
		{
			for (unsigned char flags : {MVK_METRIC_FLAG_LOG_LOG, MVK_METRIC_FLAG_LOG_COUNT})
			{
				for (int budget : {100000, 7})
				{
					SCOPED_TRACE(std::string(c.pattern) + " encoding '" + encoding +
					             "' flags " + std::to_string(flags) + " budget " +
					             std::to_string(budget));

					const auto want = read_to_end(dir.file("a.log"), grouped, flags,
					                              c.output, encoding, budget);

					EXPECT_EQ(want, read_to_end(dir.file("a.log"), c.pattern, flags,
					                            c.output, encoding, budget));
				}
			}
		}
	}
}
} // namespace
