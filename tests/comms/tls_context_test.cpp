#include "comms/tls_context.h"

#include "common/common.h"
#include "comms/tls_psk.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using mvk_test::child_outcome;

unsigned char agent_type()
{
	return MVK_PROGRAM_TYPE_AGENTD;
}

class tls_context : public mvk_test::tls_fixture_suite
{
      protected:
	/* builds the state from the texts and reports which contexts exist */
	static child_outcome init(const std::function<void(mvk_config_tls_t *)> &fill)
	{
		return mvk_test::run_forked(
		    [&]()
		    {
			    mvk_config_tls_t *tls = mvk_config_tls_new();

			    fill(tls);
			    mvk_tls_init_child(tls, agent_type, NULL);
			    mvk_test::child_result(std::string(NULL != ctx_cert ? "cert" : "-") + " " +
			                           (NULL != ctx_psk ? "psk" : "-") + " " +
			                           (NULL != ctx_all ? "all" : "-") + " " +
			                           std::to_string(my_psk_len));
			    mvk_tls_free();
			    mvk_test::child_result(std::string("freed ") + (NULL == my_psk ? "-" : "psk") +
			                           " " + std::to_string(my_psk_len));
		    });
	}

	static void certificates(mvk_config_tls_t *tls)
	{
		tls->ca_file = mvk_strdup(NULL, file("ca.crt").c_str());
		tls->cert_file = mvk_strdup(NULL, file("server.crt").c_str());
		tls->key_file = mvk_strdup(NULL, file("server.key").c_str());
	}

	static void psk(mvk_config_tls_t *tls)
	{
		tls->psk_identity = mvk_strdup(NULL, "id");
		tls->psk_file = mvk_strdup(NULL, file("psk.key").c_str());
	}
};

TEST_F(tls_context, contexts_follow_the_settings)
{
	const struct
	{
		const char *name;
		std::function<void(mvk_config_tls_t *)> fill;
		const char *contexts;
	} cases[] = {
	    {"no TLS settings", [](mvk_config_tls_t *) {}, "- - - 0"},
	    {"PSK only", psk, "- psk - 32"},
	    {"certificates only", certificates, "cert - - 0"},
	    {"certificates and PSK",
	     [](mvk_config_tls_t *tls)
	     {
		     certificates(tls);
		     psk(tls);
		     tls->crl_file = mvk_strdup(NULL, file("crl.pem").c_str());
	     },
	     "cert psk all 32"},
	};

	for (const auto &c : cases)
	{
		child_outcome outcome = init(c.fill);

		EXPECT_EQ(0, outcome.exit_code) << c.name;
		EXPECT_EQ("freed - 0", outcome.result) << c.name;
		EXPECT_TRUE(outcome.crit.empty()) << c.name << ": " << outcome.crit[0];
	}

	/* the first result line is replaced by the second; ask for the contexts alone */
	for (const auto &c : cases)
	{
		child_outcome outcome = mvk_test::run_forked(
		    [&]()
		    {
			    mvk_config_tls_t *tls = mvk_config_tls_new();

			    c.fill(tls);
			    mvk_tls_init_child(tls, agent_type, NULL);
			    mvk_test::child_result(std::string(NULL != ctx_cert ? "cert" : "-") + " " +
			                           (NULL != ctx_psk ? "psk" : "-") + " " +
			                           (NULL != ctx_all ? "all" : "-") + " " +
			                           std::to_string(my_psk_len));
		    });

		EXPECT_EQ(c.contexts, outcome.result) << c.name;
	}
}

TEST_F(tls_context, set_up_failures_end_the_process)
{
	const struct
	{
		const char *name;
		std::function<void(mvk_config_tls_t *)> fill;
		std::string message_start;
	} cases[] = {
	    {"CRL file without a CRL",
	     [](mvk_config_tls_t *tls)
	     {
		     certificates(tls);
		     tls->crl_file = mvk_strdup(NULL, file("empty.crl").c_str());
	     },
	     "cannot load CRL(s) from file \"" + file("empty.crl") + "\":"},
	    {"key of another certificate",
	     [](mvk_config_tls_t *tls)
	     {
		     certificates(tls);
		     tls->key_file = mvk_strdup(tls->key_file, file("client.key").c_str());
	     },
	     /* OpenSSL 3 compares the key with the loaded certificate while loading it */
	     "cannot load private key from file \"" + file("client.key") + "\": file "},
	    {"missing CA file",
	     [](mvk_config_tls_t *tls)
	     {
		     certificates(tls);
		     tls->ca_file = mvk_strdup(tls->ca_file, file("absent.crt").c_str());
	     },
	     "cannot load CA certificate(s) from file \"" + file("absent.crt") + "\": file "},
	    {"unknown TLS 1.3 suite",
	     [](mvk_config_tls_t *tls)
	     {
		     certificates(tls);
		     tls->cipher_cert13 = mvk_strdup(NULL, "TLS_NO_SUCH_SUITE");
	     },
	     "cannot set list of TLS 1.3 certificate ciphersuites from \"TLSCipherCert13\" or "
	     "\"--tls-cipher13\" "
	     "parameter:"},
	    {"unknown TLS 1.2 PSK cipher",
	     [](mvk_config_tls_t *tls)
	     {
		     psk(tls);
		     tls->cipher_psk = mvk_strdup(NULL, "NOSUCHCIPHER");
	     },
	     "cannot set list of TLS 1.2 PSK ciphersuites from \"TLSCipherPSK\" or \"--tls-cipher\" "
	     "parameter:"},
	    {"combined list without a combined context",
	     [](mvk_config_tls_t *tls)
	     {
		     psk(tls);
		     tls->cipher_all = mvk_strdup(NULL, "AES128");
	     },
	     "parameter \"TLSCipherAll\" cannot be applied: the combined list of certificate and PSK "
	     "ciphersuites is "
	     "not used. Most likely parameters \"TLSCipherCert\" and/or \"TLSCipherPSK\" are sufficient"},
	    {"PSK list without a PSK context",
	     [](mvk_config_tls_t *tls)
	     {
		     certificates(tls);
		     tls->cipher_psk13 = mvk_strdup(NULL, "TLS_AES_128_GCM_SHA256");
	     },
	     "parameter \"TLSCipherPSK13\" cannot be applied: the list of PSK ciphersuites is not used"},
	    {"short PSK",
	     [](mvk_config_tls_t *tls)
	     {
		     psk(tls);
		     tls->psk_file = mvk_strdup(tls->psk_file, file("ca.cnf").c_str());
	     },
	     "PSK in file \"" + file("ca.cnf") + "\" is too short. Minimum is 32 hex-digits"},
	};

	for (const auto &c : cases)
	{
		child_outcome outcome = init(c.fill);

		EXPECT_EQ(1, outcome.exit_code) << c.name;
		EXPECT_FALSE(outcome.has_result) << c.name;
		ASSERT_EQ(1u, outcome.crit.size()) << c.name;
		EXPECT_EQ(0u, outcome.crit[0].find(c.message_start)) << c.name << ": " << outcome.crit[0];
		EXPECT_EQ(std::string::npos, outcome.crit[0].find('\n')) << c.name;
	}
}
} // namespace
