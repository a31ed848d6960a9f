"""The Windows build (run by an emulator, Wine) against the native build: the
same keys and files give the same screens, line for line (the Windows build
ends its lines in CR LF, as Windows text output does), and leave the same
files, byte for byte.

FULLREL3 names the .exe, FULLREL3_NATIVE the native program and
FULLREL3_EMULATOR the command that runs the .exe."""

import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (CLEAR, EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, EXAMPLES,  # noqa: E402
                     crlf, example_systems)

EXE = os.environ.get("FULLREL3", "")
NATIVE = os.environ.get("FULLREL3_NATIVE", "")
EMULATOR = shlex.split(os.environ.get("FULLREL3_EMULATOR", ""))


def system_text(rows, spacing=" "):
    return "%d\n" % len(rows) + "\n".join(spacing.join(map(str, row)) for row in rows) + "\n"


def large_system(n, seed):
    """A diagonally dominant system whose elements have many digits."""
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        row = [round(rng.uniform(-1, 1), rng.randint(0, 9)) for _ in range(n + 1)]
        row[i] = n + rng.random()
        rows.append(row)
    return system_text(rows)


class Platform:
    """How one build is run and how file names reach its file system."""

    def __init__(self, command, env, name_encoding):
        self.command = command
        self.env = env
        self.name_encoding = name_encoding

    def run(self, keys, files, prepare, prefix=(), args=()):
        workdir = tempfile.mkdtemp(prefix="fullrel3-win-")
        try:
            for name, content in files.items():
                if isinstance(content, str):
                    content = content.encode("cp866")
                path = os.path.join(os.fsencode(workdir), name.encode(self.name_encoding))
                with open(path, "wb") as f:
                    f.write(content)
            if prepare:
                prepare(workdir)
            proc = subprocess.run(list(prefix) + self.command + list(args), input=keys, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, cwd=workdir, env=self.env, timeout=300)
            left = {}
            for entry in os.listdir(os.fsencode(workdir)):
                path = os.path.join(os.fsencode(workdir), entry)
                name = entry.decode(self.name_encoding, "replace")
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        left[name] = f.read()
                else:
                    left[name] = "folder"
            return proc, left
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


BASE_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C", "LC_ALL": "C"}
NATIVE_RUN = Platform([NATIVE], BASE_ENV, "cp866")
# Under a UTF-8 locale Wine keeps file names in UTF-8 on the Unix side; the
# Windows program itself reads no locale.
WINE_ENV = dict(BASE_ENV, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                **{k: v for k, v in os.environ.items() if k.startswith("WINE")})
WINDOWS_RUN = Platform(EMULATOR + [EXE], WINE_ENV, "utf-8")


def fold(stdout):
    return stdout.replace(b"\r\n", b"\n")


