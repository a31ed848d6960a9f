"""The batch mode's command line: each refused value and option with its
exact message (status 2, nothing written), the accepted values read as the
menu's prompts read them, the GNU forms, -- and the help."""

import json
import os
import unittest

from harness import EXAMPLE, NOT_REACHED, TRY, Menu, batch, example


class CommandLineTest(unittest.TestCase):
    REFUSED = [
        ("--max-steps", "-n", "1e3"), ("--max-steps", "-n", "1.5"), ("--max-steps", "-n", "10x"),
        ("--max-steps", "-n", "-5"), ("--max-steps", "-n", "2147483648"),
        ("--max-steps", "-n", ""), ("--max-steps", "-n", " 5"),
        ("--tolerance", "-t", "1,5"), ("--tolerance", "-t", "-1"), ("--tolerance", "-t", "1e400"),
        ("--tolerance", "-t", "inf"), ("--tolerance", "-t", "nan"), ("--tolerance", "-t", ""),
        ("--tolerance", "-t", "1e-7x"), ("--threads", None, "x"), ("--threads", None, "-1"),
    ]

    def test_refused_values_and_their_messages(self):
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

    def test_each_refused_value_in_every_form(self):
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
                menu = Menu(system, sigma, max_step)
                r = batch(*args, "s", files={"s": system})
                self.assertEqual(r.stdout, menu.screen)
                self.assertEqual(r.file("result.txt"), menu.report)
                self.assertEqual(r.status, 1 if NOT_REACHED in menu.lines else 0)

    def test_double_dash_ends_the_options(self):
        # Options after FILE are options; after -- a name that begins with a
        # dash is a file, and - standard input.
        expected = batch("-q", "s", files={"s": EXAMPLE})
        self.assertEqual(batch("s", "-q", files={"s": EXAMPLE}).stdout, expected.stdout)
        for name in ("-n", "--json", "-s", "-"):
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


if __name__ == "__main__":
    unittest.main()
