"""Faults from outside the program: report files that cannot be written, hostile
data files, numbers beyond every range, closed standard descriptors, end of
input anywhere, and signals or a lost terminal in the middle of an echo.

Whatever happens, the program must end (no crash, no hang), show no number
that is not the specified result (never inf or nan), never claim a report it
did not write, and leave the terminal in the modes it found."""

import atexit
import fcntl
import os
import random
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from harness import CLEAR, EMULATOR, EXAMPLE, EXAMPLE_ROWS, EXAMPLE_SCREEN, HEAD, MENU, Run, command, crlf, run
from harness import scratch_folder
from harness import EXAMPLE_REPORT as EXAMPLE_REPORT_TEXT

TIMEOUT = 10
ASK = "Введите имя файла:\n"
LARGEST = " 1.797693e+308"
CANNOT_CREATE = 'Не могу создать файл "result.txt"'
WRITE_ERROR = 'Ошибка записи в файл "result.txt"'
EXAMPLE_REPORT = crlf(EXAMPLE_REPORT_TEXT)
LOAD_AND_SOLVE = "1" "s\n" "k" "4" "k"


def run_raw(keys, files=None, prepare=None, preexec=None, stdout=subprocess.PIPE, env=None):
    """Like harness.run, with a hook run in the child before the program
    starts, a choice of where standard output goes and more of the
    environment; returns the raw stdout (None when it did not go to a pipe)
    and the working directory."""
    workdir = scratch_folder(files, prepare)
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C"}
    environment.update(env or {})
    proc = subprocess.run(command(), input=keys, stdout=stdout,
                          stderr=subprocess.PIPE, cwd=workdir, env=environment, timeout=TIMEOUT,
                          preexec_fn=preexec)
    if proc.returncode != 0:
        raise AssertionError("exit status %d, stderr %r" % (proc.returncode, proc.stderr))
    return proc.stdout, workdir


def numbers_in(text):
    return [float(item) for item in text.split()]


class SoundRun(unittest.TestCase):
    """Checks every fault test applies to a run that loaded and solved."""

    def assertNoInfinity(self, r):
        shown = r.stdout.lower()
        self.assertNotIn(b"inf", shown)
        self.assertNotIn(b"nan", shown)

    def assertReportAsShown(self, r, solve_screen, n):
        """A solve that showed a solution wrote it, as shown; one that did
        not left no report behind."""
        lines = solve_screen.splitlines()
        report = r.file("result.txt")
        if "Решение: " not in lines:
            self.assertIsNone(report, solve_screen)
            return
        self.assertNotIn(CANNOT_CREATE, lines)
        self.assertNotIn(WRITE_ERROR, lines)
        at = lines.index("Решение: ")
        self.assertIsNotNone(report, solve_screen)
        text = report.decode("cp866")
        self.assertTrue(text.endswith("\r\n"))
        written = text[:-2].split("\r\n")
        self.assertEqual(len(written), 2 * n + 5, text)
        self.assertEqual(written[n + 4], "Решение: ")
        # The file drops trailing zeros, so the two agree as numbers.
        self.assertEqual(numbers_in("\n".join(written[n + 5:])),
                         numbers_in("\n".join(lines[at + 1:at + 1 + n])))


class ReportFileFaultTest(SoundRun):
    def test_report_that_cannot_be_written_is_never_claimed(self):
        # Each way result.txt can fail gives its own line under a complete
        # screen, and the fault does not stick: a second solve says it again.
        cases = [
            ("a directory", lambda w: os.mkdir(os.path.join(w, "result.txt")), CANNOT_CREATE),
            ("a link into a missing directory",
             lambda w: os.symlink("missing/result.txt", os.path.join(w, "result.txt")),
             CANNOT_CREATE),
            ("a link to /dev/full",
             lambda w: os.symlink("/dev/full", os.path.join(w, "result.txt")), WRITE_ERROR),
        ]
        for what, prepare, line in cases:
            with self.subTest(result_txt=what):
                r = run(LOAD_AND_SOLVE + "4" "k", {"s": EXAMPLE}, prepare=prepare)
                self.assertEqual(r.screens[3], EXAMPLE_SCREEN + line + "\n")
                self.assertEqual(r.screens[5], EXAMPLE_SCREEN + line + "\n")
                self.assertEqual(r.screens[6], MENU)

    def test_fifo_as_report_does_not_hang(self):
        # Nobody reads the FIFO: opening it must not wait for a reader.
        r = run(LOAD_AND_SOLVE, {"s": EXAMPLE},
                prepare=lambda w: os.mkfifo(os.path.join(w, "result.txt")), timeout=2)
        self.assertEqual(r.screens[3], EXAMPLE_SCREEN + CANNOT_CREATE + "\n")


