#!/usr/bin/env python3
"""Passive-check throughput and latency of movrik_agentd on loopback.

N concurrent clients (client processes, one connection per request) send agent.ping
against the agent started with StartAgents=10, and, in the same run, against a minimal
forked responder with the same process count and framing, taken as the machine's limit.
Prints requests per second, p50 and p99 latency, the ratio to the limit, and the idle
agent's total PSS. Usage: passive_throughput.py [path/to/movrik_agentd] [requests]"""

import multiprocessing
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

WORKERS = 10
CLIENTS = (1, 16, 64)
KEY = b"agent.ping"


def frame(data):
    return b"MVKD\x01" + struct.pack("<II", len(data), 0) + data


REQUEST = frame(KEY)
REPLY = frame(b"1")


def free_port():
    with socket.socket() as s:
        for port in range(21050, 32000, 7):
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def recv_frame(conn):
    data = b""
    while len(data) < 13:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    length = struct.unpack("<I", data[5:9])[0]
    while len(data) < 13 + length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data


def responder(listener):
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    while True:
        conn, _ = listener.accept()
        with conn:
            if recv_frame(conn) is not None:
                conn.sendall(REPLY)


def start_responder(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(128)
    pids = []
    for _ in range(WORKERS):
        pid = os.fork()
        if 0 == pid:
            try:
                responder(listener)
            finally:
                os._exit(0)
        pids.append(pid)
    listener.close()
    return pids


def client(args):
    port, count = args
    latencies = []
    for _ in range(count):
        begin = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(REQUEST)
            reply = recv_frame(s)
        if reply != REPLY:
            raise RuntimeError("unexpected reply %r" % (reply,))
        latencies.append(time.perf_counter() - begin)
    return latencies


def measure(port, clients, total):
    per_client = max(1, total // clients)
    with multiprocessing.Pool(clients) as pool:
        pool.map(client, [(port, 5)] * clients)  # connections warm, processes started
        begin = time.perf_counter()
        results = pool.map(client, [(port, per_client)] * clients)
        elapsed = time.perf_counter() - begin
    latencies = sorted(x for r in results for x in r)
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000
    return len(latencies) / elapsed, pick(0.50), pick(0.99)


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                    out.append(int(entry))
            except (OSError, ValueError):
                pass
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
    return total


def start_agent(binary, port, workdir):
    conf = os.path.join(workdir, "bench.conf")
    log = os.path.join(workdir, "bench.log")
    with open(conf, "w") as f:
        f.write("\n".join(["AllowRoot=1", "Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                           "StartAgents=%d" % WORKERS, "Hostname=bench", "LogType=file", "LogFile=" + log,
                           "PidFile=" + os.path.join(workdir, "bench.pid")]) + "\n")
    proc = subprocess.Popen([binary, "-c", conf, "-f"], stdout=subprocess.DEVNULL)
    deadline = time.time() + 15
    while time.time() < deadline:
        if len(children(proc.pid)) == WORKERS + 1:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return proc
            except OSError:
                pass
        time.sleep(0.1)
    proc.kill()
    raise RuntimeError("agent did not start")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "movrik_agentd")
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 6400

    with tempfile.TemporaryDirectory() as workdir:
        agent_port = free_port()
        agent = start_agent(binary, agent_port, workdir)
        try:
            time.sleep(2)
            pids = [agent.pid] + children(agent.pid)
            idle_pss = pss_kib(pids)
            limit_port = free_port()
            responders = start_responder(limit_port)
            try:
                print("%d requests of %s per run, %d worker processes on both sides" %
                      (total, KEY.decode(), WORKERS))
                print("%8s %12s %9s %9s %12s %9s %9s %7s" % ("clients", "agent rps", "p50 ms", "p99 ms",
                                                             "limit rps", "p50 ms", "p99 ms", "ratio"))
                for clients in CLIENTS:
                    a = measure(agent_port, clients, total)
                    l = measure(limit_port, clients, total)
                    print("%8d %12.0f %9.3f %9.3f %12.0f %9.3f %9.3f %7.2f" %
                          (clients, a[0], a[1], a[2], l[0], l[1], l[2], a[0] / l[0]))
            finally:
                for pid in responders:
                    os.kill(pid, signal.SIGTERM)
                for pid in responders:
                    os.waitpid(pid, 0)
            print("idle agent PSS: %.1f MiB over %d processes" % (idle_pss / 1024.0, len(pids)))
        finally:
            agent.send_signal(signal.SIGTERM)
            agent.wait(timeout=20)


if __name__ == "__main__":
    main()
