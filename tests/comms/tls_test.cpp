/* the status codes SUCCEED and FAIL must not be replaced by the test macros */
#define GTEST_DONT_DEFINE_SUCCEED 1
#define GTEST_DONT_DEFINE_FAIL 1
#include "comms/tls.h"

#include "common/common.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "comms/tls_cert.h"
#include "comms/tls_config.h"
#include "comms/tls_context.h"
#include "tests/support/clock_script.h"
#include "tests/support/socket_pair.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
using mvk_test::child_outcome;
using mvk_test::peer;

#define PSK_IDENTITY "movrik-id"

unsigned char sender_type()
{
	return MVK_PROGRAM_TYPE_SENDER;
}

unsigned char agent_type()
{
	return MVK_PROGRAM_TYPE_AGENTD;
}

/* the settings of one program, as paths relative to the fixture directory */
struct settings
{
	const char *connect = NULL;
	const char *accept = NULL;
	const char *ca = NULL;
	const char *crl = NULL;
	const char *cert = NULL;
	const char *key = NULL;
	const char *psk_identity = NULL;
	const char *psk_file = NULL;
	const char *issuer = NULL;
	const char *subject = NULL;
	const char *cipher_psk = NULL;
	const char *cipher_cmd = NULL;
};

settings psk_client()
{
	settings s;

	s.connect = "psk";
	s.psk_identity = PSK_IDENTITY;
	s.psk_file = "psk.key";
	return s;
}

settings cert_client(const char *cert = "client")
{
	static std::string crt, key;
	settings s;

	crt = std::string(cert) + ".crt";
	key = std::string(cert) + ".key";
	s.connect = "cert";
	s.ca = "ca.crt";
	s.cert = crt.c_str();
	s.key = key.c_str();
	return s;
}

class tls_session : public mvk_test::tls_fixture_suite
{
      public:
	void SetUp() override
	{
		tls_fixture_suite::SetUp();
		signal(SIGPIPE, SIG_IGN);
	}

	static char *path_of(const char *name)
	{
		return NULL != name ? mvk_strdup(NULL, (dir + "/" + name).c_str()) : NULL;
	}

	static mvk_config_tls_t *load(const settings &st, int passive, mvk_get_program_type_func_t type)
	{
		mvk_config_tls_t *tls = mvk_config_tls_new();

		tls->connect = NULL != st.connect ? mvk_strdup(NULL, st.connect) : NULL;
		tls->accept = NULL != st.accept ? mvk_strdup(NULL, st.accept) : NULL;
		tls->ca_file = path_of(st.ca);
		tls->crl_file = path_of(st.crl);
		tls->cert_file = path_of(st.cert);
		tls->key_file = path_of(st.key);
		tls->psk_file = path_of(st.psk_file);
		tls->psk_identity = NULL != st.psk_identity ? mvk_strdup(NULL, st.psk_identity) : NULL;
		tls->server_cert_issuer = NULL != st.issuer ? mvk_strdup(NULL, st.issuer) : NULL;
		tls->server_cert_subject = NULL != st.subject ? mvk_strdup(NULL, st.subject) : NULL;
		tls->cipher_psk = NULL != st.cipher_psk ? mvk_strdup(NULL, st.cipher_psk) : NULL;
		tls->cipher_cmd = NULL != st.cipher_cmd ? mvk_strdup(NULL, st.cipher_cmd) : NULL;
		mvk_tls_validate_config(tls, 0, passive, type);
		mvk_tls_init_child(tls, type, NULL);

		return tls;
	}

	/* our client against a peer server: "OK <type> <reply>" or "FAIL <socket error>" */
	static child_outcome client_exchange(const settings &st, unsigned short port)
	{
		return mvk_test::run_forked(
		    [&]()
		    {
			    mvk_config_tls_t *tls = load(st, 0, sender_type);
			    mvk_socket_t s;
			    const char *arg1 =
			        2 == tls->connect_mode ? tls->psk_identity : tls->server_cert_issuer;
			    const char *arg2 = 2 == tls->connect_mode ? NULL : tls->server_cert_subject;
			    char reply[256];
			    ssize_t n;

			    if (SUCCEED != mvk_tcp_connect(&s, NULL, "127.0.0.1", port, 5, tls->connect_mode,
			                                   arg1, arg2))
			    {
				    mvk_test::child_result(std::string("FAIL ") + mvk_socket_strerror());
				    return;
			    }

			    if (6 != mvk_tcp_write(&s, "hello\n", 6, NULL))
			    {
				    mvk_test::child_result(std::string("FAIL write ") +
				                           mvk_socket_strerror());
				    return;
			    }

			    n = mvk_tcp_read(&s, reply, sizeof(reply) - 1, NULL);
			    reply[0 < n ? n : 0] = '\0';
			    reply[strcspn(reply, "\r\n")] = '\0';
			    mvk_test::child_result("OK " + std::to_string(s.connection_type) + " " + reply);
			    mvk_tcp_close(&s);
		    });
	}