class DataFileFaultTest(SoundRun):
    def test_hundred_megabytes_of_digits_on_one_line(self):
        # The digits go to one element beyond the double range (the largest
        # double), or to the order: its digits accumulate in 32 bits that wrap
        # and only the low 16 bits are kept, so 1, then 100 MB of zeros, then 3
        # is 10^k + 3 with k >= 32, which is 3 modulo 2^32: the order is 3.
        megabyte = 1 << 20
        cases = [
            (b"2 ", b"7", b" 1 2 3 4 5",
             LARGEST + "      1.000000      2.000000\n"
             "      3.000000      4.000000      5.000000\n"),
            (b"1", b"0", b"3 10 1 1 12 2 10 1 13 2 2 10 14", EXAMPLE_ROWS),
        ]
        for head, digit, tail, rows in cases:
            with self.subTest(head=head, digit=digit):
                def write(workdir):
                    with open(os.path.join(workdir, "s"), "wb") as f:
                        f.write(head)
                        chunk = digit * megabyte
                        for _ in range(100):
                            f.write(chunk)
                        f.write(tail)
                r = run("1" "s\n" "k", prepare=write, timeout=TIMEOUT)
                self.assertEqual(r.screens[1], ASK + rows)

    def test_numbers_beyond_the_double_range_become_the_largest_double(self):
        digits = "7" * 10000
        cases = [
            (digits, LARGEST),
            ("-" + digits, "-1.797693e+308"),
            ("1" + "0" * 9999 + ".5", LARGEST),
            # An exponent past 32 bits must not wrap round to a small one.
            ("1e4294967296", LARGEST),
            ("1e4294967297", LARGEST),
            ("-1e99999999999999999999999", "-1.797693e+308"),
        ]
        for item, field in cases:
            with self.subTest(item=item[:20]):
                r = run("1" "s\n" "k", {"s": "1 " + item + " 2"})
                self.assertEqual(r.screens[1], ASK + field + "      2.000000\n")

    def test_numbers_whose_digits_leave_the_range_stay_finite(self):
        # Which double they give is open, but it is a finite one, the echo
        # keeps its shape and the solve stays sound.
        for item in ("0." + "3" * 10000, "0." + "0" * 10000 + "1", "1e-4294967296",
                     "1e-99999999999999999999999", "0." + "0" * 400 + "9" * 400):
            with self.subTest(item=item[:20]):
                r = run("1" "s\n" "k" "4" "k", {"s": "1 " + item + " 2"})
                self.assertNoInfinity(r)
                rows = r.screens[1][len(ASK):].splitlines()
                self.assertEqual(len(rows), 1)
                self.assertEqual(len(rows[0]), 28, rows)
                self.assertReportAsShown(r, r.screens[3], 1)

    def test_order_wraps_to_its_low_16_bits(self):
        # The order's digits accumulate in 32 bits that wrap, the sign comes
        # last, then the low 16 bits are taken as a signed number:
        # 2^32 + 2 -> 2; -65535 = -(2^16 - 1) -> 1; 65538 = 2^16 + 2 -> 2;
        # 0x10001 -> 1; 65536 -> 0, -1 and 32767 (n + 1 is no size) -> error 6.
        one = "      5.000000      6.000000\n"
        two = ("      5.000000      6.000000      7.000000\n"
               "      8.000000      9.000000     10.000000\n")
        cases = [("4294967298", two), ("-65535", one), ("65538", two), ("0x10001", one),
                 ("65536", "TMatrix ERROR: #6\n"), ("0", "TMatrix ERROR: #6\n"),
                 ("-1", "TMatrix ERROR: #6\n"), ("32767", "TMatrix ERROR: #6\n"),
                 ("3.5", None)]
        for order, rows in cases:
            with self.subTest(order=order):
                r = run("1" "s\n" "k", {"s": order + " 5 6 7 8 9 10 11 12 13 14 15 16"})
                if rows is None:  # 3, then .5 is the first element
                    self.assertEqual(r.screens[1], ASK + (
                        "      0.500000      5.000000      6.000000      7.000000\n"
                        "      8.000000      9.000000     10.000000     11.000000\n"
                        "     12.000000     13.000000     14.000000     15.000000\n"))
                else:
                    self.assertEqual(r.screens[1], ASK + rows)

    def test_order_70000_gives_a_4464_by_4465_system(self):
        # 70000 - 65536 = 4464. The file has three numbers; the echo still has
        # 4464 rows of 4465 fields (279 MB, so it goes to a file, not a pipe).
        with tempfile.TemporaryFile() as screen:
            run_raw(b"1" b"s\n" b"k", {"s": "70000 1 2 3"}, stdout=screen)
            screen.seek(0)
            screens = screen.read().split(CLEAR)
        self.assertEqual(len(screens), 4)
        self.assertEqual(screens[3].decode("cp866"), MENU)
        lines = screens[2].split(b"\n")
        self.assertEqual(lines[0].decode("cp866") + "\n", ASK)
        self.assertEqual(lines[-1], b"")
        rows = lines[1:-1]
        self.assertEqual(len(rows), 4464)
        self.assertTrue(rows[0].startswith(b"      1.000000      2.000000      3.000000"))
        self.assertEqual({len(row) for row in rows}, {4465 * 14})

    def test_truncated_file_at_every_byte(self):
        # Cut anywhere, the file still gives a 3 x 4 echo whose leading fields
        # are the numbers before the cut (a cut number reads as its first
        # digits), and the solve is sound whatever the rest holds.
        for cut in range(1, len(EXAMPLE)):
            text = EXAMPLE[:cut]
            with self.subTest(text=text):
                r = run("1" "s\n" "k" "4" "k", {"s": text})
                self.assertNoInfinity(r)
                fields = r.screens[1][len(ASK):].splitlines()
                self.assertEqual([len(row) for row in fields], [56] * 3)
                shown = numbers_in(" ".join(fields))
                given = numbers_in(text)[1:]
                self.assertEqual(shown[:len(given)], given)
                self.assertReportAsShown(r, r.screens[3], 3)

    def test_binary_garbage(self):
        # Without an order the loaded system stays; NUL bytes stop the reading
        # like any item that is not a number; after the last element they are
        # never read.
        rng = random.Random(866)
        noise = bytes(rng.randrange(256) for _ in range(65536))
        for content in (b"\x00" + noise, b"\x00" * 4096, b"\x1a3 1 1 1 1", b"\xff\xfe3"):
            with self.subTest(content=content[:8]):
                r = run("1" "good\n" "k" "1" "bad\n" "k" "4" "k",
                        {"good": "1 2 4", "bad": content})
                self.assertEqual(r.screens[3], ASK)
                self.assertIn(HEAD + "      2.000000      4.000000\n", r.screens[5])
                self.assertEqual(r.file("result.txt"), crlf(
                    HEAD + "             2             4\nПогрешность: 1e-07\n"
                    "Максимальное кол-во шагов: 10000\nРешение: \n             2\n"))
        r = run("1" "s\n" "k", {"s": EXAMPLE.encode() + b"\x00" + noise})
        self.assertEqual(r.screens[1], ASK + EXAMPLE_ROWS)
        r = run("1" "s\n" "k" "4" "k", {"s": b"2 1\x002 3 4 5 6"})
        self.assertNoInfinity(r)
        rows = r.screens[1][len(ASK):].splitlines()
        self.assertEqual([len(row) for row in rows], [42, 42])
        self.assertTrue(rows[0].startswith("      1.000000"))
        self.assertReportAsShown(r, r.screens[3], 2)

    def test_device_of_endless_nul_bytes_as_data_file(self):
        # /dev/zero never ends, but its first byte is no order.
        r = run("1" "/dev/zero\n" "k")
        self.assertEqual(r.screens[1], ASK)

    def test_fifo_as_data_file_does_not_hang(self):
        # Nobody writes to the FIFO: opening it must not wait for a writer.
        r = run("1" "f\n" "k", prepare=lambda w: os.mkfifo(os.path.join(w, "f")), timeout=2)
        self.assertEqual(r.screens[2], MENU)

    def test_random_number_soup(self):
        # Files of number-like noise after a fixed order: whatever is read,
        # the echo and the solve show finite numbers and a sound report.
        alphabet = b"0123456789000000+-..eE    \n\r\t\x00\x1a\xff,x"
        for seed in range(24):
            rng = random.Random(seed)
            content = b"3 " + bytes(rng.choice(alphabet) for _ in range(rng.randrange(10, 200)))
            with self.subTest(content=content):
                r = run("1" "s\n" "k" "4" "k", {"s": content})
                self.assertNoInfinity(r)
                self.assertEqual(len(r.screens[1][len(ASK):].splitlines()), 3)
                self.assertReportAsShown(r, r.screens[3], 3)

    def test_values_near_the_double_range_never_show_infinity(self):
        # A solve whose arithmetic would leave the double range either
        # shows a finite solution that it wrote, or stops without a report.
        systems = ["1  1e-300 1e300", "1  2 1.7976931348623157e308", "1  -1e308 1e308",
                   "1  2 1e200", "1  2 1e-200", "1  3 1e-320",
                   "2  1e300 1e300 1e300  1e300 1e300 1e300",
                   "2  1e300 -1e300 1e300  -1e300 1e300 1e300",
                   "2  1 0 1e308  0 1 1e308", "2  1 1e308 1  1e-308 1 1",
                   "2  1e-308 1 1  1 1e-308 1"]
        # Each once as it is and once with no tolerance and 50 steps, so
        # that the iteration goes on until it would leave the range.
        for system in systems:
            for settings in ("", "2" "0\n" "3" "50\n"):
                with self.subTest(system=system, settings=settings):
                    r = run(settings + "1" "s\n" "k" "4" "k", {"s": system})
                    self.assertNoInfinity(r)
                    solve_screen = r.screens[-2]
                    self.assertTrue(solve_screen.startswith(HEAD), solve_screen)
                    self.assertReportAsShown(r, solve_screen, int(system.split()[0]))


