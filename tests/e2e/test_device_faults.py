"""Faults of the devices behind the two files: a data file whose reads fail,
a report written over the old one in place (a folder that takes no new
file, a name that cannot be replaced), a report name that leads to one of
the program's own streams, and a directory put in the report's place in the
middle of the write. The file system's faults come from a preloaded shim
(support/fault_shim.cpp)."""

import atexit
import os
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import EMULATOR, EXAMPLE, EXAMPLE_REPORT, EXAMPLE_ROWS, EXAMPLE_SCREEN, MENU, Run
from harness import command, crlf
from test_faults import run_raw

SHIM = os.environ.get("FULLREL3_FAULT_SHIM")
ASK = "Введите имя файла:\n"
CANNOT_CREATE = 'Не могу создать файл "result.txt"\n'
WRITE_ERROR = 'Ошибка записи в файл "result.txt"\n'
SOLVE = "1" "s\n" "k" "4" "k"
OLD_REPORT = b"an older, longer report\r\n" * 400
# 2.x = 4 and x = 1 loaded first: what a failed load must leave in place.
FIRST = "1 2 4\n"
FIRST_ROWS = "      2.000000      4.000000\n"


def solve_and_show(rows, solution):
    """The solve screen of a loaded system with the default settings."""
    return ("Решение СЛАУ\nРасширенная матрица системы:\n" + rows +
            "Погрешность: 1.000000e-07\nМаксимальное кол-во шагов: 10000\n" +
            "Число шагов: 1\nРешение: \n" + solution)


def run(keys, files=None, faults=None, prepare=None, stdout=subprocess.PIPE, preexec=None):
    """Runs the program in a fresh folder with the shim's `faults`; returns
    the Run (None for a stdout not a pipe) and the folder."""
    env = None
    if faults is not None:
        env = dict(faults, LD_PRELOAD=SHIM, ASAN_OPTIONS="verify_asan_link_order=0")
    out, workdir = run_raw(keys.encode("cp866"), files, prepare, preexec, stdout, env)
    return (Run(out, workdir) if stdout == subprocess.PIPE else None), workdir


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(SHIM and not EMULATOR, "needs the fault shim, preloaded into a native build")
class ReadErrorTest(unittest.TestCase):
    def test_read_error_loads_nothing(self):
        # The data file fails at byte k: before the order, in the middle of
        # the elements, at the last one. The loaded system stays, no echo,
        # the read-error line; a solve still solves the first system.
        example = EXAMPLE.encode()
        for at in (0, 2, 20, len(example) - 3):
            with self.subTest(fails_at=at):
                r, _ = run("1" "f\n" "k" "1" "s\n" "k" "4" "k", {"f": FIRST, "s": example},
                           {"FULLREL3_FAULT_EIO_AT": "s:%d" % at})
                self.assertEqual(r.screens[1], ASK + FIRST_ROWS)
                self.assertEqual(r.screens[3], ASK + 'Ошибка чтения файла "s"\n')
                self.assertEqual(r.screens[5], solve_and_show(FIRST_ROWS, "      2.000000\n"))
                self.assertEqual(r.file("result.txt"),
                                 crlf("Решение СЛАУ\nРасширенная матрица системы:\n"
                                      "             2             4\nПогрешность: 1e-07\n"
                                      "Максимальное кол-во шагов: 10000\nРешение: \n"
                                      "             2\n"))

    def test_read_error_after_the_last_element_or_a_short_file_is_no_error(self):
        # Bytes past the last element are never needed; a file that simply
        # ends keeps its rule (the elements it lacks are 0).
        example = EXAMPLE.encode() + b"     "
        r, _ = run("1" "s\n" "k", {"s": example}, {"FULLREL3_FAULT_EIO_AT": "s:%d" % (len(example) - 2)})
        self.assertEqual(r.screens[1], ASK + EXAMPLE_ROWS)
        r, _ = run("1" "s\n" "k", {"s": "2 1 2 3"}, {})
        self.assertEqual(r.screens[1], ASK + "      1.000000      2.000000      3.000000\n"
                                             "      0.000000      0.000000      0.000000\n")

    def test_read_error_of_a_refused_order_keeps_the_loaded_elements(self):
        # Order 0: error line 6, and the elements would go into the loaded
        # 1 x 2 system; the read fails before they are all read.
        r, _ = run("1" "f\n" "k" "1" "s\n" "k" "4" "k", {"f": FIRST, "s": "0 7 "},
                   {"FULLREL3_FAULT_EIO_AT": "s:4"})
        self.assertEqual(r.screens[3], ASK + "TMatrix ERROR: #6\n" + 'Ошибка чтения файла "s"\n')
        self.assertEqual(r.screens[5], solve_and_show(FIRST_ROWS, "      2.000000\n"))


