"""compare_builds.py PROGRAM REFERENCE [--orders LIST] [--jobs N]

Runs two builds of the program (PROGRAM under $FULLREL3_EMULATOR when that
is set, REFERENCE natively) on the same sessions and requires byte-identical
output and files: the examples, and generated systems of the orders in LIST
(default 1-40,41-300/13,300) in several number forms and magnitudes, some
converging, some reaching the step limit, some diverging past the double
range; and, for some of them, batch runs with the solver's controls (--omega,
--rtol, --divtol, --x0). Prints one line per difference and ends with "N
passed, N failed".
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "..", "examples")
LOAD_AND_SOLVE = "1" "s\n" "k" "4" "k"


def parse_orders(text):
    """'1-40,41-300/13,300' -> the orders, in order, each once."""
    orders = []
    for part in text.split(","):
        step = 1
        if "/" in part:
            part, step_text = part.split("/")
            step = int(step_text)
        low, _, high = part.partition("-")
        orders.extend(range(int(low), int(high or low) + 1, step))
    return sorted(set(orders))


def number_text(rng, value, form):
    if form == 0:
        return "%.17g" % value
    if form == 1:
        return "%.3f" % value
    if form == 2:  # more digits than the reader's integer holds
        return "%.24e" % value
    if form == 3:
        return "%+.6E" % value
    return repr(value)


def generated(n, seed):
    """A system of order n and the keys that set up and solve it."""
    rng = random.Random(seed * 7919 + n)
    kind = (n + seed) % 6
    scale = 10.0 ** rng.randint(-160, 160) if kind == 1 else 1.0
    rows = []
    for i in range(n):
        row = [rng.uniform(-1, 1) * scale for _ in range(n + 1)]
        if kind != 2:  # diagonally dominant: converges
            row[i] = (n + rng.random()) * scale * rng.choice((1, -1))
        if kind == 5 and n > 3 and i == n // 2 and seed % 2:
            row[i] = 0.0
        rows.append(row)
    form = rng.randrange(5)
    if form == 1 and not 1e-6 < scale < 1e15:
        form = 0  # hundreds of digits in positional notation only slow both down
    items = [[number_text(rng, v, form) for v in row] for row in rows]
    if kind == 4:  # numbers at the edges of what the reader takes
        for row in items:
            j = rng.randrange(len(row))
            row[j] = rng.choice(("1e400", "-2e308", "1e-320", "4.9e-324", "0.000000000000000000001",
                                 "123456789012345678901234567890", ".5", "-0", "+7.", "1E3"))
    text = "%d\n" % n + "\n".join(" ".join(row) for row in items) + "\n"
    keys = ""
    if kind == 3:  # tolerance out of reach: the step limit ends the loop
        keys += "2" "1e-300\n" "3" "%d\n" % rng.randint(1, 60)
    elif kind == 2:
        keys += "3" "%d\n" % rng.choice((3, 50, 5000))
    elif kind == 5:
        keys += "2" "%s\n" % rng.choice(("0.5", "1e-3", "1e-12"))
    if n > 60 and kind not in (2, 3):  # bounds the time of the slow systems
        keys = "3" "150\n" + keys
    return text, keys + LOAD_AND_SOLVE


def sessions(orders):
    """(name, files, keys) of every session compared."""
    for name in harness.example_systems():
        with open(os.path.join(EXAMPLES, name), "rb") as f:
            data = f.read()
        yield "examples/" + name, {"s": data}, LOAD_AND_SOLVE
        yield "examples/" + name + " (tolerance 1e-15)", {"s": data}, "2" "1e-15\n" + LOAD_AND_SOLVE
    for n in orders:
        for seed in (1, 2):
            text, keys = generated(n, seed)
            yield "order %d seed %d" % (n, seed), {"s": text}, keys
            if n % 5 == 1:
                yield controlled(n, seed, text)


def controlled(n, seed, text):
    """A batch run of a generated system with the solver's controls: the
    weighted step, the relative and divergence tolerances, a start of its
    own. Its arguments stand in for the keys."""
    rng = random.Random(seed * 104729 + n)
    start = " ".join(repr(rng.uniform(-2, 2)) for _ in range(n)) + "\n"
    args = ["--json", "--no-report", "-n", "300", "--omega=%r" % rng.choice((0.5, 0.9, 1.3)),
            "--rtol=%r" % rng.choice((0.0, 1e-9, 1e-4)), "--divtol=%r" % rng.choice((1e3, 1e9)),
            "--x0=x0", "s"]
    return "order %d seed %d %s" % (n, seed, " ".join(args[3:7])), {"s": text, "x0": start}, args


class BatchRun:
    def __init__(self, stdout, workdir):
        self.stdout = stdout
        self.workdir = workdir


def run_batch(program, args, files):
    """A batch run (arguments, not keys), recorded as a menu run is: all it
    printed, its status, and its folder."""
    workdir = harness.scratch_folder(files)
    proc = subprocess.run(harness.command(program) + args, capture_output=True, cwd=workdir,
                          timeout=120)
    printed = proc.stdout + b"\0" + proc.stderr + b"\0" + str(proc.returncode).encode()
    return BatchRun(printed, workdir)


def compare(session):
    name, files, keys = session
    try:
        if isinstance(keys, list):
            a = run_batch(None, keys, files)
            b = run_batch(harness.REFERENCE, keys, files)
        else:
            a = harness.run_program(None, keys, files, None, 120, None)
            b = harness.run_program(harness.REFERENCE, keys, files, None, 60, None)
    except Exception as e:  # a crash or a timeout is a difference too
        return name, str(e)
    try:
        return name, difference(a, b)
    finally:
        shutil.rmtree(a.workdir, ignore_errors=True)
        shutil.rmtree(b.workdir, ignore_errors=True)


def difference(a, b):
    if a.stdout != b.stdout:
        at = next((i for i, (x, y) in enumerate(zip(a.stdout, b.stdout)) if x != y),
                  min(len(a.stdout), len(b.stdout)))
        return "output differs at byte %d" % at
    if harness.directory_bytes(a.workdir) != harness.directory_bytes(b.workdir):
        return "result.txt differs"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("reference")
    parser.add_argument("--orders", default="1-40,41-300/13,300")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = parser.parse_args()
    harness.PROGRAM = args.program
    harness.REFERENCE = args.reference
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name, problem in pool.map(compare, sessions(parse_orders(args.orders))):
            if problem:
                failed += 1
                print("%s: %s" % (name, problem))
            else:
                passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