	/* a peer client against our listener: "OK <type> <line> <identity>" or "FAIL <error>";
	 * the identity is the one kept for the connection, empty unless the PSK was used */
	static child_outcome server_exchange(const settings &st, const std::vector<std::string> &client,
	                                     std::string *client_output = nullptr, unsigned short port = 0)
	{
		mvk_socket_t listener;
		peer p;

		if (0 == port)
			port = mvk_test::free_port();

		if (SUCCEED != mvk_tcp_listen(&listener, "127.0.0.1", port, 5, 16))
		{
			ADD_FAILURE() << "cannot listen: " << mvk_socket_strerror();
			return child_outcome();
		}

		std::vector<std::string> argv;

		for (std::string arg : client)
		{
			size_t at = arg.find("PORT");

			if (std::string::npos != at)
				arg.replace(at, 4, std::to_string(port));

			argv.push_back(arg);
		}

		child_outcome outcome = mvk_test::run_forked(
		    [&]()
		    {
			    mvk_config_tls_t *tls = load(st, 1, agent_type);
			    const char *line;
			    char *error = NULL;
			    int rc = mvk_tcp_accept(&listener, tls->accept_modes, 10);

			    if (SUCCEED != rc)
			    {
				    mvk_test::child_result(std::string("FAIL ") + mvk_socket_strerror());
				    return;
			    }

			    if (4 == listener.connection_type &&
			        SUCCEED != mvk_check_server_issuer_subject(&listener, tls->server_cert_issuer,
			                                                   tls->server_cert_subject, &error))
			    {
				    mvk_test::child_result(std::string("FAIL ") + error);
				    mvk_tcp_unaccept(&listener);
				    return;
			    }

			    line = mvk_tcp_recv_line(&listener);
			    mvk_tcp_write(&listener, "reply\n", 6, NULL);
			    mvk_test::child_result("OK " + std::to_string(listener.connection_type) + " " +
			                           (NULL != line ? line : "(none)") + " " +
			                           incoming_connection_psk_id);
			    mvk_tcp_unaccept(&listener);
		    },
		    LOG_LEVEL_WARNING,
		    [&]()
		    {
			    if (!argv.empty())
				    p = mvk_test::peer_start(argv, dir, "client", "hello\n", 3);
		    });

		if (!argv.empty())
		{
			mvk_test::peer_stop(p, 10);

			if (nullptr != client_output)
				*client_output = mvk_test::read_file(p.out_path);
		}

		mvk_tcp_unlisten(&listener);

		return outcome;
	}
};

/* ---- peer command lines ---- */

std::vector<std::string> s_server(unsigned short port, const char *version, std::vector<std::string> more)
{
	std::vector<std::string> argv = {
	    "openssl",  "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
	    "-naccept", "1",        "-rev",    version};

	argv.insert(argv.end(), more.begin(), more.end());
	return argv;
}

std::vector<std::string> gnutls_priority(const char *version, bool psk)
{
	std::string priority = std::string("NORMAL:-VERS-ALL:+VERS-") + version;

	if (psk)
		priority += ":+ECDHE-PSK:+PSK";

	return {"--priority", priority};
}

const char *const tls_versions[][2] = {{"-tls1_2", "TLS1.2"}, {"-tls1_3", "TLS1.3"}};

/* starts a server peer and runs our client against it */
child_outcome against_server(const std::vector<std::string> &argv, const std::string &ready,
                             const settings &st, unsigned short port, const std::string &dir)
{
	peer p = mvk_test::peer_start(argv, dir, "server", "", 15);
	child_outcome outcome;

	if (!mvk_test::peer_wait_output(p, ready))
	{
		ADD_FAILURE() << "server peer did not start: " << mvk_test::read_file(p.out_path);
		mvk_test::peer_kill(p);
		return outcome;
	}

	outcome = tls_session::client_exchange(st, port);
	mvk_test::peer_kill(p);

	return outcome;
}

const std::string psk_args_id = PSK_IDENTITY;

/* anonymous ECDH: the library offers it only when asked to and at security level 0 */
#define ANONYMOUS_SUITE "AECDH-AES128-SHA:@SECLEVEL=0"

TEST_F(tls_session, client_handshakes_with_openssl_server)
{
	for (const auto &version : tls_versions)
	{
		unsigned short port = mvk_test::free_port();
		child_outcome psk =
		    against_server(s_server(port, version[0],
		                            {"-nocert", "-psk_identity", PSK_IDENTITY, "-psk", MVK_TEST_PSK}),
		                   "ACCEPT", psk_client(), port, dir);

		EXPECT_EQ("OK 2 olleh", psk.result) << version[0];

		port = mvk_test::free_port();

		settings st = cert_client();

		st.issuer = MVK_TEST_CA_SUBJECT;
		st.subject = MVK_TEST_SERVER_SUBJECT;

		child_outcome cert = against_server(
		    s_server(port, version[0],
		             {"-cert", file("server.crt"), "-key", file("server.key"), "-CAfile",
		              file("ca.crt"), "-Verify", "1", "-verify_return_error"}),
		    "ACCEPT", st, port, dir);

		EXPECT_EQ("OK 4 olleh", cert.result) << version[0];
	}
}

