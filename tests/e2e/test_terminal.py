"""The program on a pseudo-terminal: raw keys, escape sequences, UTF-8 text,
line-edited console input, and the terminal modes put back on every way out."""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from harness import CLEAR, EXAMPLE, EXAMPLE_ROWS, MENU, command
from test_report_file import ENDING_SIGNALS, signal_name

# Starts the program the way a job-control shell does: a session on the
# terminal, the program in a process group of its own in the foreground (so
# Ctrl+C and Ctrl+Z reach it and it can be stopped). Reports the program's
# pid, then how it ended (exit status, or minus the signal), on fd argv[1].
LAUNCHER = r"""
import fcntl, os, resource, signal, sys, termios
report = int(sys.argv[1])
os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
pid = os.fork()
if pid == 0:
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    for sig in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGINT):
        signal.signal(sig, signal.SIG_DFL)
    os.execvp(sys.argv[2], sys.argv[2:])
os.write(report, b"%d\n" % pid)
while True:
    _, status = os.waitpid(pid, 0)
    if os.WIFEXITED(status) or os.WIFSIGNALED(status):
        break
code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
os.write(report, b"%d\n" % code)
"""

TIMEOUT = 5.0


def on_terminal(text):
    """Text as the terminal shows it: each line end arrives as CR LF."""
    return text.replace("\n", "\r\n")


