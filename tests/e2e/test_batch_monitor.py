"""The batch mode's --monitor and --history: a norm for every step tested,
numbered from 0, in shortest round-trip form, the CSV the same figures,
against the menu's step count; an old history replaced whole, a pipe, and a
history that cannot be written (status 5, the report still written)."""

import json
import os
import re
import unittest

from harness import EXAMPLE, EXAMPLE_REPORT, batch, cases, crlf, significant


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


if __name__ == "__main__":
    unittest.main()
