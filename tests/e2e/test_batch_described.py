"""The batch command line, `fullrel3 [OPTIONS] FILE`, checked from the outside
against the menu session of the same program.

What is checked:
- each exit status and its message: 0 (tolerance met), 1 (step limit),
  2 (usage: one line naming the option, then "Try 'fullrel3 --help'."),
  3 (zero diagonal, divergence, memory refused; the report not touched),
  4 (data file unreadable or not a system), 5 (report not created or written,
  the solution still shown);
- each refused option value as a table, and the GNU forms (--name=value,
  --name value, short forms, --) giving the same run;
- the strict data file: the order, each item that is not a number with its
  FILE:LINE:COLUMN message, a short file, Ctrl+Z and trailing text, the UTF-8
  byte-order mark skipped in the menu and the batch alike;
- '-' reading standard input, and standard input left unread otherwise;
- the default output byte for byte the menu's solve screen (examples, random
  systems of order 1 to 300, both locales), --quiet its tail;
- --json: parsed by json; its keys, status values, 'row', no solution when
  there is none, every solution value the double the menu shows to six
  places (formatted here by the number form's own steps), shortest
  round-trip digits; the same bits for every --threads;
- --monitor (k + 1 lines when the tolerance ended it after k counted steps, k
  when the limit did; "step N residual R") and --history (CSV) against the
  menu's step count;
- --report into another folder, over a symlink, --no-report, a FILE path of
  300 characters, the report byte for byte the menu's;
- SIGINT, SIGTERM, SIGHUP: the signal's status and no report.
"""

import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from fractions import Fraction

from harness import (CLEAR, EMULATOR, EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, MENU, PROGRAM,
                     Batch, command, crlf, run, scratch_folder)

TIMEOUT = 60 * (4 if EMULATOR else 1)
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
TRY = b"Try 'fullrel3 --help'.\n"
STEPS_LINE = "Число шагов: "
NOT_REACHED = "Заданная точность не достигнута"
OUT_OF_MEMORY = "Недостаточно памяти"
CANNOT_CREATE = 'Не могу создать файл "result.txt"'
BOM = b"\xef\xbb\xbf"


def sanitized():
    with open(PROGRAM, "rb") as f:
        return b"__asan_init" in f.read()


# An address-space cap holds the program alone only when it runs natively and
# without the sanitizer's shadow memory.
CAP_HOLDS = not EMULATOR and not sanitized()


