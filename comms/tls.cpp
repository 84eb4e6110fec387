#include "comms/tls.h"

#include "common/common.h"
#include "common/codes.h"
#include "common/hex.h"
#include "comms/tls_cert.h"
#include "comms/tls_context.h"
#include "comms/tls_psk.h"

#include <errno.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <string.h>

/* how long a close may wait for the close notification to leave when the socket has no
 * time-out of its own: a peer that stops reading must not hold the process */
#define TLS_CLOSE_DEFAULT_TIMEOUT 1

#define TLS_SESSION_ID_CONTEXT "Mvk"

static void tls_socket_event(SSL *ssl, int code, short *event)
{
	MVK_UNUSED(ssl);

	*event = SSL_ERROR_WANT_WRITE == code ? POLLOUT : POLLIN;
}

static int tls_socket_wait(int fd, SSL *ssl, int code)
{
	struct pollfd pd;
	int rc;

	pd.fd = fd;
	tls_socket_event(ssl, code, &pd.events);
	pd.revents = 0;

	if (-1 == (rc = poll(&pd, 1, MVK_SOCKET_POLL_MS)))
	{
		if (EINTR != errno && EAGAIN != errno && EINPROGRESS != errno)
			return FAIL;

		return SUCCEED;
	}

	if (0 < rc && 0 == (pd.revents & pd.events))
	{
		int socket_error = 0;
		socklen_t len = sizeof(socket_error);

		/* name the failure of the descriptor itself rather than a stale errno */
		if (0 != getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &len) || 0 == socket_error)
			socket_error = 0 != (pd.revents & POLLNVAL) ? EBADF : ECONNRESET;

		errno = socket_error;

		return FAIL;
	}

	return SUCCEED;
}

static int tls_is_nonblocking_error(int code)
{
	return SSL_ERROR_WANT_READ == code || SSL_ERROR_WANT_WRITE == code ? SUCCEED : FAIL;
}

/* one wait for what an interrupted step asked for, within the socket's deadline; the texts
 * say which step it was when the wait fails or the time is up */
static int tls_step_wait(mvk_socket_t *s, int code, const char *wait_failed, const char *timed_out,
                         char **error)
{
	if (SUCCEED != tls_socket_wait(s->fd, s->tls->ssl, code))
	{
		*error = mvk_dsprintf(*error, "%s: %s", wait_failed, mvk_strerror(errno));
		return FAIL;
	}

	if (SUCCEED != mvk_socket_check_deadline(s))
	{
		*error = mvk_strdup(*error, timed_out);
		return FAIL;
	}

	return SUCCEED;
}

static const char *tls_error_string(int code)
{
	switch (code)
	{
	case SSL_ERROR_WANT_READ:
		return "SSL_ERROR_WANT_READ";
	case SSL_ERROR_WANT_WRITE:
		return "SSL_ERROR_WANT_WRITE";
	default:
		return "unknown error";
	}
}

/* drops the session and every copy of a per-connection key */
static void tls_state_free(mvk_socket_t *s)
{
	if (NULL == s->tls)
		return;

	if (NULL != s->tls->ssl)
		SSL_free(s->tls->ssl);

	if (psk_for_cb == s->tls->psk_buf)
	{
		psk_for_cb = NULL;
		psk_len_for_cb = 0;
	}

	mvk_guaranteed_memset(s->tls->psk_buf, 0, sizeof(s->tls->psk_buf));
	mvk_free(s->tls);
}

/* Whether the finished handshake used the PSK. That a callback handed a key over tells
 * nothing: a TLS 1.3 peer that does not accept the identity, or a suite whose hash does not
 * fit the key, drops the PSK and the handshake goes on with certificates. A peer that
 * showed a certificate was not authenticated by the PSK. */
static int tls_session_used_psk(SSL *ssl)
{
	X509 *cert;

	if (NULL != (cert = SSL_get1_peer_certificate(ssl)))
	{
		X509_free(cert);
		return FAIL;
	}

	if (TLS1_3_VERSION == SSL_version(ssl))
		return 1 == SSL_session_reused(ssl) ? SUCCEED : FAIL;

	return NID_auth_psk == SSL_CIPHER_get_auth_nid(SSL_get_current_cipher(ssl)) ? SUCCEED : FAIL;
}

