"""The solve releases the GIL, stops for Ctrl+C and for the monitor's
exceptions, and leaves nothing behind."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import fullrel3
from conftest import bits, random_system

# A system that never meets tolerance 0: every solve of it runs to its limit.
A, B = random_system(300, 31, 1.0, "positive")


def test_another_thread_runs_during_a_solve():
    done = threading.Event()
    result = {}

    def work():
        result["res"] = fullrel3.solve(A, B, tolerance=0.0, max_steps=20000, threads=1)
        done.set()

    spins = 0
    solver = threading.Thread(target=work)
    solver.start()
    while not done.is_set():
        spins += 1
    solver.join()
    # Held, the GIL would let the loop run only between two signal checks.
    assert spins > 1_000_000
    assert result["res"].steps == 20000


def test_solves_on_several_threads_give_the_same_bits():
    a, b = random_system(350, 32, 1.02, "positive")
    want = fullrel3.solve(a, b)
    results = [None] * 4

    def work(k):
        results[k] = fullrel3.solve(a, b, threads=k + 1)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for res in results:
        assert res.steps == want.steps and (bits(res.x) == bits(want.x)).all()


def test_an_exception_of_the_monitor_ends_the_solve():
    seen = []

    def monitor(step, residual):
        seen.append(step)
        if step == 5:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        fullrel3.solve(A, B, tolerance=0.0, max_steps=100, monitor=monitor)
    assert seen == [0, 1, 2, 3, 4, 5]
    # The next solve starts afresh, on the thread count set before.
    assert fullrel3.solve(A, B, tolerance=0.0, max_steps=7).steps == 7


CHILD = textwrap.dedent("""
    import sys, time
    import fullrel3
    sys.path.insert(0, %(here)r)
    from conftest import random_system
    a, b = random_system(300, 31, 1.0, "positive")
    small = fullrel3.solve([[4.0, 1.0], [1.0, 3.0]], [1.0, 2.0])
    print("started", flush=True)
    try:
        fullrel3.solve(a, b, tolerance=0.0, max_steps=2147483647%(extra)s)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted %%.6f" %% time.monotonic(), flush=True)
    again = fullrel3.solve([[4.0, 1.0], [1.0, 3.0]], [1.0, 2.0])
    print("same" if (again.x == small.x).all() and again.steps == small.steps else "differs")
""")


@pytest.mark.skipif(os.name != "posix", reason="SIGINT is sent to a POSIX process")
@pytest.mark.parametrize("extra", ["", ", monitor=lambda step, r: None", ", history=True"])
def test_ctrl_c_raises_keyboard_interrupt(extra):
    here = os.path.dirname(os.path.abspath(__file__))
    child = subprocess.Popen([sys.executable, "-c", CHILD % {"here": here, "extra": extra}],
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "started\n"
    time.sleep(0.3)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    lines = out.split()
    assert lines[0] == "interrupted" and lines[2] == "same", out
    # The latency's target (a tenth of a second) is measured in bench/; a
    # loaded machine may take longer here.
    assert float(lines[1]) - sent < 5
    assert child.returncode == 0


@pytest.mark.skipif(not os.path.exists("/proc/self/task"), reason="no /proc/self/task")
def test_an_interrupted_solve_leaves_no_thread_and_no_memory():
    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    # Large enough that the steps' own vectors, left behind 40 times, would
    # pass the megabyte.
    a, b = random_system(2000, 33, 1.0, "positive")

    def interrupted(history):
        timer = threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT))
        try:
            timer.start()
            fullrel3.solve(a, b, tolerance=0.0, max_steps=2147483647, history=history)
        except KeyboardInterrupt:
            pass
        finally:
            timer.join()

    # The worker pool, once started, stays for the next solve.
    fullrel3.solve(a, b, tolerance=0.0, max_steps=10)
    interrupted(True)
    tasks, before = len(os.listdir("/proc/self/task")), resident()
    for k in range(40):
        interrupted(k % 2 == 0)
    assert len(os.listdir("/proc/self/task")) == tasks
    assert resident() - before < 1 << 20


def test_a_monitor_may_solve_again():
    small = np.array([[4.0, 1.0], [1.0, 3.0]])
    want = fullrel3.solve(small, [1.0, 2.0])
    inner = []
    outer = fullrel3.solve(A, B, tolerance=0.0, max_steps=3, threads=2,
                           monitor=lambda step, r: inner.append(
                               fullrel3.solve(small, [1.0, 2.0], threads=3)))
    assert outer.steps == 3 and len(inner) == 3
    assert all((bits(r.x) == bits(want.x)).all() for r in inner)


LARGE = textwrap.dedent("""
    import sys, time
    import numpy as np
    import fullrel3
    n = %(n)d
    a = np.eye(n)
    a.flat[1::n + 1] = 0.25
    b = np.ones(n)
    seen = []

    def monitor(step, residual):
        seen.append(time.monotonic())
        if step == 1:
            print("step %%.6f" %% (seen[1] - seen[0]), flush=True)

    try:
        fullrel3.solve(a, b, tolerance=0.0, max_steps=2147483647, threads=1, monitor=monitor)
    except KeyboardInterrupt:
        print("interrupted %%.6f %%d" %% (time.monotonic(), len(seen)), flush=True)
""")


def available_memory():
    try:
        with open("/proc/meminfo") as f:
            fields = dict(line.split(":", 1) for line in f)
        return int(fields["MemAvailable"].split()[0]) * 1024
    except (OSError, KeyError, ValueError):
        return 0


@pytest.mark.skipif(os.name != "posix", reason="SIGINT is sent to a POSIX process")
@pytest.mark.skipif(available_memory() < 8 << 30,
                    reason="an order-20000 system (3.2 GB) needs 8 GB of free memory")
def test_ctrl_c_ends_a_long_step_in_its_middle():
    # A step on one thread at order 20000 takes a large part of a second;
    # the signal comes just after one began, so a check between steps only
    # would wait for all of it.
    child = subprocess.Popen([sys.executable, "-c", LARGE % {"n": 20000}],
                             stdout=subprocess.PIPE, text=True)
    first = child.stdout.readline().split()
    assert first and first[0] == "step", first
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    lines = out.split()
    assert lines[0] == "interrupted", out
    step, latency = float(first[1]), float(lines[1]) - sent
    # Still in the step it interrupted: no further norm was tested.
    assert lines[2] == "2", out
    assert latency < step / 2, (latency, step)
    assert child.returncode == 0