def example(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def environment(locale="C"):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": locale}
    if locale == "C":
        env["LC_ALL"] = "C"
    return env


def batch(*args, files=None, stdin=b"", prepare=None, preexec=None, locale="C", workdir=None):
    """Runs the program with `args` in a fresh folder holding `files`; `stdin`
    is bytes (a pipe) or an open file object."""
    if workdir is None:
        workdir = scratch_folder(files, prepare)
    kwargs = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    proc = subprocess.run([*command(), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          cwd=workdir, env=environment(locale), timeout=TIMEOUT,
                          preexec_fn=preexec, **kwargs)
    return Batch(proc, workdir)


def menu_keys(tolerance=None, max_steps=None):
    keys = ""
    if tolerance is not None:
        keys += "2" + tolerance + "\n"
    if max_steps is not None:
        keys += "3" + max_steps + "\n"
    return keys + "1" "s\n" "k" "4" "k"


class Menu:
    """The menu session on the same system and settings: the solve screen
    (between the clear of key 4 and its key wait) and the report it wrote."""

    def __init__(self, system, tolerance=None, max_steps=None, locale="C"):
        keys = menu_keys(tolerance, max_steps)
        if locale == "C":
            r = run(keys, {"s": system})
            assert r.screens[-1] == MENU
            self.screen = r.screens[-2].encode("cp866")
            self.report = r.file("result.txt")
        else:
            r = run(keys, {"s": system}, env={"LANG": locale, "LC_ALL": ""})
            self.screen = r.stdout.split(CLEAR)[-2]
            self.report = r.file("result.txt")
        text = self.screen.decode("cp866" if locale == "C" else "utf-8")
        self.lines = text.splitlines()
        counts = [line for line in self.lines if line.startswith(STEPS_LINE)]
        self.steps = int(counts[0][len(STEPS_LINE):]) if counts else None
        at = self.lines.index("Решение: ") if "Решение: " in self.lines else None
        self.solution = None if at is None else [s.strip() for s in self.lines[at + 1:]
                                                 if s.startswith(" ")]


# The console number form (six places, the point always shown), step by step
# in extended arithmetic (64-bit significand, round to nearest even), so
# that a double can be held against the six places the screen shows.
def extended(q):
    if q == 0:
        return Fraction(0)
    sign = -1 if q < 0 else 1
    m = abs(q)
    shift = 63 - (m.numerator.bit_length() - m.denominator.bit_length())
    while m * Fraction(2) ** shift >= 2 ** 64:
        shift -= 1
    while m * Fraction(2) ** shift < 2 ** 63:
        shift += 1
    scaled = m * Fraction(2) ** shift
    whole = scaled.numerator // scaled.denominator
    rest = scaled - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2):
        whole += 1
    return sign * whole / Fraction(2) ** shift


def console_form(x):
    places = 6
    prefix = "-" if x < 0 else ""
    v = abs(Fraction(x))
    e = 0
    if v != 0:
        b = v.numerator.bit_length() - v.denominator.bit_length()
        if Fraction(2) ** b > v:
            b -= 1
        e = int(2466 * b / 8192)
        if e != 0:
            t, s, c = Fraction(1), Fraction(10), abs(e)
            while c > 0:
                if c % 2 == 0:
                    s, c = extended(s * s), c // 2
                else:
                    t, c = extended(t * s), c - 1
            v = extended(v / t) if e > 0 else extended(v * t)
        if v < 1:
            v, e = extended(v * 10), e - 1
    positional = -4 <= e <= places
    k = e + places if positional else places
    if v != 0:
        v = extended(v + Fraction(float(Fraction(1, 2 * 10 ** k))))
        if v >= 10:
            v, e = extended(v / 10), e + 1

    def digit():
        nonlocal v
        d = v.numerator // v.denominator
        v = extended(extended(v - d) * 10)
        return str(d)

    n = e + 1 if positional else 1
    text = "".join(digit() for _ in range(n)) if n > 0 else "0"
    text += "."
    for _ in range(places):
        if n < 0:
            text += "0"
            n += 1
        else:
            text += digit()
    if not positional:
        text += "e" + ("-" if e < 0 else "+") + "%02d" % abs(e)
    return prefix + text


def significant(text):
    """The significant digits of a number's text, for comparing shortest
    round-trip forms whatever their notation."""
    mantissa = re.split("[eE]", text.lstrip("+-"))[0].replace(".", "")
    return mantissa.strip("0") or "0"


def dominant_system(n, seed, dominant=True):
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        row = [rng.uniform(-1, 1) for _ in range(n + 1)]
        if dominant:
            row[i] = (n + rng.random()) * rng.choice((1, -1))
        else:
            row[i] = rng.uniform(0.01, 0.1)
        rows.append(" ".join(repr(v) for v in row))
    return ("%d\n" % n + "\n".join(rows) + "\n").encode()


def order_of(system):
    return int(system.lstrip(BOM).split()[0])


class ExitStatusTest(unittest.TestCase):
    def test_tolerance_met_is_status_0(self):
        r = batch("s", files={"s": EXAMPLE})
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertEqual(r.text, EXAMPLE_SCREEN)
        self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))

    def test_step_limit_is_status_1_with_the_report_written(self):
        menu = Menu(example("one.txt"), max_steps="1")
        r = batch("-n", "1", "s", files={"s": example("one.txt")})
        self.assertEqual(r.status, 1)
        self.assertIn(NOT_REACHED, r.text.splitlines())
        self.assertEqual(r.stdout, menu.screen)
        self.assertEqual(r.file("result.txt"), menu.report)

    def test_no_solution_is_status_3_and_the_report_is_not_touched(self):
        old = b"an older report\r\n"
        for name, failure in (("zero_diagonal.txt", "Нулевой диагональный элемент в строке 2"),
                              ("diverges.txt", "Итерационный процесс расходится")):
            with self.subTest(name=name):
                menu = Menu(example(name))
                r = batch("s", files={"s": example(name), "result.txt": old})
                self.assertEqual(r.status, 3)
                self.assertEqual(r.stdout, menu.screen)
                self.assertEqual(r.text.splitlines()[-1], failure)
                self.assertEqual(r.file("result.txt"), old)

    def test_usage_error_is_status_2(self):
        r = batch("--no-such-option", "s", files={"s": EXAMPLE})
        self.assertEqual((r.status, r.stdout), (2, b""))
        lines = r.stderr.splitlines(keepends=True)
        self.assertEqual(len(lines), 2, r.stderr)
        first, second = lines
        self.assertTrue(first.startswith(b"fullrel3: ") and b"--no-such-option" in first, first)
        self.assertEqual(second, TRY)
        self.assertIsNone(r.file("result.txt"))

    def test_unreadable_data_file_is_status_4(self):
        r = batch("missing.txt")
        self.assertEqual((r.status, r.stdout), (4, b""))
        self.assertEqual(r.stderr, b"fullrel3: missing.txt: No such file or directory\n")
        self.assertIsNone(r.file("result.txt"))
        r = batch("folder", prepare=lambda w: os.mkdir(os.path.join(w, "folder")))
        self.assertEqual((r.status, r.stdout), (4, b""))
        self.assertEqual(r.stderr, b"fullrel3: folder: Is a directory\n")

    def assertReportRefused(self, r, path, reason, shown=""):
        """Status 5: one line naming the report and the system's reason, and
        what was printed: nothing for a report that cannot be created (it is
        refused before the load), the solve in full for one that fails as it
        is written."""
        self.assertEqual(r.status, 5)
        self.assertEqual(r.text, shown)
        self.assertRegex(r.stderr.decode("cp866"),
                         r"^fullrel3: %s: [^\n]*%s\n$" % (re.escape(path), reason))

    def test_report_not_created_is_status_5_before_the_load(self):
        # result.txt a folder: the menu shows the cannot-create line below the
        # solution; the batch run says why on stderr before it loads.
        def folder(w):
            os.mkdir(os.path.join(w, "result.txt"))
        menu = run(menu_keys(), {"s": EXAMPLE}, prepare=folder)
        self.assertEqual(menu.screens[-2], EXAMPLE_SCREEN + CANNOT_CREATE + "\n")
        r = batch("s", files={"s": EXAMPLE}, prepare=folder)
        self.assertReportRefused(r, "result.txt", "Is a directory")
        r = batch("--report=nowhere/r.txt", "s", files={"s": EXAMPLE})
        self.assertReportRefused(r, "nowhere/r.txt", "No such file or directory")
        self.assertFalse(os.path.exists(os.path.join(r.workdir, "nowhere")))

    def test_report_not_written_is_status_5_and_the_old_one_stays(self):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
        old = b"old report line\r\n" * 4
        r = batch("s", files={"s": EXAMPLE, "result.txt": old}, preexec=limit)
        self.assertReportRefused(r, "result.txt", "File too large", EXAMPLE_SCREEN)
        self.assertEqual(r.file("result.txt"), old)
        self.assertEqual(sorted(os.listdir(r.workdir)), ["result.txt", "s"])

    def test_read_only_report_is_status_5(self):
        if os.geteuid() == 0:
            user = self.nobody()
        else:
            user = None
        old = b"read-only report\r\n"

        def prepare(w):
            os.chmod(os.path.join(w, "result.txt"), 0o444)
            os.chmod(w, 0o777)
        r = batch("s", files={"s": EXAMPLE, "result.txt": old}, prepare=prepare, preexec=user)
        self.assertReportRefused(r, "result.txt", "Permission denied")
        self.assertEqual(r.file("result.txt"), old)

    def nobody(self):
        """Runs the program as nobody (root may write any file)."""
        import pwd
        try:
            who = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("running as root and there is no user nobody")
        path = os.path.abspath(PROGRAM)
        while path != os.path.dirname(path):
            path = os.path.dirname(path)
            if not os.stat(path).st_mode & stat.S_IXOTH:
                self.skipTest("running as root from %s, which nobody may not enter" % path)

        def become():
            os.setgid(who.pw_gid)
            os.setgroups([])
            os.setuid(who.pw_uid)
        return become

    @unittest.skipIf(EMULATOR, "under qemu-user the cap falls on the emulator's own mappings")
    def test_memory_refused_for_the_system_is_status_3(self):
        if sanitized():
            self.skipTest("the sanitizer's shadow memory needs an uncapped address space")
        status, out, err, workdir = self.capped()
        self.assertEqual(status, 3)
        self.assertIn(OUT_OF_MEMORY, (out + err).decode("cp866"))
        self.assertEqual(os.listdir(workdir), [])
        status, out, err, workdir = self.capped("--json")
        self.assertEqual(status, 3)
        report = json.loads(out.decode("utf-8"))
        self.assertEqual((report["status"], report["order"]), ("out-of-memory", 32766))
        self.assertNotIn("solution", report)
        self.assertEqual(os.listdir(workdir), [])

    def capped(self, *args):
        """Order 32766 (8.6 GB) through a pipe that never ends, the address
        space capped at 1 GB: the refusal must come from the memory, whatever
        the program reads first."""
        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        workdir = scratch_folder()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([*command(), "--threads=1", *args, "-"],
                                    stdin=subprocess.PIPE, stdout=out, stderr=err, cwd=workdir,
                                    env=environment(), preexec_fn=cap)
            stop = threading.Event()

            def feed():
                try:
                    proc.stdin.write(b"32766\n")
                    chunk = b"1 " * 65536
                    while not stop.is_set():
                        proc.stdin.write(chunk)
                except (BrokenPipeError, OSError, ValueError):
                    pass
            feeder = threading.Thread(target=feed, daemon=True)
            feeder.start()
            try:
                proc.wait(TIMEOUT)
            finally:
                stop.set()
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                feeder.join(TIMEOUT)
                try:
                    proc.stdin.close()
                except OSError:
                    pass
            out.seek(0)
            err.seek(0)
            return proc.returncode, out.read(), err.read(), workdir