static void append_verify_result(SSL *ssl, char **error, size_t *alloc, size_t *offset)
{
	long result = SSL_get_verify_result(ssl);

	if (X509_V_OK != result)
		mvk_snprintf_alloc(error, alloc, offset, "%s: ", X509_verify_cert_error_string(result));
}

/* the last step of both handshakes: a failed one leaves the socket without TLS state */
static int handshake_end(const char *function_name, mvk_socket_t *s, int ret, char **error)
{
	if (SUCCEED == ret)
	{
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():SUCCEED (established %s %s)", function_name,
		        SSL_get_version(s->tls->ssl), SSL_get_cipher(s->tls->ssl));
	}
	else
	{
		tls_state_free(s);
		mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s error:'%s'", function_name, mvk_result_string(ret),
		        NULL != *error ? *error : "");
	}

	return ret;
}

int mvk_tls_connect(mvk_socket_t *s, unsigned int tls_connect, const char *tls_arg1, const char *tls_arg2,
                    const char *server_name, short *event, char **error)
{
	size_t alloc = 0, offset = 0;
	int ret = FAIL, res, resuming = (NULL != s->tls);

	if (NULL != event)
		*event = 0;

	if (0 == resuming)
		s->tls = (mvk_tls_context_t *) mvk_calloc(NULL, 1, sizeof(mvk_tls_context_t));

	if (MVK_TCP_SEC_TLS_CERT == tls_connect)
	{
		mvk_log(LOG_LEVEL_DEBUG, "In %s(): issuer:\"%s\" subject:\"%s\"", __func__,
		        NULL != tls_arg1 ? tls_arg1 : "", NULL != tls_arg2 ? tls_arg2 : "");

		if (0 == resuming)
		{
			if (NULL == ctx_cert)
			{
				*error =
				    mvk_strdup(*error, "cannot connect with TLS and certificate: no valid "
				                       "certificate loaded");
				goto out;
			}

			if (NULL == (s->tls->ssl = SSL_new(ctx_cert)))
			{
				mvk_snprintf_alloc(error, &alloc, &offset,
				                   "cannot create connection context:");
				mvk_tls_error_msg(error, &alloc, &offset);
				goto out;
			}
		}
	}
	else if (MVK_TCP_SEC_TLS_PSK == tls_connect)
	{
		mvk_log(LOG_LEVEL_DEBUG, "In %s(): psk_identity:\"%s\"", __func__,
		        NULL != tls_arg1 ? tls_arg1 : "");

		if (0 == resuming)
		{
			if (NULL == ctx_psk)
			{
				*error = mvk_strdup(*error,
				                    "cannot connect with TLS and PSK: no valid PSK loaded");
				goto out;
			}

			if (NULL == (s->tls->ssl = SSL_new(ctx_psk)))
			{
				mvk_snprintf_alloc(error, &alloc, &offset,
				                   "cannot create connection context:");
				mvk_tls_error_msg(error, &alloc, &offset);
				goto out;
			}

			/* no trusted certificate exists for a PSK session, so a server that falls
			 * back to a certificate fails verification */
			SSL_set_verify(s->tls->ssl, SSL_VERIFY_PEER, NULL);
		}

		if (NULL != tls_arg2)
		{
			if (0 == resuming)
			{
				int len = mvk_hex2bin((const unsigned char *) tls_arg2, s->tls->psk_buf,
				                      (int) sizeof(s->tls->psk_buf));

				if (0 >= len)
				{
					*error = mvk_strdup(*error, "invalid PSK");
					goto out;
				}

				s->tls->psk_len = len;
				s->tls->psk_identity_len = NULL != tls_arg1 ? strlen(tls_arg1) : 0;
			}

			psk_identity_for_cb = tls_arg1;
			psk_identity_len_for_cb = s->tls->psk_identity_len;
			psk_for_cb = s->tls->psk_buf;
			psk_len_for_cb = (size_t) s->tls->psk_len;
		}
		else if (0 != (mvk_tls_program_type() & MVK_PROGRAM_TYPE_PROXY_ACTIVE))
		{
			psk_identity_for_cb = my_psk_identity;
			psk_identity_len_for_cb = my_psk_identity_len;
			psk_for_cb = my_psk;
			psk_len_for_cb = my_psk_len;
		}
	}
	else
	{
		*error = mvk_strdup(*error, "invalid connection parameters");
		THIS_SHOULD_NEVER_HAPPEN;
		goto out;
	}

	if (0 == resuming)
	{
		if (NULL != server_name && 1 != SSL_set_tlsext_host_name(s->tls->ssl, server_name))
			mvk_log(LOG_LEVEL_WARNING, "cannot set %s tls host name", server_name);

		if (1 != SSL_set_fd(s->tls->ssl, s->fd))
		{
			*error = mvk_strdup(*error, "cannot set socket for TLS context");
			goto out;
		}
	}

	info_buf[0] = '\0';

	while (1 != (res = SSL_connect(s->tls->ssl)))
	{
		int code = SSL_get_error(s->tls->ssl, res);

		if (SUCCEED != tls_is_nonblocking_error(code))
		{
			if (MVK_TCP_SEC_TLS_CERT == tls_connect)
				append_verify_result(s->tls->ssl, error, &alloc, &offset);

			openssl_get_error(s->tls->ssl, res, "SSL_connect", &alloc, &offset, error);
			goto out;
		}

		if (NULL != event)
		{
			tls_socket_event(s->tls->ssl, code, event);
			mvk_log(LOG_LEVEL_DEBUG, "End of %s():%s %s", __func__, tls_error_string(code),
			        "FAIL");
			return FAIL;
		}

		if (SUCCEED !=
		    tls_step_wait(s, code, "cannot wait for TLS handshake", "SSL_connect() timed out", error))
			goto out;
	}

	if (MVK_TCP_SEC_TLS_PSK == tls_connect)
	{
		if (SUCCEED != tls_session_used_psk(s->tls->ssl))
		{
			*error = mvk_strdup(*error, "server did not authenticate with the PSK");
			mvk_tls_close(s);
			goto out;
		}

		s->connection_type = MVK_TCP_SEC_TLS_PSK;
	}
	else
	{
		long result;

		mvk_log_peer_cert(__func__, s->tls);

		if (X509_V_OK != (result = SSL_get_verify_result(s->tls->ssl)))
		{
			*error = mvk_strdup(*error, X509_verify_cert_error_string(result));
			mvk_tls_close(s);
			goto out;
		}

		/* a suite without authentication would leave nothing to verify: the server
		 * must show a certificate even when no issuer or subject is required */
		if (NULL == SSL_get0_peer_certificate(s->tls->ssl))
		{
			*error = mvk_strdup(*error, "server did not authenticate with a certificate");
			mvk_tls_close(s);
			goto out;
		}

		if (SUCCEED != mvk_verify_issuer_subject(s->tls, tls_arg1, tls_arg2, error))
		{
			mvk_tls_close(s);
			goto out;
		}

		s->connection_type = MVK_TCP_SEC_TLS_CERT;
	}

	ret = SUCCEED;
out:
	return handshake_end(__func__, s, ret, error);
}

