#!/usr/bin/python3
"""Builds the Python package as a user would and runs tests/python/ against
the installed copy: `pip wheel --no-build-isolation .`, the wheel installed
into a fresh virtual environment over the system's packages
(--system-site-packages), pytest run there, from outside the tree.

run_installed.py BUILD_FOLDER [CMAKE_ARGS...]
run_installed.py --check      (only says whether it would skip, and why)

BUILD_FOLDER keeps the wheel's CMake build between runs; CMAKE_ARGS go to
its configure step. Exits 77 (skipped) with the reason when this machine
lacks what the build or the tests need; FULLREL3 names the program whose
--json output the tests compare with."""

import glob
import importlib.util
import os
import shlex
import subprocess
import sys
import sysconfig
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SKIPPED = 77


def missing():
    """What this machine lacks for the package's build and tests, as the
    Debian packages that bring it."""
    lacks = []
    for module, package in [("pybind11", "python3-pybind11"), ("numpy", "python3-numpy"),
                            ("pytest", "python3-pytest"), ("setuptools", "python3-setuptools"),
                            ("wheel", "python3-wheel"), ("pip", "python3-pip"),
                            ("ensurepip", "python3-venv")]:
        if importlib.util.find_spec(module) is None:
            lacks.append(package)
    if not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
        lacks.append("python3-dev")
    return lacks


def run(args, **kw):
    print("+", " ".join(shlex.quote(a) for a in args), flush=True)
    subprocess.run(args, check=True, **kw)


def main():
    lacks = missing()
    if lacks:
        print("skipped: the Python package cannot be built and tested here; install "
              + " ".join(lacks))
        return SKIPPED
    if sys.argv[1] == "--check":
        return 0
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="fullrel3-python-") as work:
        env = dict(os.environ, FULLREL3_PYTHON_BUILD=build,
                   FULLREL3_CMAKE_ARGS=" ".join(shlex.quote(a) for a in sys.argv[2:]))
        run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
             "--no-index", "-w", os.path.join(work, "dist"), SOURCE], env=env)
        wheel, = glob.glob(os.path.join(work, "dist", "fullrel3-*.whl"))
        venv = os.path.join(work, "venv")
        run([sys.executable, "-m", "venv", "--system-site-packages", venv])
        python = os.path.join(venv, "bin", "python")
        run([python, "-m", "pip", "install", "--no-index", "--no-deps", wheel])
        # From an empty folder: the tree's python/ is never what is imported.
        run([python, "-c", "import fullrel3, sys; "
             "assert fullrel3.__file__.startswith(sys.prefix), fullrel3.__file__"], cwd=work)
        run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
             os.path.join(SOURCE, "tests", "python")], cwd=work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
