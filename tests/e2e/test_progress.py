"""The status line of a long solve: on a terminal it appears, with the steps
and the residual norm, and is erased so that the finished screen is the one
a pipe gets; through a pipe nothing extra is ever written."""

import os
import shutil
import subprocess
import time
import unittest

from harness import CLEAR, EMULATOR, EXAMPLE, command, run
from test_terminal import Session

SLOW = "4\n 5 2 1 1.5 9.5\n 2 5 1.5 1 9.5\n 1 1.5 5 2 9.5\n 1.5 1 2 5 9.5\n"
ERASE = "\r\x1b[K"
STATUS = "Шагов: "


def keys(steps):
    # Load, tolerance 0 (never met: every step is made), the step limit, solve.
    return "1slow.txt\nk" "20\n" "3%d\n" "4k\x1b" % steps


def render(text):
    """What a terminal shows for `text` written from the top-left corner of a
    cleared screen: characters, carriage return, line feed, erase-line."""
    lines, row, col, i = [""], 0, 0, 0
    while i < len(text):
        if text.startswith("\x1b[K", i):
            lines[row] = lines[row][:col]
            i += 3
            continue
        c = text[i]
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            if row == len(lines):
                lines.append("")
        else:
            assert c != "\x1b", "unexpected escape sequence at %r" % text[i:i + 8]
            line = lines[row].ljust(col)
            lines[row] = line[:col] + c + line[col + 1:]
            col += 1
        i += 1
    return "\n".join(lines)


class ProgressTest(unittest.TestCase):
    def long_solve_steps(self):
        """A step limit that keeps the solve busy for about 4 seconds here:
        timed on the fastest of three short runs, so that a busy machine
        only makes the long one longer (a machine that gets faster between
        the runs still leaves it well over the half second)."""
        steps = 1000000
        took = []
        for _ in range(3):
            start = time.monotonic()
            run(keys(steps), files={"slow.txt": SLOW}, timeout=120)
            took.append(time.monotonic() - start)
        return max(steps, min(2**31 - 1, int(steps * 4 / max(min(took), 1e-3))))

    def test_terminal_shows_and_erases_the_status_line(self):
        steps = self.long_solve_steps()
        piped = run(keys(steps), files={"slow.txt": SLOW}, timeout=120)
        self.assertNotIn(b"\x1b[K", piped.stdout)
        self.assertNotIn(STATUS.encode("cp866"), piped.stdout)
        solve_screen = next(s for s in piped.screens if s.startswith("Решение СЛАУ"))

        s = Session(files={b"slow.txt": SLOW.encode("ascii")})
        self.addCleanup(s.close)
        s.wait_for_key_read()
        for key, line in ((b"1", b"slow.txt\r"), (b"2", b"0\r"), (b"3", b"%d\r" % steps)):
            s.type(key)
            s.wait_for_line_read()
            s.type(line)
            s.wait_for_key_read()
            if key == b"1":
                s.type(b"k")  # the key wait after the echo
                s.wait_for_key_read()
        s.type(b"4")
        deadline = time.monotonic() + 120
        while "Решение: ".encode("utf-8") not in s.output.rsplit(CLEAR, 1)[-1]:
            self.assertLess(time.monotonic(), deadline, "the solve never ended")
            s.drain(0.5)
        s.wait_for_key_read()
        s.type(b"k\x1b")
        self.assertEqual(s.wait_for_end(), 0)

        screens = [p.decode("utf-8") for p in s.output.split(CLEAR)[1:]]
        raw = next(p for p in screens if p.startswith("Решение СЛАУ"))
        # Status lines (a few, unless the machine sped up since the timing),
        # each starting where the step-count line goes, the steps growing;
        # then erased before the step count.
        shown = [part.split("\x1b[K", 1)[1] for part in raw.split("\r")
                 if part.startswith("\x1b[K" + STATUS)]
        self.assertGreaterEqual(len(shown), 1, raw[:2000])
        counts = [int(line[len(STATUS):].split(",")[0]) for line in shown]
        self.assertEqual(counts, sorted(counts))
        self.assertTrue(all(0 < c < steps for c in counts), counts)
        self.assertRegex(shown[0], r"^Шагов: \d+, невязка: \d\.\d{6}e[-+]\d\d$")
        self.assertIn(ERASE + "Число шагов: %d\r\n" % steps, raw)
        # The finished screen is the one the pipe got.
        self.assertEqual(render(raw), solve_screen)

    def test_a_long_load_shows_the_bytes_read_until_the_echo(self):
        # A data FIFO fed in parts with pauses: the status line, looked at
        # after each read, shows the bytes read so far and is gone before
        # the echo.
        parts = ["2\n", "1 0 3\n", "0 1", " 4\n"]
        piped = run("1data.txt\nk\x1b", files={"data.txt": "".join(parts)})
        self.assertNotIn(b"\x1b[K", piped.stdout)
        load_screen = piped.screens[1]

        s = Session()
        self.addCleanup(s.close)
        fifo = os.path.join(s.workdir, "data.txt")
        os.mkfifo(fifo)
        # Read and write ends both open here, so the program's open finds a
        # writer, and the end of the data comes when this one closes.
        feed = os.open(fifo, os.O_RDWR)
        s.wait_for_key_read()
        s.type(b"1")
        s.wait_for_line_read()
        os.write(feed, parts[0].encode("ascii"))
        s.type(b"data.txt\r")
        for part, pause in zip(parts[1:3], (0.7, 0.2)):
            time.sleep(pause)
            os.write(feed, part.encode("ascii"))
        s.expect(ERASE.encode("ascii") + "Чтение файла: ".encode("utf-8"))
        os.write(feed, parts[3].encode("ascii"))
        os.close(feed)
        s.wait_for_key_read()
        s.type(b"k\x1b")
        self.assertEqual(s.wait_for_end(), 0)

        raw = s.output.split(CLEAR)[2].decode("utf-8")
        sizes = [len("".join(parts[:k])) for k in range(2, 4)]
        self.assertRegex(raw, "Чтение файла: (%s) байт" % "|".join(map(str, sizes)))
        self.assertIn(ERASE + "      1.000000", raw)
        # The terminal also echoed the typed name; otherwise the pipe's screen.
        expected = load_screen.replace("Введите имя файла:\n", "Введите имя файла:\ndata.txt\n")
        self.assertEqual(render(raw), expected)

    def test_short_solve_on_a_terminal_writes_nothing_extra(self):
        s = Session(files={b"system3.txt": EXAMPLE.encode("ascii")})
        self.addCleanup(s.close)
        s.wait_for_key_read()
        s.type(b"1")
        s.wait_for_line_read()
        s.type(b"system3.txt\r")
        s.wait_for_key_read()
        s.type(b"k")
        s.wait_for_key_read()
        s.type(b"4")
        s.expect("Число шагов: 18".encode("utf-8"))
        s.wait_for_key_read()
        s.type(b"k\x1b")
        self.assertEqual(s.wait_for_end(), 0)
        self.assertNotIn(b"\x1b[K", s.output)


