/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "agentd/logfile_rotation.h"

#include "agentd/active_items.h"
#include "common/common.h"

#include "tests/support/log_capture.h"
#include "tests/support/log_fixture.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{
using mvk_test::temp_dir;

/* a logrt list of the directory, as a check would build it */
struct listing
{
	mvk_logfile_t *files = NULL;
	int alloc = 0;
	int num = 0;
	int use_ino = 0;

	listing(const temp_dir &dir, const std::string &pattern)
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		char *err = NULL;

		if (SUCCEED != make_logfile_list(MVK_METRIC_FLAG_LOG_LOGRT,
		                                 (dir.path() + "/" + pattern).c_str(), 0, &files, &alloc,
		                                 &num, &use_ino, &err))
		{
			ADD_FAILURE() << (NULL != err ? err : "no file");
		}
		mvk_free(err);
	}

	~listing()
	{
		destroy_logfile_list(&files, &alloc, &num);
	}

	int index_of(const std::string &name) const
	{
		for (int i = 0; i < num; i++)
		{
			const char *slash = strrchr(files[i].filename, '/');

			if (name == slash + 1)
				return i;
		}
		return -1;
	}

	mvk_logfile_t &operator[](const std::string &name)
	{
		return files[index_of(name)];
	}

	/* marks every file as read to its end, as a finished check leaves them */
	void processed_all()
	{
		for (int i = 0; i < num; i++)
		{
			files[i].processed_size = files[i].size;
			files[i].seq = i + 1;
		}
	}
};

std::string lines(const std::string &prefix, int count)
{
	std::string out;

	for (int i = 0; i < count; i++)
		out += prefix + " line " + std::to_string(i) + " of some length to fill the blocks\n";

	return out;
}

int same_file(const mvk_logfile_t &old_file, const mvk_logfile_t &new_file, int type, const listing &new_list)
{
	char *err = NULL;
	int ret = is_same_file_logrt(&old_file, &new_file, MVK_USE_INODES_LO, type, new_list.files,
	                             new_list.num, &err);

	mvk_free(err);
	return ret;
}

TEST(LogfileRotation, renamed_file_keeps_its_progress)
{
	temp_dir dir;

	dir.write("app.log", lines("first", 30));
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	listing old_list(dir, "^app\\.log");
	old_list.processed_all();

	dir.append("app.log", lines("more", 2));
	dir.rename("app.log", "app.log.1");
	dir.set_mtime("app.log.1", 1700000010);
	dir.write("app.log", lines("second", 3));
	dir.set_mtime("app.log", 1700000020);
	ASSERT_FALSE(dir.failed());

	listing new_list(dir, "^app\\.log");
	ASSERT_EQ(2, new_list.num);

	EXPECT_EQ(MVK_FILE_SAME, same_file(old_list["app.log"], new_list["app.log.1"], 0, new_list));
	EXPECT_EQ(MVK_FILE_NOT_SAME, same_file(old_list["app.log"], new_list["app.log"], 0, new_list));

	int seq = 10, start_idx = 0;
	uint64_t lastlogsize = old_list["app.log"].processed_size;
	char *err = NULL;

	ASSERT_EQ(SUCCEED, update_new_list_from_old(MVK_LOG_ROTATION_LOGRT, old_list.files, old_list.num,
	                                            new_list.files, new_list.num, MVK_USE_INODES_LO, &seq,
	                                            &start_idx, &lastlogsize, &err));
	EXPECT_EQ(new_list.index_of("app.log.1"), start_idx);
	EXPECT_EQ(old_list["app.log"].size, new_list["app.log.1"].processed_size)
	    << "the rest of the old file is read";
	EXPECT_EQ(0u, new_list["app.log"].processed_size) << "the new file is read from its start";
	EXPECT_EQ(10, seq);
	mvk_free(err);
}

