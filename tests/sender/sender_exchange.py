#!/usr/bin/env python3
"""End-to-end runs of movrik_sender against fake trappers on loopback ports: replies,
failures, redirects, failover, batching, grouping, real-time flushing and input fields."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from clock_shift import ClockShift  # noqa: E402
import skips  # noqa: E402
from fake_server import DeadPort, FakeServer, decode_pairs, frame, success, wait_for  # noqa: E402

SENDER = None


def run(args, stdin=None, timeout=60):
    """The log shares standard output once it is open, so the summary is the last line
    and log lines come before it; err holds what was printed before the log opened."""
    proc = subprocess.run([SENDER] + args, input=stdin, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def last(out):
    return out.splitlines(True)[-1] if out else ""


def addr(server):
    return "127.0.0.1:%d" % server.port


def top_level_counts(text):
    counts = {}
    for name, _ in decode_pairs(text):
        counts[name] = counts.get(name, 0) + 1
    return counts


class Fixture(unittest.TestCase):
    def setUp(self):
        self.servers = []
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        for s in self.servers:
            s.close()
        self.tmp.cleanup()

    def server(self, behaviour=None):
        s = FakeServer(behaviour)
        self.servers.append(s)
        return s

    def dead(self):
        d = DeadPort()
        self.servers.append(d)
        return d

    def input_file(self, lines):
        path = os.path.join(self.tmp.name, "input.txt")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def one_value(self, z, extra=()):
        return run(["-z", z, "-s", "host1", "-k", "key1", "-o", "value1"] + list(extra))


class Replies(Fixture):
    def test_success_prints_the_info_and_the_summary(self):
        s = self.server()
        rc, out, _ = self.one_value(addr(s))
        self.assertEqual(0, rc)
        self.assertEqual('Response from "%s": "processed: 1; failed: 0; total: 1; seconds spent: 0.000050"\n'
                         "sent: 1; skipped: 0; total: 1\n" % addr(s), out)
        request = s.values()[0]
        self.assertEqual("sender data", request["request"])
        self.assertEqual([{"host": "host1", "key": "key1", "value": "value1"}], request["data"])
        counts = top_level_counts(s.requests[0])
        self.assertEqual(1, counts["clock"])
        self.assertEqual(1, counts["ns"])
        self.assertLessEqual(abs(request["clock"] - time.time()), 5)

    def test_partial_reply_gives_exit_code_2(self):
        s = self.server(lambda text, n: frame(success(0, 1)))
        rc, out, _ = self.one_value(addr(s))
        self.assertEqual(2, rc)
        self.assertIn('"processed: 0; failed: 1; total: 1; seconds spent: 0.000050"', out)
        self.assertIn("sent: 1; skipped: 0; total: 1", out)

    def test_any_failed_count_above_zero_gives_exit_code_2(self):
        cases = [
            ("processed: 1; failed: 2147483648; total: 1; seconds spent: 0.000050", 2),
            ("processed: 1; failed: 123456789012345678901234567890; total: 1", 2),
            ("processed: 1; failed: 4294967296; total: 1", 2),
            ("processed: 1; failed: 000; total: 1", 0),
            ("processed: 1; failed: -3; total: 1", 0),
            ("processed: 1, failed: 5", 0),
        ]
        for info, code in cases:
            with self.subTest(info):
                reply = frame(json.dumps({"response": "success", "info": info}))
                s = self.server(lambda text, n, r=reply: r)
                rc, out, _ = self.one_value(addr(s))
                self.assertEqual(code, rc, out)
                self.assertIn('"%s"' % info, out)

    def test_replies_that_are_not_a_success_still_count_as_delivered(self):
        cases = [
            ("failed", frame('{"response":"failed","info":"no"}'), '{"response":"failed","info":"no"}'),
            ("garbage", frame("hello there"), "hello there"),
            ("closed", None, ""),
        ]
        for name, answer, shown in cases:
            with self.subTest(name):
                s = self.server(lambda text, n, a=answer: a)
                rc, out, err = self.one_value(addr(s), ["-v"])
                self.assertEqual(0, rc, err)
                self.assertIn('incorrect answer from "%s": [%s]' % (addr(s), shown), out)
                self.assertEqual("sent: 1; skipped: 0; total: 1\n", last(out))

    def test_unframed_reply_silence_and_reset_fail_the_send(self):
        cases = [
            ("unframed", lambda text, n: b"HTTP/1.0 400 Bad Request\r\n\r\n"),
            ("silence", lambda text, n: "silence"),
            ("reset", lambda text, n: "reset"),
        ]
        for name, behaviour in cases:
            with self.subTest(name):
                s = self.server(behaviour)
                started = time.time()
                rc, out, _ = self.one_value(addr(s), ["-t", "1"])
                self.assertEqual(1, rc)
                self.assertEqual("Sending failed. Use option -vv for more detailed output.\n", last(out))
                self.assertLess(time.time() - started, 10)

    def test_unreachable_destination_hint_disappears_with_vv(self):
        d = self.dead()
        rc, out, _ = self.one_value(addr(d))
        self.assertEqual((1, "Sending failed. Use option -vv for more detailed output.\n"), (rc, last(out)))
        rc, out, err = self.one_value(addr(d), ["-vv"])
        self.assertEqual((1, "Sending failed.\n"), (rc, last(out)))
        self.assertIn("Unable to connect to [127.0.0.1]:%d" % d.port, out)


class Redirects(Fixture):
    def test_reset_redirect_moves_on_to_the_next_address(self):
        first = self.server(lambda text, n: frame('{"response":"failed","redirect":{"reset":true}}'))
        second = self.server()
        rc, out, err = run(["-v", "-z", "%s;%s" % (addr(first), addr(second)), "-s", "h", "-k", "k", "-o", "v"])
        self.assertEqual(0, rc, err)
        self.assertIn("redirect response found, retrying to: [127.0.0.1]:%d" % second.port, out)
        self.assertEqual(1, len(second.requests))
        counts = top_level_counts(second.requests[0])
        self.assertEqual((1, 1), (counts["clock"], counts["ns"]))
        self.assertIn('Response from "%s"' % addr(second), out)

    def test_move_redirect_sends_once_more_with_one_clock(self):
        target = self.server()
        redirect = '{"response":"failed","redirect":{"revision":5,"address":"127.0.0.1:%d"}}' % target.port
        first = self.server(lambda text, n: frame(redirect))
        rc, out, err = self.one_value(addr(first), ["-v"])
        self.assertEqual(0, rc, err)
        self.assertIn("redirect connection without failover to: [127.0.0.1]:%d" % target.port, out)
        self.assertEqual(1, len(target.requests))
        counts = top_level_counts(target.requests[0])
        self.assertEqual((1, 1), (counts["clock"], counts["ns"]))
        self.assertEqual(target.values()[0]["data"], first.values()[0]["data"])

    def test_second_redirect_in_one_exchange_fails(self):
        third = self.server()
        second = self.server(lambda text, n: frame(
            '{"response":"failed","redirect":{"revision":7,"address":"127.0.0.1:%d"}}' % third.port))
        first = self.server(lambda text, n: frame(
            '{"response":"failed","redirect":{"revision":5,"address":"127.0.0.1:%d"}}' % second.port))
        rc, out, _ = self.one_value(addr(first))
        self.assertEqual(1, rc)
        self.assertIn("Sending failed.", out)
        self.assertEqual(0, len(third.requests))

    def test_redirect_to_an_unusable_host_is_an_ordinary_reply(self):
        bad = '{"response":"failed","redirect":{"revision":5,"address":"bad host!:10051"}}'
        first = self.server(lambda text, n: frame(bad))
        rc, out, err = self.one_value(addr(first), ["-v"])
        self.assertEqual(0, rc)
        self.assertIn("incorrect answer from", out)
        self.assertEqual(1, first.connections)


class Failover(Fixture):
    def test_dead_addresses_are_skipped_and_the_live_one_stays_first(self):
        dead1, dead2 = self.dead(), self.dead()
        live = self.server()
        path = self.input_file(["h k%d v" % i for i in range(600)])
        rc, out, err = run(["-vv", "-z", "%s;%s;%s" % (addr(dead1), addr(dead2), addr(live)), "-i", path])
        self.assertEqual(0, rc, err)
        self.assertEqual([250, 250, 100], [len(r["data"]) for r in live.values()])
        # only the first request tries the dead addresses: the parent learnt the rotation
        self.assertEqual(1, out.count("Unable to connect to [127.0.0.1]:%d" % dead1.port))
        self.assertEqual(1, out.count("Unable to connect to [127.0.0.1]:%d" % dead2.port))
        self.assertIn("sent: 600; skipped: 0; total: 600", out)

    def test_unreachable_destination_is_dropped_and_the_run_is_partial(self):
        live = self.server()
        d = self.dead()
        path = self.input_file(["h k%d v" % i for i in range(300)])
        rc, out, err = run(["-vv", "-z", "%s,%s" % (addr(live), addr(d)), "-i", path])
        self.assertEqual(2, rc, err)
        self.assertEqual([250, 50], [len(r["data"]) for r in live.values()])
        self.assertEqual(1, out.count("Unable to connect to [127.0.0.1]:%d" % d.port))
        self.assertIn("sent: 300; skipped: 0; total: 300", out)

    def test_two_destinations_get_every_batch(self):
        a, b = self.server(), self.server()
        rc, out, _ = run(["-z", "127.0.0.1,127.0.0.1:%d" % b.port, "-p", str(a.port), "-s", "h", "-k", "k",
                          "-o", "v"])
        self.assertEqual(0, rc)
        self.assertEqual((1, 1), (len(a.requests), len(b.requests)))


class Batches(Fixture):
    def test_group_mode_keeps_one_batch_per_host(self):
        s = self.server()
        path = self.input_file(["host%d key%d %d" % (i % 2, i, i) for i in range(600)])
        rc, out, _ = run(["-z", addr(s), "-g", "-i", path])
        self.assertEqual(0, rc)
        sizes = sorted(len(r["data"]) for r in s.values())
        self.assertEqual([50, 50, 250, 250], sizes)
        for request in s.values():
            self.assertEqual(1, len({v["host"] for v in request["data"]}))
        self.assertIn("sent: 600; skipped: 0; total: 600", out)

    def test_real_time_sends_a_value_when_the_input_pauses(self):
        s = self.server()
        proc = subprocess.Popen([SENDER, "-z", addr(s), "-r", "-i", "-"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            proc.stdin.write(b"h k first\n")
            proc.stdin.flush()
            self.assertTrue(wait_for(lambda: 1 == len(s.requests)))
            proc.stdin.write(b"h k second\n")
            proc.stdin.flush()
            self.assertTrue(wait_for(lambda: 2 == len(s.requests)))
            proc.stdin.close()
            out = proc.stdout.read().decode()
            self.assertEqual(0, proc.wait(timeout=30))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual([["first"], ["second"]], [[v["value"] for v in r["data"]] for r in s.values()])
        self.assertIn("sent: 2; skipped: 0; total: 2", out)

    def test_real_time_sends_every_second_of_steady_input_across_a_clock_step_back(self):
        s = self.server()
        clock = ClockShift(self.tmp.name)
        proc = subprocess.Popen([SENDER, "-z", addr(s), "-r", "-i", "-"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=clock.env())

        def feed(seconds):
            # a line every 100 ms never lets the input pause, so only the second since the
            # last send makes a batch leave
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                proc.stdin.write(b"h k v\n")
                proc.stdin.flush()
                time.sleep(0.1)

        try:
            feed(2.5)
            self.assertTrue(wait_for(lambda: 2 <= len(s.requests)))
            clock.step(-3600)
            before = len(s.requests)
            feed(3.5)
            after = len(s.requests)
            proc.stdin.close()
            self.assertEqual(0, proc.wait(timeout=30))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertLessEqual(before + 2, after, "no batch left in the seconds after the clock stepped back")

    def test_time_stamps_and_nanoseconds_go_into_each_value(self):
        s = self.server()
        path = self.input_file(["h k 1700000000 123 v"])
        rc, _, _ = run(["-z", addr(s), "-T", "-N", "-i", path])
        self.assertEqual(0, rc)
        self.assertEqual([{"host": "h", "key": "k", "value": "v", "clock": 1700000000, "ns": 123}],
                         s.values()[0]["data"])


class Fields(Fixture):
    def test_fields_become_the_values_sent(self):
        long_host = "x" * 3000
        cases = [
            ('- "key one" "va\\"l\\\\ue\\nnext"', {"host": "dflt", "key": "key one", "value": 'va"l\\ue\nnext'}),
            ("h k  two words  ", {"host": "h", "key": "k", "value": "two words  "}),
            ('h k say "hi" \\n', {"host": "h", "key": "k", "value": 'say "hi" \\n'}),
            ('"h h"\tk\t"\\x"', {"host": "h h", "key": "k", "value": "\\x"}),
            (long_host + " k v", {"host": "x" * 2047, "key": "k", "value": "v"}),
            ('h k ""', {"host": "h", "key": "k", "value": ""}),
        ]
        for line, want in cases:
            with self.subTest(line[:40]):
                s = self.server()
                rc, out, err = run(["-z", addr(s), "-s", "dflt", "-i", self.input_file([line])])
                self.assertEqual(0, rc, err)
                self.assertEqual([want], s.values()[0]["data"])

    def test_invalid_bytes_of_input_lines_reach_the_server_as_valid_utf8(self):
        # the fake server decodes every request as strict UTF-8 and drops it otherwise
        s = self.server()
        path = os.path.join(self.tmp.name, "input.bin")
        with open(path, "wb") as f:
            f.write(b"h k good one\n"
                    b"h k ok\xff\xfeok\n"
                    b'h\xff k\xc3 "caf\xc3\xa9 \xed\xa0\x80\xe2\x82"\n'
                    b"h k good two\n")
        rc, out, err = run(["-z", addr(s), "-i", path])
        self.assertEqual(0, rc, out + err)
        self.assertEqual("sent: 4; skipped: 0; total: 4\n", last(out))
        self.assertEqual(1, len(s.requests))
        self.assertEqual([{"host": "h", "key": "k", "value": "good one"},
                          {"host": "h", "key": "k", "value": "ok??ok"},
                          {"host": "h?", "key": "k?", "value": "caf\u00e9 ??"},
                          {"host": "h", "key": "k", "value": "good two"}],
                         s.values()[0]["data"])

    def test_bad_lines_stop_the_reading_with_their_message(self):
        digits33 = "1" * 33
        cases = [
            ([], "", "'Hostname' required"),
            ([], '"h k v', "'Hostname' required"),
            ([], "- k v", "'-' encountered as 'Hostname', but no default hostname was specified"),
            ([], "h", "'Key' required"),
            ([], "h k", "'Key value' required"),
            ([], 'h k "v" w', "too many parameters"),
            ([], 'h k "v', "'Key value' required"),
            (["-T"], "h k -5 v", "invalid 'Timestamp' value detected"),
            (["-T"], "h k abc v", "invalid 'Timestamp' value detected"),
            (["-T"], "h k 2147483648 v", "invalid 'Timestamp' value detected"),
            (["-T"], "h k " + digits33 + " v", "invalid 'Timestamp' value detected"),
            (["-T"], "h k", "'Timestamp' required"),
            (["-T", "-N"], "h k 1 1000000000 v", "invalid 'Nanoseconds' value detected"),
            (["-T", "-N"], "h k 1 " + "0" * 40 + "1 v", "invalid 'Nanoseconds' value detected"),
            (["-T", "-N"], "h k 1", "'Nanoseconds' required"),
        ]
        for extra, line, message in cases:
            with self.subTest(line=line[:40], extra=extra):
                s = self.server()
                good = "h k " + "1 " * len(extra) + "good"
                path = self.input_file([good, line, good])
                rc, out, err = run(["-z", addr(s), "-i", path] + extra)
                self.assertEqual(0, rc, err)
                self.assertIn("[line 2] %s" % message, out)
                self.assertEqual("sent: 1; skipped: 1; total: 2\n", last(out))
                self.assertEqual(1, len(s.requests))

    def test_a_file_whose_only_line_is_bad_sends_nothing(self):
        s = self.server()
        rc, out, _ = run(["-z", addr(s), "-i", self.input_file(["h k"])])
        self.assertEqual((0, "sent: 0; skipped: 1; total: 1\n"), (rc, last(out)))
        self.assertEqual(0, s.connections)

    def test_missing_input_file_fails(self):
        s = self.server()
        rc, out, err = run(["-z", addr(s), "-i", os.path.join(self.tmp.name, "absent")])
        self.assertEqual(1, rc)
        self.assertIn("cannot open [%s]" % os.path.join(self.tmp.name, "absent"), out)
        self.assertEqual("Sending failed. Use option -vv for more detailed output.\n", last(out))
        self.assertEqual(0, s.connections)


class Configuration(Fixture):
    def config(self, text):
        path = os.path.join(self.tmp.name, "agentd.conf")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_configuration_file_gives_destinations_and_host(self):
        a, b = self.server(), self.server()
        path = self.config("Hostname=first,second\nServerActive=%s,%s\nLogFile=/tmp/none\n" % (addr(a), addr(b)))
        rc, out, err = run(["-c", path, "-k", "k", "-o", "v"])
        self.assertEqual(0, rc, err)
        self.assertEqual("first", a.values()[0]["data"][0]["host"])
        self.assertEqual(1, len(b.requests))

    def test_command_line_destination_replaces_the_file_list(self):
        a, b, c = self.server(), self.server(), self.server()
        path = self.config("Hostname=h\nServerActive=%s,%s\n" % (addr(a), addr(b)))
        rc, _, err = run(["-c", path, "-z", addr(c), "-k", "k", "-o", "v"])
        self.assertEqual(0, rc, err)
        self.assertEqual((0, 0, 1), (len(a.requests), len(b.requests), len(c.requests)))

    def test_no_destination_at_all(self):
        rc, out, err = run(["-c", self.config("Hostname=h\n"), "-k", "k", "-o", "v"])
        self.assertEqual(1, rc)
        self.assertIn("'ServerActive' parameter required", out)
        self.assertEqual("Sending failed. Use option -vv for more detailed output.\n", last(out))

    def test_missing_host_fails(self):
        s = self.server()
        rc, out, err = run(["-c", self.config("ServerActive=%s\n" % addr(s)), "-k", "k", "-o", "v", "-v"])
        self.assertEqual(1, rc)
        self.assertIn("'Hostname' parameter required", out)
        self.assertEqual(0, s.connections)


if __name__ == "__main__":
    SENDER = sys.argv.pop(1)
    skips.main()
