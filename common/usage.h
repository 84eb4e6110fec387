/* Usage and help printers shared by the three programs: usage forms wrapped at 78
 * columns, help lines with the default configuration path filled in, and the footer.
 * They write to standard output only and keep no state. */
#ifndef MVK_COMMON_USAGE_H
#define MVK_COMMON_USAGE_H

#ifdef __cplusplus
extern "C"
{
#endif

	/* usage_message: groups of words, each ended by a null; an empty group ends the array */
	void mvk_print_usage(const char *progname, const char **usage_message);
	/* help_message: lines ended by a null; default_config_file may be null */
	void mvk_print_help(const char *progname, const char **help_message, const char **usage_message,
	                    const char *default_config_file);

#ifdef __cplusplus
}
#endif

#endif
