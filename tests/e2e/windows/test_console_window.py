"""The Windows build in a console window: Wine gives a program started on a
terminal a console of its own, which turns the terminal's bytes into key
events and shows the console's Unicode text as UTF-8. The program then takes
its console path: key events, lines edited by the console, and text written
as UTF-16.

FULLREL3 names the .exe and FULLREL3_EMULATOR the command that runs it."""

import os
import pty
import re
import select
import shlex
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, crlf  # noqa: E402

EXE = os.environ.get("FULLREL3", "")
EMULATOR = shlex.split(os.environ.get("FULLREL3_EMULATOR", ""))
CLEAR = "\x1b[H\x1b[2J"
MENU_END = "Esc - Выход"


class ConsoleRun:
    """The program on a pseudo-terminal, in a scratch folder."""

    def __init__(self, files, args=()):
        self.workdir = tempfile.mkdtemp(prefix="fullrel3-console-")
        for name, content in files.items():
            with open(os.path.join(self.workdir, name), "wb") as f:
                f.write(content.encode("cp866"))
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.workdir)
            os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
            command = EMULATOR + [EXE] + list(args)
            os.execvp(command[0], command)
        self.output = b""
        self.status = None

    def text(self):
        return self.output.decode("utf-8", "replace")

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.output += data

    def wait_for(self, done, seconds=30):
        end = time.time() + seconds
        while not done(self.text()):
            if time.time() > end:
                raise AssertionError("timed out; the screen so far: %r" % self.text()[-2000:])
            self.pump(0.1)

    def send(self, keys):
        os.write(self.fd, keys.encode("utf-8"))

    def wait_exit(self, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            self.pump(0.1)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                return status
        raise AssertionError("the program did not end; the screen: %r" % self.text()[-2000:])

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)
        shutil.rmtree(self.workdir, ignore_errors=True)


def screens(text):
    """The screens between clears, without the console's cursor and erase
    sequences and carriage returns, each line without trailing blanks."""
    text = re.sub(r"\x1b\[\?25[hl]|\x1b\[K|\r", "", text)
    return ["\n".join(line.rstrip() for line in part.split("\n")) for part in text.split(CLEAR)]


def lines(screen):
    return "\n".join(line.rstrip() for line in screen.split("\n"))


@unittest.skipUnless(EXE and EMULATOR, "FULLREL3 and FULLREL3_EMULATOR name the .exe and Wine")
class ConsoleWindowTest(unittest.TestCase):
    def run_console(self, files):
        run = ConsoleRun(files)
        self.addCleanup(run.close)
        run.wait_for(lambda t: MENU_END in t)
        return run

    def test_load_solve_and_leave(self):
        run = self.run_console({"system3.txt": EXAMPLE})
        run.send("1")
        run.wait_for(lambda t: "Введите имя файла:" in t)
        run.send("system3.txt\r")  # typed, edited and echoed by the console
        run.wait_for(lambda t: "14.000000" in t)
        run.send("k")
        run.wait_for(lambda t: t.count(MENU_END) == 2)
        run.send("4")
        run.wait_for(lambda t: t.count("      1.000000") >= 3)
        # Up is a key without a character: 0 ends the key wait, and its scan
        # code 72 means nothing to the menu.
        run.send("\x1b[A")
        run.wait_for(lambda t: t.count(MENU_END) == 3)
        run.send("\x1b")
        self.assertEqual(run.wait_exit(), 0)
        shown = screens(run.text())
        self.assertEqual(shown[4], lines(EXAMPLE_SCREEN))
        self.assertIn("system3.txt", shown[2])  # the console echoed the name
        with open(os.path.join(run.workdir, "result.txt"), "rb") as f:
            self.assertEqual(f.read(), crlf(EXAMPLE_REPORT))

    def test_batch_run_in_a_console(self):
        # The batch mode writes to the console window in Unicode, as the menu
        # does, and leaves its modes alone.
        run = ConsoleRun({"система.txt": EXAMPLE}, ["-q", "-o", "отчёт.txt", "система.txt"])
        self.addCleanup(run.close)
        self.assertEqual(run.wait_exit(), 0)
        shown = lines(re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", run.text()))
        self.assertIn("Число шагов: 18\nРешение:\n      1.000000\n", shown)  # trailing blanks cut
        with open(os.path.join(run.workdir, "отчёт.txt"), "rb") as f:
            self.assertEqual(f.read(), crlf(EXAMPLE_REPORT))

    def test_cyrillic_name_typed_on_the_console(self):
        run = self.run_console({"данные.txt": "1\n2 4\n"})
        run.send("1")
        run.wait_for(lambda t: "Введите имя файла:" in t)
        run.send("данные.txt\r")
        run.wait_for(lambda t: "4.000000" in t or "Не могу" in t)
        self.assertIn("      2.000000      4.000000", screens(run.text())[2])
        run.send("k")
        run.wait_for(lambda t: t.count(MENU_END) == 2)
        run.send("\x1b")
        self.assertEqual(run.wait_exit(), 0)

    def test_settings_typed_on_the_console(self):
        run = self.run_console({})
        run.send("2")
        run.wait_for(lambda t: "Введите погрешность вычислений (1.000000e-07):" in t)
        run.send("0.5\r")
        run.wait_for(lambda t: t.count(MENU_END) == 2)
        run.send("2")
        run.wait_for(lambda t: "Введите погрешность вычислений (0.500000):" in t)
        # Not a number: the setting stays, and the rest of the line is dropped.
        run.send("abc 7\r")
        run.wait_for(lambda t: t.count(MENU_END) == 3)
        run.send("3")
        run.wait_for(lambda t: "Введите максимальное кол-во шагов (10000):" in t)
        run.send("  -5\r")
        run.wait_for(lambda t: t.count(MENU_END) == 4)
        run.send("4")
        run.wait_for(lambda t: "Число шагов: 0" in t)
        run.send("k")
        run.wait_for(lambda t: t.count(MENU_END) == 5)
        run.send("\x1b")
        self.assertEqual(run.wait_exit(), 0)
        solve = screens(run.text())[8]
        self.assertIn("Погрешность: 0.500000", solve)
        self.assertIn("Максимальное кол-во шагов: -5", solve)


if __name__ == "__main__":
    unittest.main()
