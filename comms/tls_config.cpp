#include "comms/tls_config.h"

#include "common/common.h"
#include "common/utf8.h"
#include "comms/socket.h"
#include "comms/tls_context.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <stdio.h>
#include <string.h>

static mvk_get_program_type_func_t mvk_get_program_type_cb = NULL;

/* validation error kinds */
#define TLS_ERR_INVALID_VALUE 0
#define TLS_ERR_MISSING_SETTING 1
#define TLS_ERR_MISSING_FILE 2
#define TLS_ERR_NOT_UTF8 3
#define TLS_ERR_TOO_LONG 4

struct tls_parameter
{
	size_t offset;
	const char *key;
	const char *option_get;
	const char *option;
};

#define TLS_FIELD(field) offsetof(mvk_config_tls_t, field)

/* settings without an option, or without a key, carry their one name in both columns */
static constexpr tls_parameter tls_parameters[] = {
    {TLS_FIELD(connect), "TLSConnect", "--tls-connect", "--tls-connect"},
    {TLS_FIELD(accept), "TLSAccept", "TLSAccept", "TLSAccept"},
    {TLS_FIELD(ca_file), "TLSCAFile", "--tls-ca-file", "--tls-ca-file"},
    {TLS_FIELD(crl_file), "TLSCRLFile", "--tls-crl-file", "--tls-crl-file"},
    {TLS_FIELD(server_cert_issuer), "TLSServerCertIssuer", "--tls-agent-cert-issuer",
     "--tls-server-cert-issuer"},
    {TLS_FIELD(server_cert_subject), "TLSServerCertSubject", "--tls-agent-cert-subject",
     "--tls-server-cert-subject"},
    {TLS_FIELD(cert_file), "TLSCertFile", "--tls-cert-file", "--tls-cert-file"},
    {TLS_FIELD(key_file), "TLSKeyFile", "--tls-key-file", "--tls-key-file"},
    {TLS_FIELD(psk_identity), "TLSPSKIdentity", "--tls-psk-identity", "--tls-psk-identity"},
    {TLS_FIELD(psk_file), "TLSPSKFile", "--tls-psk-file", "--tls-psk-file"},
    {TLS_FIELD(cipher_cert13), "TLSCipherCert13", "TLSCipherCert13", "TLSCipherCert13"},
    {TLS_FIELD(cipher_cert), "TLSCipherCert", "TLSCipherCert", "TLSCipherCert"},
    {TLS_FIELD(cipher_psk13), "TLSCipherPSK13", "TLSCipherPSK13", "TLSCipherPSK13"},
    {TLS_FIELD(cipher_psk), "TLSCipherPSK", "TLSCipherPSK", "TLSCipherPSK"},
    {TLS_FIELD(cipher_all13), "TLSCipherAll13", "TLSCipherAll13", "TLSCipherAll13"},
    {TLS_FIELD(cipher_all), "TLSCipherAll", "TLSCipherAll", "TLSCipherAll"},
    {TLS_FIELD(cipher_cmd13), "--tls-cipher13", "--tls-cipher13", "--tls-cipher13"},
    {TLS_FIELD(cipher_cmd), "--tls-cipher", "--tls-cipher", "--tls-cipher"},
};

static unsigned char program_type(void)
{
	return NULL != mvk_get_program_type_cb ? mvk_get_program_type_cb() : 0;
}

static void internal_error_exit(void)
{
	THIS_SHOULD_NEVER_HAPPEN;
	mvk_tls_free();
	exit(EXIT_FAILURE);
}

static void fatal_exit(void)
{
	mvk_tls_free();
	exit(EXIT_FAILURE);
}

mvk_config_tls_t *mvk_config_tls_new(void)
{
	mvk_config_tls_t *tls = (mvk_config_tls_t *) mvk_calloc(NULL, 1, sizeof(mvk_config_tls_t));

	tls->connect_mode = 1;
	tls->accept_modes = 1;

	return tls;
}

