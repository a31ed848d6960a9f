"""Exact full relaxation for NumPy: A x = b by Jacobi's iteration in residual form.

From x = b every step forms r = b - A x, corrects each x[i] by r[i] / A[i, i]
and tests the Euclidean norm of r against the tolerance. Every operation is
rounded as the x87 rounds it (a 64-bit significand, then double), so the
results are the same bits as the command line's ``fullrel3 --json`` on every
processor and for every thread count.

>>> import numpy as np, fullrel3
>>> res = fullrel3.solve(np.array([[4.0, 1.0], [1.0, 3.0]]), np.array([1.0, 2.0]))
>>> res.status, res.steps
('converged', 15)

``solve`` solves a dense system or a SciPy sparse one, ``read_system``
reads a system from a data file of the program.
"""

import errno
import numbers
import operator
import os
import sys

import numpy as np

from . import _core

__version__ = _core.__version__
__all__ = ["SolveResult", "read_system", "solve", "MAX_ORDER", "MAX_SPARSE_ORDER", "MAX_STEPS",
           "MAX_THREADS"]

#: The largest order of a dense system (the command line's limit).
MAX_ORDER = 32766
#: The largest order of a sparse system.
MAX_SPARSE_ORDER = 2147483647
#: The largest step limit.
MAX_STEPS = 2147483647
#: The most worker threads a call may ask for (the command line's limit).
MAX_THREADS = _core.MAX_THREADS


class SolveResult:
    """How a solve ended: what ``solve`` returns.

    x
        The approximation, a NumPy float64 array of length n that the caller
        owns, for the statuses "converged", "step-limit" and "stopped"; else
        None.
    steps
        The counted steps. A converged (or stopped) x has had steps + 1
        corrections: the correction of the step whose norm met the tolerance
        is applied.
    status
        "converged", "step-limit", "stopped" (the monitor returned True),
        "zero-diagonal", "diverged" or "out-of-memory", the command line's
        words.
    converged
        Whether the status is "converged".
    residual
        The norm of b - A x for the x returned, by the same exact rule as
        the steps; None where there is no x or no step was made.
    tested_residual
        The last norm tested against the tolerance, the one that decided;
        None where no norm was tested.
    row
        For "zero-diagonal": the first row (from 1) whose A[i, i] is zero;
        else None.
    by_divtol
        For "diverged": True when a norm exceeded divtol times the first
        norm, False when a value left the double range.
    history
        With ``history=True``: every norm tested, in order, as a float64
        array (element k is the norm of step k); else None.
    """

    __slots__ = ("x", "steps", "status", "residual", "tested_residual", "row", "history",
                 "by_divtol")

    def __init__(self, x, steps, status, residual, tested_residual, row, history,
                 by_divtol=False):
        self.x = x
        self.steps = steps
        self.status = status
        self.residual = residual
        self.tested_residual = tested_residual
        self.row = row
        self.history = history
        self.by_divtol = by_divtol

    @property
    def converged(self):
        """Whether the tolerance was met."""
        return self.status == "converged"

    def __repr__(self):
        fields = ["status=%r" % self.status, "steps=%d" % self.steps,
                  "residual=%r" % self.residual, "tested_residual=%r" % self.tested_residual]
        if self.row is not None:
            fields.append("row=%d" % self.row)
        return "SolveResult(%s)" % ", ".join(fields)


def _is_sparse(obj):
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and sparse.issparse(obj)


