"""The command line: --help and --version for the shell, no argument at
all the menu session as ever; the batch mode has tests of its own
(test_batch_*.py)."""

import os
import re
import subprocess
import unittest

from harness import CLEAR, MENU, command


def call(*args, keys=b""):
    return subprocess.run([*command(), *args], input=keys, capture_output=True,
                          env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"},
                          timeout=30)


class CommandLineTest(unittest.TestCase):
    def test_version_is_the_project_version(self):
        p = call("--version")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")
        self.assertRegex(p.stdout, rb"^fullrel3 \d+\.\d+\.\d+\n$")
        if "FULLREL3_VERSION" in os.environ:  # set by CTest from the CMake project
            self.assertEqual(p.stdout, b"fullrel3 %s\n" % os.environ["FULLREL3_VERSION"].encode())

    def test_help_names_the_keys_the_files_and_the_locale(self):
        p = call("--help", keys=b"\x1b")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")
        text = p.stdout.decode("ascii")
        self.assertTrue(text.startswith("Usage: fullrel3 "))
        for needle in ("Esc", "result.txt", "iconv -f CP866 -t UTF-8", "locale",
                       "32766", "19 characters"):
            self.assertIn(needle, text)
        for key in "1234":
            self.assertRegex(text, r"\n  %s  " % key)
        self.assertNotIn(CLEAR, p.stdout)  # no menu session

    def test_a_usage_error_is_one_line_and_a_pointer_to_the_help(self):
        for args in (["--foo"], ["-v"], ["-h", "x"], ["--help", "--version"], ["x", "y"],
                     ["--help", "x"]):
            with self.subTest(args=args):
                p = call(*args, keys=b"\x1b")
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertRegex(p.stderr, rb"^fullrel3: [^\n]+\nTry 'fullrel3 --help'\.\n$")

    def test_any_other_single_argument_is_a_data_file(self):
        for arg in ("help", ""):
            with self.subTest(arg=arg):
                p = call(arg, keys=b"\x1b")
                self.assertEqual(p.returncode, 4)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(p.stderr, b"fullrel3: %s: No such file or directory\n"
                                 % arg.encode())

    def test_no_argument_is_the_menu_session(self):
        p = call(keys=b"\x1b")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, CLEAR + MENU.encode("cp866"), b""))

    def test_a_failed_write_of_the_help_is_an_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            for flag in ("--help", "--version"):
                p = subprocess.run([*command(), flag], stdout=full)
                self.assertEqual(p.returncode, 5, flag)


if __name__ == "__main__":
    unittest.main()
