#!/usr/bin/env python3
"""Sends 100,000 values from a file through movrik_sender to local fake trappers (one
destination, then three) and prints values per second and the sender's peak memory.

    bench/sender_throughput.py build/release/movrik_sender [values]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "sender"))
from fake_server import FakeServer  # noqa: E402


def high_water_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(sender, path, destinations, values):
    servers = [FakeServer() for _ in range(destinations)]
    try:
        z = ",".join("127.0.0.1:%d" % s.port for s in servers)
        started = time.monotonic()
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen([sender, "-z", z, "-i", path], stdout=out, stderr=subprocess.STDOUT)
            peak = 0
            # the kernel's high-water mark of the sender's own memory, read while it
            # runs: a child's rusage would count the copy of this Python process that
            # started it
            while proc.poll() is None:
                peak = max(peak, high_water_kib(proc.pid))
                time.sleep(0.005)
            elapsed = time.monotonic() - started
            out.seek(0)
            text = out.read()
        if proc.returncode != 0 or b"sent: %d;" % values not in text:
            sys.exit("sender failed: %r" % text[-300:])
        received = sum(len(r["data"]) for s in servers for r in s.values())
        if received != values * destinations:
            sys.exit("servers received %d values, wanted %d" % (received, values * destinations))
        return elapsed, peak
    finally:
        for s in servers:
            s.close()


def main():
    sender = sys.argv[1]
    values = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "values.txt")
        with open(path, "w") as f:
            for i in range(values):
                f.write("host%d system.cpu.load[all,avg%d] %d.%03d\n" % (i % 10, i % 15, i, i % 1000))
        for destinations in (1, 3):
            elapsed, rss = run_once(sender, path, destinations, values)
            print("%d destination(s): %d values in %.2f s, %.0f values/s, peak RSS of the sender %d KiB"
                  % (destinations, values, elapsed, values / elapsed, rss))


main()
