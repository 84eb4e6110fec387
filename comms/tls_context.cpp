#include "comms/tls_context.h"

#include "common/common.h"
#include "common/hex.h"
#include "comms/socket.h"
#include "comms/tls_psk.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <string.h>

thread_local SSL_CTX *ctx_cert = NULL;
thread_local SSL_CTX *ctx_psk = NULL;
thread_local SSL_CTX *ctx_all = NULL;
thread_local const char *my_psk_identity = NULL;
thread_local size_t my_psk_identity_len = 0;
thread_local const char *psk_identity_for_cb = NULL;
thread_local size_t psk_identity_len_for_cb = 0;
thread_local const unsigned char *psk_for_cb = NULL;
thread_local size_t psk_len_for_cb = 0;
thread_local int incoming_connection_has_psk = 0;
thread_local char incoming_connection_psk_id[MVK_TLS_PSK_ID_BUF_LEN];
thread_local char info_buf[MVK_TLS_INFO_BUF_LEN];
unsigned int psk_usage = 0;

static thread_local const SSL_METHOD *method = NULL;
static mvk_get_program_type_func_t mvk_get_program_type_cb = NULL;
static mvk_find_psk_in_cache_func_t find_psk_in_cache_cb = NULL;
static int tls_status = MVK_TLS_INIT_NONE;

#define TLS_INIT_OPTIONS (OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS)
#define TLS_CTX_OPTIONS (SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE)
#define TLS_CRL_FLAGS (X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL)

#define TLS_PSK13_DEFAULT "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"
#define TLS_CERT_ECDHE_DEFAULT "EECDH+aRSA+AES128:RSA+aRSA+AES128"
#define TLS_CERT_DEFAULT "RSA+aRSA+AES128"
#define TLS_PSK_ECDHE_DEFAULT "kECDHEPSK+AES128:kPSK+AES128"
#define TLS_PSK_DEFAULT "kPSK+AES128"
#define TLS_ALL_ECDHE_DEFAULT TLS_CERT_ECDHE_DEFAULT ":" TLS_PSK_ECDHE_DEFAULT
#define TLS_ALL_DEFAULT TLS_CERT_DEFAULT ":" TLS_PSK_DEFAULT

unsigned char mvk_tls_program_type(void)
{
	return NULL != mvk_get_program_type_cb ? mvk_get_program_type_cb() : 0;
}

static int mvk_openssl_init_ssl(uint64_t options, const OPENSSL_INIT_SETTINGS *settings)
{
	return OPENSSL_init_ssl(options, settings);
}

static void mvk_tls_library_init(int status)
{
	if (MVK_TLS_INIT_NONE != tls_status)
		return;

	if (1 != mvk_openssl_init_ssl(TLS_INIT_OPTIONS, NULL))
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot initialize OpenSSL library");
		exit(EXIT_FAILURE);
	}

	tls_status = status;
	mvk_log(LOG_LEVEL_DEBUG, "OpenSSL library (version %s) initialized",
	        OpenSSL_version(OPENSSL_VERSION));
}

void mvk_tls_library_deinit(int status)
{
	if (status != tls_status)
		return;

	tls_status = MVK_TLS_INIT_NONE;
	OPENSSL_cleanup();
}

void mvk_tls_init_parent(mvk_get_program_type_func_t get_program_type)
{
	mvk_get_program_type_cb = get_program_type;
	mvk_tls_library_init(MVK_TLS_INIT_PARENT);
}

void mvk_tls_free(void)
{
	SSL_CTX **contexts[] = {&ctx_cert, &ctx_psk, &ctx_all};

	for (SSL_CTX **ctx : contexts)
	{
		if (NULL != *ctx)
		{
			SSL_CTX_free(*ctx);
			*ctx = NULL;
		}
	}

	if (NULL != my_psk)
	{
		mvk_guaranteed_memset(my_psk, 0, my_psk_len);
		my_psk_len = 0;
		mvk_free(my_psk);
	}

	psk_for_cb = NULL;
	psk_len_for_cb = 0;

	mvk_tls_library_deinit(MVK_TLS_INIT_PROCESS);
}