void mvk_config_tls_free(mvk_config_tls_t *tls)
{
	if (NULL == tls)
		return;

	for (const tls_parameter &parameter : tls_parameters)
	{
		char **field = (char **) ((char *) tls + parameter.offset);

		mvk_free(*field);
	}

	mvk_free(tls);
}

const char *mvk_tls_parameter_name(int kind, char **field, const mvk_config_tls_t *tls)
{
	for (const tls_parameter &parameter : tls_parameters)
	{
		if ((const char *) field != (const char *) tls + parameter.offset)
			continue;

		if (MVK_TLS_NAME_KEY == kind)
			return parameter.key;

		return 0 != (program_type() & MVK_PROGRAM_TYPE_GET) ? parameter.option_get : parameter.option;
	}

	internal_error_exit();

	return NULL;
}

static int is_sender(void)
{
	return 0 != (program_type() & MVK_PROGRAM_TYPE_SENDER);
}

/* the one name the agent and the get program use for a setting */
static const char *own_name(char **field, const mvk_config_tls_t *tls)
{
	int kind = 0 != (program_type() & MVK_PROGRAM_TYPE_GET) ? MVK_TLS_NAME_OPTION : MVK_TLS_NAME_KEY;

	return mvk_tls_parameter_name(kind, field, tls);
}

static void mvk_tls_parameter_not_empty(char **field, const mvk_config_tls_t *tls)
{
	const char *value = *field;

	if (NULL == value || '\0' != value[strspn(value, " \t\n\v\f\r")])
		return;

	if (is_sender())
	{
		const char *key = mvk_tls_parameter_name(MVK_TLS_NAME_KEY, field, tls);
		const char *option = mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, field, tls);

		if (0 != strcmp(key, option))
		{
			mvk_log(LOG_LEVEL_CRIT,
			        "configuration parameter \"%s\" or \"%s\" is defined but empty", key, option);
		}
		else
			mvk_log(LOG_LEVEL_CRIT, "configuration parameter \"%s\" is defined but empty", key);
	}
	else
		mvk_log(LOG_LEVEL_CRIT, "configuration parameter \"%s\" is defined but empty",
		        own_name(field, tls));

	fatal_exit();
}

[[noreturn]] static void mvk_tls_validation_error(int kind, char **first, char **second,
                                                  const mvk_config_tls_t *tls)
{
	if (is_sender())
	{
		const char *key1 = mvk_tls_parameter_name(MVK_TLS_NAME_KEY, first, tls);
		const char *opt1 = mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, first, tls);

		switch (kind)
		{
		case TLS_ERR_INVALID_VALUE:
			mvk_log(LOG_LEVEL_CRIT, "invalid value of \"%s\" or \"%s\" parameter", key1, opt1);
			break;
		case TLS_ERR_MISSING_SETTING:
			mvk_log(LOG_LEVEL_CRIT,
			        "parameter \"%s\" or \"%s\" is defined, but neither \"%s\" nor \"%s\" is "
			        "defined",
			        key1, opt1, mvk_tls_parameter_name(MVK_TLS_NAME_KEY, second, tls),
			        mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, second, tls));
			break;
		case TLS_ERR_MISSING_FILE:
			mvk_log(LOG_LEVEL_CRIT,
			        "parameter \"%s\" or \"%s\" value requires \"%s\" or \"%s\", but neither of "
			        "them is defined",
			        key1, opt1, mvk_tls_parameter_name(MVK_TLS_NAME_KEY, second, tls),
			        mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, second, tls));
			break;
		case TLS_ERR_NOT_UTF8:
			mvk_log(LOG_LEVEL_CRIT,
			        "parameter \"%s\" or \"%s\" value is not a valid UTF-8 string", key1, opt1);
			break;
		case TLS_ERR_TOO_LONG:
			mvk_log(LOG_LEVEL_CRIT,
			        "parameter \"%s\" or \"%s\" value is longer than %d bytes, the longest PSK "
			        "identity a TLS handshake can carry",
			        key1, opt1, MVK_PSK_IDENTITY_TLS_MAX_LEN);
			break;
		default:
			internal_error_exit();
		}
	}
	else
	{
		const char *name1 = own_name(first, tls);

		switch (kind)
		{
		case TLS_ERR_INVALID_VALUE:
			mvk_log(LOG_LEVEL_CRIT, "invalid value of \"%s\" parameter", name1);
			break;
		case TLS_ERR_MISSING_SETTING:
			mvk_log(LOG_LEVEL_CRIT, "parameter \"%s\" is defined, but \"%s\" is not defined",
			        name1, own_name(second, tls));
			break;
		case TLS_ERR_MISSING_FILE:
			mvk_log(LOG_LEVEL_CRIT,
			        "parameter \"%s\" value requires \"%s\", but it is not defined", name1,
			        own_name(second, tls));
			break;
		case TLS_ERR_NOT_UTF8:
			mvk_log(LOG_LEVEL_CRIT, "parameter \"%s\" value is not a valid UTF-8 string", name1);
			break;
		case TLS_ERR_TOO_LONG:
			mvk_log(LOG_LEVEL_CRIT,
			        "parameter \"%s\" value is longer than %d bytes, the longest PSK identity a "
			        "TLS handshake can carry",
			        name1, MVK_PSK_IDENTITY_TLS_MAX_LEN);
			break;
		default:
			internal_error_exit();
		}
	}

	fatal_exit();
	exit(EXIT_FAILURE);
}

