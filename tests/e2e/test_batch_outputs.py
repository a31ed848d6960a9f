"""The batch mode's outputs never mislead: the report, the history and the
standard output are checked before the load, never overwrite the data or each
other, end as Unix tools end on a closed pipe, and name every write error."""

import os
import resource
import signal
import subprocess
import unittest

from harness import (EMULATOR, EXAMPLE, EXAMPLE_REPORT, EXAMPLES, PROGRAM, batch, command, crlf,
                     scratch_folder)

TRY = b"Try 'fullrel3 --help'.\n"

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

    def test_a_file_for_a_closed_standard_output_fails_before_the_load(self):
        # /dev/null holds the closed descriptor's place; the file would be lost.
        for args, said in ((["-o", "-"], b"cannot create the report"),
                           (["-o", "/dev/stdout"], b"cannot create the report"),
                           (["--history", "-"], b"cannot write the history"),
                           (["--history", "/proc/self/fd/1"], b"cannot write the history")):
            with self.subTest(args=args):
                status, err, w = run_to("closed", *args, "s", files={"s": EXAMPLE})
                self.assertEqual(status, 5, err)
                self.assertEqual(err, b"fullrel3: standard output: " + said +
                                 b": Bad file descriptor\n")
                self.assertEqual(sorted(os.listdir(w)), ["s"])

    def test_help_and_version_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            for target, reason in ((full, b"No space left on device"),
                                   ("closed", b"Bad file descriptor")):
                for option in ("--help", "--version"):
                    with self.subTest(stdout=reason, option=option):
                        status, err, _ = run_to(target, option)
                        self.assertEqual(status, 5)
                        self.assertEqual(err, b"fullrel3: standard output: " + reason + b"\n")

    def closed_pipe(self, ignored, args=("--history", "h.csv", "s")):
        """A screen (or report) far longer than a pipe holds, read for 10
        bytes; returns (status, stderr) once the files are held to those of
        an undisturbed run."""
        system = diagonal_system(200)
        whole = batch(*args, files={"s": system, "result.txt": b"old"})
        self.assertEqual(whole.status, 0, whole.stderr)
        workdir = scratch_folder({"s": system, "result.txt": b"old", "h.csv": b"old" * 99999})
        proc = subprocess.Popen(command() + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=workdir,
                                env=ENVIRONMENT, restore_signals=not ignored)
        proc.stdout.read(10)
        proc.stdout.close()
        err = proc.stderr.read()
        status = proc.wait(120)
        self.assertEqual(folder_bytes(workdir), folder_bytes(whole.workdir))
        return status, err

    def test_closed_pipe_ends_the_run_by_sigpipe_after_its_files(self):
        status, err = self.closed_pipe(ignored=False)
        self.assertEqual(status, -signal.SIGPIPE)
        self.assertEqual(err, b"")

    def test_closed_pipe_under_the_report(self):
        status, err = self.closed_pipe(ignored=False, args=("-o", "-", "--history", "h.csv", "s"))
        self.assertEqual((status, err), (-signal.SIGPIPE, b""))
        status, err = self.closed_pipe(ignored=True, args=("-o", "-", "--history", "h.csv", "s"))
        self.assertEqual(status, 5)
        self.assertEqual(err, b"fullrel3: standard output: cannot write the report: Broken pipe\n")

    def test_closed_pipe_with_sigpipe_ignored_is_a_write_error(self):
        status, err = self.closed_pipe(ignored=True)
        self.assertEqual(status, 5)
        self.assertEqual(err, b"fullrel3: standard output: Broken pipe\n")


def folder_bytes(workdir):
    return {name: read(workdir, name) for name in sorted(os.listdir(workdir))
            if os.path.isfile(os.path.join(workdir, name))}