class OptionValueTest(unittest.TestCase):
    REFUSED = [
        ("--max-steps", "-n", "1e3"), ("--max-steps", "-n", "1.5"), ("--max-steps", "-n", "10x"),
        ("--max-steps", "-n", "-5"), ("--max-steps", "-n", "2147483648"),
        ("--max-steps", "-n", ""), ("--max-steps", "-n", " 5"),
        ("--tolerance", "-t", "1,5"), ("--tolerance", "-t", "-1"), ("--tolerance", "-t", "1e400"),
        ("--tolerance", "-t", "inf"), ("--tolerance", "-t", "nan"), ("--tolerance", "-t", ""),
        ("--tolerance", "-t", "1e-7x"), ("--threads", None, "x"), ("--threads", None, "-1"),
    ]

    def assertUsageError(self, r, *named):
        self.assertEqual(r.status, 2, r.stderr)
        self.assertEqual(r.stdout, b"")
        lines = r.stderr.splitlines(keepends=True)
        self.assertEqual(len(lines), 2, r.stderr)
        self.assertTrue(lines[0].startswith(b"fullrel3: "), lines[0])
        for name in named:
            self.assertIn(name.encode(), lines[0])
        self.assertEqual(lines[1], TRY)
        self.assertEqual(sorted(os.listdir(r.workdir)), ["s"])

    def test_refused_values(self):
        for name, short, value in self.REFUSED:
            forms = [[name + "=" + value], [name, value]] + ([[short, value]] if short else [])
            for form in forms:
                with self.subTest(args=form):
                    r = batch(*form, "s", files={"s": EXAMPLE})
                    self.assertUsageError(r, *([value.strip()] if value.strip() else []))

    def test_refused_options(self):
        for args in (["--foo"], ["-x"], ["--tolerance"], ["--quiet=1"], ["--json=yes"],
                     ["--no-report=x"], ["s", "s"], []):
            with self.subTest(args=args):
                if not args:  # options but no FILE
                    r = batch("-q", files={"s": EXAMPLE})
                else:
                    r = batch(*args, *(["s"] if args[-1] != "s" else []), files={"s": EXAMPLE})
                self.assertUsageError(r)

    def test_accepted_values_reach_the_solve(self):
        # The JSON echoes the settings the solve used.
        for args, tolerance, max_steps in (
                (["-t", "0"], 0.0, 10000), (["--tolerance=1e-7"], 1e-07, 10000),
                (["-t", "0.001"], 0.001, 10000), (["-t", ".5"], 0.5, 10000),
                (["-n", "0"], 1e-07, 0), (["--max-steps=2147483647"], 1e-07, 2147483647),
                (["-n", "12"], 1e-07, 12)):
            with self.subTest(args=args):
                r = batch("--json", "--no-report", *args, "s", files={"s": EXAMPLE})
                self.assertIn(r.status, (0, 1), r.stderr)
                report = json.loads(r.stdout.decode("utf-8"))
                self.assertEqual((report["tolerance"], report["max_steps"]),
                                 (tolerance, max_steps))

    def test_gnu_forms_give_the_same_run(self):
        menu = Menu(EXAMPLE, tolerance="0.001", max_steps="5")
        for args in (["-t", "0.001", "-n", "5", "s"],
                     ["--tolerance=0.001", "--max-steps=5", "s"],
                     ["--tolerance", "0.001", "--max-steps", "5", "s"],
                     ["--max-steps", "5", "-t", "0.001", "--", "s"]):
            with self.subTest(args=args):
                r = batch(*args, files={"s": EXAMPLE})
                self.assertEqual(r.status, 0 if menu.steps < 5 else 1)
                self.assertEqual(r.stdout, menu.screen)
                self.assertEqual(r.file("result.txt"), menu.report)

    def test_double_dash_ends_the_options(self):
        expected = batch("-q", "s", files={"s": EXAMPLE})
        for name in ("-n", "--json", "-"):
            with self.subTest(name=name):
                r = batch("-q", "--", name, files={name: EXAMPLE}) if name != "-" else \
                    batch("-q", "--", "-", stdin=EXAMPLE.encode())
                self.assertEqual((r.status, r.stdout), (0, expected.stdout))

    def test_help_has_the_batch_section_and_version_stays(self):
        p = batch("--help")
        self.assertEqual((p.status, p.stderr), (0, b""))
        text = p.stdout.decode("ascii")
        for needle in ("FILE", "--tolerance", "--max-steps", "--report", "--no-report",
                       "--quiet", "--json", "--monitor", "--history", "--threads", "Esc"):
            self.assertIn(needle, text)
        for short in ("-t", "-n", "-o", "-q", "-h"):
            self.assertRegex(text, r"(^|[\s,])%s\b" % short)
        p = batch("--version")
        self.assertEqual(p.status, 0)
        self.assertRegex(p.stdout, rb"^fullrel3 \d+\.\d+\.\d+\n$")


