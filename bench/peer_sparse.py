#!/usr/bin/python3
"""The sparse job done the ordinary ways, to compare against fullrel3:

peer_sparse.py scipy|petsc A.mtx b.mtx STEPS X.mtx

Both read A and b with scipy.io.mmread, run STEPS steps of the same
iteration from x = b (r = b - A x, its norm, x += r / diag(A)), and write x
with scipy.io.mmwrite. `scipy` runs the iteration as a vectorised loop on a
CSR matrix; `petsc` hands the CSR arrays to PETSc (petsc4py; PETSC_DIR names
the build) and runs KSPRICHARDSON with PCJACOBI, its norm tested each step,
no tolerance. The time of each phase goes to stderr."""
import sys
import time

import numpy as np
import scipy.io
import scipy.sparse


def main():
    kind, a_path, b_path, steps, x_path = sys.argv[1:6]
    steps = int(steps)
    t0 = time.perf_counter()
    a = scipy.sparse.csr_matrix(scipy.io.mmread(a_path))
    b = np.asarray(scipy.io.mmread(b_path), dtype=np.float64).ravel()
    t1 = time.perf_counter()
    if kind == "scipy":
        d = a.diagonal()
        x = b.copy()
        for _ in range(steps):
            r = b - a @ x
            norm = np.sqrt(r @ r)
            x += r / d
    else:
        import petsc4py
        petsc4py.init(sys.argv[:1])
        from petsc4py import PETSc
        m = PETSc.Mat().createAIJ(size=a.shape, csr=(a.indptr.astype(PETSc.IntType),
                                                     a.indices.astype(PETSc.IntType), a.data))
        m.assemble()
        pb = PETSc.Vec().createWithArray(b)
        px = pb.duplicate()
        pb.copy(px)
        ksp = PETSc.KSP().create()
        ksp.setOperators(m)
        ksp.setType(PETSc.KSP.Type.RICHARDSON)
        ksp.getPC().setType(PETSc.PC.Type.JACOBI)
        ksp.setInitialGuessNonzero(True)
        ksp.setNormType(PETSc.KSP.NormType.UNPRECONDITIONED)
        ksp.setTolerances(rtol=0.0, atol=0.0, divtol=1e300, max_it=steps)
        ksp.solve(pb, px)
        norm = ksp.getResidualNorm()
        x = px.getArray().copy()
    t2 = time.perf_counter()
    scipy.io.mmwrite(x_path, x.reshape(-1, 1))
    t3 = time.perf_counter()
    print("%s: read %.2f s, %d steps %.2f s, write %.2f s, residual %.6g"
          % (kind, t1 - t0, steps, t2 - t1, t3 - t2, norm), file=sys.stderr)


if __name__ == "__main__":
    main()