@unittest.skipUnless(SHIM and not EMULATOR, "needs the fault shim, preloaded into a native build")
class InPlaceReportTest(unittest.TestCase):
    """The old report written over where it is: the folder takes no new file
    (creating one fails), or its name cannot be replaced (renaming over it
    fails with EBUSY, as for a file mounted on its own)."""

    CASES = (("a folder that takes no new file", {"FULLREL3_FAULT_NO_NEW_FILE": "1"}),
             ("a name that cannot be replaced", {"FULLREL3_FAULT_RENAME_BUSY": "1"}))

    def test_in_place_report_replaces_a_longer_and_a_shorter_old_one(self):
        for what, faults in self.CASES:
            for old in (OLD_REPORT, b"short"):
                with self.subTest(what, old=len(old)):
                    r, workdir = run(SOLVE, {"s": EXAMPLE, "result.txt": old}, faults)
                    self.assertEqual(r.screens[3], EXAMPLE_SCREEN)
                    self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))
                    self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])

    def test_full_disk_keeps_the_old_report_untouched(self):
        # A file size limit below the new report's size but above the old
        # one's: the reservation is refused before a byte is written, the
        # write-error line shows, and the old report stays as it was.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))
        old = b"old\r\n" * 30
        for what, faults in self.CASES:
            with self.subTest(what):
                r, workdir = run(SOLVE, {"s": EXAMPLE, "result.txt": old}, faults, preexec=limit)
                self.assertEqual(r.screens[3], EXAMPLE_SCREEN + WRITE_ERROR)
                self.assertEqual(r.file("result.txt"), old)
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])

    def test_reservation_holds_the_whole_report(self):
        # The disk is full but for the reservation: a reservation a byte
        # short anywhere (a row, a line, a wide number) fails the write.
        wide = "2\n1 0 -1234567.123457\n0 4 -98765432.5\n"
        rows = "".join(" ".join("%d" % (200 if i == j else (i * j) % 7 - 3) for j in range(31)) + "\n"
                       for i in range(30))
        for system in (EXAMPLE, wide, "30\n" + rows):
            with self.subTest(order=system.split()[0]):
                whole, _ = run(SOLVE, {"s": system})
                faults = dict(self.CASES[0][1], FULLREL3_FAULT_FULL_PAST_RESERVE="1")
                r, _ = run(SOLVE, {"s": system, "result.txt": b"old"}, faults)
                self.assertEqual(r.screens[3], whole.screens[3])
                self.assertEqual(r.file("result.txt"), whole.file("result.txt"))

    def test_reserved_size_fits_wide_numbers(self):
        # Texts longer than their field (a negative number of seven digits
        # before the point) still fit the reservation: a limit of exactly
        # the report's size lets it through.
        system = "1 1 -1234567.123457\n"
        report = crlf("Решение СЛАУ\nРасширенная матрица системы:\n"
                      "             1-1234567.123457\nПогрешность: 1e-07\n"
                      "Максимальное кол-во шагов: 10000\nРешение: \n-1234567.123457\n")

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(report), len(report)))
        r, _ = run(SOLVE, {"s": system, "result.txt": b"old"}, self.CASES[0][1], preexec=limit)
        self.assertNotIn(WRITE_ERROR, r.screens[3])
        self.assertEqual(r.file("result.txt"), report)


def can_bind_mount():
    """Whether this process may mount a file on another in a mount namespace
    of its own (root, or a system that lets it)."""
    if shutil.which("unshare") is None:
        return False
    with tempfile.TemporaryDirectory() as d:
        for name in ("a", "b"):
            open(os.path.join(d, name), "w").close()
        probe = subprocess.run(["unshare", "-m", "mount", "--bind", os.path.join(d, "a"),
                                os.path.join(d, "b")], capture_output=True)
        return probe.returncode == 0


