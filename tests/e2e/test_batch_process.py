"""The batch mode as a process: a signal ends it with the signal's status
and leaves the old report, and it leaves standard input and the terminal
alone (unread unless FILE is -, modes untouched)."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (CLEAR, EMULATOR, EXAMPLE, EXAMPLE_SCREEN, batch, command, dominant_system,
                     environment, random_system, scratch_folder)


class ProcessTest(unittest.TestCase):
    def long_run(self, workdir, stdin=subprocess.DEVNULL):
        system = random_system(random.Random(3), 200, "slow")
        with open(os.path.join(workdir, "s"), "w") as f:
            f.write(system)
        return subprocess.Popen(command() + ["-t", "0", "-n", "2000000000", "s"], cwd=workdir,
                                stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=environment())

    def test_signal_ends_the_run_with_its_status_and_no_report(self):
        # Tolerance 0 and the largest limit: the run goes on until the signal.
        system = dominant_system(120, 9)
        old = b"old report\r\n"
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                workdir = scratch_folder({"s": system, "result.txt": old})
                proc = subprocess.Popen([*command(), "-t", "0", "-n", "2147483647", "s"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=workdir, env=environment())
                time.sleep(0.5)
                proc.send_signal(sig)
                try:
                    proc.communicate(timeout=240 if EMULATOR else 60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])
                with open(os.path.join(workdir, "result.txt"), "rb") as f:
                    self.assertEqual(f.read(), old)
                shutil.rmtree(workdir, True)

    def test_standard_input_and_the_terminal_are_left_alone(self):
        # Standard input is a terminal whose modes stay as they are, and the
        # bytes waiting on it stay unread.
        import pty
        import termios
        master, slave = pty.openpty()
        try:
            os.write(master, b"typed ahead\n")
            before = termios.tcgetattr(slave)
            p = self.long_run(scratch_folder(), stdin=slave)
            time.sleep(0.5)
            self.assertEqual(termios.tcgetattr(slave), before)
            p.terminate()
            p.communicate(timeout=30)
            self.assertEqual(termios.tcgetattr(slave), before)
            self.assertEqual(os.read(slave, 100), b"typed ahead\n")
        finally:
            os.close(master)
            os.close(slave)

    def test_standard_input_is_not_read_unless_file_is_dash(self):
        # Standard input is a file whose offset the program would move by
        # reading; then a pipe that never ends, which would hold it forever.
        with tempfile.TemporaryFile() as keys:
            keys.write(b"1s\nk4k\x1b" + EXAMPLE.encode())
            keys.seek(0)
            for args in (["s"], ["-q", "s"], ["--json", "s"], ["missing"], ["--bad", "s"]):
                with self.subTest(args=args):
                    r = batch(*args, files={"s": EXAMPLE}, stdin=keys)
                    self.assertNotIn(CLEAR, r.stdout)
                    self.assertEqual(os.lseek(keys.fileno(), 0, os.SEEK_CUR), 0)
        read_end, write_end = os.pipe()
        try:
            r = batch("s", files={"s": EXAMPLE}, stdin=os.fdopen(read_end, "rb", closefd=False))
            self.assertEqual((r.status, r.text), (0, EXAMPLE_SCREEN))
        finally:
            os.close(read_end)
            os.close(write_end)


if __name__ == "__main__":
    unittest.main()