class DataFileTest(unittest.TestCase):
    def assertRefused(self, r, message=None, pattern=None):
        self.assertEqual((r.status, r.stdout), (4, b""), r.stderr)
        lines = r.stderr.decode("cp866").splitlines(keepends=True)
        self.assertEqual(len(lines), 1, r.stderr)
        if message is not None:
            self.assertEqual(lines[0], message + "\n")
        if pattern is not None:
            self.assertRegex(lines[0], pattern)
        self.assertNotIn("result.txt", os.listdir(r.workdir))

    def test_order_that_is_not_1_to_32766(self):
        for content in (b"", b"  \n\t\n", b"0\n", b"-1 2 4", b"32767\n1 2", b"70000\n1 2",
                        b"3.5 1 2 3", b"x 1 2", b"1e1 2 4", b"0x 2 4", b"1,5 2 4",
                        b" " + BOM + b"1 2 4", b"\x1a1 2 4"):
            with self.subTest(content=content):
                self.assertRefused(batch("sys.txt", files={"sys.txt": content}),
                                   pattern=r"^fullrel3: sys\.txt:")

    def test_orders_in_the_integer_form_are_read(self):
        for order in ("0x3", "+2"):
            with self.subTest(order=order):
                n = int(order, 0)
                r = batch("-q", "sys.txt", files={"sys.txt": dominant_system(n, 5).replace(
                    b"%d\n" % n, order.encode() + b"\n", 1)})
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.stdout, batch("-q", "sys.txt", files={
                    "sys.txt": dominant_system(n, 5)}).stdout)

    def test_item_that_is_not_a_number_names_its_line_and_column(self):
        for content, message in (
                (b"2\n4 1 5\n1     1,5 6\n",
                 "sys.txt:3:7: '1,5' is not a number (element 2 of row 2)"),
                (b"2\r\n4 1 5\r\n1     1,5 6\r\n",
                 "sys.txt:3:7: '1,5' is not a number (element 2 of row 2)"),
                (b"1\nabc 4\n", "sys.txt:2:1: 'abc' is not a number (element 1 of row 1)"),
                (b"2 4 1 5 0x1A 2 6", "sys.txt:1:9: '0x1A' is not a number (element 1 of row 2)"),
                (b"2\n1 1e 3\n1 2 3\n", "sys.txt:2:3: '1e' is not a number (element 2 of row 1)"),
                (b"2\n\n\n    1.5.3 1 3\n1 2 3\n",
                 "sys.txt:4:5: '1.5.3' is not a number (element 1 of row 1)"),
                (b"2\n3 1 4\n- 3 4\n", "sys.txt:3:1: '-' is not a number (element 1 of row 2)"),
                (b"2\n3 1 4\n2 .e1 4\n",
                 "sys.txt:3:3: '.e1' is not a number (element 2 of row 2)")):
            with self.subTest(content=content):
                self.assertRefused(batch("sys.txt", files={"sys.txt": content}),
                                   "fullrel3: " + message)

    def test_short_file_says_how_many_elements_were_found(self):
        for content in (b"2\n1 2 3\n4 5", b"2\n1 2 3\n4 5\x1a 6\n", b"2\n1 2 3\n4 5\n\n  "):
            with self.subTest(content=content):
                self.assertRefused(batch("sys.txt", files={"sys.txt": content}),
                                   pattern=r"^fullrel3: sys\.txt:.*\b5\b.*\b6\b")

    def test_what_the_menu_would_misread_is_refused(self):
        # Data after the last element, an octal order, a value the menu
        # would make the largest double or 0: the report stays as it was.
        for content, message in (
                (EXAMPLE.encode() + b"garbage 1,5 x",
                 "s:5:1: 'garbage' follows the last element: an order of 3 takes 12 elements"),
                (b"010\n" + EXAMPLE.encode()[2:],
                 "s:1:1: '010' is not an integer order from 1 to 32766: "
                 "a leading zero makes it octal"),
                (b"1\n1e400 2\n", "s:2:1: '1e400' is beyond the range of a double "
                 "(element 1 of row 1)"),
                (b"1\n2 1e-400\n", "s:2:3: '1e-400' is too small for a double: "
                 "it would be read as 0 (element 2 of row 1)")):
            with self.subTest(content=content):
                r = batch("s", files={"s": content, "result.txt": b"old"})
                self.assertEqual((r.status, r.stdout), (4, b""))
                self.assertEqual(r.stderr.decode(), "fullrel3: %s\n" % message)
                self.assertEqual(r.file("result.txt"), b"old")

    def test_a_file_too_short_for_its_order_is_refused_before_its_matrix_is_made(self):
        # 32766 would take 8.6 GB; under a 1 GB address space the file is
        # still a bad file (4), not a lack of memory (3), from a file or a pipe.
        # Where the cap cannot hold the program alone, the run is uncapped.
        def cap():
            if CAP_HOLDS:
                resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        for args, stdin in ((["s"], b""), (["-"], b"32766\n1 2\n")):
            with self.subTest(args=args):
                r = batch("-q", *args, files={"s": b"32766\n1 2\n"}, stdin=stdin, preexec=cap)
                self.assertEqual(r.status, 4, r.stderr)
                self.assertTrue(r.stderr.endswith(
                    b": the file ends after 2 of the 1073643522 elements\n"), r.stderr)

    def test_carriage_returns_alone_or_before_line_feeds(self):
        # A lone CR separates items; lines are counted by their line feeds.
        plain = batch("s", files={"s": EXAMPLE})
        for content in (EXAMPLE.replace("\n", "\r"), EXAMPLE.replace("\n", "\r\n")):
            with self.subTest(content=content):
                r = batch("s", files={"s": content})
                self.assertEqual((r.status, r.stdout), (0, plain.stdout))
        r = batch("s", files={"s": "1\r2\r0,5\r\n"})
        self.assertEqual(r.stderr, b"fullrel3: s:1:5: '0,5' is not a number "
                         b"(element 2 of row 1)\n")

    def test_text_after_ctrl_z_is_ignored(self):
        plain = batch("s", files={"s": EXAMPLE})
        for content in (EXAMPLE.encode() + b"\x1a" + b"\xff" * 10,
                        EXAMPLE.encode().rstrip() + b"\x1a 17 1,5"):
            with self.subTest(content=content):
                r = batch("s", files={"s": content})
                self.assertEqual((r.status, r.stdout, r.stderr), (0, plain.stdout, b""))
                self.assertEqual(r.file("result.txt"), plain.file("result.txt"))

    def test_byte_order_mark_is_skipped_by_the_menu_and_the_batch(self):
        for system in (EXAMPLE.encode(), example("slow.txt")):
            with self.subTest(system=system[:10]):
                plain = Menu(system)
                marked = Menu(BOM + system)
                self.assertEqual(marked.screen, plain.screen)
                self.assertEqual(marked.report, plain.report)
                load = run("1" "s\n" "k", {"s": BOM + system})
                self.assertEqual(load.screens[1], run("1" "s\n" "k", {"s": system}).screens[1])
                r = batch("s", files={"s": BOM + system})
                self.assertEqual((r.status, r.stdout), (0, plain.screen))
                r = batch("-", stdin=BOM + system)
                self.assertEqual((r.status, r.stdout), (0, plain.screen))

    def test_long_path_in_another_folder(self):
        # A FILE path of 300 characters, and a report beside it.
        workdir = scratch_folder()
        other = tempfile.mkdtemp(prefix="fullrel3-other-")
        self.addCleanup(shutil.rmtree, other, True)
        folder = other
        while len(folder) < 300 - 60:
            folder = os.path.join(folder, "d" * 40)
        path = os.path.join(folder, "s" * (300 - len(folder) - 1))
        self.assertEqual(len(path), 300)
        os.makedirs(folder)
        with open(path, "w") as f:
            f.write(EXAMPLE)
        report = path + ".out"
        r = batch("--report", report, path, workdir=workdir)
        self.assertEqual((r.status, r.text, r.stderr), (0, EXAMPLE_SCREEN, b""))
        with open(report, "rb") as f:
            self.assertEqual(f.read(), crlf(EXAMPLE_REPORT))
        self.assertEqual(os.listdir(workdir), [])


