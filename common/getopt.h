/* The long-option parser every program runs once over its command line: short options,
 * full long names after "--" (a name may also end at '#'), argument permutation, and the
 * error for an option given twice. It keeps one process-wide scan state and never exits. */
#ifndef MVK_COMMON_GETOPT_H
#define MVK_COMMON_GETOPT_H

#ifdef __cplusplus
extern "C"
{
#endif

/* argument kinds in bits 0-3 of has_arg */
#define mvk_no_argument 0
#define mvk_required_argument 1
#define mvk_optional_argument 2
/* a name that is only a beginning of this row's name is refused with the whole argument quoted */
#define MVK_OPTION_REFUSE_PREFIX 0x10
/* a required argument must be attached with '='; the next word is never taken */
#define MVK_OPTION_ATTACHED_ARG 0x20

	typedef struct
	{
		const char *name;
		int has_arg;
		int *flag;
		int val;
	} mvk_option_t;

	/* the last unrecognised or incomplete short option character */
	extern int mvk_optopt;

	int mvk_getopt_long(int argc, char **argv, const char *shortopts, const mvk_option_t *longopts,
	                    int *longind, char **opt_arg, int *opt_ind);

	/* prints the error for the row's option given more than once, naming its short form when
	 * shortopts has one */
	void mvk_option_report_repeated(const mvk_option_t *row, const char *shortopts);

#ifdef __cplusplus
}
#endif

#endif
