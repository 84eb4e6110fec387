/* The TLS settings record of one program, their consistency check with the messages in
 * the user's own naming of each setting, and the TLS library lines of -V output.
 * Nothing here reads a file or builds TLS state. */
#ifndef MVK_COMMS_TLS_CONFIG_H
#define MVK_COMMS_TLS_CONFIG_H

#include <stddef.h>

/* the longest identity the size check accepts when an identity is loaded */
#define MVK_PSK_IDENTITY_MAX_LEN 512
/* the longest identity a handshake can carry: the library hands the PSK client callback
 * a buffer of 256 bytes that must hold the identity and its terminator */
#define MVK_PSK_IDENTITY_TLS_MAX_LEN 255

/* name kinds of a setting */
#define MVK_TLS_NAME_KEY 0
#define MVK_TLS_NAME_OPTION 1

#ifdef __cplusplus
extern "C"
{
#endif

	typedef unsigned char (*mvk_get_program_type_func_t)(void);

	typedef struct
	{
		unsigned int connect_mode;
		unsigned int accept_modes;
		char *connect;
		char *accept;
		char *ca_file;
		char *crl_file;
		char *server_cert_issuer;
		char *server_cert_subject;
		char *cert_file;
		char *key_file;
		char *psk_identity;
		char *psk_file;
		char *cipher_cert13;
		char *cipher_cert;
		char *cipher_psk13;
		char *cipher_psk;
		char *cipher_all13;
		char *cipher_all;
		char *cipher_cmd13;
		char *cipher_cmd;
	} mvk_config_tls_t;

	mvk_config_tls_t *mvk_config_tls_new(void);
	void mvk_config_tls_free(mvk_config_tls_t *tls);

	/* returns only when the settings are consistent; every inconsistency logs one critical
	 * line and ends the process with status 1 */
	void mvk_tls_validate_config(mvk_config_tls_t *tls, int active_enabled, int passive_enabled,
	                             mvk_get_program_type_func_t get_program_type);

	/* field is the address of one of the text fields of tls */
	const char *mvk_tls_parameter_name(int kind, char **field, const mvk_config_tls_t *tls);

	void mvk_check_psk_identity_len(size_t len);

	void mvk_tls_version(void);

#ifdef __cplusplus
}
#endif

#endif
