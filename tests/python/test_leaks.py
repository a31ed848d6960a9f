"""No leak over 10^4 calls: the arguments' reference counts come back, and
the process's resident memory stays where it was."""

import gc
import os
import sys

import numpy as np
import pytest

import fullrel3

try:
    import scipy.sparse as sp
except ImportError:
    sp = None

A = np.array([[4.0, 1.0, 0.5], [1.0, 3.0, 0.25], [0.5, 0.25, 2.0]])
B = np.array([1.0, 2.0, 3.0])
SPARSE = sp.csr_matrix(A) if sp else None


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def monitor(step, residual):
    pass


def calls():
    fullrel3.solve(A, B)
    fullrel3.solve(A, B, monitor=monitor, history=True, threads=2)
    fullrel3.solve(A.T, B.tolist(), max_steps=3)
    if SPARSE is not None:
        fullrel3.solve(SPARSE, B, history=True)
    for bad in ({"tolerance": -1.0}, {"A": [[np.nan, 1.0], [1.0, 1.0]], "b": B[:2]},
                {"monitor": 5}):
        try:
            fullrel3.solve(**{"A": A, "b": B, **bad})
        except (ValueError, TypeError):
            pass


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="no /proc/self/statm")
def test_ten_thousand_calls_leak_nothing():
    for _ in range(1000):
        calls()
    gc.collect()
    counts = [sys.getrefcount(o) for o in (A, B, monitor)]
    before = resident_bytes()
    for _ in range(10_000):
        calls()
    gc.collect()
    assert [sys.getrefcount(o) for o in (A, B, monitor)] == counts
    # 6 x 10^4 solves: a leak of even 16 bytes each would pass 1 MB.
    assert resident_bytes() - before < 1 << 20


def test_reading_leaks_nothing(tmp_path):
    good = tmp_path / "good.txt"
    good.write_text("2\n4 1 1\n1 3 2\n")
    bad = tmp_path / "bad.txt"
    bad.write_text("2\n4 1 1\n1 x 2\n")
    for _ in range(300):
        fullrel3.read_system(good)
    before = resident_bytes()
    for _ in range(10_000):
        fullrel3.read_system(good)
        try:
            fullrel3.read_system(bad)
        except ValueError:
            pass
    assert resident_bytes() - before < 1 << 20
