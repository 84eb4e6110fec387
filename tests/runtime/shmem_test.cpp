/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/shmem.h"

#include "common/common.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace
{
int copies = 0;
const void *last_old = (const void *) 1;

/* keeps what the old segment held and marks the new tail */
void copy_region(void *dst, size_t size_dst, const void *src)
{
	copies++;
	last_old = src;
	memset(dst, 'n', size_dst);

	if (NULL != src)
		memcpy(dst, src, 8);
}

bool segment_exists(int shmid)
{
	struct shmid_ds ds;

	return 0 == shmctl(shmid, IPC_STAT, &ds);
}

class ShmemTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char *error = NULL;

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_EQ(SUCCEED, mvk_locks_create(&error)) << error;
		copies = 0;
		last_old = (const void *) 1;
	}

	void TearDown() override
	{
		char *error = NULL;
		int shmid = region.shmid;

		if (NULL != ref.addr)
			shmdt(ref.addr);

		EXPECT_EQ(SUCCEED, mvk_dshm_destroy(&region, &error)) << error;
		EXPECT_FALSE(-1 != shmid && segment_exists(shmid));
		mvk_locks_destroy();
		MVK_SEM_LIST_ID = -1;
		mvk_free(error);
	}

	mvk_dshm_t region = {-1, 0, NULL, MVK_MUTEX_NULL};
	mvk_dshm_ref_t ref = {-1, NULL};
};

TEST_F(ShmemTest, plain_segment_is_private_and_zeroed)
{
	int shmid = mvk_shm_create(100);
	struct shmid_ds ds;

	ASSERT_NE(-1, shmid);
	ASSERT_EQ(0, shmctl(shmid, IPC_STAT, &ds));
	EXPECT_EQ(IPC_PRIVATE, ds.shm_perm.__key);
	EXPECT_EQ(0600, ds.shm_perm.mode & 0777);
	EXPECT_EQ(100u, ds.shm_segsz);

	const char *addr = (const char *) shmat(shmid, NULL, 0);
	ASSERT_NE((const void *) -1, addr);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(0, addr[i]);
	shmdt(addr);

	EXPECT_EQ(SUCCEED, mvk_shm_destroy(shmid));
	EXPECT_FALSE(segment_exists(shmid));
	EXPECT_EQ(FAIL, mvk_shm_destroy(shmid));
}

TEST_F(ShmemTest, empty_region_grows_with_rounded_size)
{
	char *error = NULL;

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 0, MVK_MUTEX_PROCSTAT, copy_region, &error));
	EXPECT_EQ(-1, region.shmid);
	EXPECT_EQ(0u, region.size);
	EXPECT_EQ(MVK_MUTEX_PROCSTAT, region.lock);
	EXPECT_EQ(0, copies);

	mvk_dshm_lock(&region);
	ASSERT_EQ(SUCCEED, mvk_dshm_realloc(&region, 13, &error)) << error;
	mvk_dshm_unlock(&region);

	EXPECT_NE(-1, region.shmid);
	EXPECT_EQ(16u, region.size);
	EXPECT_EQ(1, copies);
	EXPECT_EQ(NULL, last_old);
}

TEST_F(ShmemTest, sized_region_has_a_segment_but_no_copy)
{
	char *error = NULL;

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 64, MVK_MUTEX_PROCSTAT, copy_region, &error));
	EXPECT_NE(-1, region.shmid);
	EXPECT_EQ(64u, region.size);
	EXPECT_EQ(0, copies);
}

TEST_F(ShmemTest, equal_reference_is_left_untouched)
{
	char *error = NULL;

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 64, MVK_MUTEX_PROCSTAT, copy_region, &error));

	/* an address nobody could detach: any system call on it would fail */
	mvk_dshm_ref_t same = {region.shmid, (void *) 8};

	EXPECT_EQ(SUCCEED, mvk_dshm_validate_ref(&region, &same, &error));
	EXPECT_EQ(region.shmid, same.shmid);
	EXPECT_EQ((void *) 8, same.addr);
}