class InputTest(unittest.TestCase):
    def test_dash_reads_the_system_from_a_pipe(self):
        r = batch("-", stdin=EXAMPLE.encode())
        self.assertEqual((r.status, r.text, r.stderr), (0, EXAMPLE_SCREEN, b""))
        self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))
        r = batch("-q", "-", stdin=b"2\n1 2 3\n4 5")
        self.assertEqual((r.status, r.stdout), (4, b""))

    def test_standard_input_is_not_read_unless_file_is_dash(self):
        # Standard input is a file whose offset the program would move by
        # reading; then a pipe that never ends, which would hold it forever.
        with tempfile.TemporaryFile() as keys:
            keys.write(b"1s\nk4k\x1b" + EXAMPLE.encode())
            keys.seek(0)
            for args in (["s"], ["-q", "s"], ["--json", "s"], ["missing"], ["--bad", "s"]):
                with self.subTest(args=args):
                    r = batch(*args, files={"s": EXAMPLE}, stdin=keys)
                    self.assertNotIn(CLEAR, r.stdout)
                    self.assertEqual(os.lseek(keys.fileno(), 0, os.SEEK_CUR), 0)
        read_end, write_end = os.pipe()
        try:
            r = batch("s", files={"s": EXAMPLE}, stdin=os.fdopen(read_end, "rb", closefd=False))
            self.assertEqual((r.status, r.text), (0, EXAMPLE_SCREEN))
        finally:
            os.close(read_end)
            os.close(write_end)