class KeysAndStreamsFaultTest(SoundRun):
    def test_typed_numbers_beyond_every_range(self):
        # The tolerance clamps to the largest double; the step limit's digits
        # wrap in 32 bits: 99999999999 = 23 * 2^32 + 1215752191, and
        # 10^100000 - 1 is -1 modulo 2^32 (10^100000 is a multiple of 2^32).
        nines = "9" * 100000
        r = run("2" "1e400\n" "2" "-" + nines + "\n" "2" "0." + "3" * 10000 + "\n" "2" "1\n"
                "3" "99999999999\n" "3" "-99999999999\n" "3" + nines + "\n" "3")
        self.assertNoInfinity(r)
        prompts = r.screens[1::2]
        self.assertEqual(prompts[1], "Введите погрешность вычислений (1.797693e+308): ")
        self.assertEqual(prompts[2], "Введите погрешность вычислений (-1.797693e+308): ")
        self.assertEqual(prompts[5:], [
            "Введите максимальное кол-во шагов (%s): " % v
            for v in ("1215752191", "-1215752191", "-1")])

    def test_closed_standard_descriptors(self):
        # A closed descriptor is like an empty input or a lost screen: the run
        # ends at once without keys, and with keys still writes its report.
        cases = [((0,), CLEAR + MENU.encode("cp866"), None),
                 ((1,), b"", EXAMPLE_REPORT),
                 ((2,), None, EXAMPLE_REPORT),
                 ((1, 2), b"", EXAMPLE_REPORT),
                 ((0, 1, 2), b"", None)]
        for fds, shown, report in cases:
            with self.subTest(closed=fds):
                def close(fds=fds):
                    for fd in fds:
                        os.close(fd)
                out, workdir = run_raw(LOAD_AND_SOLVE.encode(), {"s": EXAMPLE}, preexec=close)
                r = Run(out, workdir)
                if shown is not None:
                    self.assertEqual(out, shown)
                else:
                    self.assertEqual(r.screens[3], EXAMPLE_SCREEN)
                self.assertEqual(r.file("result.txt"), report)

    @unittest.skipIf(EMULATOR, "the emulator sets the program's stack itself")
    def test_small_stack_limit(self):
        # The start-up stack reserve stays within the limit: the order-3000
        # job needs about 200 KiB of stack (two 64 KiB stream buffers on the
        # report's path), and gets 256.
        system = "3000\n" + "".join("0 " * i + "2 " + "0 " * (2999 - i) + "4\n"
                                      for i in range(3000))
        for kib in (256, 512):
            with self.subTest(stack_kib=kib):
                def limit():
                    resource.setrlimit(resource.RLIMIT_STACK, (kib << 10, kib << 10))
                r = run_raw(b"1s\nk4k\x1b", {"s": EXAMPLE}, preexec=limit)
                self.assertEqual(Run(r[0], r[1]).screens[3], EXAMPLE_SCREEN)
        def limit():
            resource.setrlimit(resource.RLIMIT_STACK, (256 << 10, 256 << 10))
        out, workdir = run_raw(b"1s\nk4k\x1b", {"s": system}, preexec=limit)
        with open(os.path.join(workdir, "result.txt"), "rb") as f:
            self.assertEqual(f.read().count(b"\r\n"), 2 * 3000 + 5)

    def test_screen_that_cannot_be_written(self):
        # Every console write fails (a full device); the job is still done.
        with open("/dev/full", "wb") as full:
            _, workdir = run_raw(LOAD_AND_SOLVE.encode(), {"s": EXAMPLE}, stdout=full)
        with open(os.path.join(workdir, "result.txt"), "rb") as f:
            self.assertEqual(f.read(), EXAMPLE_REPORT)

    def test_end_of_input_anywhere(self):
        # Keys cut at every point end the run at once (the cut is Esc),
        # without inf or nan and with a sound report if a solve was reached.
        keys = "1" "s\n" "k" "2" "0.5\n" "3" "7\n" "4" "k" "\x1b"
        for cut in range(len(keys)):
            with self.subTest(keys=keys[:cut]):
                r = run(keys[:cut], {"s": EXAMPLE}, timeout=5)
                self.assertNoInfinity(r)
                last = r.screens[-1]
                self.assertTrue(last == MENU or last.startswith((HEAD, "Введите")), last)
                if cut >= keys.index("4") + 1:
                    self.assertReportAsShown(r, r.screens[7], 3)
                else:
                    self.assertIsNone(r.file("result.txt"))