TEST_F(tls_session, client_handshakes_with_gnutls_server)
{
	std::string passwd = file("gnutls.psk");

	mvk_test::write_file(passwd, PSK_IDENTITY ":" MVK_TEST_PSK "\n");

	for (const auto &version : tls_versions)
	{
		unsigned short port = mvk_test::free_port();
		std::vector<std::string> argv = {"gnutls-serv", "-p",          std::to_string(port),
		                                 "--echo",      "--pskpasswd", passwd};
		std::vector<std::string> priority = gnutls_priority(version[1], true);

		argv.insert(argv.end(), priority.begin(), priority.end());

		child_outcome psk = against_server(argv, "listening on IPv4", psk_client(), port, dir);

		EXPECT_EQ("OK 2 hello", psk.result) << version[1];

		port = mvk_test::free_port();
		argv = {"gnutls-serv",          "-p",
		        std::to_string(port),   "--echo",
		        "--x509certfile",       file("server.crt"),
		        "--x509keyfile",        file("server.key"),
		        "--x509cafile",         file("ca.crt"),
		        "--require-client-cert"};
		priority = gnutls_priority(version[1], false);
		argv.insert(argv.end(), priority.begin(), priority.end());

		child_outcome cert = against_server(argv, "listening on IPv4", cert_client(), port, dir);

		EXPECT_EQ("OK 4 hello", cert.result) << version[1];
	}
}

TEST_F(tls_session, client_refuses_servers_it_cannot_trust)
{
	const std::string prefix = "TCP successful, cannot establish TLS to [[127.0.0.1]:";
	const std::vector<std::string> server_cert = {"-cert", file("server.crt"), "-key",
	                                              file("server.key")};
	settings crl = cert_client();
	settings wrong_subject = cert_client();
	settings wrong_both = cert_client();
	settings anonymous = cert_client();

	anonymous.cipher_cmd = ANONYMOUS_SUITE;
	crl.crl = "crl.pem";
	wrong_subject.subject = "CN=other";
	wrong_both.issuer = "CN=other CA";
	wrong_both.subject = "CN=other";

	const struct
	{
		const char *name;
		std::vector<std::string> server;
		settings client;
		std::string error_start;
		std::string error_part;
		const char *only_version = nullptr;
	} cases[] = {
	    {"wrong PSK",
	     {"-nocert", "-psk_identity", PSK_IDENTITY, "-psk", "fedcba9876543210fedcba9876543210"},
	     psk_client(),
	     "SSL_connect() set result code to SSL_ERROR_SSL:",
	     "alert \""},
	    {"unknown CA",
	     {"-cert", file("stranger.crt"), "-key", file("stranger.key")},
	     cert_client(),
	     "unable to get local issuer certificate: SSL_connect() set result code to SSL_ERROR_SSL:",
	     ""},
	    {"revoked server certificate",
	     {"-cert", file("revoked.crt"), "-key", file("revoked.key")},
	     crl,
	     "certificate revoked: SSL_connect() set result code to SSL_ERROR_SSL:",
	     ""},
	    {"wrong subject", server_cert, wrong_subject,
	     "subject: peer: \"" MVK_TEST_SERVER_SUBJECT "\", required: \"CN=other\"", ""},
	    {"wrong issuer and subject", server_cert, wrong_both,
	     "issuer: peer: \"" MVK_TEST_CA_SUBJECT
	     "\", required: \"CN=other CA\", subject: peer: \"" MVK_TEST_SERVER_SUBJECT
	     "\", required: \"CN=other\"",
	     ""},
	    /* a suite without authentication that the client was set to allow: verification
	     * passes, for there is no certificate to verify */
	    {"no certificate under an anonymous suite",
	     {"-nocert", "-cipher", ANONYMOUS_SUITE},
	     anonymous,
	     "server did not authenticate with a certificate",
	     "",
	     "-tls1_2"},
	};

	for (const auto &c : cases)
	{
		for (const auto &version : tls_versions)
		{
			if (nullptr != c.only_version && 0 != strcmp(c.only_version, version[0]))
				continue;

			unsigned short port = mvk_test::free_port();
			child_outcome outcome = against_server(s_server(port, version[0], c.server), "ACCEPT",
			                                       c.client, port, dir);
			std::string start = "FAIL " + prefix + std::to_string(port) + "]: " + c.error_start;

			EXPECT_EQ(0u, outcome.result.find(start))
			    << c.name << " " << version[0] << ": " << outcome.result;
			EXPECT_NE(std::string::npos, outcome.result.find(c.error_part))
			    << c.name << " " << version[0] << ": " << outcome.result;
		}
	}
}

