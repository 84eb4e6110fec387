#include "runtime/shmem.h"

#include "common/common.h"
#include "common/codes.h"
#include "runtime/profiler.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

int mvk_shm_create(size_t size)
{
	int shm_id;

	if (-1 == (shm_id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600)))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot allocate shared memory of size %llu: %s",
		        (unsigned long long) size, mvk_strerror(errno));
	}

	return shm_id;
}

int mvk_shm_destroy(int shmid)
{
	if (-1 == shmctl(shmid, IPC_RMID, NULL))
	{
		mvk_error("cannot remove existing shared memory: %s", mvk_strerror(errno));
		return FAIL;
	}

	return SUCCEED;
}

int mvk_dshm_create(mvk_dshm_t *shm, size_t shm_size, int lock_name, mvk_dshm_copy_func_t copy_func,
                    char **errmsg)
{
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() size:%llu", __func__, (unsigned long long) shm_size);

	mvk_mutex_create(&shm->lock, lock_name, errmsg);

	if (0 < shm_size)
	{
		if (-1 == (shm->shmid = mvk_shm_create(shm_size)))
		{
			*errmsg = mvk_strdup(*errmsg, "cannot allocate shared memory");
			goto out;
		}
	}
	else
		shm->shmid = -1;

	shm->size = shm_size;
	shm->copy_func = copy_func;

	ret = SUCCEED;
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s shmid:%d", __func__, mvk_result_string(ret), shm->shmid);

	return ret;
}

int mvk_dshm_destroy(mvk_dshm_t *shm, char **errmsg)
{
	int ret = FAIL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() shmid:%d", __func__, shm->shmid);

	mvk_mutex_destroy(&shm->lock);

	if (-1 != shm->shmid)
	{
		/* a segment already marked by a process that stayed attached to it is gone
		 * with the last of them */
		if (-1 == shmctl(shm->shmid, IPC_RMID, NULL) && EINVAL != errno && EIDRM != errno)
		{
			*errmsg =
			    mvk_dsprintf(*errmsg, "cannot remove shared memory: %s", mvk_strerror(errno));
			goto out;
		}

		shm->shmid = -1;
	}

	ret = SUCCEED;
out:
	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

void mvk_dshm_lock(mvk_dshm_t *shm)
{
	mvk_prof_start(__func__, MVK_PROF_MUTEX);
	__mvk_mutex_lock("dshm.c", 108, shm->lock);
	mvk_prof_end_wait();
}

void mvk_dshm_unlock(mvk_dshm_t *shm)
{
	__mvk_mutex_unlock("dshm.c", 113, shm->lock);
	mvk_prof_end();
}

int mvk_dshm_validate_ref(const mvk_dshm_t *shm, mvk_dshm_ref_t *shm_ref, char **errmsg)
{
	int ret = FAIL;

	mvk_log(LOG_LEVEL_TRACE, "In %s() shmid:%d refid:%d", __func__, shm->shmid, shm_ref->shmid);

	if (shm->shmid == shm_ref->shmid)
	{
		ret = SUCCEED;
		goto out;
	}

	if (-1 != shm_ref->shmid)
	{
		if (-1 == shmdt(shm_ref->addr))
		{
			*errmsg =
			    mvk_dsprintf(*errmsg, "cannot detach shared memory: %s", mvk_strerror(errno));
			goto out;
		}

		shm_ref->addr = NULL;
		shm_ref->shmid = -1;
	}

	if ((void *) -1 == (shm_ref->addr = shmat(shm->shmid, NULL, 0)))
	{
		*errmsg = mvk_dsprintf(*errmsg, "cannot attach shared memory: %s", mvk_strerror(errno));
		shm_ref->addr = NULL;
		goto out;
	}

	shm_ref->shmid = shm->shmid;

	ret = SUCCEED;
out:
	mvk_log(LOG_LEVEL_TRACE, "End of %s():%s", __func__, mvk_result_string(ret));

	return ret;
}

/* The caller holds the region's lock. Readers still attached to the old segment keep
 * using it until their next validation; its memory goes with the last detach. */
int mvk_dshm_realloc(mvk_dshm_t *shm, size_t size, char **errmsg)
{
	int shmid = -1, ret = FAIL;
	void *addr, *addr_old = NULL;

	mvk_log(LOG_LEVEL_DEBUG, "In %s() shmid:%d size:%llu", __func__, shm->shmid,
	        (unsigned long long) size);

	if (-1 != shm->shmid)
	{
		if ((void *) -1 == (addr_old = shmat(shm->shmid, NULL, 0)))
		{
			*errmsg = mvk_dsprintf(*errmsg, "cannot attach current shared memory: %s",
			                       mvk_strerror(errno));
			addr_old = NULL;
			goto out;
		}
	}

	size = (size + 7) & ~(size_t) 7;

	if (-1 == (shmid = mvk_shm_create(size)))
	{
		*errmsg = mvk_strdup(*errmsg, "cannot allocate shared memory");
		goto out;
	}

	if ((void *) -1 == (addr = shmat(shmid, NULL, 0)))
	{
		*errmsg = mvk_dsprintf(*errmsg, "cannot attach new shared memory: %s", mvk_strerror(errno));
		goto out;
	}

	shm->copy_func(addr, size, addr_old);

	if (-1 == shmdt(addr))
	{
		*errmsg = mvk_strdup(*errmsg, "cannot detach from new shared memory");
		goto out;
	}

	if (-1 != shm->shmid && SUCCEED != mvk_shm_destroy(shm->shmid))
	{
		*errmsg = mvk_strdup(*errmsg, "cannot detach from old shared memory");
		goto out;
	}

	shm->shmid = shmid;
	shm->size = size;

	ret = SUCCEED;
out:
	/* a segment made here that the region does not take would outlive every process */
	if (SUCCEED != ret && -1 != shmid && -1 == shmctl(shmid, IPC_RMID, NULL))
		mvk_error("cannot remove new shared memory: %s", mvk_strerror(errno));

	if (NULL != addr_old)
		shmdt(addr_old);

	mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s shmid:%d", __func__, mvk_result_string(ret), shm->shmid);

	return ret;
}
