#include "sender/options.h"

#include "common/common.h"
#include "common/getopt.h"
#include "common/numbers.h"
#include "common/usage.h"
#include "common/version_print.h"
#include "comms/exchange.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *progname_local = "movrik_sender";

char *config_file = NULL;
char *MOVRIK_SERVER = NULL;
char *MOVRIK_SERVER_PORT = NULL;
char *MOVRIK_HOSTNAME = NULL;
char *MOVRIK_KEY = NULL;
char *MOVRIK_KEY_VALUE = NULL;
char *INPUT_FILE = NULL;
char *CONFIG_SENDER_SOURCE_IP = NULL;
int WITH_TIMESTAMPS = 0;
int WITH_NS = 0;
int REAL_TIME = 0;
int GROUP_MODE = 0;
int CONFIG_SENDER_TIMEOUT = MVK_SENDER_TIMEOUT_DEFAULT;
int CONFIG_SENDER_LOG_LEVEL = LOG_LEVEL_CRIT;
mvk_config_tls_t *sender_config_tls = NULL;

mvk_send_destination_t *destinations = NULL;
int destinations_count = 0;

/* mask bits of the options that decide which usage form a command line is */
#define MASK_SOURCE_IP 0x0001
#define MASK_PORT 0x0002
#define MASK_REAL_TIME 0x0004
#define MASK_TIMESTAMPS 0x0008
#define MASK_NS 0x0010
#define MASK_INPUT_FILE 0x0020
#define MASK_VALUE 0x0040
#define MASK_KEY 0x0080
#define MASK_HOST 0x0100
#define MASK_SERVER 0x0200
#define MASK_CONFIG 0x0400

static const char shortopts[] = "c:I:t:z:p:s:k:o:TNi:rvhVgl";

/* the TLS options have no letter of their own; they count under these characters */
static const mvk_option_t longopts[] = {
    {"config", 1, NULL, 'c'},
    {"movrik-server", 1, NULL, 'z'},
    {"port", 1, NULL, 'p'},
    {"host", 1, NULL, 's'},
    {"source-address", 1, NULL, 'I'},
    {"timeout", 1, NULL, 't'},
    {"key", 1, NULL, 'k'},
    {"value", 1, NULL, 'o'},
    {"input-file", 1, NULL, 'i'},
    {"with-timestamps", 0, NULL, 'T'},
    {"with-ns", 0, NULL, 'N'},
    {"real-time", 0, NULL, 'r'},
    {"group", 0, NULL, 'g'},
    {"verbose", 0, NULL, 'v'},
    {"help", 0, NULL, 'h'},
    {"version", 0, NULL, 'V'},
    {"tls-connect", 1, NULL, '1'},
    {"tls-ca-file", 1, NULL, '2'},
    {"tls-crl-file", 1, NULL, '3'},
    {"tls-server-cert-issuer", 1, NULL, '4'},
    {"tls-server-cert-subject", 1, NULL, '5'},
    {"tls-cert-file", 1, NULL, '6'},
    {"tls-key-file", 1, NULL, '7'},
    {"tls-psk-identity", 1, NULL, '8'},
    {"tls-psk-file", 1, NULL, '9'},
    {"tls-cipher13", 1, NULL, 'A'},
    {"tls-cipher", 1, NULL, 'B'},
    {NULL, 0, NULL, 0},
};

/* the options that count into the mask, with their bits */
static const struct
{
	int opt;
	unsigned int bit;
} mask_bits[] = {
    {'c', MASK_CONFIG},     {'z', MASK_SERVER}, {'p', MASK_PORT},      {'s', MASK_HOST},
    {'I', MASK_SOURCE_IP},  {'k', MASK_KEY},    {'o', MASK_VALUE},     {'i', MASK_INPUT_FILE},
    {'T', MASK_TIMESTAMPS}, {'N', MASK_NS},     {'r', MASK_REAL_TIME},
};

/* the accepted command lines: every required bit present, nothing beyond the optional */
static const struct
{
	unsigned int required;
	unsigned int optional;
} accepted_masks[] = {
    {MASK_SERVER | MASK_INPUT_FILE,
     MASK_HOST | MASK_TIMESTAMPS | MASK_NS | MASK_REAL_TIME | MASK_PORT | MASK_SOURCE_IP},
    {MASK_SERVER | MASK_HOST | MASK_KEY | MASK_VALUE, MASK_PORT | MASK_SOURCE_IP},
    {MASK_CONFIG | MASK_INPUT_FILE,
     MASK_SERVER | MASK_HOST | MASK_TIMESTAMPS | MASK_NS | MASK_REAL_TIME | MASK_PORT | MASK_SOURCE_IP},
    {MASK_CONFIG | MASK_KEY | MASK_VALUE, MASK_SERVER | MASK_HOST | MASK_PORT | MASK_SOURCE_IP},
};

