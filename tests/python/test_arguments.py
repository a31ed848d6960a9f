"""The API's contract: bad arguments raise ValueError or TypeError with one
sentence, nothing is clamped; other dtypes and layouts are converted as
NumPy converts them and give the bits of their float64 values."""

import tracemalloc
import warnings

import numpy as np
import pytest

import fullrel3
from conftest import bits, one_sentence, random_system

A2 = np.array([[4.0, 1.0], [1.0, 3.0]])
B2 = np.array([1.0, 2.0])


class NotArray:
    pass


# (keyword arguments over A2, B2; the exception; words of its message)
BAD = [
    ({"A": np.ones((2, 3))}, ValueError, "square, not 2 x 3"),
    ({"A": np.ones(4)}, ValueError, "2-D array, not 1-D"),
    ({"A": np.ones((2, 2, 2))}, ValueError, "2-D array, not 3-D"),
    ({"A": 5.0}, ValueError, "2-D array, not 0-D"),
    ({"A": np.ones((0, 0)), "b": np.ones(0)}, ValueError, "order 0"),
    ({"A": [[1.0, 2.0], [3.0]]}, ValueError, "cannot be made an array: its rows are not all"),
    ({"A": [[np.nan, 1.0], [1.0, 3.0]]}, ValueError, "A[0, 0] is nan"),
    ({"A": [[4.0, 1.0], [-np.inf, 3.0]]}, ValueError, "A[1, 0] is -inf"),
    ({"b": [1.0, np.inf]}, ValueError, "b[1] is inf"),
    ({"b": [1.0, 2.0, 3.0]}, ValueError, "length 2 (the order of A), not shape (3,)"),
    ({"b": np.ones((2, 2))}, ValueError, "not shape (2, 2)"),
    ({"b": 1.0}, ValueError, "not shape ()"),
    ({"tolerance": -1e-9}, ValueError, "finite number >= 0, not -1e-09"),
    ({"tolerance": float("nan")}, ValueError, "not nan"),
    ({"tolerance": float("inf")}, ValueError, "not inf"),
    ({"tolerance": 10 ** 400}, ValueError, "beyond the range"),
    ({"tolerance": "1e-7"}, TypeError, "real number, not str"),
    ({"tolerance": True}, TypeError, "real number, not bool"),
    ({"tolerance": None}, TypeError, "real number, not NoneType"),
    ({"max_steps": -1}, ValueError, "from 0 to 2147483647, not -1"),
    ({"max_steps": 2 ** 31}, ValueError, "not 2147483648"),
    ({"max_steps": 10.0}, TypeError, "integer, not float"),
    ({"max_steps": False}, TypeError, "integer, not bool"),
    ({"threads": 0}, ValueError, "threads must be from 1 to 64, not 0"),
    # The pool would seat no more: refused, not clamped.
    ({"threads": 65}, ValueError, "not 65"),
    ({"threads": 2.0}, TypeError, "integer, not float"),
    ({"monitor": 3}, TypeError, "callable, not int"),
    ({"A": None}, TypeError, "array-like of real numbers"),
    ({"A": NotArray()}, TypeError, "array-like of real numbers, not NotArray"),
    ({"A": [["a", "b"], ["c", "d"]]}, TypeError, "not an array of <U1"),
    ({"A": A2 + 1j}, TypeError, "complex"),
    # Beyond a double: refused, not made infinite.
    ({"A": [[10 ** 400, 1.0], [1.0, 3.0]]}, ValueError, "A holds an integer beyond the range"),
    ({"b": np.array([1, "1e4000"], dtype=np.longdouble)}, ValueError, "b[1] is beyond the range"),
    ({"b": [None, 1.0]}, TypeError, "b holds an element that is not a real number"),
    ({"A": [[4.0, "1"], [1.0, 3.0]]}, TypeError, "not an array of <U32"),
    ({"A": np.array([[4.0, "1"], [1.0, 3.0]], dtype=object)}, TypeError, "A holds an element that is not"),
]


@pytest.mark.parametrize("change,error,words", BAD, ids=[w for _, _, w in BAD])
def test_bad_arguments(change, error, words):
    args = {"A": A2, "b": B2, **change}
    with pytest.raises(error) as caught:
        fullrel3.solve(**args)
    assert words in str(caught.value)
    assert one_sentence(str(caught.value))


