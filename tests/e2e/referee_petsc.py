"""PETSc as the referee of the solver's controls.

The batch mode's --tolerance, --rtol, --divtol, --omega, --x0 and
--max-steps against PETSc's Richardson iteration with the same scale and a
Jacobi preconditioner (KSPRICHARDSON, PCJACOBI, the unpreconditioned norm, a
non-zero initial guess, rtol and divtol relative to the initial residual's
norm), on random systems that converge, stall and grow: every combination
gives the same outcome after the same number of steps. PETSc rounds
differently (1/a(i,i) times r(i), in double), so only a norm within rounding
of a bound could tell the two apart; the systems are random and no norm
falls there.

How the counts map (doc/behaviour.md): our step count is PETSc's iteration
count for a converged solve and for a stop by divtol. Our step limit N tests
N norms; PETSc's max_it = N tests one more, the norm after the last
correction, and may find it converged (or above divtol) there: our solve
with a limit of N + 1 ends so after N steps. PETSc's tests are "at most"
where ours are "below": with both tolerances 0 PETSc stops at a norm of
exactly 0, ours never does.

petsc4py is Debian's python3-petsc4py, for Debian's Python; without it every
test is skipped with the reason.
"""

import glob
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

import harness

# Debian's petsc4py is found through PETSC_DIR when Python starts (a .pth
# file): without one, Debian's real build, as petsc-dev would set it.
if "PETSC_DIR" not in os.environ:
    found = sorted(glob.glob("/usr/lib/petscdir/petsc*/*-real"))
    if found:
        os.environ["PETSC_DIR"] = found[-1]
        sys.path.append(os.path.join(found[-1], "lib", "python3", "dist-packages"))
try:
    import numpy
    from petsc4py import PETSc
    MISSING = None
except ImportError as error:  # the test-only dependency is not installed
    MISSING = "needs petsc4py and numpy (python3-petsc4py): %s" % error

CONVERGED = ("CONVERGED_ATOL", "CONVERGED_RTOL")

# Off: a divtol no norm of these systems comes near.
NO_DIVTOL = 1e300


def reason_name(reason):
    for name in dir(PETSc.KSP.ConvergedReason):
        if not name.startswith("_") and getattr(PETSc.KSP.ConvergedReason, name) == reason:
            return name
    return str(reason)


def petsc_solve(a, b, x0, atol, rtol, divtol, omega, max_it):
    """PETSc's outcome: (reason, iterations)."""
    n = len(b)
    matrix = PETSc.Mat().createDense([n, n], array=numpy.array(a), comm=PETSc.COMM_SELF)
    matrix.assemble()
    ksp = PETSc.KSP().create(comm=PETSc.COMM_SELF)
    ksp.setOperators(matrix)
    ksp.setType(PETSc.KSP.Type.RICHARDSON)
    ksp.getPC().setType(PETSc.PC.Type.JACOBI)
    ksp.setNormType(PETSc.KSP.NormType.UNPRECONDITIONED)
    ksp.setTolerances(rtol=rtol, atol=atol, divtol=divtol if divtol else NO_DIVTOL, max_it=max_it)
    options = PETSc.Options()
    options["ksp_richardson_scale"] = omega
    # rtol and divtol relative to |b - A x0|, not to |b|.
    options["ksp_converged_use_initial_residual_norm"] = None
    ksp.setFromOptions()
    del options["ksp_richardson_scale"]
    del options["ksp_converged_use_initial_residual_norm"]
    ksp.setInitialGuessNonzero(True)
    x = PETSc.Vec().createWithArray(numpy.array(x0), comm=PETSc.COMM_SELF)
    rhs = PETSc.Vec().createWithArray(numpy.array(b), comm=PETSc.COMM_SELF)
    ksp.solve(rhs, x)
    return reason_name(ksp.getConvergedReason()), ksp.getIterationNumber()


def dyadic(value):
    """value to 2^-20, whose decimal text is exact: both readers get the
    same double."""
    return round(value * 2 ** 20) / 2 ** 20


def converging(rng, n, spread):
    """A random system whose rows' off-diagonal sums are `spread` times
    their diagonal."""
    a = [[dyadic(rng.uniform(-1, 1)) for _ in range(n)] for _ in range(n)]
    for i in range(n):
        off = sum(abs(v) for j, v in enumerate(a[i]) if j != i)
        a[i][i] = dyadic(off / spread * rng.choice((-1, 1)))
    return a