void mvk_tls_error_msg(char **error, size_t *error_alloc, size_t *error_offset)
{
	const char *file, *func, *data;
	int line, flags;
	unsigned long code;

	while (0 != (code = ERR_get_error_all(&file, &line, &func, &data, &flags)))
	{
		char text[1024];

		ERR_error_string_n(code, text, sizeof(text));
		mvk_snprintf_alloc(error, error_alloc, error_offset, " file %s line %d func %s: %s", file,
		                   line, func, text);

		if (0 != (flags & ERR_TXT_STRING) && NULL != data)
			mvk_snprintf_alloc(error, error_alloc, error_offset, ": %s", data);
	}
}

int openssl_get_error(SSL *ssl, int result, const char *function_name, size_t *error_alloc,
                      size_t *error_offset, char **error)
{
	int code = SSL_get_error(ssl, result);

	switch (code)
	{
	case SSL_ERROR_NONE:
		return 0;
	case SSL_ERROR_SSL:
		mvk_snprintf_alloc(error, error_alloc, error_offset,
		                   "%s() set result code to SSL_ERROR_SSL:", function_name);
		mvk_tls_error_msg(error, error_alloc, error_offset);
		mvk_strcpy_alloc(error, error_alloc, error_offset, info_buf);
		return -1;
	case SSL_ERROR_SYSCALL:
		if (0 != ERR_peek_error())
		{
			mvk_snprintf_alloc(error, error_alloc, error_offset,
			                   "%s() set result code to SSL_ERROR_SYSCALL:", function_name);
			mvk_tls_error_msg(error, error_alloc, error_offset);
			mvk_strcpy_alloc(error, error_alloc, error_offset, info_buf);
		}
		else if (0 == result)
		{
			mvk_snprintf_alloc(error, error_alloc, error_offset, "%s() connection closed by peer",
			                   function_name);
		}
		else if (-1 == result)
		{
			mvk_snprintf_alloc(error, error_alloc, error_offset, "%s() I/O error: %s",
			                   function_name, mvk_strerror(errno));
		}
		else
		{
			mvk_snprintf_alloc(error, error_alloc, error_offset,
			                   "%s() returned undocumented code %d", function_name, result);
		}
		return -1;
	case SSL_ERROR_ZERO_RETURN:
		mvk_snprintf_alloc(error, error_alloc, error_offset,
		                   "%s() TLS connection has been closed during read", function_name);
		return -1;
	default:
		mvk_snprintf_alloc(error, error_alloc, error_offset, "%s() set result code to %d",
		                   function_name, code);
		mvk_tls_error_msg(error, error_alloc, error_offset);
		mvk_strcpy_alloc(error, error_alloc, error_offset, info_buf);
		return -1;
	}
}

void mvk_openssl_info_cb(const SSL *ssl, int where, int ret)
{
	MVK_UNUSED(ssl);

	if (0 == (where & SSL_CB_ALERT))
		return;

	const char *direction = "";
	const char *operation = "";

	if (0 != (where & SSL_ST_CONNECT))
		direction = " connect";
	else if (0 != (where & SSL_ST_ACCEPT))
		direction = " accept";

	if (0 != (where & SSL_CB_READ))
		operation = " read";
	else if (0 != (where & SSL_CB_WRITE))
		operation = " write";

	mvk_snprintf(info_buf, sizeof(info_buf), ": TLS%s%s%s %s alert \"%s\"",
	             0 != (where & SSL_CB_EXIT) ? " handshake" : "", direction, operation,
	             SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
}

unsigned int mvk_psk_client_cb(SSL *ssl, const char *hint, char *identity, unsigned int max_identity_len,
                               unsigned char *psk, unsigned int max_psk_len)
{
	MVK_UNUSED(ssl);
	MVK_UNUSED(hint);

	mvk_log(LOG_LEVEL_DEBUG, "%s() requested PSK identity \"%s\"", __func__,
	        NULL != psk_identity_for_cb ? psk_identity_for_cb : "");

	if (NULL == psk_identity_for_cb || NULL == psk_for_cb)
		return 0;

	if (max_identity_len < psk_identity_len_for_cb + 1)
	{
		mvk_log(LOG_LEVEL_WARNING, "requested PSK identity \"%s\" does not fit into %u-byte buffer",
		        psk_identity_for_cb, max_identity_len);
		return 0;
	}

	if (max_psk_len < psk_len_for_cb)
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "PSK associated with PSK identity \"%s\" does not fit into %u-byte buffer",
		        psk_identity_for_cb, max_psk_len);
		return 0;
	}

	mvk_strlcpy(identity, psk_identity_for_cb, max_identity_len);
	memcpy(psk, psk_for_cb, psk_len_for_cb);

	return (unsigned int) psk_len_for_cb;
}