class Tmux:
    """The program in a window of a tmux server of its own, whose size the
    test sets (tmux reflows the lines when it changes)."""

    def __init__(self, workdir, columns, rows):
        self.base = ["tmux", "-L", "fullrel3-%d-%d" % (os.getpid(), id(self)), "-f", "/dev/null"]
        program = " ".join("'%s'" % part for part in command())
        subprocess.run(self.base + ["new-session", "-d", "-x", str(columns), "-y", str(rows),
                                    "env LANG=C.UTF-8 LC_ALL=C.UTF-8 %s; sleep 60" % program],
                       check=True, cwd=workdir)
        subprocess.run(self.base + ["set-option", "-g", "window-size", "manual"], check=True)

    def keys(self, *keys):
        subprocess.run(self.base + ["send-keys"] + list(keys), check=True)

    def resize(self, columns):
        subprocess.run(self.base + ["resize-window", "-x", str(columns)], check=True)

    def lines(self):
        """Every line of the window, its history first, blanks at the ends
        of lines dropped."""
        shown = subprocess.run(self.base + ["capture-pane", "-p", "-S", "-"], check=True,
                               capture_output=True, text=True).stdout
        return [line.rstrip() for line in shown.split("\n")]

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while not any(text in line for line in self.lines()):
            if time.monotonic() > deadline:
                raise AssertionError("%r never showed: %r" % (text, self.lines()[-30:]))
            time.sleep(0.05)

    def close(self):
        subprocess.run(self.base + ["kill-server"], stderr=subprocess.DEVNULL)


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
@unittest.skipIf(EMULATOR, "the window's timing is the native program's")
class ResizeTest(unittest.TestCase):
    def test_status_line_after_the_window_was_narrowed_and_widened(self):
        # The status line stands while the window is narrowed below its
        # length (tmux reflows it over two rows) and widened again: the
        # finished screen is the pipe's, with no piece of a status line.
        steps = ProgressTest.long_solve_steps(self)
        piped = run(keys(steps), files={"slow.txt": SLOW}, timeout=120)
        solve_screen = next(s for s in piped.screens if s.startswith("Решение СЛАУ"))
        expected = [line.rstrip() for line in solve_screen.rstrip("\n").split("\n")]

        workdir = piped.workdir
        t = Tmux(workdir, 80, 60)
        self.addCleanup(t.close)
        t.wait_for("Esc - Выход", 10)
        for key, line in (("1", "slow.txt"), ("2", "0"), ("3", str(steps))):
            t.keys("-l", key)
            time.sleep(0.2)
            t.keys("-l", line)
            t.keys("Enter")
            time.sleep(0.2)
            if key == "1":
                t.keys("-l", "k")
        t.wait_for("Esc - Выход", 10)
        t.keys("-l", "4")
        t.wait_for(STATUS, 10)
        for columns in (20, 80, 25, 80):
            t.resize(columns)
            time.sleep(0.6)
        t.wait_for("Число шагов: %d" % steps, 120)
        time.sleep(0.3)
        lines = t.lines()
        start = len(lines) - 1 - lines[::-1].index("Решение СЛАУ")
        shown = lines[start:]
        while shown and not shown[-1]:
            shown.pop()
        self.assertEqual(shown, expected)


if __name__ == "__main__":
    unittest.main()