static SSL_CTX *accept_context(unsigned int tls_accept, char **error)
{
	if (MVK_TCP_SEC_TLS_CERT == (tls_accept & MVK_TCP_SEC_TLS_CERT) &&
	    MVK_TCP_SEC_TLS_PSK == (tls_accept & MVK_TCP_SEC_TLS_PSK))
	{
		if (NULL != ctx_all)
			return ctx_all;

		if (0 == (mvk_tls_program_type() & MVK_PROGRAM_TYPE_AGENTD) && NULL != ctx_psk)
			return ctx_psk;

		THIS_SHOULD_NEVER_HAPPEN;

		return NULL;
	}

	if (0 != (tls_accept & MVK_TCP_SEC_TLS_CERT))
	{
		if (NULL == ctx_cert)
		{
			*error = mvk_strdup(
			    *error, "not ready for certificate-based incoming connection: certificate "
			            "not loaded");
		}

		return ctx_cert;
	}

	if (NULL == ctx_psk)
		*error = mvk_strdup(*error, "not ready for PSK-based incoming connection: PSK not loaded");

	return ctx_psk;
}

int mvk_tls_accept(mvk_socket_t *s, unsigned int tls_accept, char **error)
{
	size_t alloc = 0, offset = 0;
	int ret = FAIL, res;
	SSL_CTX *ctx;

	mvk_log(LOG_LEVEL_DEBUG, "In %s()", __func__);

	s->tls = (mvk_tls_context_t *) mvk_calloc(NULL, 1, sizeof(mvk_tls_context_t));
	incoming_connection_has_psk = 0;

	if (NULL == (ctx = accept_context(tls_accept, error)))
		goto out;

	if (NULL == (s->tls->ssl = SSL_new(ctx)))
	{
		mvk_snprintf_alloc(error, &alloc, &offset, "cannot create context to accept connection:");
		mvk_tls_error_msg(error, &alloc, &offset);
		goto out;
	}

	if (1 != SSL_set_session_id_context(s->tls->ssl, (const unsigned char *) TLS_SESSION_ID_CONTEXT,
	                                    sizeof(TLS_SESSION_ID_CONTEXT) - 1))
	{
		*error = mvk_strdup(*error, "cannot set session_id_context");
		goto out;
	}

	if (1 != SSL_set_fd(s->tls->ssl, s->fd))
	{
		*error = mvk_strdup(*error, "cannot set socket for TLS context");
		goto out;
	}

	info_buf[0] = '\0';

	while (1 != (res = SSL_accept(s->tls->ssl)))
	{
		int code = SSL_get_error(s->tls->ssl, res);

		if (SUCCEED != tls_is_nonblocking_error(code))
		{
			append_verify_result(s->tls->ssl, error, &alloc, &offset);

			if (0 == res)
				mvk_snprintf_alloc(error, &alloc, &offset,
				                   "TLS connection has been closed during handshake:");
			else if (SSL_ERROR_SYSCALL == code && 0 != errno)
			{
				mvk_snprintf_alloc(
				    error, &alloc, &offset,
				    "TLS handshake set result code to %d (SSL_ERROR_SYSCALL):%s:", code,
				    mvk_strerror(errno));
			}
			else
				mvk_snprintf_alloc(error, &alloc, &offset,
				                   "TLS handshake set result code to %d:", code);

			mvk_tls_error_msg(error, &alloc, &offset);
			mvk_strcpy_alloc(error, &alloc, &offset, info_buf);
			goto out;
		}

		if (SUCCEED !=
		    tls_step_wait(s, code, "cannot wait for TLS handshake", "SSL_accept() timed out", error))
			goto out;
	}

	/* what authenticated the client is read from the finished handshake: a certificate
	 * connection meets the issuer and subject checks of the caller */
	if (1 == incoming_connection_has_psk && SUCCEED == tls_session_used_psk(s->tls->ssl))
		s->connection_type = MVK_TCP_SEC_TLS_PSK;
	else
	{
		long result;

		/* the identity accepted by the callback authenticated nothing */
		incoming_connection_psk_id[0] = '\0';

		if (0 == strncmp(SSL_get_cipher(s->tls->ssl), "(NONE)", 6))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			mvk_tls_close(s);
			goto out;
		}

		mvk_log_peer_cert(__func__, s->tls);

		/* a suite without authentication, where no certificate is asked for, leaves the
		 * client unauthenticated */
		if (NULL == SSL_get0_peer_certificate(s->tls->ssl))
		{
			*error = mvk_strdup(*error, "client authenticated neither with a PSK nor with a "
			                            "certificate");
			mvk_tls_close(s);
			goto out;
		}

		if (X509_V_OK != (result = SSL_get_verify_result(s->tls->ssl)))
		{
			*error = mvk_strdup(*error, X509_verify_cert_error_string(result));
			mvk_tls_close(s);
			goto out;
		}

		s->connection_type = MVK_TCP_SEC_TLS_CERT;
	}

	ret = SUCCEED;
