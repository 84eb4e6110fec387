/* Persistent state files of log items: names, directories, the file text written after
 * an upload and read back into a log file record, and deletion of absent items' files. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "agentd/persistent_state.h"

#include "agentd/logfile_check.h"
#include "metrics/request.h"
#include "tests/support/log_capture.h"

#include <dirent.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace
{
/* the second the agent's clock reads while a test holds one, else 0 */
time_t held_time = 0;
} // namespace

/* time() for the code under test: the kernel's real-time clock, or the held second */
extern "C" time_t time(time_t *out)
{
	struct timespec now;

	if (0 == held_time)
		clock_gettime(CLOCK_REALTIME, &now);
	else
		now.tv_sec = held_time;

	if (NULL != out)
		*out = now.tv_sec;

	return now.tv_sec;
}

namespace
{
struct persistent_state : ::testing::Test
{
	char dir[64] = "/tmp/movrik_persist_XXXXXX";
	char *error = nullptr;
	mvk_vector_pre_persistent_t prep;
	mvk_vector_persistent_inactive_t inactive;

	void SetUp() override
	{
		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, mkdtemp(dir));
		mvk_vector_pre_persistent_create(&prep);
		mvk_vector_persistent_inactive_create(&inactive);
	}

	void TearDown() override
	{
		held_time = 0;
		mvk_clean_pre_persistent_elements(&prep);
		mvk_vector_pre_persistent_destroy(&prep);
		for (int i = 0; i < inactive.values_num; i++)
			mvk_free(inactive.values[i].persistent_file_name);
		mvk_vector_persistent_inactive_destroy(&inactive);
		mvk_free(error);
		std::string cmd = std::string("rm -rf ") + dir;
		ASSERT_EQ(0, system(cmd.c_str()));
	}

	std::string path(const std::string &name) const
	{
		return std::string(dir) + "/" + name;
	}

	static std::string read_all(const std::string &p)
	{
		std::ifstream in(p);
		std::stringstream text;

		text << in.rdbuf();
		return text.str();
	}

	std::set<std::string> entries(const std::string &where = "") const
	{
		std::set<std::string> names;
		DIR *d = opendir(where.empty() ? dir : where.c_str());

		for (struct dirent *e; NULL != d && NULL != (e = readdir(d));)
		{
			if ('.' != e->d_name[0])
				names.insert(e->d_name);
		}

		if (NULL != d)
			closedir(d);

		return names;
	}

	static mvk_logfile_t sample_logfile()
	{
		mvk_logfile_t lf = {};

		lf.filename = (char *) "/var/log/app.log";
		lf.mtime = 1700000000;
		lf.seq = 3;
		lf.incomplete = 1;
		lf.copy_of = -1;
		lf.dev = 2049;
		lf.ino_lo = 123456;
		lf.ino_hi = 0;
		lf.size = 4096;
		lf.processed_size = 4000;
		lf.md5_block_size = 512;
		for (int i = 0; i < MVK_MD5_DIGEST_SIZE; i++)
		{
			lf.first_block_md5[i] = (unsigned char) i;
			lf.last_block_md5[i] = (unsigned char) (0xf0 + i);
		}
		lf.last_block_offset = 3584;
		return lf;
	}
};
} // namespace

TEST_F(persistent_state, names_are_md5_and_length)
{
	char *name = mvk_make_persistent_file_name("/d", "abc");

	EXPECT_STREQ("/d/900150983cd24fb0d6963f7d28e17f723", name);
	mvk_free(name);
}