class OutputPathTest(unittest.TestCase):
    def test_an_output_that_is_the_data_or_another_output_is_refused(self):
        # One file by identity, whatever the name: the files stay as they are.
        def prepare(w):
            os.mkdir(os.path.join(w, "sub"))
            os.symlink("s", os.path.join(w, "link"))
            os.link(os.path.join(w, "s"), os.path.join(w, "hard"))
        cases = [
            (["-o", "s", "s"], b"--report: 's' is the data file"),
            (["-o", "sub/../s", "s"], b"--report: 'sub/../s' is the data file"),
            (["-o", "link", "s"], b"--report: 'link' is the data file"),
            (["-o", "hard", "s"], b"--report: 'hard' is the data file"),
            (["--history", "link", "s"], b"--history: 'link' is the data file"),
            (["--history", "r", "-o", "sub/../r", "s"], b"--history: 'r' is the report too"),
            (["--history", "result.txt", "s"], b"--history: 'result.txt' is the report too"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                w = scratch_folder({"s": EXAMPLE}, prepare)
                before = folder_bytes(w)
                r = batch(*args, workdir=w)
                self.assertEqual((r.status, r.stdout), (2, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message + b"\n" + TRY)
                self.assertEqual(folder_bytes(w), before)

    def test_a_device_may_take_several_outputs(self):
        r = batch("-o", "/dev/null", "--history", "/dev/null", "-q", "s", files={"s": EXAMPLE})
        self.assertEqual((r.status, r.stderr), (0, b""))

    def test_a_path_that_cannot_be_written_fails_before_the_load(self):
        # The system comes from a pipe that never ends: a run that read it
        # would never end either.
        cases = [
            (["-o", "no/such/r.txt"],
             b"no/such/r.txt: cannot create the report: No such file or directory"),
            (["-o", "."], b".: cannot create the report: Is a directory"),
            (["--history", "no/such/h.csv"],
             b"no/such/h.csv: cannot write the history: No such file or directory"),
            (["--history", "."], b".: cannot write the history: Is a directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                w = scratch_folder()
                proc = subprocess.Popen(command() + args + ["-"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=w,
                                        env=ENVIRONMENT)
                try:
                    out, err = proc.communicate(timeout=20)
                finally:
                    proc.stdin.close()
                    if proc.poll() is None:
                        proc.kill()
                self.assertEqual((proc.returncode, out), (5, b""))
                self.assertEqual(err, b"fullrel3: " + message + b"\n")
                self.assertEqual(os.listdir(w), [])

    def test_a_run_that_loads_nothing_leaves_the_outputs_as_they_were(self):
        old = {"result.txt": b"old report", "old.csv": b"old history" * 999}
        for args in (["--history", "new.csv", "missing"], ["--history", "old.csv", "missing"],
                     ["--history", "new.csv", "bad"]):
            with self.subTest(args=args):
                r = batch(*args, files=dict(old, bad="3\n1 2 x\n"))
                self.assertEqual(r.status, 4, r.stderr)
                self.assertEqual(folder_bytes(r.workdir), dict(old, bad=b"3\n1 2 x\n"))

    def test_history_over_a_longer_old_file_is_the_new_history_alone(self):
        fresh = batch("--history", "h.csv", "-q", "s", files={"s": EXAMPLE}).file("h.csv")
        r = batch("--history", "h.csv", "-q", "s",
                  files={"s": EXAMPLE, "h.csv": b"99,0.5\n" * len(fresh)})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.file("h.csv"), fresh)

    def test_closed_standard_descriptors_are_taken_by_no_file(self):
        # A file opened on a closed descriptor would get the screen or the
        # monitor lines; each output holds its own text alone.
        fresh = batch("--history", "h.csv", "s", files={"s": EXAMPLE})
        for fds in ((1,), (2,), (0, 1, 2)):
            with self.subTest(closed=fds):
                def close(fds=fds):
                    for fd in fds:
                        os.close(fd)
                w = scratch_folder({"s": EXAMPLE})
                proc = subprocess.run(command() + ["--monitor", "--history", "h.csv", "s"],
                                      cwd=w, env=ENVIRONMENT, preexec_fn=close,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=120)
                self.assertEqual(proc.returncode, 5 if 1 in fds else 0)
                self.assertEqual(read(w, "result.txt"), crlf(EXAMPLE_REPORT))
                self.assertEqual(read(w, "h.csv"), fresh.file("h.csv"))

    def test_paths_beyond_path_max_are_refused_with_the_systems_reason(self):
        # The documented limit: PATH_MAX bytes, the system's own refusal.
        long = "x/" * 2500 + "s"
        for args, status, said in ((["-o", long, "s"], 5, b": cannot create the report: "),
                                   (["--history", long, "s"], 5, b": cannot write the history: "),
                                   ([long], 4, b": ")):
            with self.subTest(args=args[:-1] or "FILE"):
                r = batch(*args, files={"s": EXAMPLE})
                self.assertEqual((r.status, r.stdout), (status, b""))
                self.assertTrue(r.stderr.startswith(b"fullrel3: x/x/"), r.stderr[:40])
                self.assertTrue(r.stderr.endswith(said + b"File name too long\n"), r.stderr[-80:])


def example_history():
    r = batch("--history", "h.csv", "--no-report", "s", files={"s": EXAMPLE})
    return r.file("h.csv")


class StandardOutputNamedTest(unittest.TestCase):
    NAMES = ("-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1")

    def test_a_file_named_standard_output_takes_the_printed_outputs_place(self):
        history = example_history()
        for name in self.NAMES:
            for args, shown in ((["-o", name], crlf(EXAMPLE_REPORT)),
                                (["--history", name, "--no-report"], history),
                                (["-q", "--history", name, "--no-report"], history)):
                with self.subTest(args=args):
                    r = batch(*args, "s", files={"s": EXAMPLE})
                    self.assertEqual((r.status, r.stderr), (0, b""))
                    self.assertEqual(r.stdout, shown)
                    self.assertEqual(sorted(os.listdir(r.workdir)), ["s"])

    def test_the_regular_file_standard_output_is(self):
        w = scratch_folder({"s": EXAMPLE})
        with open(os.path.join(w, "out.txt"), "wb") as out:
            status, err, _ = run_to(out, "-o", "out.txt", "s", workdir=w)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(read(w, "out.txt"), crlf(EXAMPLE_REPORT))

    def test_a_failed_solve_says_why_on_standard_error(self):
        with open(os.path.join(EXAMPLES, "zero_diagonal.txt")) as f:
            system = f.read()
        r = batch("-o", "-", "s", files={"s": system})
        self.assertEqual((r.status, r.stdout), (3, b""))
        self.assertEqual(r.stderr.decode("cp866"), "Нулевой диагональный элемент в строке 2\n")

    def test_two_on_standard_output_or_one_with_json_is_a_usage_error(self):
        both = b"--report and --history both name standard output"
        cases = [(["-o", "-", "--history", "-"], both),
                 (["-o", "/dev/stdout", "--history", "/proc/self/fd/1"], both),
                 (["--json", "-o", "-"], b"--report names standard output, which --json takes"),
                 (["--json", "--history", "/dev/fd/1"],
                  b"--history names standard output, which --json takes")]
        for args, message in cases:
            with self.subTest(args=args):
                r = batch(*args, "s", files={"s": EXAMPLE})
                self.assertEqual((r.status, r.stdout), (2, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message + b"\n" + TRY)
                self.assertEqual(sorted(os.listdir(r.workdir)), ["s"])


if __name__ == "__main__":
    unittest.main()
