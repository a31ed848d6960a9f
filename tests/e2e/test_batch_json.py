"""The batch mode's --json: one object for every outcome once the options
are valid; its keys and statuses; every solution value the double the menu
shows to six places, held against an independent model of the screen's
number form; the two residuals and their nulls; data and output errors."""

import json
import os
import random
import struct
import unittest
from fractions import Fraction

from harness import (EXAMPLE, EXAMPLES, STEPS_LINE, Menu, batch, cases, dominant_system, example,
                     order_of, random_system, run, significant)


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
                steps = int(quiet[0][len(STEPS_LINE):])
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
        menu = Menu(system)
        shown = menu.lines[menu.lines.index("Решение: ") + 1:]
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


if __name__ == "__main__":
    unittest.main()