TEST_F(persistent_state, server_directory_is_made_from_the_top_with_private_mode)
{
	std::string base = path("a/b");
	char *server_dir = mvk_create_persistent_server_directory(base.c_str(), "127.0.0.1", 10051, &error);
	char *expected = mvk_make_persistent_file_name(base.c_str(), "127.0.0.1:10051");
	struct stat st;

	ASSERT_NE(nullptr, server_dir) << error;
	EXPECT_STREQ(expected, server_dir);
	ASSERT_EQ(0, stat(server_dir, &st));
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(0700u, st.st_mode & 0777);
	ASSERT_EQ(0, stat(path("a").c_str(), &st));
	EXPECT_EQ(0700u, st.st_mode & 0777);

	/* a second time finds everything in place */
	char *again = mvk_create_persistent_server_directory(base.c_str(), "127.0.0.1", 10051, &error);
	EXPECT_STREQ(server_dir, again);

	mvk_free(again);
	mvk_free(expected);
	mvk_free(server_dir);
}

TEST_F(persistent_state, bad_directories_are_refused_with_a_reason)
{
	std::ofstream(path("file")) << "x";

	const struct
	{
		std::string dir;
		const char *message;
	} cases[] = {
	    {"relative/dir", "persistent directory name is not an absolute path, it does not start with '/'"},
	    {path("file"), "cannot obtain persistent directory: file exists but is not a directory"},
	    {"/proc/self/movrik_test",
	     "create_persistent_directory(): cannot create directory \"/proc/self/movrik_test\": ["},
	};

	for (const auto &c : cases)
	{
		mvk_free(error);
		EXPECT_EQ(nullptr, mvk_create_persistent_server_directory(c.dir.c_str(), "h", 1, &error))
		    << c.dir;
		ASSERT_NE(nullptr, error) << c.dir;
		EXPECT_NE(nullptr, strstr(error, c.message)) << error;
	}
}

TEST_F(persistent_state, existing_server_directory_must_be_the_agents_own)
{
	const struct
	{
		uid_t owner;
		mode_t mode;
		bool symlink;
		const char *reason;
	} cases[] = {
	    {65534, 0777, false, "existing directory is owned by user ID 65534, not by the agent's user ID "},
	    {65534, 0700, false, "existing directory is owned by user ID 65534, not by the agent's user ID "},
	    {geteuid(), 0777, false, "existing directory is writable by group or others (mode 0777)"},
	    {geteuid(), 0720, false, "existing directory is writable by group or others (mode 0720)"},
	    {geteuid(), 0700, true, "cannot obtain persistent directory: file exists but is not a directory"},
	};
	std::string base = path("base");
	char *server_dir = mvk_make_persistent_file_name(base.c_str(), "127.0.0.1:10051");

	for (const auto &c : cases)
	{
		if (0 != geteuid() && geteuid() != c.owner)
			continue; /* only root can give a directory away */

		ASSERT_EQ(0, system((std::string("rm -rf ") + base).c_str()));
		ASSERT_EQ(0, mkdir(base.c_str(), 0700));

		if (c.symlink)
		{
			ASSERT_EQ(0, mkdir(path("elsewhere").c_str(), 0700));
			ASSERT_EQ(0, symlink(path("elsewhere").c_str(), server_dir));
		}
		else
		{
			ASSERT_EQ(0, mkdir(server_dir, 0700));
			ASSERT_EQ(0, chmod(server_dir, c.mode));
			ASSERT_EQ(0, chown(server_dir, c.owner, (gid_t) -1));
		}

		/* the item's failure names the directory and leaves it without a state file */
		mvk_agent_request_t request;
		std::string key = "log[/var/log/app.log,,,,,,,," + base + "]";
		char *file_name = NULL;

		mvk_init_agent_request(&request);
		ASSERT_EQ(SUCCEED, mvk_parse_item_key(key.c_str(), &request));
		mvk_free(error);
		error = NULL;
		EXPECT_EQ(FAIL, init_persistent_dir_parameter("127.0.0.1", 10051, key.c_str(), 0, &request,
		                                              &file_name, &error))
		    << c.reason;
		EXPECT_EQ(nullptr, file_name);
		ASSERT_NE(nullptr, error) << c.reason;
		std::string expected =
		    std::string("cannot create directory \"") + server_dir + "\": " + c.reason;
		EXPECT_EQ(expected, std::string(error).substr(0, expected.size()));
		mvk_free_agent_request(&request);
		rmdir(path("elsewhere").c_str());
	}

	mvk_free(server_dir);
}

