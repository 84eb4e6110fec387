/* Placeholder TLS session entry points for builds without the TLS session code: every
 * handshake fails, so no session is ever attached. Delete this file when comms/tls.cpp
 * provides the real functions. */
#include "common/common.h"
#include "comms/tls.h"

int mvk_tls_connect(mvk_socket_t *s, unsigned int tls_connect, const char *tls_arg1, const char *tls_arg2,
                    const char *server_name, short *event, char **error)
{
	MVK_UNUSED(s);
	MVK_UNUSED(tls_connect);
	MVK_UNUSED(tls_arg1);
	MVK_UNUSED(tls_arg2);
	MVK_UNUSED(server_name);

	if (NULL != event)
		*event = 0;

	*error = mvk_strdup(*error, "TLS is not available");

	return FAIL;
}

int mvk_tls_accept(mvk_socket_t *s, unsigned int tls_accept, char **error)
{
	MVK_UNUSED(s);
	MVK_UNUSED(tls_accept);

	*error = mvk_strdup(*error, "TLS is not available");

	return FAIL;
}

ssize_t mvk_tls_write(mvk_socket_t *s, const char *buf, size_t len, short *event, char **error)
{
	MVK_UNUSED(s);
	MVK_UNUSED(buf);
	MVK_UNUSED(len);

	if (NULL != event)
		*event = 0;

	*error = mvk_strdup(*error, "TLS is not available");

	return -1;
}

ssize_t mvk_tls_read(mvk_socket_t *s, char *buf, size_t len, short *event, char **error)
{
	MVK_UNUSED(s);
	MVK_UNUSED(buf);
	MVK_UNUSED(len);

	if (NULL != event)
		*event = 0;

	*error = mvk_strdup(*error, "TLS is not available");

	return -1;
}

void mvk_tls_close(mvk_socket_t *s)
{
	s->tls = NULL;
}
