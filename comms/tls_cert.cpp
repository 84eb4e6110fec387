#include "comms/tls_cert.h"

#include "common/common.h"
#include "comms/tls.h"
#include "comms/tls_context.h"

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <string.h>

/* RFC 2253 order and escaping, with non-ASCII characters kept as UTF-8 */
#define MVK_TLS_NAME_FLAGS (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB)

static int mvk_x509_dn_gets(X509_NAME *name, char *buf, size_t size, char **error)
{
	BIO *bio;
	const char *data;
	long len;
	int ret = FAIL;

	if (NULL == (bio = BIO_new(BIO_s_mem())))
	{
		*error = mvk_strdup(*error, "cannot create BIO");
		return FAIL;
	}

	if (0 > X509_NAME_print_ex(bio, name, 0, MVK_TLS_NAME_FLAGS))
	{
		*error = mvk_strdup(*error, "cannot print distinguished name");
		goto out;
	}

	if (0 > (len = BIO_get_mem_data(bio, &data)) || (size_t) len >= size)
	{
		*error = mvk_strdup(*error, "output buffer too small");
		goto out;
	}

	memcpy(buf, data, (size_t) len);
	buf[len] = '\0';
	ret = SUCCEED;
out:
	BIO_vfree(bio);

	return ret;
}

static int is_required(const char *value)
{
	return NULL != value && '\0' != *value;
}

int mvk_verify_issuer_subject(const mvk_tls_context_t *tls, const char *issuer, const char *subject,
                              char **error)
{
	char peer_issuer[MVK_TLS_NAME_BUF_LEN], peer_subject[MVK_TLS_NAME_BUF_LEN];
	int issuer_differs = 0, subject_differs = 0, ret = FAIL;
	X509 *cert;

	if (!is_required(issuer) && !is_required(subject))
		return SUCCEED;

	if (NULL == (cert = SSL_get1_peer_certificate(tls->ssl)))
	{
		*error = mvk_strdup(*error, "cannot obtain peer certificate");
		return FAIL;
	}

	if (is_required(issuer))
	{
		if (SUCCEED !=
		    mvk_x509_dn_gets(X509_get_issuer_name(cert), peer_issuer, sizeof(peer_issuer), error))
			goto out;

		issuer_differs = 0 != strcmp(issuer, peer_issuer);
	}

	if (is_required(subject))
	{
		if (SUCCEED !=
		    mvk_x509_dn_gets(X509_get_subject_name(cert), peer_subject, sizeof(peer_subject), error))
			goto out;

		subject_differs = 0 != strcmp(subject, peer_subject);
	}

	if (0 == issuer_differs && 0 == subject_differs)
	{
		ret = SUCCEED;
		goto out;
	}

	{
		char *text = NULL;
		size_t alloc = 0, offset = 0;

		if (0 != issuer_differs)
		{
			mvk_snprintf_alloc(&text, &alloc, &offset, "issuer: peer: \"%s\", required: \"%s\"",
			                   peer_issuer, issuer);
		}

		if (0 != subject_differs)
		{
			mvk_snprintf_alloc(&text, &alloc, &offset,
			                   "%ssubject: peer: \"%s\", required: \"%s\"",
			                   0 != issuer_differs ? ", " : "", peer_subject, subject);
		}

		mvk_free(*error);
		*error = text;
	}
out:
	X509_free(cert);

	return ret;
}

void mvk_log_peer_cert(const char *function_name, const mvk_tls_context_t *tls)
{
	char issuer[MVK_TLS_NAME_BUF_LEN], subject[MVK_TLS_NAME_BUF_LEN];
	char *error = NULL;
	X509 *cert;

	if (!MVK_CHECK_LOG_LEVEL(LOG_LEVEL_DEBUG))
		return;

	if (NULL == (cert = SSL_get1_peer_certificate(tls->ssl)))
	{
		mvk_log(LOG_LEVEL_DEBUG, "%s() cannot obtain peer certificate", function_name);
		return;
	}

	if (SUCCEED != mvk_x509_dn_gets(X509_get_issuer_name(cert), issuer, sizeof(issuer), &error))
		mvk_log(LOG_LEVEL_DEBUG, "%s() cannot obtain peer certificate issuer: %s", function_name,
		        error);
	else if (SUCCEED != mvk_x509_dn_gets(X509_get_subject_name(cert), subject, sizeof(subject), &error))
		mvk_log(LOG_LEVEL_DEBUG, "%s() cannot obtain peer certificate subject: %s", function_name,
		        error);
	else
	{
		mvk_log(LOG_LEVEL_DEBUG, "%s() peer certificate issuer:\"%s\" subject:\"%s\"", function_name,
		        issuer, subject);
	}

	mvk_free(error);
	X509_free(cert);
}