/* the certificate and PSK items shared by several usage forms */
#define USAGE_CERT                                                                                           \
	"--tls-connect cert", "--tls-ca-file CA-file", "[--tls-crl-file CRL-file]",                          \
	    "[--tls-server-cert-issuer cert-issuer]", "[--tls-server-cert-subject cert-subject]",            \
	    "--tls-cert-file cert-file", "--tls-key-file key-file"
#define USAGE_PSK "--tls-connect psk", "--tls-psk-identity PSK-identity", "--tls-psk-file PSK-file"
#define USAGE_CIPHERS "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]"
#define USAGE_Z "[-v]", "-z server", "[-p port]", "[-I IP-address]", "[-t timeout]"
#define USAGE_C "[-v]", "-c config-file", "[-z server]", "[-p port]", "[-I IP-address]", "[-t timeout]"
#define USAGE_INPUT "[-T]", "[-N]", "[-r]", "[-b]", "-i input-file"

static const char *usage_message[] = {
    USAGE_Z,
    "-s host",
    "-k key",
    "-o value",
    NULL,
    USAGE_Z,
    "[-s host]",
    USAGE_INPUT,
    NULL,
    USAGE_C,
    "[-s host]",
    "-k key",
    "-o value",
    NULL,
    USAGE_C,
    "[-s host]",
    USAGE_INPUT,
    NULL,
    USAGE_Z,
    "-s host",
    USAGE_CERT,
    USAGE_CIPHERS,
    "-k key",
    "-o value",
    NULL,
    USAGE_Z,
    "[-s host]",
    USAGE_CERT,
    "[--tls-cipher13] cipher-string",
    "[--tls-cipher cipher-string]",
    USAGE_INPUT,
    NULL,
    USAGE_C,
    "[-s host]",
    USAGE_CERT,
    USAGE_CIPHERS,
    "-k key",
    "-o value",
    NULL,
    USAGE_C,
    "[-s host]",
    USAGE_CERT,
    USAGE_CIPHERS,
    USAGE_INPUT,
    NULL,
    USAGE_Z,
    "-s host",
    USAGE_PSK,
    USAGE_CIPHERS,
    "-k key",
    "-o value",
    NULL,
    USAGE_Z,
    "[-s host]",
    USAGE_PSK,
    USAGE_CIPHERS,
    USAGE_INPUT,
    NULL,
    USAGE_C,
    "[-s host]",
    USAGE_PSK,
    USAGE_CIPHERS,
    "-k key",
    "-o value",
    NULL,
    USAGE_C,
    "[-s host]",
    USAGE_PSK,
    USAGE_CIPHERS,
    USAGE_INPUT,
    NULL,
    "-h",
    NULL,
    "-V",
    NULL,
    NULL,
};