CASES = [  # file, options, menu tolerance, menu step limit, status
    ("system3.txt", [], None, None, 0),
    ("slow.txt", [], None, None, 0),
    ("one.txt", ["-n", "1"], None, "1", 1),
    ("system3.txt", ["-t", "0", "-n", "40"], "0", "40", 1),
    ("system3.txt", ["-n", "0"], None, "0", 1),
    ("slow.txt", ["-t", "0.5"], "0.5", None, 0),
    ("zero_diagonal.txt", [], None, None, 3),
    ("diverges.txt", [], None, None, 3),
]


def cases():
    """Each case with the menu's run of it: label, system, options, menu, status."""
    return [((name, *args), example(name), args, Menu(example(name), tolerance, max_steps),
             status) for name, args, tolerance, max_steps, status in CASES]


class OutputTest(unittest.TestCase):
    def test_default_output_is_the_menus_solve_screen(self):
        for label, system, args, menu, status in cases():
            with self.subTest(case=label):
                r = batch(*args, "s", files={"s": system})
                self.assertEqual((r.status, r.stdout, r.stderr), (status, menu.screen, b""))
                if status in (0, 1):
                    self.assertEqual(r.file("result.txt"), menu.report)

    def test_default_output_on_random_systems(self):
        # Converging, stopped by a limit of 3 steps, and diverging (no dominant
        # diagonal: the iteration leaves the double range).
        for n, seed, args, max_steps, status in (
                (1, 1, [], None, 0), (2, 2, [], None, 0), (5, 3, [], None, 0),
                (17, 4, [], None, 0), (64, 5, [], None, 0), (151, 6, [], None, 0),
                (300, 7, [], None, 0), (40, 8, ["-n", "3"], "3", 1), (90, 9, [], None, 3)):
            with self.subTest(n=n, args=args):
                system = dominant_system(n, seed, dominant=status != 3)
                menu = Menu(system, max_steps=max_steps)
                r = batch(*args, "s", files={"s": system})
                self.assertEqual((r.status, r.stdout), (status, menu.screen))
                if status != 3:
                    self.assertEqual(r.file("result.txt"), menu.report)

    def test_default_output_under_a_utf8_locale(self):
        for system in (EXAMPLE.encode(), example("zero_diagonal.txt")):
            with self.subTest(system=system[:12]):
                menu = Menu(system, locale="C.UTF-8")
                r = batch("s", files={"s": system}, locale="C.UTF-8")
                self.assertEqual(r.stdout, menu.screen)
                self.assertIn("Решение СЛАУ".encode("utf-8"), r.stdout)

    def test_quiet_is_the_tail_from_the_step_count(self):
        for label, system, args, menu, status in cases():
            with self.subTest(case=label):
                r = batch("-q", *args, "s", files={"s": system})
                n = order_of(system)
                self.assertEqual(menu.lines[n + 2].split(":")[0], "Погрешность")
                expected = "".join(line + "\n" for line in menu.lines[n + 4:])
                self.assertEqual((r.status, r.text, r.stderr), (status, expected, b""))
                self.assertEqual(batch("--quiet", *args, "s", files={"s": system}).stdout,
                                 r.stdout)

    def test_results_are_the_same_for_every_thread_count(self):
        system = dominant_system(300, 11)
        outputs = {batch("--threads=%d" % t, "--json", "s", files={"s": system}).stdout
                   for t in (1, 2, 7)}
        outputs |= {batch("--threads", "3", "--json", "s", files={"s": system}).stdout}
        self.assertEqual(len(outputs), 1)


