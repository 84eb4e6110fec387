"""Test-only skips that say why, for the end-to-end suites: need_programs() ends the whole
suite, before any test, with the line "missing package: <debian-package>" and the exit code
77 that CTest reports as skipped; ./test.sh fails the run for a package that packages.txt
installs. Call it from the suite's top level, right after its imports; a single unittest
test skips with self.skipTest(skips.missing_package("openssl"))."""

import shutil
import sys

SKIP_EXIT = 77


def missing_package(package):
    return f"missing package: {package}"


def need_programs(*needs):
    """needs: (program, Debian package) pairs; a program is a bare name looked up in PATH."""
    for program, package in needs:
        if shutil.which(program) is None:
            print(f"{missing_package(package)} (no {program})", flush=True)
            sys.exit(SKIP_EXIT)
