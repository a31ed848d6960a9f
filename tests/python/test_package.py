"""The installed package itself: its version is the project's, the type
stub beside the module declares what the module has, with solve's own
signature, and help() shows every argument."""

import ast
import importlib.metadata
import inspect
import os
import pydoc
import re

import fullrel3
from conftest import HERE

STUB = os.path.join(os.path.dirname(fullrel3.__file__), "__init__.pyi")


def test_the_version_is_the_projects():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        project = re.search(r"project\(fullrel3 VERSION ([0-9.]+)", f.read()).group(1)
    assert fullrel3.__version__ == project
    # The wheel's metadata, or the one the Debian package installs.
    assert importlib.metadata.version("fullrel3") == project


def stub_tree():
    with open(STUB) as f:
        return ast.parse(f.read(), STUB)


def test_the_stub_declares_every_public_name():
    tree = stub_tree()
    declared = {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    declared |= {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    assert set(fullrel3.__all__) | {"__version__"} <= declared
    assert os.path.exists(os.path.join(os.path.dirname(STUB), "py.typed"))
    # Nothing the stub needs is optional: SciPy need not be installed.
    imported = {a.name.split(".")[0] for n in tree.body if isinstance(n, ast.Import)
                for a in n.names}
    imported |= {n.module.split(".")[0] for n in tree.body if isinstance(n, ast.ImportFrom)}
    assert imported <= {"os", "typing", "numpy"}, imported


def test_the_stubs_solve_has_the_modules_signature():
    solve, = [n for n in stub_tree().body if isinstance(n, ast.FunctionDef) and n.name == "solve"]
    args = solve.args
    stub = [(a.arg, ast.literal_eval(d) if d is not None else inspect.Parameter.empty, kind)
            for names, defaults, kind in [
                (args.args, [None] * (len(args.args) - len(args.defaults)) + args.defaults,
                 inspect.Parameter.POSITIONAL_OR_KEYWORD),
                (args.kwonlyargs, args.kw_defaults, inspect.Parameter.KEYWORD_ONLY)]
            for a, d in zip(names, defaults)]
    real = [(p.name, p.default, p.kind) for p in inspect.signature(fullrel3.solve).parameters.values()]
    assert stub == real


def test_help_shows_every_argument():
    text = pydoc.render_doc(fullrel3.solve, renderer=pydoc.plaintext)
    for name in inspect.signature(fullrel3.solve).parameters:
        assert "\n    %s\n" % name in text, name
    assert "SolveResult" in text and "KeyboardInterrupt" in text
    assert "steps" in pydoc.render_doc(fullrel3.SolveResult, renderer=pydoc.plaintext)
