#include "common/usage.h"

#include "common/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
/* The usage forms of the three programs, as they print them. */
// clang-format off
static const char *agentd_usage[] = {
	"[-c config-file]", NULL,
	"[-c config-file]", "-p", NULL,
	"[-c config-file]", "-t item-key", NULL,
	"[-c config-file]", "-T", NULL,
	"[-c config-file]", "-R runtime-option", NULL,
	"-h", NULL,
	"-V", NULL,
	NULL};

static const char agentd_expected[] = R"(Usage:
  movrik_agentd [-c config-file]
  movrik_agentd [-c config-file] -p
  movrik_agentd [-c config-file] -t item-key
  movrik_agentd [-c config-file] -T
  movrik_agentd [-c config-file] -R runtime-option
  movrik_agentd -h
  movrik_agentd -V
)";
static const char *sender_usage[] = {
	"[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]", "-s host", "-k key", "-o value", NULL,
	"[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file", NULL,
	"[-v]", "-c config-file", "[-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "-k key", "-o value", NULL,
	"[-v]", "-c config-file", "[-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file", NULL,
	"[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]", "-s host", "--tls-connect cert", "--tls-ca-file CA-file", "[--tls-crl-file CRL-file]", "[--tls-server-cert-issuer cert-issuer]", "[--tls-server-cert-subject cert-subject]", "--tls-cert-file cert-file", "--tls-key-file key-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "-k key", "-o value", NULL,
	"[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "--tls-connect cert", "--tls-ca-file CA-file", "[--tls-crl-file CRL-file]", "[--tls-server-cert-issuer cert-issuer]", "[--tls-server-cert-subject cert-subject]", "--tls-cert-file cert-file", "--tls-key-file key-file", "[--tls-cipher13] cipher-string", "[--tls-cipher cipher-string]", "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file", NULL,
	"[-v]", "-c config-file [-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "--tls-connect cert", "--tls-ca-file CA-file", "[--tls-crl-file CRL-file]", "[--tls-server-cert-issuer cert-issuer]", "[--tls-server-cert-subject cert-subject]", "--tls-cert-file cert-file", "--tls-key-file key-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "-k key", "-o value", NULL,
	"[-v]", "-c config-file", "[-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "--tls-connect cert", "--tls-ca-file CA-file", "[--tls-crl-file CRL-file]", "[--tls-server-cert-issuer cert-issuer]", "[--tls-server-cert-subject cert-subject]", "--tls-cert-file cert-file", "--tls-key-file key-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file", NULL,
	"[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]", "-s host", "--tls-connect psk", "--tls-psk-identity PSK-identity", "--tls-psk-file PSK-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "-k key", "-o value", NULL,
	"[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "--tls-connect psk", "--tls-psk-identity PSK-identity", "--tls-psk-file PSK-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file", NULL,
	"[-v]", "-c config-file", "[-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "--tls-connect psk", "--tls-psk-identity PSK-identity", "--tls-psk-file PSK-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "-k key", "-o value", NULL,
	"[-v]", "-c config-file", "[-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]", "[-s host]", "--tls-connect psk", "--tls-psk-identity PSK-identity", "--tls-psk-file PSK-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file", NULL,
	"-h", NULL,
	"-V", NULL,
	NULL};

static const char sender_expected[] = R"(Usage:
  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] -s host
                -k key -o value
  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] [-s host]
                [-T] [-N] [-r] [-b] -i input-file
  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]
                [-t timeout] [-s host] -k key -o value
  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]
                [-t timeout] [-s host] [-T] [-N] [-r] [-b] -i input-file
  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] -s host
                --tls-connect cert --tls-ca-file CA-file
                [--tls-crl-file CRL-file]
                [--tls-server-cert-issuer cert-issuer]
                [--tls-server-cert-subject cert-subject]
                --tls-cert-file cert-file --tls-key-file key-file
                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]
                -k key -o value
  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] [-s host]
                --tls-connect cert --tls-ca-file CA-file
                [--tls-crl-file CRL-file]
                [--tls-server-cert-issuer cert-issuer]
                [--tls-server-cert-subject cert-subject]
                --tls-cert-file cert-file --tls-key-file key-file
                [--tls-cipher13] cipher-string [--tls-cipher cipher-string]
                [-T] [-N] [-r] [-b] -i input-file
  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]
                [-t timeout] [-s host] --tls-connect cert --tls-ca-file CA-file
                [--tls-crl-file CRL-file]
                [--tls-server-cert-issuer cert-issuer]
                [--tls-server-cert-subject cert-subject]
                --tls-cert-file cert-file --tls-key-file key-file
                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]
                -k key -o value
  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]
                [-t timeout] [-s host] --tls-connect cert --tls-ca-file CA-file
                [--tls-crl-file CRL-file]
                [--tls-server-cert-issuer cert-issuer]
                [--tls-server-cert-subject cert-subject]
                --tls-cert-file cert-file --tls-key-file key-file
                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]
                [-T] [-N] [-r] [-b] -i input-file
  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] -s host
                --tls-connect psk --tls-psk-identity PSK-identity
                --tls-psk-file PSK-file [--tls-cipher13 cipher-string]
                [--tls-cipher cipher-string] -k key -o value
  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] [-s host]
                --tls-connect psk --tls-psk-identity PSK-identity
                --tls-psk-file PSK-file [--tls-cipher13 cipher-string]
                [--tls-cipher cipher-string] [-T] [-N] [-r] [-b] -i input-file
  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]
                [-t timeout] [-s host] --tls-connect psk
                --tls-psk-identity PSK-identity --tls-psk-file PSK-file
                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]
                -k key -o value
  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]
                [-t timeout] [-s host] --tls-connect psk
                --tls-psk-identity PSK-identity --tls-psk-file PSK-file
                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]
                [-T] [-N] [-r] [-b] -i input-file
  movrik_sender -h
  movrik_sender -V
)";
static const char *get_usage[] = {
	"-s host-name-or-IP", "[-p port-number]", "[-I IP-address]", "[-t timeout]", "-k item-key", NULL,
	"-s host-name-or-IP", "[-p port-number]", "[-I IP-address]", "[-t timeout]", "--tls-connect cert", "--tls-ca-file CA-file", "[--tls-crl-file CRL-file]", "[--tls-agent-cert-issuer cert-issuer]", "[--tls-agent-cert-subject cert-subject]", "--tls-cert-file cert-file", "--tls-key-file key-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "-k item-key", NULL,
	"-s host-name-or-IP", "[-p port-number]", "[-I IP-address]", "[-t timeout]", "--tls-connect psk", "--tls-psk-identity PSK-identity", "--tls-psk-file PSK-file", "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]", "-k item-key", NULL,
	"-h", NULL,
	"-V", NULL,
	NULL};

