#include "common/version_print.h"

#include "common/common.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdio.h>

static constexpr const char *legal_notice[] = {
    "movrik is a trademark of the movrik project.",
    "Copyright (C) 2026 the movrik authors.",
    "License GPLv2+: GNU GPL version 2 or later <https://www.gnu.org/licenses/>.",
    "This is free software: you are free to change and redistribute it according to",
    "the license. There is NO WARRANTY, to the extent permitted by law.",
};

void mvk_print_version(const char *title)
{
	printf("%s (movrik) %s\n", title, MVK_VERSION);
	printf("Revision %s %s, compilation time: %s %s\n\n", MVK_REVISION, MVK_REVDATE, MVK_BUILD_DATE,
	       MVK_BUILD_TIME);

	for (const char *line : legal_notice)
		printf("%s\n", line);
}

void mvk_print_pcre2_version(void)
{
	/* the library documents 24 code units as enough for its version text */
	char version[64] = "";

	if (0 > pcre2_config(PCRE2_CONFIG_VERSION, version))
		mvk_strlcpy(version, "unknown", sizeof(version));

	printf("\n");
	printf("PCRE2 version: %s\n", version);
	printf("PCRE2 download location: https://github.com/PCRE2Project/pcre2/releases\n");
	printf("PCRE2 supplier: PCRE2 Project\n");
	printf("PCRE2 license ID: BSD-3-Clause\n");
}
