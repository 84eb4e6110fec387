/* Numbered locks shared by every process of one program: the members of a single
 * System V semaphore set created by the main process and inherited by its children.
 * A lock is an index into that set; nothing here allocates or recurses. */
#ifndef MVK_RUNTIME_MUTEX_H
#define MVK_RUNTIME_MUTEX_H

#ifdef __cplusplus
extern "C"
{
#endif

	/* index of one member of the semaphore set, MVK_MUTEX_NULL for no lock */
	typedef int mvk_mutex_t;

#define MVK_MUTEX_NULL (-1)

/* lock numbers in use; the others up to MVK_MUTEX_COUNT - 1 are free */
#define MVK_MUTEX_LOG 0
#define MVK_MUTEX_CPUSTATS 5
#define MVK_MUTEX_DISKSTATS 6
#define MVK_MUTEX_PROCSTAT 10
#define MVK_MUTEX_KSTAT 12
#define MVK_MUTEX_COUNT 18

/* read-write locks live after the plain ones in the same set */
#define MVK_RWLOCK_COUNT 3
#define MVK_SEM_COUNT (MVK_MUTEX_COUNT + MVK_RWLOCK_COUNT)

	/* identifier of the semaphore set, -1 while none exists */
	extern int MVK_SEM_LIST_ID;

	int mvk_locks_create(char **error);
	/* as mvk_locks_create, for a program that holds instance_fd write-locked for its
	 * whole life (the PID file): a set that an earlier holder of the same file left
	 * behind when it was killed is removed, and no other set is ever touched */
	int mvk_locks_create_instance(int instance_fd, char **error);
	void mvk_locks_destroy(void);

	int mvk_mutex_create(mvk_mutex_t *mutex, int number, char **error);
	int mvk_rwlock_create(mvk_mutex_t *rwlock, int number);
	int mvk_mutex_addr_get(int number);
	int mvk_rwlock_addr_get(int number);
	void mvk_mutex_destroy(mvk_mutex_t *mutex);

	void __mvk_mutex_lock(const char *filename, int line, mvk_mutex_t mutex);
	void __mvk_mutex_unlock(const char *filename, int line, mvk_mutex_t mutex);

#ifdef __cplusplus
}
#endif

#define mvk_mutex_lock(mutex) __mvk_mutex_lock(__FILE__, __LINE__, mutex)
#define mvk_mutex_unlock(mutex) __mvk_mutex_unlock(__FILE__, __LINE__, mutex)

#endif