static const char *help_message[] = {
    "Utility for sending monitoring data to Movrik server or proxy.",
    "",
    "General options:",
    "  -c --config config-file    Path to Movrik agentd configuration file",
    "",
    "  -z --movrik-server server  Hostname or IP address of Movrik server or proxy",
    "                             to send data to. When used together with --config,",
    "                             overrides the first entry of \"ServerActive\"",
    "                             parameter specified in agentd configuration file",
    "",
    "  -p --port port             Specify port number of trapper process of Movrik",
    "                             server or proxy. When used together with --config,",
    "                             overrides the port of the first entry of",
    "                             \"ServerActive\" parameter specified in agentd",
    "                             configuration file (default: 10051)",
    "",
    "  -I --source-address IP-address   Specify source IP address. When used",
    "                             together with --config, overrides \"SourceIP\"",
    "                             parameter specified in agentd configuration file",
    "",
    "  -t --timeout seconds       Specify timeout. Valid range: 1-300 seconds",
    "                             (default: 60 seconds)",
    "",
    "  -s --host host             Specify host name the item belongs to (as",
    "                             registered in Movrik frontend). Host IP address",
    "                             and DNS name will not work. When used together",
    "                             with --config, overrides \"Hostname\" parameter",
    "                             specified in agentd configuration file",
    "",
    "  -k --key key               Specify item key",
    "  -o --value value           Specify item value",
    "",
    "  -i --input-file input-file   Load values from input file. Specify - for",
    "                             standard input. Each line of file contains",
    "                             whitespace delimited: <host> <key> <value>.",
    "                             Specify - in <host> to use hostname from",
    "                             configuration file or --host argument",
    "",
    "  -T --with-timestamps       Each line of file contains whitespace delimited:",
    "                             <host> <key> <timestamp> <value>. This can be used",
    "                             with --input-file option. Timestamp should be",
    "                             specified in Unix timestamp format",
    "",
    "  -N --with-ns               Each line of file contains whitespace delimited:",
    "                             <host> <key> <timestamp> <ns> <value>. This can be used",
    "                             with --with-timestamps option",
    "",
    "  -r --real-time             Send metrics one by one as soon as they are",
    "                             received. This can be used when reading from",
    "                             standard input",
    "",
    "  -g --group                 Group values by hosts and send to each host in",
    "                             a separate batch",
    "",
    "  -v --verbose               Verbose mode, -vv for more details",
    "",
    "  -h --help                  Display this help message",
    "  -V --version               Display version number",
    "",
    "TLS connection options:",
    "  --tls-connect value        How to connect to server or proxy. Values:",
    "                               unencrypted - connect without encryption",
    "                                             (default)",
    "                               psk         - connect using TLS and a pre-shared",
    "                                             key",
    "                               cert        - connect using TLS and a",
    "                                             certificate",
    "",
    "  --tls-ca-file CA-file      Full pathname of a file containing the top-level",
    "                             CA(s) certificates for peer certificate",
    "                             verification",
    "",
    "  --tls-crl-file CRL-file    Full pathname of a file containing revoked",
    "                             certificates",
    "",
    "  --tls-server-cert-issuer cert-issuer   Allowed server certificate issuer",
    "",
    "  --tls-server-cert-subject cert-subject   Allowed server certificate subject",
    "",
    "  --tls-cert-file cert-file  Full pathname of a file containing the certificate",
    "                             or certificate chain",
    "",
    "  --tls-key-file key-file    Full pathname of a file containing the private key",
    "",
    "  --tls-psk-identity PSK-identity   Unique, case sensitive string used to",
    "                             identify the pre-shared key",
    "",
    "  --tls-psk-file PSK-file    Full pathname of a file containing the pre-shared",
    "                             key",
    "",
    "  --tls-cipher13             Cipher string for OpenSSL 1.1.1 or newer for",
    "                             TLS 1.3. Override the default ciphersuite",
    "                             selection criteria. This option is not available",
    "                             if OpenSSL version is less than 1.1.1",
    "",
    "  --tls-cipher               GnuTLS priority string (for TLS 1.2 and up) or",
    "                             OpenSSL cipher string (only for TLS 1.2).",
    "                             Override the default ciphersuite selection",
    "                             criteria",
    "",
    "Example(s):",
    "  movrik_sender -z 127.0.0.1 -s \"Linux DB3\" -k db.connections -o 43",
    "",
    "  movrik_sender -z 127.0.0.1 -s \"Linux DB3\" -k db.connections -o 43 \\",
    "    --tls-connect cert --tls-ca-file /home/movrik/movrik_ca_file \\",
    "    --tls-server-cert-issuer \\",
    "    \"CN=Signing CA,OU=IT operations,O=Example Corp,DC=example,DC=com\" \\",
    "    --tls-server-cert-subject \\",
    "    \"CN=Movrik proxy,OU=IT operations,O=Example Corp,DC=example,DC=com\" \\",
    "    --tls-cert-file /home/movrik/movrik_agentd.crt \\",
    "    --tls-key-file /home/movrik/movrik_agentd.key",
    "",
    "  movrik_sender -z 127.0.0.1 -s \"Linux DB3\" -k db.connections -o 43 \\",
    "    --tls-connect psk --tls-psk-identity \"PSK ID Movrik agentd\" \\",
    "    --tls-psk-file /home/movrik/movrik_agentd.psk",
    NULL,
};

void sender_set_progname(const char *argv0)
{
	progname_local = get_program_name(argv0);
}

const char *get_progname(void)
{
	return progname_local;
}

unsigned char get_program_type(void)
{
	return MVK_PROGRAM_TYPE_SENDER;
}

void sender_usage(void)
{
	mvk_print_usage(progname_local, usage_message);
}

void sender_help(void)
{
	mvk_print_help(progname_local, help_message, usage_message, NULL);
}