/* a TLS 1.3 server that does not know the offered identity may go on with a certificate:
 * the PSK client must not take that for a server holding the key */
TEST_F(tls_session, psk_client_refuses_server_falling_back_to_certificate)
{
	unsigned short port = mvk_test::free_port();
	child_outcome outcome =
	    against_server(s_server(port, "-tls1_3",
	                            {"-cert", file("server.crt"), "-key", file("server.key"), "-psk_identity",
	                             "someone-else", "-psk", MVK_TEST_PSK}),
	                   "ACCEPT", psk_client(), port, dir);

	EXPECT_EQ(0u, outcome.result.find("FAIL ")) << outcome.result;
	EXPECT_EQ(std::string::npos, outcome.result.find("OK")) << outcome.result;
}

std::vector<std::string> s_client(const char *version, std::vector<std::string> more)
{
	std::vector<std::string> argv = {"openssl",        "s_client", "-connect",
	                                 "127.0.0.1:PORT", "-quiet",   version};

	argv.insert(argv.end(), more.begin(), more.end());
	return argv;
}

settings psk_listener(const char *accept = "psk")
{
	settings s;

	s.accept = accept;
	s.psk_identity = PSK_IDENTITY;
	s.psk_file = "psk.key";
	return s;
}

settings cert_listener(const char *accept = "cert")
{
	settings s;

	s.accept = accept;
	s.ca = "ca.crt";
	s.cert = "server.crt";
	s.key = "server.key";
	return s;
}

settings both_listener()
{
	settings s = cert_listener("cert,psk");

	s.psk_identity = PSK_IDENTITY;
	s.psk_file = "psk.key";
	return s;
}

TEST_F(tls_session, listener_accepts_openssl_clients)
{
	/* a PSK client offers what ours offers: PSK ciphers in TLS 1.2, SHA-256 suites in TLS 1.3 */
	const std::vector<std::string> psk = {
	    "-psk_identity", PSK_IDENTITY,     "-psk",          MVK_TEST_PSK,
	    "-cipher",       "kECDHEPSK:kPSK", "-ciphersuites", "TLS_AES_128_GCM_SHA256"};
	const std::vector<std::string> cert = {
	    "-cert",        file("client.crt"),    "-key", file("client.key"), "-CAfile",
	    file("ca.crt"), "-verify_return_error"};
	const struct
	{
		const char *name;
		settings listener;
		std::vector<std::string> client;
		const char *result;
	} cases[] = {
	    {"PSK", psk_listener(), psk, "OK 2 hello " PSK_IDENTITY},
	    {"certificate", cert_listener(), cert, "OK 4 hello "},
	    {"PSK on a listener taking both", both_listener(), psk, "OK 2 hello " PSK_IDENTITY},
	    {"certificate on a listener taking both", both_listener(), cert, "OK 4 hello "},
	};

	for (const auto &c : cases)
	{
		for (const auto &version : tls_versions)
		{
			std::string output;
			child_outcome outcome =
			    server_exchange(c.listener, s_client(version[0], c.client), &output);

			EXPECT_EQ(c.result, outcome.result) << c.name << " " << version[0];
			EXPECT_NE(std::string::npos, output.find("reply"))
			    << c.name << " " << version[0] << ": " << output;
		}
	}
}

TEST_F(tls_session, listener_accepts_gnutls_clients)
{
	for (const auto &version : tls_versions)
	{
		std::vector<std::string> psk = {"gnutls-cli", "--logfile=/dev/null", "-p",         "PORT",
		                                "127.0.0.1",  "--pskusername",       PSK_IDENTITY, "--pskkey",
		                                MVK_TEST_PSK};
		std::vector<std::string> cert = {"gnutls-cli",    "--logfile=/dev/null", "-p",
		                                 "PORT",          "127.0.0.1",           "--x509cafile",
		                                 file("ca.crt"),  "--x509certfile",      file("client.crt"),
		                                 "--x509keyfile", file("client.key")};
		std::vector<std::string> priority = gnutls_priority(version[1], true);
		std::string output;

		psk.insert(psk.end(), priority.begin(), priority.end());

		std::string result = server_exchange(psk_listener(), psk, &output).result;

		/* this gnutls-cli crashes right after a TLS 1.2 PSK handshake, before it sends: only
		 * the handshake can be checked there */
		if (0 == strcmp("TLS1.2", version[1]))
		{
			EXPECT_EQ(0u, result.find("OK 2 ")) << result;
			EXPECT_EQ(result.size() - strlen(PSK_IDENTITY), result.rfind(PSK_IDENTITY)) << result;
		}
		else
		{
			EXPECT_EQ("OK 2 hello " PSK_IDENTITY, result) << version[1];
			EXPECT_NE(std::string::npos, output.find("reply")) << output;
		}

		priority = gnutls_priority(version[1], false);
		cert.insert(cert.end(), priority.begin(), priority.end());
		EXPECT_EQ("OK 4 hello ", server_exchange(cert_listener(), cert, &output).result)
		    << version[1];
		EXPECT_NE(std::string::npos, output.find("reply")) << output;
	}
}