out:
	return handshake_end(__func__, s, ret, error);
}

ssize_t mvk_tls_write(mvk_socket_t *s, const char *buf, size_t len, short *event, char **error)
{
	size_t alloc = 0, offset = 0, written = 0;
	int res = 0;

	if (NULL != event)
		*event = 0;

	info_buf[0] = '\0';

	while (written < len)
	{
		size_t chunk = MIN(len - written, (size_t) INT_MAX);

		if (0 < (res = SSL_write(s->tls->ssl, buf + written, (int) chunk)))
		{
			if (len == (written += (size_t) res))
				break;
		}
		else
		{
			int code = SSL_get_error(s->tls->ssl, res);

			if (0 == res || SUCCEED != tls_is_nonblocking_error(code))
				goto fail;

			if (NULL != event)
			{
				tls_socket_event(s->tls->ssl, code, event);
				return (ssize_t) written;
			}

			if (SUCCEED != tls_socket_wait(s->fd, s->tls->ssl, code))
			{
				*error = mvk_dsprintf(*error, "cannot wait socket: %s", mvk_strerror(errno));
				return -1;
			}
		}

		if (SUCCEED != mvk_socket_check_deadline(s))
		{
			*error = mvk_strdup(*error, "write timeout");
			return -1;
		}
	}

	return (ssize_t) written;
fail:
	if (0 == openssl_get_error(s->tls->ssl, res, "SSL_write", &alloc, &offset, error))
		*error = mvk_strdup(*error, "SSL_write() unexpected result code");

	return -1;
}