@unittest.skipUnless(can_bind_mount(), "may not mount a file on another (needs root)")
class BindMountedReportTest(unittest.TestCase):
    def test_report_mounted_on_its_own_is_written_in_place(self):
        # result.txt is a file mounted over the name, as a container's
        # volume: renaming over it fails with EBUSY, and the report is
        # written into it in place.
        workdir = tempfile.mkdtemp(prefix="fullrel3-bind-")
        atexit.register(shutil.rmtree, workdir, True)
        volume = os.path.join(workdir, "volume")
        for name, content in (("s", EXAMPLE.encode()), ("result.txt", b""), ("volume", OLD_REPORT)):
            with open(os.path.join(workdir, name), "wb") as f:
                f.write(content)
        program = " ".join(shlex.quote(part) for part in command())
        proc = subprocess.run(["unshare", "-m", "sh", "-c",
                               "mount --bind volume result.txt && exec %s" % program],
                              input=SOLVE.encode(), stdout=subprocess.PIPE, cwd=workdir,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C",
                                   "LC_ALL": "C"}, timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(Run(proc.stdout, workdir).screens[3], EXAMPLE_SCREEN)
        self.assertEqual(read(volume), crlf(EXAMPLE_REPORT))
        self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s", "volume"])


@unittest.skipUnless(SHIM and not EMULATOR, "needs the fault shim, preloaded into a native build")
class DirectorySwappedInTest(unittest.TestCase):
    def test_directory_put_in_place_of_the_report_is_never_hidden(self):
        # Just before the new report takes the name, a directory does (the
        # old report moved to result.txt.moved): the directory keeps its
        # name, the cannot-create line shows, no file of the program's own
        # is left.
        r, workdir = run(SOLVE, {"s": EXAMPLE, "result.txt": OLD_REPORT},
                         {"FULLREL3_FAULT_SWAP_IN_DIRECTORY": "1"})
        self.assertEqual(r.screens[3], EXAMPLE_SCREEN + CANNOT_CREATE)
        self.assertTrue(os.path.isdir(os.path.join(workdir, "result.txt")))
        self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "result.txt.moved", "s"])
        self.assertEqual(read(os.path.join(workdir, "result.txt.moved")), OLD_REPORT)


class OwnStreamAsReportTest(unittest.TestCase):
    """result.txt as a link to one of the program's own streams."""

    LINKS = ("/dev/stdout", "/proc/self/fd/1", "/dev/fd/1")

    def test_link_to_standard_output_on_a_pipe(self):
        for link in self.LINKS:
            with self.subTest(link=link):
                r, workdir = run(SOLVE + "\x1b", {"s": EXAMPLE},
                                 prepare=lambda w: os.symlink(link, os.path.join(w, "result.txt")))
                self.assertEqual(r.screens[3], EXAMPLE_SCREEN + crlf(EXAMPLE_REPORT).decode("cp866"))
                self.assertTrue(r.stdout.endswith(crlf(EXAMPLE_REPORT) + b"\x1b[H\x1b[2J" +
                                                  MENU.encode("cp866")))
                self.assertEqual(sorted(os.listdir(workdir)), ["result.txt", "s"])

    def test_link_to_standard_output_on_a_file_keeps_what_it_captured(self):
        for link in self.LINKS + ("/dev/stderr",):
            with self.subTest(link=link):
                with tempfile.TemporaryFile() as screen:
                    def prepare(w):
                        os.symlink(link, os.path.join(w, "result.txt"))

                    def both_to_screen():
                        os.dup2(1, 2)
                    _, workdir = run(SOLVE + "\x1b", {"s": EXAMPLE}, prepare=prepare,
                                     stdout=screen, preexec=both_to_screen)
                    screen.seek(0)
                    shown = Run(screen.read(), workdir)
                self.assertEqual(shown.screens[0], MENU)
                self.assertEqual(shown.screens[3], EXAMPLE_SCREEN + crlf(EXAMPLE_REPORT).decode("cp866"))
                self.assertEqual(shown.screens[4], MENU)


if __name__ == "__main__":
    unittest.main()