TEST_F(tls_session, listener_refuses_clients_it_cannot_trust)
{
	const std::vector<std::string> wrong_key = {"-psk_identity", PSK_IDENTITY, "-psk",
	                                            "fedcba9876543210fedcba9876543210"};
	const std::vector<std::string> wrong_identity = {"-psk_identity", "intruder", "-psk", MVK_TEST_PSK};
	settings crl = cert_listener();
	settings subject = cert_listener();
	settings issuer = cert_listener();

	crl.crl = "crl.pem";
	subject.subject = "CN=someone else";
	issuer.issuer = "CN=Other CA";

	const struct
	{
		const char *name;
		settings listener;
		std::vector<std::string> client;
		const char *error_part;
	} cases[] = {
	    {"wrong PSK", psk_listener(), wrong_key, "TLS handshake set result code to"},
	    {"unknown identity", psk_listener(), wrong_identity, "TLS handshake set result code to"},
	    {"unknown CA",
	     cert_listener(),
	     {"-cert", file("stranger.crt"), "-key", file("stranger.key")},
	     "unable to get local issuer certificate: "},
	    {"revoked client",
	     crl,
	     {"-cert", file("revoked.crt"), "-key", file("revoked.key")},
	     "certificate revoked: "},
	    {"no client certificate", cert_listener(), {}, "TLS handshake set result code to"},
	    {"wrong subject",
	     subject,
	     {"-cert", file("client.crt"), "-key", file("client.key")},
	     "certificate subject does not match for 127.0.0.1"},
	    {"wrong issuer",
	     issuer,
	     {"-cert", file("client.crt"), "-key", file("client.key")},
	     "certificate issuer does not match for 127.0.0.1"},
	};

	for (const auto &c : cases)
	{
		for (const auto &version : tls_versions)
		{
			child_outcome outcome = server_exchange(c.listener, s_client(version[0], c.client));

			EXPECT_EQ(0u, outcome.result.find("FAIL "))
			    << c.name << " " << version[0] << ": " << outcome.result;
			EXPECT_NE(std::string::npos, outcome.result.find(c.error_part))
			    << c.name << " " << version[0] << ": " << outcome.result;
		}
	}
}

TEST_F(tls_session, listener_names_both_identities_and_forgets_a_refused_one)
{
	child_outcome outcome = server_exchange(
	    psk_listener(), s_client("-tls1_2", {"-psk_identity", "intruder", "-psk", MVK_TEST_PSK}));
	bool warned = false;

	for (const std::string &line : outcome.warnings)
	{
		if (line ==
		    "cannot find requested PSK identity \"intruder\", available PSK identity \"" PSK_IDENTITY
		    "\"")
			warned = true;
	}

	EXPECT_TRUE(warned);
	EXPECT_EQ(0u, outcome.result.find("FAIL ")) << outcome.result;
}

/* a client offering an identity the listener does not know may go on with a certificate
 * in TLS 1.3: the connection is then a certificate one and meets the subject check */
TEST_F(tls_session, listener_types_identity_fallback_as_certificate)
{
	settings subject = both_listener();
	const std::vector<std::string> client = {"-psk_identity", "intruder",
	                                         "-psk",          MVK_TEST_PSK,
	                                         "-ciphersuites", "TLS_AES_128_GCM_SHA256",
	                                         "-cert",         file("client.crt"),
	                                         "-key",          file("client.key")};

	EXPECT_EQ("OK 4 hello ", server_exchange(both_listener(), s_client("-tls1_3", client)).result);

	subject.subject = "CN=someone else";
	EXPECT_EQ("FAIL certificate subject does not match for 127.0.0.1",
	          server_exchange(subject, s_client("-tls1_3", client)).result);
}

/* The listener taking both reads what authenticated a TLS 1.3 client from the finished
 * handshake. The PSK the callback hands over is bound to SHA-256: a client offering it with
 * the library's default suites (SHA-384 first) is served with a SHA-256 suite; a client
 * offering only a SHA-384 suite cannot use it, and whatever certificate it shows is then
 * checked as for any certificate connection. */
