/* Private System V shared memory: plain segments, and the growable region that one
 * process enlarges under its lock while the others follow through their own
 * attachment. Identifiers never leave the program's process tree. */
#ifndef MVK_RUNTIME_SHMEM_H
#define MVK_RUNTIME_SHMEM_H

#include "runtime/mutex.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

	/* fills a newly attached segment; old is null when there was no segment before */
	typedef void (*mvk_dshm_copy_func_t)(void *dst, size_t size_dst, const void *src);

	/* lives where every process sees it (in the agent: the collector's shared memory) */
	typedef struct
	{
		int shmid;
		size_t size;
		mvk_dshm_copy_func_t copy_func;
		mvk_mutex_t lock;
	} mvk_dshm_t;

	/* one process's attachment; start it at shmid -1 and addr null */
	typedef struct
	{
		int shmid;
		void *addr;
	} mvk_dshm_ref_t;

	int mvk_shm_create(size_t size);
	int mvk_shm_destroy(int shmid);

	int mvk_dshm_create(mvk_dshm_t *shm, size_t shm_size, int lock_name, mvk_dshm_copy_func_t copy_func,
	                    char **errmsg);
	int mvk_dshm_destroy(mvk_dshm_t *shm, char **errmsg);
	void mvk_dshm_lock(mvk_dshm_t *shm);
	void mvk_dshm_unlock(mvk_dshm_t *shm);
	int mvk_dshm_validate_ref(const mvk_dshm_t *shm, mvk_dshm_ref_t *shm_ref, char **errmsg);
	int mvk_dshm_realloc(mvk_dshm_t *shm, size_t size, char **errmsg);

#ifdef __cplusplus
}
#endif

#endif
