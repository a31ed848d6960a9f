"""The report file is replaced whole: whatever ends a run, and whoever else
writes it at the same time, result.txt holds either the old report or a new
one, complete, and no file of the program's own is left beside it."""

import atexit
import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from harness import (EMULATOR, EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, Run, as_another_user, command,
                     crlf)

TIMEOUT = 20 * (4 if EMULATOR else 1)
SHIM = os.environ.get("FULLREL3_FAULT_SHIM")
WRITE_ERROR = 'Ошибка записи в файл "result.txt"'
CANNOT_CREATE = 'Не могу создать файл "result.txt"'
SOLVE = "1" "s\n" "k" "4" "k"
# Every signal whose default action ends the program, SIGKILL aside, and
# SIGPIPE and SIGXFSZ, which the program survives: each ends it after its
# unfinished report is removed (a core where the signal makes one).
ENDING_SIGNALS = [getattr(signal, name) for name in (
    "SIGTERM", "SIGHUP", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM",
    "SIGPROF", "SIGXCPU", "SIGPWR", "SIGIO", "SIGSTKFLT", "SIGABRT", "SIGBUS", "SIGSEGV",
    "SIGILL", "SIGFPE", "SIGTRAP", "SIGSYS", "SIGRTMIN", "SIGRTMAX") if hasattr(signal, name)]
ENDING_SIGNALS.append(signal.SIGRTMIN + 1)
# Under qemu-user a signal sent from outside reaches the emulator, not the
# program: the fault signals it takes for its own faults (and passes none of
# them on when they come from kill), and the real-time ones it numbers
# otherwise. The others it hands on.
if EMULATOR:
    ENDING_SIGNALS = [sig for sig in ENDING_SIGNALS
                      if sig < signal.SIGRTMIN and sig not in (signal.SIGBUS, signal.SIGSEGV,
                                                               signal.SIGILL, signal.SIGFPE)]


def signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)

# A report of 31.5 MB, long enough to be caught in the middle (2.2 MB under
# an emulator, which writes it far more slowly).
BIG = 400 if EMULATOR else 1500


def diagonal_system(n):
    """2·x(i) = 4 for every i: one step, every solution element 2."""
    rows = ("0 " * i + "2 " + "0 " * (n - 1 - i) + "4\n" for i in range(n))
    return ("%d\n" % n + "".join(rows)).encode()


def diagonal_report(n):
    fields = ["%14s" % "0"] * (n + 1)
    lines = []
    for i in range(n):
        row = list(fields)
        row[i] = "%14s" % "2"
        row[n] = "%14s" % "4"
        lines.append("".join(row))
    text = "\n".join(["Решение СЛАУ", "Расширенная матрица системы:"] + lines +
                     ["Погрешность: 1e-07", "Максимальное кол-во шагов: 10000", "Решение: "] +
                     ["%14s" % "2"] * n) + "\n"
    return crlf(text)