/* the missing-context error: a cipher list given where no context would use it */
[[noreturn]] static void mvk_tls_validation_error2(int kind, char **first, char **second, char **third,
                                                   const mvk_config_tls_t *tls)
{
	unsigned char type = program_type();

	if (TLS_ERR_MISSING_SETTING != kind)
		internal_error_exit();

	if (0 != (type & MVK_PROGRAM_TYPE_SENDER))
	{
		mvk_log(
		    LOG_LEVEL_CRIT,
		    "parameter \"%s\" is defined, but neither \"%s\", nor \"%s\", nor \"%s\", nor \"%s\" is "
		    "defined",
		    mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, first, tls),
		    mvk_tls_parameter_name(MVK_TLS_NAME_KEY, second, tls),
		    mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, second, tls),
		    mvk_tls_parameter_name(MVK_TLS_NAME_KEY, third, tls),
		    mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, third, tls));
	}
	else if (0 != (type & (MVK_PROGRAM_TYPE_AGENTD | MVK_PROGRAM_TYPE_GET)))
	{
		mvk_log(LOG_LEVEL_CRIT,
		        "parameter \"%s\" is defined, but neither \"%s\" nor \"%s\" is defined",
		        own_name(first, tls), own_name(second, tls), own_name(third, tls));
	}

	fatal_exit();
	exit(EXIT_FAILURE);
}

struct tls_mode
{
	const char *name;
	unsigned int bit;
};

static constexpr tls_mode tls_modes[] = {
    {"unencrypted", MVK_TCP_SEC_UNENCRYPTED},
    {"cert", MVK_TCP_SEC_TLS_CERT},
    {"psk", MVK_TCP_SEC_TLS_PSK},
};

static unsigned int mode_bit(const char *text, size_t len)
{
	for (const tls_mode &mode : tls_modes)
	{
		if (strlen(mode.name) == len && 0 == memcmp(mode.name, text, len))
			return mode.bit;
	}

	return 0;
}

static unsigned int parse_accept(const char *text)
{
	unsigned int modes = 0;

	for (;;)
	{
		const char *comma = strchr(text, ',');
		size_t len = NULL != comma ? (size_t) (comma - text) : strlen(text);
		unsigned int bit = mode_bit(text, len);

		if (0 == bit)
			return 0;

		modes |= bit;

		if (NULL == comma)
			return modes;

		text = comma + 1;
	}
}

