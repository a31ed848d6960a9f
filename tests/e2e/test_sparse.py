"""Sparse systems from Matrix Market files in the batch mode: the same
steps, norms and solution as the data file of the same matrix with its zeros
written out, the outputs of such a run, its usage errors and refusals, and
the --solution file (read back by SciPy where python3-scipy is installed)."""

import json
import os
import random
import unittest

from harness import batch

try:
    import scipy.io
except ImportError as e:  # a test-only dependency
    scipy = None
    NO_SCIPY = "SciPy is not installed (python3-scipy): %s" % e

TRY = b"Try 'fullrel3 --help'.\n"


def random_system(rng, n, density=0.3):
    """(dense data file text, A as a Matrix Market file, b as one): a
    diagonally dominant system, its zeros left out of A's file."""
    rows = []
    for i in range(n):
        row = [rng.uniform(-1, 1) if rng.random() < density else 0.0 for _ in range(n)]
        row[i] = sum(abs(v) for v in row) + 0.5
        rows.append(row)
    b = [rng.uniform(-10, 10) for _ in range(n)]
    dense = "%d\n" % n + "".join(
        " ".join(repr(v) for v in row) + " %r\n" % b[i] for i, row in enumerate(rows))
    entries = [(i, j, v) for i, row in enumerate(rows) for j, v in enumerate(row) if v != 0.0]
    rng.shuffle(entries)
    a = "%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n" % (n, n, len(entries))
    a += "".join("%d %d %r\n" % (i + 1, j + 1, v) for i, j, v in entries)
    rhs = "%%%%MatrixMarket matrix array real general\n%d 1\n" % n + "".join("%r\n" % v for v in b)
    return dense, a, rhs


def laplacian(m):
    """The five-point Laplacian of an m x m grid, shifted, as a Matrix Market
    file, and a right-hand side."""
    lines = []
    for r in range(m):
        for c in range(m):
            i = r * m + c + 1
            lines.append("%d %d 4.5" % (i, i))
            for rr, cc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
                if 0 <= rr < m and 0 <= cc < m:
                    lines.append("%d %d -1" % (i, rr * m + cc + 1))
    n = m * m
    a = "%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n" % (n, n, len(lines))
    b = "%%%%MatrixMarket matrix array real general\n%d 1\n" % n
    return a + "\n".join(lines) + "\n", b + "".join("%r\n" % ((i % 7) - 3.0) for i in range(n))


class SameAsDenseTest(unittest.TestCase):
    def test_output_and_json_are_the_dense_files(self):
        rng = random.Random(26)
        controls = ["--omega", "0.75", "--rtol", "1e-4", "--divtol", "1e6", "--x0", "x0.mtx"]
        for n, args in ((1, []), (5, []), (30, ["-n", "7"]), (60, ["-t", "1e-3"]), (20, controls)):
            with self.subTest(n=n):
                dense, a, rhs = random_system(rng, n)
                x0 = "%%%%MatrixMarket matrix array real general\n%d 1\n" % n + "".join(
                    "%r\n" % rng.uniform(-1, 1) for _ in range(n))
                files = {"s": dense, "a.mtx": a, "b.mtx": rhs, "x0.mtx": x0}
                want = batch("-q", "--no-report", *args, "s", files=files)
                got = batch(*args, "a.mtx", "--rhs=b.mtx", files=files)
                self.assertEqual((got.status, got.stdout, got.stderr),
                                 (want.status, want.stdout, b""))
                self.assertEqual(sorted(os.listdir(got.workdir)), ["a.mtx", "b.mtx", "s", "x0.mtx"])
                quiet = batch("-q", *args, "a.mtx", "--rhs", "b.mtx", "--no-report", files=files)
                self.assertEqual(quiet.stdout, want.stdout)
                dense_json = json.loads(batch("--json", "--no-report", *args, "s",
                                              files=files).stdout)
                sparse_json = json.loads(batch("--json", *args, "a.mtx", "--rhs=b.mtx",
                                               files=files).stdout)
                self.assertEqual(sparse_json.pop("nonzeros"), a.count("\n") - 2)
                self.assertEqual(sparse_json, dense_json)

    def test_every_thread_count_and_standard_input(self):
        a, b = laplacian(120)  # enough rows to be shared among the workers
        files = {"a.mtx": a, "b.mtx": b}
        runs = [batch("--json", "-n", "40", "--threads", str(t), "a.mtx", "--rhs=b.mtx",
                      files=files) for t in (1, 2, 5)]
        runs.append(batch("--json", "-n", "40", "-", "--rhs=b.mtx", files=files,
                          stdin=a.encode()))
        for r in runs:
            self.assertEqual((r.status, r.stdout), (runs[0].status, runs[0].stdout))
        self.assertEqual(json.loads(runs[0].stdout)["nonzeros"], 5 * 120 * 120 - 4 * 120)

    def test_no_solution(self):
        a = ("%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 2\n3 3 1\n3 2 1\n")
        b = "%%MatrixMarket matrix coordinate real general\n3 1 1\n1 1 1\n"
        r = batch("a.mtx", "--rhs=b.mtx", "--solution=x.mtx", files={"a.mtx": a, "b.mtx": b})
        self.assertEqual(r.status, 3)
        self.assertEqual(r.text, "Нулевой диагональный элемент в строке 2\n")
        self.assertIsNone(r.file("x.mtx"))
        j = json.loads(batch("--json", "a.mtx", "--rhs=b.mtx", files={"a.mtx": a, "b.mtx": b}).stdout)
        self.assertEqual((j["status"], j["row"]), ("zero-diagonal", 2))


