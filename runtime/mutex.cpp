#include "runtime/mutex.h"

#include "common/common.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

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