def test_limits_are_taken_as_they_are():
    assert fullrel3.solve(A2, B2, max_steps=2147483647, tolerance=0.5).converged
    assert fullrel3.solve(A2, B2, tolerance=0.0, max_steps=3).steps == 3
    assert fullrel3.solve(A2, B2, tolerance=np.float32(1e-3), threads=64).converged
    assert fullrel3.solve(A2, B2, max_steps=np.int64(7), tolerance=0).steps == 7
    assert fullrel3.solve(A2, B2, tolerance=10 ** 300).steps == 0


def test_statuses_without_a_solution():
    zero = fullrel3.solve([[1.0, 2.0], [3.0, 0.0]], B2)
    assert (zero.status, zero.row, zero.steps, zero.x, zero.residual, zero.tested_residual) == (
        "zero-diagonal", 2, 0, None, None, None)
    assert not zero.converged
    diverged = fullrel3.solve([[1.0, 3.0], [3.0, 1.0]], B2)
    assert diverged.status == "diverged" and diverged.x is None and diverged.residual is None
    assert diverged.tested_residual > 1e150 and diverged.row is None
    none = fullrel3.solve(A2, B2, max_steps=0)
    assert none.status == "step-limit" and (bits(none.x) == bits(B2)).all()
    assert none.residual is None and none.tested_residual is None


def reference(a, b, **settings):
    return fullrel3.solve(np.array(a, dtype=np.float64, order="C"),
                          np.array(b, dtype=np.float64), **settings)


def same(r1, r2):
    return (r1.status, r1.steps, bits(r1.residual)) == (r2.status, r2.steps, bits(r2.residual)) \
        and (bits(r1.x) == bits(r2.x)).all()


A, B = random_system(12, 21, 1.3)
CONVERSIONS = [
    ("fortran", np.asfortranarray(A), B),
    ("strided", np.hstack([A, A])[:, ::2], np.repeat(B, 2)[::2]),
    ("transposed view", A.T.copy().T, B),
    ("float32", A.astype(np.float32), B.astype(np.float32)),
    ("int", np.round(A * 1000).astype(np.int64), np.round(B).astype(np.int32)),
    ("big-endian", A.astype(">f8"), B.astype(">f8")),
    ("longdouble", A.astype(np.longdouble) / 3, B),
    ("lists", A.tolist(), B.tolist()),
    ("column b", A, B.reshape(-1, 1)),
    ("bool", np.eye(12, dtype=bool), B),
    ("objects", np.array(A.tolist(), dtype=object), B),
]
READ_ONLY = A.copy()
READ_ONLY.flags.writeable = False
CONVERSIONS.append(("read-only", READ_ONLY, np.frombuffer(B.tobytes())))
with warnings.catch_warnings():
    warnings.simplefilter("ignore", PendingDeprecationWarning)
    CONVERSIONS.append(("matrix", np.matrix(A), B))


@pytest.mark.parametrize("name,a,b", CONVERSIONS, ids=[c[0] for c in CONVERSIONS])
def test_conversions_give_the_bits_of_the_float64_values(name, a, b):
    want = reference(np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64).ravel())
    assert same(fullrel3.solve(a, b), want)


def test_no_copy_of_a_c_contiguous_float64_matrix():
    a, b = random_system(400, 22, 1.5)  # 1.28 MB
    fullrel3.solve(a, b)
    for layout, limit in [(a, 100_000), (np.asfortranarray(a), None)]:
        tracemalloc.start()
        fullrel3.solve(layout, b)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        if limit is None:
            assert peak >= a.nbytes  # the converted copy is seen
        else:
            assert peak < limit


def test_the_caller_owns_x_and_keeps_a_and_b():
    a, b = A.copy(), B.copy()
    res = fullrel3.solve(a, b)
    assert (bits(a) == bits(A)).all() and (bits(b) == bits(B)).all()
    assert res.x.flags.owndata and res.x.flags.writeable and res.x.dtype == np.float64
    assert res.x.shape == (12,)
    res.x[:] = 0
    assert fullrel3.solve(a, b).x[0] != 0


def test_the_first_non_finite_element_of_a_large_matrix_is_named():
    # Large enough to be scanned in parts on the worker threads.
    a = np.eye(1200)
    a[1100, 7] = np.nan
    a[900, 1150] = -np.inf
    a[900, 1199] = np.nan
    with pytest.raises(ValueError, match=r"^A\[900, 1150\] is -inf"):
        fullrel3.solve(a, np.ones(1200))