ssize_t mvk_tls_read(mvk_socket_t *s, char *buf, size_t len, short *event, char **error)
{
	size_t alloc = 0, offset = 0;
	int res;

	if (NULL != event)
		*event = 0;

	info_buf[0] = '\0';

	for (;;)
	{
		int code;

		if (0 < (res = SSL_read(s->tls->ssl, buf, (int) MIN(len, (size_t) INT_MAX))))
			return res;

		code = SSL_get_error(s->tls->ssl, res);

		if (SUCCEED != tls_is_nonblocking_error(code))
		{
			/* only the peer's close notification is an orderly end of data */
			if (0 == res && SSL_ERROR_ZERO_RETURN == code)
				return 0;

			break;
		}

		if (NULL != event)
		{
			tls_socket_event(s->tls->ssl, code, event);
			return -1;
		}

		if (SUCCEED != tls_step_wait(s, code, "cannot wait socket", "read timeout", error))
			return -1;
	}

	if (0 == openssl_get_error(s->tls->ssl, res, "SSL_read", &alloc, &offset, error))
		*error = mvk_strdup(*error, "SSL_read() unexpected result code");

	return -1;
}

static void send_close_notify(mvk_socket_t *s)
{
	SSL *ssl = s->tls->ssl;
	int res;

	info_buf[0] = '\0';

	while (0 > (res = SSL_shutdown(ssl)))
	{
		int code = SSL_get_error(ssl, res);

		if (SUCCEED == tls_is_nonblocking_error(code))
		{
			if (SUCCEED != tls_socket_wait(s->fd, ssl, code))
			{
				mvk_log(LOG_LEVEL_WARNING, "cannot wait socket: %s", mvk_strerror(errno));
				break;
			}

			if (SUCCEED != mvk_ts_check_deadline(&s->deadline))
			{
				mvk_log(LOG_LEVEL_DEBUG, "timeout while closing tls connection");
				break;
			}

			continue;
		}

		char *error = NULL;
		size_t alloc = 0, offset = 0;

		mvk_tls_error_msg(&error, &alloc, &offset);

		if (SSL_ERROR_SYSCALL == code && 0 != errno)
		{
			mvk_log(LOG_LEVEL_WARNING,
			        "SSL_shutdown() with %s set result code to %d (SSL_ERROR_SYSCALL):%s%s%s",
			        s->peer_text, code, NULL != error ? error : "", info_buf,
			        mvk_strerror(errno));
		}
		else
		{
			mvk_log(LOG_LEVEL_WARNING, "SSL_shutdown() with %s set result code to %d:%s%s",
			        s->peer_text, code, NULL != error ? error : "", info_buf);
		}

		mvk_free(error);
		break;
	}
}

void mvk_tls_close(mvk_socket_t *s)
{
	if (NULL == s->tls)
		return;

	/* the close always has a deadline, also for sockets without a time-out */
	mvk_ts_get_deadline(&s->deadline, 0 < s->timeout ? s->timeout : TLS_CLOSE_DEFAULT_TIMEOUT);

	if (NULL != s->tls->ssl && 1 == SSL_is_init_finished(s->tls->ssl) &&
	    0 == (SSL_get_shutdown(s->tls->ssl) & SSL_RECEIVED_SHUTDOWN))
	{
		send_close_notify(s);
	}

	tls_state_free(s);
}
