/* Process CPU statistics in the collector's growable shared region: workers add
 * selections and read their utilisation, the collector appends one history entry per
 * selection and pass. Lock 10 guards the region in every process. */
#include "metrics/procstat.h"
#include "common/common.h"
#include "common/str.h"
#include "metrics/collector.h"
#include "metrics/proc_list.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

namespace
{
/* a query nobody asked for during a day is dropped; the region shrinks once a day */
constexpr int query_max_idle = 86400;
constexpr int compress_interval = 86400;

/* one live query during a collector pass; the texts point into this process's
 * attachment, which stays in place until the pass revalidates it for the history */
struct query_data_t
{
	const char *procname;
	const char *username;
	const char *cmdline;
	uint64_t flags;
	int error;
	uint64_t utime;
	uint64_t stime;
	mvk_vector_uint64_t pids;
};

mvk_dshm_ref_t procstat_ref = {-1, NULL};
mvk_procstat_util_t *procstat_snapshot = NULL;
int procstat_snapshot_num = 0;
int runid = 1;
int compress_checks = 0;
/* the segment this collector has marked for removal */
int held_shmid = -1;

size_t align8(size_t size)
{
	return (size + 7) & ~(size_t) 7;
}

mvk_procstat_header_t *header_of(void *base)
{
	return (mvk_procstat_header_t *) base;
}

mvk_procstat_query_t *query_at(void *base, int offset)
{
	return 0 == offset ? NULL : (mvk_procstat_query_t *) ((char *) base + offset);
}

const char *text_at(void *base, uint64_t offset)
{
	return 0 == offset ? NULL : (const char *) base + offset;
}

size_t text_size(const char *text)
{
	return NULL == text ? 0 : align8(strlen(text) + 1);
}

mvk_dshm_t *region(void)
{
	return &get_collector()->procstat;
}

int procstat_dshm_has_enough_space(void *base, size_t size)
{
	mvk_procstat_header_t *header = header_of(base);

	return header->size >= (uint64_t) header->size_allocated + size ? SUCCEED : FAIL;
}

int procstat_alloc(void *base, size_t size)
{
	mvk_procstat_header_t *header = header_of(base);
	int offset;

	size = align8(size);

	/* callers grow the region first */
	if (SUCCEED != procstat_dshm_has_enough_space(base, size))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	offset = header->size_allocated;
	header->size_allocated += (int) size;

	return offset;
}

uint64_t procstat_strdup(void *base, const char *str)
{
	size_t size;
	int offset;

	if (NULL == str)
		return 0;

	size = strlen(str) + 1;
	offset = procstat_alloc(base, size);
	memcpy((char *) base + offset, str, size);

	return (uint64_t) offset;
}

size_t procstat_dshm_used_size(void *base)
{
	size_t size;

	if (NULL == base)
		return 0;

	size = align8(sizeof(mvk_procstat_header_t));

	for (mvk_procstat_query_t *query = query_at(base, header_of(base)->first_query); NULL != query;
	     query = query_at(base, query->next))
	{
		size += align8(sizeof(mvk_procstat_query_t)) + text_size(text_at(base, query->procname)) +
		        text_size(text_at(base, query->username)) + text_size(text_at(base, query->cmdline));
	}

	return size;
}

int procstat_queries_num(void *base)
{
	int count = 0;

	for (mvk_procstat_query_t *query = query_at(base, header_of(base)->first_query); NULL != query;
	     query = query_at(base, query->next))
	{
		count++;
	}

	return count;
}

/* Fills a new segment from the old one. Only linked queries are copied, which is how a
 * move to a segment of the used size drops the space of expired queries. */
void procstat_copy_data(void *dst, size_t size_dst, const void *src)
{
	mvk_procstat_header_t *header = header_of(dst);
	void *old = (void *) src;
	mvk_procstat_query_t *prev = NULL;

	header->size = size_dst;
	header->size_allocated = (int) align8(sizeof(mvk_procstat_header_t));
	header->first_query = 0;

	if (NULL == old)
		return;

	for (mvk_procstat_query_t *query = query_at(old, header_of(old)->first_query); NULL != query;
	     query = query_at(old, query->next))
	{
		int offset = procstat_alloc(dst, sizeof(mvk_procstat_query_t));
		mvk_procstat_query_t *copy = query_at(dst, offset);

		memcpy(copy, query, sizeof(mvk_procstat_query_t));
		copy->procname = procstat_strdup(dst, text_at(old, query->procname));
		copy->username = procstat_strdup(dst, text_at(old, query->username));
		copy->cmdline = procstat_strdup(dst, text_at(old, query->cmdline));
		copy->next = 0;

		if (NULL == prev)
			header->first_query = offset;
		else
			prev->next = offset;

		prev = copy;
	}
}

void procstat_reattach(void)
{
	char *errmsg = NULL;

	if (SUCCEED != mvk_dshm_validate_ref(region(), &procstat_ref, &errmsg))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot validate process data collector reference: %s", errmsg);
		mvk_free(errmsg);
		exit(EXIT_FAILURE);
	}
}

