"""The batch mode's printed output: the menu's solve screen byte for byte
(examples and random systems in every status, both locales, a locale named
but not generated), --quiet its tail, and the same results for every
thread count. --json has test_batch_json.py."""

import json
import random
import unittest

from harness import (EXAMPLE, EXAMPLE_SCREEN, NOT_REACHED, STEPS_LINE, Menu, batch, cases,
                     dominant_system, example, example_systems, order_of, random_system)


class OutputTest(unittest.TestCase):
    def test_default_output_is_the_menus_in_every_status(self):
        for label, system, args, menu, status in cases():
            with self.subTest(case=label):
                r = batch(*args, "s", files={"s": system})
                self.assertEqual((r.status, r.stdout, r.stderr), (status, menu.screen, b""))
                if status in (0, 1):
                    self.assertEqual(r.file("result.txt"), menu.report)

    def test_default_output_on_the_examples_and_random_systems(self):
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
                menu = Menu(system, sigma, max_step)
                r = batch(*args, "s", files={"s": system})
                self.assertEqual(r.stdout, menu.screen)
                self.assertEqual(r.file("result.txt"), menu.report)
                self.assertEqual(r.stderr, b"")

    def test_default_output_on_dominant_and_diverging_systems(self):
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
        # The menu's screen in UTF-8, LANG or LC_ALL naming the locale; the
        # JSON object the same ASCII.
        for system in (EXAMPLE.encode(), example("zero_diagonal.txt")):
            with self.subTest(system=system[:12]):
                menu = Menu(system, locale="C.UTF-8")
                r = batch("s", files={"s": system}, locale="C.UTF-8")
                self.assertEqual(r.stdout, menu.screen)
                self.assertIn("Решение СЛАУ".encode("utf-8"), r.stdout)
        r = batch("s", files={"s": EXAMPLE}, env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        self.assertEqual(r.stdout, EXAMPLE_SCREEN.encode("utf-8"))
        r = batch("--json", "s", files={"s": EXAMPLE}, locale="C.UTF-8")
        self.assertEqual(json.loads(r.stdout.decode("ascii"))["steps"], 18)

    def test_locale_decided_by_its_name_when_not_generated(self):
        # A name the machine may lack (a minimal image generates none): a
        # UTF-8 name gives UTF-8 whether or not it was generated; C and POSIX,
        # and a UTF-8 name that LC_ALL overrides, keep code page 866.
        screen = EXAMPLE_SCREEN
        for env, encoding in (({"LANG": "en_US.UTF-8", "LC_ALL": ""}, "utf-8"),
                              ({"LANG": "", "LC_ALL": "", "LC_CTYPE": "xx_YY.utf8"}, "utf-8"),
                              ({"LANG": "en_US.UTF-8", "LC_ALL": "C"}, "cp866"),
                              ({"LANG": "POSIX", "LC_ALL": ""}, "cp866")):
            with self.subTest(env=env):
                r = batch("-q", "--no-report", "s", files={"s": EXAMPLE}, env=env)
                self.assertEqual(r.stdout.decode(encoding), screen[screen.index("Число"):])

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

    def test_quiet_with_json_is_the_json_object(self):
        screen = Menu(EXAMPLE, max_steps="5").text
        r = batch("-q", "-n", "5", "s", files={"s": EXAMPLE})
        self.assertEqual(r.status, 1)
        solve_part = screen[screen.index(STEPS_LINE):]
        self.assertEqual(r.text, solve_part)
        self.assertTrue(r.text.startswith(STEPS_LINE + "5\n" + NOT_REACHED + "\n"
                                          "Решение: \n"))
        # With --json as well, the one object is all that is printed.
        both = batch("-q", "--json", "-n", "5", "s", files={"s": EXAMPLE})
        self.assertEqual((both.status, both.stdout),
                         (1, batch("--json", "-n", "5", "s", files={"s": EXAMPLE}).stdout))
        self.assertEqual(json.loads(both.stdout)["status"], "step-limit")

    def test_results_are_the_same_for_every_thread_count(self):
        for system in (dominant_system(300, 11), random_system(random.Random(8), 400, "slow")):
            with self.subTest(order=order_of(system if isinstance(system, bytes)
                                             else system.encode())):
                outputs = {batch("--threads=%d" % t, "--json", "s", files={"s": system}).stdout
                           for t in (1, 2, 7)}
                outputs |= {batch("--threads", "3", "--json", "s", files={"s": system}).stdout}
                self.assertEqual(len(outputs), 1)


if __name__ == "__main__":
    unittest.main()
