#!/usr/bin/env python3
"""movrik_sender's command line: every option error with its text and exit code, and
the usage, help and version texts as a user sees them."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skips  # noqa: E402

SENDER = None

USAGE = 'Usage:\n  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] -s host\n                -k key -o value\n  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] [-s host]\n                [-T] [-N] [-r] [-b] -i input-file\n  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]\n                [-t timeout] [-s host] -k key -o value\n  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]\n                [-t timeout] [-s host] [-T] [-N] [-r] [-b] -i input-file\n  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] -s host\n                --tls-connect cert --tls-ca-file CA-file\n                [--tls-crl-file CRL-file]\n                [--tls-server-cert-issuer cert-issuer]\n                [--tls-server-cert-subject cert-subject]\n                --tls-cert-file cert-file --tls-key-file key-file\n                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]\n                -k key -o value\n  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] [-s host]\n                --tls-connect cert --tls-ca-file CA-file\n                [--tls-crl-file CRL-file]\n                [--tls-server-cert-issuer cert-issuer]\n                [--tls-server-cert-subject cert-subject]\n                --tls-cert-file cert-file --tls-key-file key-file\n                [--tls-cipher13] cipher-string [--tls-cipher cipher-string]\n                [-T] [-N] [-r] [-b] -i input-file\n  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]\n                [-t timeout] [-s host] --tls-connect cert --tls-ca-file CA-file\n                [--tls-crl-file CRL-file]\n                [--tls-server-cert-issuer cert-issuer]\n                [--tls-server-cert-subject cert-subject]\n                --tls-cert-file cert-file --tls-key-file key-file\n                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]\n                -k key -o value\n  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]\n                [-t timeout] [-s host] --tls-connect cert --tls-ca-file CA-file\n                [--tls-crl-file CRL-file]\n                [--tls-server-cert-issuer cert-issuer]\n                [--tls-server-cert-subject cert-subject]\n                --tls-cert-file cert-file --tls-key-file key-file\n                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]\n                [-T] [-N] [-r] [-b] -i input-file\n  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] -s host\n                --tls-connect psk --tls-psk-identity PSK-identity\n                --tls-psk-file PSK-file [--tls-cipher13 cipher-string]\n                [--tls-cipher cipher-string] -k key -o value\n  movrik_sender [-v] -z server [-p port] [-I IP-address] [-t timeout] [-s host]\n                --tls-connect psk --tls-psk-identity PSK-identity\n                --tls-psk-file PSK-file [--tls-cipher13 cipher-string]\n                [--tls-cipher cipher-string] [-T] [-N] [-r] [-b] -i input-file\n  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]\n                [-t timeout] [-s host] --tls-connect psk\n                --tls-psk-identity PSK-identity --tls-psk-file PSK-file\n                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]\n                -k key -o value\n  movrik_sender [-v] -c config-file [-z server] [-p port] [-I IP-address]\n                [-t timeout] [-s host] --tls-connect psk\n                --tls-psk-identity PSK-identity --tls-psk-file PSK-file\n                [--tls-cipher13 cipher-string] [--tls-cipher cipher-string]\n                [-T] [-N] [-r] [-b] -i input-file\n  movrik_sender -h\n  movrik_sender -V\n'

HELP_LINES = [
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
    ""
]

FOOTER = ("Report bugs to: <https://support.movrik.example>\n"
          "Movrik home page: <https://www.movrik.example>\n"
          "Documentation: <https://www.movrik.example/documentation>\n")


def run(args):
    proc = subprocess.run([SENDER] + args, capture_output=True, timeout=30)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def diagnostic(text):
    """What the error printer writes: program name, pid, message."""
    return text


class OptionErrors(unittest.TestCase):
    def test_each_error_has_its_text_and_exit_code_1(self):
        z = ["-z", "127.0.0.1"]
        one = ["-s", "h", "-k", "k", "-o", "v"]
        cases = [
            (["-t", "0"] + z + one, "Invalid timeout, valid range 1:300 seconds"),
            (["-t", "301"] + z + one, "Invalid timeout, valid range 1:300 seconds"),
            (["-t", "ten"] + z + one, "Invalid timeout, valid range 1:300 seconds"),
            (z + ["-p", "0"] + one,
             'option "-p" used with invalid port number "0", valid port numbers are 1-65535'),
            (z + ["-p", "70000"] + one,
             'option "-p" used with invalid port number "70000", valid port numbers are 1-65535'),
            (z + ["-p", "x1"] + one,
             'option "-p" used with invalid port number "x1", valid port numbers are 1-65535'),
            (z + one + ["-vvv"], 'option "-v" or "--verbose" specified more than 2 times'),
            (z + one + ["-s", "again"], 'option "-s" or "--host" specified multiple times'),
            (z + one + ["--key", "again"], 'option "-k" or "--key" specified multiple times'),
            (z + one + ["--tls-connect", "psk", "--tls-connect", "cert"],
             'option "--tls-connect" specified multiple times'),
            (z + one + ["--tls-cipher", "a", "--tls-cipher", "b"], 'option "--tls-cipher" specified multiple times'),
            (one, "either '-c' or '-z' option must be specified"),
            (z + ["-i", "-", "-N"], "too few or mutually exclusive options used"),
            (z + one + ["-r"], "too few or mutually exclusive options used"),
            (z + one + ["-g"], "too few or mutually exclusive options used"),
            (z + one + ["-T"], "too few or mutually exclusive options used"),
            (z + ["-s", "h", "-k", "k"], "too few or mutually exclusive options used"),
            (z + ["-i", "-", "-k", "k"], "too few or mutually exclusive options used"),
            (z + one + ["extra", "more"], 'invalid parameter "extra"'),
            (["-z", "127.0.0.1;127.0.0.1"] + one,
             'error parsing the "-z" parameter: address "127.0.0.1" specified more than once'),
            (["-z", "bad host!"] + one, 'error parsing the "-z" parameter: address "bad host!" is invalid'),
        ]
        for args, message in cases:
            with self.subTest(args=" ".join(args)):
                rc, out, err = run(args)
                self.assertEqual(1, rc)
                self.assertIn("]: " + message + "\n", err)

    def test_repeated_options_are_all_reported(self):
        rc, _, err = run(["-z", "a", "-z", "b", "-s", "h", "-s", "h", "-k", "k", "-o", "v"])
        self.assertEqual(1, rc)
        self.assertIn('option "-z" or "--movrik-server" specified multiple times', err)
        self.assertIn('option "-s" or "--host" specified multiple times', err)

    def test_missing_destination_option_prints_usage_and_hint(self):
        rc, out, err = run(["-s", "h"])
        self.assertEqual(1, rc)
        self.assertEqual(USAGE + "Try 'movrik_sender --help' for more information.\n", out)

    def test_unknown_and_unlisted_options_print_the_usage(self):
        for args in (["-l"], ["-b"], ["--bogus"], ["-x"], ["-z"]):
            with self.subTest(args=args):
                rc, out, _ = run(args)
                self.assertEqual((1, USAGE), (rc, out))

    def test_mutually_exclusive_options_print_the_usage(self):
        rc, out, _ = run(["-z", "127.0.0.1", "-s", "h", "-k", "k", "-o", "v", "-T"])
        self.assertEqual((1, USAGE), (rc, out))

    def test_port_applies_only_to_command_line_destinations(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "agentd.conf")
            with open(path, "w") as f:
                f.write("Hostname=h\n")
            rc, out, err = run(["-c", path, "-p", "0", "-k", "k", "-o", "v"])
        # accepted: no -z, so -p is not looked at; the run then has no destination
        self.assertEqual(1, rc)
        self.assertIn("'ServerActive' parameter required", out)
        self.assertNotIn("invalid port number", err + out)

    def test_tls_settings_are_validated_with_both_names(self):
        rc, out, err = run(["-z", "127.0.0.1", "-s", "h", "-k", "k", "-o", "v", "--tls-connect", "psk"])
        self.assertEqual(1, rc)
        self.assertIn('parameter "TLSConnect" or "--tls-connect" value requires "TLSPSKFile" or '
                      '"--tls-psk-file", but neither of them is defined', out + err)


class Texts(unittest.TestCase):
    def test_help_is_usage_help_lines_examples_and_footer(self):
        rc, out, _ = run(["-h"])
        self.assertEqual(0, rc)
        self.assertTrue(out.startswith(USAGE + "\n" + "\n".join(HELP_LINES) + "\nExample(s):\n"))
        self.assertTrue(out.endswith("\n\n" + FOOTER))
        examples = out[len(USAGE) + 1:].split("Example(s):\n")[1]
        self.assertEqual(3, examples.count("movrik_sender -z"))

    def test_help_wins_over_everything_after_it(self):
        rc, out, _ = run(["--help", "-x"])
        self.assertEqual(0, rc)
        self.assertTrue(out.startswith(USAGE))

    def test_version_block_names_the_program_and_its_libraries(self):
        rc, out, _ = run(["-V"])
        self.assertEqual(0, rc)
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith("movrik_sender (movrik) "))
        for prefix in ("OpenSSL running with: ", "OpenSSL compiled with: ", "OpenSSL download location: ",
                       "OpenSSL supplier: OpenSSL Project", "OpenSSL license ID: Apache-2.0", "PCRE2 version: "):
            self.assertTrue(any(line.startswith(prefix) for line in lines), prefix)
        ssl = [i for i, line in enumerate(lines) if "OpenSSL" in line]
        pcre = [i for i, line in enumerate(lines) if line.startswith("PCRE2")]
        self.assertLess(max(ssl), min(pcre))
        self.assertEqual("", lines[ssl[0] - 1])


if __name__ == "__main__":
    SENDER = sys.argv.pop(1)
    skips.main()
