#include "comms/tls_config.h"

#include "common/common.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using mvk_test::child_outcome;
using mvk_test::run_forked;

typedef char *mvk_config_tls_t::*tls_field;

unsigned char agent_type()
{
	return MVK_PROGRAM_TYPE_AGENTD;
}

unsigned char sender_type()
{
	return MVK_PROGRAM_TYPE_SENDER;
}

unsigned char get_type()
{
	return MVK_PROGRAM_TYPE_GET;
}

struct setting
{
	tls_field field;
	const char *value;
};

struct validation_case
{
	const char *name;
	std::vector<setting> settings;
	/* the one critical line, or null when validation passes */
	const char *message;
	int active = 1;
	int passive = 1;
};

const std::vector<setting> cert_set = {{&mvk_config_tls_t::cert_file, "c"},
                                       {&mvk_config_tls_t::key_file, "k"},
                                       {&mvk_config_tls_t::ca_file, "a"}};

std::vector<setting> with(std::vector<setting> base, const std::vector<setting> &more)
{
	base.insert(base.end(), more.begin(), more.end());
	return base;
}

child_outcome validate(const std::vector<setting> &settings, int active, int passive,
                       mvk_get_program_type_func_t type)
{
	return run_forked(
	    [&]()
	    {
		    mvk_config_tls_t *tls = mvk_config_tls_new();

		    for (const setting &s : settings)
			    tls->*s.field = mvk_strdup(tls->*s.field, s.value);

		    mvk_tls_validate_config(tls, active, passive, type);
		    mvk_test::child_result(std::to_string(tls->connect_mode) + " " +
		                           std::to_string(tls->accept_modes));
		    mvk_config_tls_free(tls);
	    });
}

void run_table(const std::vector<validation_case> &cases, mvk_get_program_type_func_t type)
{
	for (const validation_case &c : cases)
	{
		child_outcome outcome = validate(c.settings, c.active, c.passive, type);

		if (NULL == c.message)
		{
			EXPECT_EQ(0, outcome.exit_code) << c.name;
			EXPECT_TRUE(outcome.has_result) << c.name;
			EXPECT_TRUE(outcome.crit.empty()) << c.name << ": " << outcome.crit[0];
			continue;
		}

		EXPECT_EQ(1, outcome.exit_code) << c.name;
		EXPECT_FALSE(outcome.has_result) << c.name;
		ASSERT_EQ(1u, outcome.crit.size()) << c.name;
		EXPECT_EQ(c.message, outcome.crit[0]) << c.name;
	}
}

const std::string long_identity(MVK_PSK_IDENTITY_TLS_MAX_LEN + 1, 'i');
const std::string longest_identity(MVK_PSK_IDENTITY_TLS_MAX_LEN, 'i');