TEST_F(tls_session, listener_types_connection_by_what_authenticated_it)
{
	const std::vector<std::string> right_key = {"-psk_identity", PSK_IDENTITY, "-psk", MVK_TEST_PSK};
	const std::vector<std::string> wrong_key = {"-psk_identity", PSK_IDENTITY, "-psk",
	                                            "fedcba9876543210fedcba9876543210"};
	/* a PSK that does not fit the suite of a retried hello ends the client's handshake: the
	 * SHA-384 client sends the key share the listener takes */
	const std::vector<std::string> sha384 = {"-ciphersuites", "TLS_AES_256_GCM_SHA384", "-groups",
	                                         "P-256"};
	const std::vector<std::string> client_cert = {"-cert", file("client.crt"), "-key",
	                                              file("client.key")};
	const std::vector<std::string> other_cert = {"-cert", file("server.crt"), "-key", file("server.key")};
	const std::vector<std::string> p256 = {"-groups", "P-256"};
	settings subject = both_listener();

	subject.subject = MVK_TEST_CLIENT_SUBJECT;

	const auto join = [](std::initializer_list<std::vector<std::string>> parts)
	{
		std::vector<std::string> all;

		for (const auto &part : parts)
			all.insert(all.end(), part.begin(), part.end());

		return all;
	};
	const struct
	{
		const char *name;
		std::vector<std::string> client;
		const char *result;
	} cases[] = {
	    {"right key, default suites", right_key, "OK 2 hello " PSK_IDENTITY},
	    {"right key, default suites without a retried hello", join({right_key, p256}),
	     "OK 2 hello " PSK_IDENTITY},
	    {"right key and another certificate, default suites", join({right_key, other_cert}),
	     "OK 2 hello " PSK_IDENTITY},
	    {"wrong key and another certificate, default suites", join({wrong_key, other_cert, p256}),
	     "FAIL from 127.0.0.1: TLS handshake set result code to 1:"},
	    {"wrong key and another certificate, SHA-384 suite", join({wrong_key, other_cert, sha384}),
	     "FAIL certificate subject does not match for 127.0.0.1"},
	    {"right key and another certificate, SHA-384 suite", join({right_key, other_cert, sha384}),
	     "FAIL certificate subject does not match for 127.0.0.1"},
	    {"right key and the right certificate, SHA-384 suite", join({right_key, client_cert, sha384}),
	     "OK 4 hello "},
	    {"right key alone, SHA-384 suite", join({right_key, sha384}),
	     "FAIL from 127.0.0.1: TLS handshake set result code to 1:"},
	};

	for (const auto &c : cases)
	{
		std::string result = server_exchange(subject, s_client("-tls1_3", c.client)).result;

		EXPECT_EQ(0u, result.find(c.result)) << c.name << ": " << result;

		if (0 == result.find("OK "))
		{
			EXPECT_EQ(c.result, result) << c.name;
		}
	}
}

/* a suite without authentication, allowed where only PSK suites are wanted, completes a
 * handshake that used no key and no certificate: the listener must not take it for a
 * certificate connection */
TEST_F(tls_session, listener_refuses_connection_without_authentication)
{
	settings anonymous = psk_listener();

	anonymous.cipher_psk = ANONYMOUS_SUITE;

	EXPECT_EQ("FAIL from 127.0.0.1: client authenticated neither with a PSK nor with a certificate",
	          server_exchange(anonymous, s_client("-tls1_2", {"-cipher", ANONYMOUS_SUITE})).result);
}

TEST_F(tls_session, listener_reports_peer_leaving_during_handshake)
{
	unsigned short port = mvk_test::free_port();
	/* a client that starts a handshake record and goes away */
	std::vector<std::string> client = {
	    "sh", "-c",
	    "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
	        " 2>/dev/null || exit 1; printf '\\026\\003\\001' >&3; sleep 1"};

	client[0] = "bash";

	child_outcome outcome = server_exchange(psk_listener(), client, nullptr, port);

	/* OpenSSL 3 reports an end of stream without close notification as an error of its own */
	EXPECT_EQ(0u, outcome.result.find("FAIL from 127.0.0.1: TLS handshake set result code to 1:"))
	    << outcome.result;
	EXPECT_NE(std::string::npos, outcome.result.find("unexpected eof while reading")) << outcome.result;
}
} // namespace

