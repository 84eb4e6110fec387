/* movrik_get: asks one agent for one item value over the passive-check protocol and
 * prints the answer. It reads no configuration file, writes no log file and forks
 * nothing; log lines go to standard error. */
#include "common/common.h"
#include "common/getopt.h"
#include "common/numbers.h"
#include "common/str.h"
#include "common/usage.h"
#include "common/version_print.h"
#include "comms/framing.h"
#include "comms/listen.h"
#include "comms/tcp.h"
#include "comms/tls_config.h"
#include "comms/tls_context.h"
#include "comms/tls_psk.h"
#include "get/agent_protocol.h"
#include "runtime/crash.h"
#include "runtime/log_sink.h"
#include "runtime/rtc.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define GET_DEFAULT_PORT 10050
#define GET_TIMEOUT_DEFAULT 30
#define GET_TIMEOUT_MIN 1
#define GET_TIMEOUT_MAX 600

#define GET_PROTOCOL_AUTO 0
#define GET_PROTOCOL_JSON 1
#define GET_PROTOCOL_PLAINTEXT 2

static const char *progname = NULL;
static int get_timeout = GET_TIMEOUT_DEFAULT;
static int get_protocol = GET_PROTOCOL_AUTO;
static mvk_config_tls_t *get_config_tls = NULL;

static const char *get_progname(void)
{
	return progname;
}

static unsigned char get_program_type(void)
{
	return MVK_PROGRAM_TYPE_GET;
}

static const char shortopts[] = "s:p:k:I:t:hVP:";

/* The TLS options have no short form; their characters only index the counters. */
static const mvk_option_t longopts[] = {
    {"host", mvk_required_argument, NULL, 's'},
    {"port", mvk_required_argument, NULL, 'p'},
    {"key", mvk_required_argument, NULL, 'k'},
    {"source-address", mvk_required_argument, NULL, 'I'},
    {"timeout", mvk_required_argument, NULL, 't'},
    {"protocol", mvk_required_argument, NULL, 'P'},
    {"help", mvk_no_argument, NULL, 'h'},
    {"version", mvk_no_argument, NULL, 'V'},
    {"tls-connect", mvk_required_argument, NULL, '1'},
    {"tls-ca-file", mvk_required_argument, NULL, '2'},
    {"tls-crl-file", mvk_required_argument, NULL, '3'},
    {"tls-agent-cert-issuer", mvk_required_argument, NULL, '4'},
    {"tls-agent-cert-subject", mvk_required_argument, NULL, '5'},
    {"tls-cert-file", mvk_required_argument, NULL, '6'},
    {"tls-key-file", mvk_required_argument, NULL, '7'},
    {"tls-psk-identity", mvk_required_argument, NULL, '8'},
    {"tls-psk-file", mvk_required_argument, NULL, '9'},
    {"tls-cipher13", mvk_required_argument, NULL, 'A'},
    {"tls-cipher", mvk_required_argument, NULL, 'B'},
    {NULL, 0, NULL, 0},
};

/* the TLS record field each TLS option character fills */
struct tls_option
{
	char option;
	char *mvk_config_tls_t::*field;
};