TEST_F(persistent_state, planted_symlink_is_replaced_not_followed)
{
	std::string state = path("state"), victim = path("victim");

	std::ofstream(victim) << "precious";
	ASSERT_EQ(0, symlink(victim.c_str(), state.c_str()));

	/* reading does not follow it either */
	char buf[64];
	EXPECT_EQ(FAIL, mvk_read_persistent_file(state.c_str(), buf, sizeof(buf), &error));
	ASSERT_NE(nullptr, error);
	std::string expected = "cannot open file \"" + state + "\": [" + std::to_string(ELOOP) + "]";
	EXPECT_EQ(expected, std::string(error).substr(0, expected.size()));

	/* the rename replaces the link itself */
	ASSERT_EQ(SUCCEED, mvk_write_persistent_file(state.c_str(), "{\"mtime\":1}", &error)) << error;
	EXPECT_EQ("precious", read_all(victim));

	struct stat st;
	ASSERT_EQ(0, lstat(state.c_str(), &st));
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(0640u, st.st_mode & 0777);
	EXPECT_EQ("{\"mtime\":1}", read_all(state));
	EXPECT_EQ((std::set<std::string>{"state", "victim"}), entries());

	/* a FIFO at the name fails at once instead of blocking the worker */
	ASSERT_EQ(0, unlink(state.c_str()));
	ASSERT_EQ(0, mkfifo(state.c_str(), 0600));
	mvk_free(error);
	error = NULL;
	EXPECT_EQ(FAIL, mvk_read_persistent_file(state.c_str(), buf, sizeof(buf), &error));
	EXPECT_EQ("cannot open file \"" + state + "\": not a regular file", std::string(error));
}

TEST_F(persistent_state, temporary_file_is_never_left_behind)
{
	std::string state = path("state"), victim = path("victim"),
	            tmp = state + "." + std::to_string(getpid()) + ".tmp";

	/* a crash between creating and renaming left one of this pid, planted as a link */
	std::ofstream(victim) << "precious";
	ASSERT_EQ(0, symlink(victim.c_str(), tmp.c_str()));
	ASSERT_EQ(SUCCEED, mvk_write_persistent_file(state.c_str(), "{\"mtime\":2}", &error)) << error;
	EXPECT_EQ("{\"mtime\":2}", read_all(state));
	EXPECT_EQ("precious", read_all(victim));
	EXPECT_EQ((std::set<std::string>{"state", "victim"}), entries());

	/* a failed write keeps the old state and removes its temporary file */
	ASSERT_EQ(0, unlink(state.c_str()));
	ASSERT_EQ(0, mkdir(state.c_str(), 0700));
	EXPECT_EQ(FAIL, mvk_write_persistent_file(state.c_str(), "{\"mtime\":3}", &error));
	EXPECT_EQ(0, strncmp(error, "cannot rename file: [", 21)) << error;
	EXPECT_EQ((std::set<std::string>{"state", "victim"}), entries());
}

