"""Test-only steps of a real program's wall clock, for the end-to-end suites: the program
is started with env() and so runs with the clock stand-in of clock_shift_preload.cpp,
whose offset step() changes while the program runs. The machine's clock is never touched.
CTest names the stand-in in MVK_CLOCK_SHIFT_LIB."""

import os
import struct
import unittest


class ClockShift:
    def __init__(self, directory):
        self.library = os.environ.get("MVK_CLOCK_SHIFT_LIB")
        if not self.library:
            raise unittest.SkipTest("MVK_CLOCK_SHIFT_LIB does not name the clock stand-in")
        self.path = os.path.join(directory, "clock_shift")
        with open(self.path, "wb") as f:
            f.write(struct.pack("=q", 0))

    def env(self):
        env = dict(os.environ)
        env["LD_PRELOAD"] = self.library
        env["MVK_TEST_CLOCK_SHIFT_FILE"] = self.path
        # a sanitizer runtime insists on being loaded first; the stand-in only adds an offset
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        return env

    def step(self, seconds):
        """The program's wall clock runs this many seconds off the machine's from now on; the
        file is rewritten in place, since the program holds it mapped."""
        with open(self.path, "r+b") as f:
            f.write(struct.pack("=q", seconds))
