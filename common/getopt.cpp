/* The long-option parser: one process-wide scan at a time, started by the caller
 * setting its index to 0. Non-options are moved behind the options as the scan goes. */
#include "common/getopt.h"

#include "common/common.h"

#include <algorithm>
#include <string.h>

int mvk_optopt = '?';

namespace
{
enum
{
	REQUIRE_ORDER = 0,
	PERMUTE = 1,
	RETURN_IN_ORDER = 2
};

/* where the next short option character or long option name starts; null when the
 * next argument must be fetched */
char *nextchar;
int ordering;
/* the skipped non-options lie in [first_nonopt, last_nonopt) */
int first_nonopt;
int last_nonopt;
char empty_text[1];
} // namespace

static int is_nonoption(const char *arg)
{
	return '-' != arg[0] || '\0' == arg[1];
}

/* Moves the options found after the skipped non-options in front of them, each group
 * keeping its order. */
static void exchange(char **argv, int optind)
{
	std::rotate(argv + first_nonopt, argv + last_nonopt, argv + optind);
	first_nonopt += optind - last_nonopt;
	last_nonopt = optind;
}

static int parse_long(int argc, char **argv, const char *shortopts, const mvk_option_t *longopts,
                      int *longind, char **optarg, int *optind)
{
	const mvk_option_t *found = NULL;
	int ambiguous = 0, index = 0, found_index = -1;
	char *nameend;
	size_t namelen;

	for (nameend = nextchar; '\0' != *nameend && '=' != *nameend && '#' != *nameend; nameend++)
		;
	namelen = (size_t) (nameend - nextchar);

	/* long names are accepted only in full: a beginning of a name never selects it */
	for (const mvk_option_t *p = longopts; NULL != p->name; p++, index++)
	{
		if (0 != strncmp(p->name, nextchar, namelen))
			continue;

		if (0 != (p->has_arg & MVK_OPTION_REFUSE_PREFIX))
			ambiguous = 1;

		if (strlen(p->name) == namelen)
		{
			found = p;
			found_index = index;
			break;
		}
	}

	if (NULL == found)
	{
		if (0 != ambiguous)
		{
			mvk_error("unrecognized option `%s'", argv[*optind]);
			nextchar += strlen(nextchar);
		}
		else
		{
			mvk_error("unrecognized option `--%s'", nextchar);
			nextchar = empty_text;
		}

		(*optind)++;
		return 0;
	}

	(*optind)++;

	int kind = found->has_arg & 0x0f;

	/* a bare separator gives no value to a row that takes one, but is still a value
	 * given to a row that takes none */
	if ('\0' != *nameend && (mvk_no_argument == kind || '\0' != nameend[1]))
	{
		if (mvk_no_argument == kind)
		{
			mvk_error("option `--%s' doesn't allow an argument", found->name);
			nextchar += strlen(nextchar);
			return 0;
		}

		*optarg = nameend + 1;
	}
	else if (mvk_required_argument == kind)
	{
		if (0 == (found->has_arg & MVK_OPTION_ATTACHED_ARG) && *optind < argc)
		{
			*optarg = argv[(*optind)++];
		}
		else
		{
			mvk_error("option `--%s%s' requires an argument", found->name,
			          0 != (found->has_arg & MVK_OPTION_ATTACHED_ARG) ? "=" : "");
			nextchar += strlen(nextchar);
			return ':' == shortopts[0] ? ':' : 0;
		}
	}

	nextchar += strlen(nextchar);

	if (NULL != longind)
		*longind = found_index;

	if (NULL != found->flag)
	{
		*found->flag = found->val;
		return 0;
	}

	return found->val;
}

static int parse_short(int argc, char **argv, const char *shortopts, char **optarg, int *optind)
{
	char c = *nextchar++;
	const char *optdef = strchr(shortopts, c);

	if ('\0' == *nextchar)
		(*optind)++;

	if (NULL == optdef || ':' == c)
	{
		mvk_error("invalid option -- %c", c);
		mvk_optopt = c;
		return 0;
	}

	if (':' != optdef[1])
		return c;

	if (':' == optdef[2])
	{
		if ('\0' != *nextchar)
		{
			*optarg = nextchar;
			(*optind)++;
		}
	}
	else if ('\0' != *nextchar)
	{
		*optarg = nextchar;
		(*optind)++;
	}
	else if (*optind == argc)
	{
		mvk_error("option requires an argument -- %c", c);
		mvk_optopt = c;
		c = ':' == shortopts[0] ? ':' : 0;
	}
	else
		*optarg = argv[(*optind)++];

	nextchar = NULL;

	return c;
}

int mvk_getopt_long(int argc, char **argv, const char *shortopts, const mvk_option_t *longopts, int *longind,
                    char **opt_arg, int *opt_ind)
{
	if (NULL != longind)
		*longind = -1;

	*opt_arg = NULL;

	if (0 == *opt_ind)
	{
		*opt_ind = 1;
		first_nonopt = last_nonopt = 1;
		nextchar = NULL;

		/* the mode character is skipped only in the call that starts the scan */
		if ('-' == shortopts[0])
		{
			ordering = RETURN_IN_ORDER;
			shortopts++;
		}
		else if ('+' == shortopts[0])
		{
			ordering = REQUIRE_ORDER;
			shortopts++;
		}
		else
			ordering = PERMUTE;
	}

	if (NULL == nextchar || '\0' == *nextchar)
	{
		if (PERMUTE == ordering)
		{
			if (first_nonopt != last_nonopt && last_nonopt != *opt_ind)
				exchange(argv, *opt_ind);
			else if (last_nonopt != *opt_ind)
				first_nonopt = *opt_ind;

			while (*opt_ind < argc && is_nonoption(argv[*opt_ind]))
				(*opt_ind)++;

			last_nonopt = *opt_ind;
		}

		/* everything after "--" is a non-option, whatever it looks like */
		if (*opt_ind != argc && 0 == strcmp(argv[*opt_ind], "--"))
		{
			(*opt_ind)++;

			if (first_nonopt != last_nonopt && last_nonopt != *opt_ind)
				exchange(argv, *opt_ind);
			else if (first_nonopt == last_nonopt)
				first_nonopt = *opt_ind;

			last_nonopt = argc;
			*opt_ind = argc;
		}

		if (*opt_ind == argc)
		{
			if (first_nonopt != last_nonopt)
				*opt_ind = first_nonopt;

			return -1;
		}

		if (is_nonoption(argv[*opt_ind]))
		{
			if (REQUIRE_ORDER == ordering)
				return -1;

			*opt_arg = argv[(*opt_ind)++];
			return 1;
		}

		nextchar = argv[*opt_ind] + 1;
		if (NULL != longopts && '-' == argv[*opt_ind][1])
			nextchar++;
	}

	if (NULL != longopts && '-' == argv[*opt_ind][1])
		return parse_long(argc, argv, shortopts, longopts, longind, opt_arg, opt_ind);

	return parse_short(argc, argv, shortopts, opt_arg, opt_ind);
}

void mvk_option_report_repeated(const mvk_option_t *row, const char *shortopts)
{
	if (NULL != strchr(shortopts, row->val))
		mvk_error("option \"-%c\" or \"--%s\" specified multiple times", row->val, row->name);
	else
		mvk_error("option \"--%s\" specified multiple times", row->name);
}
