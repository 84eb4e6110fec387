"""End-to-end tests of the agent's active checks: a fake server on a loopback port hands
out item lists and remote commands, takes "agent data" uploads and heartbeats, and the
bytes and members of every message are checked."""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import skips  # noqa: E402
from agent_harness import HEADER, Agent, frame, free_port, shells_running, wait_groups_ended  # noqa: E402

SESSION = re.compile(r"^[0-9a-f]{32}$")


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class FakeServer:
    """Answers "active checks" with self.items (and self.commands), "agent data" with
    success, and heartbeats with nothing; keeps every request as (text, parsed)."""

    def __init__(self):
        self.port = free_port()
        self.items = []
        self.commands = []
        self.revision = 1
        self.requests = []
        self.invalid = []
        # while set, every "agent data" request is answered as failed and kept in refused
        self.refuse_uploads = False
        self.refused = []
        # called with each parsed "agent data" request before it is answered
        self.on_upload = None
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()

    def reply_for(self, request):
        kind = request.get("request")
        if kind == "active checks":
            reply = {"response": "success", "config_revision": self.revision, "data": self.items}
            if self.commands:
                reply["commands"] = self.commands
            return json.dumps(reply).encode()
        if kind == "agent data":
            return b'{"response":"success","info":"processed: 1; failed: 0"}'
        return None

    def serve_one(self, conn):
        header = read_exact(conn, 13)
        assert header[:5] == HEADER + b"\x01", header
        length, reserved = struct.unpack("<II", header[5:13])
        raw = read_exact(conn, length)
        try:
            text = raw.decode()
            parsed = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        except ValueError:
            # refused as a real server would; kept so that a test can show what came
            with self.lock:
                self.invalid.append(raw)
            conn.sendall(frame(b'{"response":"failed","info":"invalid JSON"}'))
            return
        request = dict(parsed)
        if request.get("request") == "agent data" and self.on_upload is not None:
            self.on_upload(request)
        with self.lock:
            if request.get("request") == "agent data" and self.refuse_uploads:
                self.refused.append((text, parsed))
                reply = b'{"response":"failed","info":"processed: 0; failed: 1"}'
            else:
                self.requests.append((text, parsed))
                reply = self.reply_for(request)
        if reply is not None:
            conn.sendall(frame(reply))

    def serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    self.serve_one(conn)
                except (ConnectionError, socket.timeout):
                    pass

    def of_kind(self, kind):
        with self.lock:
            return [(t, p) for t, p in self.requests if dict(p).get("request") == kind]

    def wait_for(self, predicate, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = predicate()
            if found:
                return found
            time.sleep(0.1)
        return None

    def uploaded_values(self):
        """Every value object of every upload, each as a list of (name, value) pairs."""
        out = []
        for _, parsed in self.of_kind("agent data"):
            for name, value in parsed:
                if name == "data":
                    out.extend(value)
        return out

    def uploaded_commands(self):
        out = []
        for _, parsed in self.of_kind("agent data"):
            for name, value in parsed:
                if name == "commands":
                    out.extend(value)
        return out


def item(itemid, key, delay="1", **extra):
    row = {"key": key, "itemid": itemid, "delay": delay, "lastlogsize": 0, "mtime": 0}
    row.update(extra)
    return row


class ActiveChecks(unittest.TestCase):
    def start(self, lines=(), hostname=None):
        self.server = FakeServer()
        self.addCleanup(self.server.close)
        base = ["ServerActive=127.0.0.1:%d" % self.server.port, "RefreshActiveChecks=2", "BufferSend=1"]
        self.agent = Agent(base + list(lines))
        if hostname is not None:
            with open(self.agent.conf) as f:
                conf = f.read()
            with open(self.agent.conf, "w") as f:
                f.write(conf.replace("Hostname=test-host", "Hostname=" + hostname))
        self.addCleanup(self.stop_agent)
        self.agent.start()

    def stop_agent(self):
        status = self.agent.stop()
        sems, shms = self.agent.leftover_ipc()
        log = self.agent.log()
        self.agent.cleanup()
        self.assertEqual(0, status, log)
        self.assertEqual((set(), set()), (sems, shms))

    def value_of(self, itemid):
        for row in self.server.uploaded_values():
            if dict(row)["itemid"] == itemid:
                return row
        return None

    def test_list_request_has_the_exact_members(self):
        self.start(["HostMetadata=linux db"])
        got = self.server.wait_for(lambda: self.server.of_kind("active checks"))
        self.assertTrue(got, self.agent.log())
        text, parsed = got[0]
        session = dict(parsed)["session"]
        self.assertRegex(session, SESSION)
        self.assertEqual(
            '{"request":"active checks","host":"test-host","host_metadata":"linux db","ip":"127.0.0.1",'
            '"port":%d,"config_revision":0,"session":"%s","version":"7.0.30","variant":1}'
            % (self.agent.port, session), text)

    def test_items_are_checked_and_uploaded(self):
        self.start()
        self.server.items = [
            item(1, "agent.ping"),
            item(2, "agent.hostname"),
            item(3, "no.such.key"),
            item(4, "agent.ping", timeout="0"),
            item(5, "log[/nonexistent/movrik/messages]"),
            item(6, "agent.version", delay="bad"),
        ]
        self.assertTrue(self.server.wait_for(lambda: all(self.value_of(i) for i in range(1, 7))),
                        self.agent.log())

        rows = {i: self.value_of(i) for i in range(1, 7)}
        names = {i: [n for n, _ in rows[i]] for i in rows}
        values = {i: dict(rows[i]) for i in rows}
        self.assertEqual(["itemid", "value", "id", "clock", "ns"], names[1])
        self.assertEqual("1", values[1]["value"])
        self.assertEqual("test-host", values[2]["value"])
        for i, reason in [(3, "Unsupported item key."), (4, "Unsupported timeout value."),
                          (5, "Cannot obtain information for file \"/nonexistent/movrik/messages\": "
                              "No such file or directory"),
                          (6, "Invalid delay \"bad\".")]:
            self.assertEqual(["itemid", "value", "state", "id", "clock", "ns"], names[i], i)
            self.assertEqual(1, values[i]["state"], i)
            if i != 6:
                self.assertEqual(reason, values[i]["value"], i)
        self.assertIn('active check "no.such.key" is not supported: Unsupported item key.', self.agent.log())

        text, parsed = self.server.of_kind("agent data")[0]
        self.assertEqual(["request", "session", "version", "variant", "host", "data", "clock", "ns"],
                         [n for n, _ in parsed])
        top = dict(parsed)
        self.assertEqual(("agent data", "7.0.30", 1, "test-host"),
                         (top["request"], top["version"], top["variant"], top["host"]))
        list_session = dict(self.server.of_kind("active checks")[0][1])["session"]
        self.assertEqual(list_session, top["session"])

        # value ids grow by one across uploads; items with an interval of a second repeat
        self.assertTrue(self.server.wait_for(
            lambda: len([r for r in self.server.uploaded_values() if dict(r)["itemid"] == 1]) >= 3))
        ids = [dict(r)["id"] for r in self.server.uploaded_values()]
        self.assertEqual(list(range(ids[0], ids[0] + len(ids))), ids)
        # the unparsable interval is reported once and then waits
        self.assertEqual(1, len([r for r in self.server.uploaded_values() if dict(r)["itemid"] == 6]))

    def test_heartbeats_carry_the_frequency(self):
        self.start(["HeartbeatFrequency=1"])
        got = self.server.wait_for(lambda: len(self.server.of_kind("active check heartbeat")) >= 2)
        self.assertTrue(got, self.agent.log())
        self.assertEqual('{"request":"active check heartbeat","host":"test-host","heartbeat_freq":1,'
                         '"version":"7.0.30","variant":1}', self.server.of_kind("active check heartbeat")[0][0])

    def test_no_heartbeat_when_disabled(self):
        self.start(["HeartbeatFrequency=0"])
        self.assertTrue(self.server.wait_for(lambda: len(self.server.of_kind("active checks")) >= 2))
        self.assertEqual([], self.server.of_kind("active check heartbeat"))

    def test_remote_command_runs_once_and_returns_its_output(self):
        self.start(["AllowKey=system.run[*]"])
        self.server.commands = [{"command": "printf 'hi \"there\"'", "id": 70, "wait": 1},
                                {"command": "true", "id": 71, "wait": 1},
                                {"command": "exit 3", "id": 72, "wait": "1"}]
        self.assertTrue(self.server.wait_for(lambda: len(self.server.uploaded_commands()) >= 3),
                        self.agent.log())
        # the server keeps sending them; the agent must not run them again
        lists = len(self.server.of_kind("active checks"))
        self.server.wait_for(lambda: len(self.server.of_kind("active checks")) >= lists + 2)
        results = self.server.uploaded_commands()
        by_id = {}
        for row in results:
            by_id.setdefault(dict(row)["id"], []).append(row)
        self.assertEqual({70: [[("id", 70), ("value", 'hi "there"')]],
                          71: [[("id", 71), ("value", "")]],
                          72: [[("id", 72), ("value", "")]]}, by_id)

    def test_remote_command_still_running_ends_with_the_agent(self):
        self.start(["AllowKey=system.run[*]"])
        mark = "mvk-remote-%d" % os.getpid()
        self.server.commands = [{"command": "sleep 30; echo " + mark, "id": 90, "wait": 1, "timeout": "60"}]
        shells = self.server.wait_for(lambda: shells_running(mark))
        self.assertTrue(shells, self.agent.log())
        self.assertEqual(0, self.agent.stop())
        left = wait_groups_ended(set(shells))
        for pgid in set(shells):
            try:
                os.killpg(pgid, signal.SIGKILL)
            except OSError:
                pass
        self.assertEqual([], left)

    def test_denied_remote_command_reports_the_reason(self):
        self.start()
        self.server.commands = [{"command": "echo hi", "id": 80, "wait": 1}]
        self.assertTrue(self.server.wait_for(lambda: self.server.uploaded_commands()), self.agent.log())
        self.assertEqual([("id", 80), ("error", "Unsupported item key.")], self.server.uploaded_commands()[0])

    def log_dir(self, files):
        """A directory outside the agent's own, holding the given files (name -> bytes)."""
        path = tempfile.mkdtemp(prefix="mvk_logs_")
        self.addCleanup(shutil.rmtree, path, True)
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        return path

    def wait_values(self, itemids, count=1):
        ok = self.server.wait_for(lambda: all(
            len([r for r in self.server.uploaded_values() if dict(r)["itemid"] == i]) >= count
            for i in itemids))
        self.assertTrue(ok, self.agent.log())

    def assert_denied(self, itemid, secret):
        rows = [dict(r) for r in self.server.uploaded_values() if dict(r)["itemid"] == itemid]
        self.assertTrue(rows, itemid)
        for row in rows:
            self.assertEqual((1, "Unsupported item key."), (row.get("state"), row.get("value")), itemid)
            self.assertNotIn("lastlogsize", row, itemid)
        self.assertFalse([r for r in self.server.uploaded_values() if secret in str(dict(r).get("value"))])

    def test_denied_log_keys_read_nothing(self):
        logs = self.log_dir({"app.log": b"secret line one\nsecret line two\n"})
        state = os.path.join(logs, "state")
        path = os.path.join(logs, "app.log")
        self.start(["DenyKey=log[*]", "DenyKey=log.count[*]", "DenyKey=logrt[*]", "DenyKey=logrt.count[*]"])
        self.server.items = [
            item(1, "log[%s,,,,,,,,%s]" % (path, state)),
            item(2, "log.count[%s]" % path),
            item(3, "logrt[%s/^app\\.log$]" % logs),
            item(4, "logrt.count[%s/^app\\.log$]" % logs),
            item(5, "agent.ping"),
        ]
        # two rounds, so that a second check after the first refusal reads nothing either
        self.wait_values([1, 2, 3, 4], count=2)
        for itemid in (1, 2, 3, 4):
            self.assert_denied(itemid, "secret")
        self.assertEqual("1", dict(self.value_of(5))["value"])
        # nothing of the item was prepared either: no persistent state directory
        self.assertFalse(os.path.exists(state))

    def test_allow_and_deny_rules_choose_between_log_files(self):
        logs = self.log_dir({"allowed.log": b"open line\n", "other.log": b"secret line\n"})
        allowed = os.path.join(logs, "allowed.log")
        self.start(["AllowKey=log[%s]" % allowed, "DenyKey=log[*]"])
        self.server.items = [item(1, "log[%s]" % allowed), item(2, "log[%s]" % os.path.join(logs, "other.log"))]
        self.wait_values([1, 2])
        self.assertEqual(("open line", 10), (dict(self.value_of(1))["value"], dict(self.value_of(1))["lastlogsize"]))
        self.assert_denied(2, "secret")

    def test_log_line_that_is_no_utf8_arrives_repaired(self):
        logs = self.log_dir({"latin1.log": b"caf\xe9\nnext\n"})
        self.start()
        self.server.items = [item(1, "log[%s]" % os.path.join(logs, "latin1.log"))]
        self.assertTrue(self.server.wait_for(
            lambda: self.server.invalid or
            len([r for r in self.server.uploaded_values() if dict(r)["itemid"] == 1]) >= 2),
            self.agent.log())
        self.assertEqual([], self.server.invalid)
        lines = [(dict(r)["value"], dict(r)["lastlogsize"]) for r in self.server.uploaded_values()
                 if dict(r)["itemid"] == 1]
        self.assertEqual([("caf?", 5), ("next", 10)], lines)

    def values_of(self, itemid):
        return [dict(r) for r in self.server.uploaded_values() if dict(r)["itemid"] == itemid]

    def test_log_file_swapped_for_a_fifo_keeps_the_worker_going(self):
        logs = self.log_dir({"app.1": b"first\n", "app.2": b"second\n"})
        older, newer = os.path.join(logs, "app.1"), os.path.join(logs, "app.2")
        now = time.time()
        os.utime(older, (now - 100, now - 100))
        os.utime(newer, (now - 50, now - 50))
        fifo = os.path.join(logs, "swap.fifo")
        os.mkfifo(fifo)
        swapped = threading.Event()

        # the value of the older file is uploaded at once (a buffer of two holds one log
        # value); before it is answered the owner puts a FIFO, with no writer, in the place
        # of the newer file, which the same check opens next
        def swap_newer_file(request):
            if not swapped.is_set() and any(dict(r).get("itemid") == 1 and dict(r).get("value") == "first"
                                            for r in request.get("data", [])):
                os.rename(fifo, newer)
                swapped.set()

        self.start(["BufferSize=2"])
        self.server.on_upload = swap_newer_file
        self.server.items = [item(1, 'logrt["%s/^app\\.[12]$"]' % logs), item(2, "agent.ping")]
        self.assertTrue(swapped.wait(30), self.agent.log())

        lists = len(self.server.of_kind("active checks"))
        pings = len(self.values_of(2))
        self.assertTrue(self.server.wait_for(
            lambda: len(self.server.of_kind("active checks")) > lists and len(self.values_of(2)) > pings),
            self.agent.log())
        # nothing came from the FIFO, and the one failed read was no error for the server
        self.assertEqual(["first"], [r["value"] for r in self.values_of(1) if "value" in r])

    def test_log_file_linked_to_a_kernel_file_is_refused_and_the_worker_goes_on(self):
        # kernel files look regular, but a read of /proc/kmsg waits until the kernel logs
        # something and takes each message from the system's log reader: a log whose owner
        # made it a link to one is refused before any read, and the other items go on
        logs = self.log_dir({})
        targets = ["/proc/self/status"] + (["/proc/kmsg"] if os.geteuid() == 0 else [])
        links = [os.path.join(logs, "app%d.log" % i) for i in range(len(targets))]
        for target, link in zip(targets, links):
            os.symlink(target, link)
        self.start()
        self.server.items = [item(9, "agent.ping")] + [item(i + 1, "log[%s]" % link)
                                                       for i, link in enumerate(links)]
        self.wait_values(range(1, len(links) + 1))
        # the worker goes on checking: pings keep coming after the refusals
        pings = len(self.values_of(9))
        self.assertTrue(self.server.wait_for(lambda: len(self.values_of(9)) >= pings + 2), self.agent.log())
        for i, link in enumerate(links):
            with self.subTest(target=targets[i]):
                rows = self.values_of(i + 1)
                self.assertEqual({(1, '"%s" is not a regular file.' % link)},
                                 {(r.get("state"), r.get("value")) for r in rows})

    def mount_point(self, fstype):
        """Where the first mount of the file system type is seen, or None."""
        with open("/proc/self/mounts") as f:
            for line in f:
                fields = line.split()
                if fields[2] == fstype:
                    return fields[1].encode().decode("unicode_escape")
        return None

    def tracefs(self):
        """The top of a tracefs the agent can see: the mounted one, or for root one
        mounted for this test alone; (None, why) when there is none."""
        top = self.mount_point("tracefs")
        if top is None and os.geteuid() == 0:
            top = tempfile.mkdtemp(prefix="mvk_tracefs_")
            self.addCleanup(os.rmdir, top)
            if subprocess.run(["mount", "-t", "tracefs", "nodev", top], capture_output=True).returncode != 0:
                return None, "tracefs cannot be mounted here"
            self.addCleanup(subprocess.run, ["umount", "-l", top], capture_output=True)
        if top is None:
            return None, "no tracefs is mounted here, and mounting one needs root"
        if not os.access(os.path.join(top, "README"), os.R_OK):
            return None, "the files of %s may not be read by this user" % top
        return top, None

    def cgroup_file(self):
        """A readable file at the top of a control group hierarchy, or None."""
        for fstype in ("cgroup2", "cgroup"):
            top = self.mount_point(fstype)
            for name in sorted(os.listdir(top)) if top else []:
                path = os.path.join(top, name)
                if os.path.isfile(path) and os.access(path, os.R_OK):
                    return path
        return None

    def test_logs_on_the_kernels_own_file_systems_are_refused_and_their_neighbours_read(self):
        # tracefs, debugfs, cgroup and their like hold no ordinary file: each reports size 0,
        # so a log of one would be read whole and sent again at every check, and tracing's
        # trace_pipe cannot be set to a position at all. A log linked to one is refused,
        # and in a logrt directory such a link is passed over like a FIFO: the regular
        # file beside it is read once and the item never fails
        targets = {}
        cgroup = self.cgroup_file()
        if cgroup is not None:
            targets["cgroup"] = cgroup
        top, why = self.tracefs()
        if top is not None:
            targets["tracefs README"] = os.path.join(top, "README")
            targets["trace_pipe"] = os.path.join(top, "trace_pipe")
        if not targets:
            self.skipTest("no control group hierarchy is mounted here, and " + why)
        logs = self.log_dir({"app.log": b"regular line\n"})
        links = {}
        for i, (what, target) in enumerate(sorted(targets.items())):
            links[what] = os.path.join(logs, "kernel%d.log" % i)
            os.symlink(target, links[what])
        self.start()
        singles = {what: 10 + i for i, what in enumerate(sorted(links))}
        self.server.items = ([item(1, 'logrt["%s/\\.log$"]' % logs), item(9, "agent.ping")] +
                             [item(itemid, "log[%s]" % links[what]) for what, itemid in singles.items()])
        self.wait_values(singles.values())
        # the logrt item has been checked a few more times since
        pings = len(self.values_of(9))
        self.assertTrue(self.server.wait_for(lambda: len(self.values_of(9)) >= pings + 3), self.agent.log())
        for what, itemid in singles.items():
            with self.subTest(target=what):
                self.assertEqual({(1, '"%s" is not a regular file.' % links[what])},
                                 {(r.get("state"), r.get("value")) for r in self.values_of(itemid)})
        self.assertEqual([(None, "regular line")], [(r.get("state"), r.get("value")) for r in self.values_of(1)])
        if top is None:
            with self.subTest(target="tracefs"):
                self.skipTest(why)

    def test_log_rotated_while_uploads_are_refused_loses_no_line(self):
        # while the server refuses uploads the log is rotated, and the buffer, with room for
        # one log value, refuses the rest of the rotated file: the check must end there,
        # or the item moves on to the new file and the rotated one, older than the item's
        # time, is never listed again; every line arrives once and in order in the end
        first = [b"first %d\n" % i for i in range(10)]
        logs = self.log_dir({"c.log": b"".join(first[:5])})
        path = os.path.join(logs, "c.log")
        self.start(["BufferSize=2"])
        self.server.items = [item(1, 'logrt["%s/^c\\.log"]' % logs)]

        def texts():
            return [r["value"] for r in self.values_of(1) if "value" in r]

        self.assertTrue(self.server.wait_for(lambda: len(texts()) >= 5), self.agent.log())
        self.server.refuse_uploads = True
        with open(path, "ab") as f:
            f.write(b"".join(first[5:]))
        os.rename(path, path + ".1")
        # the new file is younger by at least a second, as it is when rotations lie apart
        rotated = int(os.stat(path + ".1").st_mtime)
        while time.time() < rotated + 1:
            time.sleep(0.05)
        with open(path, "wb") as f:
            f.write(b"".join(b"second %d\n" % i for i in range(5)))
        self.assertLess(rotated, int(os.stat(path).st_mtime))
        # every check tries to upload at least twice: the check in progress ends, and at
        # least one whole check more meets the rotated file's refused rest
        refused = len(self.server.refused)
        self.assertTrue(self.server.wait_for(lambda: len(self.server.refused) >= refused + 8), self.agent.log())
        self.server.refuse_uploads = False
        expected = [line.decode().rstrip("\n") for line in first] + ["second %d" % i for i in range(5)]
        self.server.wait_for(lambda: len(texts()) >= len(expected))
        self.assertEqual(expected, texts(), self.agent.log())

    def test_each_host_name_gets_its_own_worker(self):
        self.start(hostname="first,second")
        got = self.server.wait_for(
            lambda: {dict(p)["host"] for _, p in self.server.of_kind("active checks")} >= {"first", "second"})
        self.assertTrue(got, self.agent.log())
        sessions = {dict(p)["host"]: dict(p)["session"] for _, p in self.server.of_kind("active checks")}
        self.assertNotEqual(sessions["first"], sessions["second"])


if __name__ == "__main__":
    skips.main()
