"""Installs the build into temporary folders (cmake --install with a prefix,
make install with PREFIX and DESTDIR) and runs the installed program on an
installed example. argv: the build folder, the cmake program."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from harness import EMULATOR, EXAMPLE_REPORT, EXAMPLE_SCREEN, crlf  # noqa: E402

BUILD = os.environ.get("FULLREL3_BUILD", os.path.join(SOURCE, "build"))
CMAKE = os.environ.get("CMAKE", "cmake")
VERSION = re.search(r"project\(fullrel3 VERSION ([0-9.]+)",
                    open(os.path.join(SOURCE, "CMakeLists.txt")).read()).group(1)
FILES = ["bin/fullrel3", "share/man/man1/fullrel3.1", "share/doc/fullrel3/README.md",
         "share/doc/fullrel3/LICENSE", "share/doc/fullrel3/CHANGELOG.md",
         "share/doc/fullrel3/examples/system3.txt", "share/bash-completion/completions/fullrel3"]


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fullrel3-install-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def check_installed(self, prefix):
        for name in FILES:
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        program = os.path.join(prefix, "bin", "fullrel3")
        self.assertTrue(os.access(program, os.X_OK))
        env = {"PATH": "/usr/bin:/bin", "LANG": "C", "LC_ALL": "C"}
        p = subprocess.run(EMULATOR + [program, "--version"], capture_output=True, env=env, check=True)
        self.assertEqual(p.stdout, b"fullrel3 %s\n" % VERSION.encode())
        # The example runs from its installed folder, as the README says.
        examples = os.path.join(prefix, "share", "doc", "fullrel3", "examples")
        p = subprocess.run(EMULATOR + [program], input=b"1system3.txt\nk4k\x1b", capture_output=True,
                           cwd=examples, env=env, timeout=30, check=True)
        self.assertIn(EXAMPLE_SCREEN.encode("cp866"), p.stdout)
        with open(os.path.join(examples, "result.txt"), "rb") as f:
            self.assertEqual(f.read(), crlf(EXAMPLE_REPORT))

    def test_cmake_install_with_a_prefix(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        self.check_installed(prefix)

    def test_make_install_with_prefix_and_destdir(self):
        dest = os.path.join(self.root, "stage")
        subprocess.run(["make", "-s", "-C", SOURCE, "install", "BUILD=" + BUILD,
                        "PREFIX=/opt/fullrel3", "DESTDIR=" + dest], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(os.listdir(dest), ["opt"])
        self.check_installed(os.path.join(dest, "opt", "fullrel3"))

    def test_only_the_projects_examples_are_installed(self):
        # Whatever else lies in examples/ (a result.txt, a user's own
        # system) stays out of the installed folder and the package.
        try:
            tracked = subprocess.run(["git", "-C", SOURCE, "ls-files", "examples"],
                                     capture_output=True, text=True, check=True).stdout.split()
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("no git checkout")
        prefix = os.path.join(self.root, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        examples = os.path.join(prefix, "share", "doc", "fullrel3", "examples")
        installed = [os.path.relpath(os.path.join(folder, name), examples)
                     for folder, _, names in os.walk(examples) for name in names]
        self.assertEqual(sorted(installed), sorted(os.path.relpath(t, "examples") for t in tracked))

    def test_installed_man_page_renders_without_warnings(self):
        if not shutil.which("groff"):
            self.skipTest("no groff")
        prefix = os.path.join(self.root, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        page = os.path.join(prefix, "share", "man", "man1", "fullrel3.1")
        with open(page, "rb") as f:
            f.read().decode("ascii")  # other characters as \[uXXXX]: no preprocessor needed
        p = subprocess.run(["groff", "-ww", "-man", "-Tutf8", page], capture_output=True)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        text = re.sub(".\x08", "", p.stdout.decode("utf-8"))
        for section in ("SYNOPSIS", "KEYS", "DATA FILE", "REPORT FILE", "SCRIPTED USE",
                        "EXIT STATUS", "ENVIRONMENT", "BUGS"):
            self.assertIn("\n" + section + "\n", text)
        self.assertIn("iconv -f CP866 -t UTF-8 result.txt", text)
        self.assertIn("Число шагов: 18", text)


if __name__ == "__main__":
    unittest.main()
