#!/usr/bin/env python3
"""Runs the JSON text printer and checks every text with Python's strict parser."""
import json
import subprocess
import sys


def refuse_constant(name):
    raise ValueError("non-standard constant " + name)


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout
    lines = out.split(b"\n")[:-1]
    if not lines:
        sys.exit("no texts printed")
    for number, line in enumerate(lines, 1):
        kind, hexed, text = line.split(b" ", 2)
        decoded = text.decode("utf-8")
        obj = json.loads(decoded, strict=True, parse_constant=refuse_constant)
        if kind == b"-":
            continue
        want = bytes.fromhex(hexed.decode()).rstrip(b"\0").decode("utf-8")
        got = obj["v"]
        if kind == b"E":
            if got != want:
                sys.exit("line %d: decoded %r, wanted %r" % (number, got, want))
            again = json.dumps(obj, separators=(",", ":"), ensure_ascii=False)
            if again != decoded:
                sys.exit("line %d: written %r, strict writer gives %r" % (number, decoded, again))
        elif not want.startswith(got):
            sys.exit("line %d: %r is not a prefix of %r" % (number, got, want))
    print("%d texts parse strictly" % len(lines))


main()