TEST_F(ShmemTest, failed_allocation_keeps_the_region)
{
	char *error = NULL;

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 64, MVK_MUTEX_PROCSTAT, copy_region, &error));
	int shmid = region.shmid;

	EXPECT_EQ(FAIL, mvk_dshm_realloc(&region, ~(size_t) 0 - 64, &error));
	EXPECT_STREQ("cannot allocate shared memory", error);
	EXPECT_EQ(shmid, region.shmid);
	EXPECT_EQ(64u, region.size);
	mvk_free(error);
}

/* A segment marked for removal by the process that holds it stays attachable by its
 * identifier while held, and once the last holder has gone the region's removal
 * finds nothing left to do rather than failing. */
TEST_F(ShmemTest, held_and_marked_segment_serves_later_readers_and_goes_with_them)
{
	char *error = NULL;

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 0, MVK_MUTEX_PROCSTAT, copy_region, &error));
	mvk_dshm_lock(&region);
	ASSERT_EQ(SUCCEED, mvk_dshm_realloc(&region, 64, &error)) << error;
	ASSERT_EQ(SUCCEED, mvk_dshm_validate_ref(&region, &ref, &error)) << error;
	mvk_dshm_unlock(&region);
	ASSERT_EQ(SUCCEED, mvk_shm_destroy(ref.shmid));
	memcpy(ref.addr, "held", 4);

	mvk_dshm_ref_t later = {-1, NULL};

	ASSERT_EQ(SUCCEED, mvk_dshm_validate_ref(&region, &later, &error)) << error;
	EXPECT_EQ(0, memcmp(later.addr, "held", 4));
	shmdt(later.addr);

	shmdt(ref.addr);
	ref = {-1, NULL};
	EXPECT_FALSE(segment_exists(region.shmid));
	EXPECT_EQ(SUCCEED, mvk_dshm_destroy(&region, &error)) << error;
	EXPECT_EQ(-1, region.shmid);
}

/* A reader in another process keeps its old segment until it revalidates, then
 * follows the region to the grown one. */
TEST_F(ShmemTest, forked_reader_follows_growth)
{
	char *error = NULL;
	int to_child[2], to_parent[2];
	char c;

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 0, MVK_MUTEX_PROCSTAT, copy_region, &error));

	/* the region record must be where both processes see it */
	int rec_id = shmget(IPC_PRIVATE, sizeof(mvk_dshm_t), IPC_CREAT | 0600);
	ASSERT_NE(-1, rec_id);
	mvk_dshm_t *shared = (mvk_dshm_t *) shmat(rec_id, NULL, 0);
	shmctl(rec_id, IPC_RMID, NULL);
	ASSERT_NE((void *) -1, (void *) shared);

	mvk_dshm_realloc(&region, 16, &error);
	memcpy(shared, &region, sizeof(region));
	{
		mvk_dshm_ref_t w = {-1, NULL};
		ASSERT_EQ(SUCCEED, mvk_dshm_validate_ref(shared, &w, &error));
		memcpy(w.addr, "version1", 8);
		shmdt(w.addr);
	}

	ASSERT_EQ(0, pipe(to_child));
	ASSERT_EQ(0, pipe(to_parent));

	pid_t pid = fork();

	if (0 == pid)
	{
		mvk_dshm_ref_t r = {-1, NULL};
		char *err = NULL;
		int bad = 0;

		mvk_dshm_lock(shared);
		bad |= SUCCEED != mvk_dshm_validate_ref(shared, &r, &err);
		bad |= 0 != memcmp(r.addr, "version1", 8) ? 2 : 0;
		mvk_dshm_unlock(shared);
		(void) !write(to_parent[1], "1", 1);

		(void) !read(to_child[0], &c, 1);
		/* the old segment stays readable until revalidation */
		bad |= 0 != memcmp(r.addr, "version1", 8) ? 4 : 0;
		int old_id = r.shmid;

		mvk_dshm_lock(shared);
		bad |= SUCCEED != mvk_dshm_validate_ref(shared, &r, &err) ? 8 : 0;
		bad |= r.shmid == old_id || r.shmid != shared->shmid ? 16 : 0;
		bad |= 0 != memcmp(r.addr, "version2", 8) ? 32 : 0;
		bad |= 'n' != ((char *) r.addr)[shared->size - 1] ? 64 : 0;
		mvk_dshm_unlock(shared);
		shmdt(r.addr);
		_exit(bad);
	}

	ASSERT_EQ(1, read(to_parent[0], &c, 1));

	int old_id = shared->shmid;

	mvk_dshm_lock(shared);
	ASSERT_EQ(SUCCEED, mvk_dshm_realloc(shared, 4000, &error)) << error;
	{
		mvk_dshm_ref_t w = {-1, NULL};
		ASSERT_EQ(SUCCEED, mvk_dshm_validate_ref(shared, &w, &error));
		memcpy(w.addr, "version2", 8);
		shmdt(w.addr);
	}
	mvk_dshm_unlock(shared);

	EXPECT_EQ(4000u, shared->size);
	EXPECT_NE(old_id, shared->shmid);
	/* marked for removal while the reader still holds it */
	struct shmid_ds ds;
	ASSERT_EQ(0, shmctl(old_id, IPC_STAT, &ds));
	EXPECT_NE(0, ds.shm_perm.mode & SHM_DEST);

	(void) !write(to_child[1], "2", 1);

	int status;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
	EXPECT_FALSE(segment_exists(old_id));

	memcpy(&region, shared, sizeof(region));
	shmdt(shared);
	for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
		close(fd);
}