void mvk_psk_warn_misconfig(const char *psk_identity)
{
	mvk_log(
	    LOG_LEVEL_WARNING,
	    "same PSK identity \"%s\" but different PSK values used in proxy configuration file, for host "
	    "or for autoregistration; autoregistration will not be allowed",
	    psk_identity);
}

/* a server or proxy looks the identity up in its cache; the agent knows only its own */
static int psk_from_cache(const char *identity, unsigned char *buf, size_t buf_len, int *key_len)
{
	unsigned char type = mvk_tls_program_type();
	unsigned char psk_hex[MVK_PSK_MAX_HEX_DIGITS + 1];
	int found = 0, ret = FAIL;

	if (NULL != find_psk_in_cache_cb &&
	    0 < find_psk_in_cache_cb((const unsigned char *) identity, psk_hex, &psk_usage))
	{
		if (0 >= (*key_len = mvk_hex2bin(psk_hex, buf, (int) buf_len)))
		{
			mvk_log(LOG_LEVEL_WARNING,
			        "cannot convert PSK to binary form for PSK identity \"%s\"", identity);
			goto out;
		}

		found = 1;
	}

	if (0 != (type & (MVK_PROGRAM_TYPE_PROXY_ACTIVE | MVK_PROGRAM_TYPE_PROXY_PASSIVE)) &&
	    NULL != my_psk_identity && 0 == strcmp(my_psk_identity, identity))
	{
		psk_usage |= MVK_PSK_FOR_PROXY;

		if (0 != found && ((size_t) *key_len != my_psk_len || 0 != memcmp(buf, my_psk, my_psk_len)))
		{
			mvk_psk_warn_misconfig(identity);
			psk_usage &= ~(unsigned int) MVK_PSK_FOR_AUTOREG;
		}

		memcpy(buf, my_psk, my_psk_len);
		*key_len = (int) my_psk_len;
		found = 1;
	}

	if (0 == found)
		mvk_log(LOG_LEVEL_WARNING, "cannot find requested PSK identity \"%s\"", identity);
	else
		ret = SUCCEED;
out:
	mvk_guaranteed_memset(psk_hex, 0, sizeof(psk_hex));

	return ret;
}

unsigned int mvk_psk_server_cb(SSL *ssl, const char *identity, unsigned char *psk, unsigned int max_psk_len)
{
	unsigned char key[MVK_TLS_PSK_MAX_BYTES];
	unsigned char type = mvk_tls_program_type();
	unsigned int ret = 0;
	int key_len = -1;

	MVK_UNUSED(ssl);

	mvk_log(LOG_LEVEL_DEBUG, "%s() requested PSK identity \"%s\"", __func__, identity);
	psk_usage = 0;

	if (0 != (type &
	          (MVK_PROGRAM_TYPE_SERVER | MVK_PROGRAM_TYPE_PROXY_ACTIVE | MVK_PROGRAM_TYPE_PROXY_PASSIVE)))
	{
		if (SUCCEED != psk_from_cache(identity, key, sizeof(key), &key_len))
			goto reject;
	}
	else if (0 != (type & MVK_PROGRAM_TYPE_AGENTD) && NULL != my_psk_identity)
	{
		if (0 != strcmp(my_psk_identity, identity))
		{
			mvk_log(LOG_LEVEL_WARNING,
			        "cannot find requested PSK identity \"%s\", available PSK identity \"%s\"",
			        identity, my_psk_identity);
			goto reject;
		}

		memcpy(key, my_psk, my_psk_len);
		key_len = (int) my_psk_len;
	}
	else
		goto reject;

	if ((unsigned int) key_len > max_psk_len)
	{
		mvk_log(LOG_LEVEL_WARNING,
		        "PSK associated with PSK identity \"%s\" does not fit into %u-byte buffer", identity,
		        max_psk_len);
		goto reject;
	}

	memcpy(psk, key, (size_t) key_len);
	mvk_strlcpy(incoming_connection_psk_id, identity, sizeof(incoming_connection_psk_id));
	/* only a key handed to the library makes the connection a PSK one: a rejected identity
	 * lets a TLS 1.3 client go on with a certificate, which must then be checked as one */
	incoming_connection_has_psk = 1;
	ret = (unsigned int) key_len;
	goto out;
reject:
	incoming_connection_psk_id[0] = '\0';
out:
	mvk_guaranteed_memset(key, 0, sizeof(key));

	return ret;
}

