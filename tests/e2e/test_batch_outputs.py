"""The batch mode's outputs never mislead: the report, the history and the
standard output are checked before the load, never overwrite the data or each
other, end as Unix tools end on a closed pipe, and name every write error."""

import os
import resource
import signal
import subprocess
import unittest

from harness import (EMULATOR, EXAMPLE, EXAMPLE_REPORT, PROGRAM, batch, command, crlf,
                     scratch_folder)

ENVIRONMENT = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C"}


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


def run_to(stdout, *args, files=None, workdir=None, preexec=None, **popen):
    """Runs the program with its standard output on `stdout` (a file object,
    or "closed"); returns (status, stderr, workdir)."""
    workdir = workdir or scratch_folder(files)
    closed = stdout == "closed"

    def child():
        if closed:
            os.close(1)
        if preexec:
            preexec()
    proc = subprocess.run(command() + list(args), stdin=subprocess.DEVNULL,
                          stdout=None if closed else stdout, stderr=subprocess.PIPE,
                          cwd=workdir, env=ENVIRONMENT, preexec_fn=child, timeout=120, **popen)
    return proc.returncode, proc.stderr, workdir


def read(workdir, name):
    with open(os.path.join(workdir, name), "rb") as f:
        return f.read()


class StandardOutputTest(unittest.TestCase):
    def test_output_that_cannot_be_written_is_status_5_with_its_reason(self):
        # The solve and the report are still made; the status and the line
        # say the printed output was lost.
        with open("/dev/full", "wb") as full:
            for target, reason in ((full, b"No space left on device"),
                                   ("closed", b"Bad file descriptor")):
                for mode in ([], ["-q"], ["--json"]):
                    with self.subTest(stdout=reason, mode=mode):
                        status, err, w = run_to(target, *mode, "s", files={"s": EXAMPLE})
                        self.assertEqual(status, 5, err)
                        self.assertEqual(err, b"fullrel3: standard output: " + reason + b"\n")
                        self.assertEqual(read(w, "result.txt"), crlf(EXAMPLE_REPORT))

    def test_help_and_version_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            for target, reason in ((full, b"No space left on device"),
                                   ("closed", b"Bad file descriptor")):
                for option in ("--help", "--version"):
                    with self.subTest(stdout=reason, option=option):
                        status, err, _ = run_to(target, option)
                        self.assertEqual(status, 5)
                        self.assertEqual(err, b"fullrel3: standard output: " + reason + b"\n")

    def closed_pipe(self, ignored):
        """A screen far longer than a pipe holds, read for 10 bytes; returns
        (status, stderr, workdir) and the files of an undisturbed run."""
        system = diagonal_system(200)
        args = ("--history", "h.csv", "s")
        whole = batch(*args, files={"s": system})
        self.assertEqual(whole.status, 0, whole.stderr)
        workdir = scratch_folder({"s": system, "result.txt": b"old", "h.csv": b"old" * 99999})
        proc = subprocess.Popen(command() + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=workdir,
                                env=ENVIRONMENT, restore_signals=not ignored)
        proc.stdout.read(10)
        proc.stdout.close()
        err = proc.stderr.read()
        status = proc.wait(120)
        for name in ("result.txt", "h.csv"):
            self.assertEqual(read(workdir, name), whole.file(name), name)
        return status, err

    def test_closed_pipe_ends_the_run_by_sigpipe_after_its_files(self):
        status, err = self.closed_pipe(ignored=False)
        self.assertEqual(status, -signal.SIGPIPE)
        self.assertEqual(err, b"")

    def test_closed_pipe_with_sigpipe_ignored_is_a_write_error(self):
        status, err = self.closed_pipe(ignored=True)
        self.assertEqual(status, 5)
        self.assertEqual(err, b"fullrel3: standard output: Broken pipe\n")


if __name__ == "__main__":
    unittest.main()
