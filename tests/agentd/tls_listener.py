"""The agent's listener over TLS: real movrik_agentd processes accepting pre-shared-key and
certificate connections from openssl s_client, gnutls-cli and movrik_get over TLS 1.2 and
1.3, refusing the clients it must not serve, with every suite each listener allows, and the
two authentication rules for a connection whose PSK was not used: an accepted connection is
typed certificate and checked as one, and a PSK client never settles for a server that
showed a certificate instead."""

import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import tls_peers  # noqa: E402
from agent_harness import Agent, exchange, frame  # noqa: E402
from tls_peers import CA_SUBJECT, CLIENT_SUBJECT, PSK, SERVER_SUBJECT, VERSIONS, WRONG_PSK  # noqa: E402
import skips  # noqa: E402

skips.need_programs(("openssl", "openssl"), ("gnutls-cli", "gnutls-bin"))

GET = os.environ.get("MVK_GET", "movrik_get")
IDENTITY = tls_peers.GNUTLS_IDENTITY
FIXTURE = None
HOSTNAME_REPLY = frame(b"test-host")


def setUpModule():
    global FIXTURE
    FIXTURE = tls_peers.Fixture()
    # an OpenSSL configuration that caps the protocol at TLS 1.2, so that our own client
    # can be made to speak TLS 1.2 to our own listener
    FIXTURE.write("tls12.cnf", "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                               "[sys]\nMaxProtocol = TLSv1.2\n")


def tearDownModule():
    FIXTURE.remove()


def f(name):
    return FIXTURE.path(name)


def psk_lines():
    return ["TLSPSKIdentity=" + IDENTITY, "TLSPSKFile=" + f("psk.key")]


def cert_lines(*extra):
    return ["TLSCAFile=" + f("ca.crt"), "TLSCertFile=" + f("server.crt"), "TLSKeyFile=" + f("server.key"),
            *extra]


def wait_new_log(agent, mark, text, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in agent.log()[mark:]:
            return True
        time.sleep(0.05)
    return text in agent.log()[mark:]


def start_agent(lines, start_agents):
    agent = Agent(list(lines), start_agents=start_agents)
    try:
        return agent.start()
    except Exception:
        agent.cleanup()
        raise


def stop_agents(agents):
    """Stops every agent; fails when one leaves its semaphores or shared memory behind."""
    leftovers = {}
    for name, agent in agents.items():
        agent.stop()
        if agent.leftover_ipc() != (set(), set()):
            leftovers[name] = agent.leftover_ipc()
        agent.cleanup()
    if leftovers:
        raise AssertionError("System V objects left behind: %r" % leftovers)


# --- clients: each returns the bytes that came back for a request of one item key -----

def s_client_psk(identity=IDENTITY, key=PSK):
    # the TLS 1.3 suite of the key's hash: s_client binds its PSK to SHA-256
    return lambda port, version, _: tls_peers.s_client(port, version, "-psk_identity", identity, "-psk", key,
                                                       "-cipher", "kECDHEPSK:kPSK", "-ciphersuites",
                                                       "TLS_AES_128_GCM_SHA256")


def s_client_cert(name="client", *more):
    def argv(port, version, _):
        options = ["-CAfile", f("ca.crt"), "-verify_return_error", *more]
        if name is not None:
            options += ["-cert", f(name + ".crt"), "-key", f(name + ".key")]
        return tls_peers.s_client(port, version, *options)

    return argv


def gnutls_psk(identity=IDENTITY, key=PSK):
    def argv(port, _, version):
        # this gnutls-cli crashes after a TLS 1.2 ECDHE-PSK handshake: plain PSK there
        if version == "TLS1.2":
            priority = "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK"
        else:
            priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+ECDHE-PSK:+PSK"
        return ["gnutls-cli", "--logfile=/dev/null", "-p", str(port), "127.0.0.1", "--pskusername", identity,
                "--pskkey", key, "--priority", priority]

    return argv


def gnutls_cert(name="client"):
    return lambda port, _, version: tls_peers.gnutls_cli(port, version, False, "--x509cafile", f("ca.crt"),
                                                         "--x509certfile", f(name + ".crt"),
                                                         "--x509keyfile", f(name + ".key"))


def tool_reply(argv, port, versions, key="agent.hostname"):
    out, _ = tls_peers.client_exchange(argv(port, *versions), frame(key.encode()))
    return out


def run_get(port, version, options, key="agent.hostname"):
    env = dict(os.environ)
    if version == "TLS1.2":
        env["OPENSSL_CONF"] = f("tls12.cnf")
    proc = subprocess.run([GET, "-s", "127.0.0.1", "-p", str(port), "-k", key, "-t", "5", *options],
                          capture_output=True, timeout=30, env=env, stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def get_psk(identity=IDENTITY, psk_file="psk.key"):
    return ["--tls-connect", "psk", "--tls-psk-identity", identity, "--tls-psk-file", f(psk_file)]


def get_cert(name="client", *extra):
    return ["--tls-connect", "cert", "--tls-ca-file", f("ca.crt"), "--tls-cert-file", f(name + ".crt"),
            "--tls-key-file", f(name + ".key"), *extra]


class AgentsCase(unittest.TestCase):
    """Starts the agents that agent_settings() names once for the whole class."""

    agents = {}

    @classmethod
    def agent_settings(cls):
        """name -> (configuration lines, listener count)"""
        return {}

    @classmethod
    def setUpClass(cls):
        cls.agents = {}
        try:
            for name, (lines, listeners) in cls.agent_settings().items():
                cls.agents[name] = start_agent(lines, listeners)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_agents(cls.agents)


class Accepting(AgentsCase):
    """Listeners taking PSK, certificates or both answer every real client in both
    protocol versions."""

    @classmethod
    def agent_settings(cls):
        return {
            "psk": (["TLSAccept=psk"] + psk_lines(), 3),
            "cert": (["TLSAccept=cert", "TLSCRLFile=" + f("crl.pem"), "TLSServerCertIssuer=" + CA_SUBJECT,
                      "TLSServerCertSubject=" + CLIENT_SUBJECT] + cert_lines(), 3),
            "both": (["TLSAccept=cert,psk", "TLSServerCertSubject=" + CLIENT_SUBJECT] + cert_lines() + psk_lines(), 3),
            "mixed": (["TLSAccept=unencrypted,psk"] + psk_lines(), 2),
        }

    def check_tools(self, listener, clients):
        port = self.agents[listener].port
        for name, argv in clients:
            for versions in VERSIONS:
                with self.subTest(listener=listener, client=name, version=versions[1]):
                    self.assertEqual(HOSTNAME_REPLY, tool_reply(argv, port, versions))

    def check_get(self, listener, options):
        port = self.agents[listener].port
        for _, version in VERSIONS:
            with self.subTest(listener=listener, client="movrik_get", version=version):
                self.assertEqual((0, "test-host\n", ""), run_get(port, version, options))

    def test_psk_listener(self):
        self.check_tools("psk", [("s_client", s_client_psk()), ("gnutls-cli", gnutls_psk())])
        self.check_get("psk", get_psk())

    def test_certificate_listener(self):
        self.check_tools("cert", [("s_client", s_client_cert()), ("gnutls-cli", gnutls_cert())])
        self.check_get("cert", get_cert("client", "--tls-agent-cert-issuer", CA_SUBJECT,
                                        "--tls-agent-cert-subject", SERVER_SUBJECT, "--tls-crl-file", f("crl.pem")))

    def test_listener_taking_both(self):
        self.check_tools("both", [("s_client PSK", s_client_psk()), ("gnutls-cli PSK", gnutls_psk()),
                                  ("s_client certificate", s_client_cert()),
                                  ("gnutls-cli certificate", gnutls_cert())])
        self.check_get("both", get_psk())
        self.check_get("both", get_cert())

    def test_listener_taking_plain_and_psk(self):
        self.assertEqual(HOSTNAME_REPLY, exchange(self.agents["mixed"].port, frame(b"agent.hostname")))
        self.check_tools("mixed", [("s_client", s_client_psk())])
        self.check_get("mixed", get_psk())

    def test_plain_protocol_and_json_over_tls(self):
        port = self.agents["psk"].port
        reply = tool_reply(s_client_psk(), port, VERSIONS[1],
                           key='{"request":"passive checks","data":[{"key":"agent.ping","timeout":3}]}')
        self.assertEqual(frame(b'{"version":"7.0.30","variant":1,"data":[{"value":"1"}]}'), reply)
        self.assertEqual((0, "1\n", ""), run_get(port, "TLS1.3", get_psk() + ["-P", "plaintext"], key="agent.ping"))


class Refusing(AgentsCase):
    """Clients a listener must not serve get no reply, and the agent says why."""

    @classmethod
    def agent_settings(cls):
        return {
            "plain": ([], 3),
            "psk": (["TLSAccept=psk"] + psk_lines(), 3),
            "cert": (["TLSAccept=cert", "TLSCRLFile=" + f("crl.pem"), "TLSServerCertSubject=" + CLIENT_SUBJECT]
                     + cert_lines(), 3),
            "issuer": (["TLSAccept=cert", "TLSServerCertIssuer=CN=Other CA"] + cert_lines(), 3),
        }

    def check_refused(self, listener, client, warning):
        """client() talks to the listener; only warnings logged since are looked at."""
        agent = self.agents[listener]
        mark = len(agent.log())
        self.assertEqual(b"", client())
        self.assertTrue(wait_new_log(agent, mark, "failed to accept an incoming connection: " + warning),
                        "no warning %r in:\n%s" % (warning, agent.log()[mark:][-3000:]))

    def test_tools_that_are_refused(self):
        handshake = "from 127.0.0.1: TLS handshake set result code to"
        cases = [
            ("plain", "s_client PSK", s_client_psk(), "from 127.0.0.1: TLS connections are not allowed"),
            ("psk", "wrong key", s_client_psk(key=WRONG_PSK), handshake),
            ("psk", "gnutls-cli wrong key", gnutls_psk(key=WRONG_PSK), handshake),
            ("psk", "wrong identity", s_client_psk(identity="intruder"), handshake),
            ("psk", "certificate client", s_client_cert(), handshake),
            ("cert", "unknown CA", s_client_cert("stranger"),
             "from 127.0.0.1: unable to get local issuer certificate: "),
            ("cert", "revoked certificate", s_client_cert("revoked"), "from 127.0.0.1: certificate revoked: "),
            ("cert", "gnutls-cli revoked certificate", gnutls_cert("revoked"),
             "from 127.0.0.1: certificate revoked: "),
            ("cert", "no certificate", s_client_cert(None), handshake),
            ("cert", "PSK client", s_client_psk(), handshake),
            ("cert", "wrong subject", s_client_cert("server"), "certificate subject does not match for 127.0.0.1"),
            ("issuer", "wrong issuer", s_client_cert(), "certificate issuer does not match for 127.0.0.1"),
            ("issuer", "gnutls-cli wrong issuer", gnutls_cert(), "certificate issuer does not match for 127.0.0.1"),
        ]
        for listener, name, argv, warning in cases:
            for versions in VERSIONS:
                with self.subTest(name, version=versions[1]):
                    self.check_refused(listener, lambda: tool_reply(argv, self.agents[listener].port, versions),
                                       warning)

    def test_unknown_identity_is_named_with_the_own_one(self):
        agent = self.agents["psk"]
        mark = len(agent.log())
        self.check_refused("psk", lambda: tool_reply(s_client_psk(identity="intruder"), agent.port, VERSIONS[0]),
                           "from 127.0.0.1: TLS handshake")
        self.assertTrue(wait_new_log(agent, mark, 'cannot find requested PSK identity "intruder", available PSK '
                                                    'identity "%s"' % IDENTITY))

    def test_plain_client_on_tls_only_listener(self):
        for listener in ("psk", "cert"):
            with self.subTest(listener):
                self.check_refused(listener, lambda: exchange(self.agents[listener].port, frame(b"agent.ping")),
                                   "from 127.0.0.1: unencrypted connections are not allowed")
                rc, out, _ = run_get(self.agents[listener].port, "TLS1.3", [], key="agent.ping")
                self.assertEqual(1, rc)
                self.assertTrue(out.startswith("MVK_NOTSUPPORTED: Received empty response from Movrik Agent"), out)

    def test_our_client_is_refused_too(self):
        cases = [
            ("psk", get_psk(psk_file="wrong_psk.key")),
            ("psk", get_psk(identity="intruder")),
            ("cert", get_cert("stranger")),
            ("cert", get_cert("server")),
            ("issuer", get_cert()),
        ]
        for listener, options in cases:
            for _, version in VERSIONS:
                with self.subTest(listener=listener, options=options[-1], version=version):
                    rc, out, err = run_get(self.agents[listener].port, version, options)
                    self.assertEqual(1, rc, err)
                    self.assertNotIn("test-host", out)


class Authentication(AgentsCase):
    """A PSK that was offered but not used authenticates nobody."""

    @classmethod
    def agent_settings(cls):
        return {
            "both": (["TLSAccept=cert,psk", "TLSServerCertIssuer=" + CA_SUBJECT,
                      "TLSServerCertSubject=" + CLIENT_SUBJECT] + cert_lines() + psk_lines(), 3),
            "cert": (["TLSAccept=cert"] + cert_lines(), 1),
        }

    @staticmethod
    def fallback_client(tool, certificate):
        """TLS 1.3 client offering an identity the agent does not know and, when the
        agent goes on without the PSK, the given certificate."""
        if tool == "s_client":
            options = ["-psk_identity", "intruder", "-psk", PSK, "-ciphersuites", "TLS_AES_128_GCM_SHA256",
                       "-CAfile", f("ca.crt")]
            if certificate is not None:
                options += ["-cert", f(certificate + ".crt"), "-key", f(certificate + ".key")]
            return lambda port, version, _: tls_peers.s_client(port, version, *options)
        options = ["--pskusername", "intruder", "--pskkey", PSK, "--x509cafile", f("ca.crt")]
        if certificate is not None:
            options += ["--x509certfile", f(certificate + ".crt"), "--x509keyfile", f(certificate + ".key")]
        return lambda port, _, version: tls_peers.gnutls_cli(port, version, True, *options)

    def test_identity_fallback_is_a_certificate_connection_and_is_checked_as_one(self):
        agent = self.agents["both"]
        for tool in ("s_client", "gnutls-cli"):
            with self.subTest(tool):
                mark = len(agent.log())
                self.assertEqual(HOSTNAME_REPLY, tool_reply(self.fallback_client(tool, "client"), agent.port,
                                                            VERSIONS[1]))
                self.assertTrue(wait_new_log(agent, mark, 'cannot find requested PSK identity "intruder"'),
                                agent.log())
                # the subject check applies: another certificate of the same CA is refused
                mark = len(agent.log())
                self.assertEqual(b"", tool_reply(self.fallback_client(tool, "server"), agent.port, VERSIONS[1]))
                self.assertTrue(wait_new_log(agent, mark, "failed to accept an incoming connection: certificate "
                                                          "subject does not match for 127.0.0.1"), agent.log())
                # and without a certificate there is nothing to accept
                self.assertEqual(b"", tool_reply(self.fallback_client(tool, None), agent.port, VERSIONS[1]))

    def test_psk_client_refuses_a_server_showing_a_certificate(self):
        """movrik_get with a PSK against servers that answer the handshake with a
        certificate: the PSK was never used, so the server is not authenticated."""
        cert = ["-cert", f("server.crt"), "-key", f("server.key"), "-tls1_3"]
        for name, server_options in (("certificate only", cert),
                                     ("certificate for another identity",
                                      cert + ["-psk", PSK, "-psk_identity", "someone else"])):
            with self.subTest(name):
                server = tls_peers.OpenSSLServer(*server_options)
                try:
                    process = subprocess.Popen([GET, "-s", "127.0.0.1", "-p", str(server.port), "-k", "agent.ping",
                                                "-t", "5", *get_psk()], stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    request = server.serve(lambda data: "1")
                    out, err = process.communicate(timeout=30)
                finally:
                    server.stop()
                self.assertEqual((1, b""), (process.returncode, out), err)
                self.assertIn(b"cannot establish TLS to [[127.0.0.1]:%d]: " % server.port, err)
                self.assertEqual(b"", request)

        server = tls_peers.GnutlsServer(FIXTURE.dir, "--x509certfile", f("server.crt"), "--x509keyfile",
                                        f("server.key"), *tls_peers.gnutls_priority("TLS1.3", True))
        try:
            rc, out, err = run_get(server.port, "TLS1.3", get_psk(), key="agent.ping")
        finally:
            server.stop()
        self.assertEqual((1, ""), (rc, out), err)
        self.assertIn("cannot establish TLS to [[127.0.0.1]:%d]: " % server.port, err)

        rc, out, err = run_get(self.agents["cert"].port, "TLS1.3", get_psk(), key="agent.ping")
        self.assertEqual((1, ""), (rc, out), err)
        self.assertIn("cannot establish TLS", err)


SUBJECT_REFUSED = "certificate subject does not match for 127.0.0.1"
HANDSHAKE_REFUSED = "from 127.0.0.1: TLS handshake set result code to"
SUITES_LINE = re.compile(r"mvk_tls_init_child\(\) (.+?) ciphersuites:(.*)$", re.M)


class EverySuite(AgentsCase):
    """openssl s_client with every suite a listener allows, and with the library's default
    suites, in both protocol versions. What authenticated a connection is what the finished
    handshake used: the impostor holding a certificate of the trusted CA with another
    subject and offering the agent's identity with a wrong key is refused, by the handshake
    where the key can be used and by the subject check where it cannot; the right key is
    served wherever it can be used; the right certificate wherever certificates are taken."""

    KINDS = {"cert,psk": "certificate and PSK", "cert": "certificate", "psk": "PSK"}

    @classmethod
    def agent_settings(cls):
        subject = ["TLSServerCertIssuer=" + CA_SUBJECT, "TLSServerCertSubject=" + CLIENT_SUBJECT]
        # the debug level makes each listener log the suites of its contexts
        return {
            "cert,psk": (["TLSAccept=cert,psk", "DebugLevel=4"] + subject + cert_lines() + psk_lines(), 1),
            "cert": (["TLSAccept=cert", "DebugLevel=4"] + subject + cert_lines(), 1),
            "psk": (["TLSAccept=psk", "DebugLevel=4"] + psk_lines(), 1),
        }

    def suites(self, listener):
        """The suites of the context that takes the listener's connections, as it logged them."""
        for kind, names in SUITES_LINE.findall(self.agents[listener].log()):
            if kind == self.KINDS[listener]:
                return names.split()
        self.fail("no suites logged by the %s listener" % listener)

    @staticmethod
    def psk_used(listener, version, suite):
        """Whether a handshake offering the right key with this suite (None: the library's
        default suites) uses it. The agent's key is bound to SHA-256, as every PSK of the
        library's own clients is. In TLS 1.2 a client offering PSK suites holds a key, so it
        gets one of them even where certificate suites come first."""
        if "psk" not in listener.split(","):
            return False
        if version == "TLS1.3":
            return suite is None or suite.endswith("_SHA256")
        return suite is None or "PSK" in suite

    def offers(self, listener, version):
        """(label, s_client options) for every suite and the default suites; the default
        suites once with the key share the agent takes and once with a retried hello."""
        if version == "TLS1.3":
            yield "default suites, P-256 key share", ["-groups", "P-256"], None
            yield "default suites", [], None
        else:
            yield "default suites", [], None
        for suite in self.suites(listener):
            if suite.startswith("TLS_") == (version == "TLS1.3"):
                yield suite, ["-ciphersuites" if version == "TLS1.3" else "-cipher", suite], suite

    def run_case(self, listener, version_option, client, expected):
        """expected: None when served, else the text of the agent's refusal."""
        agent = self.agents[listener]
        mark = len(agent.log())
        out, _ = tls_peers.client_exchange(tls_peers.s_client(agent.port, version_option, *client),
                                           frame(b"agent.ping"))
        if expected is None:
            self.assertEqual(frame(b"1"), out, agent.log()[mark:][-3000:])
        else:
            self.assertEqual(b"", out)
            self.assertTrue(wait_new_log(agent, mark, "failed to accept an incoming connection: " + expected),
                            "no refusal %r in:\n%s" % (expected, agent.log()[mark:][-3000:]))

    def check_listener(self, listener):
        accepts = listener.split(",")
        ca = ["-CAfile", f("ca.crt")]
        impostor = ["-psk_identity", IDENTITY, "-psk", WRONG_PSK, "-cert", f("server.crt"), "-key",
                    f("server.key")] + ca
        right_key = ["-psk_identity", IDENTITY, "-psk", PSK]
        right_cert = ["-cert", f("client.crt"), "-key", f("client.key")] + ca
        for version_option, version in VERSIONS:
            for label, options, suite in self.offers(listener, version):
                psk_used = self.psk_used(listener, version, suite)
                psk_suite = version == "TLS1.3" or suite is None or "PSK" in suite
                # the impostor sends the key share the agent takes: after a retried hello
                # whose suite does not fit its key, s_client would give up by itself
                key_share = ["-groups", "P-256"] if version == "TLS1.3" and "-groups" not in options else []
                cases = [("impostor", impostor + key_share,
                          HANDSHAKE_REFUSED if psk_used or "cert" not in accepts else SUBJECT_REFUSED)]
                # a client with a key and no certificate has nothing to offer a TLS 1.2
                # certificate suite, nor a certificate client a TLS 1.2 PSK suite
                if psk_suite and (psk_used or version == "TLS1.3" or listener != "cert,psk"):
                    cases.append(("right key", right_key, None if psk_used else HANDSHAKE_REFUSED))
                if version == "TLS1.3" or suite is None or "PSK" not in suite:
                    cases.append(("right certificate", right_cert, None if "cert" in accepts else HANDSHAKE_REFUSED))
                for name, client, expected in cases:
                    with self.subTest(listener=listener, version=version, suites=label, client=name):
                        self.run_case(listener, version_option, client + options, expected)

    def test_listener_taking_certificates_and_psk(self):
        self.check_listener("cert,psk")

    def test_listener_taking_certificates(self):
        self.check_listener("cert")

    def test_listener_taking_psk(self):
        self.check_listener("psk")


class Startup(unittest.TestCase):
    """TLS material is loaded by each listener after the fork: a file that cannot be
    loaded stops the whole agent, cleanly."""

    def test_unloadable_tls_files_stop_the_agent(self):
        cases = [
            (["TLSAccept=psk", "TLSPSKIdentity=" + IDENTITY, "TLSPSKFile=" + f("absent")],
             'cannot open file "%s": [2] No such file or directory' % f("absent")),
            (["TLSAccept=psk", "TLSPSKIdentity=" + IDENTITY, "TLSPSKFile=" + FIXTURE.write("bad.psk", "xy" * 20)],
             'invalid PSK in file "%s"' % f("bad.psk")),
            # OpenSSL 3 compares the key with the certificate while loading it
            (["TLSAccept=cert", "TLSCAFile=" + f("ca.crt"), "TLSCertFile=" + f("server.crt"),
              "TLSKeyFile=" + f("client.key")], "key values mismatch"),
            (["TLSAccept=cert", "TLSCRLFile=" + f("empty.crl")] + cert_lines(),
             'cannot load CRL(s) from file "%s":' % f("empty.crl")),
        ]
        for lines, message in cases:
            with self.subTest(message):
                agent = Agent(lines, start_agents=2)
                try:
                    agent.start(wait=False)
                    self.assertEqual(1, agent.wait_exit())
                    stderr = agent.proc.stderr.read().decode()
                    self.assertIn(message, agent.log())
                    self.assertIn("Movrik Agent stopped.", agent.log())
                    self.assertEqual("", stderr)
                    self.assertFalse(os.path.exists(agent.pid_file))
                    self.assertEqual((set(), set()), agent.leftover_ipc())
                finally:
                    agent.cleanup()


if __name__ == "__main__":
    skips.main()