static const char *mvk_ctx_name(SSL_CTX *ctx)
{
	if (ctx == ctx_cert)
		return "certificate-based encryption";

	if (ctx == ctx_psk)
		return "PSK-based encryption";

	if (ctx == ctx_all)
		return "certificate and PSK-based encryption";

	THIS_SHOULD_NEVER_HAPPEN;

	return "(null)";
}

static int mvk_set_ecdhe_parameters(SSL_CTX *ctx)
{
	int groups[] = {NID_X9_62_prime256v1};
	long res;

	if (1 != (res = SSL_CTX_set1_groups(ctx, groups, (long) ARRSIZE(groups))))
	{
		mvk_log(LOG_LEVEL_WARNING, "%s() SSL_CTX_set1_groups() returned %ld. %s %s", __func__, res,
		        "Perfect Forward Secrecy ECDHE ciphersuites will not be available for",
		        mvk_ctx_name(ctx));
		return FAIL;
	}

	return SUCCEED;
}

static void mvk_log_ciphersuites(const char *function_name, const char *kind, SSL_CTX *ctx)
{
	char *text = NULL;
	size_t alloc = 0, offset = 0;
	STACK_OF(SSL_CIPHER) * ciphers;

	if (!MVK_CHECK_LOG_LEVEL(LOG_LEVEL_DEBUG))
		return;

	mvk_snprintf_alloc(&text, &alloc, &offset, "%s() %s ciphersuites:", function_name, kind);

	if (NULL != (ciphers = SSL_CTX_get_ciphers(ctx)))
	{
		for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++)
			mvk_snprintf_alloc(&text, &alloc, &offset, " %s",
			                   SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
	}

	mvk_log(LOG_LEVEL_DEBUG, "%s", text);
	mvk_free(text);
}

/* the failure text of one set-up step: the message and the library's queued errors */
[[noreturn]] static void init_fail_queue(char *error, size_t alloc, size_t offset)
{
	mvk_tls_error_msg(&error, &alloc, &offset);
	mvk_log(LOG_LEVEL_CRIT, "%s", error);
	mvk_free(error);
	mvk_tls_free();
	exit(EXIT_FAILURE);
}

[[noreturn]] static void init_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] static void init_fail(const char *fmt, ...)
{
	char *error = NULL;
	size_t alloc = 0, offset = 0;
	va_list args;

	va_start(args, fmt);
	error = mvk_dvsprintf(error, fmt, args);
	va_end(args);
	offset = strlen(error);
	alloc = offset + 1;

	init_fail_queue(error, alloc, offset);
}

[[noreturn]] static void init_fail_plain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] static void init_fail_plain(const char *fmt, ...)
{
	char *error = NULL;
	va_list args;

	va_start(args, fmt);
	error = mvk_dvsprintf(error, fmt, args);
	va_end(args);

	mvk_log(LOG_LEVEL_CRIT, "%s", error);
	mvk_free(error);
	mvk_tls_free();
	exit(EXIT_FAILURE);
}

struct cipher_setting
{
	const char *configured;
	const char *command_line;
	unsigned int command_line_mode;
};

/* the configured list, replaced by the command-line list for the context of the connect
 * mode; a list given for the other mode leaves the library's own list */
static int select_ciphers(const mvk_config_tls_t *tls, const cipher_setting &setting, const char **selected)
{
	if (NULL == setting.configured && NULL == setting.command_line)
		return FAIL;

	*selected = setting.configured;

	if (NULL != setting.command_line && setting.command_line_mode == tls->connect_mode)
		*selected = setting.command_line;

	return SUCCEED;
}

static void common_ctx_setup(SSL_CTX *ctx, int *ecdhe)
{
	SSL_CTX_set_info_callback(ctx, mvk_openssl_info_cb);
	SSL_CTX_set_options(ctx, TLS_CTX_OPTIONS);
	SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
	SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
	*ecdhe = mvk_set_ecdhe_parameters(ctx);
}