TEST(tls_validate_config, agent_names_settings_by_configuration_key)
{
	std::vector<validation_case> cases = {
	    {"blank connect",
	     {{&mvk_config_tls_t::connect, " "}},
	     "configuration parameter \"TLSConnect\" is defined but empty"},
	    {"empty accept",
	     {{&mvk_config_tls_t::accept, ""}},
	     "configuration parameter \"TLSAccept\" is defined but empty"},
	    {"blank cipher",
	     {{&mvk_config_tls_t::cipher_cmd, "\t\r\n"}},
	     "configuration parameter \"--tls-cipher\" is defined but empty"},
	    {"first blank in check order wins",
	     {{&mvk_config_tls_t::cipher_all, " "}, {&mvk_config_tls_t::cipher_psk13, " "}},
	     "configuration parameter \"TLSCipherPSK13\" is defined but empty"},
	    {"connect is case-sensitive",
	     {{&mvk_config_tls_t::connect, "PSK"}},
	     "invalid value of \"TLSConnect\" parameter"},
	    {"connect takes one mode",
	     {{&mvk_config_tls_t::connect, "cert,psk"}},
	     "invalid value of \"TLSConnect\" parameter"},
	    {"accept with trailing comma",
	     {{&mvk_config_tls_t::accept, "cert,"}},
	     "invalid value of \"TLSAccept\" parameter"},
	    {"accept with leading comma",
	     {{&mvk_config_tls_t::accept, ",psk"}},
	     "invalid value of \"TLSAccept\" parameter"},
	    {"accept with unknown item",
	     {{&mvk_config_tls_t::accept, "cert,tls"}},
	     "invalid value of \"TLSAccept\" parameter"},
	    {"certificate without key",
	     {{&mvk_config_tls_t::cert_file, "c"}},
	     "parameter \"TLSCertFile\" is defined, but \"TLSKeyFile\" is not defined"},
	    {"key without certificate",
	     {{&mvk_config_tls_t::key_file, "k"}},
	     "parameter \"TLSKeyFile\" is defined, but \"TLSCertFile\" is not defined"},
	    {"certificate without CA",
	     {{&mvk_config_tls_t::cert_file, "c"}, {&mvk_config_tls_t::key_file, "k"}},
	     "parameter \"TLSCertFile\" is defined, but \"TLSCAFile\" is not defined"},
	    {"CA without certificate",
	     {{&mvk_config_tls_t::ca_file, "a"}},
	     "parameter \"TLSCAFile\" is defined, but \"TLSCertFile\" is not defined"},
	    {"CRL without certificate",
	     {{&mvk_config_tls_t::crl_file, "r"}},
	     "parameter \"TLSCRLFile\" is defined, but \"TLSCertFile\" is not defined"},
	    {"issuer without certificate",
	     {{&mvk_config_tls_t::server_cert_issuer, "CN=x"}},
	     "parameter \"TLSServerCertIssuer\" is defined, but \"TLSCertFile\" is not defined"},
	    {"subject without certificate",
	     {{&mvk_config_tls_t::server_cert_subject, "CN=x"}},
	     "parameter \"TLSServerCertSubject\" is defined, but \"TLSCertFile\" is not defined"},
	    {"PSK file without identity",
	     {{&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"TLSPSKFile\" is defined, but \"TLSPSKIdentity\" is not defined"},
	    {"identity without PSK file",
	     {{&mvk_config_tls_t::psk_identity, "id"}},
	     "parameter \"TLSPSKIdentity\" is defined, but \"TLSPSKFile\" is not defined"},
	    {"identity not UTF-8",
	     {{&mvk_config_tls_t::psk_identity, "id\xc3\x28"},
	      {&mvk_config_tls_t::psk_file, "p"},
	      {&mvk_config_tls_t::connect, "psk"},
	      {&mvk_config_tls_t::accept, "psk"}},
	     "parameter \"TLSPSKIdentity\" value is not a valid UTF-8 string"},
	    {"identity with a surrogate",
	     {{&mvk_config_tls_t::psk_identity, "\xed\xa0\x80"}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"TLSPSKIdentity\" value is not a valid UTF-8 string"},
	    {"identity longer than a handshake carries",
	     {{&mvk_config_tls_t::psk_identity, long_identity.c_str()}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"TLSPSKIdentity\" value is longer than 255 bytes, the longest PSK identity a TLS "
	     "handshake can carry"},
	    {"certificate without connect", cert_set,
	     "parameter \"TLSCertFile\" is defined, but \"TLSConnect\" is not defined"},
	    {"PSK without connect",
	     {{&mvk_config_tls_t::psk_identity, "id"}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"TLSPSKFile\" is defined, but \"TLSConnect\" is not defined"},
	    {"connect cert without certificate",
	     {{&mvk_config_tls_t::connect, "cert"}},
	     "parameter \"TLSConnect\" value requires \"TLSCertFile\", but it is not defined"},
	    {"connect psk without PSK file",
	     {{&mvk_config_tls_t::connect, "psk"}},
	     "parameter \"TLSConnect\" value requires \"TLSPSKFile\", but it is not defined"},
	    {"certificate without accept", with(cert_set, {{&mvk_config_tls_t::connect, "cert"}}),
	     "parameter \"TLSCertFile\" is defined, but \"TLSAccept\" is not defined"},
	    {"PSK without accept",
	     {{&mvk_config_tls_t::psk_identity, "id"},
	      {&mvk_config_tls_t::psk_file, "p"},
	      {&mvk_config_tls_t::connect, "psk"}},
	     "parameter \"TLSPSKFile\" is defined, but \"TLSAccept\" is not defined"},
	    {"accept cert without certificate",
	     {{&mvk_config_tls_t::accept, "unencrypted,cert"}},
	     "parameter \"TLSAccept\" value requires \"TLSCertFile\", but it is not defined"},
	    {"accept psk without PSK file",
	     {{&mvk_config_tls_t::accept, "psk"}},
	     "parameter \"TLSAccept\" value requires \"TLSPSKFile\", but it is not defined"},
	    {"certificate cipher without certificate",
	     {{&mvk_config_tls_t::cipher_cert13, "TLS_AES_128_GCM_SHA256"}},
	     "parameter \"TLSCipherCert13\" is defined, but \"TLSCertFile\" is not defined"},
	    {"TLS 1.2 certificate cipher without certificate",
	     {{&mvk_config_tls_t::cipher_cert, "AES128"}},
	     "parameter \"TLSCipherCert\" is defined, but \"TLSCertFile\" is not defined"},
	    {"PSK cipher without identity",
	     {{&mvk_config_tls_t::cipher_psk13, "TLS_AES_128_GCM_SHA256"}},
	     "parameter \"TLSCipherPSK13\" is defined, but \"TLSPSKIdentity\" is not defined"},
	    {"TLS 1.2 PSK cipher without identity",
	     {{&mvk_config_tls_t::cipher_psk, "PSK"}},
	     "parameter \"TLSCipherPSK\" is defined, but \"TLSPSKIdentity\" is not defined"},
	    {"combined TLS 1.3 ciphers without any context",
	     {{&mvk_config_tls_t::cipher_all13, "TLS_AES_128_GCM_SHA256"}},
	     "parameter \"TLSCipherAll13\" is defined, but neither \"TLSCertFile\" nor \"TLSPSKIdentity\" is "
	     "defined"},
	    {"combined ciphers without any context",
	     {{&mvk_config_tls_t::cipher_all, "AES128"}},
	     "parameter \"TLSCipherAll\" is defined, but neither \"TLSCertFile\" nor \"TLSPSKIdentity\" is "
	     "defined"},
	    {"agent ignores command-line ciphers", {{&mvk_config_tls_t::cipher_cmd, "AES128"}}, NULL},
	    {"outgoing rules need active checks", {{&mvk_config_tls_t::connect, "psk"}}, NULL, 0, 0},
	    {"dependencies apply without workers",
	     {{&mvk_config_tls_t::cert_file, "c"}},
	     "parameter \"TLSCertFile\" is defined, but \"TLSKeyFile\" is not defined",
	     0,
	     0},
	    {"incoming rules need listeners", {{&mvk_config_tls_t::accept, "psk"}}, NULL, 0, 0},
	    {"complete certificate and PSK settings",
	     with(cert_set, {{&mvk_config_tls_t::psk_identity, longest_identity.c_str()},
	                     {&mvk_config_tls_t::psk_file, "p"},
	                     {&mvk_config_tls_t::connect, "cert"},
	                     {&mvk_config_tls_t::accept, "cert,psk"},
	                     {&mvk_config_tls_t::cipher_all, "AES128"}}),
	     NULL},
	};

	run_table(cases, agent_type);
}

TEST(tls_validate_config, get_program_names_settings_by_option)
{
	std::vector<validation_case> cases = {
	    {"blank connect",
	     {{&mvk_config_tls_t::connect, " "}},
	     "configuration parameter \"--tls-connect\" is defined but empty"},
	    {"invalid connect",
	     {{&mvk_config_tls_t::connect, "tls"}},
	     "invalid value of \"--tls-connect\" parameter"},
	    {"certificate without key",
	     {{&mvk_config_tls_t::cert_file, "c"}},
	     "parameter \"--tls-cert-file\" is defined, but \"--tls-key-file\" is not defined"},
	    {"CA without certificate",
	     {{&mvk_config_tls_t::ca_file, "a"}},
	     "parameter \"--tls-ca-file\" is defined, but \"--tls-cert-file\" is not defined"},
	    {"CRL without certificate",
	     {{&mvk_config_tls_t::crl_file, "r"}},
	     "parameter \"--tls-crl-file\" is defined, but \"--tls-cert-file\" is not defined"},
	    {"issuer without certificate",
	     {{&mvk_config_tls_t::server_cert_issuer, "CN=x"}},
	     "parameter \"--tls-agent-cert-issuer\" is defined, but \"--tls-cert-file\" is not defined"},
	    {"subject without certificate",
	     {{&mvk_config_tls_t::server_cert_subject, "CN=x"}},
	     "parameter \"--tls-agent-cert-subject\" is defined, but \"--tls-cert-file\" is not defined"},
	    {"PSK file without identity",
	     {{&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"--tls-psk-file\" is defined, but \"--tls-psk-identity\" is not defined"},
	    {"identity not UTF-8",
	     {{&mvk_config_tls_t::psk_identity, "\xff"}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"--tls-psk-identity\" value is not a valid UTF-8 string"},
	    {"identity too long",
	     {{&mvk_config_tls_t::psk_identity, long_identity.c_str()}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"--tls-psk-identity\" value is longer than 255 bytes, the longest PSK identity a "
	     "TLS "
	     "handshake can carry"},
	    {"certificate without connect", cert_set,
	     "parameter \"--tls-cert-file\" is defined, but \"--tls-connect\" is not defined"},
	    {"PSK without connect",
	     {{&mvk_config_tls_t::psk_identity, "id"}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"--tls-psk-file\" is defined, but \"--tls-connect\" is not defined"},
	    {"connect cert without certificate",
	     {{&mvk_config_tls_t::connect, "cert"}},
	     "parameter \"--tls-connect\" value requires \"--tls-cert-file\", but it is not defined"},
	    {"connect psk without PSK file",
	     {{&mvk_config_tls_t::connect, "psk"}},
	     "parameter \"--tls-connect\" value requires \"--tls-psk-file\", but it is not defined",
	     0,
	     0},
	    {"TLS 1.3 cipher without any context",
	     {{&mvk_config_tls_t::cipher_cmd13, "TLS_AES_128_GCM_SHA256"}},
	     "parameter \"--tls-cipher13\" is defined, but neither \"--tls-cert-file\" nor "
	     "\"--tls-psk-identity\" is "
	     "defined"},
	    {"TLS 1.2 cipher without any context",
	     {{&mvk_config_tls_t::cipher_cmd, "AES128"}},
	     "parameter \"--tls-cipher\" is defined, but neither \"--tls-cert-file\" nor "
	     "\"--tls-psk-identity\" is "
	     "defined"},
	    {"no incoming rules for get", {{&mvk_config_tls_t::accept, "psk"}}, NULL},
	    {"PSK settings",
	     {{&mvk_config_tls_t::psk_identity, "id"},
	      {&mvk_config_tls_t::psk_file, "p"},
	      {&mvk_config_tls_t::connect, "psk"},
	      {&mvk_config_tls_t::cipher_cmd, "PSK"}},
	     NULL},
	};

	run_table(cases, get_type);
}

TEST(tls_validate_config, sender_names_settings_by_key_and_option)
{
	std::vector<validation_case> cases = {
	    {"blank connect",
	     {{&mvk_config_tls_t::connect, "  "}},
	     "configuration parameter \"TLSConnect\" or \"--tls-connect\" is defined but empty"},
	    {"blank setting with one name",
	     {{&mvk_config_tls_t::accept, " "}},
	     "configuration parameter \"TLSAccept\" is defined but empty"},
	    {"blank key-only cipher",
	     {{&mvk_config_tls_t::cipher_psk, " "}},
	     "configuration parameter \"TLSCipherPSK\" is defined but empty"},
	    {"invalid connect",
	     {{&mvk_config_tls_t::connect, "Cert"}},
	     "invalid value of \"TLSConnect\" or \"--tls-connect\" parameter"},
	    {"certificate without key",
	     {{&mvk_config_tls_t::cert_file, "c"}},
	     "parameter \"TLSCertFile\" or \"--tls-cert-file\" is defined, but neither \"TLSKeyFile\" nor "
	     "\"--tls-key-file\" is defined"},
	    {"issuer without certificate",
	     {{&mvk_config_tls_t::server_cert_issuer, "CN=x"}},
	     "parameter \"TLSServerCertIssuer\" or \"--tls-server-cert-issuer\" is defined, but neither "
	     "\"TLSCertFile\" nor \"--tls-cert-file\" is defined"},
	    {"subject without certificate",
	     {{&mvk_config_tls_t::server_cert_subject, "CN=x"}},
	     "parameter \"TLSServerCertSubject\" or \"--tls-server-cert-subject\" is defined, but neither "
	     "\"TLSCertFile\" nor \"--tls-cert-file\" is defined"},
	    {"identity without PSK file",
	     {{&mvk_config_tls_t::psk_identity, "id"}},
	     "parameter \"TLSPSKIdentity\" or \"--tls-psk-identity\" is defined, but neither \"TLSPSKFile\" "
	     "nor "
	     "\"--tls-psk-file\" is defined"},
	    {"identity not UTF-8",
	     {{&mvk_config_tls_t::psk_identity, "\xc0\xaf"}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"TLSPSKIdentity\" or \"--tls-psk-identity\" value is not a valid UTF-8 string"},
	    {"identity too long",
	     {{&mvk_config_tls_t::psk_identity, long_identity.c_str()}, {&mvk_config_tls_t::psk_file, "p"}},
	     "parameter \"TLSPSKIdentity\" or \"--tls-psk-identity\" value is longer than 255 bytes, the "
	     "longest "
	     "PSK identity a TLS handshake can carry"},
	    {"certificate without connect", cert_set,
	     "parameter \"TLSCertFile\" or \"--tls-cert-file\" is defined, but neither \"TLSConnect\" nor "
	     "\"--tls-connect\" is defined"},
	    {"connect psk without PSK file",
	     {{&mvk_config_tls_t::connect, "psk"}},
	     "parameter \"TLSConnect\" or \"--tls-connect\" value requires \"TLSPSKFile\" or "
	     "\"--tls-psk-file\", but "
	     "neither of them is defined"},
	    {"connect cert without certificate",
	     {{&mvk_config_tls_t::connect, "cert"}},
	     "parameter \"TLSConnect\" or \"--tls-connect\" value requires \"TLSCertFile\" or "
	     "\"--tls-cert-file\", but "
	     "neither of them is defined"},
	    {"TLS 1.3 cipher without any context",
	     {{&mvk_config_tls_t::cipher_cmd13, "TLS_AES_128_GCM_SHA256"}},
	     "parameter \"--tls-cipher13\" is defined, but neither \"TLSCertFile\", nor \"--tls-cert-file\", "
	     "nor "
	     "\"TLSPSKIdentity\", nor \"--tls-psk-identity\" is defined"},
	    {"TLS 1.2 cipher without any context",
	     {{&mvk_config_tls_t::cipher_cmd, "AES128"}},
	     "parameter \"--tls-cipher\" is defined, but neither \"TLSCertFile\", nor \"--tls-cert-file\", "
	     "nor "
	     "\"TLSPSKIdentity\", nor \"--tls-psk-identity\" is defined"},
	    {"certificate settings", with(cert_set, {{&mvk_config_tls_t::connect, "cert"}}), NULL},
	};

	run_table(cases, sender_type);
}

TEST(tls_validate_config, modes_take_the_parsed_values)
{
	const struct
	{
		std::vector<setting> settings;
		const char *modes;
	} cases[] = {
	    {{}, "1 1"},
	    {{{&mvk_config_tls_t::accept, "cert,psk"}}, "1 6"},
	    {{{&mvk_config_tls_t::accept, "unencrypted,unencrypted"}}, "1 1"},
	    {{{&mvk_config_tls_t::accept, "psk,unencrypted,psk"}}, "1 3"},
	    {{{&mvk_config_tls_t::connect, "psk"}}, "2 1"},
	    {{{&mvk_config_tls_t::connect, "cert"}}, "4 1"},
	    {{{&mvk_config_tls_t::connect, "unencrypted"}}, "1 1"},
	};

	for (const auto &c : cases)
	{
		child_outcome outcome = validate(c.settings, 0, 0, agent_type);

		EXPECT_EQ(0, outcome.exit_code);
		EXPECT_EQ(c.modes, outcome.result);
	}
}

TEST(tls_parameter_name, names_depend_on_kind_and_program)
{
	child_outcome outcome = run_forked(
	    []()
	    {
		    mvk_config_tls_t *tls = mvk_config_tls_new();
		    std::string names;

		    mvk_tls_validate_config(tls, 0, 0, get_type);
		    names += mvk_tls_parameter_name(MVK_TLS_NAME_KEY, &tls->server_cert_issuer, tls);
		    names += " ";
		    names += mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, &tls->server_cert_issuer, tls);
		    names += " ";
		    names += mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, &tls->accept, tls);
		    names += " ";
		    names += mvk_tls_parameter_name(MVK_TLS_NAME_KEY, &tls->cipher_cmd13, tls);
		    mvk_tls_validate_config(tls, 0, 0, sender_type);
		    names += " ";
		    names += mvk_tls_parameter_name(MVK_TLS_NAME_OPTION, &tls->server_cert_subject, tls);
		    mvk_test::child_result(names);
		    mvk_config_tls_free(tls);
	    });

	EXPECT_EQ(
	    "TLSServerCertIssuer --tls-agent-cert-issuer TLSAccept --tls-cipher13 --tls-server-cert-subject",
	    outcome.result);
}

TEST(tls_parameter_name, unknown_field_is_an_internal_error)
{
	child_outcome outcome = run_forked(
	    []()
	    {
		    mvk_config_tls_t *tls = mvk_config_tls_new();
		    char *other = NULL;

		    mvk_tls_parameter_name(MVK_TLS_NAME_KEY, &other, tls);
		    mvk_test::child_result("returned");
	    });

	EXPECT_EQ(1, outcome.exit_code);
	EXPECT_FALSE(outcome.has_result);
}

TEST(tls_check_psk_identity_len, refuses_more_than_512_bytes)
{
	child_outcome fits = run_forked(
	    []()
	    {
		    mvk_check_psk_identity_len(512);
		    mvk_test::child_result("ok");
	    });
	child_outcome too_long = run_forked([]() { mvk_check_psk_identity_len(513); });

	EXPECT_EQ("ok", fits.result);
	EXPECT_EQ(1, too_long.exit_code);
	ASSERT_EQ(1u, too_long.crit.size());
	EXPECT_EQ("PSK identity length 513 exceeds the maximum length of 512 bytes.", too_long.crit[0]);
}

TEST(tls_version, prints_library_lines)
{
	std::string dir = mvk_test::make_temp_dir("movrik-tls-version");
	std::string path = dir + "/out";

	child_outcome outcome = run_forked(
	    [&]()
	    {
		    if (NULL == freopen(path.c_str(), "w", stdout))
			    _exit(2);

		    mvk_tls_version();
		    fflush(stdout);
	    });

	std::string text = mvk_test::read_file(path);

	mvk_test::remove_dir(dir);
	EXPECT_EQ(0, outcome.exit_code);
	EXPECT_NE(std::string::npos, text.find("OpenSSL running with: OpenSSL 3"));
	EXPECT_NE(std::string::npos, text.find("\nOpenSSL compiled with: " OPENSSL_VERSION_TEXT "\n"));
	EXPECT_NE(std::string::npos,
	          text.find("\nOpenSSL supplier: OpenSSL Project\nOpenSSL license ID: Apache-2.0\n"));
	EXPECT_EQ(0u, text.find("This product includes software developed by the OpenSSL Project\n"));
}
} // namespace