BIG_SYSTEM = diagonal_system(BIG)
BIG_REPORT = diagonal_report(BIG)
OLD_REPORT = b"an older, longer report\r\n" * (len(BIG_REPORT) // 25 + 1000)
# A native program stops itself halfway through the big report, through the
# fault shim; under an emulator it is caught there by watching its folder.
STOPS_ITSELF = {"LD_PRELOAD": SHIM, "ASAN_OPTIONS": "verify_asan_link_order=0",
                "FULLREL3_FAULT_STOP_PAST": str(len(BIG_REPORT) // 2)} if SHIM and not EMULATOR else {}


def environment():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C"}


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def written(path):
    """Whether the file at path holds bytes: a batch run makes its report's
    file before the load, and writes it only after the solve."""
    try:
        return os.path.getsize(path) > 0
    except FileNotFoundError:
        return False


class Job:
    """The program solving the big system in `workdir`, output discarded. It
    runs in a session of its own: stopped in the process group of the test
    runner, it could be sent SIGHUP by the system when another process of
    that group ends."""

    def __init__(self, workdir, keys=SOLVE + "\x1b", args=(), env=None):
        self.workdir = workdir
        self.given = set(os.listdir(workdir))
        self.proc = subprocess.Popen(command() + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     cwd=workdir, env=dict(environment(), **(env or {})),
                                     preexec_fn=no_core, start_new_session=True)
        self.proc.stdin.write(keys.encode("cp866"))
        self.proc.stdin.close()

    def stop_in_report(self, old):
        """Stops the program as soon as it starts on the report: a new file
        beside result.txt holds bytes, or result.txt stops being the old one
        (or waits for it to stop itself halfway, STOPS_ITSELF). Returns
        whether it was stopped before the report was finished."""
        result = os.path.join(self.workdir, "result.txt")
        before = self.given
        deadline = time.monotonic() + TIMEOUT
        while STOPS_ITSELF and state(self.proc.pid) not in ("T", "gone", "Z"):
            if time.monotonic() > deadline:
                raise AssertionError("the program never stopped in its report")
            time.sleep(0.001)
        while not STOPS_ITSELF:
            if self.proc.poll() is not None:
                return False
            if time.monotonic() > deadline:
                raise AssertionError("the report was never started")
            if any(written(os.path.join(self.workdir, name))
                   for name in set(os.listdir(self.workdir)) - before):
                break
            try:
                with open(result, "rb") as f:
                    if f.read(64) != old[:64]:
                        break
            except FileNotFoundError:
                pass
            time.sleep(0.0002)
        if self.proc.poll() is not None:
            return False
        os.kill(self.proc.pid, signal.SIGSTOP)
        while state(self.proc.pid) not in ("T", "gone", "Z"):
            time.sleep(0.001)
        extra = set(os.listdir(self.workdir)) - before
        return bool(extra) or read(result) not in (old, BIG_REPORT)

    def end(self):
        os.kill(self.proc.pid, signal.SIGCONT)
        return self.proc.wait(TIMEOUT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class ReplacedWholeTest(unittest.TestCase):
    def workdir(self, files):
        workdir = tempfile.mkdtemp(prefix="fullrel3-report-")
        atexit.register(shutil.rmtree, workdir, True)
        for name, content in files.items():
            with open(os.path.join(workdir, name), "wb") as f:
                f.write(content)
        return workdir

    def job(self, workdir, **kwargs):
        job = Job(workdir, **kwargs)
        self.addCleanup(job.kill)
        return job

    def stopped_in_report(self, files, env=None, **kwargs):
        """A job stopped in the middle of its report over OLD_REPORT. Caught
        there by watching (under an emulator), it may have finished first on
        a loaded machine: a try that did costs a fraction of a second."""
        for _ in range(1 if STOPS_ITSELF else 20):
            workdir = self.workdir(files)
            job = self.job(workdir, env=dict(STOPS_ITSELF, **(env or {})), **kwargs)
            if job.stop_in_report(OLD_REPORT):
                return workdir, job
            job.kill()
        self.fail("the report was always finished before the program could be stopped")

    def test_ending_in_the_middle_of_the_report_keeps_the_old_one_whole(self):
        # Killed while the large report is written over a longer old one:
        # the old report stays whole. Every signal the program catches takes
        # its unfinished file with it; SIGKILL cannot be caught.
        for sig in [signal.SIGKILL] + ENDING_SIGNALS:
            with self.subTest(signal=signal_name(sig)):
                workdir, job = self.stopped_in_report({"s": BIG_SYSTEM,
                                                       "result.txt": OLD_REPORT})
                self.assertEqual(read(os.path.join(workdir, "result.txt")), OLD_REPORT)
                os.kill(job.proc.pid, sig)
                self.assertEqual(job.end(), -sig)
                self.assertEqual(read(os.path.join(workdir, "result.txt")), OLD_REPORT)
                left = sorted(os.listdir(workdir))
                if sig == signal.SIGKILL:
                    self.assertLessEqual(len(left), 3, left)
                else:
                    self.assertEqual(left, ["result.txt", "s"])

    def test_batch_run_ended_in_the_middle_of_the_report_keeps_the_old_one_whole(self):
        # The batch mode writes the same report the same way: the signals that
        # end it leave the old one whole and nothing beside it. It reads no
        # keys: the standard input it is given stays unread.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                workdir, job = self.stopped_in_report(
                    {"s": BIG_SYSTEM, "result.txt": OLD_REPORT}, keys="", args=["-q", "s"])
                os.kill(job.proc.pid, sig)
                self.assertEqual(job.end(), -sig)
                self.assertEqual(read(os.path.join(workdir, "result.txt")), OLD_REPORT)
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])

    def test_two_runs_at_once_leave_one_report_whole(self):
        # A small solve in the same folder ends while the large one is in
        # the middle of its report; the large one, ending last, leaves its
        # own report, whole.
        workdir, job = self.stopped_in_report({"s": BIG_SYSTEM, "result.txt": OLD_REPORT,
                                               "e": EXAMPLE.encode()})
        small = subprocess.run(command(), input=b"1e\nk4k\x1b",
                               stdout=subprocess.DEVNULL, cwd=workdir, env=environment(),
                               timeout=TIMEOUT)
        self.assertEqual(small.returncode, 0)
        self.assertEqual(read(os.path.join(workdir, "result.txt")), crlf(EXAMPLE_REPORT))
        self.assertEqual(job.end(), 0)
        self.assertEqual(read(os.path.join(workdir, "result.txt")), BIG_REPORT)
        self.assertEqual(sorted(os.listdir(workdir)), ["e", "result.txt", "s"])

    @unittest.skipUnless(SHIM and not EMULATOR, "needs the fault shim, preloaded into a native build")
    def test_two_runs_writing_in_place_at_once_leave_the_later_report_whole(self):
        # The folder takes no new file: both write result.txt where it is. The
        # large run is stopped in the middle of its report; the small one
        # waits for it to end, then writes its own report whole.
        # The shim goes before a sanitized build's runtime, which then lets it.
        in_place = {"FULLREL3_FAULT_NO_NEW_FILE": "1", "LD_PRELOAD": SHIM,
                    "ASAN_OPTIONS": "verify_asan_link_order=0"}
        workdir, job = self.stopped_in_report(
            {"s": BIG_SYSTEM, "result.txt": OLD_REPORT, "e": EXAMPLE.encode()}, keys="",
            args=["-q", "s"], env=in_place)
        small = subprocess.Popen(command() + ["-q", "e"], stdout=subprocess.DEVNULL,
                                 cwd=workdir, env=dict(environment(), **in_place))
        self.addCleanup(small.kill)
        deadline = time.monotonic() + 1
        while small.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIsNone(small.poll(), "the small run did not wait for the large one")
        self.assertEqual(job.end(), 0)
        self.assertEqual(small.wait(TIMEOUT), 0)
        self.assertEqual(read(os.path.join(workdir, "result.txt")), crlf(EXAMPLE_REPORT))

    def test_a_run_that_ends_normally_leaves_only_the_report(self):
        workdir = self.workdir({"s": BIG_SYSTEM, "result.txt": OLD_REPORT})
        self.assertEqual(self.job(workdir).proc.wait(TIMEOUT), 0)
        self.assertEqual(read(os.path.join(workdir, "result.txt")), BIG_REPORT)
        self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])

    def test_a_large_solve_without_a_solution_leaves_the_old_report(self):
        # A large system's report is begun beside its screen, before the
        # solve: a solve that gives no solution (a zero on the diagonal)
        # drops it, and the old report stays, alone.
        n = 300
        system = diagonal_system(n).replace(b"\n2 ", b"\n0 ", 1)
        workdir = self.workdir({"s": system, "result.txt": OLD_REPORT})
        proc = subprocess.run(command(), input=(SOLVE + "\x1b").encode(), stdout=subprocess.PIPE,
                              cwd=workdir, env=environment(), timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Нулевой диагональный элемент в строке 1".encode("cp866"), proc.stdout)
        self.assertEqual(read(os.path.join(workdir, "result.txt")), OLD_REPORT)
        self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])


