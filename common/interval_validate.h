/* Checks an update interval text in which user macros may stand for delays, periods
 * and whole scheduling intervals. Only validates: nothing parsed is returned. */
#ifndef MVK_COMMON_INTERVAL_VALIDATE_H
#define MVK_COMMON_INTERVAL_VALIDATE_H

#ifdef __cplusplus
extern "C"
{
#endif

	int mvk_validate_interval(const char *delay, char **error);

#ifdef __cplusplus
}
#endif

#endif