@unittest.skipUnless(EXE and NATIVE, "FULLREL3 and FULLREL3_NATIVE name the two builds")
class SameAsNativeTest(unittest.TestCase):
    def windows(self, keys, files=None, prepare=None, prefix=()):
        if isinstance(keys, str):
            keys = keys.encode("cp866")
        proc, left = WINDOWS_RUN.run(keys, files or {}, prepare, prefix)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # Every line ends in CR LF, and no CR stands anywhere else.
        self.assertEqual(proc.stdout.count(b"\n"), proc.stdout.count(b"\r\n"))
        self.assertEqual(proc.stdout.count(b"\r"), proc.stdout.count(b"\r\n"))
        return fold(proc.stdout), left

    def same(self, keys, files=None, prepare=None, prefix=()):
        """Runs both builds; returns the (folded) screen bytes and the files."""
        if isinstance(keys, str):
            keys = keys.encode("cp866")
        native, native_left = NATIVE_RUN.run(keys, files or {}, prepare)
        self.assertEqual(native.returncode, 0, native.stderr)
        stdout, left = self.windows(keys, files, prepare, prefix)
        self.assertEqual(stdout.split(CLEAR), native.stdout.split(CLEAR))
        self.assertEqual(left, native_left)
        return stdout, left

    def test_example_screen_and_report(self):
        stdout, left = self.same("1s\nk4k\x1b", {"s": EXAMPLE})
        self.assertEqual(stdout.split(CLEAR)[4].decode("cp866"), EXAMPLE_SCREEN)
        self.assertEqual(left["result.txt"], crlf(EXAMPLE_REPORT))

    def test_menu_settings_and_commands(self):
        one = "1\n2 4\n"
        cases = [
            ("\x1b", {}),
            (b"x\x00\xe0H9\x1b", {}),  # codes the menu ignores, 0 and 224 among them
            ("", {}),  # the end of input ends the run
            ("4k\x1b", {}),  # solve with no system: the library's error lines
            ("20.001\n31\n1s\nk4k\x1b", {"s": one}),
            ("20.5\n3-5\n1s\nk4k\x1b", {"s": one}),
            ("2abc\n3 7x\n1s\nk4k\x1b", {"s": one}),
            ("20\n4k\x1b", {}),
            ("1s\nk4k4k\x1b", {"s": EXAMPLE, "result.txt": b"an older, longer report\r\n" * 40}),
            ("1s\nk4k", {"s": EXAMPLE}),  # the input ends at the menu
            ("1s\nk2", {"s": EXAMPLE}),  # ... and at a prompt
        ]
        for keys, files in cases:
            with self.subTest(keys=keys):
                self.same(keys, files)

    def test_loading(self):
        cases = [
            ("1missing.txt\nk4k\x1b", {}),
            ("1abcdefghijklmnopqrst\nk\x1b", {"abcdefghijklmnopqrst": EXAMPLE}),
            ("1\n\n  s\nk4k\x1b", {"s": EXAMPLE}),
            ("1s\nk4k\x1b", {"s": EXAMPLE.replace("\n", "\r\n") + "\x1a9 9 9"}),
            ("1s\nk4k\x1b", {"s": "3,1,2"}),
            ("1s\nk4k\x1b", {"s": "010 " + "1 " * 72}),
            ("1s\nk1t\nk4k\x1b", {"s": EXAMPLE, "t": "0 5 6 7 8 9 10"}),
            ("1s\nk4k\x1b", {"s": ""}),
            ("1s\nk4k\x1b", {"s": "2 1 2"}),
            ("1s\nk4k\x1b", {"s": "1 1e400 1e-400"}),
            # A name in Cyrillic: code page 866 on the native side, Unicode
            # on the Windows side, the same file to the user.
            ("1данные.txt\nk4k\x1b", {"данные.txt": EXAMPLE}),
        ]
        for keys, files in cases:
            with self.subTest(keys=keys):
                self.same(keys, files)

    def test_examples(self):
        for name in example_systems():
            with open(os.path.join(EXAMPLES, name), "rb") as f:
                content = f.read()
            with self.subTest(example=name):
                self.same("1s\nk4k\x1b", {"s": content})

    def test_wide_rows_and_large_systems(self):
        rows = [[1 if i == j else 0 for j in range(6)] + [i] for i in range(6)]
        self.same("1s\nk4k\x1b", {"s": system_text(rows)})
        self.same("1s\nk4k\x1b", {"s": large_system(300, 1)})

    def test_the_same_digits_on_one_processor(self):
        system = {"s": large_system(400, 2)}
        stdout, left = self.same("1s\nk4k\x1b", system)
        self.assertEqual(self.windows("1s\nk4k\x1b", system, prefix=["taskset", "-c", "0"]),
                         (stdout, left))

    def test_report_that_cannot_be_created(self):
        self.same("1s\nk4k\x1b", {"s": EXAMPLE},
                  prepare=lambda w: os.mkdir(os.path.join(w, "result.txt")))

    def test_read_only_report_is_kept(self):
        # Wine shows a file without write permission as read-only. (The
        # native build, run as root, may write such a file: no comparison.)
        old = b"old report\r\n"

        def prepare(workdir):
            path = os.path.join(workdir, "result.txt")
            with open(path, "wb") as f:
                f.write(old)
            os.chmod(path, 0o444)

        stdout, left = self.windows("1s\nk4k\x1b", {"s": EXAMPLE}, prepare)
        self.assertEqual(stdout.split(CLEAR)[4].decode("cp866"),
                         EXAMPLE_SCREEN + 'Не могу создать файл "result.txt"\n')
        self.assertEqual(left, {"s": EXAMPLE.encode("cp866"), "result.txt": old})


if __name__ == "__main__":
    unittest.main()
