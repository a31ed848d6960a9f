#!/usr/bin/python3
"""The Python call beside the C++ library's solve and a NumPy Jacobi loop.

python_solve.py BENCH_BUILD [ORDER] [REPEAT]

Makes the slow system of ORDER (default 3000) with `gen_system ORDER 1
slow`, reads it with fullrel3.read_system into NumPy arrays and times, in
turn and REPEAT times each (default 7): fullrel3.solve(A, b); the C++
library's solveFullRelaxation of the same file (bench/library_solve, which
times the solve alone); the vectorised NumPy loop of the same iteration on
the same arrays. Prints the medians and their ratios (also pair by pair:
the three of one round ran close together), then the time from
SIGINT to KeyboardInterrupt in a solve that never ends (median of 5). Run it
with a Python where fullrel3 is installed (doc/python.md)."""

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
    diag = np.diagonal(a).copy()
    x = b.copy()
    k = 0
    while k < max_step:
        r = b - a @ x
        x += r / diag
        if np.linalg.norm(r) < sigma:
            break
        k += 1
    return x, k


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
        py, cpp, peer = [], [], []
        for _ in range(repeat):
            t, res = timed(lambda: fullrel3.solve(a, b))
            py.append(t)
            t, steps = library_seconds(build, path)
            cpp.append(t)
            t, (x, k) = timed(lambda: numpy_jacobi(a, b))
            peer.append(t)
        assert res.steps == steps, (res.steps, steps)
        latency = [interrupt_latency(path) for _ in range(5)]
    m = [statistics.median(v) for v in (py, cpp, peer)]
    print("order %d slow system, %d steps, %d runs each, %d processors" % (
        n, res.steps, repeat, len(os.sched_getaffinity(0))))
    print("fullrel3.solve      median %.4f s (fastest %.4f)" % (m[0], min(py)))
    print("C++ library solve   median %.4f s (fastest %.4f)" % (m[1], min(cpp)))
    print("NumPy Jacobi loop   median %.4f s (fastest %.4f), %d steps" % (m[2], min(peer), k))
    # Ratios taken pair by pair: a busy moment slows both of a pair alike.
    print("Python / C++        %.3f (pair by pair; of the medians %.3f)" % (
        statistics.median(p / c for p, c in zip(py, cpp)), m[0] / m[1]))
    print("NumPy / Python      %.1fx (pair by pair; of the medians %.1fx)" % (
        statistics.median(q / p for p, q in zip(py, peer)), m[2] / m[0]))
    print("Ctrl+C to KeyboardInterrupt: median %.4f s, slowest %.4f s" % (
        statistics.median(latency), max(latency)))


if __name__ == "__main__":
    main()