bool procstat_running(void)
{
	return -1 != region()->shmid;
}

mvk_procstat_query_t *procstat_get_query(void *base, const char *procname, const char *username,
                                         const char *cmdline, uint64_t flags)
{
	for (mvk_procstat_query_t *query = query_at(base, header_of(base)->first_query); NULL != query;
	     query = query_at(base, query->next))
	{
		if (0 == mvk_strcmp_null(procname, text_at(base, query->procname)) &&
		    0 == mvk_strcmp_null(username, text_at(base, query->username)) &&
		    0 == mvk_strcmp_null(cmdline, text_at(base, query->cmdline)) && flags == query->flags)
		{
			return query;
		}
	}

	return NULL;
}

/* lock 10 held */
void procstat_add(const char *procname, const char *username, const char *cmdline, uint64_t flags)
{
	size_t needed = align8(sizeof(mvk_procstat_query_t)) + text_size(procname) + text_size(username) +
	                text_size(cmdline);
	mvk_procstat_query_t *query;
	mvk_procstat_header_t *header;
	int offset;

	if (!procstat_running())
		needed += align8(sizeof(mvk_procstat_header_t));

	if (NULL == procstat_ref.addr || SUCCEED != procstat_dshm_has_enough_space(procstat_ref.addr, needed))
	{
		char *errmsg = NULL;

		if (SUCCEED !=
		    mvk_dshm_realloc(region(), procstat_dshm_used_size(procstat_ref.addr) + needed, &errmsg))
		{
			mvk_log(LOG_LEVEL_CRIT, "cannot reallocate memory in process data collector: %s",
			        errmsg);
			mvk_free(errmsg);
			mvk_dshm_unlock(region());
			exit(EXIT_FAILURE);
		}

		procstat_reattach();
	}

	header = header_of(procstat_ref.addr);
	offset = procstat_alloc(procstat_ref.addr, sizeof(mvk_procstat_query_t));
	query = query_at(procstat_ref.addr, offset);
	memset(query, 0, sizeof(*query));

	query->procname = procstat_strdup(procstat_ref.addr, procname);
	query->username = procstat_strdup(procstat_ref.addr, username);
	query->cmdline = procstat_strdup(procstat_ref.addr, cmdline);
	query->flags = flags;
	query->last_accessed = (int) time(NULL);
	query->next = header->first_query;
	header->first_query = offset;
}

double query_util(const mvk_procstat_query_t *query, int period, int type)
{
	int back = MIN(period, query->h_count - 1);
	int last = (query->h_first + query->h_count - 1) % MVK_PROCSTAT_HISTORY_SIZE;
	int start = last - back;
	const mvk_procstat_data_t *from, *to;
	uint64_t ticks = 0;
	int64_t elapsed;

	if (0 > start)
		start += MVK_PROCSTAT_HISTORY_SIZE;

	from = &query->h_data[start];
	to = &query->h_data[last];

	if (0 != (type & MVK_PROCSTAT_CPU_USER))
		ticks += to->utime - from->utime;

	if (0 != (type & MVK_PROCSTAT_CPU_SYSTEM))
		ticks += to->stime - from->stime;

	elapsed = ((int64_t) to->timestamp.sec - from->timestamp.sec) * 1000000000 +
	          ((int64_t) to->timestamp.ns - from->timestamp.ns);

	/* the scaled tick count is formed in double: as a 64-bit integer it would wrap
	 * once a window holds more than about 18 million ticks */
	return round((double) ticks * 1e12 / ((double) elapsed * (double) sysconf(_SC_CLK_TCK))) / 10;
}

