"""Files written by SciPy's mmwrite read to the same doubles as SciPy's
mmread reads them: general, symmetric, skew-symmetric and integer matrices,
arrays, values at every scale and written with few digits as well as with
round-trip ones. Needs python3-scipy (skipped with the reason without it).

Environment: FULLREL3_MTX_VALUES (the mtx_values program), FULLREL3_EMULATOR."""

import os
import shlex
import struct
import subprocess
import tempfile
import unittest

try:
    import numpy
    import scipy.io
    import scipy.sparse
except ImportError as e:  # a test-only dependency
    numpy = None
    MISSING = "SciPy is not installed (python3-scipy): %s" % e

PROGRAM = os.environ.get("FULLREL3_MTX_VALUES", "")
EMULATOR = shlex.split(os.environ.get("FULLREL3_EMULATOR", ""))


def bits(v):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", float(v)))[0]


@unittest.skipIf(numpy is None, globals().get("MISSING", ""))
class ScipyFilesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="fullrel3-scipy-")
        self.rng = numpy.random.default_rng(26)

    def tearDown(self):
        self.dir.cleanup()

    def ours(self, path, *args):
        p = subprocess.run(EMULATOR + [PROGRAM, path] + list(args), capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.split("\n")[:-1]

    def values(self, n, kind):
        if kind == "scales":
            return self.rng.standard_normal(n) * 10.0 ** self.rng.integers(-320, 300, n)
        if kind == "integer":
            return self.rng.integers(-2**52, 2**52, n)  # sums of two stay exact doubles
        return self.rng.standard_normal(n)

    def check_matrix(self, name, a, **options):
        # Compared as dense matrices, bit for bit: SciPy's array reading
        # drops the zeros an array file lists, ours keeps them as entries.
        path = os.path.join(self.dir.name, name + ".mtx")
        scipy.io.mmwrite(path, a, **options)
        theirs = numpy.asarray(scipy.sparse.coo_matrix(scipy.io.mmread(path)).toarray(),
                               dtype=numpy.float64)
        ours = numpy.zeros(theirs.shape)
        for line in self.ours(path):
            i, j, v = line.split()
            ours[int(i) - 1, int(j) - 1] = struct.unpack("<d", bytes.fromhex(v)[::-1])[0]
        self.assertTrue(numpy.array_equal(ours.view(numpy.uint64), theirs.view(numpy.uint64)),
                        name)

    def test_matrices(self):
        n = 60
        for kind in ("plain", "scales", "integer"):
            for precision in (None, 4):
                if kind == "integer" and precision:
                    continue
                a = scipy.sparse.random(n, n, density=0.1, random_state=self.rng, format="coo")
                a.data = self.values(a.nnz, kind)
                name = "%s-%s" % (kind, precision)
                self.check_matrix("general-" + name, a, precision=precision)
                s = (a + a.T).tocoo()
                self.check_matrix("symmetric-" + name, s, precision=precision)
                if kind != "integer":
                    k = (a - a.T).tocoo()
                    self.check_matrix("skew-" + name, k, precision=precision)
                d = a.toarray()
                self.check_matrix("array-" + name, d, precision=precision)

    def test_right_hand_sides(self):
        for precision in (None, 3):
            b = self.values(50, "scales").reshape(50, 1)
            path = os.path.join(self.dir.name, "b.mtx")
            scipy.io.mmwrite(path, b, precision=precision)
            theirs = numpy.asarray(scipy.io.mmread(path)).ravel()
            self.assertEqual(self.ours(path, "50"), [bits(v) for v in theirs])


if __name__ == "__main__":
    unittest.main()
