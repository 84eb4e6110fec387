"""Test-only skips that say why, for the end-to-end suites.

need_programs() ends the whole suite, before any test, with the line "missing package:
<debian-package>" and the exit code 77 that CTest reports as skipped; ./test.sh fails the
run for a package that packages.txt installs. Call it from the suite's top level, right
after its imports; a single unittest test skips with
self.skipTest(skips.missing_package("openssl")).

main() runs a unittest suite as unittest.main() does and then names every test that
skipped, with its reason, in the one form scripts/skipped_tests.py reads back from CTest's
JUnit file ("skipped test: <test>: <reason>"), for a CTest entry that passed as well as
for one that skipped. An entry in which every test that ran skipped ends with 77, so CTest
reports it skipped rather than passed."""

import os
import shutil
import sys
import unittest

SKIP_EXIT = 77
SKIPPED_MARK = "skipped test: "


def missing_package(package):
    return f"missing package: {package}"


def need_programs(*needs):
    """needs: (program, Debian package) pairs; a program is a bare name looked up in PATH."""
    for program, package in needs:
        if shutil.which(program) is None:
            print(f"{missing_package(package)} (no {program})", flush=True)
            sys.exit(SKIP_EXIT)


def skipped_lines(result, module):
    """One line per skip of a unittest result: a test, a subtest or a class that skipped as
    a whole; tests of the suite run as a script are named after its module, not __main__."""
    lines = []
    for test, reason in result.skipped:
        name = test.id().replace("__main__.", module + ".")
        reason = " ".join(str(reason).split()) or "no reason given"
        lines.append(f"{SKIPPED_MARK}{name}: {reason}")
    return lines


def exit_code(result):
    """1 for a failure or when no test ran at all, 77 when every test that ran skipped (or
    a class skipped before any of its tests ran), else 0."""
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0 and not result.skipped:
        print("no test ran", file=sys.stderr)
        return 1
    whole = sum(1 for test, _ in result.skipped if isinstance(test, unittest.TestCase)
                and not isinstance(test, unittest.case._SubTest))
    if result.skipped and whole == result.testsRun:
        return SKIP_EXIT
    return 0


def main(argv=None):
    """The suite's entry: python3 suite.py [unittest options] [test names]."""
    program = unittest.main(module="__main__", argv=argv, exit=False, verbosity=2)
    module = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    sys.stderr.flush()
    for line in skipped_lines(program.result, module):
        print(line)
    sys.stdout.flush()
    sys.exit(exit_code(program.result))