void procstat_try_compress(void *base)
{
	size_t used;

	if (0 != ++compress_checks % compress_interval)
		return;

	if ((used = procstat_dshm_used_size(base)) >= header_of(base)->size)
		return;

	char *errmsg = NULL;

	if (SUCCEED != mvk_dshm_realloc(region(), used, &errmsg))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot reallocate memory in process data collector: %s", errmsg);
		mvk_free(errmsg);
		mvk_dshm_unlock(region());
		exit(EXIT_FAILURE);
	}
}

/* the queries of this pass in list order, dropping those idle for too long; returns
 * what the process scan must read */
unsigned int procstat_build_local_query_vector(mvk_vector_ptr_t *queries)
{
	unsigned int flags = MVK_SYSINFO_PROC_NONE;
	int now = (int) time(NULL);
	void *base;
	mvk_procstat_header_t *header;
	mvk_procstat_query_t *prev = NULL;

	mvk_dshm_lock(region());
	procstat_reattach();

	/* The collector stays attached to the current segment until the next growth, so it
	 * can be marked for removal now and go with the agent however the agent ends, even
	 * killed outright; Linux still lets later validations attach a marked segment
	 * by its identifier while anyone is attached to it. */
	if (-1 != procstat_ref.shmid && held_shmid != procstat_ref.shmid &&
	    SUCCEED == mvk_shm_destroy(procstat_ref.shmid))
	{
		held_shmid = procstat_ref.shmid;
	}

	base = procstat_ref.addr;
	header = header_of(base);

	for (mvk_procstat_query_t *query = query_at(base, header->first_query); NULL != query;
	     query = query_at(base, query->next))
	{
		if (now - query->last_accessed > query_max_idle)
		{
			if (NULL == prev)
				header->first_query = query->next;
			else
				prev->next = query->next;

			continue;
		}

		query_data_t *data = (query_data_t *) mvk_calloc(NULL, 1, sizeof(query_data_t));

		data->procname = text_at(base, query->procname);
		data->username = text_at(base, query->username);
		data->cmdline = text_at(base, query->cmdline);
		data->flags = query->flags;
		mvk_vector_uint64_create(&data->pids);
		mvk_vector_ptr_append(queries, data);

		query->runid = runid;
		flags |= MVK_SYSINFO_PROC_PID;

		if (NULL != data->procname)
			flags |= MVK_SYSINFO_PROC_NAME;

		if (NULL != data->username)
			flags |= MVK_SYSINFO_PROC_USER;

		if (NULL != data->cmdline)
			flags |= MVK_SYSINFO_PROC_CMDLINE;

		prev = query;
	}

	procstat_try_compress(base);
	mvk_dshm_unlock(region());

	return flags;
}

void procstat_scan_query_pids(const mvk_vector_ptr_t *processes, mvk_vector_ptr_t *queries)
{
	for (int i = 0; i < queries->values_num; i++)
	{
		query_data_t *data = (query_data_t *) queries->values[i];

		mvk_proc_get_matching_pids(processes, data->procname, data->username, data->cmdline,
		                           data->flags, &data->pids);
	}
}

void procstat_get_monitored_pids(const mvk_vector_ptr_t *queries, mvk_vector_uint64_t *pids)
{
	for (int i = 0; i < queries->values_num; i++)
	{
		const query_data_t *data = (const query_data_t *) queries->values[i];

		mvk_vector_uint64_append_array(pids, data->pids.values, data->pids.values_num);
	}

	mvk_vector_uint64_sort(pids, mvk_default_uint64_compare_func);
	mvk_vector_uint64_uniq(pids, mvk_default_uint64_compare_func);
}