namespace
{
/* our own listener in a child of its own, for the cases no tool peer can play; with a gate
 * it accepts only once a byte arrives there (or every writer has gone) */
pid_t fork_listener(mvk_socket_t *listener, const settings &st,
                    const std::function<void(mvk_socket_t *)> &action, const int *gate)
{
	pid_t pid;

	fflush(stdout);
	fflush(stderr);

	if (0 == (pid = fork()))
	{
		signal(SIGPIPE, SIG_IGN);
		mvk_set_log_level(LOG_LEVEL_CRIT);
		mvk_config_tls_t *tls = tls_session::load(st, 1, agent_type);

		if (NULL != gate)
		{
			char go;

			close(gate[1]);

			while (-1 == read(gate[0], &go, 1) && EINTR == errno)
				;
		}

		if (SUCCEED == mvk_tcp_accept(listener, tls->accept_modes, 10))
			action(listener);

		_exit(0);
	}

	return pid;
}

/* the client is given the port and the descriptor that opens the gate, -1 without one */
child_outcome run_with_listener(const settings &st, const std::function<void(mvk_socket_t *)> &server,
                                const std::function<void(unsigned short, int)> &client, bool gated)
{
	mvk_socket_t listener;
	unsigned short port = mvk_test::free_port();
	pid_t pid = -1;
	int status, gate[2] = {-1, -1};

	if (gated && 0 != pipe(gate))
	{
		ADD_FAILURE() << "cannot make the gate: " << strerror(errno);
		return child_outcome();
	}

	if (SUCCEED != mvk_tcp_listen(&listener, "127.0.0.1", port, 5, 16))
	{
		ADD_FAILURE() << "cannot listen: " << mvk_socket_strerror();
		return child_outcome();
	}

	child_outcome outcome = mvk_test::run_forked(
	    [&]()
	    {
		    if (gated)
			    close(gate[0]);

		    client(port, gate[1]);
	    },
	    LOG_LEVEL_WARNING, [&]() { pid = fork_listener(&listener, st, server, gated ? gate : NULL); });

	/* the client has ended: a listener still at the gate goes on and finds nobody */
	if (gated)
	{
		close(gate[0]);
		close(gate[1]);
	}

	waitpid(pid, &status, 0);
	mvk_tcp_unlisten(&listener);

	return outcome;
}

child_outcome with_listener(const settings &st, const std::function<void(mvk_socket_t *)> &server,
                            const std::function<void(unsigned short)> &client)
{
	return run_with_listener(
	    st, server, [&](unsigned short port, int) { client(port); }, false);
}

/* the listener does not answer until the client writes to the gate, so whatever the
 * client does before that surely finds no reply waiting */
child_outcome with_gated_listener(const settings &st, const std::function<void(mvk_socket_t *)> &server,
                                  const std::function<void(unsigned short, int)> &client)
{
	return run_with_listener(st, server, client, true);
}

mvk_config_tls_t *psk_client_state()
{
	return tls_session::load(psk_client(), 0, sender_type);
}
} // namespace

TEST_F(tls_session, read_tells_orderly_close_from_dropped_connection)
{
	const struct
	{
		const char *name;
		bool close_notify;
		const char *result_start;
	} cases[] = {
	    {"close notification", true, "0 "},
	    {"dropped connection", false, "-1 SSL_read() set result code to SSL_ERROR_SSL:"},
	};

	for (const auto &c : cases)
	{
		child_outcome outcome = with_listener(
		    psk_listener(),
		    [&](mvk_socket_t *s)
		    {
			    if (c.close_notify)
				    mvk_tls_close(s);
			    else
				    shutdown(s->fd, SHUT_RDWR);
		    },
		    [&](unsigned short port)
		    {
			    psk_client_state();
			    mvk_socket_t s;
			    char buf[64], *error = NULL;

			    if (SUCCEED !=
			        mvk_tcp_connect(&s, NULL, "127.0.0.1", port, 5, 2, PSK_IDENTITY, NULL))
			    {
				    mvk_test::child_result(std::string("FAIL ") + mvk_socket_strerror());
				    return;
			    }

			    ssize_t n = mvk_tls_read(&s, buf, sizeof(buf), NULL, &error);

			    mvk_test::child_result(std::to_string(n) + " " + (NULL != error ? error : ""));
		    });

		EXPECT_EQ(0u, outcome.result.find(c.result_start)) << c.name << ": " << outcome.result;

		if (!c.close_notify)
		{
			EXPECT_NE(std::string::npos, outcome.result.find("unexpected eof while reading"))
			    << outcome.result;
		}
	}
}

TEST_F(tls_session, caller_driven_connect_resumes_the_same_handshake)
{
	/* the first step must end waiting for the server's answer, so the server gives none
	 * until that step has returned */
	child_outcome outcome = with_gated_listener(
	    psk_listener(), [](mvk_socket_t *s) { mvk_tcp_write(s, "done\n", 5, NULL); },
	    [](unsigned short port, int gate)
	    {
		    psk_client_state();
		    mvk_socket_t s;
		    char *error = NULL, buf[16];
		    short event = 0;
		    int first, rc, rounds = 0;

		    if (SUCCEED != mvk_tcp_connect(&s, NULL, "127.0.0.1", port, 5, 1, NULL, NULL))
		    {
			    mvk_test::child_result(std::string("FAIL ") + mvk_socket_strerror());
			    return;
		    }

		    first = mvk_tls_connect(&s, 2, PSK_IDENTITY, NULL, NULL, &event, &error);

		    std::string start = std::to_string(first) + " " + std::to_string(event) + " " +
		                        (NULL != s.tls ? "state" : "none");

		    if (1 != write(gate, "g", 1))
		    {
			    mvk_test::child_result(std::string("FAIL gate ") + strerror(errno));
			    return;
		    }

		    for (rc = first; SUCCEED != rc && 0 != event && rounds < 100; rounds++)
		    {
			    struct pollfd pd = {s.fd, event, 0};

			    poll(&pd, 1, 1000);
			    rc = mvk_tls_connect(&s, 2, PSK_IDENTITY, NULL, NULL, &event, &error);
		    }

		    ssize_t n = SUCCEED == rc ? mvk_tcp_read(&s, buf, sizeof(buf) - 1, NULL) : -1;

		    buf[0 < n ? n : 0] = '\0';
		    mvk_test::child_result(start + " -> " + std::to_string(rc) + " " +
		                           std::to_string(s.connection_type) + " " + buf);
		    mvk_tcp_close(&s);
	    });

	EXPECT_EQ("-1 1 state -> 0 2 done", outcome.result);
}