BIG_ORDER = 400  # an echo of 400 rows of 5614 characters: far more than a pty buffers


class NonBlockingStreamTest(unittest.TestCase):
    """Standard streams another program left non-blocking: the program
    waits for them and goes on, and leaves their flags as they were."""

    def start(self, stdin, stdout, files):
        workdir = tempfile.mkdtemp(prefix="fullrel3-nonblocking-")
        atexit.register(shutil.rmtree, workdir, True)
        for name, content in files.items():
            with open(os.path.join(workdir, name), "w") as f:
                f.write(content)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C"}
        return subprocess.Popen(command(), stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                cwd=workdir, env=env), workdir

    @staticmethod
    def flags(pid, fd):
        """The flags of the program's descriptor `fd`, as the system shows them."""
        with open("/proc/%d/fdinfo/%d" % (pid, fd)) as f:
            for line in f:
                if line.startswith("flags:"):
                    return int(line.split()[1], 8)
        raise AssertionError("no flags for descriptor %d" % fd)

    @staticmethod
    def non_blocking(fd):
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)

    def test_keys_that_come_slowly_on_a_non_blocking_pipe(self):
        r, w = os.pipe()
        self.non_blocking(r)
        proc, workdir = self.start(r, subprocess.PIPE, {"s": EXAMPLE})
        os.close(r)
        for keys in (b"1", b"s", b"\n", b"k", b"4", b"k", b"\x1b"):
            time.sleep(0.05)
            if keys == b"\x1b":
                self.assertTrue(self.flags(proc.pid, 0) & os.O_NONBLOCK)
            os.write(w, keys)
        os.close(w)
        out, _ = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        screens = Run(out, workdir).screens
        self.assertEqual(screens[1], ASK + EXAMPLE_ROWS)
        self.assertEqual(screens[3], EXAMPLE_SCREEN)
        self.assertEqual(len(screens), 5)

    def test_output_beyond_the_pipe_buffer_on_a_non_blocking_pipe(self):
        # Order 100: the echo alone is 141 KB, more than a pipe holds; the
        # reader starts late. Everything arrives, as on a blocking pipe.
        n = 100
        system = "%d\n" % n + "".join("0 " * i + "2 " + "0 " * (n - 1 - i) + "4\n"
                                        for i in range(n))
        expected = run("1" "s\n" "k" "4" "k", {"s": system}).stdout
        r, w = os.pipe()
        self.non_blocking(w)
        proc, _ = self.start(subprocess.PIPE, w, {"s": system})
        os.close(w)
        proc.stdin.write(b"1s\nk4k\x1b")
        proc.stdin.close()
        time.sleep(0.3)
        self.assertTrue(self.flags(proc.pid, 1) & os.O_NONBLOCK)
        got = b""
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            got += chunk
        os.close(r)
        self.assertEqual(proc.wait(TIMEOUT), 0)
        self.assertEqual(got, expected)


