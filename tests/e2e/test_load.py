"""Key 1: loading a system from a data file."""

import unittest

from harness import EXAMPLE, EXAMPLE_ROWS, MENU, run

ASK = "Введите имя файла:\n"
EXAMPLE_ECHO = EXAMPLE_ROWS


def load(name, files, after=""):
    """Loads `name`, presses a key at the wait, then does `after`."""
    return run("1" + name + "\n" + "k" + after, files)


class LoadTest(unittest.TestCase):
    def test_example_is_echoed_and_the_menu_returns(self):
        r = load("sys.txt", {"sys.txt": EXAMPLE})
        self.assertEqual(r.screens, [MENU, ASK + EXAMPLE_ECHO, MENU])

    def test_line_layout_carries_no_meaning(self):
        numbers = EXAMPLE.split()
        for layout in (" ".join(numbers) + "\n", "\n".join(numbers) + "\n",
                       EXAMPLE.replace("\n", "\r\n"), "\t".join(numbers)):
            with self.subTest(layout=layout):
                r = load("s", {"s": layout})
                self.assertEqual(r.screens[1], ASK + EXAMPLE_ECHO)

    def test_what_follows_the_last_element_or_ctrl_z_is_not_read(self):
        for content in (EXAMPLE + "garbage 1 2 3", b"3 10 1 1 12 2 10 1 13 2\x1a 2 10 14"):
            with self.subTest(content=content):
                r = load("s", {"s": content})
                rows = r.screens[1].splitlines()[1:]
                self.assertEqual(len(rows), 3)
        r = load("s", {"s": b"3 10 1 1 12 2 10 1 13 2\x1a 2 10 14"})
        self.assertEqual(r.screens[1].splitlines()[3][:28], "      2.000000      0.000000")

    def test_large_system_is_echoed_exactly(self):
        # 300 x 301 elements (read on several threads), in eighths so that
        # each has one exact six-place text. An item of 25 digits, and a file
        # that ends early, hand over to the element loop on the way.
        n = 300
        values = [((k * 7919) % 2001 - 1000) / 8 for k in range(n * (n + 1))]
        items = [repr(v) for v in values]

        def echo(vals):
            return "".join("".join("%14.6f" % v for v in vals[i * (n + 1):(i + 1) * (n + 1)])
                           + "\n" for i in range(n))

        def text(tokens):
            lines = (" ".join(tokens[i * (n + 1):(i + 1) * (n + 1)]) for i in range(n))
            return str(n) + "\r\n" + "\r\n".join(lines) + "\r\n"

        long_items = list(items)
        long_items[150 * (n + 1) + 7] = "0000000000000000000000003"
        long_values = list(values)
        long_values[150 * (n + 1) + 7] = 3.0
        short = n * (n + 1) - 1000
        whole = text(items)
        # Ctrl+Z ends the text: the items after it are not read.
        cut = whole.index("\r\n", len(whole) // 2)
        ctrl_z_count = len(whole[:cut].split()) - 1
        cases = (("plain", whole, echo(values)),
                 ("long item", text(long_items), echo(long_values)),
                 ("short file", text(items[:short]), echo(values[:short] + [0.0] * 1000)),
                 ("ctrl+z", whole[:cut] + "\x1a" + whole[cut:],
                  echo(values[:ctrl_z_count] + [0.0] * (n * (n + 1) - ctrl_z_count))))
        for name, content, expected in cases:
            with self.subTest(name):
                r = load("big.txt", {"big.txt": content})
                self.assertEqual(r.screens[1], ASK + expected)

    def test_numbers_whose_power_is_beyond_the_double_range(self):
        # 1.0e-308 scales its digits 10 by 10^-309: read as the nearest double.
        r = load("s", {"s": "1 1.0e-308 -2.5e-308"})
        self.assertEqual(r.screens[1], ASK + " 1.000000e-308-2.500000e-308\n")

    def test_a_lone_carriage_return_separates_items(self):
        # CR-only line ends load the system they show; 2\r4 is two numbers.
        self.assertEqual(load("s", {"s": EXAMPLE.replace("\n", "\r")}).screens[1],
                         load("s", {"s": EXAMPLE}).screens[1])
        r = load("s", {"s": "1\r2\r4"})
        self.assertEqual(r.screens[1], ASK + "      2.000000      4.000000\n")

    def test_missing_file_names_it_and_keeps_the_system(self):
        r = run("1" "sys.txt\n" "k" "1" "nothere.txt\n" "k" "4" "k",
                {"sys.txt": EXAMPLE})
        self.assertEqual(r.screens[3], ASK + 'Не могу открыть файл "nothere.txt"\n')
        self.assertIn(EXAMPLE_ECHO, r.screens[5])

    def test_a_second_load_replaces_the_system(self):
        r = run("1" "a\n" "k" "1" "b\n" "k" "4" "k", {"a": EXAMPLE, "b": "1 2 4"})
        self.assertEqual(r.screens[3], ASK + "      2.000000      4.000000\n")
        self.assertIn("Расширенная матрица системы:\n      2.000000      4.000000\nПогр",
                      r.screens[5])

    def test_order_in_integer_form(self):
        # 010 is octal 8; 3.5 is 3 followed by the element .5.
        r = load("s", {"s": "010 " + " ".join(["1"] * 72)})
        self.assertEqual(len(r.screens[1].splitlines()), 9)
        r = load("s", {"s": "3.5 2 3"})
        self.assertTrue(r.screens[1].splitlines()[1].startswith(
            "      0.500000      2.000000      3.000000"))

    def test_bad_order_reports_error_6_and_refills_the_old_shape(self):
        files = {"two": "2 1 2 3 4 5 6", "zero": "0 7 8 9 10 11 12 13"}
        r = run("1" "two\n" "k" "1" "zero\n" "k", files)
        self.assertEqual(r.screens[3], ASK + "TMatrix ERROR: #6\n"
                         "      7.000000      8.000000      9.000000\n"
                         "     10.000000     11.000000     12.000000\n")
        for order in ("-1", "32767"):
            with self.subTest(order=order):
                r = load("s", {"s": order + " 1 2"})
                self.assertEqual(r.screens[1], ASK + "TMatrix ERROR: #6\n")

    def test_short_file_echoes_every_row(self):
        r = load("s", {"s": "2 1 2 3 x 5"})
        lines = r.screens[1].splitlines()
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[1].startswith("      1.000000      2.000000      3.000000"))

    def test_commas_stop_the_reading(self):
        r = load("s", {"s": "3,1,2"})
        self.assertEqual(len(r.screens[1].splitlines()), 4)

    def test_without_an_order_nothing_is_loaded(self):
        for content in ("", "   \n\n", "abc 1 2"):
            with self.subTest(content=content):
                r = run("1" "sys\n" "k" "1" "bad\n" "k" "4" "k",
                        {"sys": "1 2 4", "bad": content})
                self.assertEqual(r.screens[3], ASK)
                self.assertIn("      2.000000      4.000000\n", r.screens[5])

    def test_name_longer_than_19_characters_is_refused(self):
        long_name = "a" * 20
        r = load(long_name, {long_name: EXAMPLE, long_name[:19]: EXAMPLE})
        self.assertEqual(r.screens[1], ASK + 'Не могу открыть файл "%s"\n' % long_name)
        r = load("b" * 19, {"b" * 19: "1 2 4"})
        self.assertEqual(r.screens[1], ASK + "      2.000000      4.000000\n")

    def test_empty_lines_at_the_name_prompt_are_passed_over(self):
        r = run("1" "\n\n" "s\n" "k", {"s": "1 2 4"})
        self.assertEqual(r.screens[1], ASK + "      2.000000      4.000000\n")

    def test_directory_as_data_file_cannot_be_opened(self):
        import os
        r = run("1" "d\n" "k", prepare=lambda w: os.mkdir(os.path.join(w, "d")))
        self.assertEqual(r.screens[1], ASK + 'Не могу открыть файл "d"\n')


if __name__ == "__main__":
    unittest.main()
