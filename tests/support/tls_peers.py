"""Test-only TLS helpers for the end-to-end suites: the certificate, CRL and PSK fixture
(the same script the unit tests run, taken from tls_fixture.h) and the real TLS peers
(openssl s_server/s_client, gnutls-serv/gnutls-cli) run as child processes on loopback."""

import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

PSK = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
WRONG_PSK = "fedcba9876543210fedcba9876543210"
CA_SUBJECT = "CN=Movrik Test CA,O=Movrik"
SERVER_SUBJECT = "CN=server,OU=\u00dcberwachung,O=Movrik"
CLIENT_SUBJECT = "CN=agent client,O=Movrik"

HEADER = b"MVKD"


def frame(data, flags=0x01):
    if isinstance(data, str):
        data = data.encode()
    return HEADER + bytes([flags]) + struct.pack("<II", len(data), 0) + data


def frame_complete(buffer):
    return len(buffer) >= 13 and len(buffer) >= 13 + struct.unpack("<I", buffer[5:9])[0]


def frame_data(buffer):
    """The data of one framed message, or None when buffer is not exactly one frame."""
    if len(buffer) < 13 or buffer[:4] != HEADER:
        return None
    length = struct.unpack("<I", buffer[5:9])[0]
    return buffer[13:] if len(buffer) == 13 + length else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True once an IPv4 socket listens on the port; a probe connection would use up
    a one-connection server."""
    wanted = f":{port:04X}"
    with open("/proc/net/tcp") as table:
        for line in list(table)[1:]:
            fields = line.split()
            if fields[1].endswith(wanted) and fields[3] == "0A":
                return True
    return False


class Fixture:
    """A CA with server, client and revoked certificates and a CRL, a CA nobody trusts
    with one certificate, and PSK files, in a fresh temporary directory."""

    def __init__(self):
        with open(os.path.join(HERE, "tls_fixture.h")) as header:
            script = re.search(r'R"SH\((.*?)\)SH"', header.read(), re.S).group(1)
        self.dir = tempfile.mkdtemp(prefix="movrik-tls-e2e-")
        path = self.path("fixture.sh")
        with open(path, "w") as f:
            f.write(script)
        subprocess.run(["sh", path, self.dir], check=True, capture_output=True, timeout=120)
        # the PSK in the form gnutls-serv reads it, and an identity file for our programs
        self.write("gnutls.psk", f"{GNUTLS_IDENTITY}:{PSK}\n")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# gnutls-serv reads "identity:key" lines: the identity holds no colon
GNUTLS_IDENTITY = "movrik e2e identity"

VERSIONS = (("-tls1_2", "TLS1.2"), ("-tls1_3", "TLS1.3"))


def gnutls_priority(version, psk):
    priority = "NORMAL:-VERS-ALL:+VERS-" + version
    if psk:
        priority += ":+ECDHE-PSK:+PSK"
    return ["--priority", priority]


def _close_streams(process):
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass


def stop_process(process, timeout=5):
    """Ends a peer we started (its own process group) and waits for it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except OSError:
            pass
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    _close_streams(process)


def read_until(stream, done, timeout):
    """Reads a pipe until done(buffer) holds, the writer closes it or time runs out."""
    buffer = b""
    deadline = time.monotonic() + timeout
    while not done(buffer) and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.1)
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            buffer += chunk
    return buffer


class OpenSSLServer:
    """openssl s_server for one connection on a free loopback port: what the client sends
    appears on its standard output, what serve() writes to its standard input goes back."""

    def __init__(self, *options):
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                ["openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-quiet", "-naccept", "1", *options],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
            deadline = time.monotonic() + 10
            while not listening(self.port) and time.monotonic() < deadline and self.process.poll() is None:
                time.sleep(0.02)
            if self.process.poll() is None and listening(self.port):
                return
            stop_process(self.process)
        raise AssertionError("openssl s_server did not start")

    def serve(self, answer, timeout=10):
        """Reads one framed request; answer(request_data) gives the reply data or None
        for no reply. Returns what arrived."""
        request = read_until(self.process.stdout, frame_complete, timeout)
        if frame_complete(request) and answer is not None:
            reply = answer(frame_data(request[:13 + struct.unpack("<I", request[5:9])[0]]))
            if reply is not None:
                try:
                    self.process.stdin.write(frame(reply))
                    self.process.stdin.flush()
                except BrokenPipeError:
                    pass
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        return request

    def stop(self):
        """Ends the server; returns what it wrote to its standard error."""
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except OSError:
                pass
        self.process.wait(timeout=10)
        err = self.process.stderr.read().decode(errors="replace")
        _close_streams(self.process)
        return err


