"""End-to-end tests of movrik_get: the real program against a scripted fake agent on
loopback (JSON, plain, old-style, not-supported, garbage and silent replies), every
command-line option with its exact output and exit code, and TLS with pre-shared keys
and certificates against openssl s_server, which also plays every impostor server.

usage: get_e2e.py MOVRIK_GET GROUP    (GROUP: options, protocol or tls)"""

import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skips  # noqa: E402
import tls_peers  # noqa: E402
from fake_agent import FakeAgent, close, frame, free_port, raw, recv_frame, reply, silent  # noqa: E402

GET = None
TESTS = {"options": [], "protocol": [], "tls": []}


def test(group):
    def register(function):
        TESTS[group].append(function)
        return function

    return register


class Run:
    def __init__(self, completed, elapsed):
        self.rc = completed.returncode
        self.out = completed.stdout.decode("utf-8", "replace")
        self.err = completed.stderr.decode("utf-8", "replace")
        self.elapsed = elapsed

    def err_lines(self):
        """Standard error without the "movrik_get [pid]: " prefix of each line."""
        return [re.sub(r"^movrik_get \[\d+\]: ", "", line) for line in self.err.splitlines()]


def run_get(*args, timeout=30):
    started = time.monotonic()
    completed = subprocess.run([GET, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return Run(completed, time.monotonic() - started)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def check_run(run, rc, out=None, err=None):
    detail = f"rc={run.rc} stdout={run.out!r} stderr={run.err!r}"
    check(run.rc == rc, f"exit code {run.rc}, expected {rc}: {detail}")
    if out is not None:
        check(run.out == out, f"stdout {run.out!r}, expected {out!r}: {detail}")
    if err is not None:
        check(run.err_lines() == err, f"stderr {run.err_lines()!r}, expected {err!r}: {detail}")


def json_request(key, timeout=30):
    return f'{{"request":"passive checks","data":[{{"key":"{key}","timeout":{timeout}}}]}}'.encode()


def agent_reply(**members):
    return json.dumps({"version": "7.0.30", "variant": 1, **members})


# --- options -------------------------------------------------------------------------

USAGE = """Usage:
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
"""

HELP_BODY = """Get data from Movrik agent.

General options:
  -s --host host-name-or-IP  Specify host name or IP address of a host
  -p --port port-number      Specify port number of agent running on the host
                             (default: 10050)
  -I --source-address IP-address   Specify source IP address

  -t --timeout seconds       Specify timeout. Valid range: 1-600 seconds
                             (default: 30 seconds)

  -k --key item-key          Specify key of the item to retrieve value for

  --protocol value           Protocol used to communicate with agent. Values:
                               auto      - connect using JSON protocol,
                                           fallback and retry with
                                           plaintext protocol (default)
                               json      - connect using JSON protocol
                               plaintext - connect using plaintext protocol
                                           where just item key is sent
                                           (6.4.x and older releases)


  -h --help                  Display this help message
  -V --version               Display version number

TLS connection options:
  --tls-connect value        How to connect to agent. Values:
                               unencrypted - connect without encryption
                                             (default)
                               psk         - connect using TLS and a pre-shared
                                             key
                               cert        - connect using TLS and a
                                             certificate

  --tls-ca-file CA-file      Full pathname of a file containing the top-level
                             CA(s) certificates for peer certificate
                             verification

  --tls-crl-file CRL-file    Full pathname of a file containing revoked
                             certificates

  --tls-agent-cert-issuer cert-issuer   Allowed agent certificate issuer

  --tls-agent-cert-subject cert-subject   Allowed agent certificate subject

  --tls-cert-file cert-file  Full pathname of a file containing the certificate
                             or certificate chain

  --tls-key-file key-file    Full pathname of a file containing the private key

  --tls-psk-identity PSK-identity   Unique, case sensitive string used to
                             identify the pre-shared key

  --tls-psk-file PSK-file    Full pathname of a file containing the pre-shared
                             key

  --tls-cipher13             Cipher string for OpenSSL 1.1.1 or newer for
                             TLS 1.3. Override the default ciphersuite
                             selection criteria. This option is not available
                             if OpenSSL version is less than 1.1.1

  --tls-cipher               GnuTLS priority string (for TLS 1.2 and up) or
                             OpenSSL cipher string (only for TLS 1.2).
                             Override the default ciphersuite selection
                             criteria

Example(s):
"""

FOOTER = """Report bugs to: <https://support.movrik.example>
Movrik home page: <https://www.movrik.example>
Documentation: <https://www.movrik.example/documentation>
"""


@test("options")
def help_prints_usage_options_examples_and_footer():
    for option in ("-h", "--help"):
        run = run_get(option)
        check_run(run, 0, err=[])
        check(run.out.startswith(USAGE + "\n" + HELP_BODY), f"help text differs: {run.out!r}")
        examples = run.out[len(USAGE + "\n" + HELP_BODY):]
        check(examples.endswith("\n\n" + FOOTER), f"help footer differs: {examples!r}")
        check(examples.count("  movrik_get -s ") == 3, f"three examples expected: {examples!r}")
        check("--tls-connect cert" in examples and "--tls-connect psk" in examples, examples)


@test("options")
def help_wins_over_later_errors():
    check_run(run_get("-h", "-t", "0", "stray"), 0)


@test("options")
def version_block_names_program_tls_and_regexp_libraries():
    for option in ("-V", "--version"):
        run = run_get(option)
        check_run(run, 0, err=[])
        lines = run.out.splitlines()
        check(lines[0] == "movrik_get (movrik) 7.0.30", lines[0])
        for expected in ("OpenSSL running with: ", "OpenSSL compiled with: ", "OpenSSL license ID: Apache-2.0",
                         "PCRE2 version: "):
            check(any(line.startswith(expected) for line in lines), f"no line {expected!r} in {run.out!r}")
        check(lines.index("This product includes software developed by the OpenSSL Project") > 0, run.out)
        openssl_first = next(i for i, line in enumerate(lines) if "OpenSSL Project" in line)
        check(lines[openssl_first - 1] == "", "an empty line comes before the TLS lines")


# (arguments, exit code, standard output, standard error lines)
OPTION_ERRORS = [
    ([], 1, USAGE, []),
    (["-s", "127.0.0.1"], 1, USAGE, []),
    (["-k", "agent.ping"], 1, USAGE, []),
    (["-x"], 1, USAGE, ["invalid option -- x"]),
    (["--bogus"], 1, USAGE, ["unrecognized option `--bogus'"]),
    (["-s"], 1, USAGE, ["option requires an argument -- s"]),
    (["--help=yes"], 1, USAGE, ["option `--help' doesn't allow an argument"]),
    (["-t", "0"], 1, "", ["Invalid timeout, valid range 1:600 seconds"]),
    (["-t", "601"], 1, "", ["Invalid timeout, valid range 1:600 seconds"]),
    (["-t", "5s"], 1, "", ["Invalid timeout, valid range 1:600 seconds"]),
    (["-t", "-1"], 1, "", ["Invalid timeout, valid range 1:600 seconds"]),
    (["-s", "h", "-k", "k", "--timeout", "abc"], 1, "", ["Invalid timeout, valid range 1:600 seconds"]),
    (["-P", "xml"], 1, "", ['Invalid protocol "xml"']),
    (["--protocol", "JSON"], 1, "", ['Invalid protocol "JSON"']),
    (["-s", "a", "-s", "b", "-k", "k"], 1, "", ['option "-s" or "--host" specified multiple times']),
    (["-s", "a", "-k", "k", "--key", "k2"], 1, "", ['option "-k" or "--key" specified multiple times']),
    (["-s", "a", "-k", "k", "-p", "1", "-p", "2"], 1, "", ['option "-p" or "--port" specified multiple times']),
    (["-s", "a", "-k", "k", "-I", "127.0.0.1", "-I", "127.0.0.1"], 1, "",
     ['option "-I" or "--source-address" specified multiple times']),
    (["-s", "a", "-k", "k", "-t", "1", "-t", "2"], 1, "", ['option "-t" or "--timeout" specified multiple times']),
    (["-s", "a", "-k", "k", "-P", "json", "-P", "auto"], 1, "",
     ['option "-P" or "--protocol" specified multiple times']),
    (["-s", "a", "-k", "k", "--tls-connect", "psk", "--tls-connect", "cert"], 1, "",
     ['option "--tls-connect" specified multiple times']),
    (["-s", "a", "-k", "k", "--tls-cipher", "x", "--tls-cipher", "y", "--tls-cipher13", "z", "--tls-cipher13", "w"],
     1, "", ['option "--tls-cipher13" specified multiple times', 'option "--tls-cipher" specified multiple times']),
    # a missing key and a repeated option are both reported; stray words are not
    (["-s", "a", "-s", "b", "stray"], 1, USAGE, ['option "-s" or "--host" specified multiple times']),
    (["-s", "a", "-k", "k", "one", "two"], 1, "",
     ['invalid parameter "one"', 'invalid parameter "two"', "Try 'movrik_get --help' for more information."]),
]


@test("options")
def option_errors_print_their_message_and_exit_1():
    failures = []
    for args, rc, out, err in OPTION_ERRORS:
        run = run_get(*args)
        if (run.rc, run.out, run.err_lines()) != (rc, out, err):
            failures.append(f"{args}: rc={run.rc} out={run.out!r} err={run.err_lines()!r}")
    check(not failures, "\n".join(failures))


# TLS settings are checked before anything connects; messages name the options
TLS_ERRORS = [
    (["--tls-connect", "bogus"], 'invalid value of "--tls-connect" parameter'),
    (["--tls-connect", "psk", "--tls-psk-identity", "id"],
     'parameter "--tls-psk-identity" is defined, but "--tls-psk-file" is not defined'),
    (["--tls-ca-file", "/nonexistent/ca.crt"], 'parameter "--tls-ca-file" is defined, but "--tls-cert-file" is not defined'),
    (["--tls-connect", "psk", "--tls-psk-identity", "id", "--tls-psk-file", "/nonexistent/psk"],
     "/nonexistent/psk"),
]


@test("options")
def tls_setting_errors_are_fatal_and_name_options():
    failures = []
    with FakeAgent([]) as agent:
        for args, message in TLS_ERRORS:
            run = run_get("-s", "127.0.0.1", "-p", str(agent.port), "-k", "agent.ping", *args)
            if run.rc != 1 or run.out != "" or message not in run.err:
                failures.append(f"{args}: rc={run.rc} out={run.out!r} err={run.err!r}")
        check(not agent.requests, f"nothing may connect: {agent.requests}")
    check(not failures, "\n".join(failures))


# --- protocol --------------------------------------------------------------------------

def ask(script, *args, key="agent.ping", address="127.0.0.1"):
    with FakeAgent(script, address) as agent:
        run = run_get("-s", address, "-p", str(agent.port), "-k", key, *args)
    return run, agent.requests


# (name, script, options, exit code, standard output)
JSON_REPLIES = [
    ("value", [reply(agent_reply(data=[{"value": "1"}]))], 0, "1\n"),
    ("null_value", [reply(agent_reply(data=[{"value": None}]))], 0, "MVK_NODATA: No value was received.\n"),
    ("number_value", [reply('{"version":"7.0.30","variant":1,"data":[{"value":12.5}]}')], 0, "12.5\n"),
    ("value_line_endings_trimmed", [reply(agent_reply(data=[{"value": "a b\r\n\n"}]))], 0, "a b\n"),
    ("empty_error", [reply(agent_reply(data=[{"error": ""}]))], 1,
     "MVK_NOTSUPPORTED: Not supported by Movrik Agent\n"),
    ("error_text", [reply(agent_reply(data=[{"error": "Unsupported item key.\r\n"}]))], 1,
     "MVK_NOTSUPPORTED: Unsupported item key.\n"),
    ("error_wins_over_value", [reply(agent_reply(data=[{"value": "1", "error": "bad"}]))], 1,
     "MVK_NOTSUPPORTED: bad\n"),
    ("top_level_error", [reply(agent_reply(error='unknown request "x"'))], 1,
     'MVK_NOTSUPPORTED: unknown request "x"\n'),
    ("no_version", [reply('{"variant":1,"data":[{"value":"1"}]}')], 1,
     'MVK_NOTSUPPORTED: cannot find the "version" object in the received JSON object.\n'),
    ("no_data", [reply(agent_reply())], 1,
     'MVK_NOTSUPPORTED: cannot find the "data" object in the received JSON object.\n'),
    ("data_not_array", [reply(agent_reply(data="x"))], 1,
     'MVK_NOTSUPPORTED: cannot find the "data" object in the received JSON object.\n'),
    ("empty_data", [reply(agent_reply(data=[]))], 1, "MVK_NOTSUPPORTED: received empty data response\n"),
    ("neither_value_nor_error", [reply(agent_reply(data=[{"other": 1}]))], 1,
     'MVK_NOTSUPPORTED: cannot parse response: cannot find pair with name "value"\n'),
    ("only_first_element", [reply(agent_reply(data=[{"value": "first"}, {"value": "second"}]))], 0, "first\n"),
    ("old_version_text_still_json", [reply('{"version":"undefined","data":[{"value":"v"}]}')], 0, "v\n"),
]


@test("protocol")
def json_replies_are_read_as_specified():
    failures = []
    for name, script, rc, out in JSON_REPLIES:
        run, requests = ask(script)
        if (run.rc, run.out, run.err) != (rc, out, "") or [r[2] for r in requests] != [json_request("agent.ping")]:
            failures.append(f"{name}: rc={run.rc} out={run.out!r} err={run.err!r} requests={requests}")
    check(not failures, "\n".join(failures))


@test("protocol")
def json_data_element_that_is_no_object_cannot_be_parsed():
    run, _ = ask([reply(agent_reply(data=["x"]))])
    check_run(run, 1, err=[])
    check(run.out.startswith("MVK_NOTSUPPORTED: cannot parse response: "), run.out)


@test("protocol")
def json_request_carries_key_and_timeout():
    run, requests = ask([reply(agent_reply(data=[{"value": "ok"}]))], "-t", "7", key='vfs.file.size["/tmp/a b",bytes]')
    check_run(run, 0, "ok\n", [])
    check(requests[0][1] == 0x01, f"protocol flag: {requests[0][1]}")
    check(json.loads(requests[0][2]) ==
          {"request": "passive checks", "data": [{"key": 'vfs.file.size["/tmp/a b",bytes]', "timeout": 7}]},
          requests[0][2])


@test("protocol")
def invalid_utf8_in_value_is_replaced():
    run, _ = ask([reply(b'{"version":"7.0.30","variant":1,"data":[{"value":"a\xffb"}]}')])
    check_run(run, 0, "a?b\n", [])
    run, _ = ask([reply(b"x\xfey")], "-P", "plaintext")
    check_run(run, 0, "x?y\n", [])


@test("protocol")
def large_value_arrives_whole():
    value = "".join(chr(ord("a") + i % 26) for i in range(100000))
    run, _ = ask([reply(agent_reply(data=[{"value": value}]))])
    check_run(run, 0, value + "\n", [])


@test("protocol")
def old_agent_gets_the_bare_key_after_a_plain_reply_in_auto_mode():
    for first in (b"MVK_NOTSUPPORTED\x00Invalid item key format.", b"some text"):
        run, requests = ask([reply(first), reply("1")])
        check_run(run, 0, "1\n", [])
        check([r[2] for r in requests] == [json_request("agent.ping"), b"agent.ping"], requests)


@test("protocol")
def json_mode_refuses_a_plain_reply():
    run, requests = ask([reply("1"), reply("1")], "-P", "json")
    check_run(run, 1, "", ["Get value error: JSON protocol requested but received plaintext response"])
    check(len(requests) == 1, f"one connection only: {requests}")


# (name, reply bytes, exit code, standard output) for -P plaintext
PLAIN_REPLIES = [
    ("value", b"1", 0, "1\n"),
    ("value_line_endings_trimmed", b"text\r\n", 0, "text\n"),
    ("json_looking_value_is_a_value", b'{"a":1}', 0, '{"a":1}\n'),
    ("not_supported_with_reason", b"MVK_NOTSUPPORTED\x00Unsupported item key.", 1,
     "MVK_NOTSUPPORTED: Unsupported item key.\n"),
    ("not_supported_alone", b"MVK_NOTSUPPORTED", 1, "MVK_NOTSUPPORTED: Not supported by Movrik Agent\n"),
    ("not_supported_zero_byte_only", b"MVK_NOTSUPPORTED\x00", 1, "MVK_NOTSUPPORTED: Not supported by Movrik Agent\n"),
    ("not_supported_one_byte_reason", b"MVK_NOTSUPPORTED\x00R", 1, "MVK_NOTSUPPORTED: R\n"),
    ("agent_error", b"MVK_ERROR", 1, "MVK_NOTSUPPORTED: Movrik Agent non-critical error\n"),
    ("marker_prefix_is_a_value", b"MVK_NOTSUPPORTEDX", 0, "MVK_NOTSUPPORTEDX\n"),
]


@test("protocol")
def plaintext_mode_sends_the_bare_key_and_reads_plain_replies():
    failures = []
    for name, data, rc, out in PLAIN_REPLIES:
        run, requests = ask([reply(data)], "-P", "plaintext")
        if (run.rc, run.out, run.err) != (rc, out, "") or [r[2] for r in requests] != [b"agent.ping"]:
            failures.append(f"{name}: rc={run.rc} out={run.out!r} err={run.err!r} requests={requests}")
    check(not failures, "\n".join(failures))


EMPTY = ("MVK_NOTSUPPORTED: Received empty response from Movrik Agent at [127.0.0.1]. Assuming that agent "
         "dropped connection because of access permissions.\n")


@test("protocol")
def closed_connection_or_empty_frame_is_an_empty_response():
    for mode in ("auto", "json", "plaintext"):
        for script in ([close()], [reply(b"")]):
            run, requests = ask(script, "-P", mode)
            check_run(run, 1, EMPTY, [])
            check(len(requests) == 1, f"{mode}: no retry after an empty response: {requests}")


@test("protocol")
def garbage_reply_is_a_receive_error():
    run, _ = ask([raw(b"this is not a frame")])
    check(run.rc == 1 and run.out == "", run.err)
    check(run.err_lines()[-1] == "Get value error: message is missing header", run.err)
    run, _ = ask([raw(b"MVKD\x01\x10\x00")])
    check(run.rc == 1 and run.out == "" and "Get value error: " in run.err_lines()[-1], run.err)


@test("protocol")
def silent_agent_times_out():
    run, requests = ask([silent()], "-t", "1")
    check(run.rc == 1 and run.out == "", f"rc={run.rc} out={run.out!r}")
    check(run.err_lines()[-1].startswith("Get value error: "), run.err)
    check(run.elapsed < 10, f"took {run.elapsed:.1f} s")
    check(json.loads(requests[0][2])["data"][0]["timeout"] == 1, requests)


@test("protocol")
def nothing_listening_is_a_connection_error():
    # held bound but not listening: refused, and no test beside this one can take the port
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        run = run_get("-s", "127.0.0.1", "-p", str(port), "-k", "agent.ping")
    check_run(run, 1, "")
    check(run.err_lines()[0].startswith(f"Get value error: cannot connect to [[127.0.0.1]:{port}]: "), run.err)


@test("protocol")
def port_outside_range_or_not_a_number_never_reaches_an_agent():
    with FakeAgent([reply(agent_reply(data=[{"value": "1"}]))] * 8) as agent:
        for port in ("abc", "0", "-1", str(65536 + agent.port), str(2 ** 32 + agent.port), f"{agent.port}x", ""):
            run = run_get("-s", "127.0.0.1", "-p", port, "-k", "agent.ping")
            check(run.rc == 1 and run.out == "", f"-p {port!r}: rc={run.rc} out={run.out!r}")
            check(run.err_lines() and run.err_lines()[0].startswith("Get value error: cannot connect to [[127.0.0.1]:0]: "),
                  f"-p {port!r}: {run.err!r}")
        check(not agent.requests, f"no connection may arrive: {agent.requests}")
        run = run_get("--port", str(agent.port), "--host", "127.0.0.1", "--key", "agent.ping")
        check_run(run, 0, "1\n", [])


@test("protocol")
def source_address_and_host_name_are_used():
    with FakeAgent([reply(agent_reply(data=[{"value": "1"}]))]) as agent:
        run = run_get("-s", "127.0.0.1", "-p", str(agent.port), "-k", "agent.ping", "-I", "127.0.0.2")
        check_run(run, 0, "1\n", [])
        check(agent.requests[0][0] == "127.0.0.2", agent.requests)
    with FakeAgent([reply(agent_reply(data=[{"value": "1"}]))]) as agent:
        run = run_get("--host", "localhost", "--port", str(agent.port), "--key", "agent.ping",
                      "--source-address", "127.0.0.3", "--timeout", "3", "--protocol", "auto")
        check_run(run, 0, "1\n", [])
        check(agent.requests[0][0] == "127.0.0.3", agent.requests)


@test("protocol")
def termination_signal_ends_with_status_1():
    with FakeAgent([silent()]) as agent:
        process = subprocess.Popen([GET, "-s", "127.0.0.1", "-p", str(agent.port), "-k", "agent.ping", "-t", "20"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not agent.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        process.terminate()
        out, _ = process.communicate(timeout=10)
        check(process.returncode == 1 and out == b"", f"rc={process.returncode} out={out!r}")


# --- TLS ---------------------------------------------------------------------------------

PSK = "1f87b595725ac58dd977beef14b97461a7c1045b9a1c963065002c5473194952"
PSK_IDENTITY = "get test identity"


def listening(port):
    """True once a socket listens on the loopback port (a probe connection would use up
    the server's only accept)."""
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(line.split()[1] == wanted and line.split()[3] == "0A" for line in list(table)[1:])


class SServer:
    """openssl s_server for one connection: whatever movrik_get sends appears on its
    standard output, what the test writes to its standard input goes back."""

    def __init__(self, *options):
        # the port is free when chosen but another test may take it first: try again
        for _ in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                ["openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-quiet", "-naccept", "1", *options],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 10
            while not listening(self.port) and time.monotonic() < deadline and self.process.poll() is None:
                time.sleep(0.05)
            if self.process.poll() is None:
                return
            self.stop()
        raise AssertionError("openssl s_server did not start")

    def serve(self, reply_data, timeout=10):
        """Reads one framed request and answers with reply_data framed; returns the request."""
        buffer = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                buffer += chunk
                if len(buffer) >= 13 and len(buffer) >= 13 + struct.unpack("<I", buffer[5:9])[0]:
                    break
            elif self.process.poll() is not None:
                break
        if buffer and reply_data is not None:
            self.process.stdin.write(frame(reply_data))
            self.process.stdin.flush()
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        return buffer

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass


def get_async(*args):
    return subprocess.Popen([GET, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def tls_exchange(server_options, get_options, reply_data):
    server = SServer(*server_options)
    try:
        client = get_async("-s", "127.0.0.1", "-p", str(server.port), "-k", "agent.ping", "-t", "3", *get_options)
        request = server.serve(reply_data)
        out, err = client.communicate(timeout=20)
        return client.returncode, out.decode(), err.decode(), request
    finally:
        server.stop()


class TlsFiles:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="movrik_get_tls_")
        self.psk = os.path.join(self.dir, "psk")
        with open(self.psk, "w") as f:
            f.write(PSK + "\n")
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
                     "-keyout", self.path("ca.key"), "-out", self.path("ca.crt"))
        for name in ("agent", "get"):
            self.openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/O=Movrik/CN=Test {name}",
                         "-keyout", self.path(f"{name}.key"), "-out", self.path(f"{name}.csr"))
            self.openssl("x509", "-req", "-in", self.path(f"{name}.csr"), "-CA", self.path("ca.crt"),
                         "-CAkey", self.path("ca.key"), "-CAcreateserial", "-days", "2",
                         "-out", self.path(f"{name}.crt"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


TLS_FILES = None


def tls_files():
    global TLS_FILES
    if TLS_FILES is None:
        TLS_FILES = TlsFiles()
    return TLS_FILES


def psk_server(version, psk=PSK):
    return ["-nocert", "-psk", psk, "-psk_identity", PSK_IDENTITY, version]


def psk_get(files):
    return ["--tls-connect", "psk", "--tls-psk-identity", PSK_IDENTITY, "--tls-psk-file", files.psk]


@test("tls")
def psk_connection_gets_the_value_over_tls_1_2_and_1_3():
    files = tls_files()
    for version in ("-tls1_2", "-tls1_3"):
        rc, out, err, request = tls_exchange(psk_server(version), psk_get(files),
                                             agent_reply(data=[{"value": "secret value"}]))
        check((rc, out, err) == (0, "secret value\n", ""), f"{version}: rc={rc} out={out!r} err={err!r}")
        check(request == frame(json_request("agent.ping", 3)), f"{version}: {request!r}")


@test("tls")
def psk_plaintext_protocol_over_tls():
    files = tls_files()
    rc, out, err, request = tls_exchange(psk_server("-tls1_3"), psk_get(files) + ["-P", "plaintext"], "42")
    check((rc, out, err) == (0, "42\n", ""), f"rc={rc} out={out!r} err={err!r}")
    check(request == frame(b"agent.ping"), request)


@test("tls")
def impostor_servers_get_nothing():
    fixture = tls_peers.Fixture()
    try:
        for impostor in tls_peers.impostors(fixture):
            for version in impostor.versions:
                what = f"{impostor.name} {version}"
                server = tls_peers.OpenSSLServer(*impostor.server(version))
                try:
                    client = get_async("-s", "127.0.0.1", "-p", str(server.port), "-k", "agent.ping", "-t", "3",
                                       *tls_peers.client_options(impostor.client, "get"))
                    request = server.serve(lambda data: agent_reply(data=[{"value": "1"}]))
                    out, err = client.communicate(timeout=20)
                finally:
                    server.stop()
                err = err.decode()
                check(request == b"", f"{what}: nothing may reach the server: {request!r}")
                check(client.returncode == 1 and out == b"", f"{what}: rc={client.returncode} out={out!r}")
                check(f"Get value error: TCP successful, cannot establish TLS to [[127.0.0.1]:{server.port}]: "
                      f"{impostor.error}" in err, f"{what}: {err!r}")
    finally:
        fixture.remove()


def cert_server(files, version):
    return ["-cert", files.path("agent.crt"), "-key", files.path("agent.key"), "-CAfile", files.path("ca.crt"),
            "-Verify", "1", version]


def cert_get(files, *extra):
    return ["--tls-connect", "cert", "--tls-ca-file", files.path("ca.crt"), "--tls-cert-file",
            files.path("get.crt"), "--tls-key-file", files.path("get.key"), *extra]


@test("tls")
def certificate_connection_gets_the_value_over_tls_1_2_and_1_3():
    files = tls_files()
    for version in ("-tls1_2", "-tls1_3"):
        rc, out, err, request = tls_exchange(cert_server(files, version),
                                             cert_get(files, "--tls-agent-cert-subject", "CN=Test agent,O=Movrik",
                                                      "--tls-agent-cert-issuer", "CN=Test CA"),
                                             agent_reply(data=[{"value": "7"}]))
        check((rc, out, err) == (0, "7\n", ""), f"{version}: rc={rc} out={out!r} err={err!r}")
        check(request == frame(json_request("agent.ping", 3)), f"{version}: {request!r}")


@test("tls")
def cipher_options_choose_the_ciphersuites():
    files = tls_files()
    value = agent_reply(data=[{"value": "1"}])
    cases = [
        (["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"], "--tls-cipher13", "TLS_AES_256_GCM_SHA384", 0),
        (["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"], "--tls-cipher13", "TLS_CHACHA20_POLY1305_SHA256", 1),
        (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"], "--tls-cipher", "ECDHE-RSA-AES256-GCM-SHA384", 0),
        (["-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"], "--tls-cipher", "AES128-SHA", 1),
    ]
    for server_extra, option, cipher, expected in cases:
        server = cert_server(files, server_extra[0]) + server_extra[1:]
        rc, out, err, _ = tls_exchange(server, cert_get(files, option, cipher), value)
        check(rc == expected and out == ("1\n" if expected == 0 else ""), f"{option} {cipher}: rc={rc} err={err!r}")
    # TLS 1.2 PSK ciphersuites come from --tls-cipher as well
    for cipher, expected in (("PSK-AES256-GCM-SHA384", 0), ("PSK-AES128-CBC-SHA", 1)):
        rc, out, err, _ = tls_exchange(psk_server("-tls1_2") + ["-cipher", "PSK-AES256-GCM-SHA384"],
                                       psk_get(files) + ["--tls-cipher", cipher], value)
        check(rc == expected, f"PSK {cipher}: rc={rc} err={err!r}")


@test("tls")
def tls_client_against_plain_agent_fails():
    files = tls_files()
    with FakeAgent([reply("1")]) as agent:
        run = run_get("-s", "127.0.0.1", "-p", str(agent.port), "-k", "agent.ping", "-t", "2", *psk_get(files))
    check(run.rc == 1 and run.out == "", f"rc={run.rc} out={run.out!r} err={run.err!r}")
    check("cannot establish TLS" in run.err, run.err)


def main():
    global GET
    if len(sys.argv) != 3 or sys.argv[2] not in TESTS:
        print(__doc__, file=sys.stderr)
        return 2
    GET = sys.argv[1]
    if sys.argv[2] == "tls":
        skips.need_programs(("openssl", "openssl"))
    passed = failed = 0
    try:
        for function in TESTS[sys.argv[2]]:
            started = time.monotonic()
            try:
                function()
            except Exception as error:  # noqa: BLE001 - every failure is reported the same way
                failed += 1
                print(f"FAIL {function.__name__}: {error}")
            else:
                passed += 1
                print(f"ok   {function.__name__} ({time.monotonic() - started:.1f} s)")
    finally:
        if TLS_FILES is not None:
            TLS_FILES.remove()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
