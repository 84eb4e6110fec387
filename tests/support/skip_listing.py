"""The skip list of a test run, end to end: small unittest suites run through the entry of
tests/support/skips.py as CTest entries of a real CTest, with the build's CTestCustom.cmake,
and scripts/skipped_tests.py turns that run's JUnit file into the list ./test.sh prints.
Every skip must be listed by name with its reason, whether its entry passed, failed or
skipped as a whole, and an entry whose tests all skipped must count as skipped.

usage: skip_listing.py CMAKE CTEST CTEST_CUSTOM SKIPPED_TESTS_PY"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import skips  # noqa: E402

CMAKE = CTEST = CTEST_CUSTOM = SKIPPED_TESTS = None

SUITE = '''
import sys
import unittest

sys.path.insert(0, %(support)r)
import skips  # noqa: E402


class Mixed(unittest.TestCase):
    def test_passes(self):
        pass

    def test_skips(self):
        self.skipTest("needs what this host lacks")

    def test_skips_one_case(self):
        for n in (1, 2):
            with self.subTest(n=n):
                if n == 2:
                    self.skipTest("case two needs more")


class AllSkip(unittest.TestCase):
    def setUp(self):
        self.skipTest("reading /proc/kmsg needs root")

    def test_one(self):
        pass

    def test_two(self):
        pass


class ClassSkip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest("no such device here")

    def test_one(self):
        pass


class FailsAndSkips(unittest.TestCase):
    def test_fails(self):
        self.fail("wrong on purpose")

    def test_skips(self):
        self.skipTest("not on this host")


class Talkative(unittest.TestCase):
    """far more output than CTest keeps of a passed test by default"""

    def test_talks(self):
        for i in range(400):
            print("line %%d of a long output" %% i)

    def test_skips(self):
        self.skipTest("after much output")


class Empty(unittest.TestCase):
    """a class without a test: a run that tests nothing must not pass"""


class Package(unittest.TestCase):
    def test_skips(self):
        self.skipTest(skips.missing_package("openssl") + " (no openssl)")


if __name__ == "__main__":
    skips.main()
'''

PROJECT = '''cmake_minimum_required(VERSION 3.20)
project(skip_listing NONE)
enable_testing()
foreach(class Mixed AllSkip ClassSkip FailsAndSkips Talkative Package)
  add_test(NAME suite_${class} COMMAND python3 ${CMAKE_SOURCE_DIR}/suite.py ${class})
endforeach()
add_test(NAME unit_skip COMMAND sh -c "printf 'a_test.cpp:3: Skipped\\\\nneeds root\\\\n[  SKIPPED ] a.b\\\\n'")
set_tests_properties(unit_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME suite_ends_early COMMAND sh -c "echo 'missing package: gnutls-bin (no gnutls-cli)'; exit 77")
get_property(suites DIRECTORY PROPERTY TESTS)
set_tests_properties(${suites} PROPERTIES SKIP_RETURN_CODE 77)
'''

# what each class of the suite ends with when run alone
EXIT_CODES = {"Mixed": 0, "AllSkip": 77, "ClassSkip": 77, "FailsAndSkips": 1, "Talkative": 0,
              "Empty": 1, "Package": 77}

LISTED = [
    "skipped: suite_Mixed: suite.Mixed.test_skips: needs what this host lacks",
    "skipped: suite_Mixed: suite.Mixed.test_skips_one_case (n=2): case two needs more",
    "skipped: suite_AllSkip: suite.AllSkip.test_one: reading /proc/kmsg needs root",
    "skipped: suite_AllSkip: suite.AllSkip.test_two: reading /proc/kmsg needs root",
    "skipped: suite_ClassSkip: setUpClass (suite.ClassSkip): no such device here",
    "skipped: suite_FailsAndSkips: suite.FailsAndSkips.test_skips: not on this host",
    "skipped: suite_Talkative: suite.Talkative.test_skips: after much output",
    "skipped: unit_skip: needs root",
]

MISSING = [
    "SKIPPED FOR A MISSING PACKAGE: suite_Package: suite.Package.test_skips: missing package: "
    "openssl (no openssl) (packages.txt installs it)",
    "SKIPPED FOR A MISSING PACKAGE: suite_ends_early: missing package: gnutls-bin (no gnutls-cli) "
    "(add it to packages.txt)",
]


class SkipListing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="movrik_skips_")
        with open(os.path.join(cls.dir, "suite.py"), "w") as f:
            f.write(SUITE % {"support": HERE})
        with open(os.path.join(cls.dir, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        with open(os.path.join(cls.dir, "packages.txt"), "w") as f:
            f.write("# what the tests need\nopenssl\n")
        cls.build = os.path.join(cls.dir, "build")
        subprocess.run([CMAKE, "-S", cls.dir, "-B", cls.build], check=True, capture_output=True)
        shutil.copy(CTEST_CUSTOM, os.path.join(cls.build, "CTestCustom.cmake"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def ctest(self, *args):
        junit = os.path.join(self.build, "junit.xml")
        if os.path.exists(junit):
            os.remove(junit)
        subprocess.run([CTEST, "--output-junit", "junit.xml", *args], cwd=self.build,
                       capture_output=True, text=True)
        return junit

    def listing(self, junit):
        run = subprocess.run([sys.executable, SKIPPED_TESTS, junit,
                              os.path.join(self.dir, "packages.txt")], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()

    def test_a_class_run_alone_ends_as_its_tests_did(self):
        for name, code in EXIT_CODES.items():
            with self.subTest(suite=name):
                run = subprocess.run([sys.executable, os.path.join(self.dir, "suite.py"), name],
                                     capture_output=True, text=True)
                self.assertEqual(code, run.returncode, run.stdout + run.stderr)

    def test_ctest_counts_an_entry_whose_tests_all_skipped_as_skipped(self):
        junit = self.ctest("-E", "Package|ends_early")
        status = {case.get("name"): (case.get("status"), case.find("skipped") is not None)
                  for case in ET.parse(junit).getroot().iter("testcase")}
        self.assertEqual({"suite_Mixed": ("run", False), "suite_AllSkip": ("notrun", True),
                          "suite_ClassSkip": ("notrun", True), "suite_FailsAndSkips": ("fail", False),
                          "suite_Talkative": ("run", False), "unit_skip": ("notrun", True)}, status)

    def test_every_skip_is_listed_by_name_with_its_reason(self):
        self.assertEqual((0, LISTED), self.listing(self.ctest("-E", "Package|ends_early")))

    def test_a_skip_for_a_missing_package_fails_the_listing(self):
        code, lines = self.listing(self.ctest())
        self.assertEqual(1, code)
        self.assertEqual(sorted(LISTED + MISSING), sorted(lines))


if __name__ == "__main__":
    CMAKE, CTEST, CTEST_CUSTOM, SKIPPED_TESTS = sys.argv[1:5]
    del sys.argv[1:5]
    skips.main()
