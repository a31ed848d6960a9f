"""The batch mode, `fullrel3 [OPTIONS] FILE`: its exit statuses and messages,
the strict reading of values and data files, the outputs beside the menu
session's screen and report, and the files it writes."""

import json
import os
import random
import signal
import struct
import subprocess
import time
import unittest

from harness import (EXAMPLE, EXAMPLE_REPORT, PROGRAM, as_another_user, batch, command, crlf,
                     example_systems, run, scratch_folder)

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
TRY = b"Try 'fullrel3 --help'.\n"
STEPS = "Число шагов: "
NOT_REACHED = "Заданная точность не достигнута\n"


def example(name):
    with open(os.path.join(EXAMPLES, name)) as f:
        return f.read()


def menu(system, sigma=None, max_step=None):
    """The menu session's solve screen and report for `system` (text)."""
    keys = ""
    if sigma is not None:
        keys += "2%s\n" % sigma
    if max_step is not None:
        keys += "3%s\n" % max_step
    r = run(keys + "1s\nk4k", {"s": system}, timeout=120)
    return r.screens[-2], r.file("result.txt")


def random_system(rng, n, kind):
    """A system of order n as text: diagonally dominant (fast or slow), or
    one that diverges, with numbers in several of the reader's forms."""
    rows = []
    for i in range(n):
        row = [rng.choice((rng.uniform(-1, 1), rng.randint(-9, 9), rng.uniform(-1e3, 1e3) / 7))
               for _ in range(n + 1)]
        others = sum(abs(v) for j, v in enumerate(row[:n]) if j != i)
        if kind == "fast":
            row[i] = 3 * others + 1
        elif kind == "slow":
            row[i] = 1.02 * others + 0.01
        else:  # diverges
            row[i] = 0.2 * others + 0.01
        rows.append(row)
    forms = ("%r", "%.3f", "%.6e", "%.17g", "%.2E")
    text = "%d\n" % n
    for row in rows:
        text += " ".join(rng.choice(forms) % v for v in row) + "\n"
    return text


