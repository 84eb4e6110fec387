"""The agent's one-shot modes run as a user would run them: option errors, -T
configuration checks, -p and -t output, help and version."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skips  # noqa: E402
from agent_harness import Agent  # noqa: E402

BINARY = Agent.BINARY


def run(*args):
    return subprocess.run([BINARY] + list(args), capture_output=True, text=True, timeout=30)


class Options(unittest.TestCase):
    def test_option_errors(self):
        cases = [
            (["-p", "-p"], 'option "-p" or "--print" specified multiple times'),
            (["-c", "a", "--config", "b", "-f", "-f"], 'option "-c" or "--config" specified multiple times'),
            (["-p", "-t", "agent.ping"], 'only one of options "-p" or "--print", "-t" or "--test","-T" or '
                                         '"--test-config", "-R" or "--runtime-control" can be used'),
            (["-T", "-R", "userparameter_reload"], "only one of options"),
            (["-p", "stray", "words"], 'invalid parameter "stray"'),
            (["-R", "no_such_command"], "invalid runtime control option: no_such_command"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertIn('invalid parameter "words"', run("-p", "stray", "words").stderr)

    def test_both_duplicates_are_reported(self):
        result = run("-p", "-p", "-f", "-f")
        self.assertIn('"-p" or "--print"', result.stderr)
        self.assertIn('"-f" or "--foreground"', result.stderr)

    def test_help_wins_and_usage_on_unknown_option(self):
        for args in (["-h"], ["-h", "-p"], ["-p", "-h"], ["-h", "-h"], ["--help"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith("Usage:\n  movrik_agentd [-c config-file]\n"))
                self.assertIn("\nA Movrik daemon for monitoring of various server parameters.\n", result.stdout)
                self.assertIn('  LoadModulePath                 "/usr/local/movrik/lib/modules"\n', result.stdout)
        result = run("--no-such-option")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith("Usage:\n"))
        self.assertNotIn("Options:", result.stdout)

    def test_version(self):
        result = run("-V")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("movrik_agentd (daemon) (movrik) 7.0.30\n"), result.stdout)
        self.assertIn("OpenSSL", result.stdout)


class TestAndPrint(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.conf = os.path.join(self.dir.name, "agent.conf")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, *lines):
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def test_test_mode_lines(self):
        self.write("UserParameter=test.echo[*],echo $1", "Alias=pong:agent.ping")
        cases = [
            ("agent.ping", "agent.ping                                    [u|1]\n"),
            ("pong", "pong                                          [u|1]\n"),
            ("test.echo[abc]", "test.echo[abc]                                [t|abc]\n"),
            ("no.such.key", "no.such.key                                   [m|MVK_NOTSUPPORTED] "
                            "[Unsupported item key.]\n"),
        ]
        for key, line in cases:
            with self.subTest(key=key):
                result = run("-c", self.conf, "-t", key)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, line)

    def test_kernel_log_checks_end_with_the_time_out(self):
        # /proc/kmsg stats as an empty regular file, yet a blocking read of it waits until
        # the kernel logs something; pending messages are read (and lost to the system's
        # log reader), then the check waits no longer than its time-out
        if os.geteuid() != 0:
            self.skipTest("reading /proc/kmsg needs root")
        self.write("Timeout=1")
        for key in ("vfs.file.size[/proc/kmsg,lines]", "vfs.file.contents[/proc/kmsg]",
                    "vfs.file.md5sum[/proc/kmsg]", "vfs.file.regmatch[/proc/kmsg,^never-this-line$]"):
            with self.subTest(key=key):
                # a read that waits for the kernel makes run() time out
                result = run("-c", self.conf, "-t", key)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "%-45s [m|MVK_NOTSUPPORTED] [Timeout while processing item.]\n"
                                 % key)

    def test_print_lists_built_in_and_user_parameters(self):
        self.write("UserParameter=test.value,echo 5")
        result = run("-c", self.conf, "-p")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("agent.ping                                    [u|1]", lines)
        self.assertIn("test.value                                    [t|5]", lines)

    def test_print_skips_denied_keys_and_ends_with_aliases_newest_first(self):
        self.write("Alias=first:agent.ping", "Alias=second:agent.version")
        result = run("-c", self.conf, "-p")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertFalse([line for line in lines if line.startswith("system.run")])
        self.assertIn("modbus.get[tcp://127.0.0.1]                   [m|MVK_NOTSUPPORTED]", lines)
        self.assertEqual(lines[-2:], ["second                                        [s|7.0.30]",
                                      "first                                         [u|1]"])
        self.write("AllowKey=system.run[*]")
        lines = run("-c", self.conf, "-p").stdout.splitlines()
        self.assertIn("system.run[echo test]                         [t|test]", lines)

    def test_missing_file_is_fine_for_print_and_test_only(self):
        missing = os.path.join(self.dir.name, "missing.conf")
        self.assertEqual(run("-c", missing, "-t", "agent.ping").returncode, 0)
        result = run("-c", missing, "-T")
        self.assertEqual(result.returncode, 1)
        self.assertIn("missing.conf", result.stderr)

    def test_bad_user_parameter_fails_test_mode(self):
        self.write("UserParameter=nocomma")
        result = run("-c", self.conf, "-t", "agent.ping")
        self.assertEqual(result.returncode, 1)
        self.assertIn('cannot load user parameters: user parameter "nocomma": not comma-separated', result.stderr)


class ConfigTest(unittest.TestCase):
    """-T over a table of configurations: each bad one fails with its message."""

    base = ["Server=127.0.0.1", "Hostname=h1", "AllowRoot=1", "LogType=file", "LogFile=/tmp/mvk_unused.log"]

    def check(self, lines, code, message=None):
        with tempfile.TemporaryDirectory() as d:
            conf = os.path.join(d, "agent.conf")
            with open(conf, "w") as f:
                f.write("\n".join(lines) + "\n")
            result = run("-c", conf, "-T")
            self.assertEqual(result.returncode, code, (lines, result.stdout, result.stderr))
            self.assertTrue(result.stdout.startswith('Validating configuration file "%s"\n' % conf))
            if 0 == code:
                self.assertTrue(result.stdout.endswith("Validation successful\n"), result.stdout)
            else:
                self.assertNotIn("Validation successful", result.stdout)
            if message is not None:
                self.assertIn(message, result.stderr)

    def test_valid_configurations(self):
        for extra in ([], ["StartAgents=0", "ServerActive=127.0.0.1", "Server="],
                      ["Server="], ["StartAgents=0", "ServerActive=127.0.0.1"],
                      ["EnableRemoteCommands=1"], ["LogType=console"], ["AllowKey=system.run[*]", "DenyKey=vfs.*"],
                      ["ListenPort=1024", "Timeout=30", "BufferSize=65535", "HeartbeatFrequency=0"],
                      ["Alias=a.b:agent.ping", "UserParameter=x.y,echo 1,2"],
                      ["Hostname=h1,h2", "ServerActive=127.0.0.1:10051,127.0.0.2"]):
            with self.subTest(extra=extra):
                self.check(self.base + extra, 0)

    def test_invalid_configurations(self):
        cases = [
            (["StartAgents=0"], "either active or passive checks must be enabled"),
            (["UnknownKey=1"], "unknown parameter \"UnknownKey\""),
            (["ListenPort=80"], "ListenPort"),
            (["Timeout=31"], "Timeout"),
            (["EnableRemoteCommands=2"], "EnableRemoteCommands"),
            (["Hostname=h1,h1"], 'error parsing the "Hostname" parameter: host "h1" specified more than once'),
            (["Hostname=a,,b"], 'invalid "Hostname" configuration parameter: \'\''),
            (["Hostname=bad/name"], 'invalid "Hostname" configuration parameter: \'bad/name\''),
            (["SourceIP=::1"], 'invalid "SourceIP" configuration parameter: \'::1\''),
            (["SourceIP=host.example"], 'invalid "SourceIP" configuration parameter'),
            (["HostInterface=" + "x" * 256], 'the value of "HostInterface" configuration parameter cannot be '
                                             'longer than 255 characters'),
            (["Server=127.0.0.1/33"], 'invalid entry in "Server" configuration parameter: "127.0.0.1/33"'),
            (["LogType=sideways"], 'invalid "LogType" configuration parameter: \'sideways\''),
            (["ServerActive=127.0.0.1:99999"], 'error parsing the "ServerActive" parameter: address '
                                               '"127.0.0.1:99999" is invalid'),
            (["Alias=nocolon"], 'cannot add alias "nocolon": invalid character at position 8'),
            (["Alias=a:agent.ping extra"], 'cannot add alias "a:agent.ping extra": invalid character at '
                                           'position 13'),
            (["UserParameter=nocomma"], 'user parameter "nocomma": not comma-separated'),
            (["TLSAccept=psk"], 'parameter "TLSAccept" value requires "TLSPSKFile"'),
            (["LogType=file", "LogFile="], '"LogType" "file" parameter requires "LogFile" parameter'),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                lines = [l for l in self.base if l.split("=")[0] not in {e.split("=")[0] for e in extra}]
                self.check(lines + extra, 1, message)

    def test_directory_or_fifo_as_the_file_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "pipe.conf")
            conf = os.path.join(d, "agent.conf")
            os.mkfifo(fifo)
            with open(conf, "w") as f:
                f.write("\n".join(self.base + ["Include=" + fifo]) + "\n")
            cases = [
                (d, 'cannot open config file "%s": [21] Is a directory' % d),
                (fifo, 'cannot open config file "%s": not a regular file' % fifo),
                (conf, 'cannot open config file "%s": not a regular file' % fifo),
            ]
            for path, message in cases:
                with self.subTest(path=path):
                    # a FIFO without a writer would block the open: run() times out then
                    result = run("-c", path, "-T")
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(message + "\n", result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertNotIn("Validation successful", result.stdout)

    def assert_refused_before_reading(self, files, before=lambda: None):
        """Each kernel file, as the file and as an Include, is refused as one that cannot
        be read without waiting, and nothing read from it shows in the message; before()
        runs before each try."""
        with tempfile.TemporaryDirectory() as d:
            for i, path in enumerate(files):
                conf = os.path.join(d, "agent%d.conf" % i)
                with open(conf, "w") as f:
                    f.write("\n".join(self.base + ["Include=" + path]) + "\n")
                for config in (path, conf):
                    with self.subTest(path=path, config=config):
                        before()
                        # a read that waits for the kernel makes run() time out
                        result = run("-c", config, "-T")
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertEqual(result.stderr.split("]: ", 1)[-1],
                                         'cannot read config file "%s": it cannot be read without waiting\n'
                                         % path)
                        self.assertNotIn("Validation successful", result.stdout)

    def test_kernel_files_as_the_file_are_refused_before_they_are_read(self):
        # kernel files look regular, but what they hold is no configuration, and a read of
        # one may wait for the kernel or take what it returns from its one reader
        self.assert_refused_before_reading(["/proc/self/status", "/sys/devices/system/cpu/online"])

    def test_kernel_log_as_the_file_is_refused_at_once(self):
        # /proc/kmsg looks like an empty regular file, yet a read of it takes each pending
        # kernel message from the system's log reader and then waits until the kernel logs
        # something: with a message pending it is refused before that message is read
        if os.geteuid() != 0:
            self.skipTest("reading /proc/kmsg needs root")

        def log_a_message():
            with open("/dev/kmsg", "w") as kmsg:
                kmsg.write("movrik config test\n")

        self.assert_refused_before_reading(["/proc/kmsg"], log_a_message)

    def test_server_unset_with_listeners(self):
        self.check(["Hostname=h1", "LogType=file", "LogFile=/tmp/x.log"], 1,
                   'StartAgents is not 0, parameter "Server" must be defined')


if __name__ == "__main__":
    skips.main()
