/* the suite's own SUCCEED and FAIL codes are used below, not the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1

#include "runtime/mutex.h"

#include "common/common.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
/* Every test gets its own private semaphore set and removes it, so parallel test
 * binaries never share one. */
class LocksTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char *error = NULL;

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_EQ(SUCCEED, mvk_locks_create(&error)) << error;
		semid = MVK_SEM_LIST_ID;
	}

	void TearDown() override
	{
		mvk_locks_destroy();
		/* the set must be gone whatever the test did */
		EXPECT_EQ(-1, semctl(semid, 0, GETVAL));
		if (-1 != semctl(semid, 0, GETVAL))
			semctl(semid, 0, IPC_RMID);
		MVK_SEM_LIST_ID = -1;
	}

	int semid = -1;
};

int wait_child(pid_t pid)
{
	int status;

	while (-1 == waitpid(pid, &status, 0) && EINTR == errno)
		;

	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(LocksTest, set_has_every_member_unlocked)
{
	for (int i = 0; i < MVK_SEM_COUNT; i++)
		EXPECT_EQ(1, semctl(semid, i, GETVAL)) << i;

	EXPECT_EQ(-1, semctl(semid, MVK_SEM_COUNT, GETVAL));
}

TEST_F(LocksTest, lock_numbers_map_to_members)
{
	mvk_mutex_t mutex, rwlock;
	char *error = NULL;

	EXPECT_EQ(SUCCEED, mvk_mutex_create(&mutex, 6, &error));
	EXPECT_EQ(6, mutex);
	EXPECT_EQ(NULL, error);
	EXPECT_EQ(SUCCEED, mvk_rwlock_create(&rwlock, 2));
	EXPECT_EQ(20, rwlock);
	EXPECT_EQ(12, mvk_mutex_addr_get(12));
	EXPECT_EQ(18, mvk_rwlock_addr_get(0));

	mvk_mutex_lock(rwlock);
	EXPECT_EQ(0, semctl(semid, 20, GETVAL));
	mvk_mutex_unlock(rwlock);
	EXPECT_EQ(1, semctl(semid, 20, GETVAL));

	mvk_mutex_destroy(&mutex);
	EXPECT_EQ(MVK_MUTEX_NULL, mutex);
}

TEST_F(LocksTest, null_lock_touches_no_semaphore)
{
	int saved = MVK_SEM_LIST_ID;

	/* with no set at all, any semaphore call would fail and end the process */
	MVK_SEM_LIST_ID = -1;
	mvk_mutex_lock(MVK_MUTEX_NULL);
	mvk_mutex_unlock(MVK_MUTEX_NULL);
	MVK_SEM_LIST_ID = saved;
}

TEST_F(LocksTest, forked_workers_serialise_on_one_lock)
{
	const int workers = 4, rounds = 2000;
	int shmid = shmget(IPC_PRIVATE, sizeof(long), IPC_CREAT | 0600);
	mvk_mutex_t mutex;
	char *error = NULL;
	pid_t pids[workers];

	ASSERT_NE(-1, shmid);
	volatile long *counter = (volatile long *) shmat(shmid, NULL, 0);
	shmctl(shmid, IPC_RMID, NULL);
	ASSERT_NE((void *) -1, (void *) counter);
	mvk_mutex_create(&mutex, 3, &error);

	for (int i = 0; i < workers; i++)
	{
		if (0 == (pids[i] = fork()))
		{
			for (int j = 0; j < rounds; j++)
			{
				mvk_mutex_lock(mutex);
				/* a read, a pause and a write: lost updates show without the lock */
				long value = *counter;
				if (0 == j % 500)
					usleep(100);
				*counter = value + 1;
				mvk_mutex_unlock(mutex);
			}
			_exit(0);
		}
	}

	for (int i = 0; i < workers; i++)
		EXPECT_EQ(0, wait_child(pids[i]));

	EXPECT_EQ(workers * rounds, *counter);
	shmdt((const void *) counter);
}

TEST_F(LocksTest, lock_of_a_killed_holder_is_given_back)
{
	mvk_mutex_t mutex;
	char *error = NULL;
	int ready[2];
	char c;

	mvk_mutex_create(&mutex, 7, &error);
	ASSERT_EQ(0, pipe(ready));

	pid_t pid = fork();

	if (0 == pid)
	{
		mvk_mutex_lock(mutex);
		(void) !write(ready[1], "x", 1);
		pause();
		_exit(0);
	}

	ASSERT_EQ(1, read(ready[0], &c, 1));
	EXPECT_EQ(0, semctl(semid, 7, GETVAL));
	kill(pid, SIGKILL);
	wait_child(pid);

	EXPECT_EQ(1, semctl(semid, 7, GETVAL));
	mvk_mutex_lock(mutex);
	mvk_mutex_unlock(mutex);
	close(ready[0]);
	close(ready[1]);
}

volatile sig_atomic_t alarms = 0;

void on_alarm(int)
{
	alarms = alarms + 1;
}

TEST_F(LocksTest, interrupted_lock_waits_until_free)
{
	mvk_mutex_t mutex;
	char *error = NULL;
	int ready[2];
	char c;
	struct sigaction sa = {}, old_sa;

	mvk_mutex_create(&mutex, 9, &error);
	ASSERT_EQ(0, pipe(ready));

	pid_t pid = fork();

	if (0 == pid)
	{
		mvk_mutex_lock(mutex);
		(void) !write(ready[1], "x", 1);
		usleep(600000);
		mvk_mutex_unlock(mutex);
		_exit(0);
	}

	ASSERT_EQ(1, read(ready[0], &c, 1));

	/* no SA_RESTART: the wait is broken with EINTR and must be taken up again */
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, &old_sa);
	alarms = 0;
	ualarm(200000, 0);

	mvk_mutex_lock(mutex);

	EXPECT_EQ(1, alarms);
	EXPECT_EQ(0, semctl(semid, 9, GETVAL));
	mvk_mutex_unlock(mutex);
	sigaction(SIGALRM, &old_sa, NULL);
	EXPECT_EQ(0, wait_child(pid));
	close(ready[0]);
	close(ready[1]);
}

