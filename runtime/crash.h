/* The crash report written to the log (registers note, backtrace, memory map) and the
 * switch that keeps a crashing process from writing a core file. It installs no
 * handler itself. */
#ifndef MVK_RUNTIME_CRASH_H
#define MVK_RUNTIME_CRASH_H

#ifdef __cplusplus
extern "C"
{
#endif

#define MVK_FATAL_LOG_PC_REG 0x01
#define MVK_FATAL_LOG_BACKTRACE 0x02
#define MVK_FATAL_LOG_MEM_MAP 0x04
#define MVK_FATAL_LOG_FULL_INFO (MVK_FATAL_LOG_PC_REG | MVK_FATAL_LOG_BACKTRACE | MVK_FATAL_LOG_MEM_MAP)

	/* backtrace of at most 60 frames to the log at level 1 */
	void mvk_backtrace(void);
	/* context is not read; flags are the bits above */
	void mvk_log_fatal_info(void *context, unsigned int flags);
	/* core file size limit 0, soft and hard */
	int mvk_coredump_disable(void);

#ifdef __cplusplus
}
#endif

#endif
