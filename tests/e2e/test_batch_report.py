"""The batch mode's report: where it goes (another folder, over a symlink,
nowhere), that it is the menu's byte for byte whatever is printed, and each
way it can fail (status 5, the solution still printed, an old report kept)."""

import os
import re
import resource
import signal
import unittest

from harness import (EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, as_another_user, batch, crlf,
                     menu_keys, run)

CANNOT_CREATE = 'Не могу создать файл "result.txt"'


class ReportTest(unittest.TestCase):
    def test_report_into_another_folder(self):
        r = batch("-o", "out/r.txt", "s", files={"s": EXAMPLE},
                  prepare=lambda w: os.mkdir(os.path.join(w, "out")))
        self.assertEqual((r.status, r.text), (0, EXAMPLE_SCREEN))
        self.assertEqual(r.file("out/r.txt"), crlf(EXAMPLE_REPORT))
        self.assertEqual(sorted(os.listdir(r.workdir)), ["out", "s"])
        self.assertEqual(os.listdir(os.path.join(r.workdir, "out")), ["r.txt"])

    def test_report_over_a_symlink(self):
        def prepare(w):
            os.mkdir(os.path.join(w, "target"))
            with open(os.path.join(w, "target", "real.txt"), "wb") as f:
                f.write(b"old\r\n")
            os.symlink(os.path.join("target", "real.txt"), os.path.join(w, "link.txt"))
        r = batch("--report=link.txt", "s", files={"s": EXAMPLE}, prepare=prepare)
        self.assertEqual(r.status, 0)
        self.assertTrue(os.path.islink(os.path.join(r.workdir, "link.txt")))
        self.assertEqual(r.file("target/real.txt"), crlf(EXAMPLE_REPORT))
        self.assertEqual(os.listdir(os.path.join(r.workdir, "target")), ["real.txt"])

    def test_no_report(self):
        old = b"kept\r\n"
        r = batch("--no-report", "s", files={"s": EXAMPLE, "result.txt": old})
        self.assertEqual((r.status, r.text), (0, EXAMPLE_SCREEN))
        self.assertEqual(r.file("result.txt"), old)
        r = batch("--no-report", "-q", "s", files={"s": EXAMPLE})
        self.assertEqual(sorted(os.listdir(r.workdir)), ["s"])
        r = batch("--no-report", "-o", "r.txt", "s", files={"s": EXAMPLE})
        self.assertEqual(r.file("r.txt"), crlf(EXAMPLE_REPORT))  # the later option wins
        self.assertEqual(sorted(os.listdir(r.workdir)), ["r.txt", "s"])

    def test_report_with_quiet_and_json_is_the_menus(self):
        for args in (["-q"], ["--json"], ["--monitor"]):
            with self.subTest(args=args):
                r = batch(*args, "s", files={"s": EXAMPLE})
                self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))


class ReportRefusedTest(unittest.TestCase):
    def assertReportRefused(self, r, path, reason, shown=""):
        """Status 5: one line naming the report and the system's reason, and
        what was printed: nothing for a report that cannot be created (it is
        refused before the load), the solve in full for one that fails as it
        is written."""
        self.assertEqual(r.status, 5)
        self.assertEqual(r.text, shown)
        self.assertRegex(r.stderr.decode("cp866"),
                         r"^fullrel3: %s: [^\n]*%s\n$" % (re.escape(path), reason))

    def test_report_not_created_is_status_5_before_the_load(self):
        # result.txt a folder: the menu shows the cannot-create line below the
        # solution; the batch run says why on stderr before it loads.
        def folder(w):
            os.mkdir(os.path.join(w, "result.txt"))
        menu = run(menu_keys(), {"s": EXAMPLE}, prepare=folder)
        self.assertEqual(menu.screens[-2], EXAMPLE_SCREEN + CANNOT_CREATE + "\n")
        r = batch("s", files={"s": EXAMPLE}, prepare=folder)
        self.assertReportRefused(r, "result.txt", "Is a directory")
        r = batch("--report=nowhere/r.txt", "s", files={"s": EXAMPLE})
        self.assertReportRefused(r, "nowhere/r.txt", "No such file or directory")
        self.assertFalse(os.path.exists(os.path.join(r.workdir, "nowhere")))

    def test_report_not_written_keeps_the_old_one(self):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
        old = b"old report line\r\n" * 4
        r = batch("s", files={"s": EXAMPLE, "result.txt": old}, preexec=limit)
        self.assertReportRefused(r, "result.txt", "File too large", EXAMPLE_SCREEN)
        self.assertEqual(r.file("result.txt"), old)
        self.assertEqual(sorted(os.listdir(r.workdir)), ["result.txt", "s"])

    def test_read_only_report(self):
        user = as_another_user(self)
        old = b"old report\r\n"

        def prepare(w):
            path = os.path.join(w, "result.txt")
            with open(path, "wb") as f:
                f.write(old)
            os.chmod(path, 0o444)
            os.chmod(w, 0o777)
        r = batch("s", files={"s": EXAMPLE}, prepare=prepare, preexec=user)
        self.assertReportRefused(r, "result.txt", "Permission denied")
        self.assertEqual(r.stderr, b"fullrel3: result.txt: cannot create the report: "
                         b"Permission denied\n")
        self.assertEqual(r.file("result.txt"), old)

    def test_write_error(self):
        r = batch("-o", "/dev/full", "s", files={"s": EXAMPLE})
        self.assertReportRefused(r, "/dev/full", "No space left on device", EXAMPLE_SCREEN)
        self.assertEqual(r.stderr, b"fullrel3: /dev/full: cannot write the report: "
                         b"No space left on device\n")


if __name__ == "__main__":
    unittest.main()
