/* Per-process profile of how often and how long lock sites wait and hold, reported
 * every 30 seconds while switched on by runtime control. Off by default; while off a
 * site pays one test per call. Nothing is shared between processes. */
#ifndef MVK_RUNTIME_PROFILER_H
#define MVK_RUNTIME_PROFILER_H

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_PROF_PROCESSING 0x01
#define MVK_PROF_RWLOCK 0x02
#define MVK_PROF_MUTEX 0x04
#define MVK_PROF_ALL 0xff

	/* sites are told apart by the address of func_name, so each passes its own constant */
	typedef struct mvk_func_profile_s
	{
		const char *func_name;
		double start;
		double sec;
		double sec_wait;
		unsigned int locked;
		int scope;
	} mvk_func_profile_t;

	void mvk_prof_start(const char *func_name, int scope);
	void mvk_prof_end_wait(void);
	void mvk_prof_end(void);
	void mvk_prof_enable(int scope);
	void mvk_prof_disable(void);
	void mvk_prof_update(const char *process_name, double now);

#ifdef __cplusplus
}
#endif

#endif
