#!/usr/bin/env python3
"""Checks that mvk_bench_load counts only answered requests: it runs the client for a
short while against fake servers that misbehave in the ways a broken agent can (close
every connection after the first, cut a reply short, answer that the key is not
supported, answer what is not a number) and one that behaves, and checks the counts it
prints and its exit status. Run by hand after changing the client; it times nothing.

    bench/load_check.py [BUILD_DIR]   (default build/release under the source tree)
"""
import os
import socket
import struct
import subprocess
import sys
import threading

HEADER = b"MVKD\x01"


def frame(data):
    return HEADER + struct.pack("<II", len(data), 0) + data


def read_request(conn):
    """reads one framed request; False when the peer sent none"""
    got = b""
    while len(got) < 13 or len(got) < 13 + struct.unpack("<I", got[5:9])[0]:
        part = conn.recv(65536)
        if not part:
            return False
        got += part
    return True


# each server: what to send for request n (None: close without a reply)
SERVERS = {
    "closes after the first": lambda n: frame(b"42") if n == 0 else None,
    "cuts replies short": lambda n: frame(b"42") if n == 0 else frame(b"42")[:-1],
    "says not supported": lambda n: frame(b"MVK_NOTSUPPORTED\0Unsupported item key."),
    "answers a word": lambda n: frame(b"42") if n == 0 else frame(b"forty-two"),
    "answers alike": lambda n: frame(b"42"),
}

# server, -e, then what a timed and a counted run must print: answered requests (a
# counted run counts the first request too, which these servers all answer alike),
# failed, odd ("none", "one" or "some" each), and the exit status
CASES = [
    ("closes after the first", "same", ("none", "one"), "some", "none", 1),
    ("closes after the first", "number", ("none", "one"), "some", "none", 1),
    ("cuts replies short", "same", ("none", "one"), "some", "none", 1),
    ("says not supported", "same", ("none", "none"), "none", "some", 1),
    ("answers a word", "same", ("none", "one"), "none", "some", 1),
    ("answers a word", "number", ("none", "one"), "none", "some", 1),
    ("answers alike", "same", ("some", "some"), "none", "none", 0),
    ("answers alike", "number", ("some", "some"), "none", "none", 0),
]


def serve(listener, reply_for):
    n = 0
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            if read_request(conn):
                reply = reply_for(n)
                if reply is not None:
                    conn.sendall(reply)
        n += 1


def run(load, server, expect, args):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    port = listener.getsockname()[1]
    thread = threading.Thread(target=serve, args=(listener, SERVERS[server]), daemon=True)
    thread.start()
    out = subprocess.run([load, "-p", str(port), "-k", "system.uptime", "-e", expect] + args,
                         capture_output=True, text=True, timeout=60)
    listener.shutdown(socket.SHUT_RDWR)
    listener.close()
    line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
    fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
    return out.returncode, fields, line


def amount(value):
    return {0: "none", 1: "one"}.get(int(value), "some")


def main():
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(src, "build", "release")
    load = os.path.join(build, "bench", "mvk_bench_load")
    bad = 0
    for server, expect, answered, failed, odd, status in CASES:
        for args, want in zip((["-d", "0.3"], ["-n", "50"]), answered):
            rc, fields, line = run(load, server, expect, args)
            seen = (amount(fields.get("requests", 0)), amount(fields.get("failed", 0)),
                    amount(fields.get("odd", 0)), rc)
            ok = seen == (want, failed, odd, status)
            # the rate is of answered requests only
            if ok and want == "none" and float(fields.get("rps", 1)) != 0:
                ok = False
            print("%-4s %-24s -e %-6s %-9s %s" % ("ok" if ok else "BAD", server, expect, " ".join(args), line))
            bad += not ok
    print("all cases hold" if not bad else "%d case(s) do not hold" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