static constexpr tls_option tls_options[] = {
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

struct protocol_name
{
	const char *name;
	int protocol;
};

static constexpr protocol_name protocol_names[] = {
    {"auto", GET_PROTOCOL_AUTO},
    {"json", GET_PROTOCOL_JSON},
    {"plaintext", GET_PROTOCOL_PLAINTEXT},
};

#define USAGE_TARGET "-s host-name-or-IP", "[-p port-number]", "[-I IP-address]", "[-t timeout]"
#define USAGE_CIPHERS "[--tls-cipher13 cipher-string]", "[--tls-cipher cipher-string]"

static const char *usage_message[] = {
    USAGE_TARGET,
    "-k item-key",
    NULL,
    USAGE_TARGET,
    "--tls-connect cert",
    "--tls-ca-file CA-file",
    "[--tls-crl-file CRL-file]",
    "[--tls-agent-cert-issuer cert-issuer]",
    "[--tls-agent-cert-subject cert-subject]",
    "--tls-cert-file cert-file",
    "--tls-key-file key-file",
    USAGE_CIPHERS,
    "-k item-key",
    NULL,
    USAGE_TARGET,
    "--tls-connect psk",
    "--tls-psk-identity PSK-identity",
    "--tls-psk-file PSK-file",
    USAGE_CIPHERS,
    "-k item-key",
    NULL,
    "-h",
    NULL,
    "-V",
    NULL,
    NULL,
};

static const char *help_message[] = {
    "Get data from Movrik agent.",
    "",
    "General options:",
    "  -s --host host-name-or-IP  Specify host name or IP address of a host",
    "  -p --port port-number      Specify port number of agent running on the host",
    "                             (default: 10050)",
    "  -I --source-address IP-address   Specify source IP address",
    "",
    "  -t --timeout seconds       Specify timeout. Valid range: 1-600 seconds",
    "                             (default: 30 seconds)",
    "",
    "  -k --key item-key          Specify key of the item to retrieve value for",
    "",
    "  --protocol value           Protocol used to communicate with agent. Values:",
    "                               auto      - connect using JSON protocol,",
    "                                           fallback and retry with",
    "                                           plaintext protocol (default)",
    "                               json      - connect using JSON protocol",
    "                               plaintext - connect using plaintext protocol",
    "                                           where just item key is sent",
    "                                           (6.4.x and older releases)",
    "",
    "",
    "  -h --help                  Display this help message",
    "  -V --version               Display version number",
    "",
    "TLS connection options:",
    "  --tls-connect value        How to connect to agent. Values:",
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
    "  --tls-agent-cert-issuer cert-issuer   Allowed agent certificate issuer",
    "",
    "  --tls-agent-cert-subject cert-subject   Allowed agent certificate subject",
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
    "  movrik_get -s 127.0.0.1 -p 10050 -k \"system.cpu.load[all,avg1]\"",
    "",
    "  movrik_get -s 127.0.0.1 -p 10050 -k \"system.cpu.load[all,avg1]\" \\",
    "    --tls-connect cert --tls-ca-file /home/movrik/movrik_ca_file \\",
    "    --tls-agent-cert-issuer \\",
    "    \"CN=Signing CA,OU=IT operations,O=Example Corp,DC=example,DC=com\" \\",
    "    --tls-agent-cert-subject \\",
    "    \"CN=Movrik agent,OU=IT operations,O=Example Corp,DC=example,DC=com\" \\",
    "    --tls-cert-file /home/movrik/movrik_get.crt \\",
    "    --tls-key-file /home/movrik/movrik_get.key",
    "",
    "  movrik_get -s 127.0.0.1 -p 10050 -k \"system.cpu.load[all,avg1]\" \\",
    "    --tls-connect psk --tls-psk-identity \"PSK ID Movrik agentd\" \\",
    "    --tls-psk-file /home/movrik/movrik_agentd.psk",
    NULL,
};

static void get_version(void)
{
	mvk_print_version("movrik_get");
	printf("\n");
	mvk_tls_version();
	mvk_print_pcre2_version();
}

static void get_signal_handler(int sig)
{
	if (SIGPIPE == sig)
		return;

	if (SIGALRM == sig)
		mvk_error("Timeout while executing operation");

	if (NULL != get_config_tls && MVK_TCP_SEC_UNENCRYPTED != get_config_tls->connect_mode)
		mvk_tls_free_on_signal();

	/* exit handlers and buffered output of the interrupted code must not run here */
	_exit(EXIT_FAILURE);
}

static void set_signal_handlers(void)
{
	static constexpr int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE};
	struct sigaction phan;

	memset(&phan, 0, sizeof(phan));
	phan.sa_handler = get_signal_handler;
	sigemptyset(&phan.sa_mask);

	for (int sig : signals)
		sigaction(sig, &phan, NULL);
}

/* A port outside 1-65535 or text that is no number fails at connect time like port 0,
 * instead of silently reaching whatever port the low 16 bits would name. */
static unsigned short parse_port(const char *text)
{
	unsigned short port;

	if (SUCCEED != mvk_is_uint_n_range(text, SIZE_MAX, &port, sizeof(port), 1, 65535))
		return 0;

	return port;
}