class Session:
    """The program running on a fresh pseudo-terminal in a scratch directory."""

    def __init__(self, lang="C.UTF-8", files=None):
        self.workdir = tempfile.mkdtemp(prefix="fullrel3-tty-")
        for name, content in (files or {}).items():
            with open(os.path.join(os.fsencode(self.workdir), name), "wb") as f:
                f.write(content)
        self.master, self.slave = os.openpty()
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        report_r, report_w = os.pipe()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": lang, "LC_ALL": lang}
        self.launcher = subprocess.Popen(
            [sys.executable, "-c", LAUNCHER, str(report_w)] + command(),
            stdin=self.slave, stdout=self.slave, stderr=self.slave, cwd=self.workdir, env=env,
            pass_fds=(report_w,))
        os.close(report_w)
        self.report = os.fdopen(report_r, "rb")
        line = self._report_line()
        if not line:
            self.close()
            raise AssertionError("the program did not start")
        self.pid = int(line)

    def _report_line(self):
        ready, _, _ = select.select([self.report], [], [], TIMEOUT)
        return self.report.readline() if ready else b""

    def modes(self):
        return termios.tcgetattr(self.slave)

    def raw(self):
        return not self.modes()[3] & termios.ICANON

    def drain(self, wait):
        """Takes what the program wrote, waiting up to `wait` seconds for more."""
        while True:
            ready, _, _ = select.select([self.master], [], [], wait)
            if not ready:
                return
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk
            wait = min(wait, 0.05)

    def expect(self, text):
        """Waits until `text` (bytes) has appeared in the output."""
        deadline = time.monotonic() + TIMEOUT
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%r never came; output %r" % (text, self.output))
            self.drain(left)

    def wait_until(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            self.drain(0.01)

    def wait_for_key_read(self):
        """Waits until the program is in getch: the terminal is in raw mode."""
        self.wait_until(self.raw, "raw mode")

    def wait_for_line_read(self):
        self.wait_until(lambda: not self.raw(), "canonical mode")

    def type(self, data):
        os.write(self.master, data)

    def state(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return "gone"

    def wait_for_end(self):
        """How the program ended: its exit status, or minus the signal."""
        line = self._report_line()
        if not line:
            raise AssertionError("the program did not end; output %r" % self.output)
        self.drain(0.05)
        return int(line)

    def close(self):
        if self.launcher.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except (AttributeError, OSError):
                pass
            self.launcher.kill()
        self.launcher.wait(TIMEOUT)
        self.report.close()
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.workdir, ignore_errors=True)


class TerminalTest(unittest.TestCase):
    def start(self, **kwargs):
        session = Session(**kwargs)
        self.addCleanup(session.close)
        return session

    def test_menu_in_utf8_and_lone_esc_ends_the_run(self):
        s = self.start(lang="C.UTF-8")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertEqual(s.output, CLEAR + on_terminal(MENU).encode("utf-8"))
        self.assertEqual(s.modes(), s.modes_before)

    def test_other_locale_gets_cp866_unchanged(self):
        s = self.start(lang="C")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertEqual(s.output, CLEAR + on_terminal(MENU).encode("cp866"))

    def test_cursor_and_function_keys_are_ignored(self):
        s = self.start()
        s.wait_for_key_read()
        # Up, Insert, F1, F12, Ctrl+Down, an unknown sequence, Alt+X: none is
        # a menu key, and no byte of them may act as one (a stray Esc ends
        # the run, a stray 2 opens a prompt).
        s.type(b"\x1b[A\x1b[2~\x1bOP\x1b[24~\x1b[1;5B\x1b[92~\x1bx")
        time.sleep(0.3)
        s.drain(0.05)
        self.assertNotIn(s.state(), ("gone", "Z"))
        self.assertEqual(s.output.count(CLEAR), 1)
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertEqual(s.output, CLEAR + on_terminal(MENU).encode("utf-8"))

    def test_alt_n_acts_as_key_1_and_a_typed_utf8_name_opens_the_file(self):
        s = self.start(files={"Тест.txt".encode("utf-8"): EXAMPLE.encode("ascii")})
        s.wait_for_key_read()
        s.type(b"\x1bn")  # Alt+N: 0, 49
        s.expect("Введите имя файла:".encode("utf-8"))
        s.wait_for_line_read()
        s.type("Тест.txt\r".encode("utf-8"))
        s.expect(b"14.000000")  # the last element of the system, echoed
        self.assertIn("Тест.txt".encode("utf-8"), s.output)  # the terminal echoed the name
        self.assertNotIn("Не могу".encode("utf-8"), s.output)
        s.wait_for_key_read()
        s.type(b"x")  # the key wait
        s.wait_until(lambda: s.output.count(CLEAR) == 3, "the menu again")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)

    def test_console_input_is_line_edited_by_the_terminal(self):
        s = self.start()
        s.wait_for_key_read()
        s.type(b"2")
        s.expect("Введите погрешность вычислений (1.000000e-07): ".encode("utf-8"))
        s.wait_for_line_read()
        s.type(b"0.0x\x7f01\r")  # a typing error taken back with Backspace
        s.wait_until(lambda: s.output.count(CLEAR) == 3, "the menu again")
        s.wait_for_key_read()
        s.type(b"2")
        s.expect("Введите погрешность вычислений (0.001000): ".encode("utf-8"))
        s.wait_for_line_read()
        # Ctrl+D fails this read only: the setting stays, the menu comes
        # back, and the console input goes on.
        s.type(b"\x04")
        s.wait_until(lambda: s.output.count(CLEAR) == 5, "the menu again")
        s.wait_for_key_read()
        s.type(b"2")
        s.wait_until(lambda: s.output.count(
            "Введите погрешность вычислений (0.001000): ".encode("utf-8")) == 2, "the prompt")
        s.wait_for_line_read()
        s.type(b"0.5\r")
        s.wait_until(lambda: s.output.count(CLEAR) == 7, "the menu again")
        s.wait_for_key_read()
        s.type(b"2")
        s.expect("Введите погрешность вычислений (0.500000): ".encode("utf-8"))
        s.wait_for_line_read()
        s.type(b"\r\x04")  # an empty line is passed over, then Ctrl+D
        s.wait_until(lambda: s.output.count(CLEAR) == 9, "the menu again")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertEqual(s.modes(), s.modes_before)

    def test_ctrl_d_at_the_name_prompt_keeps_the_loaded_system(self):
        s = self.start(files={b"s": EXAMPLE.encode("ascii")})
        s.wait_for_key_read()
        s.type(b"1")
        s.wait_for_line_read()
        s.type(b"s\r")
        s.expect(b"14.000000")
        s.wait_for_key_read()
        s.type(b"k")
        s.wait_until(lambda: s.output.count(CLEAR) == 3, "the menu again")
        s.wait_for_key_read()
        s.type(b"1")
        s.wait_for_line_read()
        s.type(b"\x04")
        s.expect('Не могу открыть файл ""'.encode("utf-8"))
        s.wait_for_key_read()
        s.type(b"k")
        s.wait_until(lambda: s.output.count(CLEAR) == 5, "the menu again")
        s.wait_for_key_read()
        s.type(b"4")
        s.expect("Решение: \r\n      1.000000\r\n      1.000000\r\n      1.000000\r\n".encode())
        s.wait_for_key_read()
        s.type(b"k")
        s.wait_until(lambda: s.output.count(CLEAR) == 7, "the menu again")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)

    def test_cursor_key_in_a_name_does_not_reach_the_screen(self):
        # Up at the name prompt puts ESC [ A into the name; the cannot-open
        # line shows the ESC as '?'.
        s = self.start()
        s.wait_for_key_read()
        s.type(b"1")
        s.wait_for_line_read()
        s.type(b"\x1b[Ax\r")
        s.expect('Не могу открыть файл "?[Ax"'.encode("utf-8"))
        s.wait_for_key_read()
        s.type(b"k")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)

    def test_keys_typed_ahead_are_taken_by_the_prompt_as_if_typed_after_it(self):
        # Each burst is typed at the menu in one go: the prompt shows what
        # was typed ahead, edited as the terminal edits, and Enter ends it.
        s = self.start(files={b"s": EXAMPLE.encode("ascii")})
        ask = "Введите погрешность вычислений (%s): "
        for burst, shown, value in ((b"20.25\r", b"0.25", "0.250000"),
                                    (b"20.33\x7f5\r", b"0.33\b \b5", "0.350000"),
                                    (b"2x\x15.5\r", b"x\b \b.5", "0.500000")):
            with self.subTest(burst=burst):
                s.wait_for_key_read()
                s.output = b""
                s.type(burst)
                s.expect(b"): " + shown + b"\r\n" + CLEAR)
                s.wait_for_key_read()
                s.type(b"2")
                s.expect((ask % value).encode("utf-8"))
                s.wait_for_line_read()
                s.type(b"\r\x04")
        # Typed ahead without Enter: the rest of the line may still take
        # back what was typed ahead.
        s.wait_for_key_read()
        s.output = b""
        s.type(b"20.2")
        s.expect(b"): 0.2")
        s.type(b"\x7f")
        s.expect(b"): 0.2\b \b")
        s.type(b"75\r")
        s.expect(b"): 0.2\b \b75\r\n" + CLEAR)
        s.wait_for_key_read()
        s.type(b"2")
        s.expect((ask % "0.750000").encode("utf-8"))
        s.wait_for_line_read()
        s.type(b"\r\x04")
        # A name, the key that ends the load and the solve, all at once.
        s.wait_for_key_read()
        s.output = b""
        s.type(b"1s\rk4")
        s.expect("Погрешность: 0.750000\r\n".encode())
        s.expect("Решение: \r\n".encode())
        self.assertIn("Введите имя файла:\r\ns\r\n".encode("utf-8"), s.output)
        s.wait_for_key_read()
        s.type(b"k")
        s.wait_for_key_read()
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)

    def test_modes_restored_when_killed_while_reading_a_key(self):
        # Every signal that ends the program, the faults' own among them.
        for sig in ENDING_SIGNALS:
            with self.subTest(signal=signal_name(sig)):
                s = self.start()
                s.wait_for_key_read()
                self.assertNotEqual(s.modes(), s.modes_before)
                os.kill(s.pid, sig)
                self.assertEqual(s.wait_for_end(), -sig)
                self.assertEqual(s.modes(), s.modes_before)

    def test_ctrl_c_and_ctrl_backslash_still_end_the_run_and_restore_modes(self):
        for key, sig in ((b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT)):
            with self.subTest(signal=sig.name):
                s = self.start()
                s.wait_for_key_read()
                s.type(key)
                self.assertEqual(s.wait_for_end(), -sig)
                self.assertEqual(s.modes(), s.modes_before)
                self.assertEqual(os.listdir(s.workdir), [])

    def test_ctrl_z_gives_the_terminal_back_until_resumed(self):
        s = self.start()
        s.wait_for_key_read()
        s.type(b"\x1a")
        s.wait_until(lambda: s.state() == "T", "the program to stop")
        self.assertEqual(s.modes(), s.modes_before)
        os.kill(s.pid, signal.SIGCONT)
        s.wait_for_key_read()  # raw mode is back
        s.type(b"\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertEqual(s.modes(), s.modes_before)

    def test_screen_drawn_again_when_resumed(self):
        # Ctrl+Z at the menu and at the name prompt, then SIGCONT (fg): what
        # the program had on the screen comes back, drawn from the top of a
        # cleared screen, and the run goes on as before.
        s = self.start(files={b"s": EXAMPLE.encode("ascii")})
        menu = CLEAR + on_terminal(MENU).encode("utf-8")
        prompt = CLEAR + on_terminal("Введите имя файла:\n").encode("utf-8")
        for what, screen, wait in (("menu", menu, s.wait_for_key_read),
                                   ("name prompt", prompt, s.wait_for_line_read)):
            with self.subTest(at=what):
                wait()
                s.drain(0.1)
                s.type(b"\x1a")
                s.wait_until(lambda: s.state() == "T", "the program to stop")
                s.drain(0.1)
                before = len(s.output)
                os.kill(s.pid, signal.SIGCONT)
                s.wait_until(lambda: screen in s.output[before:], "the screen drawn again")
                wait()
                if screen == menu:
                    s.type(b"1")
        s.type(b"s\r")
        s.expect(b"10.000000")
        # At the key wait after the load: the name as the terminal echoed it
        # and the echo of the system come back too.
        s.wait_for_key_read()
        s.drain(0.1)
        s.type(b"\x1a")
        s.wait_until(lambda: s.state() == "T", "the program to stop")
        before = len(s.output)
        os.kill(s.pid, signal.SIGCONT)
        loaded = CLEAR + on_terminal("Введите имя файла:\ns\n" + EXAMPLE_ROWS).encode("utf-8")
        s.wait_until(lambda: s.output[before:].endswith(loaded), "the load screen drawn again")
        s.wait_for_key_read()
        s.type(b"k\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertEqual(s.modes(), s.modes_before)


class LostOutputTest(unittest.TestCase):
    def test_run_goes_on_after_the_reader_of_its_output_went_away(self):
        # Writes into a closed pipe fail instead of killing the program with
        # SIGPIPE; it still reads its keys and ends on Esc.
        proc = subprocess.Popen(command(), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, env={"LANG": "C", "LC_ALL": "C"})
        try:
            menu = CLEAR + MENU.encode("cp866")
            got = b""
            while len(got) < len(menu):
                ready, _, _ = select.select([proc.stdout], [], [], TIMEOUT)
                self.assertTrue(ready, "no menu")
                chunk = os.read(proc.stdout.fileno(), len(menu) - len(got))
                self.assertTrue(chunk, "no menu")
                got += chunk
            proc.stdout.close()
            proc.stdin.write(b"2" b"0.5\n" b"3" b"7\n" b"\x1b")
            proc.stdin.close()
            self.assertEqual(proc.wait(TIMEOUT), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
