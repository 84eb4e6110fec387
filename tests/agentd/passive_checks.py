"""End-to-end tests of the agent daemon: passive checks over the framed protocol, peer
checks, start-up, supervision and shutdown, run against the real movrik_agentd."""

import concurrent.futures
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from agent_harness import (Agent, exchange, frame, free_port, remove_ipc, reply_data,  # noqa: E402
                           processes, request, semaphore_last_pid, shells_running, sysv_ids,
                           wait_groups_ended)
from clock_shift import ClockShift  # noqa: E402
import skips  # noqa: E402

NOTSUPPORTED = b"MVK_NOTSUPPORTED"


def json_reply(text):
    return ('{"version":"7.0.30","variant":1,%s}' % text).encode()


class PassiveReplies(unittest.TestCase):
    """One agent answers a table of requests; every reply is compared byte for byte."""

    @classmethod
    def setUpClass(cls):
        cls.agent = Agent(["UserParameter=test.echo[*],printf '%s' \"$1\"",
                           "UserParameter=test.empty,true",
                           "UserParameter=test.bad,printf 'ok\\377\\376ok'",
                           "Alias=ping.alias:agent.ping",
                           "DenyKey=test.denied"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.agent.stop()
        cls.agent.cleanup()

    def test_plain_requests_get_exact_frames(self):
        cases = [
            ("agent.ping", b"1"),
            ("agent.ping\r\n", b"1"),
            ("agent.ping\n\n", b"1"),
            ("agent.hostname", b"test-host"),
            ("agent.version", b"7.0.30"),
            ("ping.alias", b"1"),
            ("test.echo[hello world]", b"hello world"),
            ("test.empty", b""),
            ("no.such.key", NOTSUPPORTED + b"\0Unsupported item key."),
            ("agent.ping[extra]", NOTSUPPORTED + b"\0Item does not allow parameters."),
            ("test.denied", NOTSUPPORTED + b"\0Unsupported item key."),
            ("bad key[", NOTSUPPORTED + b"\0Invalid item key format."),
        ]
        for key, data in cases:
            with self.subTest(key=key):
                expected = b"MVKD\x01" + struct.pack("<II", len(data), 0) + data
                self.assertEqual(request(self.agent.port, key), expected)

    def test_json_requests_get_exact_replies(self):
        cases = [
            ('{"request":"passive checks","data":[{"key":"agent.ping","timeout":"3"}]}',
             json_reply('"data":[{"value":"1"}]')),
            ('{"request":"passive checks","data":[{"key":"agent.ping","timeout":3}]}',
             json_reply('"data":[{"value":"1"}]')),
            ('{"request":"passive checks","data":[{"key":"agent.ping","timeout":"1m"}]}',
             json_reply('"data":[{"value":"1"}]')),
            ('{"request":"passive checks","data":[{"key":"agent.ping","timeout":"3"},'
             '{"key":"agent.version","timeout":"3"}]}',
             json_reply('"data":[{"value":"1"}]')),
            ('{"request":"passive checks","data":[{"key":"no.such.key","timeout":"3"}]}',
             json_reply('"data":[{"error":"Unsupported item key."}]')),
            ('{"request":"passive checks","data":[{"key":"agent.ping","timeout":"700"}]}',
             json_reply('"data":[{"error":"Unsupported timeout value."}]')),
            ('{"request":"active checks"}', json_reply('"error":"unknown request \\"active checks\\""')),
            ('{"request":"passive checks","data":[{"key":"agent.ping"}]}',
             json_reply('"error":"cannot find the \\"timeout\\" object in the received JSON object: '
                        'cannot find pair with name \\"timeout\\""')),
            ('{"request":"passive checks","data":[{}]}',
             json_reply('"error":"cannot find the \\"timeout\\" object in the received JSON object: '
                        'cannot find pair with name \\"timeout\\""')),
            ('{"request":"passive checks","data":[{"timeout":"3"}]}',
             json_reply('"error":"cannot find the \\"key\\" object in the received JSON object: '
                        'cannot find pair with name \\"key\\""')),
            ('{"request":"passive checks","data":[]}', json_reply('"error":"received empty \\"data\\" tag"')),
        ]
        for text, data in cases:
            with self.subTest(request=text):
                self.assertEqual(reply_data(request(self.agent.port, text)), data)

    def test_json_replies_are_valid_utf8_whatever_bytes_they_carry(self):
        cases = [
            (b'{"request":"passive checks","data":[{"key":"test.bad","timeout":"3"}]}',
             {"version": "7.0.30", "variant": 1, "data": [{"value": "ok??ok"}]}),
            (b'{"request":"passive checks","data":[{"key":"test.echo[caf\xc3\xa9 \xed\xa0\x80\xc3]","timeout":"3"}]}',
             {"version": "7.0.30", "variant": 1, "data": [{"value": "caf\u00e9 ??"}]}),
            (b'{"request":"x\xff\xfe"}', {"version": "7.0.30", "variant": 1, "error": 'unknown request "x??"'}),
        ]
        for text, want in cases:
            with self.subTest(request=text):
                data = reply_data(request(self.agent.port, text))
                self.assertEqual(json.loads(data.decode("utf-8", errors="strict")), want)
        # a plain reply is no JSON text: it carries what the command printed
        self.assertEqual(reply_data(request(self.agent.port, "test.bad")), b"ok\xff\xfeok")

    def test_missing_members_name_the_member(self):
        for text, member, kind in [('{"data":[]}', "request", "object"),
                                   ('{"request":"passive checks"}', "data", "array")]:
            with self.subTest(request=text):
                data = reply_data(request(self.agent.port, text)).decode()
                self.assertTrue(data.startswith('{"version":"7.0.30","variant":1,"error":"cannot find the \\"%s\\" '
                                                '%s in the received JSON object: ' % (member, kind)), data)

    def test_malformed_frames_are_closed_without_reply_and_service_goes_on(self):
        cases = [
            b"XXXX\x01" + struct.pack("<II", 10, 0) + b"agent.ping",
            b"MVKD\x01" + struct.pack("<II", 100, 0) + b"agent.ping",
            b"MVKD\x02" + struct.pack("<II", 10, 0) + b"agent.ping",
            b"MVKD",
            b"",
        ]
        for raw in cases:
            with self.subTest(raw=raw):
                self.assertEqual(exchange(self.agent.port, raw, timeout=15), b"")
        self.assertEqual(reply_data(request(self.agent.port, "agent.ping")), b"1")

    def test_refused_user_parameter_gives_its_reason(self):
        data = reply_data(request(self.agent.port, "test.echo[a;b]"))
        self.assertTrue(data.startswith(NOTSUPPORTED + b"\0Special characters "), data)
        self.assertTrue(data.endswith(b"are not allowed in the parameters."), data)


class PeerChecks(unittest.TestCase):
    def tearDown(self):
        self.agent.stop()
        self.agent.cleanup()

    def test_refused_peer_gets_no_reply_and_does_not_stall_listener(self):
        self.agent = Agent(server="127.0.0.2", start_agents=1).start()
        begin = time.time()
        for _ in range(5):
            self.assertEqual(request(self.agent.port, "agent.ping"), b"")
        # a pause after every refusal would take at least five seconds
        self.assertLess(time.time() - begin, 4)
        self.assertTrue(self.agent.wait_log('failed to accept an incoming connection: connection from '
                                            '"127.0.0.1" rejected, allowed hosts: "127.0.0.2"'))

    def test_idle_connections_of_refused_peer_do_not_delay_allowed_peer(self):
        self.agent = Agent(["Timeout=10"], server="127.0.0.1", start_agents=2).start()
        idle = []
        try:
            # connections from an address not in Server= that never send a byte
            for _ in range(50):
                s = socket.socket()
                s.bind(("127.0.0.2", 0))
                s.connect(("127.0.0.1", self.agent.port))
                idle.append(s)
            begin = time.time()
            reply = request(self.agent.port, "agent.ping", timeout=5)
            elapsed = time.time() - begin
        except socket.timeout:
            self.fail("allowed peer got no reply while refused peers held idle connections")
        finally:
            for s in idle:
                s.close()
        self.assertEqual(reply_data(reply), b"1")
        # far below Timeout: no listener waited for a byte from a refused peer
        self.assertLess(elapsed, 2)
        self.assertTrue(self.agent.wait_log('failed to accept an incoming connection: connection from '
                                            '"127.0.0.2" rejected, allowed hosts: "127.0.0.1"'))

    def test_half_sent_request_frees_the_listener_on_time_after_clock_step_back(self):
        self.agent = Agent(["Timeout=3"], start_agents=1)
        clock = ClockShift(self.agent.dir)
        self.agent.start(env=clock.env())
        with socket.create_connection(("127.0.0.1", self.agent.port), timeout=20) as s:
            s.sendall(frame(b"agent.ping")[:7])
            deadline = time.time() + 10
            while time.time() < deadline and not any("[processing request]" in title
                                                     for title in self.agent.workers().values()):
                time.sleep(0.05)
            # the listener waits for the rest of the request when the clock steps back an hour
            clock.step(-3600)
            begin = time.monotonic()
            try:
                rest = s.recv(1)
            except socket.timeout:
                rest = None
            waited = time.monotonic() - begin
        self.assertEqual(b"", rest, "the listener still held the half-sent request")
        self.assertLess(waited, 10)
        # the only listener is free again for the next peer
        self.assertEqual(reply_data(request(self.agent.port, "agent.ping", timeout=10)), b"1")

    def test_allowed_by_network_and_name(self):
        for server in ["127.0.0.0/8", "localhost", "10.1.1.1,127.0.0.1"]:
            with self.subTest(server=server):
                self.agent = Agent(server=server, start_agents=1).start()
                self.assertEqual(reply_data(request(self.agent.port, "agent.ping")), b"1")
                self.agent.stop()
                self.agent.cleanup()
        self.agent = Agent(server="127.0.0.1", start_agents=1)

    def test_empty_server_list_closes_silently(self):
        self.agent = Agent(["Server="], server=None, start_agents=1).start()
        self.assertEqual(request(self.agent.port, "agent.ping"), b"")
        time.sleep(0.5)
        self.assertNotIn("failed to accept", self.agent.log())


def assert_both_listeners_time_out(test, key, what):
    """Two checks of key at once, one in each of the agent's two listeners: each ends with
    the time-out, and a listener still answers agent.ping after them."""
    try:
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            replies = list(pool.map(lambda _: request(test.agent.port, key, timeout=30), range(2)))
    except socket.timeout:
        test.fail("a listener stayed in the read of %s" % what)
    for reply in replies:
        test.assertEqual(reply_data(reply), NOTSUPPORTED + b"\0Timeout while processing item.")
    try:
        test.assertEqual(reply_data(request(test.agent.port, "agent.ping", timeout=10)), b"1")
    except socket.timeout:
        test.fail("no listener answered agent.ping after the checks of %s" % what)


class NamedPipes(unittest.TestCase):
    """File metrics read inside the listener: a named pipe whose writer never writes may
    cost each check its time-out, never the listener."""

    def setUp(self):
        self.agent = Agent(["Timeout=3"], start_agents=2).start()
        self.fifo = os.path.join(self.agent.dir, "q.fifo")
        os.mkfifo(self.fifo)
        # a writer that holds the pipe open and never writes
        self.holder = os.open(self.fifo, os.O_RDWR)

    def tearDown(self):
        os.close(self.holder)
        self.agent.stop()
        self.agent.cleanup()

    def test_silent_pipe_times_out_in_every_listener_and_ping_still_answers(self):
        assert_both_listeners_time_out(self, "vfs.file.contents[%s]" % self.fifo, "the pipe")


class KernelLog(unittest.TestCase):
    """/proc/kmsg stats as an empty regular file, yet a blocking read of it waits until the
    kernel logs something: read inside the listener, it may cost each check its time-out,
    never the listener."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("reading /proc/kmsg needs root")
        self.agent = Agent(["Timeout=3"], start_agents=2).start()

    def tearDown(self):
        self.agent.stop()
        self.agent.cleanup()

    def test_kernel_log_times_out_in_every_listener_and_ping_still_answers(self):
        assert_both_listeners_time_out(self, "vfs.file.size[/proc/kmsg,lines]", "the kernel log")

    def test_records_arriving_while_listeners_read_keep_none_of_them(self):
        """The kernel tells every reader of /proc/kmsg that a record waits; the readers that
        lose it to another sleep in the kernel until the next record, whatever the
        non-blocking descriptor says. Records trickle in while eight listeners read, then
        stop: every check still ends near its time-out."""
        try:
            writer = os.open("/dev/kmsg", os.O_WRONLY)
        except OSError as e:
            self.skipTest("cannot write kernel records to wake a stuck reader: %s" % e)
        self.agent.stop()
        self.agent.cleanup()
        self.agent = Agent(["Timeout=2"], start_agents=8).start()
        late = 0
        try:
            for round_ in range(10):
                def trickle():
                    for i in range(10):
                        os.write(writer, b"<6>movrik kernel log reader test %d.%d\n" % (round_, i))
                        time.sleep(0.08)

                def check(_):
                    try:
                        request(self.agent.port, "vfs.file.size[/proc/kmsg,lines]", timeout=8)
                        return 0
                    except socket.timeout:
                        return 1

                feeder = concurrent.futures.ThreadPoolExecutor(1)
                feeding = feeder.submit(trickle)
                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    late += sum(pool.map(check, range(8)))
                feeding.result()
                feeder.shutdown()
                if late:
                    break
        finally:
            # a record more wakes whatever still sleeps, so that the agent stops at once
            os.write(writer, b"<6>movrik kernel log reader test ends\n")
            os.close(writer)
        self.assertEqual(late, 0, "checks of the kernel log got no reply within 8 s")


def running(pid):
    """True while the process exists and is not a zombie waiting for its reaper."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class Lifecycle(unittest.TestCase):
    def tearDown(self):
        self.agent.stop()
        self.agent.cleanup()

    def wait_titles(self, count):
        deadline = time.time() + 10
        while time.time() < deadline:
            workers = self.agent.workers()
            if len(workers) >= count and all("[" in t for t in workers.values()):
                return workers
            time.sleep(0.05)
        self.fail("workers did not start: %s" % self.agent.workers())

    def test_sigterm_stops_cleanly_and_leaves_nothing(self):
        self.agent = Agent(start_agents=3).start()
        workers = self.wait_titles(4)
        self.assertEqual(len(self.agent.own_sems), 1)
        titles = sorted(t.split(": ", 1)[1] for t in workers.values())
        self.assertEqual(sum("listener #" in t for t in titles), 3)
        self.assertEqual(sum("collector" in t for t in titles), 1)
        self.assertEqual(self.agent.stop(signal.SIGTERM), 0)
        log = self.agent.log()
        self.assertIn("Movrik Agent stopped. Movrik 7.0.30", log)
        for pid in workers:
            self.assertFalse(os.path.exists("/proc/%d" % pid) and
                             "movrik" in open("/proc/%d/cmdline" % pid, "rb").read().decode(errors="replace"))
        self.assertEqual(self.agent.leftover_ipc(), (set(), set()))
        self.assertFalse(os.path.exists(self.agent.pid_file))

    def test_killed_worker_stops_agent_with_failure(self):
        self.agent = Agent(start_agents=2).start()
        workers = self.wait_titles(3)
        listener = next(pid for pid, t in workers.items() if "listener #2" in t)
        os.kill(listener, signal.SIGKILL)
        self.assertEqual(self.agent.wait_exit(), 1)
        self.assertIn("Movrik Agent stopped.", self.agent.log())
        for pid in workers:
            self.assertFalse(os.path.exists("/proc/%d/cmdline" % pid) and
                             b"movrik" in open("/proc/%d/cmdline" % pid, "rb").read())
        self.assertEqual(self.agent.leftover_ipc(), (set(), set()))

    def test_port_in_use_fails_start(self):
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            port = free_port()
            s.bind(("127.0.0.1", port))
            s.listen()
            self.agent = Agent(port=port).start(wait=False)
            self.assertEqual(self.agent.wait_exit(), 1)
        self.assertIn("listener failed:", self.agent.log())
        self.assertNotIn("started [listener", self.agent.log())
        self.assertEqual(self.agent.leftover_ipc()[1], set())

    def test_runtime_control_reaches_the_chosen_worker(self):
        self.agent = Agent(start_agents=3).start()
        workers = self.wait_titles(4)
        target = next(pid for pid, t in workers.items() if "listener #2" in t)
        result = self.agent.run("-R", "log_level_increase=listener,2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("command sent successfully", result.stderr)
        self.assertTrue(self.agent.wait_log("%6d:" % target), self.agent.log())
        self.assertTrue(self.agent.wait_log("log level has been increased to"), self.agent.log())
        changed = [line for line in self.agent.log().splitlines() if "log level has been increased" in line]
        self.assertEqual([int(line.split(":")[0]) for line in changed], [target])

    def test_idle_agent_rotates_an_oversized_log_once_and_every_process_follows(self):
        self.agent = Agent(["LogFileSize=1"], start_agents=3).start()
        workers = self.wait_titles(4)
        processes = [self.agent.proc.pid] + list(workers)
        filler = "".join("filler line %06d %s\n" % (i, "x" * 100) for i in range(9000))
        with open(self.agent.log_file, "a") as f:
            f.write(filler)
        old_file = self.agent.log_file + ".old"

        def streams_follow():
            try:
                inode = os.stat(self.agent.log_file).st_ino
                return all(os.stat("/proc/%d/fd/1" % pid).st_ino == inode and
                           os.stat("/proc/%d/fd/2" % pid).st_ino == inode for pid in processes)
            except OSError:
                return False

        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.exists(old_file) and streams_follow()):
            time.sleep(0.05)
        self.assertTrue(os.path.exists(old_file), self.agent.log())
        self.assertTrue(streams_follow())
        # a second rotation would have replaced the old file with the fresh, small one
        time.sleep(2.5)
        with open(old_file) as f:
            self.assertIn(filler, f.read())
        self.assertNotIn("filler line", self.agent.log())
        self.assertTrue(streams_follow())

    def listener_cmdline(self, pid):
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()

    def wait_cmdline(self, pid, expected, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline and self.listener_cmdline(pid) != expected:
            time.sleep(0.02)
        return self.listener_cmdline(pid)

    def test_listener_title_is_the_same_after_idle_time_outs_a_request_and_a_reload(self):
        self.agent = Agent(["UserParameter=test.value,echo one"], start_agents=1).start()
        workers = self.wait_titles(2)
        listener = next(pid for pid, t in workers.items() if "listener #1" in t)
        waiting = self.listener_cmdline(listener)
        self.assertTrue(waiting.rstrip(b"\0").endswith(b": listener #1 [waiting for connection]"), waiting)
        # every byte the process list reads, the zeros after the title included
        time.sleep(2.5)
        self.assertEqual(self.listener_cmdline(listener), waiting)
        self.assertEqual(reply_data(request(self.agent.port, "agent.ping")), b"1")
        self.assertEqual(self.wait_cmdline(listener, waiting), waiting)
        time.sleep(1.5)
        self.assertEqual(self.listener_cmdline(listener), waiting)
        self.assertEqual(self.agent.run("-R", "userparameter_reload").returncode, 0)
        self.assertTrue(self.agent.wait_log("user parameters reloaded [listener #1]"))
        self.assertEqual(self.wait_cmdline(listener, waiting), waiting)
        time.sleep(1.5)
        self.assertEqual(self.listener_cmdline(listener), waiting)

    def test_debug_log_reports_the_waiting_title_after_every_time_out(self):
        self.agent = Agent(["DebugLevel=4"], start_agents=1).start()
        workers = self.wait_titles(2)
        listener = next(pid for pid, t in workers.items() if "listener #1" in t)
        line = "%6d:" % listener

        def reports():
            return sum(1 for text in self.agent.log().splitlines() if text.startswith(line) and
                       text.endswith("mvk_setproctitle() title:'listener #1 [waiting for connection]'"))

        deadline = time.time() + 15
        while time.time() < deadline and reports() < 4:
            time.sleep(0.1)
        self.assertGreaterEqual(reports(), 4, self.agent.log())

    def test_user_parameters_reload_keeps_old_set_on_error(self):
        self.agent = Agent(["UserParameter=test.value,echo one"], start_agents=1).start()
        self.assertEqual(reply_data(request(self.agent.port, "test.value")), b"one")
        with open(self.agent.conf, "a") as f:
            f.write("UserParameter=test.other,echo two\n")
        self.assertEqual(self.agent.run("-R", "userparameter_reload").returncode, 0)
        self.assertTrue(self.agent.wait_log("user parameters reloaded [listener #1]"))
        self.assertEqual(reply_data(request(self.agent.port, "test.other")), b"two")
        with open(self.agent.conf, "a") as f:
            f.write("UserParameter=bad key,echo three\n")
        self.assertEqual(self.agent.run("-R", "userparameter_reload").returncode, 0)
        self.assertTrue(self.agent.wait_log("cannot reload user parameters [listener #1], user parameter"))
        self.assertEqual(reply_data(request(self.agent.port, "test.other")), b"two")

    def test_detached_agent_reloads_from_a_relative_configuration_path(self):
        self.agent = Agent(["UserParameter=test.value,echo one"], start_agents=1)
        started = subprocess.run([Agent.BINARY, "-c", "agent.conf"], cwd=self.agent.dir,
                                 capture_output=True, timeout=30)
        self.assertEqual(started.returncode, 0, started.stderr)
        try:
            self.assertTrue(self.agent.wait_log("started [listener #1]"), self.agent.log())
            with open(self.agent.conf, "a") as f:
                f.write("UserParameter=test.other,echo two\n")
            self.assertEqual(self.agent.run("-R", "userparameter_reload").returncode, 0)
            self.assertTrue(self.agent.wait_log("user parameters reloaded [listener #1]"), self.agent.log())
            self.assertEqual(reply_data(request(self.agent.port, "test.other")), b"two")
        finally:
            with open(self.agent.pid_file) as f:
                pid = int(f.read())
            os.kill(pid, signal.SIGTERM)
            deadline = time.time() + 20
            while running(pid) and time.time() < deadline:
                time.sleep(0.05)

    def test_runtime_control_without_running_agent_fails(self):
        self.agent = Agent()
        result = self.agent.run("-R", "logfile_redirect")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot open PID file [%s]" % self.agent.pid_file, result.stdout + result.stderr)


class CommandsEndWithTheAgent(unittest.TestCase):
    """A command that would run past the stop goes with the agent, the shell's own
    children included, whichever way the agent ends; a detached (nowait) command is left
    running on purpose."""

    def setUp(self):
        self.agent = None
        self.groups = set()
        self.detached = set()

    def tearDown(self):
        self.finish()

    def finish(self):
        """Ends what a case left: its command groups, detached commands and agent."""
        for pgid in self.groups:
            try:
                os.killpg(pgid, signal.SIGKILL)
            except OSError:
                pass
        for pid in self.detached:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.agent is not None:
            self.agent.stop()
            # what a main process killed outright left behind
            sems, shms = self.agent.leftover_ipc()
            for semid in sems:
                remove_ipc("sem", semid)
            for shmid in shms:
                remove_ipc("shm", shmid)
            self.agent.cleanup()
            self.agent.proc.stderr.close()
        self.agent = None
        self.groups = set()
        self.detached = set()

    def start(self, mark):
        self.agent = Agent(["AllowKey=system.run[*]", "Timeout=30",
                            "UserParameter=slow.command,sleep 30; echo %s-user" % mark],
                           start_agents=2).start()

    def shells(self, markers):
        """marker -> (shell pid, pid of the agent process that waits for it)"""
        found = {}
        deadline = time.time() + 10
        while time.time() < deadline and len(found) < len(markers):
            for marker in markers:
                for pid, ppid in shells_running(marker).items():
                    found[marker] = (pid, ppid)
            time.sleep(0.05)
        self.assertEqual(sorted(markers), sorted(found), self.agent.log())
        return found

    def test_running_commands_end_with_the_agent(self):
        def sigterm(agent, listener):
            self.assertEqual(agent.stop(signal.SIGTERM), 0)

        def worker_killed(agent, listener):
            os.kill(listener, signal.SIGKILL)
            self.assertEqual(agent.wait_exit(), 1)

        def main_killed(agent, listener):
            os.kill(agent.proc.pid, signal.SIGKILL)
            agent.wait_exit()

        ways = [("SIGTERM to the main process", sigterm),
                ("the listener running one killed outright", worker_killed),
                ("the main process killed outright", main_killed)]
        for number, (way, stop) in enumerate(ways):
            with self.subTest(way=way):
                mark = "mvk-stop-%d-%d" % (os.getpid(), number)
                self.start(mark)
                markers = [mark + "-run", mark + "-user"]
                keys = ["system.run[sleep 30; echo %s]" % markers[0], "slow.command"]
                with concurrent.futures.ThreadPoolExecutor(len(keys)) as pool:
                    replies = [pool.submit(request, self.agent.port, key, timeout=60) for key in keys]
                    shells = self.shells(markers)
                    groups = {pid for pid, _ in shells.values()}
                    self.groups |= groups
                    # each command waits in a listener of its own
                    self.assertEqual(2, len({ppid for _, ppid in shells.values()}))
                    stop(self.agent, shells[markers[0]][1])
                    for reply in replies:
                        reply.exception()
                self.assertEqual([], wait_groups_ended(groups), way)
            self.finish()

    def test_detached_command_outlives_the_agent(self):
        mark = "mvk-detached-%d" % os.getpid()
        self.start(mark)
        reply = reply_data(request(self.agent.port, "system.run[sleep 30; echo %s,nowait]" % mark))
        self.assertEqual(b"1", reply)
        shell = self.shells([mark])[mark][0]
        self.detached |= {shell} | {pid for pid, ppid, _, _, _ in processes() if ppid == shell}
        self.assertEqual(self.agent.stop(signal.SIGTERM), 0)
        time.sleep(0.5)
        self.assertEqual([mark], list(self.shells([mark])))


class CrashRecovery(unittest.TestCase):
    """The main process killed outright, twice in a row: its workers follow it, a new
    start with the same configuration serves again, and what each dead agent left in
    System V IPC neither blocks the next start nor piles up."""

    def setUp(self):
        self.agent = None
        self.dead_pids = set()

    def tearDown(self):
        # whatever a failed run left: the dead agents' workers and objects
        for pid in self.dead_pids:
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        for semid in sysv_ids("sem"):
            if semaphore_last_pid(semid) in self.dead_pids:
                remove_ipc("sem", semid)
        for shmid, cpid in sysv_ids("shm").items():
            if cpid is not None and int(cpid) in self.dead_pids:
                remove_ipc("shm", shmid)
        if self.agent is not None:
            self.agent.stop()
            self.agent.cleanup()

    def serving_workers(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            workers = self.agent.workers()
            if len(workers) >= 3 and all("[" in t for t in workers.values()):
                return workers
            time.sleep(0.05)
        self.fail("workers did not start: %s" % self.agent.workers())

    def wait_process_query(self):
        """A process CPU query gets the collector's growable segment made and, once a
        value comes back, held by the collector."""
        deadline = time.time() + 15
        while time.time() < deadline:
            data = reply_data(request(self.agent.port, "proc.cpu.util[movrik_agentd]"))
            if not data.startswith(NOTSUPPORTED) and data:
                float(data)
                return
            time.sleep(0.2)
        self.fail("no process CPU value: %r\n%s" % (data, self.agent.log()))

    def objects_of(self, pids):
        sems = {i for i in sysv_ids("sem") if semaphore_last_pid(i) in pids}
        shms = {i for i, cpid in sysv_ids("shm").items() if cpid is not None and int(cpid) in pids}
        return sems, shms

    def test_killed_main_process_takes_its_workers_and_restart_reuses_nothing_left(self):
        self.agent = Agent(start_agents=2).start()
        counts = []
        for crash in range(2):
            workers = self.serving_workers()
            self.wait_process_query()
            pids = {self.agent.proc.pid} | set(workers)
            self.assertTrue(self.objects_of(pids)[1], "the agent made no segment of its own")
            self.dead_pids |= pids

            os.kill(self.agent.proc.pid, signal.SIGKILL)
            self.agent.proc.wait()
            deadline = time.time() + 2
            while time.time() < deadline and any(running(pid) for pid in workers):
                time.sleep(0.05)
            self.assertEqual([pid for pid in workers if running(pid)], [],
                             "crash %d: workers outlived the main process" % crash)
            deadline = time.time() + 2
            while time.time() < deadline and self.objects_of(pids)[1]:
                time.sleep(0.05)
            self.assertEqual(self.objects_of(pids)[1], set(), "crash %d: segments stayed" % crash)
            self.assertTrue(os.path.exists(self.agent.pid_file))

            self.agent.start()
            self.assertEqual(reply_data(request(self.agent.port, "agent.ping")), b"1")
            self.assertEqual(self.objects_of(self.dead_pids), (set(), set()),
                             "crash %d: the dead agent's objects stayed after the restart" % crash)
            live = {self.agent.proc.pid} | set(self.agent.workers())
            sems, shms = self.objects_of(live)
            self.assertEqual(len(sems), 1)
            counts.append(len(sems) + len(shms))
        self.assertEqual(counts[0], counts[1])

        self.wait_process_query()
        self.assertEqual(self.agent.stop(signal.SIGTERM), 0)
        self.assertNotIn("cannot free resources", self.agent.log())
        self.assertEqual(self.agent.leftover_ipc(), (set(), set()))
        self.assertFalse(os.path.exists(self.agent.pid_file))


if __name__ == "__main__":
    skips.main()