TEST(LogfileRotation, rewritten_files_are_new_files)
{
	temp_dir dir;
	std::string content = lines("original", 40);

	dir.write("app.log", content);
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	listing old_list(dir, "^app\\.log$");
	old_list.processed_all();

	struct
	{
		const char *what;
		std::string data;
		int expected;
	} cases[] = {
	    {"truncated and rewritten, same start, smaller", content.substr(0, content.size() / 2),
	     MVK_FILE_NOT_SAME},
	    {"replaced by larger, different start", "X" + content + content, MVK_FILE_NOT_SAME},
	    {"grown in place", content + lines("more", 5), MVK_FILE_SAME},
	    {"same start, changed end",
	     content.substr(0, content.size() - 10) + "0123456789" + lines("more", 5), MVK_FILE_NOT_SAME},
	};

	for (const auto &c : cases)
	{
		/* rewriting in place keeps the inode, so only the content can tell */
		dir.write("app.log", c.data);
		dir.set_mtime("app.log", 1700000100);
		ASSERT_FALSE(dir.failed());

		listing new_list(dir, "^app\\.log$");

		EXPECT_EQ(c.expected,
		          same_file(old_list.files[0], new_list.files[0], MVK_LOG_ROTATION_LOGRT, new_list))
		    << c.what;
	}
}

TEST(LogfileRotation, touched_file_is_decided_at_the_next_check)
{
	temp_dir dir;

	dir.write("app.log", lines("x", 20));
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	listing old_list(dir, "^app\\.log$");
	old_list.processed_all();

	dir.set_mtime("app.log", 1700000050);
	listing new_list(dir, "^app\\.log$");

	for (int type : {MVK_LOG_ROTATION_LOGRT, MVK_LOG_ROTATION_NO_REREAD})
	{
		int seq = 1, start_idx = 0;
		uint64_t lastlogsize = 0;
		char *err = NULL;
		char *matrix;

		old_list.files[0].retry = 0;
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);

		if (MVK_LOG_ROTATION_NO_REREAD == type)
		{
			EXPECT_EQ(MVK_FILE_SAME,
			          same_file(old_list.files[0], new_list.files[0], type, new_list));
			continue;
		}

		EXPECT_EQ(FAIL,
		          update_new_list_from_old(type, old_list.files, 1, new_list.files, 1,
		                                   MVK_USE_INODES_LO, &seq, &start_idx, &lastlogsize, &err));
		EXPECT_EQ(nullptr, err) << "a put-off decision has no error text";
		EXPECT_EQ(1, old_list.files[0].retry);
		EXPECT_TRUE(mvk_test::log_contains(
		    "has been updated without changing its size, try checking again later"));

		ASSERT_NE(nullptr, matrix = create_old2new_and_copy_of(
		                       type, old_list.files, 1, new_list.files, 1, MVK_USE_INODES_LO, &err));
		EXPECT_EQ('0', matrix[0]) << "still unchanged: read again as a new file";
		EXPECT_TRUE(mvk_test::log_contains("consider it to be a new file"));
		mvk_free(matrix);
	}
}

TEST(LogfileRotation, copytruncate_copy_is_recognised_by_content)
{
	temp_dir dir;

	dir.write("app.log", lines("before", 30));
	dir.set_mtime("app.log", 1700000000);
	ASSERT_FALSE(dir.failed());

	listing old_list(dir, "^app\\.log");
	old_list.processed_all();

	dir.copy("app.log", "app.log.1");
	dir.set_mtime("app.log.1", 1700000010);
	dir.truncate("app.log");
	dir.append("app.log", lines("after", 1));
	dir.set_mtime("app.log", 1700000020);
	ASSERT_FALSE(dir.failed());

	listing new_list(dir, "^app\\.log");
	int seq = 1, start_idx = 0;
	uint64_t lastlogsize = 0;
	char *err = NULL;

	ASSERT_EQ(SUCCEED, update_new_list_from_old(MVK_LOG_ROTATION_LOGCPT, old_list.files, old_list.num,
	                                            new_list.files, new_list.num, MVK_USE_INODES_LO, &seq,
	                                            &start_idx, &lastlogsize, &err))
	    << (NULL != err ? err : "");
	EXPECT_EQ(0, new_list["app.log.1"].copy_of);
	EXPECT_EQ(new_list["app.log.1"].size, new_list["app.log.1"].processed_size)
	    << "copied bytes are not read again";
	EXPECT_EQ(-1, new_list["app.log"].copy_of);
	EXPECT_EQ(0u, new_list["app.log"].processed_size);
	EXPECT_EQ(new_list.index_of("app.log.1"), start_idx);
	mvk_free(err);

	/* both copies of the same content are one file for the copy helpers */
	dir.copy("app.log.1", "app.log.2");
	dir.set_mtime("app.log.2", 1700000010);
	ASSERT_FALSE(dir.failed());

	listing copies(dir, "^app\\.log\\.");
	ASSERT_EQ(2, copies.num);
	EXPECT_EQ(SUCCEED, files_have_same_blocks_md5(&copies.files[0], &copies.files[1]));
	copies.files[1].processed_size = 100;
	EXPECT_EQ(100u, max_processed_size_in_copies(copies.files, copies.num, 0));
	handle_multiple_copies(copies.files, copies.num, 0);
	EXPECT_EQ(100u, copies.files[0].processed_size);
}

