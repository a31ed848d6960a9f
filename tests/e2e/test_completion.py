"""The bash completion: sourced in a plain bash, its function is called as
bash calls it and the words it offers are compared."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "completion", "fullrel3")

# Sets the words as bash does (with '=' a word break: --report=r is three
# words), calls the function that `complete` names, prints one offer a line.
DRIVER = r"""
source "$1"; shift
line=$(complete -p fullrel3) || exit 3
fn=${line#*-F }; fn=${fn%% *}
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
"$fn" fullrel3 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""


@unittest.skipUnless(shutil.which("bash"), "no bash")
class CompletionTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fullrel3-completion-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        for name in ("system3.txt", "slow.txt", "with blank.txt", "result.txt", "-q", "a.mtx",
                     "b.MTX", "bx.txt"):
            open(os.path.join(self.folder, name), "w").close()
        os.mkdir(os.path.join(self.folder, "sub"))

    def offers(self, *words):
        p = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER, "bash", SCRIPT,
                            "fullrel3", *words], capture_output=True, text=True,
                           cwd=self.folder, timeout=30)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        return sorted(line for line in p.stdout.split("\n") if line)

    def test_options(self):
        self.assertEqual(self.offers("--t"), ["--threads", "--tolerance"])
        self.assertEqual(self.offers("--rep"), ["--report"])
        self.assertEqual(self.offers("--mo"), ["--monitor"])
        self.assertEqual(self.offers("--r"), ["--report", "--rhs", "--rtol"])
        self.assertEqual(self.offers("-s", "--n"), ["--no-report"])
        every = self.offers("-")
        for option in ("--tolerance", "--max-steps", "--report", "--no-report", "--quiet",
                       "--json", "--monitor", "--history", "--threads", "--help", "--version",
                       "--rtol", "--divtol", "--omega", "--x0", "--rhs", "--solution", "-t",
                       "-n", "-o", "-q"):
            self.assertIn(option, every)

    def test_file_names(self):
        self.assertEqual(self.offers("sys"), ["system3.txt"])
        self.assertEqual(self.offers("-q", "wi"), ["with blank.txt"])
        self.assertEqual(self.offers("s"), ["slow.txt", "sub", "system3.txt"])
        for words in (["--report", "res"], ["-o", "res"], ["--history", "=", "res"],
                      ["--report", "=", "res"], ["--x0", "=", "res"]):
            with self.subTest(words=words):
                self.assertEqual(self.offers(*words), ["result.txt"])
        # After --rhs the Matrix Market files and the folders; after
        # --solution any name.
        self.assertEqual(self.offers("--rhs", ""), ["a.mtx", "b.MTX", "sub"])
        self.assertEqual(self.offers("--rhs", "=", "b"), ["b.MTX"])
        self.assertEqual(self.offers("--solution", "=", "b"), ["b.MTX", "bx.txt"])
        # After -- a dash begins a file name.
        self.assertEqual(self.offers("--", "-"), ["-q"])

    def test_no_file_names_for_numbers(self):
        for words in (["-t", ""], ["--tolerance", "=", ""], ["-n", "s"], ["--threads", ""],
                      ["--rtol", ""], ["--divtol", "=", "s"], ["--omega", ""]):
            with self.subTest(words=words):
                self.assertEqual(self.offers(*words), [])


if __name__ == "__main__":
    unittest.main()
