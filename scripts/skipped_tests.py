#!/usr/bin/env python3
"""Lists the tests a CTest run skipped, with their reasons, from the run's JUnit file, and
fails when a test skipped for want of a Debian package ("missing package: <package>", the
mark of tests/support/skip.h and tests/support/skips.py): packages.txt must install it.

A CTest entry may hold many tests: an end-to-end suite names each test of its own that
skipped on a line "skipped test: <test>: <reason>" (tests/support/skips.py), whether the
entry as a whole passed, failed or skipped; each such line is listed. An entry that CTest
reports skipped without such lines (a GoogleTest test, a suite that ended before its
tests) is listed with the reason its output gives.

usage: skipped_tests.py JUNIT_FILE PACKAGES_TXT"""

import re
import sys
import xml.etree.ElementTree as ET

MISSING = re.compile(r"missing package: (\S+)")
SKIPPED_MARK = "skipped test: "


def reason(output):
    """The text a skip gave: GoogleTest's lines after "file:line: Skipped", else the marker
    line, else the last line of the output."""
    lines = [line for line in output.splitlines() if line.strip()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                said.append(following.strip())
            return " ".join(said) or "no reason given"
    for line in lines:
        if MISSING.search(line):
            return line.strip()
    return lines[-1].strip() if lines else "no reason given"


def skips_of(case):
    """(name, reason) of every skip a test case of the JUnit file holds."""
    output = case.findtext("system-out") or ""
    named = []
    for line in output.splitlines():
        if line.startswith(SKIPPED_MARK):
            test, _, why = line[len(SKIPPED_MARK):].partition(": ")
            named.append((f"{case.get('name')}: {test}", why.strip() or "no reason given"))
    if named:
        return named
    if case.find("skipped") is not None:
        return [(case.get("name"), reason(output))]
    return []


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2]) as f:
        listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    failed = False
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        for name, why in skips_of(case):
            missing = MISSING.search(why)
            if missing is None:
                print(f"skipped: {name}: {why}")
                continue
            failed = True
            package = missing.group(1)
            where = "packages.txt installs it" if package in listed else "add it to packages.txt"
            print(f"SKIPPED FOR A MISSING PACKAGE: {name}: {why} ({where})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