static void print_reply(int ret, mvk_agent_result_t *result)
{
	char **text;

	if (SUCCEED != ret)
	{
		char **message = GET_MSG_RESULT(result);

		if (NULL != message)
			mvk_rtrim(*message, "\r\n");

		printf("%s: %s\n", "MVK_NOTSUPPORTED", NULL != message ? *message : "");
		return;
	}

	if (NULL != (text = GET_TEXT_RESULT(result)))
	{
		mvk_rtrim(*text, "\r\n");
		printf("%s\n", *text);
	}
	else
		printf("MVK_NODATA: No value was received.\n");
}

static int get_value(const char *source_ip, const char *host, unsigned short port, const char *key,
                     int *version, int protocol)
{
	mvk_socket_t s;
	mvk_json_t json;
	mvk_agent_result_t result;
	const char *tls_arg1, *tls_arg2, *request;
	size_t request_len;
	ssize_t received;
	int ret, json_used = 0, plain_reply = 0;

	switch (get_config_tls->connect_mode)
	{
	case MVK_TCP_SEC_UNENCRYPTED:
		tls_arg1 = NULL;
		tls_arg2 = NULL;
		break;
	case MVK_TCP_SEC_TLS_PSK:
		tls_arg1 = get_config_tls->psk_identity;
		tls_arg2 = NULL; /* the key loaded from the PSK file */
		break;
	case MVK_TCP_SEC_TLS_CERT:
		tls_arg1 = get_config_tls->server_cert_issuer;
		tls_arg2 = get_config_tls->server_cert_subject;
		break;
	default:
		THIS_SHOULD_NEVER_HAPPEN;
		return FAIL;
	}

	/* one deadline, set here, bounds the connect, the send and the receive */
	if (SUCCEED != (ret = mvk_tcp_connect(&s, source_ip, host, port, get_timeout + 1,
	                                      get_config_tls->connect_mode, tls_arg1, tls_arg2)))
	{
		mvk_error("Get value error: %s", mvk_socket_strerror());
		return ret;
	}

	if (GET_PROTOCOL_PLAINTEXT == protocol)
		*version = 0;

	if (MVK_AGENT_JSON_PROTOCOL_VERSION > *version)
	{
		request = key;
		request_len = strlen(key);
	}
	else
	{
		mvk_json_init(&json, MVK_JSON_STAT_BUF_LEN);
		mvk_agent_prepare_request(&json, key, get_timeout);
		json_used = 1;
		request = json.buffer;
		request_len = json.buffer_size;
	}

	if (SUCCEED != (ret = mvk_tcp_send_ext(&s, request, request_len, 0, MVK_TCP_PROTOCOL, 0)))
	{
		mvk_error("Get value error: %s", mvk_socket_strerror());
		goto out;
	}

	if (FAIL == (received = mvk_tcp_recv_ext(&s, 0, 0)))
	{
		mvk_error("Get value error: %s", mvk_socket_strerror());
		ret = FAIL;
		goto out;
	}

	/* the value has arrived: a peer that never closes its session only delays the exit */
	if (SUCCEED == mvk_tls_used(&s) && FAIL == mvk_tcp_read_close_notify(&s, 0, NULL))
		mvk_log(LOG_LEVEL_DEBUG, "cannot read close notification: %s", mvk_socket_strerror());

	mvk_init_agent_result(&result);

	if (FAIL == (ret = mvk_agent_handle_response(s.data, s.data_len, received, host, &result, version)))
		plain_reply = 1;
	else
		print_reply(ret, &result);

	mvk_free_agent_result(&result);
out:
	if (0 != json_used)
		mvk_json_free(&json);

	mvk_tcp_close(&s);

	if (0 != plain_reply)
	{
		if (GET_PROTOCOL_AUTO == protocol)
			return get_value(source_ip, host, port, key, version, protocol);

		mvk_error("Get value error: JSON protocol requested but received plaintext response");
		return FAIL;
	}

	return ret;
}

static int tls_option_given(const mvk_config_tls_t *tls)
{
	for (const tls_option &option : tls_options)
	{
		if (NULL != tls->*option.field)
			return 1;
	}

	return 0;
}