/* the four checks shared by outgoing and incoming connections */
static void check_direction(mvk_config_tls_t *tls, char **mode_field, unsigned int modes)
{
	if (NULL != tls->cert_file && NULL == *mode_field)
		mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, &tls->cert_file, mode_field, tls);

	if (NULL != tls->psk_file && NULL == *mode_field)
		mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, &tls->psk_file, mode_field, tls);

	if (0 != (modes & MVK_TCP_SEC_TLS_CERT) && NULL == tls->cert_file)
		mvk_tls_validation_error(TLS_ERR_MISSING_FILE, mode_field, &tls->cert_file, tls);

	if (0 != (modes & MVK_TCP_SEC_TLS_PSK) && NULL == tls->psk_file)
		mvk_tls_validation_error(TLS_ERR_MISSING_FILE, mode_field, &tls->psk_file, tls);
}

struct tls_dependency
{
	size_t given;
	size_t required;
};

static constexpr tls_dependency tls_dependencies[] = {
    {TLS_FIELD(cert_file), TLS_FIELD(key_file)},
    {TLS_FIELD(key_file), TLS_FIELD(cert_file)},
    {TLS_FIELD(cert_file), TLS_FIELD(ca_file)},
    {TLS_FIELD(ca_file), TLS_FIELD(cert_file)},
    {TLS_FIELD(crl_file), TLS_FIELD(cert_file)},
    {TLS_FIELD(server_cert_issuer), TLS_FIELD(cert_file)},
    {TLS_FIELD(server_cert_subject), TLS_FIELD(cert_file)},
    {TLS_FIELD(psk_file), TLS_FIELD(psk_identity)},
    {TLS_FIELD(psk_identity), TLS_FIELD(psk_file)},
};

static constexpr size_t tls_blank_check_order[] = {
    TLS_FIELD(connect),
    TLS_FIELD(accept),
    TLS_FIELD(ca_file),
    TLS_FIELD(crl_file),
    TLS_FIELD(server_cert_issuer),
    TLS_FIELD(server_cert_subject),
    TLS_FIELD(cert_file),
    TLS_FIELD(key_file),
    TLS_FIELD(psk_identity),
    TLS_FIELD(psk_file),
    TLS_FIELD(cipher_cert13),
    TLS_FIELD(cipher_psk13),
    TLS_FIELD(cipher_all13),
    TLS_FIELD(cipher_cmd13),
    TLS_FIELD(cipher_cert),
    TLS_FIELD(cipher_psk),
    TLS_FIELD(cipher_all),
    TLS_FIELD(cipher_cmd),
};

static char **field_at(mvk_config_tls_t *tls, size_t offset)
{
	return (char **) ((char *) tls + offset);
}