class ExitStatusTest(unittest.TestCase):
    def test_each_status_and_its_message(self):
        old = b"old report\r\n"
        cases = [
            # args, files, status, stderr, report afterwards
            (["s"], {"s": EXAMPLE}, 0, b"", crlf(EXAMPLE_REPORT)),
            (["-n", "3", "s"], {"s": EXAMPLE}, 1, b"", None),
            (["--frobnicate", "s"], {"s": EXAMPLE}, 2,
             b"fullrel3: unrecognized option '--frobnicate'\n" + TRY, old),
            (["s"], {"s": example("zero_diagonal.txt")}, 3, b"", old),
            (["s"], {"s": example("diverges.txt")}, 3, b"", old),
            (["missing.txt"], {}, 4, b"fullrel3: missing.txt: No such file or directory\n", old),
            (["."], {}, 4, b"fullrel3: .: Is a directory\n", old),
            (["-o", ".", "s"], {"s": EXAMPLE}, 5,
             b"fullrel3: .: cannot create the report: Is a directory\n", old),
            (["-o", "no/such/folder/r.txt", "s"], {"s": EXAMPLE}, 5,
             b"fullrel3: no/such/folder/r.txt: cannot create the report: "
             b"No such file or directory\n", old),
        ]
        for args, files, status, stderr, report in cases:
            with self.subTest(args=args):
                r = batch(*args, files=dict(files, **{"result.txt": old}))
                self.assertEqual(r.status, status, r.stderr)
                self.assertEqual(r.stderr, stderr)
                if report is not None:
                    self.assertEqual(r.file("result.txt"), report)
                if status == 2 or status == 4:
                    self.assertEqual(r.stdout, b"")

    def test_failure_lines_are_the_menus(self):
        for name in ("zero_diagonal.txt", "diverges.txt"):
            with self.subTest(name=name):
                system = example(name)
                screen, _ = menu(system)
                r = batch("s", files={"s": system})
                self.assertEqual(r.text, screen)
                self.assertTrue(r.text.endswith(("Итерационный процесс расходится\n",
                                                 "Нулевой диагональный элемент в строке 2\n")))

    def test_memory_refused_is_status_3(self):
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        if os.environ.get("FULLREL3_EMULATOR"):
            self.skipTest("an address-space limit holds the emulator too")
        with open(PROGRAM, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("the sanitizer's shadow memory needs an uncapped address space")
        def big(workdir):
            # Long enough for order 32766 (2 GB, sparse): its matrix is made first.
            with open(os.path.join(workdir, "s"), "wb") as f:
                f.write(b"32766\n1 2 3\n")
                f.truncate(1 << 32)
        r = batch("s", prepare=big, preexec=limit)
        self.assertEqual(r.status, 3)
        self.assertEqual(r.text, "Недостаточно памяти\n")
        r = batch("--json", "s", prepare=big, preexec=limit)
        self.assertEqual(r.status, 3)
        self.assertEqual(json.loads(r.stdout)["status"], "out-of-memory")
        self.assertEqual(json.loads(r.stdout)["order"], 32766)
        # Under --json no Russian line: the same in English.
        self.assertEqual(r.stderr, b"fullrel3: out of memory\n")


class CommandLineValueTest(unittest.TestCase):
    def test_refused_values(self):
        steps = "is not a decimal integer from 0 to 2147483647"
        tolerance = "is not a finite decimal number >= 0, such as 1e-07"
        threads = "is not a decimal integer from 1 to 64"
        cases = [
            (["-n", "1e3", "s"], "-n: '1e3' " + steps),
            (["--max-steps=1.5", "s"], "--max-steps: '1.5' " + steps),
            (["--max-steps", "10x", "s"], "--max-steps: '10x' " + steps),
            (["-n-5", "s"], "-n: '-5' " + steps),
            (["-n", "2147483648", "s"], "-n: '2147483648' " + steps),
            (["-n", "010", "s"], "-n: '010' " + steps),
            (["-n", "0x10", "s"], "-n: '0x10' " + steps),
            (["-n", " 5", "s"], "-n: ' 5' " + steps),
            (["-n", "", "s"], "-n: '' " + steps),
            (["-t", "1,5", "s"], "-t: '1,5' " + tolerance),
            (["-t", "-1", "s"], "-t: '-1' " + tolerance),
            (["--tolerance=1e400", "s"], "--tolerance: '1e400' " + tolerance),
            (["-t", "inf", "s"], "-t: 'inf' " + tolerance),
            (["-t", "nan", "s"], "-t: 'nan' " + tolerance),
            (["-t", "0x1A", "s"], "-t: '0x1A' " + tolerance),
            (["-t", "1e-7 ", "s"], "-t: '1e-7 ' " + tolerance),
            (["-t", "e5", "s"], "-t: 'e5' " + tolerance),
            (["-t", "1e-400", "s"], "-t: '1e-400' " + tolerance),
            (["-t", "1.7976931348623159e308", "s"], "-t: '1.7976931348623159e308' " + tolerance),
            (["--threads=0", "s"], "--threads: '0' " + threads),
            (["--threads", "65", "s"], "--threads: '65' " + threads),
            (["s", "-t"], "option '-t' needs a value (-t E)"),
            (["s", "--report"], "option '--report' needs a value (--report=PATH)"),
            (["--report=", "s"], "--report: the report needs a file name (or --no-report)"),
            (["--quiet=yes", "s"], "option '--quiet' takes no value"),
            (["-x", "s"], "invalid option '-x'"),
            (["--h", "s"], "option '--h' is ambiguous: --history --help"),
            (["--no-rep", "-q", "s", "t"], "extra operand 't'"),
            (["-q"], "missing FILE (a data file, or - for standard input)"),
            (["s", "t"], "extra operand 't'"),
            (["--version", "s"], "--version takes no other argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = batch(*args, files={"s": EXAMPLE})
                self.assertEqual((r.status, r.stdout), (2, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message.encode() + b"\n" + TRY)
                self.assertIsNone(r.file("result.txt"))

    def test_accepted_values_are_those_the_menu_reads(self):
        # Each setting as the menu takes it at its prompt, and as the batch
        # mode takes it: the same screen.
        system = example("slow.txt")
        for args, sigma, max_step in ((["-t", "1e-7"], "1e-7", None),
                                      (["--tolerance=0.001"], "0.001", None),
                                      (["-t", ".5", "-n", "3"], ".5", "3"),
                                      (["-t0", "-n7"], "0", "7"),
                                      (["-t", "2.2250738585072014e-308", "-n", "5"],
                                       "2.2250738585072014e-308", "5"),
                                      (["-t", "1e-310", "-n", "5"], "1e-310", "5"),
                                      (["--tolerance", "+1.5E-3"], "+1.5E-3", None),
                                      (["-n", "0"], None, "0"),
                                      (["--max-steps=2147483647"], None, "2147483647")):
            with self.subTest(args=args):
                screen, report = menu(system, sigma, max_step)
                r = batch(*args, "s", files={"s": system})
                self.assertEqual(r.text, screen)
                self.assertEqual(r.file("result.txt"), report)
                self.assertEqual(r.status, 1 if NOT_REACHED in screen else 0)

    def test_options_after_the_file_and_after_two_dashes(self):
        r = batch("s", "-q", files={"s": EXAMPLE})
        self.assertEqual((r.status, r.text.splitlines()[0]), (0, "Число шагов: 18"))
        r = batch("-q", "--", "-s", files={"-s": EXAMPLE})
        self.assertEqual((r.status, r.text.splitlines()[0]), (0, "Число шагов: 18"))


class DataFileTest(unittest.TestCase):
    def test_refused_files(self):
        empty = "s: the file is empty (an order from 1 to 32766 comes first)"
        order = "is not an integer order from 1 to 32766"
        cases = [
            ("", empty),
            ("  \n\t\n", empty),
            ("3.5 1 2", "s:1:1: '3.5' " + order),
            ("0\n", "s:1:1: '0' " + order),
            ("32767\n", "s:1:1: '32767' " + order),
            ("-3\n", "s:1:1: '-3' " + order),
            ("\n\n  70000", "s:3:3: '70000' " + order),
            ("4294967298 1 2 3 4 5", "s:1:1: '4294967298' " + order),
            ("three", "s:1:1: 'three' " + order),
            ("2\n1 2 3\n4 1,5 6\n", "s:3:3: '1,5' is not a number (element 2 of row 2)"),
            ("2\n1 2 x3\n", "s:2:5: 'x3' is not a number (element 3 of row 1)"),
            ("2\n1 2 3 4 5 6x", "s:2:11: '6x' is not a number (element 3 of row 2)"),
            ("2\r\n1\t2 3\r\n4 5 0x1A\r\n", "s:3:5: '0x1A' is not a number (element 3 of row 2)"),
            ("2 1 2 3 4 - 6", "s:1:11: '-' is not a number (element 2 of row 2)"),
            ("2\n1 2 3\n4 5\n", "s: the file ends after 5 of the 6 elements"),
            ("2\n1 2 3\n4 5\x1a6\n", "s: the file ends after 5 of the 6 elements"),
            ("1\n", "s: the file ends after 0 of the 2 elements"),
        ]
        old = b"old report\r\n"
        for text, message in cases:
            with self.subTest(text=text):
                r = batch("s", files={"s": text, "result.txt": old})
                self.assertEqual((r.status, r.stdout), (4, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message.encode() + b"\n")
                self.assertEqual(r.file("result.txt"), old)

    def test_fault_in_a_file_read_on_several_threads(self):
        # Order 300: most of it read in parallel up to the item that is not
        # plain, whose line and column still count from the file's start.
        rng = random.Random(5)
        lines = random_system(rng, 300, "fast").split("\n")
        row = lines[250].split(" ")
        row[7] = "7..5"
        lines[250] = " ".join(row)
        column = len(" ".join(row[:7])) + 2
        r = batch("s", files={"s": "\n".join(lines)})
        self.assertEqual(r.status, 4)
        self.assertEqual(r.stderr, b"fullrel3: s:251:%d: '7..5' is not a number "
                         b"(element 8 of row 250)\n" % column)

    def test_what_the_menu_reads_too(self):
        # Anything after a Ctrl+Z byte, as in the menu; a byte-order mark,
        # now skipped by both.
        for text in (EXAMPLE + "\x1a junk",
                     b"\xef\xbb\xbf" + EXAMPLE.encode(), "0x3 " + EXAMPLE[1:],
                     "3 10 1 1 12 2 10 1 13 2 2 10 1.4e1", EXAMPLE.replace("\n", "\r\n")):
            with self.subTest(text=text):
                r = batch("s", files={"s": text})
                screen, report = menu(text.decode("cp866") if isinstance(text, bytes) else text)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.text, screen)
                self.assertEqual(r.file("result.txt"), report)
                self.assertEqual(report, crlf(EXAMPLE_REPORT))

    def test_system_from_a_pipe(self):
        r = batch("-q", "-", stdin=EXAMPLE.encode())
        self.assertEqual(r.status, 0)
        self.assertEqual(r.text.splitlines()[0], "Число шагов: 18")
        self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))
        r = batch("-", stdin=b"2\n1 2 3\n4 1,5 6\n")
        self.assertEqual(r.status, 4)
        self.assertEqual(r.stderr, b"fullrel3: (standard input):3:3: '1,5' is not a number "
                         b"(element 2 of row 2)\n")

    def test_mark_from_a_pipe_a_byte_at_a_time(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
        p = subprocess.Popen(command() + ["-q", "--no-report", "-"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             cwd=scratch_folder())
        for byte in b"\xef\xbb\xbf3":
            p.stdin.write(bytes([byte]))
            p.stdin.flush()
            time.sleep(0.05)
        out, err = p.communicate(EXAMPLE[1:].encode(), timeout=60)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertTrue(out.decode("cp866").startswith("Число шагов: 18\n"))

    def test_long_path_in_another_folder(self):
        workdir = scratch_folder()
        folder = os.path.join("elsewhere", *(["d" * 40] * 6))
        os.makedirs(os.path.join(workdir, folder))
        name = os.path.join(folder, "s" * (300 - len(folder) - 1))
        self.assertEqual(len(name), 300)
        with open(os.path.join(workdir, name), "w") as f:
            f.write(EXAMPLE)
        report = os.path.join(folder, "r" * (300 - len(folder) - 1))
        r = batch(name, "-o", report, workdir=workdir)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.file(report), crlf(EXAMPLE_REPORT))
        # From another folder, by an absolute path.
        r = batch(os.path.join(workdir, name))
        self.assertEqual((r.status, r.file("result.txt")), (0, crlf(EXAMPLE_REPORT)))


class OutputTest(unittest.TestCase):
    def test_default_output_is_the_menus_solve_screen(self):
        # The examples, then random systems of order 1 to 300, fast, slow
        # and diverging, under the default settings and others; each beside
        # the menu session on the same file.
        cases = []
        for name in example_systems():
            cases.append((name, example(name), None, None))
        rng = random.Random(20)
        for n, kind, sigma, max_step in ((1, "fast", None, None), (2, "slow", "1e-12", None),
                                         (3, "diverges", None, None), (7, "fast", "0", "40"),
                                         (19, "slow", None, "25"), (64, "fast", "1e-3", None),
                                         (150, "slow", "1e-9", "300"), (300, "fast", None, None)):
            cases.append(("order %d %s" % (n, kind), random_system(rng, n, kind), sigma, max_step))
        for name, system, sigma, max_step in cases:
            with self.subTest(name):
                args = []
                if sigma is not None:
                    args += ["-t", sigma]
                if max_step is not None:
                    args += ["-n", max_step]
                screen, report = menu(system, sigma, max_step)
                r = batch(*args, "s", files={"s": system})
                self.assertEqual(r.text, screen)
                self.assertEqual(r.file("result.txt"), report)
                self.assertEqual(r.stderr, b"")

    def test_utf8_locale(self):
        utf8 = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        screen, _ = menu(EXAMPLE)
        r = batch("s", files={"s": EXAMPLE}, env=utf8)
        self.assertEqual(r.stdout, screen.encode("utf-8"))
        r = batch("--json", "s", files={"s": EXAMPLE}, env=utf8)
        self.assertEqual(json.loads(r.stdout.decode("ascii"))["steps"], 18)

    def test_locale_decided_by_its_name_when_not_generated(self):
        # A name the machine may lack (a minimal image generates none): a
        # UTF-8 name gives UTF-8 whether or not it was generated; C and POSIX,
        # and a UTF-8 name that LC_ALL overrides, keep code page 866.
        screen, _ = menu(EXAMPLE)
        for env, encoding in (({"LANG": "en_US.UTF-8", "LC_ALL": ""}, "utf-8"),
                              ({"LANG": "", "LC_ALL": "", "LC_CTYPE": "xx_YY.utf8"}, "utf-8"),
                              ({"LANG": "en_US.UTF-8", "LC_ALL": "C"}, "cp866"),
                              ({"LANG": "POSIX", "LC_ALL": ""}, "cp866")):
            with self.subTest(env=env):
                r = batch("-q", "--no-report", "s", files={"s": EXAMPLE}, env=env)
                self.assertEqual(r.stdout.decode(encoding), screen[screen.index("Число"):])

    def test_quiet(self):
        screen, _ = menu(EXAMPLE, max_step="5")
        r = batch("-q", "-n", "5", "s", files={"s": EXAMPLE})
        self.assertEqual(r.status, 1)
        solve_part = screen[screen.index(STEPS):]
        self.assertEqual(r.text, solve_part)
        self.assertTrue(r.text.startswith(STEPS + "5\n" + NOT_REACHED + "Решение: \n"))
        # With --json as well, the one object is all that is printed.
        both = batch("-q", "--json", "-n", "5", "s", files={"s": EXAMPLE})
        self.assertEqual((both.status, both.stdout),
                         (1, batch("--json", "-n", "5", "s", files={"s": EXAMPLE}).stdout))
        self.assertEqual(json.loads(both.stdout)["status"], "step-limit")

    def test_no_report(self):
        old = b"old report\r\n"
        r = batch("--no-report", "s", files={"s": EXAMPLE, "result.txt": old})
        self.assertEqual(r.status, 0)
        self.assertEqual(r.file("result.txt"), old)
        r = batch("--no-report", "-o", "r.txt", "s", files={"s": EXAMPLE})
        self.assertEqual(r.file("r.txt"), crlf(EXAMPLE_REPORT))  # the later option wins
        self.assertEqual(sorted(os.listdir(r.workdir)), ["r.txt", "s"])

    def test_json_values_are_the_menus(self):
        rng = random.Random(33)
        for n, kind, args in ((3, "fast", []), (40, "slow", ["-n", "50"]),
                              (120, "fast", ["-t", "0.5"])):
            with self.subTest(n=n, kind=kind):
                system = random_system(rng, n, kind)
                r = batch("--json", *args, "s", files={"s": system})
                self.assertIn(r.status, (0, 1))
                self.assertEqual(r.stdout.count(b"\n"), 1)
                obj = json.loads(r.stdout)
                self.assertEqual(list(obj), ["order", "tolerance", "max_steps", "status", "steps",
                                             "residual", "tested_residual", "solution"])
                quiet = batch("-q", *args, "s", files={"s": system}).text.splitlines()
                steps = int(quiet[0][len(STEPS):])
                self.assertEqual(obj["steps"], steps)
                self.assertEqual(obj["status"], "step-limit" if r.status else "converged")
                self.assertEqual(obj["order"], n)
                # Each value is a float and shows on the screen as the menu
                # shows it: the screen's six places are its rounding.
                shown = [float(line) for line in quiet[quiet.index("Решение: ") + 1:]]
                self.assertEqual(len(obj["solution"]), n)
                for value, screen in zip(obj["solution"], shown):
                    self.assertIsInstance(value, float)
                    self.assertLessEqual(abs(value - screen), 5.000001e-7 * max(1, abs(value)))
                # Shortest round-trip text: reading and writing gives it back.
                text = r.stdout.decode("ascii")
                for value in obj["solution"]:
                    self.assertIn(repr(value), text)

    def test_json_values_bit_for_bit_where_the_screen_shows_them_whole(self):
        # A diagonal system whose solution elements have at most six places
        # (b(i) / 2^k): the menu's screen shows each exactly, so its text reads
        # back as the menu's very double, and the JSON value must be it.
        rng = random.Random(4)
        n = 60
        rows = []
        for i in range(n):
            row = [0] * (n + 1)
            row[i] = 2 ** rng.randint(0, 6)
            row[n] = rng.randint(-999, 999)
            rows.append(row)
        system = "%d\n" % n + "\n".join(" ".join(map(str, row)) for row in rows) + "\n"
        screen, _ = menu(system)
        shown = screen.splitlines()[screen.splitlines().index("Решение: ") + 1:]
        r = batch("--json", "s", files={"s": system})
        solution = json.loads(r.stdout)["solution"]
        self.assertEqual(len(shown), n)
        for value, text in zip(solution, shown):
            self.assertEqual(struct.pack("<d", value), struct.pack("<d", float(text)))

    def test_json_without_a_solution(self):
        # Where no norm was tested the JSON says null, never 0.0: a zero
        # diagonal, a divergence at the first step.
        first = "1\n1e300 1e308\n"
        for name, status, extra in (
                ("zero_diagonal.txt", "zero-diagonal", {"row": 2, "tested_residual": None}),
                ("diverges.txt", "diverged", {"tested_residual": 1.4142135623730952e+153}),
                ("first", "diverged", {"steps": 0, "tested_residual": None})):
            with self.subTest(name=name):
                r = batch("--json", name if name == "first" else os.path.join(EXAMPLES, name),
                          files={"first": first})
                self.assertEqual(r.status, 3)
                obj = json.loads(r.stdout)
                self.assertEqual(obj["status"], status)
                self.assertNotIn("solution", obj)
                self.assertIsNone(obj["residual"])
                for key, value in extra.items():
                    self.assertEqual(obj[key], value)
                self.assertEqual(r.stderr, b"")
        # No step made: no norm of the iteration, where 1.1.0 said 0.0.
        r = batch("--json", "-t", "1e-07", "-n", "0", "s", files={"s": EXAMPLE})
        self.assertEqual(json.loads(r.stdout), {
            "order": 3, "tolerance": 1e-07, "max_steps": 0, "status": "step-limit", "steps": 0,
            "residual": None, "tested_residual": None, "solution": [12.0, 13.0, 14.0]})
        self.assertEqual(r.status, 1)

    def test_json_for_a_file_that_holds_no_system(self):
        # One object, status 4, beside the English line on standard error.
        for args, stdin, expected, line in (
                (["bad"], b"", {"file": "bad", "line": 3, "column": 5,
                                "message": "'x' is not a number (element 3 of row 2)"},
                 b"fullrel3: bad:3:5: 'x' is not a number (element 3 of row 2)\n"),
                (["missing"], b"", {"file": "missing", "line": None, "column": None,
                                    "message": "No such file or directory"},
                 b"fullrel3: missing: No such file or directory\n"),
                (["-"], b"2\n1 2", {"file": "-", "line": None, "column": None,
                                    "message": "the file ends after 2 of the 6 elements"},
                 b"fullrel3: (standard input): the file ends after 2 of the 6 elements\n")):
            with self.subTest(args=args):
                r = batch("--json", *args, stdin=stdin, files={"bad": "3\n1 2 3 4\n5 6 x 8\n"})
                self.assertEqual((r.status, r.stderr), (4, line))
                self.assertEqual(json.loads(r.stdout), {"status": "data-error", **expected})
                self.assertEqual(r.stdout.count(b"\n"), 1)

    def test_json_names_the_outputs_that_failed(self):
        r = batch("--json", "-o", "nowhere/r.txt", "--history=no/h.csv", "s",
                  files={"s": EXAMPLE})
        lines = ["no/h.csv: cannot write the history: No such file or directory",
                 "nowhere/r.txt: cannot create the report: No such file or directory"]
        self.assertEqual(r.status, 5)
        self.assertEqual(r.stderr.decode("ascii"), "".join("fullrel3: %s\n" % e for e in lines))
        # Refused before the load: nothing was solved.
        self.assertEqual(json.loads(r.stdout), {"status": "output-error", "errors": lines})
        # Failed as it was written: the solve's object names it.
        r = batch("--json", "-o", "/dev/full", "s", files={"s": EXAMPLE})
        line = "/dev/full: cannot write the report: No space left on device"
        self.assertEqual((r.status, r.stderr.decode("ascii")), (5, "fullrel3: %s\n" % line))
        obj = json.loads(r.stdout)
        self.assertEqual(obj["errors"], [line])
        self.assertEqual((obj["status"], obj["steps"], len(obj["solution"])), ("converged", 18, 3))
        self.assertNotIn("errors", json.loads(batch("--json", "s", files={"s": EXAMPLE}).stdout))

    def test_json_residual_is_the_next_steps_norm(self):
        # The printed x after k steps has the norm step k of a longer run
        # tests; converged after k counted steps, x has had k + 1 corrections.
        system = example("slow.txt")
        h = batch("-t", "0", "-n", "30", "--history=h.csv", "-q", "--no-report", "s",
                  files={"s": system})
        norms = [float(row.split(",")[1]) for row in
                 h.file("h.csv").decode("ascii").splitlines()[1:]]
        self.assertEqual(len(norms), 30)
        for args in (["-n", "1"], ["-n", "17"], ["-t", repr(norms[20])]):
            with self.subTest(args=args):
                obj = json.loads(batch("--json", "--no-report", *args, "s",
                                       files={"s": system}).stdout)
                k = obj["steps"] + (1 if obj["status"] == "converged" else 0)
                self.assertEqual(obj["residual"], norms[k])
                self.assertEqual(obj["tested_residual"], norms[k - 1])

    def test_monitor_and_history_against_the_menus_step_count(self):
        system = example("slow.txt")
        for sigma, max_step, status in ((None, None, 0), (None, "20", 1), ("0", "7", 1)):
            with self.subTest(sigma=sigma, max_step=max_step):
                screen, _ = menu(system, sigma, max_step)
                k = int(screen[screen.index(STEPS) + len(STEPS):].split("\n")[0])
                args = (["-t", sigma] if sigma else []) + (["-n", max_step] if max_step else [])
                r = batch("--monitor", "--history=h.csv", "-q", *args, "s", files={"s": system})
                self.assertEqual(r.status, status)
                monitor = r.stderr.decode("ascii").splitlines()
                # k + 1 norms tested when the tolerance ended it, k when the limit did.
                self.assertEqual(len(monitor), k + 1 if status == 0 else k)
                history = r.file("h.csv").decode("ascii").splitlines()
                self.assertEqual(history[0], "step,residual")
                self.assertEqual(len(history), len(monitor) + 1)
                for i, (line, row) in enumerate(zip(monitor, history[1:])):
                    step, residual = row.split(",")
                    self.assertEqual(int(step), i)
                    self.assertEqual(line, "step %d residual %s" % (i, residual))
                    self.assertGreater(float(residual), 0)
                last = float(history[-1].split(",")[1])
                self.assertEqual(last < 1e-07, status == 0)

    def test_history_over_an_old_file_and_into_a_pipe(self):
        r = batch("--history=h.csv", "-q", "s", files={"s": EXAMPLE, "h.csv": "x" * 5000})
        history = r.file("h.csv").decode("ascii")
        self.assertEqual(history.count("\n"), 20)  # the header and 19 norms, nothing old
        # Standard output named: it holds the history alone.
        piped = batch("--history=/dev/stdout", "--no-report", "s", files={"s": EXAMPLE})
        self.assertEqual(piped.status, 0, piped.stderr)
        self.assertEqual(piped.stdout, history.encode("ascii"))

    def test_history_that_cannot_be_written(self):
        r = batch("--history=no/such/h.csv", "s", files={"s": EXAMPLE})
        self.assertEqual(r.status, 5)
        self.assertEqual(r.stderr, b"fullrel3: no/such/h.csv: cannot write the history: "
                         b"No such file or directory\n")
        # Refused before the load: nothing solved, printed or written.
        self.assertEqual(r.stdout, b"")
        self.assertEqual(sorted(os.listdir(r.workdir)), ["s"])

    def test_same_results_for_every_thread_count(self):
        system = random_system(random.Random(8), 400, "slow")
        outputs = {batch("--json", "--threads=%d" % t, "s", files={"s": system}).stdout
                   for t in (1, 2, 3, 7)}
        self.assertEqual(len(outputs), 1)


class ReportTest(unittest.TestCase):
    def test_report_into_another_folder(self):
        def prepare(w):
            os.mkdir(os.path.join(w, "out"))
        r = batch("-o", "out/report.txt", "s", files={"s": EXAMPLE}, prepare=prepare)
        self.assertEqual(r.status, 0)
        self.assertEqual(r.file("out/report.txt"), crlf(EXAMPLE_REPORT))
        self.assertIsNone(r.file("result.txt"))
        self.assertEqual(os.listdir(os.path.join(r.workdir, "out")), ["report.txt"])

    def test_report_over_a_symlink(self):
        def prepare(w):
            os.mkdir(os.path.join(w, "real"))
            with open(os.path.join(w, "real", "r.txt"), "wb") as f:
                f.write(b"old")
            os.symlink(os.path.join("real", "r.txt"), os.path.join(w, "link.txt"))
        r = batch("--report=link.txt", "s", files={"s": EXAMPLE}, prepare=prepare)
        self.assertEqual(r.status, 0)
        self.assertTrue(os.path.islink(os.path.join(r.workdir, "link.txt")))
        self.assertEqual(r.file("real/r.txt"), crlf(EXAMPLE_REPORT))

    def test_read_only_report(self):
        user = as_another_user(self)
        old = b"old report\r\n"

        def prepare(w):
            path = os.path.join(w, "result.txt")
            with open(path, "wb") as f:
                f.write(old)
            os.chmod(path, 0o444)
            os.chmod(w, 0o777)
        r = batch("s", files={"s": EXAMPLE}, prepare=prepare, preexec=user)
        self.assertEqual(r.status, 5)
        self.assertEqual(r.stderr, b"fullrel3: result.txt: cannot create the report: "
                         b"Permission denied\n")
        self.assertEqual(r.file("result.txt"), old)
        self.assertEqual(r.stdout, b"")  # refused before the load

    def test_write_error(self):
        r = batch("-o", "/dev/full", "s", files={"s": EXAMPLE})
        self.assertEqual(r.status, 5)
        self.assertEqual(r.stderr, b"fullrel3: /dev/full: cannot write the report: "
                         b"No space left on device\n")


class ProcessTest(unittest.TestCase):
    def long_run(self, workdir, stdin=subprocess.DEVNULL):
        system = random_system(random.Random(3), 200, "slow")
        with open(os.path.join(workdir, "s"), "w") as f:
            f.write(system)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
        return subprocess.Popen(command() + ["-t", "0", "-n", "2000000000", "s"], cwd=workdir,
                                stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=env)

    def test_signals_end_the_run_and_leave_the_report(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                workdir = scratch_folder()
                with open(os.path.join(workdir, "result.txt"), "wb") as f:
                    f.write(b"old")
                p = self.long_run(workdir)
                time.sleep(0.5)
                p.send_signal(sig)
                p.communicate(timeout=30)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])

    def test_standard_input_and_the_terminal_are_left_alone(self):
        # Standard input is a terminal whose modes stay as they are, and the
        # bytes waiting on it stay unread.
        import pty
        import termios
        master, slave = pty.openpty()
        try:
            os.write(master, b"typed ahead\n")
            before = termios.tcgetattr(slave)
            p = self.long_run(scratch_folder(), stdin=slave)
            time.sleep(0.5)
            self.assertEqual(termios.tcgetattr(slave), before)
            p.terminate()
            p.communicate(timeout=30)
            self.assertEqual(termios.tcgetattr(slave), before)
            self.assertEqual(os.read(slave, 100), b"typed ahead\n")
        finally:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    unittest.main()