static const char get_expected[] = R"(Usage:
  movrik_get -s host-name-or-IP [-p port-number] [-I IP-address] [-t timeout]
                -k item-key
  movrik_get -s host-name-or-IP [-p port-number] [-I IP-address] [-t timeout]
                --tls-connect cert --tls-ca-file CA-file
                [--tls-crl-file CRL-file] [--tls-agent-cert-issuer cert-issuer]
                [--tls-agent-cert-subject cert-subject]
                --tls-cert-file cert-file --tls-key-file key-file
                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]
                -k item-key
  movrik_get -s host-name-or-IP [-p port-number] [-I IP-address] [-t timeout]
                --tls-connect psk --tls-psk-identity PSK-identity
                --tls-psk-file PSK-file [--tls-cipher13 cipher-string]
                [--tls-cipher cipher-string] -k item-key
  movrik_get -h
  movrik_get -V
)";
// clang-format on

struct usage_case
{
	const char *progname;
	const char **usage;
	const char *expected;
};

std::string print_usage(const char *progname, const char **usage)
{
	testing::internal::CaptureStdout();
	mvk_print_usage(progname, usage);
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

std::string print_help(const char *progname, const char **help, const char **usage, const char *config)
{
	testing::internal::CaptureStdout();
	mvk_print_help(progname, help, usage, config);
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}
} // namespace

TEST(usage, programs_forms_wrap_at_78_columns_with_continuation_in_column_16)
{
	const usage_case cases[] = {
	    {"movrik_agentd", agentd_usage, agentd_expected},
	    {"movrik_sender", sender_usage, sender_expected},
	    {"movrik_get", get_usage, get_expected},
	};

	for (const usage_case &c : cases)
		EXPECT_EQ(c.expected, print_usage(c.progname, c.usage)) << c.progname;
}

TEST(usage, word_reaching_column_79_stays_and_the_next_one_wraps)
{
	/* the count before a word is 2 + 4 for "  prog"; 6 + 72 is not above 78, 6 + 73 is */
	std::string fits(72, 'x'), wraps(73, 'y');
	const char *usage[] = {fits.c_str(), "z", NULL, wraps.c_str(), NULL, NULL};

	EXPECT_EQ("Usage:\n  prog " + fits + "\n                z\n  prog\n                " + wraps + "\n",
	          print_usage("prog", usage));
}

TEST(usage, empty_usage_prints_nothing)
{
	const char *usage[] = {NULL, NULL};

	EXPECT_EQ("", print_usage("prog", usage));
}

TEST(usage, help_fills_in_the_default_configuration_file)
{
	const char *usage[] = {"-h", NULL, NULL};
	const char *help[] = {
	    "Options:", "  -c  path (default: \"{DEFAULT_CONFIG_FILE}\", or {DEFAULT_CONFIG_FILE})", "",
	    NULL};
	std::string with_path = print_help("prog", help, usage, "/etc/a.conf");
	std::string without = print_help("prog", help, usage, NULL);
	const std::string head = "Usage:\n  prog -h\n\nOptions:\n";

	EXPECT_EQ(0u, with_path.find(head + "  -c  path (default: \"/etc/a.conf\", or /etc/a.conf)\n\n\n"));
	EXPECT_EQ(0u, without.find(
	                  head +
	                  "  -c  path (default: \"{DEFAULT_CONFIG_FILE}\", or {DEFAULT_CONFIG_FILE})\n\n\n"));

	/* the footer: three lines after the empty line that ends the help */
	std::string footer = with_path.substr(with_path.find("\n\n\n") + 3);
	EXPECT_EQ(3, std::count(footer.begin(), footer.end(), '\n'));
	EXPECT_EQ('\n', footer.back());
}