mvk_procstat_util_t *procstat_get_cpu_util_snapshot_for_pids(const mvk_vector_uint64_t *pids,
                                                             mvk_timespec_t *snapshot_ts)
{
	mvk_procstat_util_t *snapshot = (mvk_procstat_util_t *) mvk_calloc(
	    NULL, (size_t) MAX(pids->values_num, 1), sizeof(mvk_procstat_util_t));

	for (int i = 0; i < pids->values_num; i++)
		snapshot[i].pid = (int) pids->values[i];

	mvk_proc_get_process_stats(snapshot, pids->values_num);
	/* only ever subtracted from another snapshot's stamp: a wall clock step between two
	 * passes would turn the utilisation negative or dilute it for a whole window */
	mvk_timespec_monotonic(snapshot_ts);

	return snapshot;
}

int procstat_util_compare(const void *d1, const void *d2)
{
	const mvk_procstat_util_t *u1 = (const mvk_procstat_util_t *) d1;
	const mvk_procstat_util_t *u2 = (const mvk_procstat_util_t *) d2;

	return u1->pid < u2->pid ? -1 : (u1->pid > u2->pid ? 1 : 0);
}

const mvk_procstat_util_t *find_util(const mvk_procstat_util_t *snapshot, int num, int pid)
{
	mvk_procstat_util_t key;

	if (NULL == snapshot || 0 == num)
		return NULL;

	key.pid = pid;

	return (const mvk_procstat_util_t *) bsearch(&key, snapshot, (size_t) num,
	                                             sizeof(mvk_procstat_util_t), procstat_util_compare);
}

/* the growth of a counter, nothing when it went back */
uint64_t gain(uint64_t now, uint64_t before)
{
	return now > before ? now - before : 0;
}

void procstat_calculate_cpu_util_for_queries(mvk_vector_ptr_t *queries, const mvk_procstat_util_t *snapshot,
                                             int snapshot_num)
{
	for (int i = 0; i < queries->values_num; i++)
	{
		query_data_t *data = (query_data_t *) queries->values[i];

		for (int j = 0; j < data->pids.values_num; j++)
		{
			int pid = (int) data->pids.values[j];
			const mvk_procstat_util_t *now = find_util(snapshot, snapshot_num, pid);
			const mvk_procstat_util_t *before =
			    find_util(procstat_snapshot, procstat_snapshot_num, pid);

			/* a process that ended and a new one that took its pid share nothing */
			if (NULL == now || NULL == before || 0 != now->error || 0 != before->error ||
			    now->start_time != before->start_time)
			{
				continue;
			}

			data->utime += gain(now->utime, before->utime);
			data->stime += gain(now->stime, before->stime);
		}
	}
}

void procstat_update_query_statistics(mvk_vector_ptr_t *queries, const mvk_timespec_t *snapshot_ts)
{
	int next_data = 0;
	void *base;

	mvk_dshm_lock(region());
	procstat_reattach();

	base = procstat_ref.addr;

	for (mvk_procstat_query_t *query = query_at(base, header_of(base)->first_query); NULL != query;
	     query = query_at(base, query->next))
	{
		if (runid != query->runid)
			continue;

		if (next_data >= queries->values_num)
		{
			THIS_SHOULD_NEVER_HAPPEN;
			break;
		}

		query_data_t *data = (query_data_t *) queries->values[next_data++];
		int index;

		query->error = data->error;

		if (0 < query->h_count)
		{
			const mvk_procstat_data_t *latest =
			    &query->h_data[(query->h_first + query->h_count - 1) % MVK_PROCSTAT_HISTORY_SIZE];

			data->utime += latest->utime;
			data->stime += latest->stime;
		}

		if (MVK_PROCSTAT_HISTORY_SIZE > query->h_count)
		{
			index = (query->h_first + query->h_count) % MVK_PROCSTAT_HISTORY_SIZE;
			query->h_count++;
		}
		else
		{
			index = query->h_first;
			query->h_first = (query->h_first + 1) % MVK_PROCSTAT_HISTORY_SIZE;
		}

		query->h_data[index].utime = data->utime;
		query->h_data[index].stime = data->stime;
		query->h_data[index].timestamp = *snapshot_ts;
	}

	mvk_dshm_unlock(region());
}