TEST_F(persistent_state, server_directory_swapped_for_a_link_after_its_check_is_never_used)
{
	std::string base = path("base"), target = path("root_only");
	char *server_dir = mvk_create_persistent_server_directory(base.c_str(), "127.0.0.1", 10051, &error);

	ASSERT_NE(nullptr, server_dir) << error;

	char *state = mvk_make_persistent_file_name(server_dir, "log[/var/log/app.log]");
	std::string name = strrchr(state, '/') + 1, moved = base + "/moved";

	ASSERT_EQ(SUCCEED, mvk_write_persistent_file(state, "{\"mtime\":1}", &error)) << error;

	/* the owner of the parent renames the checked directory and links its name elsewhere,
	 * where a state file waits to be read or removed */
	ASSERT_EQ(0, mkdir(target.c_str(), 0700));
	std::ofstream(target + "/" + name) << "{\"mtime\":9,\"processed_size\":9}";
	ASSERT_EQ(0, rename(server_dir, moved.c_str()));
	ASSERT_EQ(0, symlink(target.c_str(), server_dir));

	const std::string refusal =
	    std::string("cannot open directory \"") + server_dir +
	    "\": cannot obtain persistent directory: file exists but is not a directory";
	char buf[2048];

	EXPECT_EQ(FAIL, mvk_write_persistent_file(state, "{\"mtime\":2}", &error));
	EXPECT_EQ(refusal, std::string(NULL != error ? error : ""));
	mvk_free(error);
	EXPECT_EQ(FAIL, mvk_read_persistent_file(state, buf, sizeof(buf), &error));
	EXPECT_EQ(refusal, std::string(NULL != error ? error : ""));
	mvk_free(error);
	EXPECT_EQ(FAIL, mvk_remove_persistent_file(state, &error));
	EXPECT_EQ(refusal, std::string(NULL != error ? error : ""));

	EXPECT_EQ((std::set<std::string>{name}), entries(target));
	EXPECT_EQ("{\"mtime\":9,\"processed_size\":9}", read_all(target + "/" + name));
	/* the state stays where the agent put it */
	EXPECT_EQ((std::set<std::string>{name}), entries(moved));
	EXPECT_EQ("{\"mtime\":1}", read_all(moved + "/" + name));

	mvk_free(state);
	mvk_free(server_dir);
}

/* a pid that was a process of this test and has ended */
static pid_t ended_pid()
{
	pid_t pid = fork();
	int status;

	if (0 == pid)
		_exit(0);

	waitpid(pid, &status, 0);
	return pid;
}

TEST_F(persistent_state, temporaries_of_ended_writers_go_with_the_next_write)
{
	std::string state = path("state"), victim = path("victim");
	pid_t ended = ended_pid(), ended_too = ended_pid(), live = getppid();
	std::string dead_file = "state." + std::to_string(ended) + ".tmp",
	            dead_link = "state." + std::to_string(ended_too) + ".tmp",
	            live_file = "state." + std::to_string(live) + ".tmp";
	const std::set<std::string> kept = {
	    live_file,
	    "state.abc.tmp",
	    "state." + std::to_string(-ended) + ".tmp",
	    "state.0" + std::to_string(ended) + ".tmp",
	    "state." + std::to_string(ended) + ".tmp.x",
	    "state." + std::to_string(ended) + "tmp",
	    "state..tmp",
	    "other." + std::to_string(ended) + ".tmp",
	    "states." + std::to_string(ended) + ".tmp",
	};

	std::ofstream(victim) << "precious";
	std::ofstream(path(dead_file)) << "{\"mtime\":";
	ASSERT_EQ(0, symlink(victim.c_str(), path(dead_link).c_str()));
	for (const std::string &name : kept)
		std::ofstream(path(name)) << "{}";

	ASSERT_EQ(SUCCEED, mvk_write_persistent_file(state.c_str(), "{\"mtime\":4}", &error)) << error;

	std::set<std::string> expected = kept;

	expected.insert({"state", "victim"});
	EXPECT_EQ(expected, entries());
	EXPECT_EQ("precious", read_all(victim));
	EXPECT_EQ("{\"mtime\":4}", read_all(state));
}

