"""Shared pieces of the Python package's tests: the program whose --json
output the package must equal, the example systems, and systems made on the
spot. tests/python/run_installed.py runs these tests against the installed
package; FULLREL3 names the program (its build's fullrel3)."""

import json
import os
import subprocess

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
EXAMPLE_SYSTEMS = sorted(n for n in os.listdir(EXAMPLES)
                         if n.endswith(".txt") and n != "result.txt"
                         and os.path.isfile(os.path.join(EXAMPLES, n)))


def example(name):
    return os.path.join(EXAMPLES, name)


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("FULLREL3")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("FULLREL3 does not name the built program")
    return path


def run_json(program, path, *options):
    """The --json object of the program on the data file `path`."""
    done = subprocess.run([program, "--json", "--no-report", *options, path],
                          capture_output=True, text=True, check=False)
    assert done.returncode in (0, 1, 3), done.stderr
    return json.loads(done.stdout)


def write_system(path, a, b):
    """The data file of the system A x = b, each element in shortest
    round-trip form."""
    with open(path, "w") as f:
        f.write("%d\n" % len(b))
        for row, bi in zip(a, b):
            f.write(" ".join(repr(float(v)) for v in row) + " " + repr(float(bi)) + "\n")


def random_system(n, seed, margin=1.0, signs="mixed"):
    """A random system with short decimal elements: each |A[i, i]| is
    `margin` times the sum of the row's other |A[i, j]| (below 1 it may
    diverge). signs="positive" makes every element positive, the slow (or
    diverging) kind."""
    rng = np.random.default_rng(seed)
    a = np.round(rng.uniform(-1, 1, (n, n)), 3)
    if signs == "positive":
        a = np.abs(a)
    np.fill_diagonal(a, 0)
    diag = np.round(np.abs(a).sum(axis=1) * margin + 0.001, 3)
    np.fill_diagonal(a, diag if signs == "positive" else diag * rng.choice([-1, 1], n))
    b = np.round(rng.uniform(-10, 10, n), 3)
    return a, b


def bits(x):
    return np.asarray(x, dtype=np.float64).view(np.uint64)


def one_sentence(text):
    """Whether an exception's message is one sentence on one line."""
    return "\n" not in text and ". " not in text