class RefusedTest(unittest.TestCase):
    A = "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 4\n2 2 5\n"
    B = "%%MatrixMarket matrix array real general\n2 1\n1\n2\n"

    def test_usage_errors(self):
        files = {"a.mtx": self.A, "b.mtx": self.B, "s": "1\n2 3\n"}
        cases = [
            (["a.mtx"], b"fullrel3: a.mtx is a Matrix Market matrix: its right-hand side needs "
                        b"--rhs=FILE\n"),
            (["a.mtx", "--rhs=b.mtx", "--report=r.txt"],
             b"fullrel3: --report is the report of a data file; a Matrix Market system writes "
             b"its solution with --solution=PATH\n"),
            (["s", "--rhs=b.mtx"], b"fullrel3: --rhs is the right-hand side of a Matrix Market "
                                   b"matrix; s is a data file of [A | b]\n"),
            (["a.mtx", "--rhs="], b"fullrel3: --rhs: the right-hand side needs a file name\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = batch(*args, files=files)
                self.assertEqual((r.status, r.stdout, r.stderr), (2, b"", message + TRY))
        # --no-report is accepted and changes nothing.
        self.assertEqual(batch("--no-report", "a.mtx", "--rhs=b.mtx", files=files).status, 0)

    def test_rhs_and_x0_from_standard_input(self):
        files = {"a.mtx": self.A, "b.mtx": self.B, "s": "2\n4 0 1\n0 5 2\n"}
        given = batch("--json", "a.mtx", "--rhs=b.mtx", "--x0=b.mtx", files=files)
        piped = batch("--json", "a.mtx", "--rhs=-", "--x0=b.mtx", stdin=self.B.encode(),
                      files=files)
        self.assertEqual((piped.status, piped.stdout), (0, given.stdout))
        x0 = batch("--json", "s", "--x0=-", stdin=b"1 2\n", files=files)
        self.assertEqual(json.loads(x0.stdout)["x0"], "-")
        r = batch("a.mtx", "--rhs=-", stdin=b"1 2\n", files=files)
        self.assertEqual((r.status, r.stderr), (4, b"fullrel3: (standard input):1:1: no "
                                                   b"%%MatrixMarket banner: the first line "
                                                   b"must start with it\n"))
        cases = [
            (["-", "--rhs=-"], b"--rhs and the data file both name standard input"),
            (["-", "--x0=-"], b"--x0 and the data file both name standard input"),
            (["a.mtx", "--rhs=-", "--x0=-"], b"--rhs and --x0 both name standard input"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = batch(*args, stdin=self.A.encode(), files=files)
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (2, b"", b"fullrel3: " + message + b"\n" + TRY))

    def test_refused_files_name_the_line_and_column(self):
        bad_value = self.A.replace("2 2 5", "2 2 5e999")
        cases = [
            ({"a.mtx": bad_value, "b.mtx": self.B},
             b"fullrel3: a.mtx:4:5: '5e999' is beyond the range of a double\n"),
            ({"a.mtx": self.A, "b.mtx": self.B.replace("2\n", "x\n")},
             b"fullrel3: b.mtx:4:1: 'x' is not a number\n"),
            ({"a.mtx": self.A, "b.mtx": self.B.replace("2 1", "3 1")},
             b"fullrel3: b.mtx:2:1: the right-hand side is 3 x 1: the system needs 2 x 1\n"),
            ({"a.mtx": self.A, "b.mtx": "1\n2\n"},
             b"fullrel3: b.mtx:1:1: no %%MatrixMarket banner: the first line must start with it\n"),
            ({"a.mtx": self.A},
             b"fullrel3: b.mtx: No such file or directory\n"),
        ]
        for files, message in cases:
            with self.subTest(message=message):
                r = batch("a.mtx", "--rhs=b.mtx", files=files)
                self.assertEqual((r.status, r.stdout, r.stderr), (4, b"", message))


class SolutionFileTest(unittest.TestCase):
    def test_solution_file_holds_the_json_solution(self):
        rng = random.Random(7)
        dense, a, rhs = random_system(rng, 40)
        files = {"a.mtx": a, "b.mtx": rhs, "s": dense}
        r = batch("--json", "a.mtx", "--rhs=b.mtx", "--solution=x.mtx", files=files)
        self.assertEqual(r.status, 0)
        obj = json.loads(r.stdout)
        lines = r.file("x.mtx").decode().split("\n")
        self.assertEqual(lines[:3], ["%%MatrixMarket matrix array real general",
                                     "%% fullrel3 %s, converged, %d steps"
                                     % (os.environ.get("FULLREL3_VERSION", lines[1].split()[2][:-1]),
                                        obj["steps"]), "40 1"])
        self.assertEqual([float(v) for v in lines[3:-1]], obj["solution"])
        self.assertEqual(lines[-1], "")
        # The same file from the data file of the same system.
        d = batch("--no-report", "s", "--solution=x.mtx", files=files)
        self.assertEqual(d.file("x.mtx"), r.file("x.mtx"))
        if scipy is None:
            self.skipTest(NO_SCIPY)
        x = scipy.io.mmread(os.path.join(r.workdir, "x.mtx"))
        self.assertEqual(list(x.ravel()), obj["solution"])

    def test_solution_that_cannot_be_written(self):
        files = {"a.mtx": RefusedTest.A, "b.mtx": RefusedTest.B}
        # Refused before the load, as a report is: nothing solved or printed.
        r = batch("a.mtx", "--rhs=b.mtx", "--solution=no/such/x.mtx", files=files)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (5, b"", b"fullrel3: no/such/x.mtx: cannot create the solution: "
                                  b"No such file or directory\n"))
        # A write that fails: the solution still printed.
        if os.path.exists("/dev/full"):
            r = batch("a.mtx", "--rhs=b.mtx", "--solution=/dev/full", files=files)
            self.assertEqual(r.status, 5)
            self.assertEqual(r.stderr, b"fullrel3: /dev/full: cannot write the solution: "
                                       b"No space left on device\n")
            self.assertIn("Решение:", r.text)
            j = json.loads(batch("--json", "a.mtx", "--rhs=b.mtx", "--solution=/dev/full",
                                 files=files).stdout)
            self.assertEqual(j["errors"], ["/dev/full: cannot write the solution: "
                                           "No space left on device"])

    def test_solution_never_spoils_a_file_read_or_written(self):
        files = {"a.mtx": RefusedTest.A, "b.mtx": RefusedTest.B, "x0": "1 2\n",
                 "s": "2\n4 0 1\n0 5 2\n"}
        cases = [
            (["a.mtx", "--rhs=b.mtx", "--solution=a.mtx"], b"--solution: 'a.mtx' is the data file"),
            (["a.mtx", "--rhs=b.mtx", "--solution=./b.mtx"],
             b"--solution: './b.mtx' is the right-hand side (--rhs)"),
            (["a.mtx", "--rhs=b.mtx", "--x0=x0", "--solution=x0"],
             b"--solution: 'x0' is the starting approximation (--x0)"),
            (["s", "--x0=x0", "-o", "x0"], b"--report: 'x0' is the starting approximation (--x0)"),
            (["a.mtx", "--rhs=b.mtx", "--history=b.mtx"],
             b"--history: 'b.mtx' is the right-hand side (--rhs)"),
            (["s", "--solution=s"], b"--solution: 's' is the data file"),
            (["s", "--solution=result.txt"], b"--solution: 'result.txt' is the report too"),
            (["s", "--no-report", "--history=h", "--solution=h"],
             b"--solution: 'h' is the history too"),
            (["s", "--solution=-", "-o", "-"], b"--solution and --report both name standard output"),
            (["s", "--solution=-", "--history=-"],
             b"--solution and --history both name standard output"),
            (["--json", "s", "--solution=-"], b"--solution names standard output, which --json takes"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = batch(*args, files=files)
                self.assertEqual((r.status, r.stdout, r.stderr), (2, b"", b"fullrel3: " + message
                                                                  + b"\n" + TRY))
                for name, text in files.items():
                    self.assertEqual(r.file(name), text.encode())

    def test_solution_on_standard_output(self):
        files = {"a.mtx": RefusedTest.A, "b.mtx": RefusedTest.B}
        r = batch("a.mtx", "--rhs=b.mtx", "--solution=-", files=files)
        x = batch("a.mtx", "--rhs=b.mtx", "--solution=x.mtx", files=files)
        # The file in place of the printed output, as a report on standard output.
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertEqual(r.stdout, x.file("x.mtx"))
        self.assertFalse(os.path.exists(os.path.join(r.workdir, "-")))


if __name__ == "__main__":
    unittest.main()
