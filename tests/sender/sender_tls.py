#!/usr/bin/env python3
"""movrik_sender over TLS against real TLS servers: openssl s_server in front of a scripted
trapper and gnutls-serv, with pre-shared keys and certificates over TLS 1.2 and 1.3, the
servers it must refuse (the impostors every client refuses and a few of its own), and the
naming of every TLS setting error by key and option."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import tls_peers  # noqa: E402
from fake_server import FakeServer  # noqa: E402
from tls_peers import CA_SUBJECT, PSK, SERVER_SUBJECT, VERSIONS, WRONG_PSK  # noqa: E402
import skips  # noqa: E402

skips.need_programs(("openssl", "openssl"), ("gnutls-serv", "gnutls-bin"))

SENDER = None
FIXTURE = None
IDENTITY = tls_peers.GNUTLS_IDENTITY


def setUpModule():
    global FIXTURE
    FIXTURE = tls_peers.Fixture()


def tearDownModule():
    FIXTURE.remove()


def f(name):
    return FIXTURE.path(name)


def success(request_data):
    count = len(json.loads(request_data)["data"])
    return json.dumps({"response": "success",
                       "info": "processed: %d; failed: 0; total: %d; seconds spent: 0.000050" % (count, count)})


def psk_options(psk_file="psk.key", identity=IDENTITY):
    return ["--tls-connect", "psk", "--tls-psk-identity", identity, "--tls-psk-file", f(psk_file)]


def cert_options(*extra):
    return ["--tls-connect", "cert", "--tls-ca-file", f("ca.crt"), "--tls-cert-file", f("client.crt"),
            "--tls-key-file", f("client.key"), *extra]


def psk_server(version, key=PSK, identity=IDENTITY):
    return ["-nocert", "-psk", key, "-psk_identity", identity, version]


def cert_server(version, name="server"):
    return ["-cert", f(name + ".crt"), "-key", f(name + ".key"), "-CAfile", f("ca.crt"), "-Verify", "1",
            "-verify_return_error", version]


def sender(destination, options, timeout=3):
    """destination: a port on 127.0.0.1 or a whole -z text."""
    if isinstance(destination, int):
        destination = "127.0.0.1:%d" % destination
    return subprocess.Popen([SENDER, "-z", destination, "-s", "tls host", "-k", "tls.key",
                             "-o", "secret value", "-vv", "-t", str(timeout)] + list(options),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def against_openssl(server_options, options, answer=success):
    """One sender run against s_server; returns (exit code, output, what the server got)."""
    server = tls_peers.OpenSSLServer(*server_options)
    try:
        process = sender(server.port, options)
        request = server.serve(answer)
        out, err = process.communicate(timeout=30)
        return process.returncode, out.decode() + err.decode(), request, server.port
    finally:
        server.stop()


class OpenSSLExchanges(unittest.TestCase):
    """Full "sender data" exchanges: the TLS peer is s_server, the trapper is the test."""

    def check_delivered(self, rc, out, request, port):
        self.assertEqual(0, rc, out)
        self.assertIn('Response from "127.0.0.1:%d": "processed: 1; failed: 0; total: 1; seconds spent: '
                      '0.000050"\n' % port, out)
        self.assertTrue(out.endswith("sent: 1; skipped: 0; total: 1\n"), out)
        sent = json.loads(tls_peers.frame_data(request))
        self.assertEqual("sender data", sent["request"])
        self.assertEqual([{"host": "tls host", "key": "tls.key", "value": "secret value"}], sent["data"])

    def test_psk_over_tls_1_2_and_1_3(self):
        for version, name in VERSIONS:
            with self.subTest(version):
                rc, out, request, port = against_openssl(psk_server(version), psk_options())
                self.check_delivered(rc, out, request, port)
                self.assertIn("(established %s" % name.replace("TLS", "TLSv"), out)

    def test_certificate_with_issuer_subject_and_crl_over_tls_1_2_and_1_3(self):
        options = cert_options("--tls-crl-file", f("crl.pem"), "--tls-server-cert-issuer", CA_SUBJECT,
                               "--tls-server-cert-subject", SERVER_SUBJECT)
        for version, name in VERSIONS:
            with self.subTest(version):
                rc, out, request, port = against_openssl(cert_server(version), options)
                self.check_delivered(rc, out, request, port)
                self.assertIn("(established %s" % name.replace("TLS", "TLSv"), out)

    def test_settings_from_the_agent_configuration_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            psk_conf = os.path.join(tmp, "psk.conf")
            with open(psk_conf, "w") as conf:
                conf.write("TLSConnect=psk\nTLSPSKIdentity=%s\nTLSPSKFile=%s\nTLSCipherPSK13=TLS_AES_128_GCM_SHA256\n"
                           % (IDENTITY, f("psk.key")))
            cert_conf = os.path.join(tmp, "cert.conf")
            with open(cert_conf, "w") as conf:
                conf.write("TLSConnect=cert\nTLSCAFile=%s\nTLSCertFile=%s\nTLSKeyFile=%s\n"
                           "TLSServerCertSubject=%s\n" % (f("ca.crt"), f("client.crt"), f("client.key"),
                                                          SERVER_SUBJECT))
            rc, out, request, port = against_openssl(psk_server("-tls1_3"), ["-c", psk_conf])
            self.check_delivered(rc, out, request, port)
            self.assertIn("(established TLSv1.3 TLS_AES_128_GCM_SHA256)", out)
            rc, out, request, port = against_openssl(cert_server("-tls1_2"), ["-c", cert_conf])
            self.check_delivered(rc, out, request, port)
            # an option replaces the file's value
            rc, out, request, port = against_openssl(cert_server("-tls1_3"), ["-c", cert_conf,
                                                                             "--tls-server-cert-subject", "CN=x"])
            self.assertEqual(1, rc, out)
            self.assertIn('subject: peer: "%s", required: "CN=x"' % SERVER_SUBJECT, out)

    def test_every_destination_and_failover_address_over_tls(self):
        """The per-destination workers use the contexts built before they fork; a
        server failing the handshake is passed over for the next address."""
        servers = [tls_peers.OpenSSLServer(*psk_server("-tls1_3")) for _ in range(2)]
        wrong = tls_peers.OpenSSLServer(*psk_server("-tls1_3", key=WRONG_PSK))
        try:
            process = sender("127.0.0.1:%d;127.0.0.1:%d,127.0.0.1:%d" % (wrong.port, servers[0].port, servers[1].port),
                             psk_options())
            requests = [server.serve(success) for server in servers]
            out, err = process.communicate(timeout=30)
        finally:
            for server in servers + [wrong]:
                server.stop()
        out = out.decode() + err.decode()
        self.assertEqual(0, process.returncode, out)
        for request in requests:
            self.assertEqual("secret value", json.loads(tls_peers.frame_data(request))["data"][0]["value"])
        self.assertIn("cannot establish TLS to [[127.0.0.1]:%d]" % wrong.port, out)
        self.assertEqual(2, out.count('Response from "127.0.0.1:'))


class OpenSSLRefusals(unittest.TestCase):
    """Servers the sender must not trust: it fails before anything is sent."""

    def test_untrusted_servers_get_nothing(self):
        prefix = "TCP successful, cannot establish TLS to [[127.0.0.1]:%d]: "
        ssl_error = "SSL_connect() set result code to SSL_ERROR_SSL:"
        cases = [(impostor.name, impostor.server, tls_peers.client_options(impostor.client, "sender"),
                  impostor.error, impostor.versions) for impostor in tls_peers.impostors(FIXTURE)]
        cases += [
            # s_server takes any identity in TLS 1.2 (gnutls-serv does not: see below)
            ("wrong identity", lambda v: psk_server(v, identity="somebody else"), psk_options(), ssl_error,
             ("-tls1_3",)),
            ("wrong issuer and subject", cert_server,
             cert_options("--tls-server-cert-issuer", "CN=Other CA", "--tls-server-cert-subject", "CN=x"),
             'issuer: peer: "%s", required: "CN=Other CA", subject: peer: "%s", required: "CN=x"'
             % (CA_SUBJECT, SERVER_SUBJECT)),
            # a PSK sender must not settle for a server that shows a certificate instead
            ("certificate for an unknown identity",
             lambda v: cert_server(v)[:4] + ["-psk", PSK, "-psk_identity", "someone else", v], psk_options(), "",
             ("-tls1_3",)),
        ]
        for name, server, options, error, *versions in cases:
            for version in versions[0] if versions else ("-tls1_2", "-tls1_3"):
                with self.subTest(name, version=version):
                    rc, out, request, port = against_openssl(server(version), options)
                    self.assertEqual(1, rc, out)
                    self.assertEqual(b"", request, "nothing may reach the server")
                    self.assertIn(prefix % port + error, out)
                    self.assertTrue(out.endswith("Sending failed.\n"), out)

    def test_plain_trapper_is_not_a_tls_server(self):
        server = FakeServer()
        try:
            process = sender(server.port, psk_options(), timeout=2)
            out, err = process.communicate(timeout=30)
        finally:
            server.close()
        self.assertEqual(1, process.returncode)
        self.assertIn("cannot establish TLS to [[127.0.0.1]:%d]: " % server.port, out.decode())
        self.assertEqual([], server.requests)


class GnutlsPeer(unittest.TestCase):
    """gnutls-serv as the server. Its echo mode answers lines of text only, never a framed
    message, so the exchange ends with the sender's read time-out: what is checked is the
    handshake both sides agree on and the request written over it."""

    def run_against(self, server_options, options):
        server = tls_peers.GnutlsServer(FIXTURE.dir, *server_options)
        try:
            process = sender(server.port, options, timeout=1)
            out, err = process.communicate(timeout=30)
        finally:
            log = server.stop()
        return process.returncode, out.decode() + err.decode(), log, server.port

    def check_handshake(self, rc, out, port, name):
        self.assertEqual(1, rc, out)
        self.assertIn("(established %s" % name.replace("TLS", "TLSv"), out)
        self.assertIn('sending to [127.0.0.1]:%d: {"request":"sender data"' % port, out)
        self.assertIn("unable to receive from [127.0.0.1]:%d: read timeout" % port, out)

    def test_psk_over_tls_1_2_and_1_3(self):
        for version, name in VERSIONS:
            with self.subTest(name):
                rc, out, log, port = self.run_against(
                    ["--pskpasswd", f("gnutls.psk")] + tls_peers.gnutls_priority(name, True), psk_options())
                self.check_handshake(rc, out, port, name)
                self.assertIn("PSK authentication. Connected as '%s'" % IDENTITY, log)

    def test_certificate_over_tls_1_2_and_1_3(self):
        server = ["--x509certfile", f("server.crt"), "--x509keyfile", f("server.key"), "--x509cafile",
                  f("ca.crt"), "--require-client-cert", "--verify-client-cert"]
        options = cert_options("--tls-server-cert-subject", SERVER_SUBJECT, "--tls-crl-file", f("crl.pem"))
        for version, name in VERSIONS:
            with self.subTest(name):
                rc, out, log, port = self.run_against(server + tls_peers.gnutls_priority(name, False), options)
                self.check_handshake(rc, out, port, name)
                self.assertIn("agent client", log)

    def test_untrusted_servers_get_nothing(self):
        cert = ["--x509certfile", f("server.crt"), "--x509keyfile", f("server.key")]
        cases = [
            ("wrong key", lambda v: ["--pskpasswd", FIXTURE.write("gnutls_wrong.psk", "%s:%s\n" % (IDENTITY, WRONG_PSK))]
             + tls_peers.gnutls_priority(v, True), psk_options()),
            ("wrong identity", lambda v: ["--pskpasswd", f("gnutls.psk")] + tls_peers.gnutls_priority(v, True),
             psk_options(identity="somebody else")),
            ("certificate instead of PSK", lambda v: cert + tls_peers.gnutls_priority(v, True), psk_options()),
            ("unknown CA",
             lambda v: ["--x509certfile", f("stranger.crt"), "--x509keyfile", f("stranger.key")]
             + tls_peers.gnutls_priority(v, False), cert_options()),
            ("revoked certificate",
             lambda v: ["--x509certfile", f("revoked.crt"), "--x509keyfile", f("revoked.key")]
             + tls_peers.gnutls_priority(v, False), cert_options("--tls-crl-file", f("crl.pem"))),
            ("wrong subject", lambda v: cert + tls_peers.gnutls_priority(v, False),
             cert_options("--tls-server-cert-subject", "CN=server")),
        ]
        for name, server, options in cases:
            for version, tls_name in VERSIONS:
                with self.subTest(name, version=tls_name):
                    rc, out, log, port = self.run_against(server(tls_name), options)
                    self.assertEqual(1, rc, out)
                    self.assertIn("cannot establish TLS to [[127.0.0.1]:%d]: " % port, out)
                    self.assertNotIn("sending to", out)


class Validation(unittest.TestCase):
    """Every TLS setting error is fatal before anything connects and names the setting
    by its configuration key and its option."""

    def run_sender(self, options, conf=None):
        with tempfile.TemporaryDirectory() as tmp:
            args = ["-z", "127.0.0.1:9", "-s", "h", "-k", "k", "-o", "v"]
            if conf is not None:
                path = os.path.join(tmp, "agentd.conf")
                with open(path, "w") as c:
                    c.write(conf)
                args = ["-c", path] + args
            proc = subprocess.run([SENDER] + args + options, capture_output=True, timeout=30)
        return proc.returncode, proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")

    def test_option_errors(self):
        cert = ["--tls-cert-file", f("client.crt"), "--tls-key-file", f("client.key")]
        ca = ["--tls-ca-file", f("ca.crt")]
        psk = ["--tls-psk-identity", "id", "--tls-psk-file", f("psk.key")]

        def missing(first, second):
            return 'parameter "%s" or "%s" is defined, but neither "%s" nor "%s" is defined' % (first + second)

        cert_names = ("TLSCertFile", "--tls-cert-file")
        connect_names = ("TLSConnect", "--tls-connect")
        cases = [
            (["--tls-connect", " "], 'configuration parameter "TLSConnect" or "--tls-connect" is defined but empty'),
            (["--tls-ca-file", "\t"], 'configuration parameter "TLSCAFile" or "--tls-ca-file" is defined but empty'),
            (["--tls-cipher13", ""], 'configuration parameter "--tls-cipher13" is defined but empty'),
            (["--tls-cipher", " \n"], 'configuration parameter "--tls-cipher" is defined but empty'),
            (["--tls-connect", "PSK"], 'invalid value of "TLSConnect" or "--tls-connect" parameter'),
            (["--tls-connect", "cert,psk"], 'invalid value of "TLSConnect" or "--tls-connect" parameter'),
            (["--tls-cert-file", "x"], missing(cert_names, ("TLSKeyFile", "--tls-key-file"))),
            (["--tls-key-file", "x"], missing(("TLSKeyFile", "--tls-key-file"), cert_names)),
            (cert, missing(cert_names, ("TLSCAFile", "--tls-ca-file"))),
            (ca, missing(("TLSCAFile", "--tls-ca-file"), cert_names)),
            (["--tls-crl-file", "x"], missing(("TLSCRLFile", "--tls-crl-file"), cert_names)),
            (["--tls-server-cert-issuer", "CN=x"],
             missing(("TLSServerCertIssuer", "--tls-server-cert-issuer"), cert_names)),
            (["--tls-server-cert-subject", "CN=x"],
             missing(("TLSServerCertSubject", "--tls-server-cert-subject"), cert_names)),
            (["--tls-psk-file", "x"], missing(("TLSPSKFile", "--tls-psk-file"), ("TLSPSKIdentity", "--tls-psk-identity"))),
            (["--tls-psk-identity", "x"],
             missing(("TLSPSKIdentity", "--tls-psk-identity"), ("TLSPSKFile", "--tls-psk-file"))),
            ([b"--tls-psk-identity", b"id\xc3(", b"--tls-psk-file", b"x"],
             'parameter "TLSPSKIdentity" or "--tls-psk-identity" value is not a valid UTF-8 string'),
            (cert + ca, missing(cert_names, connect_names)),
            (psk, missing(("TLSPSKFile", "--tls-psk-file"), connect_names)),
            (["--tls-connect", "cert"],
             'parameter "TLSConnect" or "--tls-connect" value requires "TLSCertFile" or "--tls-cert-file", '
             "but neither of them is defined"),
            (["--tls-connect", "psk"],
             'parameter "TLSConnect" or "--tls-connect" value requires "TLSPSKFile" or "--tls-psk-file", '
             "but neither of them is defined"),
            (["--tls-cipher13", "TLS_AES_128_GCM_SHA256"],
             'parameter "--tls-cipher13" is defined, but neither "TLSCertFile", nor "--tls-cert-file", nor '
             '"TLSPSKIdentity", nor "--tls-psk-identity" is defined'),
            (["--tls-cipher", "AES128-SHA"],
             'parameter "--tls-cipher" is defined, but neither "TLSCertFile", nor "--tls-cert-file", nor '
             '"TLSPSKIdentity", nor "--tls-psk-identity" is defined'),
            # only the first failing check is reported
            (["--tls-connect", "bogus", "--tls-cert-file", "x"],
             'invalid value of "TLSConnect" or "--tls-connect" parameter'),
            # the files are read when the contexts are built
            (["--tls-connect", "psk", "--tls-psk-identity", "id", "--tls-psk-file", f("absent")],
             'cannot open file "%s": [2] No such file or directory' % f("absent")),
            (["--tls-connect", "cert", "--tls-ca-file", f("absent")] + cert,
             'cannot load CA certificate(s) from file "%s":' % f("absent")),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                rc, out = self.run_sender(options)
                self.assertEqual(1, rc, out)
                self.assertIn(": " + message, out)
                self.assertNotIn("sent:", out)

    def test_configuration_file_errors_use_the_same_names(self):
        cases = [
            ("TLSConnect=PSK\n", [], 'invalid value of "TLSConnect" or "--tls-connect" parameter'),
            ("TLSCAFile=%s\n" % f("ca.crt"), [],
             'parameter "TLSCAFile" or "--tls-ca-file" is defined, but neither "TLSCertFile" nor '
             '"--tls-cert-file" is defined'),
            ("TLSPSKIdentity=id\n", [],
             'parameter "TLSPSKIdentity" or "--tls-psk-identity" is defined, but neither "TLSPSKFile" nor '
             '"--tls-psk-file" is defined'),
            ("TLSCipherCert13=TLS_AES_128_GCM_SHA256\n", [],
             'parameter "TLSCipherCert13" or "TLSCipherCert13" is defined, but neither "TLSCertFile" nor '
             '"--tls-cert-file" is defined'),
            ("TLSCipherPSK=kPSK\n", [],
             'parameter "TLSCipherPSK" or "TLSCipherPSK" is defined, but neither "TLSPSKIdentity" nor '
             '"--tls-psk-identity" is defined'),
            # the option is used and the file's value never looked at
            ("TLSConnect=bogus\n", ["--tls-connect", "PSK"],
             'invalid value of "TLSConnect" or "--tls-connect" parameter'),
        ]
        for conf, options, message in cases:
            with self.subTest(conf=conf, options=options):
                rc, out = self.run_sender(options, conf)
                self.assertEqual(1, rc, out)
                self.assertIn(": " + message, out)

    def test_unencrypted_connect_sends_in_the_clear(self):
        server = FakeServer()
        try:
            proc = subprocess.run([SENDER, "-z", "127.0.0.1:%d" % server.port, "-s", "h", "-k", "k", "-o", "v",
                                   "--tls-connect", "unencrypted", "--tls-psk-identity", "id",
                                   "--tls-psk-file", f("absent")], capture_output=True, timeout=30)
        finally:
            server.close()
        self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)
        self.assertEqual(1, len(server.requests))


if __name__ == "__main__":
    SENDER = sys.argv.pop(1)
    skips.main()