std::set<int> segments_of(uid_t uid)
{
	std::set<int> ids;
	FILE *f = fopen("/proc/sysvipc/shm", "r");
	char line[512];

	if (NULL == f)
		return ids;

	while (NULL != fgets(line, sizeof(line), f))
	{
		unsigned long key, perms, size, cpid, lpid, nattch, owner;
		int id;

		if (7 == sscanf(line, "%lu %d %lo %lu %lu %lu %lu %lu", &key, &id, &perms, &size, &cpid,
		                &lpid, &nattch, &owner) ||
		    8 == sscanf(line, "%lu %d %lo %lu %lu %lu %lu %lu", &key, &id, &perms, &size, &cpid,
		                &lpid, &nattch, &owner))
		{
			if (owner == uid)
				ids.insert(id);
		}
	}

	fclose(f);

	return ids;
}

/* A grower that may not remove the old segment must not leave its new one behind. */
TEST_F(ShmemTest, failed_growth_removes_the_new_segment)
{
	struct passwd *pw = getpwnam("nobody");
	char *error = NULL;

	if (0 != geteuid() || NULL == pw)
		GTEST_SKIP() << "needs root and the nobody user";

	ASSERT_EQ(SUCCEED, mvk_dshm_create(&region, 0, MVK_MUTEX_PROCSTAT, copy_region, &error));

	/* an old segment that another user may use but not remove */
	int old_id = shmget(IPC_PRIVATE, 64, IPC_CREAT | 0666);
	ASSERT_NE(-1, old_id);
	region.shmid = old_id;
	region.size = 64;

	std::set<int> before = segments_of(pw->pw_uid);
	int pipefd[2];
	ASSERT_EQ(0, pipe(pipefd));

	pid_t pid = fork();

	if (0 == pid)
	{
		char *err = NULL;
		int bad = 0;

		if (0 != setuid(pw->pw_uid))
			_exit(100);

		bad |= FAIL != mvk_dshm_realloc(&region, 200, &err) ? 1 : 0;
		bad |= NULL == err || 0 != strcmp(err, "cannot detach from old shared memory") ? 2 : 0;
		bad |= old_id != region.shmid ? 4 : 0;
		_exit(bad);
	}

	int status;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
	EXPECT_EQ(before, segments_of(pw->pw_uid));
	close(pipefd[0]);
	close(pipefd[1]);
}
} // namespace
