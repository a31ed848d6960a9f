"""The batch mode's outputs never mislead: the report, the history and the
standard output are checked before the load, never overwrite the data or each
other, end as Unix tools end on a closed pipe, and name every write error."""

import os
import resource
import subprocess
import unittest

from harness import EMULATOR, EXAMPLE, EXAMPLE_REPORT, PROGRAM, batch, command, crlf

EXAMPLE_CSV = None  # filled from a run: the history of the example


def sanitized():
    with open(PROGRAM, "rb") as f:
        return b"__asan_init" in f.read()


def diagonal_system(n):
    """2·x(i) = 4 for every i: one step, every solution element 2."""
    rows = ("0 " * i + "2 " + "0 " * (n - 1 - i) + "4\n" for i in range(n))
    return "%d\n" % n + "".join(rows)


def limits(**caps):
    """A preexec function setting resource limits (name -> bytes)."""
    def apply():
        for name, value in caps.items():
            resource.setrlimit(getattr(resource, name), (value, value))
    return apply


@unittest.skipIf(EMULATOR, "the emulator sets the program's stack and address space itself")
class NeverACrashTest(unittest.TestCase):
    def test_report_under_a_small_stack(self):
        # No stream buffer of 64 KiB lies on the stack on the report's path.
        for system in (EXAMPLE, diagonal_system(3000)):
            with self.subTest(order=system.split()[0]):
                r = batch("-q", "s", files={"s": system},
                          preexec=limits(RLIMIT_STACK=256 << 10))
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.file("result.txt").count(b"\r\n"),
                                 2 * int(system.split()[0]) + 5)

    @unittest.skipIf(sanitized(), "the sanitizer's shadow memory needs an uncapped address space")
    def test_order_3000_under_address_space_caps(self):
        # Near 95 MB the matrix takes what the stack would grow into: every
        # cap gives a solve (0) or the out-of-memory line (3), never a signal.
        workdir = None
        for kib in range(90000, 100001, 250):
            with self.subTest(cap_kib=kib):
                r = batch("-q", "s", files=None if workdir else {"s": diagonal_system(3000)},
                          workdir=workdir, preexec=limits(RLIMIT_AS=kib << 10))
                workdir = r.workdir
                self.assertIn(r.status, (0, 3), r.stderr)


if __name__ == "__main__":
    unittest.main()
