/* The -V output of the three programs: the version banner with its legal notice and
 * the lines naming the regular expression library in use. Writes to standard output
 * only; the version constants themselves live in common/version.h. */
#ifndef MVK_COMMON_VERSION_PRINT_H
#define MVK_COMMON_VERSION_PRINT_H

#ifdef __cplusplus
extern "C"
{
#endif

	void mvk_print_version(const char *title);
	void mvk_print_pcre2_version(void);

#ifdef __cplusplus
}
#endif

#endif