TEST_F(persistent_state, prepared_state_is_written_and_restored)
{
	mvk_logfile_t lf = sample_logfile();
	std::string full = path("full"), position = path("position");

	mvk_fill_prep_vec_element(&prep, 1, full.c_str(), &lf, 0, 0);
	mvk_fill_prep_vec_element(&prep, 2, position.c_str(), NULL, 77, 1699999999);
	/* a later state of the same item updates its one record */
	lf.processed_size = 4096;
	lf.incomplete = 0;
	mvk_fill_prep_vec_element(&prep, 1, "/ignored", &lf, 0, 0);
	ASSERT_EQ(2, prep.values_num);

	/* the file mode is the writer's own, whatever the process mask */
	mode_t saved_mask = umask(0);
	mvk_write_persistent_files(&prep);
	umask(saved_mask);
	mvk_clean_pre_persistent_elements(&prep);
	EXPECT_EQ(0, prep.values_num);

	EXPECT_EQ("{\"filename\":\"/var/log/app.log\",\"mtime\":1700000000,\"processed_size\":4096,\"seq\":3,"
	          "\"incomplete\":0,\"copy_of\":-1,\"dev\":2049,\"ino_lo\":123456,\"ino_hi\":0,\"size\":4096,"
	          "\"md5_block_size\":512,\"first_block_md5\":\"000102030405060708090a0b0c0d0e0f\","
	          "\"last_block_offset\":3584,\"last_block_md5\":\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\"}",
	          read_all(full));
	EXPECT_EQ("{\"mtime\":1699999999,\"processed_size\":77}", read_all(position));

	struct stat st;
	ASSERT_EQ(0, stat(full.c_str(), &st));
	EXPECT_EQ(0640u, st.st_mode & 0777);

	char buf[2048];
	mvk_logfile_t *logfiles = NULL;
	int logfiles_num = 0, mtime = 0;
	uint64_t processed_size = 0;

	ASSERT_EQ(SUCCEED, mvk_read_persistent_file(full.c_str(), buf, sizeof(buf), &error));
	ASSERT_EQ(SUCCEED,
	          mvk_restore_file_details(buf, &logfiles, &logfiles_num, &processed_size, &mtime, &error));
	ASSERT_EQ(1, logfiles_num);
	EXPECT_STREQ("/var/log/app.log", logfiles[0].filename);
	EXPECT_EQ(4096u, processed_size);
	EXPECT_EQ(1700000000, mtime);
	EXPECT_EQ(-1, logfiles[0].copy_of);
	EXPECT_EQ(3584u, logfiles[0].last_block_offset);
	EXPECT_EQ(0, memcmp(lf.first_block_md5, logfiles[0].first_block_md5, MVK_MD5_DIGEST_SIZE));
	EXPECT_EQ(0, memcmp(lf.last_block_md5, logfiles[0].last_block_md5, MVK_MD5_DIGEST_SIZE));
	EXPECT_EQ(4096u, logfiles[0].processed_size);
	mvk_free(logfiles[0].filename);
	mvk_free(logfiles);

	logfiles_num = 0;
	ASSERT_EQ(SUCCEED, mvk_read_persistent_file(position.c_str(), buf, sizeof(buf), &error));
	ASSERT_EQ(SUCCEED,
	          mvk_restore_file_details(buf, &logfiles, &logfiles_num, &processed_size, &mtime, &error));
	EXPECT_EQ(0, logfiles_num);
	EXPECT_EQ(nullptr, logfiles);
	EXPECT_EQ(77u, processed_size);
}

TEST_F(persistent_state, a_block_size_not_taken_yet_reads_back)
{
	mvk_logfile_t lf = sample_logfile(), *logfiles = NULL;
	std::string file = path("minus");
	char buf[2048];
	int logfiles_num = 0, mtime;
	uint64_t processed_size;

	lf.md5_block_size = -1;
	mvk_fill_prep_vec_element(&prep, 1, file.c_str(), &lf, 0, 0);
	mvk_write_persistent_files(&prep);

	ASSERT_EQ(SUCCEED, mvk_read_persistent_file(file.c_str(), buf, sizeof(buf), &error));
	EXPECT_NE(nullptr, strstr(buf, "\"md5_block_size\":-1,"));
	ASSERT_EQ(SUCCEED,
	          mvk_restore_file_details(buf, &logfiles, &logfiles_num, &processed_size, &mtime, &error));
	EXPECT_EQ(-1, logfiles[0].md5_block_size);
	mvk_free(logfiles[0].filename);
	mvk_free(logfiles);
}