void procstat_free_query_data(query_data_t *data)
{
	mvk_vector_uint64_destroy(&data->pids);
	mvk_free(data);
}
} // namespace

extern "C"
{
	void mvk_procstat_init(void)
	{
		char *errmsg = NULL;

		if (SUCCEED != mvk_dshm_create(region(), 0, MVK_MUTEX_PROCSTAT, procstat_copy_data, &errmsg))
		{
			mvk_log(LOG_LEVEL_CRIT, "cannot initialize process data collector: %s", errmsg);
			mvk_free(errmsg);
			exit(EXIT_FAILURE);
		}
	}

	void mvk_procstat_destroy(void)
	{
		char *errmsg = NULL;

		if (SUCCEED != mvk_dshm_destroy(region(), &errmsg))
		{
			mvk_log(LOG_LEVEL_CRIT,
			        "cannot free resources allocated by process data collector: %s", errmsg);
			mvk_free(errmsg);
		}

		/* the segment goes with the last attachment; this process lets go of its own */
		if (NULL != procstat_ref.addr)
			shmdt(procstat_ref.addr);

		procstat_ref.shmid = -1;
		procstat_ref.addr = NULL;
		held_shmid = -1;
		mvk_free(procstat_snapshot);
		procstat_snapshot = NULL;
		procstat_snapshot_num = 0;
	}

	int mvk_procstat_collector_started(void)
	{
		return NULL == get_collector() ? FAIL : SUCCEED;
	}

	int mvk_procstat_get_util(const char *procname, const char *username, const char *cmdline,
	                          uint64_t flags, int period, int type, double *value, char **errmsg)
	{
		mvk_procstat_query_t *query = NULL;
		int ret = FAIL;

		mvk_dshm_lock(region());
		procstat_reattach();

		if (procstat_running() && NULL != (query = procstat_get_query(procstat_ref.addr, procname,
		                                                              username, cmdline, flags)))
		{
			query->last_accessed = (int) time(NULL);

			/* a value needs two passes of the collector */
			if (2 <= query->h_count)
			{
				*value = query_util(query, period, type);
				ret = SUCCEED;
			}
		}
		else if (procstat_running() &&
		         MVK_PROCSTAT_MAX_QUERIES <= procstat_queries_num(procstat_ref.addr))
			*errmsg = mvk_strdup(*errmsg, "Maximum number of queries reached.");
		else
			procstat_add(procname, username, cmdline, flags);

		mvk_dshm_unlock(region());

		return ret;
	}

	void mvk_procstat_collect(void)
	{
		mvk_vector_ptr_t queries, processes;
		mvk_vector_uint64_t pids;
		unsigned int flags;

		mvk_vector_ptr_create(&queries);
		mvk_vector_ptr_create(&processes);
		mvk_vector_uint64_create(&pids);

		if (SUCCEED != mvk_procstat_collector_started() || !procstat_running())
			goto out;

		if (MVK_SYSINFO_PROC_NONE == (flags = procstat_build_local_query_vector(&queries)))
			goto out;

		/* when /proc cannot be read this pass adds no history and the next one compares
		 * with the last snapshot taken */
		if (SUCCEED != mvk_proc_get_processes(&processes, flags))
			goto out;

		{
			mvk_timespec_t snapshot_ts;
			mvk_procstat_util_t *snapshot;

			procstat_scan_query_pids(&processes, &queries);
			procstat_get_monitored_pids(&queries, &pids);
			snapshot = procstat_get_cpu_util_snapshot_for_pids(&pids, &snapshot_ts);
			procstat_calculate_cpu_util_for_queries(&queries, snapshot, pids.values_num);
			procstat_update_query_statistics(&queries, &snapshot_ts);

			mvk_free(procstat_snapshot);
			procstat_snapshot = snapshot;
			procstat_snapshot_num = pids.values_num;
		}
	out:
		for (int i = 0; i < queries.values_num; i++)
			procstat_free_query_data((query_data_t *) queries.values[i]);

		mvk_vector_ptr_destroy(&queries);
		mvk_proc_free_processes(&processes);
		mvk_vector_ptr_destroy(&processes);
		mvk_vector_uint64_destroy(&pids);
		runid++;
	}
}
