"""The solver's controls in the package: rtol, divtol, omega, x0 and the
monitor's stop. The command line's --rtol, --divtol, --omega and --x0 give
the same bits; the defaults are the solve without them."""

import numpy as np
import pytest

import fullrel3
from conftest import bits, one_sentence, random_system, run_json, write_system


def assert_same_result(res, other):
    assert (res.status, res.steps, res.by_divtol) == (other.status, other.steps, other.by_divtol)
    assert bits(res.tested_residual or 0.0) == bits(other.tested_residual or 0.0)
    if other.x is None:
        assert res.x is None
    else:
        assert (bits(res.x) == bits(other.x)).all()


# (order, seed, margin, signs): converging, slow and growing systems.
SYSTEMS = [(6, 1, 1.5, "mixed"), (30, 2, 1.02, "positive"), (12, 3, 0.9, "positive")]
CONTROLS = [
    {"rtol": 1e-4},
    {"rtol": 1e-9, "omega": 0.8},
    {"divtol": 10.0},
    {"divtol": 1e3, "omega": 1.25, "x0": "ones"},
    {"omega": 0.5, "x0": "ones", "rtol": 1e-6},
]


@pytest.mark.parametrize("n,seed,margin,signs", SYSTEMS)
@pytest.mark.parametrize("controls", CONTROLS, ids=lambda c: ",".join(sorted(c)))
def test_the_command_lines_bits(program, tmp_path, n, seed, margin, signs, controls):
    path = str(tmp_path / "system.txt")
    a, b = random_system(n, seed, margin, signs)
    write_system(path, a, b)
    a, b = fullrel3.read_system(path)
    kwargs = dict(controls, max_steps=2000)
    options = ["--max-steps=2000"]
    for name in ("rtol", "divtol", "omega"):
        if name in controls:
            options.append("--%s=%r" % (name, controls[name]))
    if "x0" in controls:
        kwargs["x0"] = np.linspace(-1.0, 1.0, n)
        start = str(tmp_path / "x0.txt")
        with open(start, "w") as f:
            f.write(" ".join(repr(float(v)) for v in kwargs["x0"]) + "\n")
        options.append("--x0=" + start)
    res = fullrel3.solve(a, b, **kwargs)
    js = run_json(program, path, *options)
    assert (res.status, res.steps) == (js["status"], js["steps"])
    assert res.by_divtol == js.get("by_divtol", False)
    assert bits(res.tested_residual) == bits(js["tested_residual"])
    assert res.residual == js["residual"]
    if "solution" in js:
        assert (bits(res.x) == bits(js["solution"])).all()
    else:
        assert res.x is None


def test_defaults_are_the_plain_solve():
    for seed, margin in ((1, 1.5), (2, 1.01), (3, 0.7)):
        a, b = random_system(25, seed, margin, "positive")
        plain = fullrel3.solve(a, b, max_steps=500)
        for kwargs in ({"omega": 1.0}, {"rtol": 0.0}, {"x0": b.copy()}, {"divtol": None},
                       {"omega": 1, "x0": list(b), "rtol": 0}):
            assert_same_result(fullrel3.solve(a, b, max_steps=500, **kwargs), plain)


def test_monitor_stops_the_solve():
    a, b = random_system(8, 4, 1.3)
    for stop_at in (0, 2, 6):
        seen = []

        def monitor(step, norm):
            seen.append(norm)
            return step == stop_at

        res = fullrel3.solve(a, b, tolerance=0.0, monitor=monitor)
        assert (res.status, res.steps, len(seen)) == ("stopped", stop_at, stop_at + 1)
        # The approximation of that many corrections and one: the step
        # limit's.
        limited = fullrel3.solve(a, b, tolerance=0.0, max_steps=stop_at + 1)
        assert (bits(res.x) == bits(limited.x)).all()
        assert res.tested_residual == seen[-1]
    # Only True stops it: other true values are a monitor's ordinary return.
    for answer in (1, "yes", np.True_, [0]):
        res = fullrel3.solve(a, b, max_steps=30, monitor=lambda step, norm: answer)
        assert res.status != "stopped"


def test_sparse_matrices_take_the_same_controls():
    sparse = pytest.importorskip("scipy.sparse")
    seen = set()
    for seed, margin in ((5, 1.2), (6, 0.8)):
        a, b = random_system(40, seed, margin, "positive")
        a[np.abs(a) < 0.3] = 0.0
        np.fill_diagonal(a, 0.0)
        np.fill_diagonal(a, a.sum(axis=1) * margin + 0.001)
        for kwargs in ({"rtol": 1e-6, "omega": 0.9}, {"divtol": 20.0, "x0": np.ones(40)},
                       {"omega": 1.3, "monitor": lambda step, norm: step == 9}):
            res = fullrel3.solve(sparse.csr_matrix(a), b, max_steps=800, **kwargs)
            assert_same_result(res, fullrel3.solve(a, b, max_steps=800, **kwargs))
            seen.add(res.status)
    assert seen == {"converged", "step-limit", "diverged", "stopped"}


BAD = [
    ({"rtol": -1e-3}, ValueError, "rtol must be a finite number >= 0, not -0.001"),
    ({"rtol": float("inf")}, ValueError, "rtol must be a finite number >= 0, not inf"),
    ({"rtol": "0.1"}, TypeError, "rtol must be a real number, not str"),
    ({"divtol": 0}, ValueError, "divtol must be a finite number > 0, not 0.0"),
    ({"divtol": float("nan")}, ValueError, "divtol must be a finite number > 0, not nan"),
    ({"divtol": 10 ** 400}, ValueError, "divtol is beyond the range of a double"),
    ({"omega": 0.0}, ValueError, "omega must be a finite number > 0, not 0.0"),
    ({"omega": -1}, ValueError, "omega must be a finite number > 0, not -1.0"),
    ({"omega": True}, TypeError, "omega must be a real number, not bool"),
    ({"x0": [1.0]}, ValueError, "x0 must be a 1-D array of length 2 (the order of A), not shape (1,)"),
    ({"x0": [1.0, np.nan]}, ValueError, "x0[1] is nan: every element must be finite"),
    ({"x0": ["a", "b"]}, TypeError, "x0 must be an array-like of real numbers"),
]


@pytest.mark.parametrize("change,error,words", BAD, ids=lambda v: repr(v)[:40])
def test_bad_controls(change, error, words):
    with pytest.raises(error) as caught:
        fullrel3.solve(np.array([[4.0, 1.0], [1.0, 3.0]]), np.array([1.0, 2.0]), **change)
    assert words in str(caught.value)
    assert one_sentence(str(caught.value))