void sender_version(void)
{
	mvk_print_version("movrik_sender");
	printf("\n");
	mvk_tls_version();
	mvk_print_pcre2_version();
}

void mvk_fill_from_config_file(char **dst, char *src)
{
	if (NULL != src)
	{
		if (NULL == *dst)
			*dst = mvk_strdup(NULL, src);

		mvk_free(src);
	}
}

int sender_add_serveractive_host_cb(mvk_vector_addr_ptr_t *addrs, mvk_vector_str_t *hostnames, void *data)
{
	MVK_UNUSED(hostnames);
	MVK_UNUSED(data);

	destinations = (mvk_send_destination_t *) mvk_realloc(
	    destinations, sizeof(mvk_send_destination_t) * (size_t) (destinations_count + 1));
	mvk_send_destination_t *dest = &destinations[destinations_count++];

	mvk_vector_addr_ptr_create(&dest->addrs);
	mvk_addr_copy(&dest->addrs, addrs);
	dest->thread = NULL;

	return 0;
}

void sender_destination_remove(int index)
{
	mvk_vector_addr_ptr_clear_ext(&destinations[index].addrs, mvk_addr_free);
	mvk_vector_addr_ptr_destroy(&destinations[index].addrs);

	if (index != --destinations_count)
		destinations[index] = destinations[destinations_count];
}

void sender_destinations_free(void)
{
	while (0 < destinations_count)
		sender_destination_remove(destinations_count - 1);

	mvk_free(destinations);
}

static void add_destinations(const char *text, unsigned short port, const char *name)
{
	char *copy = mvk_strdup(NULL, text), *error = NULL;

	if (SUCCEED != mvk_set_data_destination_hosts(copy, port, name, sender_add_serveractive_host_cb, NULL,
	                                              NULL, &error))
	{
		mvk_error("%s", error);
		exit(EXIT_FAILURE);
	}

	mvk_free(copy);
}

