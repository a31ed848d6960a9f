#!/usr/bin/python3
"""The Python call beside the C++ library's solve and a NumPy Jacobi loop.

python_solve.py BENCH_BUILD [ORDER] [REPEAT]

Makes the slow system of ORDER (default 3000) with `gen_system ORDER 1
slow`, reads it with fullrel3.read_system into NumPy arrays and times, in
turn and REPEAT times each (default 7): fullrel3.solve(A, b), and again
on a copy of A whose rows start on cache lines (on_cache_lines); the C++
library's solveFullRelaxation of the same file (bench/library_solve, which
times the solve alone); the vectorised NumPy loop of the same iteration on
the same arrays, in NumPy's best form (numpy_jacobi). Prints the medians
and their ratios (also pair by pair: the three of one round ran close
together), the floor NumPy's products alone set, then the time from
SIGINT to KeyboardInterrupt in a solve that never ends (median of 5). Run it
with a Python where fullrel3 is installed (doc/python.md)."""

import math
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

import fullrel3


def numpy_jacobi(a, b, sigma=1e-7, max_step=10000):
    """NumPy's best form of the loop: A @ x into a buffer (A C-contiguous:
    one BLAS dgemv a step), the other steps in place, no array made per
    step; the norm as np.linalg.norm takes it, sqrt(r @ r)."""
    assert a.flags.c_contiguous and a.dtype == np.float64
    diag = np.diagonal(a).copy()
    x = b.copy()
    r = np.empty_like(b)
    t = np.empty_like(b)
    k = 0
    while k < max_step:
        np.matmul(a, x, out=r)
        np.subtract(b, r, out=r)
        np.divide(r, diag, out=t)
        x += t
        if math.sqrt(r @ r) < sigma:
            break
        k += 1
    return x, k


def on_cache_lines(a):
    """A copy of a whose rows start on 64-byte boundaries, as the C++
    library's storage starts them (NumPy's own start 16 bytes past one)."""
    buf = np.empty(a.size + 8)
    first = (-buf.ctypes.data % 64) // 8
    out = buf[first:first + a.size].reshape(a.shape)
    out[...] = a
    return out


def product_floor(a, b, steps, rounds=20):
    """What NumPy's loop cannot go below: `steps` + 1 products A @ x (the
    fastest of `rounds`), the rest of a step left out."""
    out = np.empty_like(b)
    best = min(timed(lambda: np.matmul(a, b, out=out))[0] for _ in range(rounds))
    return best * (steps + 1)


def timed(f):
    start = time.perf_counter()
    out = f()
    return time.perf_counter() - start, out


def library_seconds(build, path):
    out = subprocess.run([os.path.join(build, "bench", "library_solve"), path, "1"],
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[out.index("median") + 1]), int(out[1])


CHILD = textwrap.dedent("""
    import sys, time, fullrel3
    a, b = fullrel3.read_system(sys.argv[1])
    print("started", flush=True)
    try:
        fullrel3.solve(a, b, tolerance=0.0, max_steps=2147483647)
    except KeyboardInterrupt:
        print(time.monotonic(), flush=True)
""")


def interrupt_latency(path):
    child = subprocess.Popen([sys.executable, "-c", CHILD, path], stdout=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline() == "started\n"
    time.sleep(0.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    return float(out) - sent


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "slow.txt")
        with open(path, "wb") as f:
            subprocess.run([os.path.join(build, "bench", "gen_system"), str(n), "1", "slow"],
                           stdout=f, check=True)
        a, b = fullrel3.read_system(path)
        aligned = on_cache_lines(a)
        py, cpp, peer, py_aligned = [], [], [], []
        for _ in range(repeat):
            t, res = timed(lambda: fullrel3.solve(a, b))
            py.append(t)
            py_aligned.append(timed(lambda: fullrel3.solve(aligned, b))[0])
            t, steps = library_seconds(build, path)
            cpp.append(t)
            t, (x, k) = timed(lambda: numpy_jacobi(a, b))
            peer.append(t)
        assert res.steps == steps, (res.steps, steps)
        # The same iteration in doubles: the same count of steps here.
        assert k == res.steps, (k, res.steps)
        floor = product_floor(a, b, k)
        latency = [interrupt_latency(path) for _ in range(5)]
    m = [statistics.median(v) for v in (py, cpp, peer, py_aligned)]
    print("order %d slow system, %d steps, %d runs each, %d processors" % (
        n, res.steps, repeat, len(os.sched_getaffinity(0))))
    print("fullrel3.solve      median %.4f s (fastest %.4f)" % (m[0], min(py)))
    print("  A on cache lines  median %.4f s (fastest %.4f); NumPy's A starts %d bytes past"
          " a 64-byte boundary" % (m[3], min(py_aligned), a.ctypes.data % 64))
    print("C++ library solve   median %.4f s (fastest %.4f)" % (m[1], min(cpp)))
    print("NumPy Jacobi loop   median %.4f s (fastest %.4f), %d steps" % (m[2], min(peer), k))
    # Ratios taken pair by pair: a busy moment slows both of a pair alike.
    print("Python / C++        %.3f (pair by pair; of the medians %.3f)" % (
        statistics.median(p / c for p, c in zip(py, cpp)), m[0] / m[1]))
    print("  A on cache lines  %.3f (pair by pair)" % statistics.median(
        p / c for p, c in zip(py_aligned, cpp)))
    print("NumPy / Python      %.1fx (pair by pair; of the medians %.1fx)" % (
        statistics.median(q / p for p, q in zip(py, peer)), m[2] / m[0]))
    print("NumPy's floor        %.4f s: %d products A @ x alone (%.2f ms each), %.1fx the"
          " median call" % (floor, k + 1, 1000 * floor / (k + 1), floor / m[0]))
    print("Ctrl+C to KeyboardInterrupt: median %.4f s, slowest %.4f s" % (
        statistics.median(latency), max(latency)))


if __name__ == "__main__":
    main()
