"""The batch mode of the Windows build (run by an emulator, Wine) against the
native build: the same arguments and files give the same exit status, the
same output line for line (CR LF on Windows), the same JSON and the same
report, byte for byte; a file name outside ASCII reaches the file system.

FULLREL3 names the .exe, FULLREL3_NATIVE the native program and
FULLREL3_EMULATOR the command that runs the .exe."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_same_as_native import (EXE, NATIVE, NATIVE_RUN, WINDOWS_RUN, fold,  # noqa: E402
                                 large_system)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import EXAMPLE, EXAMPLE_REPORT, crlf  # noqa: E402

ZERO_DIAGONAL = "3\n 4 1 1 6\n 1 0 1 2\n 1 1 4 6\n"


@unittest.skipUnless(EXE and NATIVE, "FULLREL3 and FULLREL3_NATIVE name the two builds")
class BatchSameAsNativeTest(unittest.TestCase):
    def both(self, args, files, stdin=b""):
        """Runs both builds with `args`; returns the Windows run's status,
        folded output, error text and files."""
        native, native_left = NATIVE_RUN.run(stdin, files, None, args=args)
        windows, left = WINDOWS_RUN.run(stdin, files, None, args=args)
        self.assertEqual(windows.returncode, native.returncode, windows.stderr)
        self.assertEqual(windows.stdout.count(b"\n"), windows.stdout.count(b"\r\n"))
        self.assertEqual(fold(windows.stdout), native.stdout)
        self.assertEqual(left, native_left)
        return windows.returncode, fold(windows.stdout), windows.stderr, left

    def test_outputs_and_statuses(self):
        cases = [
            (["s"], {"s": EXAMPLE}, 0),
            (["-q", "-n", "5", "s"], {"s": EXAMPLE}, 1),
            (["--json", "s"], {"s": large_system(40, 3)}, 0),
            (["s"], {"s": ZERO_DIAGONAL}, 3),
            (["-o", "out.txt", "--no-report", "s"], {"s": EXAMPLE}, 0),
            (["-t", "1,5", "s"], {"s": EXAMPLE}, 2),
            (["s"], {"s": "2\n1 2 3\n4 1,5 6\n"}, 4),
            (["-o", "no/such/r.txt", "s"], {"s": EXAMPLE}, 5),
        ]
        for args, files, status in cases:
            with self.subTest(args=args):
                got, stdout, stderr, left = self.both(args, files)
                self.assertEqual(got, status)
                if "--json" in args:
                    self.assertEqual(json.loads(stdout)["status"], "converged")
                if status == 4:
                    self.assertEqual(stderr, b"fullrel3: s:3:3: '1,5' is not a number "
                                     b"(element 2 of row 2)\n")

    def test_system_from_standard_input(self):
        status, stdout, _, left = self.both(["-q", "-"], {}, EXAMPLE.encode())
        self.assertEqual(status, 0)
        self.assertEqual(left["result.txt"], crlf(EXAMPLE_REPORT))

    def test_help_speaks_of_windows(self):
        windows, _ = WINDOWS_RUN.run(b"", {}, None, args=["--help"])
        self.assertEqual(windows.returncode, 0)
        text = windows.stdout.decode("ascii")
        for needle in ("--json", "--history=PATH", "Exit status", "console window", "chcp 866"):
            self.assertIn(needle, text)
        for posix in ("iconv", "printf", "LANG", "LC_ALL", "| fullrel3"):
            self.assertNotIn(posix, text)

    def test_name_outside_ascii(self):
        # Wide paths: a Cyrillic name for the data file and the report.
        windows, left = WINDOWS_RUN.run(b"", {"система.txt": EXAMPLE}, None,
                                        args=["-o", "отчёт.txt", "система.txt"])
        self.assertEqual(windows.returncode, 0, windows.stderr)
        self.assertEqual(left["отчёт.txt"], crlf(EXAMPLE_REPORT))

    def test_outputs_named_in_another_case_are_one_file(self):
        # Two new names that differ in case alone name one file on Windows.
        for report, history in (("out.txt", "OUT.TXT"), ("отчёт.txt", "ОТЧЁТ.TXT")):
            with self.subTest(report=report):
                windows, left = WINDOWS_RUN.run(b"", {"s": EXAMPLE}, None,
                                                args=["-o", report, "--history", history, "s"])
                self.assertEqual(windows.returncode, 2, windows.stderr)
                self.assertIn(b"' is the report too", windows.stderr)
                self.assertEqual(sorted(left), ["s"])


if __name__ == "__main__":
    unittest.main()