TEST_F(LocksTest, failed_lock_ends_the_process)
{
	EXPECT_EXIT(
	    {
		    MVK_SEM_LIST_ID = -1;
		    __mvk_mutex_lock("site.c", 42, 3);
	    },
	    ::testing::ExitedWithCode(1), "\\[file:'site.c',line:42\\] lock failed: ");
	EXPECT_EXIT(
	    {
		    MVK_SEM_LIST_ID = -1;
		    __mvk_mutex_unlock("site.c", 43, 3);
	    },
	    ::testing::ExitedWithCode(1), "\\[file:'site.c',line:43\\] unlock failed: ");
}

/* Sets keyed by an instance file (the agent's PID file): each test has its own files,
 * removes every set it made, and never looks at anybody else's. */
class InstanceLocksTest : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/mvk_instance_locks.XXXXXX";

		mvk_test::capture_log_start(LOG_LEVEL_WARNING);
		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		for (int i = 0; i < 2; i++)
		{
			std::string path = dir + "/agent" + std::to_string(i) + ".pid";

			ASSERT_NE(-1, fd[i] = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
		}
	}

	void TearDown() override
	{
		for (int id : made)
			semctl(id, 0, IPC_RMID);
		for (int f : fd)
			close(f);
		std::filesystem::remove_all(dir);
		MVK_SEM_LIST_ID = -1;
	}

	/* the identifier of a new set for file i; the set is left behind as by a killed agent */
	int create(int i)
	{
		char *error = NULL;
		int ret = mvk_locks_create_instance(-1 == i ? -1 : fd[i], &error);

		EXPECT_EQ(SUCCEED, ret) << error;
		mvk_free(error);
		made.push_back(MVK_SEM_LIST_ID);
		MVK_SEM_LIST_ID = -1;

		return made.back();
	}

	static key_t key_of(int id)
	{
		struct semid_ds ds;

		return -1 == semctl(id, 0, IPC_STAT, &ds) ? -1 : ds.sem_perm.__key;
	}

	static bool exists(int id)
	{
		return -1 != semctl(id, 0, GETVAL);
	}

	std::string dir;
	int fd[2] = {-1, -1};
	std::vector<int> made;
};

TEST_F(InstanceLocksTest, set_left_by_a_killed_instance_is_replaced_at_the_next_start)
{
	int first = create(0);
	key_t key = key_of(first);

	EXPECT_NE(IPC_PRIVATE, key);
	for (int i = 0; i < MVK_SEM_COUNT; i++)
		EXPECT_EQ(1, semctl(first, i, GETVAL)) << i;

	int second = create(0);

	EXPECT_NE(first, second);
	EXPECT_FALSE(exists(first));
	EXPECT_EQ(key, key_of(second));
	for (int i = 0; i < MVK_SEM_COUNT; i++)
		EXPECT_EQ(1, semctl(second, i, GETVAL)) << i;

	/* one crash after another leaves one set, not one each */
	int third = create(0);

	EXPECT_FALSE(exists(second));
	EXPECT_TRUE(exists(third));
}

TEST_F(InstanceLocksTest, sets_of_other_instances_are_never_removed)
{
	int live = create(0);
	key_t key = key_of(live);
	int other = create(1);

	EXPECT_NE(key, key_of(other));
	EXPECT_TRUE(exists(live));

	/* under the same key: a set of another size, and one of the right size whose marks
	 * tell another file; the start goes on with a private set and leaves both alone */
	semctl(live, 0, IPC_RMID);
	struct
	{
		int nsems;
		int mark_member;
	} foreign[] = {{MVK_SEM_COUNT, -1}, {MVK_SEM_COUNT + 4, MVK_SEM_COUNT + 2}};

	for (const auto &f : foreign)
	{
		int id = semget(key, f.nsems, IPC_CREAT | IPC_EXCL | 0600);

		ASSERT_NE(-1, id);
		made.push_back(id);
		if (-1 != f.mark_member)
			semctl(id, f.mark_member, SETVAL, 7);

		int fallback = create(0);

		EXPECT_TRUE(exists(id)) << f.nsems;
		EXPECT_EQ(IPC_PRIVATE, key_of(fallback)) << f.nsems;
		semctl(id, 0, IPC_RMID);
	}

	EXPECT_TRUE(exists(other));
	EXPECT_EQ(IPC_PRIVATE, key_of(create(-1)));
}
} // namespace