TEST_F(persistent_state, a_file_name_that_is_not_utf8_reads_back_byte_for_byte)
{
	mvk_logfile_t lf = sample_logfile(), *logfiles = NULL;
	std::string file = path("latin1");
	char name[] = "/var/log/caf\xe9 \"\xff\x80\".log", buf[2048];
	int logfiles_num = 0, mtime;
	uint64_t processed_size;

	lf.filename = name;
	mvk_fill_prep_vec_element(&prep, 1, file.c_str(), &lf, 0, 0);
	mvk_write_persistent_files(&prep);

	ASSERT_EQ(SUCCEED, mvk_read_persistent_file(file.c_str(), buf, sizeof(buf), &error));
	ASSERT_EQ(SUCCEED,
	          mvk_restore_file_details(buf, &logfiles, &logfiles_num, &processed_size, &mtime, &error));
	ASSERT_EQ(1, logfiles_num);
	EXPECT_STREQ(name, logfiles[0].filename);
	mvk_free(logfiles[0].filename);
	mvk_free(logfiles);
}

TEST_F(persistent_state, damaged_contents_are_refused_with_a_reason)
{
	std::string all =
	    "\"filename\":\"/f\",\"seq\":1,\"incomplete\":0,\"copy_of\":-1,\"dev\":1,\"ino_lo\":2,"
	    "\"ino_hi\":0,\"size\":3,\"md5_block_size\":3,\"first_block_md5\":"
	    "\"000102030405060708090a0b0c0d0e0f\",\"last_block_offset\":0,\"last_block_md5\":"
	    "\"000102030405060708090a0b0c0d0e0f\"";
	const struct
	{
		std::string text;
		const char *message;
	} cases[] = {
	    {"{\"mtime\":1", "cannot parse persistent data: "},
	    {"{\"mtime\":1}", "corrupted data: 'mtime' or 'processed_size' attribute missing"},
	    {"{\"processed_size\":\"-5\",\"mtime\":1}",
	     "corrupted data: 'mtime' or 'processed_size' attribute missing"},
	    {"{\"mtime\":1,\"processed_size\":2," + all.substr(0, all.find(",\"last_block_md5\"")) + "}",
	     "present/missing attributes: filename:1 seq:1 incomplete:1 copy_of:1 dev:1 ino_lo:1 ino_hi:1 "
	     "size:1 "
	     "md5_block_size:1 first_block_md5:1 last_block_offset:1 last_block_md5:0"},
	    {"{\"mtime\":1,\"processed_size\":2,\"filename\":\"/f\",\"first_block_md5\":\"0001\"}",
	     "present/missing attributes: filename:1 seq:0 incomplete:0 copy_of:0 dev:0 ino_lo:0 ino_hi:0 "
	     "size:0 "
	     "md5_block_size:0 first_block_md5:0 last_block_offset:0 last_block_md5:0"},
	};

	for (const auto &c : cases)
	{
		mvk_logfile_t *logfiles = NULL;
		int logfiles_num = 0, mtime;
		uint64_t processed_size;

		mvk_free(error);
		EXPECT_EQ(FAIL, mvk_restore_file_details(c.text.c_str(), &logfiles, &logfiles_num,
		                                         &processed_size, &mtime, &error))
		    << c.text;
		ASSERT_NE(nullptr, error);
		EXPECT_NE(nullptr, strstr(error, c.message)) << error;
		EXPECT_EQ(0, logfiles_num);
	}
}