def growing(rng, n, rate):
    """A system whose iteration grows the error by about `rate` a step."""
    a = [[0.0] * n for _ in range(n)]
    for i in range(n):
        d = dyadic(rng.uniform(1, 2))
        for j in range(n):
            a[i][j] = d if i == j else dyadic(d * rate / (n - 1) * rng.uniform(0.98, 1.02))
    return a


class Scratch:
    """The files of one system in a scratch folder."""

    def __init__(self, folder, a, b, x0):
        n = len(b)
        self.system = os.path.join(folder, "system.txt")
        self.start = os.path.join(folder, "x0.txt")
        with open(self.system, "w") as f:
            f.write("%d\n" % n)
            for i in range(n):
                f.write(" ".join(repr(v) for v in a[i] + [b[i]]) + "\n")
        with open(self.start, "w") as f:
            f.write(" ".join(repr(v) for v in x0) + "\n")

    def ours(self, atol, rtol, divtol, omega, max_steps):
        """Our outcome: (status, steps)."""
        args = ["--json", "--no-report", "--tolerance=%r" % atol, "--rtol=%r" % rtol,
                "--omega=%r" % omega, "--max-steps=%d" % max_steps, "--x0=" + self.start]
        if divtol:
            args.append("--divtol=%r" % divtol)
        done = subprocess.run(harness.command() + args + [self.system], capture_output=True,
                              timeout=60)
        result = json.loads(done.stdout)
        return result["status"], result["steps"]


@unittest.skipIf(MISSING, MISSING)
class PetscRefereeTest(unittest.TestCase):

    def same_outcome(self, scratch, case, a, b, x0):
        atol, rtol, divtol, omega, max_steps = case
        reason, its = petsc_solve(a, b, x0, *case)
        status, steps = scratch.ours(*case)
        where = "%s: PETSc %s after %d, ours %s after %d" % (case, reason, its, status, steps)
        if reason in CONVERGED and atol == 0 and rtol == 0:
            # PETSc's norm <= 0: an exact solution. Ours is below the
            # tolerances, and below 0 is never.
            self.assertEqual((status, steps), ("step-limit", max_steps), where)
            return "exact"
        if its == max_steps and reason not in ("DIVERGED_ITS", "DIVERGED_MAX_IT"):
            # PETSc's extra test of the last norm; ours comes one step later.
            self.assertEqual((status, steps), ("step-limit", max_steps), where)
            status, steps = scratch.ours(atol, rtol, divtol, omega, max_steps + 1)
        expected = {"DIVERGED_ITS": "step-limit", "DIVERGED_MAX_IT": "step-limit",
                    "DIVERGED_DTOL": "diverged"}
        self.assertEqual(status, "converged" if reason in CONVERGED else expected.get(reason),
                         where)
        self.assertEqual(steps, its, where)
        return status

    def test_every_combination_of_the_controls(self):
        rng = random.Random(27)
        seen = set()
        systems = [("converging", converging(rng, 7, 0.6), 60),
                   ("slow", converging(rng, 11, 0.92), 400),
                   ("growing", growing(rng, 5, 1.03), 300)]
        with tempfile.TemporaryDirectory() as folder:
            for name, a, max_steps in systems:
                n = len(a)
                b = [dyadic(rng.uniform(-5, 5)) for _ in range(n)]
                x0 = [dyadic(rng.uniform(-5, 5)) for _ in range(n)]
                scratch = Scratch(folder, a, b, x0)
                for atol in (0.0, 1e-8, 1e-3):
                    for rtol in (0.0, 1e-6, 1e-2):
                        for divtol in (0.0, 10.0, 1e3):
                            for omega in (1.0, 0.75, 1.2):
                                case = (atol, rtol, divtol, omega, max_steps)
                                with self.subTest(system=name, case=case):
                                    seen.add(self.same_outcome(scratch, case, a, b, x0))
        # The systems reach every outcome the controls give.
        self.assertLessEqual({"converged", "step-limit", "diverged"}, seen)

    def test_divtol_below_one_stops_at_the_first_norm(self):
        rng = random.Random(3)
        a = converging(rng, 4, 0.5)
        b = [dyadic(rng.uniform(-5, 5)) for _ in range(4)]
        x0 = [dyadic(rng.uniform(-5, 5)) for _ in range(4)]
        with tempfile.TemporaryDirectory() as folder:
            scratch = Scratch(folder, a, b, x0)
            self.assertEqual(self.same_outcome(scratch, (1e-8, 0.0, 0.5, 1.0, 100), a, b, x0),
                             "diverged")


if __name__ == "__main__":
    unittest.main()