class GnutlsServer:
    """gnutls-serv in echo mode on a free port, its output in a file. Echo mode answers
    only lines of text, so a framed request gets no reply: the exchange shows the
    handshake and the request written, and the server's log shows who connected."""

    def __init__(self, directory, *options):
        self.log = os.path.join(directory, f"gnutls-serv-{os.getpid()}-{time.monotonic_ns()}.log")
        for _ in range(5):
            self.port = free_port()
            with open(self.log, "w") as out:
                self.process = subprocess.Popen(["gnutls-serv", "-p", str(self.port), "--echo", *options],
                                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                                start_new_session=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None and not listening(self.port):
                time.sleep(0.02)
            if self.process.poll() is None and listening(self.port):
                return
            stop_process(self.process)
        raise AssertionError("gnutls-serv did not start: " + self.output())

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def wait_output(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            time.sleep(0.05)
        return text in self.output()

    def stop(self):
        stop_process(self.process)
        output = self.output()
        os.unlink(self.log)
        return output


def client_exchange(argv, request, timeout=10):
    """Runs a TLS client tool (s_client, gnutls-cli) that sends request and prints what
    comes back. Its input stays open until a whole frame came back or the server
    closed, so the tool does not end the connection before the reply."""
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        try:
            process.stdin.write(request)
            process.stdin.flush()
        except BrokenPipeError:
            pass
        out = read_until(process.stdout, frame_complete, timeout)
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        err = b""
        if process.poll() is not None:
            err = process.stderr.read()
        return out, err.decode(errors="replace")
    finally:
        stop_process(process)


def s_client(port, version, *options):
    return ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-quiet", version, *options]


def gnutls_cli(port, version, psk, *options):
    return ["gnutls-cli", "--logfile=/dev/null", "-p", str(port), "127.0.0.1", *options,
            *gnutls_priority(version, psk)]


# --- servers a TLS client must not trust ------------------------------------------------

# anonymous ECDH: the library offers it only when asked to and at security level 0
ANONYMOUS_SUITE = "AECDH-AES128-SHA:@SECLEVEL=0"

# the option of each TLS setting in movrik_get and movrik_sender, where they differ
_OPTIONS = {"TLSConnect": "--tls-connect", "TLSCAFile": "--tls-ca-file", "TLSCRLFile": "--tls-crl-file",
            "TLSCertFile": "--tls-cert-file", "TLSKeyFile": "--tls-key-file",
            "TLSPSKIdentity": "--tls-psk-identity", "TLSPSKFile": "--tls-psk-file",
            "TLSCipherCert13": "--tls-cipher13", "TLSCipherPSK13": "--tls-cipher13",
            "TLSCipherCert": "--tls-cipher", "TLSCipherPSK": "--tls-cipher"}
_PEER_OPTIONS = {"get": ("--tls-agent-cert-issuer", "--tls-agent-cert-subject"),
                 "sender": ("--tls-server-cert-issuer", "--tls-server-cert-subject")}


def client_options(settings, program):
    """The command-line options of movrik_get or movrik_sender for client settings given by
    configuration key."""
    issuer, subject = _PEER_OPTIONS[program]
    names = dict(_OPTIONS, TLSServerCertIssuer=issuer, TLSServerCertSubject=subject)
    return [word for key, value in settings.items() for word in (names[key], value)]


def client_lines(settings):
    """The same settings as configuration lines of the agent."""
    return ["%s=%s" % item for item in settings.items()]


class Impostor:
    """One server a client must refuse: s_server options for a protocol version option, the
    client's TLS settings by configuration key, a text its error holds, and the versions."""

    def __init__(self, name, server, client, error, versions=("-tls1_2", "-tls1_3")):
        self.name, self.server, self.client, self.error, self.versions = name, server, client, error, versions


def cert_client(fixture, **more):
    """TLS settings of a certificate client trusting the fixture's CA and asking for the
    server certificate's issuer and subject; a setting given as None is left out."""
    settings = {"TLSConnect": "cert", "TLSCAFile": fixture.path("ca.crt"),
                "TLSCertFile": fixture.path("client.crt"), "TLSKeyFile": fixture.path("client.key"),
                "TLSServerCertIssuer": CA_SUBJECT, "TLSServerCertSubject": SERVER_SUBJECT}
    settings.update(more)
    return {key: value for key, value in settings.items() if value is not None}


def psk_client(fixture, **more):
    """TLS settings of a client offering the fixture's identity and key."""
    settings = {"TLSConnect": "psk", "TLSPSKIdentity": GNUTLS_IDENTITY, "TLSPSKFile": fixture.path("psk.key")}
    settings.update(more)
    return settings


def trusted_servers(fixture):
    """(name, s_server options for a version option, client settings) of the servers the
    clients above must trust."""
    f = fixture.path
    return [
        ("certificate", lambda version: ["-cert", f("server.crt"), "-key", f("server.key"), "-CAfile", f("ca.crt"),
                                         "-Verify", "1", "-verify_return_error", version], cert_client(fixture)),
        ("PSK", lambda version: ["-nocert", "-psk", PSK, "-psk_identity", GNUTLS_IDENTITY, version],
         psk_client(fixture)),
    ]


def impostors(fixture):
    """Servers a certificate or PSK client must not send a byte to, each in the protocol
    versions it can speak, with the settings of the clients above."""
    f = fixture.path

    def cert(name):
        return lambda version: ["-cert", f(name + ".crt"), "-key", f(name + ".key"), version]

    def psk(key):
        return lambda version: ["-nocert", "-psk", key, "-psk_identity", GNUTLS_IDENTITY, version]

    handshake = "SSL_connect() set result code to SSL_ERROR_SSL:"
    return [
        Impostor("certificate of the trusted CA for another subject", cert("client"), cert_client(fixture),
                 'subject: peer: "%s", required: "%s"' % (CLIENT_SUBJECT, SERVER_SUBJECT)),
        Impostor("certificate of another CA", cert("stranger"), cert_client(fixture),
                 "unable to get local issuer certificate: " + handshake),
        Impostor("revoked certificate", cert("revoked"), cert_client(fixture, TLSCRLFile=f("crl.pem")),
                 "certificate revoked: " + handshake),
        Impostor("certificate of another issuer than required", cert("server"),
                 cert_client(fixture, TLSServerCertIssuer="CN=Other CA"),
                 'issuer: peer: "%s", required: "CN=Other CA"' % CA_SUBJECT),
        Impostor("PSK where a certificate is demanded", psk(PSK), cert_client(fixture), handshake),
        # a suite the client was set to allow that authenticates nobody: there is no
        # certificate, so nothing fails to verify
        Impostor("no certificate under an anonymous suite",
                 lambda version: ["-nocert", "-cipher", ANONYMOUS_SUITE, version],
                 cert_client(fixture, TLSCipherCert=ANONYMOUS_SUITE, TLSServerCertIssuer=None,
                             TLSServerCertSubject=None),
                 "server did not authenticate with a certificate", ("-tls1_2",)),
        Impostor("wrong key", psk(WRONG_PSK), psk_client(fixture), handshake),
        Impostor("certificate where a PSK is demanded", cert("server"), psk_client(fixture), handshake),
        # the identity known, the key not: a suite of another hash than the key's makes the
        # server drop the PSK and show a certificate instead
        Impostor("certificate under a suite the key does not fit",
                 lambda version: ["-cert", f("server.crt"), "-key", f("server.key"), "-psk", WRONG_PSK,
                                  "-psk_identity", GNUTLS_IDENTITY, "-ciphersuites", "TLS_AES_256_GCM_SHA384",
                                  version],
                 psk_client(fixture, TLSCipherPSK13="TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256"), handshake,
                 ("-tls1_3",)),
        Impostor("no PSK under an anonymous suite",
                 lambda version: ["-nocert", "-cipher", ANONYMOUS_SUITE, version],
                 psk_client(fixture, TLSCipherPSK=ANONYMOUS_SUITE), "server did not authenticate with the PSK",
                 ("-tls1_2",)),
    ]