TEST(LogfileRotation, matrix_is_reduced_to_one_to_one)
{
	struct
	{
		int num_old, num_new;
		const char *matrix, *expected;
	} cases[] = {
	    {2, 2, "1111", "1001"},
	    {2, 2, "1001", "1001"},
	    {3, 2, "111111", "001001"},
	    {2, 3, "111111", "100010"},
	    /* a protected pair stays; the rest is decided around it */
	    {3, 3, "110110001", "100010001"},
	};

	for (const auto &c : cases)
	{
		std::string m = c.matrix;

		resolve_old2new(m.data(), c.num_old, c.num_new);
		EXPECT_EQ(c.expected, m) << c.matrix;
	}

	const char unique[] = "100001010";

	EXPECT_EQ(SUCCEED, is_old2new_unique_mapping(unique, 3, 3));
	EXPECT_EQ(2, find_old2new(unique, 3, 1));
	EXPECT_EQ(1, is_uniq_col(unique, 3, 3, 2));
	EXPECT_EQ(-1, is_uniq_row("1100", 2, 0));
	EXPECT_EQ(-1, find_old2new("0000", 2, 1));
}

TEST(LogfileRotation, identical_files_map_first_to_first)
{
	temp_dir dir;
	std::string content = lines("same", 5);

	for (const char *name : {"a.log", "b.log"})
	{
		dir.write(name, content);
		dir.set_mtime(name, 1700000000);
	}
	ASSERT_FALSE(dir.failed());

	listing old_list(dir, "\\.log$"), new_list(dir, "\\.log$");
	char *err = NULL, *matrix;

	/* with places undetermined, the content alone maps every old file to every new one */
	ASSERT_NE(nullptr, matrix = create_old2new_and_copy_of(MVK_LOG_ROTATION_LOGRT, old_list.files, 2,
	                                                       new_list.files, 2, 0, &err));
	EXPECT_EQ("1001", std::string(matrix, 4));
	mvk_free(matrix);
	mvk_free(err);
}

TEST(LogfileRotation, equal_mtimes_under_copytruncate_put_processed_first)
{
	mvk_logfile_t files[2] = {};
	int start_idx = 1;
	char a[] = "/d/b.log", b[] = "/d/a.log";

	files[0].filename = a;
	files[1].filename = b;
	files[0].mtime = files[1].mtime = 5;
	files[0].copy_of = files[1].copy_of = -1;
	files[1].seq = 3;

	ensure_order_if_mtimes_equal(NULL, files, 2, MVK_USE_INODES_LO, &start_idx);
	EXPECT_STREQ("/d/a.log", files[0].filename);
	EXPECT_EQ(0, start_idx);
}

TEST(LogfileRotation, copies_hold_back_the_position)
{
	temp_dir dir;
	std::string content = lines("copy", 10);

	dir.write("a.1", content);
	dir.set_mtime("a.1", 1700000000);
	dir.write("a.2", content);
	dir.set_mtime("a.2", 1700000005);
	ASSERT_FALSE(dir.failed());

	listing list(dir, "^a\\.");
	int mtime = 1700000005;
	uint64_t lastlogsize = 0;

	list.files[0].processed_size = content.size();
	list.files[0].seq = 1;
	list.files[1].processed_size = 10;
	list.files[1].seq = 2;

	delay_update_if_copies(list.files, list.num, &mtime, &lastlogsize);
	EXPECT_EQ(1700000000, mtime);
	EXPECT_EQ(content.size(), lastlogsize);
	EXPECT_EQ(0, list.files[1].seq);
}
} // namespace