class WhatResultTxtIsTest(unittest.TestCase):
    """Links, permission bits, FIFOs, write errors and files that may not be
    written, each with the example system."""

    def solve(self, prepare, preexec=None, umask=None):
        workdir = tempfile.mkdtemp(prefix="fullrel3-report-")
        atexit.register(shutil.rmtree, workdir, True)
        with open(os.path.join(workdir, "s"), "w") as f:
            f.write(EXAMPLE)
        prepare(workdir)

        def child():
            if umask is not None:
                os.umask(umask)
            if preexec:
                preexec()
        proc = subprocess.run(command(), input=SOLVE.encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=workdir,
                              env=environment(), timeout=TIMEOUT, preexec_fn=child)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return Run(proc.stdout, workdir), workdir

    def test_links_are_followed_to_the_file_they_lead_to(self):
        # The file at the end of the links is replaced, in its own folder,
        # with its permission bits; the links stay links.
        def chain(w):
            os.mkdir(os.path.join(w, "sub"))
            with open(os.path.join(w, "sub", "report"), "wb") as f:
                f.write(OLD_REPORT[:1000])
            os.chmod(os.path.join(w, "sub", "report"), 0o640)
            os.symlink("report", os.path.join(w, "sub", "link"))
            os.symlink("sub/link", os.path.join(w, "result.txt"))

        def dangling(w):
            os.mkdir(os.path.join(w, "sub"))
            os.symlink(os.path.join(w, "sub", "report"), os.path.join(w, "result.txt"))
        for what, prepare, mode in (("a chain of two", chain, 0o640),
                                    ("to a missing file", dangling, 0o644)):
            with self.subTest(link=what):
                r, workdir = self.solve(prepare, umask=0o022)
                self.assertEqual(r.screens[3], EXAMPLE_SCREEN)
                self.assertTrue(os.path.islink(os.path.join(workdir, "result.txt")))
                target = os.path.join(workdir, "sub", "report")
                self.assertEqual(read(target), crlf(EXAMPLE_REPORT))
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), mode)
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s", "sub"])
                self.assertLessEqual(set(os.listdir(os.path.join(workdir, "sub"))),
                                     {"report", "link"})

    def test_permission_bits_carry_over(self):
        # An old report keeps its bits; a new one gets those the umask leaves.
        for old_mode, umask, mode in ((0o600, 0o022, 0o600), (0o664, 0o077, 0o664),
                                      (None, 0o027, 0o640), (None, 0o002, 0o664)):
            with self.subTest(old=old_mode, umask=umask):
                def prepare(w):
                    if old_mode is not None:
                        path = os.path.join(w, "result.txt")
                        with open(path, "wb") as f:
                            f.write(b"old")
                        os.chmod(path, old_mode)
                r, workdir = self.solve(prepare, umask=umask)
                path = os.path.join(workdir, "result.txt")
                self.assertEqual(read(path), crlf(EXAMPLE_REPORT))
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    def test_fifo_with_a_reader_is_written_directly(self):
        # The report fits in the FIFO's buffer: it is read after the run.
        reader = []

        def prepare(w):
            os.mkfifo(os.path.join(w, "result.txt"))
            reader.append(os.open(os.path.join(w, "result.txt"), os.O_RDONLY | os.O_NONBLOCK))
        r, workdir = self.solve(prepare)
        try:
            self.assertEqual(r.screens[3], EXAMPLE_SCREEN)
            self.assertEqual(os.read(reader[0], 65536), crlf(EXAMPLE_REPORT))
            self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])
        finally:
            os.close(reader[0])

    def test_write_error_keeps_the_old_report(self):
        # A file size limit of 100 bytes fails a write in the middle of the
        # report: the write-error line, and the old report (or none) stays.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
        for old in (None, b"old report line\r\n" * 1000):
            with self.subTest(old=old is not None):
                def prepare(w):
                    if old is not None:
                        with open(os.path.join(w, "result.txt"), "wb") as f:
                            f.write(old)
                r, workdir = self.solve(prepare, preexec=limit)
                self.assertEqual(r.screens[3], EXAMPLE_SCREEN + WRITE_ERROR + "\n")
                self.assertEqual(r.file("result.txt"), old)
                self.assertEqual(sorted(os.listdir(workdir)),
                                 ["s"] if old is None else ["result.txt", "s"])

    def test_file_that_may_not_be_written(self):
        # A read-only report stays as it was, with the cannot-create line; a
        # writable one in a folder that takes no new file is written as it is.
        user = as_another_user(self)
        for file_mode, folder_mode, shown, written in (
                (0o444, 0o777, CANNOT_CREATE + "\n", False),
                (0o666, 0o555, "", True)):
            with self.subTest(file=oct(file_mode), folder=oct(folder_mode)):
                def prepare(w):
                    path = os.path.join(w, "result.txt")
                    with open(path, "wb") as f:
                        f.write(OLD_REPORT[:1000])
                    os.chmod(path, file_mode)
                    os.chmod(w, folder_mode)
                r, workdir = self.solve(prepare, preexec=user)
                os.chmod(workdir, 0o755)
                self.assertEqual(r.screens[3], EXAMPLE_SCREEN + shown)
                self.assertEqual(r.file("result.txt"),
                                 crlf(EXAMPLE_REPORT) if written else OLD_REPORT[:1000])
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])


if __name__ == "__main__":
    unittest.main()
