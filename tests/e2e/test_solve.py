"""Key 4: the solve screen and the report file."""

import os
import unittest

from harness import EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, HEAD, MENU, crlf, run

ONE_EQUATION_REPORT = HEAD + (
    "             2             4\n"
    "Погрешность: 1e-07\n"
    "Максимальное кол-во шагов: %s\n"
    "Решение: \n"
    "             2\n"
)

NO_SYSTEM_ERRORS = "".join("TMatrix ERROR: #%d\n" % n for n in (2, 20, 1, 1, 2, 19, 1, 1, 1, 2, 2))
STEP_ERRORS = "TMatrix ERROR: #2\nTMatrix ERROR: #1\n" * 2


def solve(system, keys_before="", keys_after=""):
    return run(keys_before + "1" "s\n" "k" + "4" "k" + keys_after, {"s": system})


class SolveTest(unittest.TestCase):
    def test_example_screen_and_report(self):
        r = solve(EXAMPLE)
        self.assertEqual(r.screens[3], EXAMPLE_SCREEN)
        self.assertEqual(r.screens[4], MENU)
        self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))

    def test_large_system_screen_and_report(self):
        # 300 equations, screen and report formatted on several threads. The
        # elements have three places at most, so each has one exact text:
        # six places on the screen, trailing zeros dropped in the report,
        # whose lines end in CR LF. Under a UTF-8 locale the screen is the same.
        n = 300
        values = []
        for i in range(n):
            row = [((i * 37 + j * 11) % 19 - 9) + ((i + j) % 1000) / 1000 for j in range(n)]
            row[i] = 4.0 * n
            values.append(row + [float(i % 7 - 3)])
        system = str(n) + "\n" + "\n".join(" ".join("%.3f" % v for v in row)
                                              for row in values) + "\n"

        def plain(v):
            text = ("%.6f" % v).rstrip("0").rstrip(".")
            return "%14s" % ("0" if text == "-0" else text)

        r = solve(system)
        screen = r.screens[3].splitlines()
        self.assertEqual(screen[2:2 + n], ["".join("%14.6f" % v for v in row) for row in values])
        report = r.file("result.txt").decode("cp866").split("\r\n")
        self.assertEqual(report[:2], screen[:2])
        self.assertEqual(report[2:2 + n], ["".join(plain(v) for v in row) for row in values])
        self.assertEqual(report[2 + n:2 + n + 3], ["Погрешность: 1e-07",
                                                   "Максимальное кол-во шагов: 10000",
                                                   "Решение: "])
        self.assertEqual(len(report), 2 + n + 3 + n + 1)
        utf8 = run("1" "s\n" "k" "4" "k", {"s": system}, env={"LANG": "C.UTF-8", "LC_ALL": ""})
        self.assertEqual(utf8.stdout.decode("utf-8").split("\x1b[H\x1b[2J")[4], r.screens[3])

    def test_one_equation(self):
        r = solve("1 2 4")
        self.assertEqual(r.screens[3], HEAD + "      2.000000      4.000000\n"
                         "Погрешность: 1.000000e-07\nМаксимальное кол-во шагов: 10000\n"
                         "Число шагов: 1\nРешение: \n      2.000000\n")
        self.assertEqual(r.file("result.txt"), crlf(ONE_EQUATION_REPORT % "10000"))

    def test_step_limit_reached(self):
        r = solve("1 2 4", keys_before="3" "1\n")
        self.assertIn("Число шагов: 1\nЗаданная точность не достигнута\nРешение: \n",
                      r.screens[5])
        self.assertEqual(r.file("result.txt"), crlf(ONE_EQUATION_REPORT % "1"))

    def test_settings_on_screen_and_in_the_report(self):
        r = solve("1 2 4", keys_before="2" "0.001\n" "3" "-5\n")
        self.assertIn("Погрешность: 0.001000\nМаксимальное кол-во шагов: -5\n"
                      "Число шагов: 0\nРешение: \n      4.000000\n", r.screens[7])
        report = r.file("result.txt").decode("cp866")
        self.assertIn("Погрешность: 0.001\r\nМаксимальное кол-во шагов: -5\r\n"
                      "Решение: \r\n             4\r\n", report)

    def test_solve_without_a_system(self):
        r = run("4" "k")
        screen = (HEAD + "Погрешность: 1.000000e-07\nМаксимальное кол-во шагов: 10000\n"
                  + NO_SYSTEM_ERRORS + STEP_ERRORS + "Число шагов: 0\n"
                  + "TMatrix ERROR: #1\nРешение: \n")
        self.assertEqual(len(screen.splitlines()), 22)
        self.assertEqual(r.screens[1], screen)
        self.assertEqual(r.file("result.txt"), crlf(
            HEAD + "Погрешность: 1e-07\nМаксимальное кол-во шагов: 10000\nРешение: \n"))

    def test_solve_without_a_system_and_no_tolerance(self):
        r = run("2" "0\n" "3" "3\n" "4" "k")
        self.assertIn(NO_SYSTEM_ERRORS + STEP_ERRORS * 3 + "Число шагов: 3\n"
                      "Заданная точность не достигнута\nTMatrix ERROR: #1\nРешение: \n",
                      r.screens[5])

    def test_solving_twice_gives_the_same_screen(self):
        r = solve(EXAMPLE, keys_after="4" "k")
        self.assertEqual(r.screens[5], EXAMPLE_SCREEN)
        self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))

    def test_report_cannot_be_created(self):
        r = run("1" "s\n" "k" "4" "k", {"s": EXAMPLE},
                prepare=lambda w: os.mkdir(os.path.join(w, "result.txt")))
        self.assertEqual(r.screens[3], EXAMPLE_SCREEN + 'Не могу создать файл "result.txt"\n')

    def test_report_write_error_is_reported(self):
        r = run("1" "s\n" "k" "4" "k", {"s": EXAMPLE},
                prepare=lambda w: os.symlink("/dev/full", os.path.join(w, "result.txt")))
        self.assertEqual(r.screens[3], EXAMPLE_SCREEN + 'Ошибка записи в файл "result.txt"\n')

    def test_zero_diagonal_element_is_refused(self):
        old = b"old report\r\n"
        r = run("1" "s\n" "k" "4" "k", {"s": "2  1 1 2  1 -0 1", "result.txt": old})
        self.assertEqual(r.screens[3], HEAD + (
            "      1.000000      1.000000      2.000000\n"
            "      1.000000      0.000000      1.000000\n"
            "Погрешность: 1.000000e-07\nМаксимальное кол-во шагов: 10000\n"
            "Нулевой диагональный элемент в строке 2\n"))
        self.assertEqual(r.file("result.txt"), old)

    def test_divergence_is_stopped_before_any_infinity(self):
        r = run("1" "s\n" "k" "4" "k", {"s": "2  1 10 1  10 1 1"})
        lines = r.screens[3].splitlines()
        self.assertTrue(lines[-2].startswith("Число шагов: "), lines)
        self.assertEqual(lines[-1], "Итерационный процесс расходится")
        self.assertNotIn("inf", r.screens[3])
        self.assertNotIn("nan", r.screens[3])
        self.assertIsNone(r.file("result.txt"))

    def test_values_whose_squares_leave_the_double_range_stop_a_convergent_system(self):
        # 2.x = 1e160 converges in one step, but the first residual's square
        # (1e320) leaves the double range in the norm's sum: stopped at once,
        # as a divergence. At 1e150 the square fits and it is solved.
        r = run("1" "s\n" "k" "4" "k", {"s": "1 2 1e160"})
        self.assertEqual(r.screens[3].splitlines()[-2:],
                         ["Число шагов: 0", "Итерационный процесс расходится"])
        r = run("1" "s\n" "k" "4" "k", {"s": "1 2 1e150"})
        self.assertEqual(r.screens[3].splitlines()[-3:],
                         ["Число шагов: 1", "Решение: ", " 5.000000e+149"])

    def test_order_six_rows_are_98_characters(self):
        rows = [[1 if i == j else 0 for j in range(6)] + [i] for i in range(6)]
        system = "6\n" + "\n".join(" ".join(map(str, row)) for row in rows)
        r = solve(system)
        report = r.file("result.txt").split(b"\r\n")
        self.assertEqual([len(line) for line in report[2:8]], [98] * 6)


if __name__ == "__main__":
    unittest.main()
