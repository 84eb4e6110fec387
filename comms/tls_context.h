/* The TLS library's initialisation and clean-up and the TLS state of one process: the
 * certificate, PSK and combined contexts, the PSK callbacks, the last alert text and
 * the error-queue texts. Nothing here runs a handshake on a socket. */
#ifndef MVK_COMMS_TLS_CONTEXT_H
#define MVK_COMMS_TLS_CONTEXT_H

#include "comms/tls_config.h"

#include <openssl/ssl.h>

#define MVK_TLS_INFO_BUF_LEN 256
/* the longest identity a PSK handshake carries, and its terminator */
#define MVK_TLS_PSK_ID_BUF_LEN (PSK_MAX_IDENTITY_LEN + 1)
#define MVK_TLS_PSK_MAX_BYTES 256

/* who initialised the library in this process */
#define MVK_TLS_INIT_NONE 0
#define MVK_TLS_INIT_PROCESS 1
#define MVK_TLS_INIT_PARENT 2

/* bits of the PSK usage of the last accepted PSK connection */
#define MVK_PSK_FOR_HOST 0x01
#define MVK_PSK_FOR_AUTOREG 0x02
#define MVK_PSK_FOR_PROXY 0x04

#ifdef __cplusplus
extern "C"
{
#endif

	/* looks up an identity in a server's or proxy's cache; none in the three programs */
	typedef int (*mvk_find_psk_in_cache_func_t)(const unsigned char *identity, unsigned char *psk_hex,
	                                            unsigned int *psk_usage);

	void mvk_tls_init_parent(mvk_get_program_type_func_t get_program_type);
	/* returns only with the state built; every failure ends the process with status 1 */
	void mvk_tls_init_child(const mvk_config_tls_t *tls, mvk_get_program_type_func_t get_program_type,
	                        mvk_find_psk_in_cache_func_t find_psk_in_cache);
	void mvk_tls_free(void);
	void mvk_tls_library_deinit(int status);

	void mvk_tls_error_msg(char **error, size_t *error_alloc, size_t *error_offset);
	int openssl_get_error(SSL *ssl, int result, const char *function_name, size_t *error_alloc,
	                      size_t *error_offset, char **error);

	void mvk_openssl_info_cb(const SSL *ssl, int where, int ret);
	unsigned int mvk_psk_client_cb(SSL *ssl, const char *hint, char *identity,
	                               unsigned int max_identity_len, unsigned char *psk,
	                               unsigned int max_psk_len);
	unsigned int mvk_psk_server_cb(SSL *ssl, const char *identity, unsigned char *psk,
	                               unsigned int max_psk_len);
	void mvk_psk_warn_misconfig(const char *psk_identity);

	unsigned char mvk_tls_program_type(void);

#ifdef __cplusplus
}

/* The per-process state the session code shares; each process is single-threaded and
 * owns its copy after fork. */
extern thread_local SSL_CTX *ctx_cert;
extern thread_local SSL_CTX *ctx_psk;
extern thread_local SSL_CTX *ctx_all;
extern thread_local const char *my_psk_identity;
extern thread_local size_t my_psk_identity_len;
extern thread_local const char *psk_identity_for_cb;
extern thread_local size_t psk_identity_len_for_cb;
extern thread_local const unsigned char *psk_for_cb;
extern thread_local size_t psk_len_for_cb;
extern thread_local int incoming_connection_has_psk;
extern thread_local char incoming_connection_psk_id[MVK_TLS_PSK_ID_BUF_LEN];
extern thread_local char info_buf[MVK_TLS_INFO_BUF_LEN];
extern unsigned int psk_usage;
#endif

#endif
