"""The batch mode's exit statuses: each with its message, the screens of 0, 1
and 3 beside the menu session's, and memory refused (3) from a file and
from a pipe. The report's own failures (5) are in test_batch_report.py."""

import json
import os
import resource
import subprocess
import tempfile
import threading
import unittest

from harness import (EMULATOR, EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, NOT_REACHED, TRY, Menu,
                     batch, command, crlf, environment, example, sanitized, scratch_folder)

OUT_OF_MEMORY = "Недостаточно памяти"


class ExitStatusTest(unittest.TestCase):
    def test_each_status_and_its_message(self):
        old = b"old report\r\n"
        cases = [
            # args, files, status, stderr, report afterwards
            (["s"], {"s": EXAMPLE}, 0, b"", crlf(EXAMPLE_REPORT)),
            (["-n", "3", "s"], {"s": EXAMPLE}, 1, b"", None),
            (["--frobnicate", "s"], {"s": EXAMPLE}, 2,
             b"fullrel3: unrecognized option '--frobnicate'\n" + TRY, old),
            (["s"], {"s": example("zero_diagonal.txt")}, 3, b"", old),
            (["s"], {"s": example("diverges.txt")}, 3, b"", old),
            (["missing.txt"], {}, 4, b"fullrel3: missing.txt: No such file or directory\n", old),
            (["."], {}, 4, b"fullrel3: .: Is a directory\n", old),
            (["-o", ".", "s"], {"s": EXAMPLE}, 5,
             b"fullrel3: .: cannot create the report: Is a directory\n", old),
            (["-o", "no/such/folder/r.txt", "s"], {"s": EXAMPLE}, 5,
             b"fullrel3: no/such/folder/r.txt: cannot create the report: "
             b"No such file or directory\n", old),
        ]
        for args, files, status, stderr, report in cases:
            with self.subTest(args=args):
                r = batch(*args, files=dict(files, **{"result.txt": old}))
                self.assertEqual(r.status, status, r.stderr)
                self.assertEqual(r.stderr, stderr)
                if report is not None:
                    self.assertEqual(r.file("result.txt"), report)
                if status == 2 or status == 4:
                    self.assertEqual(r.stdout, b"")
        # Nothing is made where nothing was: no report for 2 or 4.
        for args in (["--frobnicate", "s"], ["missing.txt"]):
            with self.subTest(args=args):
                r = batch(*args, files={"s": EXAMPLE})
                self.assertIsNone(r.file("result.txt"))

    def test_the_screen_of_each_status_is_the_menus(self):
        # The menu's solve screen byte for byte; its report for 0 and 1, an
        # old one untouched for 3, whose screen ends with the failure line.
        old = b"an older report\r\n"
        for system, args, max_steps, status, last in (
                (EXAMPLE, [], None, 0, None),
                (example("one.txt"), ["-n", "1"], "1", 1, None),
                (example("zero_diagonal.txt"), [], None, 3,
                 "Нулевой диагональный элемент в строке 2"),
                (example("diverges.txt"), [], None, 3, "Итерационный процесс расходится")):
            with self.subTest(args=args, status=status, last=last):
                menu = Menu(system, max_steps=max_steps)
                r = batch(*args, "s", files={"s": system, "result.txt": old})
                self.assertEqual((r.status, r.stdout, r.stderr), (status, menu.screen, b""))
                self.assertEqual(r.file("result.txt"), old if status == 3 else menu.report)
                lines = r.text.splitlines()
                self.assertEqual(NOT_REACHED in lines, status == 1)
                if last is not None:
                    self.assertEqual(lines[-1], last)
        menu = Menu(EXAMPLE)
        self.assertEqual((menu.text, menu.report), (EXAMPLE_SCREEN, crlf(EXAMPLE_REPORT)))


@unittest.skipIf(EMULATOR, "an address-space limit holds the emulator too")
@unittest.skipIf(sanitized(), "the sanitizer's shadow memory needs an uncapped address space")
class MemoryTest(unittest.TestCase):
    @staticmethod
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    def test_memory_refused_for_a_file_is_status_3(self):
        def big(workdir):
            # Long enough for order 32766 (8.6 GB, sparse): its matrix is made first.
            with open(os.path.join(workdir, "s"), "wb") as f:
                f.write(b"32766\n1 2 3\n")
                f.truncate(1 << 32)
        r = batch("s", prepare=big, preexec=self.limit)
        self.assertEqual(r.status, 3)
        self.assertEqual(r.text, OUT_OF_MEMORY + "\n")
        r = batch("--json", "s", prepare=big, preexec=self.limit)
        self.assertEqual(r.status, 3)
        self.assertEqual(json.loads(r.stdout)["status"], "out-of-memory")
        self.assertEqual(json.loads(r.stdout)["order"], 32766)
        # Under --json no Russian line: the same in English.
        self.assertEqual(r.stderr, b"fullrel3: out of memory\n")

    def test_memory_refused_for_a_pipe_is_status_3(self):
        status, out, err, workdir = self.capped()
        self.assertEqual(status, 3)
        self.assertIn(OUT_OF_MEMORY, (out + err).decode("cp866"))
        self.assertEqual(os.listdir(workdir), [])
        status, out, err, workdir = self.capped("--json")
        self.assertEqual(status, 3)
        report = json.loads(out.decode("utf-8"))
        self.assertEqual((report["status"], report["order"]), ("out-of-memory", 32766))
        self.assertNotIn("solution", report)
        self.assertEqual(os.listdir(workdir), [])

    def capped(self, *args):
        """Order 32766 (8.6 GB) through a pipe that never ends, the address
        space capped at 1 GB: the refusal must come from the memory, whatever
        the program reads first."""
        workdir = scratch_folder()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([*command(), "--threads=1", *args, "-"],
                                    stdin=subprocess.PIPE, stdout=out, stderr=err, cwd=workdir,
                                    env=environment(), preexec_fn=self.limit)
            stop = threading.Event()

            def feed():
                try:
                    proc.stdin.write(b"32766\n")
                    chunk = b"1 " * 65536
                    while not stop.is_set():
                        proc.stdin.write(chunk)
                except (BrokenPipeError, OSError, ValueError):
                    pass
            feeder = threading.Thread(target=feed, daemon=True)
            feeder.start()
            try:
                proc.wait(240 if EMULATOR else 60)
            finally:
                stop.set()
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                feeder.join(60)
                try:
                    proc.stdin.close()
                except OSError:
                    pass
            out.seek(0)
            err.seek(0)
            return proc.returncode, out.read(), err.read(), workdir


if __name__ == "__main__":
    unittest.main()