class JsonTest(unittest.TestCase):
    STATUSES = {0: "converged", 1: "step-limit"}

    def check(self, system, args, menu, status, expected_status, row=None):
        r = batch("--json", *args, "s", files={"s": system})
        self.assertEqual(r.status, status, r.stderr)
        text = r.stdout.decode("utf-8")
        self.assertTrue(text.startswith("{") and text.rstrip("\n").endswith("}"), text[:200])
        report = json.loads(text)
        raw = json.loads(text, parse_float=str, parse_int=str)
        keys = {"order", "tolerance", "max_steps", "status", "steps", "residual",
                "tested_residual"}
        if expected_status in ("converged", "step-limit"):
            keys.add("solution")
        if row is not None:
            keys.add("row")
        self.assertEqual(set(report), keys)
        self.assertEqual(report["status"], expected_status)
        self.assertEqual(report["order"], order_of(system))
        if row is not None:
            self.assertEqual(report["row"], row)
            return report
        self.assertEqual(report["steps"], menu.steps)
        for key in ("tolerance", "residual", "tested_residual"):
            if raw[key] is not None:
                self.assertEqual(significant(raw[key]), significant(repr(float(raw[key]))))
        if "solution" in report:
            shown = [console_form(v) for v in report["solution"]]
            self.assertEqual(shown, menu.solution)
            for item in raw["solution"]:  # shortest round-trip digits
                self.assertEqual(significant(item), significant(repr(float(item))), item)
        return report

    def test_every_status_and_the_solution_to_the_menus_six_places(self):
        for label, system, args, menu, status in cases():
            with self.subTest(case=label):
                if status in (0, 1):
                    report = self.check(system, args, menu, status, self.STATUSES[status])
                    self.assertEqual(len(report["solution"]), order_of(system))
        menu = Menu(example("zero_diagonal.txt"))
        self.check(example("zero_diagonal.txt"), [], menu, 3, "zero-diagonal", row=2)
        menu = Menu(example("diverges.txt"))
        report = self.check(example("diverges.txt"), [], menu, 3, "diverged")
        self.assertNotIn("solution", report)

    def test_example_values(self):
        report = json.loads(batch("--json", "s", files={"s": EXAMPLE}).stdout)
        self.assertEqual((report["tolerance"], report["max_steps"], report["steps"]),
                         (1e-07, 10000, 18))
        self.assertLess(report["tested_residual"], 1e-07)
        # The printed x has had one correction more than the tested norm's.
        self.assertLess(report["residual"], report["tested_residual"])
        for v, near in zip(report["solution"],
                           (0.99999999958765, 0.99999999948047, 0.99999999934544)):
            self.assertAlmostEqual(v, near, places=13)

    def test_random_systems_against_the_menu(self):
        for n, seed in ((1, 21), (4, 22), (33, 23), (200, 24)):
            with self.subTest(n=n):
                system = dominant_system(n, seed)
                self.check(system, [], Menu(system), 0, "converged")

    def test_formatter_here_agrees_with_the_menus_echo(self):
        # The six-place form used above, held against the program's own echo
        # of values of every magnitude.
        rng = random.Random(3)
        values = [rng.uniform(-1, 1) * 10.0 ** rng.randint(-12, 12) for _ in range(96)]
        values += [0.0, 1.0, 0.5, 2 / 3, 0.0001, 0.0000999999999, 1e-07, 99999.95, 1.5e10,
                   16777216.0, 16777215.0, -1.5e-100, 1e100, 999999.9999999]
        n = 10
        system = "%d\n" % n + " ".join(repr(v) for v in values[:n * (n + 1)])
        r = run("1" "s\n" "k", {"s": system})
        rows = r.screens[1].splitlines()[1:]
        self.assertEqual(rows, ["".join("%14s" % console_form(v) for v in values[i:i + n + 1])
                                for i in range(0, n * (n + 1), n + 1)])