static void setup_cert_ctx(const mvk_config_tls_t *tls)
{
	const char *selected = NULL;
	int ecdhe;

	common_ctx_setup(ctx_cert, &ecdhe);

	if (SUCCEED ==
	    select_ciphers(tls, {tls->cipher_cert13, tls->cipher_cmd13, MVK_TCP_SEC_TLS_CERT}, &selected))
	{
		if (NULL != selected && 1 != SSL_CTX_set_ciphersuites(ctx_cert, selected))
		{
			init_fail(
			    "cannot set list of TLS 1.3 certificate ciphersuites from \"TLSCipherCert13\" or "
			    "\"--tls-cipher13\" parameter:");
		}
	}

	if (SUCCEED ==
	    select_ciphers(tls, {tls->cipher_cert, tls->cipher_cmd, MVK_TCP_SEC_TLS_CERT}, &selected))
	{
		if (NULL != selected && 1 != SSL_CTX_set_cipher_list(ctx_cert, selected))
		{
			init_fail(
			    "cannot set list of TLS 1.2 certificate ciphersuites from \"TLSCipherCert\" or "
			    "\"--tls-cipher\" parameter:");
		}
	}
	else if (1 != SSL_CTX_set_cipher_list(ctx_cert,
	                                      SUCCEED == ecdhe ? TLS_CERT_ECDHE_DEFAULT : TLS_CERT_DEFAULT))
		init_fail("cannot set list of certificate ciphersuites:");

	mvk_log_ciphersuites("mvk_tls_init_child", "certificate", ctx_cert);
}

static void setup_psk_ctx(const mvk_config_tls_t *tls, unsigned char type)
{
	const char *selected = NULL;
	int ecdhe;

	common_ctx_setup(ctx_psk, &ecdhe);

	if (0 != (type &
	          (MVK_PROGRAM_TYPE_SERVER | MVK_PROGRAM_TYPE_PROXY_ACTIVE | MVK_PROGRAM_TYPE_PROXY_PASSIVE |
	           MVK_PROGRAM_TYPE_AGENTD | MVK_PROGRAM_TYPE_SENDER | MVK_PROGRAM_TYPE_GET)))
	{
		SSL_CTX_set_psk_client_callback(ctx_psk, mvk_psk_client_cb);
	}

	if (0 != (type & (MVK_PROGRAM_TYPE_SERVER | MVK_PROGRAM_TYPE_PROXY_ACTIVE |
	                  MVK_PROGRAM_TYPE_PROXY_PASSIVE | MVK_PROGRAM_TYPE_AGENTD)))
	{
		SSL_CTX_set_psk_server_callback(ctx_psk, mvk_psk_server_cb);
	}

	if (SUCCEED ==
	    select_ciphers(tls, {tls->cipher_psk13, tls->cipher_cmd13, MVK_TCP_SEC_TLS_PSK}, &selected))
	{
		if (NULL != selected && 1 != SSL_CTX_set_ciphersuites(ctx_psk, selected))
		{
			init_fail("cannot set list of TLS 1.3 PSK ciphersuites from \"TLSCipherPSK13\" or "
			          "\"--tls-cipher13\" parameter:");
		}
	}
	else if (1 != SSL_CTX_set_ciphersuites(ctx_psk, TLS_PSK13_DEFAULT))
		init_fail("cannot set list of PSK TLS 1.3  ciphersuites:");

	if (SUCCEED ==
	    select_ciphers(tls, {tls->cipher_psk, tls->cipher_cmd, MVK_TCP_SEC_TLS_PSK}, &selected))
	{
		if (NULL != selected && 1 != SSL_CTX_set_cipher_list(ctx_psk, selected))
		{
			init_fail("cannot set list of TLS 1.2 PSK ciphersuites from \"TLSCipherPSK\" or "
			          "\"--tls-cipher\" parameter:");
		}
	}
	else if (1 !=
	         SSL_CTX_set_cipher_list(ctx_psk, SUCCEED == ecdhe ? TLS_PSK_ECDHE_DEFAULT : TLS_PSK_DEFAULT))
		init_fail("cannot set list of PSK ciphersuites:");

	mvk_log_ciphersuites("mvk_tls_init_child", "PSK", ctx_psk);
}

static int offers_cipher(const unsigned char *offered, size_t offered_len, uint16_t id)
{
	for (size_t i = 0; i + 1 < offered_len; i += 2)
	{
		if (id == (uint16_t) (offered[i] << 8 | offered[i + 1]))
			return SUCCEED;
	}

	return FAIL;
}

/* a TLS 1.3 suite whose hash fits the key the PSK server callback hands over: SHA-256, as
 * every PSK of the library's own clients is */
