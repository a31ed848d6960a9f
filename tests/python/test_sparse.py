"""SciPy sparse input: CSR as it is, other formats through tocsr(), the
bits of the dense solve of the same matrix on every thread count."""

import numpy as np
import pytest

import fullrel3
from conftest import bits, example, one_sentence, run_json
from test_same_bits import assert_same

sp = pytest.importorskip("scipy.sparse")


def same(r1, r2):
    return ((r1.status, r1.steps, r1.row) == (r2.status, r2.steps, r2.row)
            and bits(r1.residual or 0.0) == bits(r2.residual or 0.0)
            and bits(r1.tested_residual or 0.0) == bits(r2.tested_residual or 0.0)
            and (r1.x is None) == (r2.x is None)
            and (r1.x is None or (bits(r1.x) == bits(r2.x)).all()))


def sparse_system(n, seed, density):
    """A random diagonally dominant sparse system with short decimals."""
    rng = np.random.default_rng(seed)
    a = sp.random(n, n, density=density, format="lil", random_state=seed)
    a.setdiag(0)
    a = a.tocsr()
    a.data = np.round(a.data * rng.choice([-1, 1], a.nnz), 3)
    a = a + sp.diags(np.round(abs(a).sum(axis=1).A1 * 1.2 + 0.5, 3))
    return a.tocsr(), np.round(rng.uniform(-10, 10, n), 3)


A, B = sparse_system(60, 1, 0.1)
FORMATS = ["csr", "csc", "coo", "lil", "dok", "bsr", "dia"]


@pytest.mark.parametrize("fmt", FORMATS)
def test_every_format_gives_the_dense_bits(fmt):
    want = fullrel3.solve(A.toarray(), B, history=True)
    got = fullrel3.solve(A.asformat(fmt), B, history=True)
    assert same(got, want) and (bits(got.history) == bits(want.history)).all()


def test_sparse_arrays_and_other_dtypes():
    want = fullrel3.solve(A.toarray(), B)
    assert same(fullrel3.solve(sp.csr_array(A), B), want)
    ints = sp.csr_matrix(np.round(A.toarray() * 1000).astype(np.int64))
    assert same(fullrel3.solve(ints, B), fullrel3.solve(ints.toarray(), B))
    assert same(fullrel3.solve(A.astype(np.float32), B),
                fullrel3.solve(A.astype(np.float32).toarray(), B))


@pytest.mark.parametrize("n,seed,density,threads", [(300, 2, 0.05, 1), (2000, 3, 0.01, None),
                                                    (2000, 4, 0.02, 5), (5, 5, 0.5, 2)])
def test_random_systems_give_the_dense_bits(n, seed, density, threads):
    a, b = sparse_system(n, seed, density)
    want = fullrel3.solve(a.toarray(), b, threads=1)
    assert same(fullrel3.solve(a, b, threads=threads), want)


@pytest.mark.parametrize("threads", [1, 3, None])
def test_matrix_market_files_give_the_command_lines_bits(program, tmp_path, threads):
    """SciPy's reading of a Matrix Market system solved here, the program
    solving the same files: --json's figures and bits."""
    io = pytest.importorskip("scipy.io")
    a, b = sparse_system(1500, 6, 0.004)
    io.mmwrite(str(tmp_path / "a.mtx"), a)
    io.mmwrite(str(tmp_path / "b.mtx"), b.reshape(-1, 1))
    option = [] if threads is None else ["--threads=%d" % threads]
    for a_path, b_path in [(tmp_path / "a.mtx", tmp_path / "b.mtx"),
                           (example("system3.mtx"), example("system3_b.mtx"))]:
        a_read = io.mmread(str(a_path))
        b_read = np.asarray(io.mmread(str(b_path))).reshape(-1)
        js = run_json(program, str(a_path), "--rhs=%s" % b_path, *option)
        assert_same(fullrel3.solve(a_read, b_read, threads=threads), js)


def test_duplicates_are_summed_and_columns_sorted_as_scipy_does():
    # Row 0 holds (0, 0) twice and its columns out of order.
    a = sp.csr_matrix((np.array([1.5, 0.25, 2.5, 3.0, 0.5, 4.0]),
                       np.array([2, 0, 0, 1, 0, 2]), np.array([0, 3, 5, 6])), shape=(3, 3))
    assert not a.has_canonical_format
    dense = np.array([[2.75, 0.0, 1.5], [0.5, 3.0, 0.0], [0.0, 0.0, 4.0]])
    assert same(fullrel3.solve(a, [1.0, 2.0, 3.0]), fullrel3.solve(dense, [1.0, 2.0, 3.0]))
    assert not a.has_canonical_format  # the caller's matrix is left as it was


def test_a_missing_or_stored_zero_diagonal():
    missing = sp.csr_matrix(np.array([[2.0, 1.0, 0.0], [1.0, 0.0, 1.0], [0.0, 1.0, 2.0]]))
    stored = sp.csr_matrix((np.array([2.0, 1.0, 1.0, 0.0, 1.0, 1.0, 2.0]),
                            np.array([0, 1, 0, 1, 2, 1, 2]), np.array([0, 2, 5, 7])), shape=(3, 3))
    assert missing.nnz == 6 and stored.nnz == 7  # (1, 1) stored, a zero
    for a in (missing, stored):
        res = fullrel3.solve(a, [1.0, 1.0, 1.0])
        assert (res.status, res.row, res.x) == ("zero-diagonal", 2, None)


def test_an_order_beyond_the_dense_limit():
    n = 100_000
    a = sp.diags([-1.0, 4.0, -1.0], [-1, 0, 1], shape=(n, n), format="csr")
    res = fullrel3.solve(a, np.ones(n))
    assert res.converged and res.x.shape == (n,) and res.residual < 1e-7


BAD = [
    ({"A": sp.csr_matrix((3, 4))}, ValueError, "square, not 3 x 4"),
    ({"A": sp.csr_matrix(np.array([[1.0, np.nan], [0.0, 1.0]]))}, ValueError, "A[0, 1] is nan"),
    ({"A": sp.csr_matrix(np.array([[1.0, 0.0], [0.0, -np.inf]]))}, ValueError,
     "A[1, 1] is -inf"),
    ({"A": sp.csr_matrix(np.eye(2) * (1 + 1j))}, TypeError, "complex"),
    ({"b": sp.csr_matrix(np.ones((2, 1)))}, TypeError, "dense array-like, not a SciPy sparse"),
    ({"b": [1.0, 2.0, 3.0]}, ValueError, "length 2"),
    ({"tolerance": -1.0}, ValueError, "finite number >= 0"),
]


@pytest.mark.parametrize("change,error,words", BAD, ids=[w for _, _, w in BAD])
def test_bad_arguments(change, error, words):
    args = {"A": sp.csr_matrix(np.eye(2) * 2), "b": [1.0, 2.0], **change}
    with pytest.raises(error) as caught:
        fullrel3.solve(**args)
    assert words in str(caught.value)
    assert one_sentence(str(caught.value))