void mvk_load_config(const char *config_file_path)
{
	char *cfg_source_ip = NULL, *cfg_active_hosts = NULL, *cfg_hostname = NULL, *cfg_tls_connect = NULL,
	     *cfg_tls_ca_file = NULL, *cfg_tls_crl_file = NULL, *cfg_tls_server_cert_issuer = NULL,
	     *cfg_tls_server_cert_subject = NULL, *cfg_tls_cert_file = NULL, *cfg_tls_key_file = NULL,
	     *cfg_tls_psk_identity = NULL, *cfg_tls_psk_file = NULL, *cfg_tls_cipher_cert13 = NULL,
	     *cfg_tls_cipher_cert = NULL, *cfg_tls_cipher_psk13 = NULL, *cfg_tls_cipher_psk = NULL;

	const mvk_cfg_param_t cfg[] = {
	    {"SourceIP", &cfg_source_ip, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"ServerActive", &cfg_active_hosts, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"Hostname", &cfg_hostname, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSConnect", &cfg_tls_connect, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCAFile", &cfg_tls_ca_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCRLFile", &cfg_tls_crl_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSServerCertIssuer", &cfg_tls_server_cert_issuer, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSServerCertSubject", &cfg_tls_server_cert_subject, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0,
	     0},
	    {"TLSCertFile", &cfg_tls_cert_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSKeyFile", &cfg_tls_key_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSPSKIdentity", &cfg_tls_psk_identity, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSPSKFile", &cfg_tls_psk_file, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherCert13", &cfg_tls_cipher_cert13, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherCert", &cfg_tls_cipher_cert, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherPSK13", &cfg_tls_cipher_psk13, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {"TLSCipherPSK", &cfg_tls_cipher_psk, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
	    {NULL, NULL, 0, 0, 0, 0},
	};

	mvk_parse_cfg_file(config_file_path, cfg, MVK_CFG_FILE_REQUIRED, MVK_CFG_NOT_STRICT,
	                   MVK_CFG_EXIT_FAILURE);

	if (NULL != cfg_hostname)
	{
		if (NULL == MOVRIK_HOSTNAME)
		{
			char *comma = strchr(cfg_hostname, ',');

			if (NULL != comma)
				*comma = '\0';

			MOVRIK_HOSTNAME = mvk_strdup(NULL, cfg_hostname);
		}

		mvk_free(cfg_hostname);
	}

	mvk_fill_from_config_file(&CONFIG_SENDER_SOURCE_IP, cfg_source_ip);

	if (NULL == MOVRIK_SERVER && NULL != cfg_active_hosts && '\0' != *cfg_active_hosts)
		add_destinations(cfg_active_hosts, MVK_DEFAULT_SERVER_PORT, "ServerActive");

	mvk_free(cfg_active_hosts);

	mvk_fill_from_config_file(&sender_config_tls->connect, cfg_tls_connect);
	mvk_fill_from_config_file(&sender_config_tls->ca_file, cfg_tls_ca_file);
	mvk_fill_from_config_file(&sender_config_tls->crl_file, cfg_tls_crl_file);
	mvk_fill_from_config_file(&sender_config_tls->server_cert_issuer, cfg_tls_server_cert_issuer);
	mvk_fill_from_config_file(&sender_config_tls->server_cert_subject, cfg_tls_server_cert_subject);
	mvk_fill_from_config_file(&sender_config_tls->cert_file, cfg_tls_cert_file);
	mvk_fill_from_config_file(&sender_config_tls->key_file, cfg_tls_key_file);
	mvk_fill_from_config_file(&sender_config_tls->psk_identity, cfg_tls_psk_identity);
	mvk_fill_from_config_file(&sender_config_tls->psk_file, cfg_tls_psk_file);
	mvk_fill_from_config_file(&sender_config_tls->cipher_cert13, cfg_tls_cipher_cert13);
	mvk_fill_from_config_file(&sender_config_tls->cipher_cert, cfg_tls_cipher_cert);
	mvk_fill_from_config_file(&sender_config_tls->cipher_psk13, cfg_tls_cipher_psk13);
	mvk_fill_from_config_file(&sender_config_tls->cipher_psk, cfg_tls_cipher_psk);
}

int sender_tls_configured(void)
{
	const mvk_config_tls_t *t = sender_config_tls;
	const char *texts[] = {
	    t->connect,     t->ca_file,      t->crl_file,     t->server_cert_issuer, t->server_cert_subject,
	    t->cert_file,   t->key_file,     t->psk_identity, t->psk_file,           t->cipher_cert13,
	    t->cipher_cert, t->cipher_psk13, t->cipher_psk,   t->cipher_cmd13,       t->cipher_cmd};

	for (const char *text : texts)
	{
		if (NULL != text)
			return 1;
	}

	return 0;
}

/* the first value of an option is the one kept; repeats are reported after the scan */
static void keep_first(char **dst, const char *value)
{
	if (NULL == *dst)
		*dst = mvk_strdup(NULL, value);
}

/* the options whose text is kept as given; the checks come after the scan */
static constexpr struct
{
	char option;
	char **value;
} text_options[] = {
    {'c', &config_file},      {'I', &CONFIG_SENDER_SOURCE_IP},
    {'z', &MOVRIK_SERVER},    {'p', &MOVRIK_SERVER_PORT},
    {'s', &MOVRIK_HOSTNAME},  {'k', &MOVRIK_KEY},
    {'o', &MOVRIK_KEY_VALUE}, {'i', &INPUT_FILE},
};

/* the TLS record field each TLS option fills */
static constexpr struct
{
	char option;
	char *mvk_config_tls_t::*field;
} tls_options[] = {
    {'1', &mvk_config_tls_t::connect},
    {'2', &mvk_config_tls_t::ca_file},
    {'3', &mvk_config_tls_t::crl_file},
    {'4', &mvk_config_tls_t::server_cert_issuer},
    {'5', &mvk_config_tls_t::server_cert_subject},
    {'6', &mvk_config_tls_t::cert_file},
    {'7', &mvk_config_tls_t::key_file},
    {'8', &mvk_config_tls_t::psk_identity},
    {'9', &mvk_config_tls_t::psk_file},
    {'A', &mvk_config_tls_t::cipher_cmd13},
    {'B', &mvk_config_tls_t::cipher_cmd},
};

/* SUCCEED when the option is one of the text options and its first value is kept */
static int keep_text_option(int opt, const char *opt_arg)
{
	for (const auto &row : text_options)
	{
		if (row.option == opt)
		{
			keep_first(row.value, opt_arg);
			return SUCCEED;
		}
	}

	for (const auto &row : tls_options)
	{
		if (row.option == opt)
		{
			keep_first(&(sender_config_tls->*row.field), opt_arg);
			return SUCCEED;
		}
	}

	return FAIL;
}

static void report_repeated_options(const unsigned short *opt_count)
{
	int errors = 0;

	for (const mvk_option_t *row = longopts; NULL != row->name; row++)
	{
		int c = row->val;

		if ('v' == c)
		{
			if (2 < opt_count[c])
			{
				mvk_error("option \"-v\" or \"--verbose\" specified more than 2 times");
				errors++;
			}

			continue;
		}

		if (1 >= opt_count[c])
			continue;

		mvk_option_report_repeated(row, shortopts);
		errors++;
	}

	if (0 != errors)
		exit(EXIT_FAILURE);
}

static int mask_accepted(unsigned int mask)
{
	if (0 != (mask & MASK_NS) && 0 == (mask & MASK_TIMESTAMPS))
		return 0;

	for (const auto &row : accepted_masks)
	{
		if (row.required == (mask & row.required) && 0 == (mask & ~(row.required | row.optional)))
			return 1;
	}

	return 0;
}

void parse_commandline(int argc, char **argv)
{
	static unsigned short opt_count[256];
	char *opt_arg = NULL;
	int opt_ind = 1, opt;
	unsigned int mask = 0;

	while (-1 != (opt = mvk_getopt_long(argc, argv, shortopts, longopts, NULL, &opt_arg, &opt_ind)))
	{
		opt_count[(unsigned char) opt]++;

		switch (opt)
		{
		case 'h':
			sender_help();
			exit(EXIT_SUCCESS);
		case 'V':
			sender_version();
			exit(EXIT_SUCCESS);
		case 'T':
			WITH_TIMESTAMPS = 1;
			break;
		case 'N':
			WITH_NS = 1;
			break;
		case 'r':
			REAL_TIME = 1;
			break;
		case 'g':
			GROUP_MODE = 1;
			break;
		case 't':
			if (SUCCEED != mvk_is_uint_n_range(opt_arg, SIZE_MAX, &CONFIG_SENDER_TIMEOUT,
			                                   sizeof(CONFIG_SENDER_TIMEOUT),
			                                   MVK_SENDER_TIMEOUT_MIN, MVK_SENDER_TIMEOUT_MAX))
			{
				mvk_error("Invalid timeout, valid range %d:%d seconds",
				          MVK_SENDER_TIMEOUT_MIN, MVK_SENDER_TIMEOUT_MAX);
				exit(EXIT_FAILURE);
			}
			break;
		case 'v':
			if (LOG_LEVEL_WARNING > CONFIG_SENDER_LOG_LEVEL)
				CONFIG_SENDER_LOG_LEVEL = LOG_LEVEL_WARNING;
			else if (LOG_LEVEL_DEBUG > CONFIG_SENDER_LOG_LEVEL)
				CONFIG_SENDER_LOG_LEVEL = LOG_LEVEL_DEBUG;
			break;
		default:
			if (SUCCEED == keep_text_option(opt, opt_arg))
				break;

			sender_usage();
			exit(EXIT_FAILURE);
		}
	}

	if (NULL != MOVRIK_SERVER)
	{
		unsigned short port = MVK_DEFAULT_SERVER_PORT;

		if (NULL != MOVRIK_SERVER_PORT &&
		    (SUCCEED != mvk_is_ushort(MOVRIK_SERVER_PORT, &port) || 0 == port))
		{
			mvk_error("option \"-p\" used with invalid port number \"%s\", valid port numbers "
			          "are %d-%d",
			          MOVRIK_SERVER_PORT, 1, 65535);
			exit(EXIT_FAILURE);
		}

		add_destinations(MOVRIK_SERVER, port, "-z");
	}

	report_repeated_options(opt_count);

	if (0 == opt_count[(unsigned char) 'c'] && 0 == opt_count[(unsigned char) 'z'])
	{
		mvk_error("either '-c' or '-z' option must be specified");
		sender_usage();
		printf("Try '%s --help' for more information.\n", progname_local);
		exit(EXIT_FAILURE);
	}

	for (const auto &row : mask_bits)
	{
		if (0 != opt_count[row.opt])
			mask |= row.bit;
	}

	if (0 == mask_accepted(mask) ||
	    (0 != opt_count[(unsigned char) 'g'] && 0 == opt_count[(unsigned char) 'i']))
	{
		mvk_error("too few or mutually exclusive options used");
		sender_usage();
		exit(EXIT_FAILURE);
	}

	if (argc > opt_ind)
	{
		for (int i = opt_ind; i < argc; i++)
			mvk_error("invalid parameter \"%s\"", argv[i]);

		exit(EXIT_FAILURE);
	}
}