static int fits_psk13(const SSL_CIPHER *cipher)
{
	const EVP_MD *md;

	/* only TLS 1.3 suites leave the key exchange open */
	return NID_kx_any == SSL_CIPHER_get_kx_nid(cipher) &&
	       NULL != (md = SSL_CIPHER_get_handshake_digest(cipher)) && NID_sha256 == EVP_MD_get_type(md);
}

static int fits_psk12(const SSL_CIPHER *cipher)
{
	return NID_kx_any != SSL_CIPHER_get_kx_nid(cipher) && NID_auth_psk == SSL_CIPHER_get_auth_nid(cipher);
}

/* the suites of the connection's list that the client offers and that fit, in the configured
 * order, joined by colons; NULL when there is none */
static char *offered_suites(SSL *ssl, int (*fits)(const SSL_CIPHER *))
{
	const unsigned char *offered;
	size_t offered_len = SSL_client_hello_get0_ciphers(ssl, &offered);
	STACK_OF(SSL_CIPHER) *ciphers = SSL_get_ciphers(ssl);
	char *suites = NULL;
	size_t alloc = 0, offset = 0;

	for (int i = 0; NULL != ciphers && i < sk_SSL_CIPHER_num(ciphers); i++)
	{
		const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(ciphers, i);

		if (0 == fits(cipher) ||
		    SUCCEED != offers_cipher(offered, offered_len, SSL_CIPHER_get_protocol_id(cipher)))
		{
			continue;
		}

		mvk_snprintf_alloc(&suites, &alloc, &offset, "%s%s", 0 == offset ? "" : ":",
		                   SSL_CIPHER_get_name(cipher));
	}

	return suites;
}

/* A client offering a PSK must be able to use it on the combined context, where the
 * configured order would otherwise hand it a certificate suite and then a demand for a
 * certificate it does not have.
 * TLS 1.3: the server picks the suite before it looks at the offered PSK and drops a PSK whose
 * hash does not fit; the library favours SHA-256 suites for it only in a context without a
 * certificate, so the combined context would choose its first suite, SHA-384 by default. When
 * the client offers a PSK and one of this context's SHA-256 suites, only those are left.
 * TLS 1.2: a client offers PSK suites only when it holds a key, but the configured list puts
 * certificate suites first. When it offers one of this context's PSK suites, only those are
 * left for a TLS 1.2 handshake.
 * Where nothing fits, the configured suites stay and the client may still show a
 * certificate. */
static int psk_suites_cb(SSL *ssl, int *alert, void *arg)
{
	const unsigned char *ext;
	size_t ext_len;
	char *suites;

	MVK_UNUSED(alert);
	MVK_UNUSED(arg);

	if (1 == SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &ext, &ext_len) &&
	    NULL != (suites = offered_suites(ssl, fits_psk13)))
	{
		/* the handshake goes on with the configured suites; its errors are its own */
		if (1 != SSL_set_ciphersuites(ssl, suites))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() cannot set TLS 1.3 ciphersuites \"%s\"", __func__, suites);
			ERR_clear_error();
		}

		mvk_free(suites);
	}

	if (NULL != (suites = offered_suites(ssl, fits_psk12)))
	{
		if (1 != SSL_set_cipher_list(ssl, suites))
		{
			mvk_log(LOG_LEVEL_DEBUG, "%s() cannot set TLS 1.2 ciphersuites \"%s\"", __func__, suites);
			ERR_clear_error();
		}

		mvk_free(suites);
	}

	return SSL_CLIENT_HELLO_SUCCESS;
}

static void setup_all_ctx(const mvk_config_tls_t *tls, unsigned char type)
{
	int ecdhe;

	common_ctx_setup(ctx_all, &ecdhe);

	if (0 != (type & (MVK_PROGRAM_TYPE_SERVER | MVK_PROGRAM_TYPE_PROXY_ACTIVE |
	                  MVK_PROGRAM_TYPE_PROXY_PASSIVE | MVK_PROGRAM_TYPE_AGENTD)))
	{
		SSL_CTX_set_psk_server_callback(ctx_all, mvk_psk_server_cb);
		SSL_CTX_set_client_hello_cb(ctx_all, psk_suites_cb, NULL);
	}

	if (NULL != tls->cipher_all13 && 1 != SSL_CTX_set_ciphersuites(ctx_all, tls->cipher_all13))
		init_fail("cannot set list of TLS 1.3 ciphersuites from \"TLSCipherAll13\" parameter:");

	if (NULL != tls->cipher_all)
	{
		if (1 != SSL_CTX_set_cipher_list(ctx_all, tls->cipher_all))
			init_fail("cannot set list of TLS 1.2 ciphersuites from \"TLSCipherAll\" parameter:");
	}
	else if (1 !=
	         SSL_CTX_set_cipher_list(ctx_all, SUCCEED == ecdhe ? TLS_ALL_ECDHE_DEFAULT : TLS_ALL_DEFAULT))
		init_fail("cannot set list of all ciphersuites:");

	mvk_log_ciphersuites("mvk_tls_init_child", "certificate and PSK", ctx_all);
}

