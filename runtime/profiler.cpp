#include "runtime/profiler.h"

#include "common/common.h"
#include "common/time.h"
#include "common/vector.h"

#include <signal.h>

#define PROFILE_STACK_DEPTH 10
#define REPORT_INTERVAL 30.0

static thread_local mvk_vector_func_profiles_t mvk_func_profiles;
static thread_local mvk_func_profile_t *mvk_func_profile[PROFILE_STACK_DEPTH];
static thread_local int mvk_func_profile_level = 0;

/* starts past the stack's depth (or ends with nothing open) are reported once each and
 * counted here, so that their ends still pair with the right records */
static thread_local int mvk_func_profile_overflow = 0;

static thread_local int mvk_prof_initialized = 0;
static thread_local int mvk_prof_scope = 0;
static thread_local char *report_buf = NULL;
static thread_local size_t report_alloc = 0;
static thread_local double last_report = 0;

/* written by the runtime-control signal handler */
static volatile sig_atomic_t mvk_prof_scope_requested = 0;

static int compare_func_profile(const void *d1, const void *d2)
{
	const mvk_func_profile_t *p1 = *(const mvk_func_profile_t *const *) d1;
	const mvk_func_profile_t *p2 = *(const mvk_func_profile_t *const *) d2;

	if (p1->func_name == p2->func_name)
		return 0;

	return (uintptr_t) p1->func_name < (uintptr_t) p2->func_name ? -1 : 1;
}

void mvk_prof_start(const char *func_name, int scope)
{
	mvk_func_profile_t *profile, key_profile;
	int i;

	if (0 == mvk_prof_scope)
		return;

	if (PROFILE_STACK_DEPTH == mvk_func_profile_level)
	{
		mvk_func_profile_overflow++;
		THIS_SHOULD_NEVER_HAPPEN_MSG("profiled sites nested deeper than %d at \"%s\"",
		                             PROFILE_STACK_DEPTH, func_name);
		return;
	}

	key_profile.func_name = func_name;

	if (FAIL ==
	    (i = mvk_vector_func_profiles_bsearch(&mvk_func_profiles, &key_profile, compare_func_profile)))
	{
		profile = (mvk_func_profile_t *) mvk_malloc(NULL, sizeof(mvk_func_profile_t));
		profile->func_name = func_name;
		profile->sec = 0;
		profile->sec_wait = 0;
		profile->locked = 0;
		profile->scope = scope;

		mvk_vector_func_profiles_append(&mvk_func_profiles, profile);
		mvk_vector_func_profiles_sort(&mvk_func_profiles, compare_func_profile);
	}
	else
		profile = mvk_func_profiles.values[i];

	profile->locked++;
	profile->start = mvk_time();

	mvk_func_profile[mvk_func_profile_level++] = profile;
}

void mvk_prof_end_wait(void)
{
	if (0 == mvk_prof_scope || 0 != mvk_func_profile_overflow)
		return;

	if (0 == mvk_func_profile_level)
	{
		THIS_SHOULD_NEVER_HAPPEN_MSG("end of a profiled wait with no profiled site open");
		return;
	}

	mvk_func_profile_t *profile = mvk_func_profile[mvk_func_profile_level - 1];

	profile->sec_wait += mvk_time() - profile->start;
}

void mvk_prof_end(void)
{
	if (0 == mvk_prof_scope)
		return;

	if (0 != mvk_func_profile_overflow)
	{
		mvk_func_profile_overflow--;
		return;
	}

	if (0 == mvk_func_profile_level)
	{
		THIS_SHOULD_NEVER_HAPPEN_MSG("end of a profiled site with no profiled site open");
		return;
	}

	mvk_func_profile_t *profile = mvk_func_profile[--mvk_func_profile_level];

	profile->sec += mvk_time() - profile->start;
}

void mvk_prof_enable(int scope)
{
	mvk_prof_scope_requested = 0 != scope ? scope : MVK_PROF_ALL;
}

void mvk_prof_disable(void)
{
	mvk_prof_scope_requested = 0;
}

