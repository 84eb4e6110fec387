/* Peer certificate checks of established TLS connections: name texts of issuers and
 * subjects, the required issuer and subject on both sides, connection attributes for
 * modules. Nothing here runs a handshake or reads a file. */
#ifndef MVK_COMMS_TLS_CERT_H
#define MVK_COMMS_TLS_CERT_H

#include "comms/socket.h"

/* a certificate name text has at most 4096 characters */
#define MVK_TLS_NAME_BUF_LEN 4097

#ifdef __cplusplus
extern "C"
{
#endif

	typedef struct
	{
		unsigned int connection_type;
		const char *psk_identity;
		size_t psk_identity_len;
		char issuer[MVK_TLS_NAME_BUF_LEN];
		char subject[MVK_TLS_NAME_BUF_LEN];
	} mvk_tls_conn_attr_t;

	/* accepting side: the listener drops the connection on FAIL; issuer and subject may
	 * be null */
	int mvk_check_server_issuer_subject(mvk_socket_t *s, const char *issuer, const char *subject,
	                                    char **error);

	int mvk_tls_get_attr_cert(const mvk_socket_t *s, mvk_tls_conn_attr_t *attr);
	int mvk_tls_get_attr_psk(const mvk_socket_t *s, mvk_tls_conn_attr_t *attr);
	int mvk_tls_get_attr(const mvk_socket_t *s, mvk_tls_conn_attr_t *attr, char **error);
	/* on FAIL message points to a constant text */
	int mvk_tls_validate_attr(const mvk_tls_conn_attr_t *attr, const char *issuer, const char *subject,
	                          const char *psk_identity, const char **message);
	unsigned int mvk_tls_get_psk_usage(void);

	/* used by the session code: the connecting side's check after the library verified
	 * the chain, and the debug lines about the peer certificate */
	int mvk_verify_issuer_subject(const mvk_tls_context_t *tls, const char *issuer, const char *subject,
	                              char **error);
	void mvk_log_peer_cert(const char *function_name, const mvk_tls_context_t *tls);

#ifdef __cplusplus
}
#endif

#endif