static int load_crl(SSL_CTX *ctx, int number, const char *crl_file)
{
	X509_STORE *store = SSL_CTX_get_cert_store(ctx);
	X509_LOOKUP *lookup;
	int count;

	if (NULL == (lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file())))
	{
		init_fail("X509_STORE_add_lookup() #%d failed when loading CRL(s) from file \"%s\":", number,
		          crl_file);
	}

	if (1 > (count = X509_load_crl_file(lookup, crl_file, X509_FILETYPE_PEM)))
		init_fail("cannot load CRL(s) from file \"%s\":", crl_file);

	if (1 != X509_STORE_set_flags(store, TLS_CRL_FLAGS))
	{
		init_fail("X509_STORE_set_flags() #%d failed when loading CRL(s) from file \"%s\":", number,
		          crl_file);
	}

	return count;
}

static void load_certificates(const mvk_config_tls_t *tls)
{
	SSL_CTX *contexts[] = {ctx_cert, ctx_all};

	if (NULL != tls->ca_file)
	{
		for (SSL_CTX *ctx : contexts)
		{
			if (NULL != ctx && 1 != SSL_CTX_load_verify_locations(ctx, tls->ca_file, NULL))
				init_fail("cannot load CA certificate(s) from file \"%s\":", tls->ca_file);
		}

		mvk_log(LOG_LEVEL_DEBUG, "%s() loaded CA certificate(s) from file \"%s\"",
		        "mvk_tls_init_child", tls->ca_file);

		for (SSL_CTX *ctx : contexts)
		{
			if (NULL != ctx)
				SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
				                   NULL);
		}
	}

	if (NULL != tls->crl_file && NULL != ctx_cert)
	{
		int count = load_crl(ctx_cert, 1, tls->crl_file);

		if (NULL != ctx_all)
		{
			int count_all = load_crl(ctx_all, 2, tls->crl_file);

			if (count != count_all)
			{
				init_fail_plain(
				    "number of CRL(s) loaded from file \"%s\" does not match: %d and %d",
				    tls->crl_file, count, count_all);
			}
		}

		mvk_log(LOG_LEVEL_DEBUG, "%s() loaded %d CRL(s) from file \"%s\"", "mvk_tls_init_child",
		        count, tls->crl_file);
	}

	if (NULL != tls->cert_file)
	{
		for (SSL_CTX *ctx : contexts)
		{
			if (NULL != ctx && 1 != SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file))
				init_fail("cannot load certificate(s) from file \"%s\":", tls->cert_file);
		}

		mvk_log(LOG_LEVEL_DEBUG, "%s() loaded certificate(s) from file \"%s\"", "mvk_tls_init_child",
		        tls->cert_file);
	}

	if (NULL != tls->key_file)
	{
		for (SSL_CTX *ctx : contexts)
		{
			if (NULL != ctx &&
			    1 != SSL_CTX_use_PrivateKey_file(ctx, tls->key_file, SSL_FILETYPE_PEM))
				init_fail("cannot load private key from file \"%s\":", tls->key_file);
		}

		mvk_log(LOG_LEVEL_DEBUG, "%s() loaded private key from file \"%s\"", "mvk_tls_init_child",
		        tls->key_file);

		if (NULL != ctx_cert && 1 != SSL_CTX_check_private_key(ctx_cert))
			init_fail("certificate and private key do not match:");
	}
}

static SSL_CTX *new_ctx(void)
{
	SSL_CTX *ctx;

	if (NULL == (ctx = SSL_CTX_new(method)))
		init_fail("cannot initialize TLS method:");

	if (1 != SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION))
	{
		SSL_CTX_free(ctx);
		init_fail("cannot initialize TLS method:");
	}

	return ctx;
}