TEST_F(persistent_state, reading_takes_the_first_line_cut_to_the_buffer)
{
	std::string file = path("lines");
	char buf[16];

	std::ofstream(file) << "{\"a\":1}\r\nsecond\n";
	ASSERT_EQ(SUCCEED, mvk_read_persistent_file(file.c_str(), buf, sizeof(buf), &error));
	EXPECT_STREQ("{\"a\":1}", buf);

	std::ofstream(file) << "{\"mtime\":1,\"processed_size\":2}";
	ASSERT_EQ(SUCCEED, mvk_read_persistent_file(file.c_str(), buf, sizeof(buf), &error));
	EXPECT_EQ(15u, strlen(buf));

	std::ofstream(file) << "";
	EXPECT_EQ(FAIL, mvk_read_persistent_file(file.c_str(), buf, sizeof(buf), &error));
	EXPECT_NE(nullptr, strstr(error, "or file empty"));

	mvk_free(error);
	EXPECT_EQ(FAIL, mvk_read_persistent_file(path("none").c_str(), buf, sizeof(buf), &error));
	EXPECT_NE(nullptr, strstr(error, "cannot open file \""));
}

TEST_F(persistent_state, write_failure_is_reported)
{
	const struct
	{
		std::string file, message;
	} cases[] = {
	    {path("no/such/dir"), "cannot open directory \"" + path("no/such") +
	                              "\": cannot obtain persistent directory information: [" +
	                              std::to_string(ENOENT) + "]"},
	    /* the temporary name outgrows what the file system takes */
	    {path(std::string(250, 'n')), "cannot open file: [" + std::to_string(ENAMETOOLONG) + "]"},
	};

	for (const auto &c : cases)
	{
		mvk_free(error);
		error = NULL;
		EXPECT_EQ(FAIL, mvk_write_persistent_file(c.file.c_str(), "{}", &error));
		ASSERT_NE(nullptr, error);
		EXPECT_EQ(c.message, std::string(error).substr(0, c.message.size()));
	}
}

TEST_F(persistent_state, inactive_files_go_after_a_day_and_only_then)
{
	std::string a = path("a"), b = path("b"), c = path("c");
	const time_t t = 1700000000;

	for (const std::string &f : {a, b, c})
		std::ofstream(f) << "{}";

	held_time = t;
	mvk_add_to_persistent_inactive_list(&inactive, 1, a.c_str());
	mvk_add_to_persistent_inactive_list(&inactive, 2, b.c_str());
	held_time = t + 1;
	mvk_add_to_persistent_inactive_list(&inactive, 3, c.c_str());
	mvk_add_to_persistent_inactive_list(&inactive, 3, "/other");
	held_time = t - 3600;
	mvk_add_to_persistent_inactive_list(&inactive, 4, path("already_gone").c_str());
	ASSERT_EQ(4, inactive.values_num);

	/* item 2 came back */
	mvk_remove_from_persistent_inactive_list(&inactive, 2);
	ASSERT_EQ(3, inactive.values_num);

	/* each purge reads the clock once: a file goes once a whole day has passed since its
	 * item was first missing, and not a second before */
	const struct
	{
		time_t now;
		std::vector<uint64_t> kept;
		bool a_exists, c_exists;
	} purges[] = {
	    {t + 86399, {1, 3}, true, true},
	    {t + 86400, {3}, false, true},
	    {t + 86401, {}, false, false},
	};

	for (const auto &p : purges)
	{
		held_time = p.now;
		mvk_remove_inactive_persistent_files(&inactive);

		std::vector<uint64_t> kept;

		for (int i = 0; i < inactive.values_num; i++)
			kept.push_back(inactive.values[i].itemid);

		EXPECT_EQ(p.kept, kept) << "at day + " << p.now - t - 86400 << " s";
		EXPECT_EQ(p.a_exists, 0 == access(a.c_str(), F_OK)) << p.now - t - 86400;
		EXPECT_EQ(p.c_exists, 0 == access(c.c_str(), F_OK)) << p.now - t - 86400;
	}

	ASSERT_EQ(0, inactive.values_num);
	/* the file of the item that came back stays */
	EXPECT_EQ(0, access(b.c_str(), F_OK));
	/* a file someone else removed first is no failure */
	EXPECT_TRUE(mvk_test::captured_log().empty());
}