static const char *get_scope_string(int scope)
{
	switch (scope)
	{
	case MVK_PROF_RWLOCK:
		return "rwlock";
	case MVK_PROF_MUTEX:
		return "mutex";
	default:
		return "processing";
	}
}

typedef struct
{
	unsigned int locked;
	double sec;
	double sec_wait;
} lock_totals_t;

static void mvk_print_prof(const char *process_name)
{
	size_t offset = 0;
	lock_totals_t rwlocks = {0, 0, 0}, mutexes = {0, 0, 0};

	if (NULL != report_buf)
		*report_buf = '\0';

	for (int i = 0; i < mvk_func_profiles.values_num; i++)
	{
		const mvk_func_profile_t *profile = mvk_func_profiles.values[i];

		if (0 == (profile->scope & mvk_prof_scope))
			continue;

		if (MVK_PROF_PROCESSING == profile->scope)
		{
			mvk_snprintf_alloc(&report_buf, &report_alloc, &offset,
			                   "\n%s() processing : busy:%lf sec", profile->func_name,
			                   profile->sec);
			continue;
		}

		mvk_snprintf_alloc(&report_buf, &report_alloc, &offset,
		                   "\n%s() %s : locked:%u holding:%lf sec waiting:%lf sec",
		                   profile->func_name, get_scope_string(profile->scope), profile->locked,
		                   profile->sec - profile->sec_wait, profile->sec_wait);

		lock_totals_t *totals = MVK_PROF_RWLOCK == profile->scope ? &rwlocks : &mutexes;

		totals->locked += profile->locked;
		totals->sec += profile->sec - profile->sec_wait;
		totals->sec_wait += profile->sec_wait;
	}

	if (0 == offset)
		return;

	if (0 != (mvk_prof_scope & MVK_PROF_RWLOCK))
	{
		mvk_snprintf_alloc(&report_buf, &report_alloc, &offset,
		                   "\nrwlocks : locked:%u holding:%lf sec waiting:%lf sec", rwlocks.locked,
		                   rwlocks.sec, rwlocks.sec_wait);
	}

	if (0 != (mvk_prof_scope & MVK_PROF_MUTEX))
	{
		mvk_snprintf_alloc(&report_buf, &report_alloc, &offset,
		                   "\nmutexes : locked:%u holding:%lf sec waiting:%lf sec", mutexes.locked,
		                   mutexes.sec, mutexes.sec_wait);
	}

	if (MVK_PROF_ALL == mvk_prof_scope)
	{
		mvk_snprintf_alloc(&report_buf, &report_alloc, &offset,
		                   "\nlocking total : locked:%u holding:%lf sec waiting:%lf sec",
		                   rwlocks.locked + mutexes.locked, rwlocks.sec + mutexes.sec,
		                   rwlocks.sec_wait + mutexes.sec_wait);
	}

	mvk_log(LOG_LEVEL_INFORMATION, "=== Profiling statistics for %s === %s", process_name, report_buf);
}

static void profile_free(mvk_func_profile_t *profile)
{
	mvk_free(profile);
}

static void mvk_reset_prof(void)
{
	if (0 == mvk_prof_initialized)
		return;

	mvk_vector_func_profiles_clear_ext(&mvk_func_profiles, profile_free);
}

void mvk_prof_update(const char *process_name, double now)
{
	int requested = mvk_prof_scope_requested;

	if (0 != requested)
	{
		if (0 == mvk_prof_initialized)
		{
			mvk_vector_func_profiles_create(&mvk_func_profiles);
			mvk_prof_initialized = 1;
		}

		mvk_prof_scope = requested;
	}
	else
		mvk_prof_scope = 0;

	/* a clock stepped back below the last report starts the interval anew rather than
	 * holding the report for the length of the step */
	if (REPORT_INTERVAL >= now - last_report && now >= last_report)
		return;

	last_report = now;

	if (0 != mvk_prof_scope)
		mvk_print_prof(process_name);
	else
		mvk_reset_prof();
}
