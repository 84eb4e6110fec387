"""Starts the real movrik_agentd on loopback and talks the framed protocol to it.

Every agent gets its own directory (configuration, PID file, log) and its own port;
stop() leaves no process behind and reports what System V objects it left."""

import ctypes
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

HEADER = b"MVKD"
PROTOCOL = 0x01


def frame(data, flags=PROTOCOL):
    return HEADER + bytes([flags]) + struct.pack("<II", len(data), 0) + data


def free_port():
    """A port the agent accepts (1024-32767) that nothing listens on right now."""
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def exchange(port, raw, timeout=10.0, host="127.0.0.1"):
    """Sends raw bytes, then reads everything until the agent closes."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(raw)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out


def request(port, text, **kw):
    return exchange(port, frame(text.encode() if isinstance(text, str) else text), **kw)


def reply_data(reply):
    """The data of one framed reply, checking the header on the way."""
    assert reply[:5] == HEADER + bytes([PROTOCOL]), reply
    length, reserved = struct.unpack("<II", reply[5:13])
    assert reserved == 0 and len(reply) == 13 + length, reply
    return reply[13:]


def sysv_ids(kind):
    """Identifiers of the System V objects of one kind ("sem" or "shm") with their creator
    pid where the kernel records one."""
    ids = {}
    with open("/proc/sysvipc/" + kind) as f:
        header = f.readline().split()
        for line in f:
            row = dict(zip(header, line.split()))
            key = "semid" if kind == "sem" else "shmid"
            ids[row[key]] = row.get("cpid")
    return ids


def processes():
    """(pid, ppid, pgid, state, command line) of every process that can still be read."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out.append((int(entry), int(fields[1]), int(fields[2]), fields[0], cmdline))
    return out


def shells_running(marker):
    """pid -> parent pid of every shell whose command line holds the marker and that has
    started a child of its own."""
    table = [p for p in processes() if p[3] != "Z"]
    parents = {ppid for _, ppid, _, _, _ in table}
    return {pid: ppid for pid, ppid, _, _, cmdline in table
            if marker in cmdline and cmdline.startswith("sh -c") and pid in parents}


def live_group_members(pgids):
    """The processes of these process groups that still run (a zombie has ended)."""
    return [(pid, cmdline) for pid, _, pgid, state, cmdline in processes()
            if pgid in pgids and state != "Z"]


def wait_groups_ended(pgids, timeout=5):
    """What still runs of these groups once they ended or the time is up."""
    deadline = time.time() + timeout
    left = live_group_members(pgids)
    while left and time.time() < deadline:
        time.sleep(0.05)
        left = live_group_members(pgids)
    return left


_libc = ctypes.CDLL(None, use_errno=True)
_GETPID = 11


def semaphore_last_pid(semid):
    """The pid of the last operation on member 0 (the log lock in the agent), or -1."""
    return _libc.semctl(int(semid), 0, _GETPID)


_IPC_RMID = 0


def remove_ipc(kind, ident):
    """Removes one semaphore set or shared memory segment; a missing one is no error."""
    if kind == "sem":
        _libc.semctl(int(ident), 0, _IPC_RMID)
    else:
        _libc.shmctl(int(ident), _IPC_RMID, None)


class Agent:
    BINARY = os.environ.get("MVK_AGENTD", "movrik_agentd")

    def __init__(self, lines=(), start_agents=2, server="127.0.0.1", port=None):
        self.dir = tempfile.mkdtemp(prefix="mvk_agentd_")
        self.port = port if port is not None else free_port()
        self.pid_file = os.path.join(self.dir, "agent.pid")
        self.log_file = os.path.join(self.dir, "agent.log")
        self.conf = os.path.join(self.dir, "agent.conf")
        self.proc = None
        base = [
            "AllowRoot=1",
            "PidFile=" + self.pid_file,
            "LogType=file",
            "LogFile=" + self.log_file,
            "ListenIP=127.0.0.1",
            "ListenPort=%d" % self.port,
            "StartAgents=%d" % start_agents,
            "Hostname=test-host",
        ]
        if server is not None:
            base.append("Server=" + server)
        self.write_conf(base + list(lines))

    def write_conf(self, lines):
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def run(self, *args, timeout=30):
        return subprocess.run([self.BINARY, "-c", self.conf] + list(args), capture_output=True,
                              text=True, timeout=timeout)

    def start(self, wait=True, env=None):
        self.sem_before = sysv_ids("sem")
        self.proc = subprocess.Popen([self.BINARY, "-c", self.conf, "-f"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env)
        if wait:
            self.wait_serving()
        return self

    def wait_serving(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("agent exited with %d: %s\n%s" %
                                   (self.proc.returncode, self.proc.stderr.read().decode(), self.log()))
            if "started [main process]" in self.log():
                self.find_own_semaphores()
                return
            time.sleep(0.05)
        raise RuntimeError("agent did not start:\n" + self.log())

    def find_own_semaphores(self, timeout=5):
        """The semaphore set of this agent: new since the start, last used by one of its
        processes (every log line is written under its first member)."""
        deadline = time.time() + timeout
        self.own_sems = set()
        while time.time() < deadline and not self.own_sems:
            ours = {self.proc.pid} | set(self.workers())
            for semid in set(sysv_ids("sem")) - set(self.sem_before):
                if semaphore_last_pid(semid) in ours:
                    self.own_sems.add(semid)
            time.sleep(0.05)

    def log(self):
        try:
            with open(self.log_file) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return True
            time.sleep(0.05)
        return False

    def workers(self):
        """pid -> process title of every child of the main process."""
        return {pid: cmdline for pid, ppid, _, _, cmdline in processes() if ppid == self.proc.pid}

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def stop(self, sig=signal.SIGTERM):
        """Ends the agent if it still runs and returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.kill_all()
        return self.proc.returncode

    def kill_all(self):
        for pid in self.workers():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.kill()
        self.proc.wait()

    def leftover_ipc(self):
        """This agent's semaphore set and the segments its main process created, as far as
        they still exist."""
        sems = getattr(self, "own_sems", set()) & set(sysv_ids("sem"))
        shms = {i for i, cpid in sysv_ids("shm").items() if cpid == str(self.proc.pid)}
        return sems, shms

    def cleanup(self):
        if self.proc is not None and self.proc.poll() is None:
            self.kill_all()
        shutil.rmtree(self.dir, ignore_errors=True)