TEST_F(tls_session, per_connection_psk_is_checked_and_used)
{
	const struct
	{
		const char *name;
		const char *psk;
		const char *result;
	} cases[] = {
	    {"listener's key", MVK_TEST_PSK, "OK 2"},
	    {"odd digit count", "0123456789abcdef0", "FAIL invalid PSK"},
	    {"not hexadecimal", "0123456789abcdefxx", "FAIL invalid PSK"},
	    {"empty", "", "FAIL invalid PSK"},
	};

	for (const auto &c : cases)
	{
		child_outcome outcome = with_listener(
		    psk_listener(), [](mvk_socket_t *s) { mvk_tcp_write(s, "x", 1, NULL); },
		    [&](unsigned short port)
		    {
			    psk_client_state();
			    mvk_socket_t s;
			    char *error = NULL;

			    if (SUCCEED != mvk_tcp_connect(&s, NULL, "127.0.0.1", port, 5, 1, NULL, NULL))
				    return;

			    if (SUCCEED != mvk_tls_connect(&s, 2, PSK_IDENTITY, c.psk, NULL, NULL, &error))
				    mvk_test::child_result(std::string("FAIL ") + error);
			    else
				    mvk_test::child_result("OK " + std::to_string(s.connection_type));

			    mvk_tcp_close(&s);
		    });

		EXPECT_EQ(c.result, outcome.result) << c.name;
	}
}

/* a peer that never reads must not keep a close waiting, also on a socket without time-out */
TEST_F(tls_session, close_is_bounded_when_peer_stops_reading)
{
	child_outcome outcome = with_listener(
	    psk_listener(), [](mvk_socket_t *) { sleep(4); },
	    [](unsigned short port)
	    {
		    psk_client_state();
		    mvk_socket_t s;
		    char *error = NULL;
		    static char block[65536];
		    short event = 0;
		    struct timespec start, end;

		    if (SUCCEED != mvk_tcp_connect(&s, NULL, "127.0.0.1", port, 5, 2, PSK_IDENTITY, NULL))
			    return;

		    /* fill every buffer on the way until a write would block */
		    for (int i = 0; i < 1000 && 0 == event; i++)
			    mvk_tls_write(&s, block, sizeof(block), &event, &error);

		    s.timeout = 0;
		    clock_gettime(CLOCK_MONOTONIC, &start);
		    mvk_tls_close(&s);
		    clock_gettime(CLOCK_MONOTONIC, &end);
		    mvk_test::child_result(std::to_string(event) + " " +
		                           std::to_string(end.tv_sec - start.tv_sec) + " " +
		                           (NULL == s.tls ? "freed" : "kept"));
	    });

	ASSERT_EQ(0u, outcome.result.find("4 ")) << outcome.result;
	EXPECT_GE(3, atoi(outcome.result.c_str() + 2)) << outcome.result;
	EXPECT_NE(std::string::npos, outcome.result.find("freed")) << outcome.result;
}

/* The wall clock stepped back an hour while the handshake waits for a server that never
 * answers: the connect still gives up with its time-out, not an hour later. */
TEST_F(tls_session, handshake_times_out_on_time_when_clock_steps_back_during_the_wait)
{
	child_outcome outcome = mvk_test::run_forked(
	    []()
	    {
		    psk_client_state();
		    mvk_test::listener silent;
		    mvk_socket_t s;
		    struct timespec start, end;
		    int rc;

		    clock_gettime(CLOCK_MONOTONIC, &start);
		    {
			    mvk_test::clock_step_during step(-3600);

			    rc = mvk_tcp_connect(&s, NULL, "127.0.0.1", silent.port, 2, MVK_TCP_SEC_TLS_PSK,
			                         PSK_IDENTITY, NULL);
		    }
		    clock_gettime(CLOCK_MONOTONIC, &end);
		    mvk_test::child_result(std::to_string(rc) + " " +
		                           std::to_string(end.tv_sec - start.tv_sec) + " " +
		                           mvk_socket_strerror());
	    });

	ASSERT_EQ(0u, outcome.result.find("-1 ")) << outcome.result;
	EXPECT_LE(1, atoi(outcome.result.c_str() + 3)) << outcome.result;
	EXPECT_GT(10, atoi(outcome.result.c_str() + 3)) << outcome.result;
	EXPECT_NE(std::string::npos, outcome.result.find("SSL_connect() timed out")) << outcome.result;
}