def _real_array(obj, name):
    """obj as an aligned C-contiguous float64 array: without a copy when it is
    one already, else converted once as NumPy converts."""
    if _is_sparse(obj):
        raise TypeError("%s must be a dense array-like, not a SciPy sparse %s"
                        % (name, type(obj).__name__))
    try:
        arr = np.asarray(obj)
    except ValueError as e:
        # One sentence: NumPy's own message runs to three.
        why = ("its rows are not all of one length" if "inhomogeneous" in str(e)
               else str(e).split(". ")[0].rstrip("."))
        raise ValueError("%s cannot be made an array: %s" % (name, why)) from None
    if arr.dtype.kind == "O":
        # NumPy would make None NaN and read strings: neither is a number.
        try:
            if any(v is None or isinstance(v, (str, bytes)) for v in arr.flat):
                raise TypeError
            arr = arr.astype(np.float64)
        except OverflowError:
            raise ValueError("%s holds an integer beyond the range of a double" % name) from None
        except (TypeError, ValueError):
            if arr.ndim == 0:
                raise TypeError("%s must be an array-like of real numbers, not %s"
                                % (name, type(obj).__name__)) from None
            raise TypeError("%s holds an element that is not a real number" % name) from None
    elif arr.dtype.kind == "c":
        raise TypeError("%s is complex (%s); only real systems are solved" % (name, arr.dtype))
    elif arr.dtype.kind not in "biuf":
        raise TypeError("%s must be an array-like of real numbers, not an array of %s"
                        % (name, arr.dtype))
    elif arr.dtype.kind == "f" and arr.dtype.itemsize > 8:
        # A long double beyond a double's range would become inf unseen.
        with np.errstate(over="ignore"):
            wide, arr = arr, arr.astype(np.float64)
        beyond = np.isinf(arr) & np.isfinite(wide)
        if beyond.any():
            at = ", ".join(str(k) for k in np.argwhere(beyond)[0])
            raise ValueError("%s[%s] is beyond the range of a double" % (name, at))
    return np.require(arr, dtype=np.float64, requirements=["C", "A"])


def _matrix(A):
    a = _real_array(A, "A")
    if a.ndim != 2:
        raise ValueError("A must be a 2-D array, not %d-D" % a.ndim)
    if a.shape[0] != a.shape[1]:
        raise ValueError("A must be square, not %d x %d" % a.shape)
    if not 1 <= a.shape[0] <= MAX_ORDER:
        raise ValueError("A is of order %d; the order must be from 1 to %d"
                         % (a.shape[0], MAX_ORDER))
    return a


def _sparse_matrix(A):
    """A SciPy sparse A as canonical compressed rows (indptr, indices, data):
    a CSR matrix as it is, another format through tocsr(), duplicates summed
    and columns sorted as SciPy sums and sorts them."""
    n, m = A.shape
    if n != m:
        raise ValueError("A must be square, not %d x %d" % (n, m))
    if not 1 <= n <= MAX_SPARSE_ORDER:
        raise ValueError("A is of order %d; a sparse order must be from 1 to %d"
                         % (n, MAX_SPARSE_ORDER))
    if A.dtype.kind == "c":
        raise TypeError("A is complex (%s); only real systems are solved" % A.dtype)
    if A.dtype.kind not in "biuf":
        raise TypeError("A must hold real numbers, not %s" % A.dtype)
    csr = A if A.format == "csr" else A.tocsr()
    if not csr.has_canonical_format:
        csr = csr.copy()
        csr.sum_duplicates()
    data = np.require(csr.data, dtype=np.float64, requirements=["C", "A"])
    finite = np.isfinite(data)
    if not finite.all():
        k = int(np.argmin(finite))
        row = int(np.searchsorted(csr.indptr, k, side="right")) - 1
        raise ValueError("A[%d, %d] is %r: every element must be finite"
                         % (row, csr.indices[k], float(data[k])))
    return (np.require(csr.indptr, dtype=np.int64, requirements=["C", "A"]),
            np.require(csr.indices, dtype=np.int32, requirements=["C", "A"]), data)


def _column(b, n, name="b"):
    v = _real_array(b, name)
    if v.shape == (n, 1):
        v = v.reshape(n)
    if v.shape != (n,):
        raise ValueError("%s must be a 1-D array of length %d (the order of A), not shape %s"
                         % (name, n, v.shape))
    return v


def _tolerance(value, name="tolerance", positive=False):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, not %s" % (name, type(value).__name__))
    try:
        t = float(value)
    except OverflowError:
        raise ValueError("%s is beyond the range of a double" % name) from None
    if positive and not (t > 0 and t != float("inf")):
        raise ValueError("%s must be a finite number > 0, not %r" % (name, t))
    if not (t >= 0 and t != float("inf")):
        raise ValueError("%s must be a finite number >= 0, not %r" % (name, t))
    return t


def _integer(value, name, low, high, none=None):
    if value is None and none is not None:
        return none
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not bool" % name)
    try:
        k = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None
    if not low <= k <= high:
        raise ValueError("%s must be from %d to %d, not %d" % (name, low, high, k))
    return k