int mvk_tls_get_attr_cert(const mvk_socket_t *s, mvk_tls_conn_attr_t *attr)
{
	char *error = NULL;
	X509 *cert;
	int ret = FAIL;

	if (NULL == s->tls || NULL == (cert = SSL_get1_peer_certificate(s->tls->ssl)))
	{
		mvk_log(LOG_LEVEL_WARNING, "no peer certificate, SSL_get_peer_certificate() returned NULL");
		return FAIL;
	}

	if (SUCCEED !=
	    mvk_x509_dn_gets(X509_get_issuer_name(cert), attr->issuer, sizeof(attr->issuer), &error))
		mvk_log(LOG_LEVEL_WARNING, "error while getting issuer name: \"%s\"", error);
	else if (SUCCEED !=
	         mvk_x509_dn_gets(X509_get_subject_name(cert), attr->subject, sizeof(attr->subject), &error))
		mvk_log(LOG_LEVEL_WARNING, "error while getting subject name: \"%s\"", error);
	else
		ret = SUCCEED;

	mvk_free(error);
	X509_free(cert);

	return ret;
}

int mvk_tls_get_attr_psk(const mvk_socket_t *s, mvk_tls_conn_attr_t *attr)
{
	MVK_UNUSED(s);

	if ('\0' == incoming_connection_psk_id[0])
		return FAIL;

	attr->psk_identity = incoming_connection_psk_id;
	attr->psk_identity_len = strlen(incoming_connection_psk_id);

	return SUCCEED;
}

int mvk_tls_get_attr(const mvk_socket_t *s, mvk_tls_conn_attr_t *attr, char **error)
{
	int ret;

	switch (s->connection_type)
	{
	case MVK_TCP_SEC_TLS_CERT:
		ret = mvk_tls_get_attr_cert(s, attr);
		break;
	case MVK_TCP_SEC_TLS_PSK:
		ret = mvk_tls_get_attr_psk(s, attr);
		break;
	case MVK_TCP_SEC_UNENCRYPTED:
		ret = SUCCEED;
		break;
	default:
		*error = mvk_strdup(*error, "internal error: invalid connection type");
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	if (SUCCEED != ret)
	{
		*error = mvk_strdup(*error, "internal error: cannot get connection attributes");
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	attr->connection_type = s->connection_type;

	return SUCCEED;
}

int mvk_tls_validate_attr(const mvk_tls_conn_attr_t *attr, const char *issuer, const char *subject,
                          const char *psk_identity, const char **message)
{
	if (MVK_TCP_SEC_TLS_CERT == attr->connection_type)
	{
		if (is_required(issuer) && 0 != strcmp(issuer, attr->issuer))
		{
			*message = "certificate issuer does not match";
			return FAIL;
		}

		if (is_required(subject) && 0 != strcmp(subject, attr->subject))
		{
			*message = "certificate subject does not match";
			return FAIL;
		}
	}
	else if (MVK_TCP_SEC_TLS_PSK == attr->connection_type)
	{
		if (NULL == psk_identity)
		{
			*message = "missing PSK";
			return FAIL;
		}

		if (strlen(psk_identity) != attr->psk_identity_len ||
		    0 != memcmp(psk_identity, attr->psk_identity, attr->psk_identity_len))
		{
			*message = "false PSK identity";
			return FAIL;
		}
	}

	return SUCCEED;
}

int mvk_check_server_issuer_subject(mvk_socket_t *s, const char *issuer, const char *subject, char **error)
{
	mvk_tls_conn_attr_t attr;

	if (SUCCEED != mvk_tls_get_attr_cert(s, &attr))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		*error = mvk_dsprintf(*error, "cannot get connection attributes for connection from %s",
		                      s->peer_text);
		return FAIL;
	}

	if (NULL != issuer && 0 != strcmp(attr.issuer, issuer))
	{
		*error = mvk_dsprintf(*error, "certificate issuer does not match for %s", s->peer_text);
		return FAIL;
	}

	if (NULL != subject && 0 != strcmp(attr.subject, subject))
	{
		*error = mvk_dsprintf(*error, "certificate subject does not match for %s", s->peer_text);
		return FAIL;
	}

	return SUCCEED;
}

unsigned int mvk_tls_get_psk_usage(void)
{
	return psk_usage;
}
