"""The batch mode's strict reading of the data file: every refused file
with its exact message and FILE:LINE:COLUMN (status 4, the old report
kept), what it takes as the menu does (Ctrl+Z, the byte-order mark, line
ends, the integer forms), long paths, and the system from a pipe."""

import os
import random
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (BOM, EMULATOR, EXAMPLE, EXAMPLE_REPORT, EXAMPLE_SCREEN, Menu, batch, command,
                     crlf, dominant_system, example, random_system, run, sanitized,
                     scratch_folder)


class DataFileTest(unittest.TestCase):
    def test_refused_files(self):
        empty = "s: the file is empty (an order from 1 to 32766 comes first)"
        order = "is not an integer order from 1 to 32766"
        cases = [
            ("", empty),
            ("  \n\t\n", empty),
            ("3.5 1 2", "s:1:1: '3.5' " + order),
            ("0\n", "s:1:1: '0' " + order),
            ("32767\n", "s:1:1: '32767' " + order),
            ("-3\n", "s:1:1: '-3' " + order),
            ("\n\n  70000", "s:3:3: '70000' " + order),
            ("4294967298 1 2 3 4 5", "s:1:1: '4294967298' " + order),
            ("three", "s:1:1: 'three' " + order),
            ("2\n1 2 3\n4 1,5 6\n", "s:3:3: '1,5' is not a number (element 2 of row 2)"),
            ("2\n1 2 x3\n", "s:2:5: 'x3' is not a number (element 3 of row 1)"),
            ("2\n1 2 3 4 5 6x", "s:2:11: '6x' is not a number (element 3 of row 2)"),
            ("2\r\n1\t2 3\r\n4 5 0x1A\r\n", "s:3:5: '0x1A' is not a number (element 3 of row 2)"),
            ("2 1 2 3 4 - 6", "s:1:11: '-' is not a number (element 2 of row 2)"),
            ("2\n1 2 3\n4 5\n", "s: the file ends after 5 of the 6 elements"),
            ("2\n1 2 3\n4 5\x1a6\n", "s: the file ends after 5 of the 6 elements"),
            ("1\n", "s: the file ends after 0 of the 2 elements"),
            ("2\n1 2 3\n4 5", "s: the file ends after 5 of the 6 elements"),
            ("2\n1 2 3\n4 5\x1a 6\n", "s: the file ends after 5 of the 6 elements"),
            ("2\n1 2 3\n4 5\n\n  ", "s: the file ends after 5 of the 6 elements"),
            # Orders.
            ("-1 2 4", "s:1:1: '-1' " + order),
            ("32767\n1 2", "s:1:1: '32767' " + order),
            ("70000\n1 2", "s:1:1: '70000' " + order),
            ("x 1 2", "s:1:1: 'x' " + order),
            ("1e1 2 4", "s:1:1: '1e1' " + order),
            ("0x 2 4", "s:1:1: '0x' " + order),
            ("1,5 2 4", "s:1:1: '1,5' " + order),
            (b" \xef\xbb\xbf1 2 4", "s:1:2: '\\xef\\xbb\\xbf1' " + order),
            ("\x1a1 2 4", empty),
            # Items that are no number, each at its line and column.
            ("2\n4 1 5\n1     1,5 6\n", "s:3:7: '1,5' is not a number (element 2 of row 2)"),
            ("2\r\n4 1 5\r\n1     1,5 6\r\n",
             "s:3:7: '1,5' is not a number (element 2 of row 2)"),
            ("1\nabc 4\n", "s:2:1: 'abc' is not a number (element 1 of row 1)"),
            ("2 4 1 5 0x1A 2 6", "s:1:9: '0x1A' is not a number (element 1 of row 2)"),
            ("2\n1 1e 3\n1 2 3\n", "s:2:3: '1e' is not a number (element 2 of row 1)"),
            ("2\n\n\n    1.5.3 1 3\n1 2 3\n",
             "s:4:5: '1.5.3' is not a number (element 1 of row 1)"),
            ("2\n3 1 4\n- 3 4\n", "s:3:1: '-' is not a number (element 1 of row 2)"),
            ("2\n3 1 4\n2 .e1 4\n", "s:3:3: '.e1' is not a number (element 2 of row 2)"),
            # What the menu would misread: data after the last element, an
            # octal order, a value it would make the largest double or 0.
            (EXAMPLE + "garbage 1,5 x",
             "s:5:1: 'garbage' follows the last element: an order of 3 takes 12 elements"),
            ("010\n" + EXAMPLE[2:],
             "s:1:1: '010' is not an integer order from 1 to 32766: "
             "a leading zero makes it octal"),
            ("1\n1e400 2\n", "s:2:1: '1e400' is beyond the range of a double "
             "(element 1 of row 1)"),
            ("1\n2 1e-400\n", "s:2:3: '1e-400' is too small for a double: "
             "it would be read as 0 (element 2 of row 1)"),
        ]
        old = b"old report\r\n"
        for text, message in cases:
            with self.subTest(text=text):
                r = batch("s", files={"s": text, "result.txt": old})
                self.assertEqual((r.status, r.stdout), (4, b""))
                self.assertEqual(r.stderr, b"fullrel3: " + message.encode() + b"\n")
                self.assertEqual(r.file("result.txt"), old)

    def test_fault_in_a_file_read_on_several_threads(self):
        # Order 300: most of it read in parallel up to the item that is not
        # plain, whose line and column still count from the file's start.
        rng = random.Random(5)
        lines = random_system(rng, 300, "fast").split("\n")
        row = lines[250].split(" ")
        row[7] = "7..5"
        lines[250] = " ".join(row)
        column = len(" ".join(row[:7])) + 2
        r = batch("s", files={"s": "\n".join(lines)})
        self.assertEqual(r.status, 4)
        self.assertEqual(r.stderr, b"fullrel3: s:251:%d: '7..5' is not a number "
                         b"(element 8 of row 250)\n" % column)

    def test_what_the_menu_reads_too(self):
        # Anything after a Ctrl+Z byte, as in the menu; a byte-order mark,
        # now skipped by both; orders and elements in other forms.
        for text in (EXAMPLE + "\x1a junk", EXAMPLE.encode() + b"\x1a" + b"\xff" * 10,
                     EXAMPLE.rstrip() + "\x1a 17 1,5",
                     b"\xef\xbb\xbf" + EXAMPLE.encode(), "0x3 " + EXAMPLE[1:],
                     "3 10 1 1 12 2 10 1 13 2 2 10 1.4e1", EXAMPLE.replace("\n", "\r\n")):
            with self.subTest(text=text):
                r = batch("s", files={"s": text})
                menu = Menu(text)
                self.assertEqual((r.status, r.stderr), (0, b""))
                self.assertEqual(r.stdout, menu.screen)
                self.assertEqual(r.file("result.txt"), menu.report)
                self.assertEqual(menu.report, crlf(EXAMPLE_REPORT))

    def test_orders_in_the_integer_form_are_read(self):
        for order in ("0x3", "+2"):
            with self.subTest(order=order):
                n = int(order, 0)
                r = batch("-q", "sys.txt", files={"sys.txt": dominant_system(n, 5).replace(
                    b"%d\n" % n, order.encode() + b"\n", 1)})
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.stdout, batch("-q", "sys.txt", files={
                    "sys.txt": dominant_system(n, 5)}).stdout)

    def test_carriage_returns_alone_or_before_line_feeds(self):
        # A lone CR separates items; lines are counted by their line feeds.
        plain = batch("s", files={"s": EXAMPLE})
        for content in (EXAMPLE.replace("\n", "\r"), EXAMPLE.replace("\n", "\r\n")):
            with self.subTest(content=content):
                r = batch("s", files={"s": content})
                self.assertEqual((r.status, r.stdout), (0, plain.stdout))
        r = batch("s", files={"s": "1\r2\r0,5\r\n"})
        self.assertEqual(r.stderr, b"fullrel3: s:1:5: '0,5' is not a number "
                         b"(element 2 of row 1)\n")

    def test_byte_order_mark_is_skipped_by_the_menu_and_the_batch(self):
        for system in (EXAMPLE.encode(), example("slow.txt")):
            with self.subTest(system=system[:10]):
                plain = Menu(system)
                marked = Menu(BOM + system)
                self.assertEqual(marked.screen, plain.screen)
                self.assertEqual(marked.report, plain.report)
                load = run("1" "s\n" "k", {"s": BOM + system})
                self.assertEqual(load.screens[1], run("1" "s\n" "k", {"s": system}).screens[1])
                r = batch("s", files={"s": BOM + system})
                self.assertEqual((r.status, r.stdout), (0, plain.screen))
                r = batch("-", stdin=BOM + system)
                self.assertEqual((r.status, r.stdout), (0, plain.screen))

    @unittest.skipIf(EMULATOR, "an address-space limit holds the emulator too")
    @unittest.skipIf(sanitized(), "the sanitizer's shadow memory needs an uncapped address space")
    def test_a_file_too_short_for_its_order_is_refused_before_its_matrix_is_made(self):
        # 32766 would take 8.6 GB; under a 1 GB address space the file is
        # still a bad file (4), not a lack of memory (3), from a file or a pipe.
        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        for args, stdin in ((["s"], b""), (["-"], b"32766\n1 2\n")):
            with self.subTest(args=args):
                r = batch("-q", *args, files={"s": b"32766\n1 2\n"}, stdin=stdin, preexec=cap)
                self.assertEqual(r.status, 4, r.stderr)
                self.assertTrue(r.stderr.endswith(
                    b": the file ends after 2 of the 1073643522 elements\n"), r.stderr)

    def test_long_relative_path_and_its_report(self):
        workdir = scratch_folder()
        folder = os.path.join("elsewhere", *(["d" * 40] * 6))
        os.makedirs(os.path.join(workdir, folder))
        name = os.path.join(folder, "s" * (300 - len(folder) - 1))
        self.assertEqual(len(name), 300)
        with open(os.path.join(workdir, name), "w") as f:
            f.write(EXAMPLE)
        report = os.path.join(folder, "r" * (300 - len(folder) - 1))
        r = batch(name, "-o", report, workdir=workdir)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.file(report), crlf(EXAMPLE_REPORT))
        # From another folder, by an absolute path.
        r = batch(os.path.join(workdir, name))
        self.assertEqual((r.status, r.file("result.txt")), (0, crlf(EXAMPLE_REPORT)))

    def test_long_absolute_path_in_another_folder(self):
        # A FILE path of 300 characters, and a report beside it.
        workdir = scratch_folder()
        other = tempfile.mkdtemp(prefix="fullrel3-other-")
        self.addCleanup(shutil.rmtree, other, True)
        folder = other
        while len(folder) < 300 - 60:
            folder = os.path.join(folder, "d" * 40)
        path = os.path.join(folder, "s" * (300 - len(folder) - 1))
        self.assertEqual(len(path), 300)
        os.makedirs(folder)
        with open(path, "w") as f:
            f.write(EXAMPLE)
        report = path + ".out"
        r = batch("--report", report, path, workdir=workdir)
        self.assertEqual((r.status, r.text, r.stderr), (0, EXAMPLE_SCREEN, b""))
        with open(report, "rb") as f:
            self.assertEqual(f.read(), crlf(EXAMPLE_REPORT))
        self.assertEqual(os.listdir(workdir), [])


