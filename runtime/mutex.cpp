#include "runtime/mutex.h"

#include "common/common.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

int MVK_SEM_LIST_ID = -1;

/* semctl takes its fourth argument as this union, which the C library leaves to us */
union semun
{
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

int mvk_locks_create(char **error)
{
	union semun semopts;

	if (-1 == (MVK_SEM_LIST_ID = semget(IPC_PRIVATE, MVK_SEM_COUNT, 0600)))
	{
		*error = mvk_dsprintf(*error, "cannot create semaphore set: %s", mvk_strerror(errno));
		return FAIL;
	}

	semopts.val = 1;

	for (int i = 0; i < MVK_SEM_COUNT; i++)
	{
		if (-1 != semctl(MVK_SEM_LIST_ID, i, SETVAL, semopts))
			continue;

		*error = mvk_dsprintf(*error, "cannot initialize semaphore: %s", mvk_strerror(errno));

		if (-1 == semctl(MVK_SEM_LIST_ID, 0, IPC_RMID, 0))
			mvk_error("cannot remove semaphore set %d: %s", MVK_SEM_LIST_ID, mvk_strerror(errno));

		MVK_SEM_LIST_ID = -1;

		return FAIL;
	}

	return SUCCEED;
}

/* A set created under a key of the instance carries, after the locks, marks derived
 * from the same file: a set found under the key is taken for a dead instance's only
 * when the marks match too, never for another agent's whose file shares the key. */
#define INSTANCE_MARK_COUNT 4
#define INSTANCE_SEM_COUNT (MVK_SEM_COUNT + INSTANCE_MARK_COUNT)
/* a semaphore holds at least 15 bits */
#define INSTANCE_MARK_BITS 15

static uint64_t mix64(uint64_t x)
{
	x ^= x >> 30;
	x *= 0xbf58476d1ce4e5b9ULL;
	x ^= x >> 27;
	x *= 0x94d049bb133111ebULL;
	x ^= x >> 31;

	return x;
}

static key_t instance_identity(const struct stat *st, unsigned short *marks)
{
	uint64_t h = mix64(mix64((uint64_t) st->st_dev) ^ (uint64_t) st->st_ino);
	uint64_t m = mix64(h ^ 0x9e3779b97f4a7c15ULL);
	key_t key = (key_t) (h & 0x7fffffff);

	for (int i = 0; i < INSTANCE_MARK_COUNT; i++)
		marks[i] =
		    (unsigned short) ((m >> (INSTANCE_MARK_BITS * i)) & ((1U << INSTANCE_MARK_BITS) - 1));

	return IPC_PRIVATE == key ? 1 : key;
}

/* SUCCEED when the set under the key was left by an earlier instance of this file and
 * is now removed */
static int remove_stale_set(key_t key, const unsigned short *marks)
{
	unsigned short values[INSTANCE_SEM_COUNT];
	struct semid_ds ds;
	union semun arg;
	int semid;

	if (-1 == (semid = semget(key, 0, 0)))
		return FAIL;

	arg.buf = &ds;

	if (-1 == semctl(semid, 0, IPC_STAT, arg) || geteuid() != ds.sem_perm.uid ||
	    geteuid() != ds.sem_perm.cuid || INSTANCE_SEM_COUNT != ds.sem_nsems)
	{
		return FAIL;
	}

	arg.array = values;

	if (-1 == semctl(semid, 0, GETALL, arg) ||
	    0 != memcmp(values + MVK_SEM_COUNT, marks, sizeof(*marks) * INSTANCE_MARK_COUNT))
	{
		return FAIL;
	}

	return -1 == semctl(semid, 0, IPC_RMID, 0) ? FAIL : SUCCEED;
}

/* A set with the private key outlives an instance killed outright, and every start
 * after such a death would add one. Keyed by the PID file, which only one live
 * instance can hold locked and whose inode cannot be reused while that instance keeps
 * it open, the set of a dead instance is found and replaced at the next start. */
int mvk_locks_create_instance(int instance_fd, char **error)
{
	unsigned short values[INSTANCE_SEM_COUNT];
	union semun arg;
	struct stat st;
	key_t key;

	if (-1 == instance_fd || 0 != fstat(instance_fd, &st))
		return mvk_locks_create(error);

	key = instance_identity(&st, values + MVK_SEM_COUNT);

	if (-1 == (MVK_SEM_LIST_ID = semget(key, INSTANCE_SEM_COUNT, IPC_CREAT | IPC_EXCL | 0600)) &&
	    EEXIST == errno && SUCCEED == remove_stale_set(key, values + MVK_SEM_COUNT))
	{
		MVK_SEM_LIST_ID = semget(key, INSTANCE_SEM_COUNT, IPC_CREAT | IPC_EXCL | 0600);
	}

	/* the key is taken by a set that is not provably ours: a private one serves as well */
	if (-1 == MVK_SEM_LIST_ID)
		return mvk_locks_create(error);

	for (int i = 0; i < MVK_SEM_COUNT; i++)
		values[i] = 1;

	/* all members at once: a set is never seen with its marks but unlocked members */
	arg.array = values;

	if (-1 == semctl(MVK_SEM_LIST_ID, 0, SETALL, arg))
	{
		*error = mvk_dsprintf(*error, "cannot initialize semaphore: %s", mvk_strerror(errno));

		if (-1 == semctl(MVK_SEM_LIST_ID, 0, IPC_RMID, 0))
			mvk_error("cannot remove semaphore set %d: %s", MVK_SEM_LIST_ID, mvk_strerror(errno));

		MVK_SEM_LIST_ID = -1;

		return FAIL;
	}

	return SUCCEED;
}

void mvk_locks_destroy(void)
{
	if (-1 == semctl(MVK_SEM_LIST_ID, 0, IPC_RMID, 0))
	{
		mvk_log(LOG_LEVEL_TRACE, "cannot remove semaphore set %d: %s", MVK_SEM_LIST_ID,
		        mvk_strerror(errno));
	}
}

int mvk_mutex_create(mvk_mutex_t *mutex, int number, char **error)
{
	MVK_UNUSED(error);

	*mutex = number;

	return SUCCEED;
}

int mvk_rwlock_create(mvk_mutex_t *rwlock, int number)
{
	*rwlock = number + MVK_MUTEX_COUNT;

	return SUCCEED;
}

int mvk_mutex_addr_get(int number)
{
	return number;
}

int mvk_rwlock_addr_get(int number)
{
	return number + MVK_MUTEX_COUNT;
}

void mvk_mutex_destroy(mvk_mutex_t *mutex)
{
	*mutex = MVK_MUTEX_NULL;
}

/* SEM_UNDO gives the semaphore back when a process dies holding it, so a killed worker
 * never leaves the others blocked */
static void semaphore_step(const char *filename, int line, mvk_mutex_t mutex, short op, const char *what)
{
	struct sembuf sem_op;

	if (MVK_MUTEX_NULL == mutex)
		return;

	sem_op.sem_num = (unsigned short) mutex;
	sem_op.sem_op = op;
	sem_op.sem_flg = SEM_UNDO;

	while (-1 == semop(MVK_SEM_LIST_ID, &sem_op, 1))
	{
		if (EINTR == errno)
			continue;

		mvk_error("[file:'%s',line:%d] %s failed: %s", filename, line, what, mvk_strerror(errno));
		exit(EXIT_FAILURE);
	}
}

void __mvk_mutex_lock(const char *filename, int line, mvk_mutex_t mutex)
{
	semaphore_step(filename, line, mutex, -1, "lock");
}

void __mvk_mutex_unlock(const char *filename, int line, mvk_mutex_t mutex)
{
	semaphore_step(filename, line, mutex, 1, "unlock");
}
