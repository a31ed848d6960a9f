import os
from typing import Any, Callable, Literal, Optional, Protocol, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
MAX_ORDER: int
MAX_SPARSE_ORDER: int
MAX_STEPS: int
MAX_THREADS: int

Status = Literal[
    "converged", "step-limit", "stopped", "zero-diagonal", "diverged", "out-of-memory"
]

# A SciPy sparse matrix or array, of any SciPy: SciPy is optional, and its
# sparse arrays' base class is not in every release.
class _Sparse(Protocol):
    @property
    def shape(self) -> Tuple[int, int]: ...
    @property
    def format(self) -> str: ...
    def tocsr(self) -> Any: ...

class SolveResult:
    x: Optional[npt.NDArray[np.float64]]
    steps: int
    status: Status
    residual: Optional[float]
    tested_residual: Optional[float]
    row: Optional[int]
    history: Optional[npt.NDArray[np.float64]]
    by_divtol: bool
    @property
    def converged(self) -> bool: ...

def solve(
    A: Union[npt.ArrayLike, _Sparse],
    b: npt.ArrayLike,
    tolerance: float = 1e-7,
    max_steps: int = 10000,
    threads: Optional[int] = None,
    monitor: Optional[Callable[[int, float], object]] = None,
    history: bool = False,
    *,
    rtol: float = 0.0,
    divtol: Optional[float] = None,
    omega: float = 1.0,
    x0: Optional[npt.ArrayLike] = None,
) -> SolveResult: ...
def read_system(
    path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
