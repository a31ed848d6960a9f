"""The menu, the two settings prompts and the end of the run."""

import unittest

from harness import CLEAR, MENU, run

TOLERANCE = "Введите погрешность вычислений (%s): "
STEPS = "Введите максимальное кол-во шагов (%s): "


class MenuTest(unittest.TestCase):
    def test_esc_leaves_the_menu_on_the_screen(self):
        r = run("\x1b")
        self.assertEqual(r.stdout, CLEAR + MENU.encode("cp866"))

    def test_end_of_input_ends_the_run_like_esc(self):
        r = run(b"")
        self.assertEqual(r.screens, [MENU])

    def test_other_keys_are_ignored(self):
        # Letters, digits other than 1-4, blank, Enter, and two-code keys
        # (0 then Up, 0 then F1) write nothing.
        r = run(b"A5 \r\n\x00H\x00;q\x1b")
        self.assertEqual(r.screens, [MENU])

    def test_second_code_of_a_two_code_key_acts_as_a_key(self):
        r = run(b"\x00" + b"3" + b"12\n" + b"3")
        self.assertEqual(r.screens, [MENU, STEPS % "10000", MENU, STEPS % "12", MENU])

    def test_prompts_show_defaults_and_changed_values(self):
        r = run("2" "0.001\n" "2" "0.001\n" "3" "250\n" "3")
        self.assertEqual(r.screens, [
            MENU, TOLERANCE % "1.000000e-07",
            MENU, TOLERANCE % "0.001000",
            MENU, STEPS % "10000",
            MENU, STEPS % "250",
            MENU,
        ])

    def test_settings_accept_zero_and_negative_values(self):
        r = run("2" "-1\n" "3" "-5\n" "2" "0\n" "3" "0\n" "2" "1\n" "3")
        prompts = r.screens[1::2]
        self.assertEqual(prompts, [
            TOLERANCE % "1.000000e-07", STEPS % "10000",
            TOLERANCE % "-1.000000", STEPS % "-5",
            TOLERANCE % "0.000000", STEPS % "0",
        ])

    def test_step_limit_reads_octal_and_hexadecimal(self):
        r = run("3" "010\n" "3" "0x10\n" "3")
        self.assertEqual(r.screens[1::2], [STEPS % "10000", STEPS % "8", STEPS % "16"])

    def test_second_number_on_a_line_stays_for_the_next_read(self):
        # 5 7 stores 5; the 7 is taken by the next read without waiting.
        r = run("3" "5 7\n" "2" "2" "1\n" "3")
        self.assertEqual(r.screens[1::2], [
            STEPS % "10000", TOLERANCE % "1.000000e-07", TOLERANCE % "7.000000", STEPS % "5"])

    def test_decimal_comma_ends_the_number(self):
        # 0,001 stores 0 and leaves ,001, on which the next read fails.
        r = run("2" "0,001\n" "2" "2" "0.5\n" "2")
        self.assertEqual(r.screens[1::2], [
            TOLERANCE % "1.000000e-07", TOLERANCE % "0.000000", TOLERANCE % "0.000000",
            TOLERANCE % "0.500000"])

    def test_failed_entry_keeps_the_value_and_the_console_recovers(self):
        r = run("2" "abc\n" "3" "xyz\n" "2" "0.25\n" "3" "42\n" "2" "1\n" "3")
        self.assertEqual(r.screens[1::2], [
            TOLERANCE % "1.000000e-07", STEPS % "10000",
            TOLERANCE % "1.000000e-07", STEPS % "10000",
            TOLERANCE % "0.250000", STEPS % "42",
        ])

    def test_end_of_input_at_a_prompt_keeps_the_values(self):
        r = run("3" "77\n" "3")
        self.assertEqual(r.screens, [MENU, STEPS % "10000", MENU, STEPS % "77", MENU])

    def test_empty_lines_before_an_entry_are_skipped(self):
        r = run("2" "\n\n  0.5\n" "2")
        self.assertEqual(r.screens[3], TOLERANCE % "0.500000")


if __name__ == "__main__":
    unittest.main()
