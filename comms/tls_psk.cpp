#include "comms/tls_psk.h"

#include "common/common.h"
#include "common/hex.h"
#include "comms/tls_context.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

thread_local unsigned char *my_psk = NULL;
thread_local size_t my_psk_len = 0;

void mvk_tls_free_on_signal(void)
{
	/* runs inside signal handlers: only overwrite, never free, so an interrupted
	 * allocator is never re-entered */
	if (NULL != my_psk && 0 != my_psk_len)
		mvk_guaranteed_memset(my_psk, 0, my_psk_len);
}

void mvk_read_psk_file(const char *path, unsigned char **psk, size_t *psk_len)
{
	/* the digits, CR, LF and the terminator */
	char line[MVK_PSK_MAX_HEX_DIGITS + 3];
	unsigned char key[MVK_PSK_MAX_HEX_DIGITS / 2];
	char *error = NULL;
	int key_len = 0;
	size_t len;
	FILE *f;

	if (NULL == (f = fopen(path, "r")))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot open file \"%s\": %s", path, mvk_strerror(errno));
		goto fatal;
	}

	if (NULL == fgets(line, sizeof(line), f))
	{
		error = mvk_dsprintf(error, "cannot read from file \"%s\" or file empty", path);
		goto out;
	}

	line[strcspn(line, "\r\n")] = '\0';

	if (0 == (len = strlen(line)))
		error = mvk_dsprintf(error, "file \"%s\" is empty", path);
	else if (MVK_PSK_MIN_HEX_DIGITS > len)
	{
		error = mvk_dsprintf(error, "PSK in file \"%s\" is too short. Minimum is %d hex-digits", path,
		                     MVK_PSK_MIN_HEX_DIGITS);
	}
	else if (MVK_PSK_MAX_HEX_DIGITS < len)
	{
		error = mvk_dsprintf(error, "PSK in file \"%s\" is too long. Maximum is %d hex-digits", path,
		                     MVK_PSK_MAX_HEX_DIGITS);
	}
	else if (0 >= (key_len = mvk_hex2bin((const unsigned char *) line, key, sizeof(key))))
		error = mvk_dsprintf(error, "invalid PSK in file \"%s\"", path);
out:
	if (0 != fclose(f) && NULL == error)
		error = mvk_dsprintf(error, "cannot close file \"%s\": %s", path, mvk_strerror(errno));

	if (NULL == error)
	{
		*psk = (unsigned char *) mvk_malloc(NULL, (size_t) key_len);
		memcpy(*psk, key, (size_t) key_len);
		*psk_len = (size_t) key_len;
	}

	/* the stack copies of the key must not outlive the read */
	mvk_guaranteed_memset(line, 0, sizeof(line));
	mvk_guaranteed_memset(key, 0, sizeof(key));

	if (NULL == error)
		return;

	mvk_log(LOG_LEVEL_CRIT, "%s", error);
	mvk_free(error);
fatal:
	mvk_tls_free();
	exit(EXIT_FAILURE);
}
