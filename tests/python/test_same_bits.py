"""The package gives the command line's results bit for bit: the examples
and random systems, on several thread counts, the monitor's figures too."""

import csv
import subprocess

import numpy as np
import pytest

import fullrel3
from conftest import EXAMPLE_SYSTEMS, bits, example, random_system, run_json, write_system


def assert_same(res, js):
    """res (a SolveResult) says what the --json object js says."""
    assert res.status == js["status"]
    assert res.steps == js["steps"]
    assert res.row == js.get("row")
    assert res.converged == (js["status"] == "converged")
    for name in ("residual", "tested_residual"):
        mine, theirs = getattr(res, name), js[name]
        assert (mine is None) == (theirs is None), name
        assert mine is None or bits(mine) == bits(theirs), name
    if "solution" in js:
        assert res.x is not None and (bits(res.x) == bits(js["solution"])).all()
    else:
        assert res.x is None


SETTINGS = [
    {},
    {"tolerance": 1e-12, "max_steps": 5},
    {"tolerance": 0.0, "max_steps": 40},
    {"max_steps": 0},
    {"tolerance": 1e-3},
]


def options(settings):
    out = []
    if "tolerance" in settings:
        out.append("--tolerance=%r" % settings["tolerance"])
    if "max_steps" in settings:
        out.append("--max-steps=%d" % settings["max_steps"])
    return out


@pytest.mark.parametrize("name", EXAMPLE_SYSTEMS)
@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: ",".join(map(str, s.values())) or "defaults")
def test_examples(program, name, settings):
    a, b = fullrel3.read_system(example(name))
    assert_same(fullrel3.solve(a, b, **settings), run_json(program, example(name), *options(settings)))


# (order, seed, dominance margin, signs, threads): converging, slow,
# diverging and step-limited systems, orders large enough that the product
# runs on several threads.
RANDOM = [(1, 1, 1.0, "mixed", None), (7, 2, 1.5, "mixed", 1), (40, 3, 0.6, "positive", 2),
          (300, 4, 1.0, "positive", 3), (420, 5, 1.5, "mixed", None), (500, 6, 2.0, "mixed", 7),
          (64, 7, 1.05, "positive", 1)]


@pytest.mark.parametrize("n,seed,margin,signs,threads", RANDOM)
def test_random_systems(program, tmp_path, n, seed, margin, signs, threads):
    path = str(tmp_path / "system.txt")
    write_system(path, *random_system(n, seed, margin, signs))
    a, b = fullrel3.read_system(path)
    js = run_json(program, path, *([] if threads is None else ["--threads=%d" % threads]))
    for workers in (threads, 1, 4):
        assert_same(fullrel3.solve(a, b, threads=workers), js)


def test_every_thread_count_gives_the_same_bits():
    a, b = random_system(450, 8)
    first = fullrel3.solve(a, b, threads=1)
    for threads in (2, 3, 5, 8, 16, None):
        res = fullrel3.solve(a, b, threads=threads)
        assert (bits(res.x) == bits(first.x)).all() and res.steps == first.steps
        assert bits(res.residual) == bits(first.residual)


def test_history_and_monitor_are_the_history_file(program, tmp_path):
    path = str(tmp_path / "system.txt")
    write_system(path, *random_system(30, 9, 1.1, "positive"))
    history = tmp_path / "history.csv"
    subprocess.run([program, "-q", "--no-report", "--history=%s" % history, path], check=False)
    with open(history) as f:
        rows = list(csv.DictReader(f))
    a, b = fullrel3.read_system(path)
    seen = []
    res = fullrel3.solve(a, b, monitor=lambda step, r: seen.append((step, r)), history=True)
    assert [(int(r["step"]), float(r["residual"])) for r in rows] == seen
    assert res.history.dtype == np.float64
    assert (bits(res.history) == bits([r for _, r in seen])).all()
    assert res.tested_residual == seen[-1][1]


def longdouble_is_x87():
    return np.finfo(np.longdouble).nmant == 63


@pytest.mark.skipif(not longdouble_is_x87(), reason="NumPy's longdouble is not the x87 type here")
def test_residual_is_the_norm_of_the_returned_x():
    # An independent model in NumPy's x87 longdouble: the product as one
    # double running sum per element, each term and sum rounded through the
    # extended type; the differences likewise; the squares summed in a double.
    ld = np.longdouble
    for n, seed, steps in [(5, 10, 3), (60, 11, 10000), (9, 12, 1)]:
        a, b = random_system(n, seed)
        res = fullrel3.solve(a, b, max_steps=steps)
        s = np.zeros(n)
        for k in range(n):
            s = (a[:, k].astype(ld) * ld(res.x[k]) + s.astype(ld)).astype(np.float64)
        r = (b.astype(ld) - s.astype(ld)).astype(np.float64)
        total = 0.0
        for e in r:
            total = float(ld(e) * ld(e) + ld(total))
        assert bits(res.residual) == bits(float(np.sqrt(ld(total))))