class MonitorTest(unittest.TestCase):
    LINE = re.compile(r"^step (\d+) residual (\S+)$")

    def figures(self, lines):
        numbers = []
        for line in lines:
            m = self.LINE.match(line)
            self.assertIsNotNone(m, line)
            numbers.append((int(m.group(1)), m.group(2)))
        return numbers

    def test_monitor_and_history_against_the_menus_step_count(self):
        for label, system, args, menu, status in cases():
            with self.subTest(case=label):
                if status not in (0, 1):
                    continue
                r = batch("--monitor", "--history=h.csv", *args, "s", files={"s": system})
                self.assertEqual(r.status, status)
                self.assertEqual(r.stdout, menu.screen)
                monitor = self.figures(r.stderr.decode("ascii").splitlines())
                k = menu.steps
                self.assertEqual(len(monitor), k + 1 if status == 0 else k)
                self.assertEqual([step for step, _ in monitor], list(range(len(monitor))))
                report = json.loads(batch("--json", *args, "s", files={"s": system}).stdout)
                for _, text in monitor:
                    self.assertEqual(significant(text), significant(repr(float(text))), text)
                residuals = [float(text) for _, text in monitor]
                if status == 0:
                    self.assertLessEqual(residuals[-1], report["tolerance"])
                if residuals:
                    self.assertEqual(residuals[-1], report["tested_residual"])
                    self.assertTrue(all(x >= report["tolerance"] for x in residuals[:k]))
                with open(os.path.join(r.workdir, "h.csv"), "rb") as f:
                    history = f.read().decode("ascii")
                self.assertTrue(history.endswith("\n"))
                rows = history.splitlines()
                self.assertEqual(rows[0], "step,residual")
                self.assertEqual(rows[1:], ["%d,%s" % figure for figure in monitor])

    def test_the_example_lines_of_a_converging_solve(self):
        r = batch("--monitor", "--no-report", "s", files={"s": EXAMPLE})
        figures = self.figures(r.stderr.decode("ascii").splitlines())
        self.assertEqual([step for step, _ in figures], list(range(19)))
        self.assertGreaterEqual(float(figures[17][1]), 1e-07)
        self.assertLess(float(figures[18][1]), 1e-07)

    def test_monitor_goes_beside_quiet_and_json(self):
        quiet = batch("-q", "--monitor", "s", files={"s": EXAMPLE})
        self.assertEqual(quiet.stdout, batch("-q", "s", files={"s": EXAMPLE}).stdout)
        self.assertEqual(len(quiet.stderr.splitlines()), 19)
        js = batch("--json", "--monitor", "s", files={"s": EXAMPLE})
        self.assertEqual(json.loads(js.stdout)["steps"], 18)
        self.assertEqual(js.stderr, quiet.stderr)


class ReportTest(unittest.TestCase):
    def test_report_into_another_folder(self):
        r = batch("-o", "out/r.txt", "s", files={"s": EXAMPLE},
                  prepare=lambda w: os.mkdir(os.path.join(w, "out")))
        self.assertEqual((r.status, r.text), (0, EXAMPLE_SCREEN))
        self.assertEqual(r.file("out/r.txt"), crlf(EXAMPLE_REPORT))
        self.assertEqual(sorted(os.listdir(r.workdir)), ["out", "s"])
        self.assertEqual(os.listdir(os.path.join(r.workdir, "out")), ["r.txt"])

    def test_report_over_a_symlink(self):
        def prepare(w):
            os.mkdir(os.path.join(w, "target"))
            with open(os.path.join(w, "target", "real.txt"), "wb") as f:
                f.write(b"old\r\n")
            os.symlink(os.path.join("target", "real.txt"), os.path.join(w, "link.txt"))
        r = batch("--report=link.txt", "s", files={"s": EXAMPLE}, prepare=prepare)
        self.assertEqual(r.status, 0)
        self.assertTrue(os.path.islink(os.path.join(r.workdir, "link.txt")))
        self.assertEqual(r.file("target/real.txt"), crlf(EXAMPLE_REPORT))
        self.assertEqual(os.listdir(os.path.join(r.workdir, "target")), ["real.txt"])

    def test_no_report(self):
        old = b"kept\r\n"
        r = batch("--no-report", "s", files={"s": EXAMPLE, "result.txt": old})
        self.assertEqual((r.status, r.text), (0, EXAMPLE_SCREEN))
        self.assertEqual(r.file("result.txt"), old)
        r = batch("--no-report", "-q", "s", files={"s": EXAMPLE})
        self.assertEqual(sorted(os.listdir(r.workdir)), ["s"])

    def test_report_with_quiet_and_json_is_the_menus(self):
        for args in (["-q"], ["--json"], ["--monitor"]):
            with self.subTest(args=args):
                r = batch(*args, "s", files={"s": EXAMPLE})
                self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))


class SignalTest(unittest.TestCase):
    def test_signal_ends_the_run_with_its_status_and_no_report(self):
        # Tolerance 0 and the largest limit: the run goes on until the signal.
        system = dominant_system(120, 9)
        old = b"old report\r\n"
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                workdir = scratch_folder({"s": system, "result.txt": old})
                proc = subprocess.Popen([*command(), "-t", "0", "-n", "2147483647", "s"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=workdir, env=environment())
                time.sleep(0.5)
                proc.send_signal(sig)
                try:
                    proc.communicate(timeout=TIMEOUT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])
                with open(os.path.join(workdir, "result.txt"), "rb") as f:
                    self.assertEqual(f.read(), old)
                shutil.rmtree(workdir, True)


if __name__ == "__main__":
    unittest.main()
