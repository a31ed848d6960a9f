"""The batch mode's solver controls: --rtol, --divtol, --omega and --x0.
Their defaults give today's bytes, bad values are usage errors, --json shows
them, a stop by --divtol says where. PETSc referees the counts
(referee_petsc.py)."""

import json
import os
import random
import unittest

from harness import TRY, EXAMPLE, batch, example, example_systems, random_system


def solution_text(values):
    """The numbers as an --x0 file: shortest round-trip texts."""
    return "\n".join(repr(v) for v in values) + "\n"


def right_hand_side(system):
    """b of a system's text, as the file gives its items; None for a file
    that is no whole system."""
    items = system.split()
    if not items or not items[0].isdigit():
        return None
    n = int(items[0])
    if len(items) < 1 + n * (n + 1):
        return None
    return [items[1 + i * (n + 1) + n] for i in range(n)]


class ControlValueTest(unittest.TestCase):
    def test_refused_values(self):
        rtol = "is not a finite decimal number >= 0, such as 1e-06"
        divtol = "is not a finite decimal number > 0, such as 1e4"
        omega = "is not a finite decimal number > 0, such as 0.8"
        cases = [
            (["--rtol=-1e-3"], "--rtol: '-1e-3' " + rtol),
            (["--rtol", "1,5"], "--rtol: '1,5' " + rtol),
            (["--rtol=inf"], "--rtol: 'inf' " + rtol),
            (["--rtol=1e400"], "--rtol: '1e400' " + rtol),
            (["--rtol=1e-400"], "--rtol: '1e-400' " + rtol),
            (["--rtol= 0.1"], "--rtol: ' 0.1' " + rtol),
            (["--rtol="], "--rtol: '' " + rtol),
            (["--divtol=0"], "--divtol: '0' " + divtol),
            (["--divtol=-10"], "--divtol: '-10' " + divtol),
            (["--divtol=nan"], "--divtol: 'nan' " + divtol),
            (["--divtol=1e4x"], "--divtol: '1e4x' " + divtol),
            (["--divtol", "0x10"], "--divtol: '0x10' " + divtol),
            (["--omega=0"], "--omega: '0' " + omega),
            (["--omega=-0.5"], "--omega: '-0.5' " + omega),
            (["--omega=1e999"], "--omega: '1e999' " + omega),
            (["--omega=.8 "], "--omega: '.8 ' " + omega),
            (["--omega=one"], "--omega: 'one' " + omega),
            (["--x0="], "--x0: the starting approximation needs a file name"),
            (["s", "--x0"], "option '--x0' needs a value (--x0=FILE)"),
            (["s", "--omega"], "option '--omega' needs a value (--omega=W)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                if "s" not in args:
                    args = args + ["s"]
                r = batch(*args, files={"s": EXAMPLE})
                self.assertEqual((r.status, r.stdout), (2, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message.encode() + b"\n" + TRY)
                self.assertIsNone(r.file("result.txt"))

    def test_refused_starting_approximations(self):
        cases = [
            ({}, "x.txt: No such file or directory"),
            ({"x.txt": ""}, "x.txt: the file ends after 0 of the 3 numbers"),
            ({"x.txt": "1 2\n"}, "x.txt: the file ends after 2 of the 3 numbers"),
            ({"x.txt": "1 2\n 3 4\n"}, "x.txt:2:4: '4' is more than the 3 numbers of the system"),
            ({"x.txt": "1 2,5 3\n"}, "x.txt:1:3: '2,5' is not a number (number 2 of 3)"),
            ({"x.txt": "1 2 3 3\n10 1 1 12\n"},
             "x.txt:1:7: '3' is more than the 3 numbers of the system"),
        ]
        for files, message in cases:
            with self.subTest(files=files):
                r = batch("--x0=x.txt", "s", files=dict(files, s=EXAMPLE))
                self.assertEqual((r.status, r.stdout), (4, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message.encode() + b"\n")
                self.assertIsNone(r.file("result.txt"))
                # --json names the file at fault as it names a data file.
                r = batch("--json", "--x0=x.txt", "s", files=dict(files, s=EXAMPLE))
                obj = json.loads(r.stdout)
                self.assertEqual((r.status, obj["status"], obj["file"]), (4, "data-error", "x.txt"))
                self.assertTrue(message.endswith(obj["message"]), (message, obj))

    def test_accepted_values(self):
        for args in (["--rtol=0"], ["--rtol", "+1.5E-3"], ["--divtol=1e300"], ["--omega=2"],
                     ["--omega=1e-300"], ["--divtol", ".5"]):
            with self.subTest(args=args):
                r = batch("-q", *args, "s", files={"s": EXAMPLE})
                self.assertIn(r.status, (0, 1, 3))
                self.assertTrue(r.text.startswith("Число шагов: "), r.text)


class DefaultsTest(unittest.TestCase):
    def systems(self):
        rng = random.Random(27)
        for name in example_systems():
            yield name, example(name).decode("cp866")
        for n, kind in ((1, "fast"), (5, "slow"), (30, "fast"), (60, "slow"), (8, "diverges")):
            yield "%s %d" % (kind, n), random_system(rng, n, kind)

    def test_omega_one_x0_of_b_and_rtol_zero_give_todays_bytes(self):
        for name, system in self.systems():
            b = right_hand_side(system)
            today = batch("s", files={"s": system})
            same = [["--omega=1"], ["--rtol=0"], ["--omega=1.0", "--rtol=0"]]
            if b:
                same.append(["--x0=b.txt"])
            for args in same:
                with self.subTest(system=name, args=args):
                    r = batch(*args, "s", files={"s": system, "b.txt": " ".join(b or []) + "\n"})
                    self.assertEqual((r.status, r.stdout, r.stderr),
                                     (today.status, today.stdout, today.stderr))
                    self.assertEqual(r.file("result.txt"), today.file("result.txt"))
                    if today.status in (0, 1, 3):
                        plain = json.loads(batch("--json", "s", files={"s": system}).stdout)
                        given = json.loads(batch("--json", *args, "s", files={
                            "s": system, "b.txt": " ".join(b or []) + "\n"}).stdout)
                        for key in ("rtol", "omega", "x0"):
                            given.pop(key, None)
                        self.assertEqual(given, plain)


class ControlTest(unittest.TestCase):
    def test_json_shows_every_control_given(self):
        r = batch("--json", "--rtol=1e-3", "--divtol=1e4", "--omega=0.9", "--x0=x\"0.txt", "s",
                  files={"s": EXAMPLE, 'x"0.txt': "0 0 0\n"})
        obj = json.loads(r.stdout)
        self.assertEqual(list(obj)[:7], ["order", "tolerance", "max_steps", "rtol", "divtol",
                                         "omega", "x0"])
        self.assertEqual((obj["rtol"], obj["divtol"], obj["omega"], obj["x0"]),
                         (1e-3, 1e4, 0.9, 'x"0.txt'))
        self.assertEqual((r.status, obj["status"]), (0, "converged"))
        self.assertEqual(list(json.loads(batch("--json", "s", files={"s": EXAMPLE}).stdout)),
                         ["order", "tolerance", "max_steps", "status", "steps", "residual",
                          "tested_residual", "solution"])

    def test_divergence_by_divtol_says_at_which_step(self):
        # The iteration of this system multiplies the error by 1.01 a step.
        system = "2\n1 1.01 1\n1.01 1 1\n"
        monitor = batch("--monitor", "-n", "800", "--no-report", "s", files={"s": system})
        norms = [float(line.split()[3]) for line in monitor.stderr.decode().splitlines()]
        first_above = next(k for k, v in enumerate(norms) if v > 1000 * norms[0])
        r = batch("--divtol=1000", "s", files={"s": system, "result.txt": "old"})
        self.assertEqual(r.status, 3)
        self.assertEqual(r.stderr.decode(), "fullrel3: diverged: the residual norm of step %d is "
                         "above 1000 times the first (--divtol)\n" % first_above)
        self.assertTrue(r.text.endswith("Число шагов: %d\nИтерационный процесс расходится\n"
                                        % first_above), r.text)
        self.assertEqual(r.file("result.txt"), b"old")
        obj = json.loads(batch("--json", "--divtol=1000", "s", files={"s": system}).stdout)
        self.assertEqual((obj["status"], obj["by_divtol"], obj["steps"]),
                         ("diverged", True, first_above))
        self.assertNotIn("solution", obj)
        # Without --divtol the same system runs to the step limit.
        self.assertEqual(batch("-q", "s", files={"s": system}).status, 1)

    def test_a_solve_continues_from_its_own_solution(self):
        # Ten steps, then twenty from their solution: the thirty steps' bits.
        system = example("slow.txt")
        ten = json.loads(batch("--json", "-t0", "-n10", "s", files={"s": system}).stdout)
        on = batch("--json", "-t0", "-n20", "--x0=x", "s",
                   files={"s": system, "x": solution_text(ten["solution"])})
        thirty = json.loads(batch("--json", "-t0", "-n30", "s", files={"s": system}).stdout)
        self.assertEqual(json.loads(on.stdout)["solution"], thirty["solution"])
        self.assertEqual(json.loads(on.stdout)["residual"], thirty["residual"])

    def test_matrix_market_start(self):
        # The same start as a Matrix Market n x 1 file, array or coordinate
        # (entries not listed are 0).
        files = {"s": EXAMPLE, "x.txt": "0.5 -2 1e3\n", "z.txt": "0.5 0 1e3\n",
                 "x.mtx": "%%MatrixMarket matrix array real general\n% start\n3 1\n0.5\n-2\n1e3\n",
                 "z.mtx": "%%MatrixMarket matrix coordinate real general\n3 1 2\n3 1 1e3\n"
                          "1 1 0.5\n",
                 "short.mtx": "%%MatrixMarket matrix array real general\n2 1\n1\n2\n"}
        for text, mtx in (("x.txt", "x.mtx"), ("z.txt", "z.mtx")):
            with self.subTest(mtx=mtx):
                want = json.loads(batch("--json", "--x0=" + text, "s", files=files).stdout)
                got = json.loads(batch("--json", "--x0=" + mtx, "s", files=files).stdout)
                self.assertEqual((got.pop("x0"), want.pop("x0")), (mtx, text))
                self.assertEqual(got, want)
        r = batch("--x0=short.mtx", "s", files=files)
        self.assertEqual((r.status, r.stdout), (4, b""))
        self.assertTrue(r.stderr.startswith(b"fullrel3: short.mtx:2:"), r.stderr)

    def test_relative_tolerance_counts_from_the_first_norm(self):
        system = example("slow.txt")
        monitor = batch("--monitor", "-t0", "-n", "300", "--no-report", "s", files={"s": system})
        norms = [float(line.split()[3]) for line in monitor.stderr.decode().splitlines()]
        for rtol in (0.5, 1e-4, 1e-9):
            with self.subTest(rtol=rtol):
                want = next(k for k, v in enumerate(norms) if v < rtol * norms[0])
                r = batch("--json", "-t0", "--rtol=%r" % rtol, "s", files={"s": system})
                obj = json.loads(r.stdout)
                self.assertEqual((r.status, obj["status"], obj["steps"]), (0, "converged", want))

    def test_damping_changes_the_steps_and_still_converges(self):
        steps = {}
        for omega in ("0.5", "1", "1.1"):
            obj = json.loads(batch("--json", "--omega=" + omega, "s", files={"s": EXAMPLE}).stdout)
            self.assertEqual(obj["status"], "converged")
            for value in obj["solution"]:
                self.assertAlmostEqual(value, 1.0, places=6)
            steps[omega] = obj["steps"]
        self.assertEqual(steps["1"], 18)
        self.assertGreater(steps["0.5"], steps["1"])


if __name__ == "__main__":
    unittest.main()
