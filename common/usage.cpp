/* Usage and help output of the three programs, on standard output. */
#include "common/usage.h"

#include "common/common.h"
#include "common/str.h"

#include <stdio.h>
#include <string.h>

/* usage lines wrap before passing this column; continuations start in column 16 */
#define USAGE_WIDTH 78
#define CONTINUATION_INDENT 16

static const char help_message_footer[] = "Report bugs to: <https://support.movrik.example>\n"
                                          "Movrik home page: <https://www.movrik.example>\n"
                                          "Documentation: <https://www.movrik.example/documentation>\n";

void mvk_print_usage(const char *progname, const char **usage_message)
{
	const char **word = usage_message;

	if (NULL != *word)
		printf("Usage:\n");

	while (NULL != *word)
	{
		size_t column = strlen(progname) + 2;

		printf("  %s", progname);

		for (; NULL != *word; word++)
		{
			size_t len = strlen(*word);

			if (column + len > USAGE_WIDTH)
			{
				printf("\n%*s %s", CONTINUATION_INDENT - 1, "", *word);
				column = len + CONTINUATION_INDENT;
			}
			else
			{
				printf(" %s", *word);
				column += len + 1;
			}
		}

		printf("\n");
		word++;
	}
}

void mvk_print_help(const char *progname, const char **help_message, const char **usage_message,
                    const char *default_config_file)
{
	mvk_print_usage(progname, usage_message);
	printf("\n");

	for (const char **line = help_message; NULL != *line; line++)
	{
		if (NULL != default_config_file && NULL != strstr(*line, "{DEFAULT_CONFIG_FILE}"))
		{
			char *filled =
			    mvk_string_replace(*line, "{DEFAULT_CONFIG_FILE}", default_config_file);

			printf("%s\n", filled);
			mvk_free(filled);
		}
		else
			printf("%s\n", *line);
	}

	printf("\n%s", help_message_footer);
}