class PipeTest(unittest.TestCase):
    def test_system_from_a_pipe(self):
        r = batch("-", stdin=EXAMPLE.encode())
        self.assertEqual((r.status, r.text, r.stderr), (0, EXAMPLE_SCREEN, b""))
        self.assertEqual(r.file("result.txt"), crlf(EXAMPLE_REPORT))
        r = batch("-q", "-", stdin=EXAMPLE.encode())
        self.assertEqual((r.status, r.text.splitlines()[0]), (0, "Число шагов: 18"))
        r = batch("-", stdin=b"2\n1 2 3\n4 1,5 6\n")
        self.assertEqual((r.status, r.stdout), (4, b""))
        self.assertEqual(r.stderr, b"fullrel3: (standard input):3:3: '1,5' is not a number "
                         b"(element 2 of row 2)\n")
        r = batch("-q", "-", stdin=b"2\n1 2 3\n4 5")
        self.assertEqual((r.status, r.stdout), (4, b""))

    def test_mark_from_a_pipe_a_byte_at_a_time(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
        p = subprocess.Popen(command() + ["-q", "--no-report", "-"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             cwd=scratch_folder())
        for byte in b"\xef\xbb\xbf3":
            p.stdin.write(bytes([byte]))
            p.stdin.flush()
            time.sleep(0.05)
        out, err = p.communicate(EXAMPLE[1:].encode(), timeout=60)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertTrue(out.decode("cp866").startswith("Число шагов: 18\n"))


if __name__ == "__main__":
    unittest.main()
