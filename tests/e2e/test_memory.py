"""Memory refused in the middle of a command: a second process caps the
running program's address space just above what it uses, after a load."""

import os
import resource
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import CLEAR, EMULATOR, EXAMPLE, EXAMPLE_SCREEN, HEAD, MENU, PROGRAM, command

TIMEOUT = 20
OUT_OF_MEMORY = "Недостаточно памяти"


def sanitized():
    with open(PROGRAM, "rb") as f:
        return b"__asan_init" in f.read()


def sweep_part():
    """This run's share of a sweep, (K, N) from FULLREL3_SWEEP_PART=K/N: every
    N-th case from the K-th (CTest runs the N parts side by side); all of
    them, (0, 1), without it."""
    k, n = os.environ.get("FULLREL3_SWEEP_PART", "0/1").split("/")
    return int(k), int(n)


def diagonal_system(n):
    """2·x(i) = 4 for every i: the solution is 2, the right-hand side 4."""
    rows = ("0 " * i + "2 " + "0 " * (n - 1 - i) + "4\n" for i in range(n))
    return "%d\n" % n + "".join(rows)


class Capped:
    """The program with scripted keys; cap() limits its address space to
    what it maps now plus `headroom` bytes."""

    def __init__(self, files):
        self.workdir = tempfile.mkdtemp(prefix="fullrel3-memory-")
        for name, content in files.items():
            with open(os.path.join(self.workdir, name), "w") as f:
                f.write(content)
        # Blocks of a page and more come straight from the system, so that a cap
        # refuses them whatever the heap kept free from earlier commands.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C",
               "GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=4096"}
        self.proc = subprocess.Popen(command(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     cwd=self.workdir, env=env)
        self.output = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            self.output += chunk

    def keys(self, keys, screens):
        """Types `keys`, then waits until `screens` screens have begun."""
        self.proc.stdin.write(keys.encode("cp866"))
        self.proc.stdin.flush()
        deadline = time.monotonic() + TIMEOUT
        while self.output.count(CLEAR) < screens:
            if time.monotonic() > deadline:
                raise AssertionError("no screen %d; output %r" % (screens, self.output[-300:]))
            time.sleep(0.002)

    def cap(self, headroom):
        with open("/proc/%d/status" % self.proc.pid) as f:
            mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize"))
        resource.prlimit(self.proc.pid, resource.RLIMIT_AS, (mapped + headroom,) * 2)

    def end(self, keys):
        self.proc.stdin.write(keys.encode("cp866"))
        self.proc.stdin.close()
        status = self.proc.wait(TIMEOUT)
        self.reader.join(TIMEOUT)
        return status, [s.decode("cp866") for s in self.output.split(CLEAR)[1:]]

    def report(self):
        path = os.path.join(self.workdir, "result.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("cp866")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@unittest.skipIf(sanitized(), "the sanitizer's shadow memory needs an uncapped address space")
@unittest.skipIf(EMULATOR, "under qemu-user the cap falls on the emulator's own mappings")
class OutOfMemoryTest(unittest.TestCase):
    def start(self, files):
        program = Capped(files)
        # Cleanups run last first: the program ends, then its folder goes.
        self.addCleanup(shutil.rmtree, program.workdir, True)
        self.addCleanup(program.kill)
        return program

    def test_memory_refused_in_a_solve_fails_the_solve(self):
        # Caps from none to more than the solve needs: each solve either
        # shows the true solution (2, not the right-hand side 4) and writes
        # it, or fails with the out-of-memory line, no solution and no
        # report. Never a crash, never a false solution. The solve of a
        # loaded system allocates only four columns of n doubles: at order
        # 1000 a cap at what the program maps refuses them.
        # The sweep's ends hold both outcomes: no headroom refuses the
        # columns, the most leaves room for them.
        n = 1000
        headrooms = range(0, 2 << 20, 96 << 10)
        part, parts = sweep_part()
        for headroom in headrooms[part::parts]:
            with self.subTest(headroom=headroom):
                program = self.start({"s": diagonal_system(n)})
                program.keys("1" "s\n" "k", 3)
                program.cap(headroom)
                status, screens = program.end("4" "k" "\x1b")
                self.assertEqual(status, 0)
                self.assertEqual(screens[-1], MENU)
                lines = screens[3].splitlines()
                self.assertEqual(lines[:2], HEAD.splitlines())
                if headroom in (headrooms[0], headrooms[-1]):
                    self.assertEqual(OUT_OF_MEMORY in lines, headroom == headrooms[0])
                if OUT_OF_MEMORY in lines:
                    tail = lines[lines.index(OUT_OF_MEMORY):]
                    self.assertFalse("Решение: " in tail or any(
                        line.startswith("Число шагов") for line in tail), tail[:8])
                    self.assertIsNone(program.report())
                else:
                    at = lines.index("Решение: ")
                    self.assertEqual(lines[at + 1:], ["      2.000000"] * n)
                    self.assertTrue(program.report().endswith("             2\r\n" * n))

    @unittest.skipIf(sweep_part()[0] != 0, "one part of the sweep runs it")
    def test_memory_refused_in_a_load_keeps_the_loaded_system(self):
        # The 3 x 4 example is loaded; an order-5000 file cannot get its
        # 200 MB. Nothing of it is read, nothing echoed, and the example is
        # still what a solve works on.
        program = self.start({"s": EXAMPLE, "big": "5000 " + "7 " * 20})
        program.keys("1" "s\n" "k", 3)
        program.cap(16 << 20)
        status, screens = program.end("1" "big\n" "k" "4" "k" "\x1b")
        self.assertEqual(status, 0)
        self.assertEqual(screens[3], "Введите имя файла:\n" + OUT_OF_MEMORY + "\n")
        self.assertEqual(screens[5], EXAMPLE_SCREEN)


if __name__ == "__main__":
    unittest.main()
