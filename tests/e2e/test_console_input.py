"""Console input the program cannot take as typed: lines of any length,
names it cannot represent, control characters in a name."""

import atexit
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

from harness import EMULATOR, EXAMPLE, EXAMPLE_ROWS, MENU, PROGRAM, Run, command

TIMEOUT = 60 * (4 if EMULATOR else 1)
ASK = "Введите имя файла:\n"
MEGABYTE = 1 << 20


def sanitized():
    with open(PROGRAM, "rb") as f:
        return b"__asan_init" in f.read()


def run_program(keys, files=None, lang="C", preexec=None):
    """Runs the program on `keys` (bytes); returns the Run and the CPU time
    it took."""
    workdir = tempfile.mkdtemp(prefix="fullrel3-input-")
    atexit.register(shutil.rmtree, workdir, True)
    for name, content in (files or {}).items():
        with open(os.path.join(os.fsencode(workdir), name), "wb") as f:
            f.write(content)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": lang, "LC_ALL": lang}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(command(), input=keys, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=workdir, env=env, timeout=TIMEOUT,
                          preexec_fn=preexec)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        raise AssertionError("exit status %d, stderr %r" % (proc.returncode, proc.stderr[-300:]))
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return Run(proc.stdout, workdir), cpu


def cannot_open(shown):
    return ASK + 'Не могу открыть файл "' + shown + '"\n'


class LongLineTest(unittest.TestCase):
    @unittest.skipIf(sanitized(), "the sanitizer's shadow memory needs an uncapped address space")
    @unittest.skipIf(EMULATOR, "under qemu-user the cap falls on the emulator's own mappings")
    def test_long_lines_under_a_memory_limit(self):
        # 100 MB of address space, 20 MB lines: a name is refused showing its
        # first 1024 characters, a tolerance line of junk is dropped, and
        # the console input goes on.
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (100 * MEGABYTE, 100 * MEGABYTE))
        junk = b"x" * (20 * MEGABYTE)
        r, _ = run_program(b"1" + junk + b"\n" b"k" b"2" + junk + b" 7\n" b"2" b"0.5\n" b"2",
                           preexec=limit)
        self.assertEqual(r.screens[1], cannot_open("x" * 1024))
        self.assertEqual(r.screens[3], "Введите погрешность вычислений (1.000000e-07): ")
        self.assertEqual(r.screens[7], "Введите погрешность вычислений (0.500000): ")
        self.assertEqual(r.screens[8], MENU)

    def test_time_grows_linearly_with_the_line(self):
        # A name line and a tolerance of many digits, 4 times longer: 4
        # times the work, not 16 (CPU time, so a busy machine does not count).
        def cpu(megabytes):
            size = megabytes * MEGABYTE
            keys = b"1" + b"n" * size + b"\n" b"k" b"2" b"1" + b"0" * size + b"\n" b"2"
            r, seconds = run_program(keys)
            self.assertEqual(r.screens[1], cannot_open("n" * 1024))
            self.assertEqual(r.screens[5], "Введите погрешность вычислений (1.797693e+308): ")
            return seconds
        small = min(cpu(8), cpu(8))
        large = cpu(32)
        self.assertLess(large, 6 * small + 0.5, (small, large))


class UnrepresentableNameTest(unittest.TestCase):
    def test_names_that_cannot_be_given_are_refused(self):
        # Each name is refused with the cannot-open line, although a file
        # of the name it would otherwise become exists and holds a system.
        files = {name: EXAMPLE.encode() for name in
                 (b"caf?.txt", b"caf?", b"caf", b"sys", "café.txt".encode())}
        cases = [
            ("C.UTF-8", "café.txt".encode(), "caf?.txt"),  # no é in code page 866
            ("C.UTF-8", b"caf\xff.txt", "caf?.txt"),  # not UTF-8
            ("C.UTF-8", b"caf\xc3", "caf?"),  # a sequence cut by the line end
            ("C.UTF-8", b"sys\x00tem3.txt", "sys?tem3.txt"),
            ("C", b"sys\x00tem3.txt", "sys?tem3.txt"),
        ]
        for lang, typed, shown in cases:
            with self.subTest(lang=lang, name=typed):
                r, _ = run_program(b"1" + typed + b"\n" b"k", files, lang=lang)
                screen = r.stdout.split(b"\x1b[H\x1b[2J")[2]
                text = screen.decode("utf-8" if lang == "C.UTF-8" else "cp866")
                self.assertEqual(text, cannot_open(shown))

    def test_names_the_code_page_has_still_open(self):
        name = "Файл№1.txt"
        for lang, on_disk in (("C.UTF-8", name.encode()), ("C", name.encode("cp866"))):
            with self.subTest(lang=lang):
                r, _ = run_program(b"1" + name.encode("utf-8" if lang == "C.UTF-8" else "cp866")
                                   + b"\n" b"k", {on_disk: EXAMPLE.encode()}, lang=lang)
                screen = r.stdout.split(b"\x1b[H\x1b[2J")[2]
                text = screen.decode("utf-8" if lang == "C.UTF-8" else "cp866")
                self.assertEqual(text, ASK + EXAMPLE_ROWS)


class ControlCharacterTest(unittest.TestCase):
    def test_control_characters_in_a_name_are_shown_as_question_marks(self):
        # The cursor key Up (ESC [ A), Ctrl+A, DEL and a bell: none reaches
        # the screen; the rest of the name is shown as typed.
        r, _ = run_program(b"1" b"\x1b[Aname\x01\x7f\x07.txt\n" b"k")
        self.assertEqual(r.screens[1], cannot_open("?[Aname???.txt"))
        self.assertEqual(r.stdout.count(b"\x1b"), r.stdout.count(b"\x1b[H\x1b[2J") * 2)


if __name__ == "__main__":
    unittest.main()