int main(int argc, char **argv)
{
	unsigned short opt_count[256] = {0}, port = GET_DEFAULT_PORT;
	char *host = NULL, *key = NULL, *source_ip = NULL, *opt_arg = NULL;
	int opt_ind = 1, version = MVK_AGENT_JSON_PROTOCOL_VERSION, ret = SUCCEED, ch;

	progname = get_program_name(argv[0]);

	mvk_init_library_common(mvk_log_impl, get_progname, mvk_backtrace);
	mvk_init_library_nix(get_progname, NULL);

	if (SUCCEED != mvk_coredump_disable())
	{
		mvk_error("cannot disable core dump, exiting...");
		exit(EXIT_FAILURE);
	}

	get_config_tls = mvk_config_tls_new();

	while (-1 != (ch = mvk_getopt_long(argc, argv, shortopts, longopts, NULL, &opt_arg, &opt_ind)))
	{
		opt_count[(unsigned char) ch]++;

		switch (ch)
		{
		case 's':
			if (NULL == host)
				host = mvk_strdup(NULL, opt_arg);
			break;
		case 'p':
			port = parse_port(opt_arg);
			break;
		case 'k':
			if (NULL == key)
				key = mvk_strdup(NULL, opt_arg);
			break;
		case 'I':
			if (NULL == source_ip)
				source_ip = mvk_strdup(NULL, opt_arg);
			break;
		case 't':
			if (SUCCEED != mvk_is_uint_n_range(opt_arg, SIZE_MAX, &get_timeout,
			                                   sizeof(get_timeout), GET_TIMEOUT_MIN,
			                                   GET_TIMEOUT_MAX))
			{
				mvk_error("Invalid timeout, valid range %d:%d seconds", GET_TIMEOUT_MIN,
				          GET_TIMEOUT_MAX);
				exit(EXIT_FAILURE);
			}
			break;
		case 'P':
		{
			const protocol_name *found = NULL;

			for (const protocol_name &row : protocol_names)
			{
				if (0 == strcmp(opt_arg, row.name))
					found = &row;
			}

			if (NULL == found)
			{
				mvk_error("Invalid protocol \"%s\"", opt_arg);
				exit(EXIT_FAILURE);
			}

			get_protocol = found->protocol;
			break;
		}
		case 'h':
			mvk_print_help(progname, help_message, usage_message, NULL);
			exit(EXIT_SUCCESS);
		case 'V':
			get_version();
			exit(EXIT_SUCCESS);
		default:
		{
			const tls_option *found = NULL;

			for (const tls_option &option : tls_options)
			{
				if (option.option == ch)
					found = &option;
			}

			if (NULL == found)
			{
				mvk_print_usage(progname, usage_message);
				exit(EXIT_FAILURE);
			}

			get_config_tls->*found->field = mvk_strdup(get_config_tls->*found->field, opt_arg);
			break;
		}
		}
	}

	if (NULL == host || NULL == key)
	{
		mvk_print_usage(progname, usage_message);
		ret = FAIL;
	}

	for (const mvk_option_t *row = longopts; NULL != row->name; row++)
	{
		if (1 >= opt_count[(unsigned char) row->val])
			continue;

		mvk_option_report_repeated(row, shortopts);
		ret = FAIL;
	}

	if (SUCCEED == ret && opt_ind < argc)
	{
		while (opt_ind < argc)
			mvk_error("invalid parameter \"%s\"", argv[opt_ind++]);

		fprintf(stderr, "Try '%s --help' for more information.\n", progname);
		ret = FAIL;
	}

	if (SUCCEED == ret)
	{
		if (0 != tls_option_given(get_config_tls))
		{
			mvk_tls_validate_config(get_config_tls, 0, 0, get_program_type);

			if (MVK_TCP_SEC_UNENCRYPTED != get_config_tls->connect_mode)
				mvk_tls_init_child(get_config_tls, get_program_type, NULL);
		}

		set_signal_handlers();
		ret = get_value(source_ip, host, port, key, &version, get_protocol);
	}

	mvk_free(host);
	mvk_free(key);
	mvk_free(source_ip);

	if (MVK_TCP_SEC_UNENCRYPTED != get_config_tls->connect_mode)
	{
		mvk_tls_free();
		mvk_tls_library_deinit(MVK_TLS_INIT_PARENT);
	}

	mvk_config_tls_free(get_config_tls);

	return SUCCEED == ret ? EXIT_SUCCESS : EXIT_FAILURE;
}