void mvk_tls_init_child(const mvk_config_tls_t *tls, mvk_get_program_type_func_t get_program_type,
                        mvk_find_psk_in_cache_func_t find_psk_in_cache)
{
	sigset_t mask, orig_mask;
	unsigned char type;

	mvk_log(LOG_LEVEL_DEBUG, "In %s()", __func__);

	mvk_get_program_type_cb = get_program_type;
	find_psk_in_cache_cb = find_psk_in_cache;
	type = mvk_tls_program_type();

	/* a signal arriving halfway would leave contexts that exit handlers cannot trust */
	sigemptyset(&mask);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGHUP);
	sigaddset(&mask, SIGUSR2);
	sigaddset(&mask, SIGQUIT);
	sigprocmask(SIG_BLOCK, &mask, &orig_mask);

	mvk_tls_library_init(MVK_TLS_INIT_PROCESS);

	if (1 != RAND_status())
	{
		mvk_log(LOG_LEVEL_CRIT, "cannot initialize PRNG");
		mvk_tls_free();
		exit(EXIT_FAILURE);
	}

	if (0 != (type & (MVK_PROGRAM_TYPE_SENDER | MVK_PROGRAM_TYPE_GET)))
		method = TLS_client_method();
	else
		method = TLS_method();

	if (NULL != tls->cert_file)
		ctx_cert = new_ctx();

	if (NULL != tls->psk_file || 0 != (type & (MVK_PROGRAM_TYPE_SERVER | MVK_PROGRAM_TYPE_PROXY_ACTIVE |
	                                           MVK_PROGRAM_TYPE_PROXY_PASSIVE)))
	{
		ctx_psk = new_ctx();
	}

	if (NULL != ctx_cert && NULL != ctx_psk)
		ctx_all = new_ctx();

	load_certificates(tls);

	if (NULL != tls->psk_file)
	{
		my_psk_identity = tls->psk_identity;
		my_psk_identity_len = strlen(tls->psk_identity);
		mvk_check_psk_identity_len(my_psk_identity_len);
		mvk_log(LOG_LEVEL_DEBUG, "%s() loaded PSK identity \"%s\"", __func__, tls->psk_identity);

		mvk_read_psk_file(tls->psk_file, &my_psk, &my_psk_len);
		mvk_log(LOG_LEVEL_DEBUG, "%s() loaded PSK from file \"%s\"", __func__, tls->psk_file);
	}

	if (NULL != ctx_psk &&
	    0 != (type & (MVK_PROGRAM_TYPE_AGENTD | MVK_PROGRAM_TYPE_SENDER | MVK_PROGRAM_TYPE_GET)))
	{
		psk_identity_for_cb = my_psk_identity;
		psk_identity_len_for_cb = my_psk_identity_len;
		psk_for_cb = my_psk;
		psk_len_for_cb = my_psk_len;
	}

	if (NULL != ctx_cert)
		setup_cert_ctx(tls);

	if (NULL != ctx_psk)
		setup_psk_ctx(tls, type);

	if (NULL != ctx_all)
		setup_all_ctx(tls, type);

	if (NULL == ctx_psk)
	{
		if (NULL != tls->cipher_psk13)
		{
			init_fail_plain(
			    "parameter \"TLSCipherPSK13\" cannot be applied: the list of PSK ciphersuites "
			    "is not used");
		}

		if (NULL != tls->cipher_psk)
		{
			init_fail_plain(
			    "parameter \"TLSCipherPSK\" cannot be applied: the list of PSK ciphersuites is "
			    "not used");
		}
	}

	if (NULL == ctx_all)
	{
		if (NULL != tls->cipher_all13)
		{
			init_fail_plain(
			    "parameter \"TLSCipherAll13\" cannot be applied: the combined list of "
			    "certificate and PSK ciphersuites is not used. Most likely parameters "
			    "\"TLSCipherCert13\" and/or \"TLSCipherPSK13\" are sufficient");
		}

		if (NULL != tls->cipher_all)
		{
			init_fail_plain(
			    "parameter \"TLSCipherAll\" cannot be applied: the combined list of "
			    "certificate and PSK ciphersuites is not used. Most likely parameters "
			    "\"TLSCipherCert\" and/or \"TLSCipherPSK\" are sufficient");
		}
	}

	sigprocmask(SIG_SETMASK, &orig_mask, NULL);
	mvk_log(LOG_LEVEL_DEBUG, "End of %s()", __func__);
}