def solve(A, b, tolerance=1e-7, max_steps=10000, threads=None, monitor=None, history=False, *,
          rtol=0.0, divtol=None, omega=1.0, x0=None):
    """Solve A x = b by full relaxation, exactly, and return a SolveResult.

    A
        A square 2-D array-like of real numbers, of order 1 to 32766. A
        C-contiguous float64 array is read where it lies, without a copy;
        other dtypes and layouts are converted once, as NumPy converts. Or
        a SciPy sparse matrix or array of order 1 to 2147483647: CSR as it
        is, other formats through tocsr(); the same bits as the dense solve
        of the same matrix.
    b
        A 1-D array-like of length n (an n x 1 column is taken as well).
    tolerance
        The iteration stops once a residual norm is below it: a finite
        number >= 0 (0 never stops it).
    max_steps
        At most this many counted steps, 0 to 2147483647.
    threads
        Worker threads for this call's products, 1 to 64; None leaves the
        default (one per usable processor). The results are the same bits
        for every count.
    monitor
        A callable taking (step, residual), called for every norm tested
        (step from 0: the norm of x after that many corrections), as
        ``fullrel3 --monitor`` shows them. When it returns True (True itself,
        not any true value) the solve stops there with the status "stopped"
        and the approximation reached, unless that norm met a tolerance or
        divtol.
    history
        True: every norm tested is returned in ``res.history``.
    rtol
        The tolerance is also met when a norm is below rtol times the first
        norm tested (that of the residual of the starting approximation): a
        finite number >= 0; 0 is off.
    divtol
        The solve stops as "diverged" when a norm is above divtol times the
        first norm tested: a finite number > 0, or None (off).
    omega
        Damped relaxation: each x[i] += omega * r[i] / A[i, i], a finite
        number > 0; 1 is the plain step, bit for bit.
    x0
        The starting approximation, a 1-D array-like of length n with finite
        elements; None starts from b.

    The controls are the command line's --rtol, --divtol, --omega and --x0,
    with the same bits.

    No solution is a status of the result ("zero-diagonal", "diverged",
    "out-of-memory"), not an exception. Bad arguments raise ValueError or
    TypeError; nothing is clamped. Every element must be finite.

    The solve releases the GIL. Ctrl+C stops it between two steps (at
    most one step and 20 ms after the signal) and raises KeyboardInterrupt;
    an exception the monitor raises ends it likewise.
    """
    sparse = _is_sparse(A)
    if sparse:
        rows = _sparse_matrix(A)
        n = A.shape[0]
    else:
        a = _matrix(A)
        n = a.shape[0]
    v = _column(b, n)
    sigma = _tolerance(tolerance)
    steps = _integer(max_steps, "max_steps", 0, MAX_STEPS)
    workers = _integer(threads, "threads", 1, MAX_THREADS, none=0)
    if monitor is not None and not callable(monitor):
        raise TypeError("monitor must be callable, not %s" % type(monitor).__name__)
    controls = (_tolerance(rtol, "rtol"),
                0.0 if divtol is None else _tolerance(divtol, "divtol", positive=True),
                _tolerance(omega, "omega", positive=True),
                None if x0 is None else _column(x0, n, "x0"))
    if sparse:
        out = _core.solve_sparse(*rows, v, sigma, steps, workers, monitor, bool(history),
                                 *controls)
    else:
        out = _core.solve(a, v, sigma, steps, workers, monitor, bool(history), *controls)
    return SolveResult(**out)


def read_system(path):
    """Read a system from a data file of the program and return (A, b).

    The file holds the order n (1 to 32766), then the n x (n + 1) elements of
    [A | b] row by row, read strictly as the command line reads them: every
    item must be a whole number of the program's form. A fault raises
    ValueError with the command line's message, "FILE:LINE:COL: ..."; a file
    that cannot be opened raises OSError. A is an n x n and b a length-n
    float64 array.
    """
    raw = os.fsencode(path)
    shown = os.fsdecode(raw).encode("utf-8", "backslashreplace").decode("utf-8")
    if os.path.isdir(raw):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), shown)
    return _core.read_system(raw, shown)