class Tty:
    """The program on a pseudo-terminal of its own, in a session on it as a
    login shell would start it, with a big system in its directory."""

    def __init__(self, ignore_hangup=False):
        self.workdir = tempfile.mkdtemp(prefix="fullrel3-fault-tty-")
        atexit.register(shutil.rmtree, self.workdir, True)
        with open(os.path.join(self.workdir, "big"), "w") as f:
            f.write("%d\n" % BIG_ORDER + "1 " * (BIG_ORDER * (BIG_ORDER + 1)))
        self.master, self.slave = os.openpty()
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""

        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if ignore_hangup:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C"}
        self.proc = subprocess.Popen(command(), stdin=self.slave,
                                     stdout=self.slave, stderr=self.slave, cwd=self.workdir,
                                     env=env, preexec_fn=session)

    def close_master(self):
        os.close(self.master)
        self.master = None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(TIMEOUT)
        if self.master is not None:
            self.close_master()
        os.close(self.slave)

    def modes(self):
        return termios.tcgetattr(self.slave)

    def raw(self):
        return not self.modes()[3] & termios.ICANON

    def read_until(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %s; output %r"
                                     % (what, self.output[-300:]))
            ready, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if ready:
                self.output += os.read(self.master, 65536)

    def start_long_echo(self):
        """Loads the big system and returns once its echo is well under way;
        from then on nobody reads, so the program stays in mid-echo."""
        self.read_until(self.raw, "the menu key read")
        os.write(self.master, b"1")
        self.read_until(lambda: b"\n" in self.output.split(CLEAR)[-1] and not self.raw(),
                        "the name prompt")
        os.write(self.master, b"big\r")
        self.read_until(lambda: self.output.count(b"1.000000") > 5000, "the echo")

    def wait_for_end(self):
        """How the program ended (an exit status or minus a signal), reading
        its output meanwhile if the terminal is still there."""
        deadline = time.monotonic() + TIMEOUT
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end")
            if self.master is None:
                time.sleep(0.01)
                continue
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    os.read(self.master, 65536)
                except OSError:
                    time.sleep(0.01)
        return self.proc.returncode


class TerminalFaultTest(unittest.TestCase):
    def start(self, **kwargs):
        tty = Tty(**kwargs)
        self.addCleanup(tty.close)
        return tty

    def test_signal_in_mid_echo_ends_the_run_and_keeps_the_modes(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                tty = self.start()
                tty.start_long_echo()
                self.assertIsNone(tty.proc.poll())
                self.assertLess(tty.output.count(b"1.000000"), BIG_ORDER * (BIG_ORDER + 1))
                tty.proc.send_signal(sig)
                self.assertEqual(tty.wait_for_end(), -sig)
                self.assertEqual(tty.modes(), tty.modes_before)

    def test_terminal_lost_in_mid_echo(self):
        # The terminal goes away (its master side closes): the hangup signal
        # ends the run; with that signal ignored, the program meets a screen
        # it cannot write and the end of its input, and ends by itself.
        for ignore in (False, True):
            with self.subTest(hangup_ignored=ignore):
                tty = self.start(ignore_hangup=ignore)
                tty.start_long_echo()
                self.assertIsNone(tty.proc.poll())
                tty.close_master()
                self.assertEqual(tty.wait_for_end(), 0 if ignore else -signal.SIGHUP)


if __name__ == "__main__":
    unittest.main()