void mvk_tls_validate_config(mvk_config_tls_t *tls, int active_enabled, int passive_enabled,
                             mvk_get_program_type_func_t get_program_type)
{
	unsigned char type;

	mvk_get_program_type_cb = get_program_type;
	type = program_type();

	for (size_t offset : tls_blank_check_order)
		mvk_tls_parameter_not_empty(field_at(tls, offset), tls);

	if (NULL != tls->connect)
	{
		/* connect takes exactly one mode */
		if (0 == (tls->connect_mode = mode_bit(tls->connect, strlen(tls->connect))))
			mvk_tls_validation_error(TLS_ERR_INVALID_VALUE, &tls->connect, NULL, tls);
	}

	if (NULL != tls->accept && 0 == (tls->accept_modes = parse_accept(tls->accept)))
		mvk_tls_validation_error(TLS_ERR_INVALID_VALUE, &tls->accept, NULL, tls);

	for (const tls_dependency &dependency : tls_dependencies)
	{
		char **given = field_at(tls, dependency.given);
		char **required = field_at(tls, dependency.required);

		if (NULL != *given && NULL == *required)
			mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, given, required, tls);
	}

	if (NULL != tls->psk_identity)
	{
		if (SUCCEED != mvk_is_utf8(tls->psk_identity))
			mvk_tls_validation_error(TLS_ERR_NOT_UTF8, &tls->psk_identity, NULL, tls);

		/* an identity the library would silently refuse to send is a configuration error,
		 * not a handshake that fails on every connection */
		if (MVK_PSK_IDENTITY_TLS_MAX_LEN < strlen(tls->psk_identity))
			mvk_tls_validation_error(TLS_ERR_TOO_LONG, &tls->psk_identity, NULL, tls);
	}

	if ((0 != (type & MVK_PROGRAM_TYPE_AGENTD) && 0 != active_enabled) ||
	    0 != (type & (MVK_PROGRAM_TYPE_PROXY_ACTIVE | MVK_PROGRAM_TYPE_SENDER | MVK_PROGRAM_TYPE_GET)))
	{
		check_direction(tls, &tls->connect, tls->connect_mode);
	}

	if ((0 != (type & MVK_PROGRAM_TYPE_AGENTD) && 0 != passive_enabled) ||
	    0 != (type & MVK_PROGRAM_TYPE_PROXY_PASSIVE))
	{
		check_direction(tls, &tls->accept, tls->accept_modes);
	}

	if (NULL != tls->cipher_cert13 && NULL == tls->cert_file)
		mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, &tls->cipher_cert13, &tls->cert_file, tls);

	if (NULL != tls->cipher_cert && NULL == tls->cert_file)
		mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, &tls->cipher_cert, &tls->cert_file, tls);

	if (0 != (type & (MVK_PROGRAM_TYPE_AGENTD | MVK_PROGRAM_TYPE_SENDER | MVK_PROGRAM_TYPE_GET)))
	{
		if (NULL != tls->cipher_psk13 && NULL == tls->psk_identity)
			mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, &tls->cipher_psk13,
			                         &tls->psk_identity, tls);

		if (NULL != tls->cipher_psk && NULL == tls->psk_identity)
			mvk_tls_validation_error(TLS_ERR_MISSING_SETTING, &tls->cipher_psk,
			                         &tls->psk_identity, tls);
	}

	if (NULL == tls->cert_file && NULL == tls->psk_identity)
	{
		char **ciphers[2] = {NULL, NULL};

		if (0 != (type & MVK_PROGRAM_TYPE_AGENTD))
		{
			ciphers[0] = &tls->cipher_all13;
			ciphers[1] = &tls->cipher_all;
		}
		else if (0 != (type & (MVK_PROGRAM_TYPE_SENDER | MVK_PROGRAM_TYPE_GET)))
		{
			ciphers[0] = &tls->cipher_cmd13;
			ciphers[1] = &tls->cipher_cmd;
		}

		for (char **cipher : ciphers)
		{
			if (NULL != cipher && NULL != *cipher)
			{
				mvk_tls_validation_error2(TLS_ERR_MISSING_SETTING, cipher, &tls->cert_file,
				                          &tls->psk_identity, tls);
			}
		}
	}
}

void mvk_check_psk_identity_len(size_t len)
{
	if (MVK_PSK_IDENTITY_MAX_LEN >= len)
		return;

	mvk_log(LOG_LEVEL_CRIT, "PSK identity length %llu exceeds the maximum length of %d bytes.",
	        (unsigned long long) len, MVK_PSK_IDENTITY_MAX_LEN);
	fatal_exit();
}

void mvk_tls_version(void)
{
	printf("This product includes software developed by the OpenSSL Project\n");
	printf("for use in the OpenSSL Toolkit (http://www.openssl.org/).\n");
	printf("OpenSSL running with: %s\n", OpenSSL_version(OPENSSL_VERSION));
	printf("OpenSSL compiled with: %s\n", OPENSSL_VERSION_TEXT);
	printf("OpenSSL download location: https://github.com/openssl/openssl\n");
	printf("OpenSSL supplier: OpenSSL Project\n");
	printf("OpenSSL license ID: Apache-2.0\n");
}
