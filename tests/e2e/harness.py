"""Runs the built program on a scripted standard input in a scratch directory."""

import atexit
import os
import pwd
import random
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# The tests send SIGHUP, SIGINT and SIGQUIT and expect them to end the
# program, which keeps a signal ignored that it was started with: a runner
# started under nohup or in the background of a script takes them back, as
# CTest does.
for _sig in (signal.SIGHUP, signal.SIGQUIT):
    if signal.getsignal(_sig) == signal.SIG_IGN:
        signal.signal(_sig, signal.SIG_DFL)
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
PROGRAM = os.environ.get("FULLREL3") or os.path.join(HERE, "..", "..", "build", "fullrel3")
# A program built for another processor runs under its emulator (qemu-user).
EMULATOR = shlex.split(os.environ.get("FULLREL3_EMULATOR", ""))
# When set, every run() runs this program too (another build, natively) and
# requires the same output and the same files, byte for byte.
REFERENCE = os.environ.get("FULLREL3_REFERENCE")


EXAMPLES = os.path.join(HERE, "..", "..", "examples")


def sanitized():
    """Whether the program under test is built with AddressSanitizer, whose
    shadow memory needs an uncapped address space."""
    with open(PROGRAM, "rb") as f:
        return b"__asan_init" in f.read()


def example_systems():
    """The names of the example systems in examples/: its .txt files, not the
    consumer program's folder nor a report a session run there left."""
    return sorted(name for name in os.listdir(EXAMPLES)
                  if name.endswith(".txt") and name != "result.txt"
                  and os.path.isfile(os.path.join(EXAMPLES, name)))


def command(program=None):
    """The argument list that starts the program under test (or `program`
    natively)."""
    if program is not None:
        return [os.path.abspath(program)]
    return EMULATOR + [os.path.abspath(PROGRAM)]
CLEAR = b"\x1b[H\x1b[2J"

MENU = (
    "Решение систем линейных алгебраических уравнений\n"
    "Метод полной релаксации\n"
    "\n"
    "1   - Ввести данные из файла\n"
    "2   - Ввести погрешность вычислений\n"
    "3   - Ввести максимальное кол-во шагов\n"
    "4   - Решить СЛАУ\n"
    "\n"
    "Esc - Выход\n"
    "\n"
    "\n"
)

EXAMPLE = "3\n10  1  1  12\n 2 10  1  13\n 2  2 10  14\n"

# What loading and solving EXAMPLE with the default settings shows and writes.
HEAD = "Решение СЛАУ\nРасширенная матрица системы:\n"
EXAMPLE_ROWS = (
    "     10.000000      1.000000      1.000000     12.000000\n"
    "      2.000000     10.000000      1.000000     13.000000\n"
    "      2.000000      2.000000     10.000000     14.000000\n"
)
EXAMPLE_SCREEN = HEAD + EXAMPLE_ROWS + (
    "Погрешность: 1.000000e-07\n"
    "Максимальное кол-во шагов: 10000\n"
    "Число шагов: 18\n"
    "Решение: \n"
    "      1.000000\n"
    "      1.000000\n"
    "      1.000000\n"
)
EXAMPLE_REPORT = HEAD + (
    "            10             1             1            12\n"
    "             2            10             1            13\n"
    "             2             2            10            14\n"
    "Погрешность: 1e-07\n"
    "Максимальное кол-во шагов: 10000\n"
    "Решение: \n"
    "             1\n"
    "             1\n"
    "             1\n"
)


class Run:
    """What one run showed: the raw output, the screens between clears, and
    the files the run left in its directory."""

    def __init__(self, stdout, workdir):
        self.stdout = stdout
        self.workdir = workdir
        # Each clear starts a new screen; nothing is written before the first.
        parts = stdout.split(CLEAR)
        assert parts[0] == b"", parts[0]
        self.screens = [p.decode("cp866") for p in parts[1:]]

    def file(self, name):
        path = os.path.join(self.workdir, name)
        if not os.path.lexists(path) or os.path.isdir(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def run(keys, files=None, env=None, timeout=30, prepare=None):
    """Runs the program with `keys` (str, encoded as CP866, or bytes) as its
    standard input in a fresh directory holding `files` (name -> str/bytes)."""
    result = run_program(None, keys, files, env, timeout * (4 if EMULATOR else 1), prepare)
    if REFERENCE:
        expected = run_program(REFERENCE, keys, files, env, timeout, prepare)
        assert result.stdout == expected.stdout, "output differs from %s's" % REFERENCE
        assert directory_bytes(result.workdir) == directory_bytes(expected.workdir), \
            "files differ from %s's" % REFERENCE
        shutil.rmtree(expected.workdir, ignore_errors=True)
    return result


def directory_bytes(workdir):
    """Name -> bytes of the regular files a run left in its directory."""
    found = {}
    for name in sorted(os.listdir(workdir)):
        path = os.path.join(workdir, name)
        if os.path.isfile(path) and not os.path.islink(path):
            try:
                with open(path, "rb") as f:
                    found[name] = f.read()
            except OSError:
                found[name] = None
    return found


def scratch_folder(files=None, prepare=None):
    """A fresh folder holding `files` (name -> str, encoded as CP866, or
    bytes), then given to `prepare`."""
    workdir = tempfile.mkdtemp(prefix="fullrel3-")
    # Only the test that made a run looks at its files: they go when the
    # test program ends, and thousands of runs do not fill the disk.
    atexit.register(shutil.rmtree, workdir, True)
    for name, content in (files or {}).items():
        if isinstance(content, str):
            content = content.encode("cp866")
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(content)
    if prepare:
        prepare(workdir)
    return workdir


def as_another_user(test):
    """A preexec function that runs the program as nobody when this runs as
    root (root may write any file), None otherwise; skips `test` when
    neither is possible."""
    if os.geteuid() != 0:
        return None
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        test.skipTest("running as root and there is no user nobody")
    # Every folder on the way to the program must let others through.
    path = os.path.abspath(PROGRAM)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            test.skipTest("running as root from %s, which nobody may not enter" % path)
        if path == os.path.dirname(path):
            break
        path = os.path.dirname(path)

    def become():
        os.setgid(nobody.pw_gid)
        os.setgroups([])
        os.setuid(nobody.pw_uid)
    return become


def environment(locale="C", env=None):
    """A run's environment: PATH and the locale (LC_ALL too under C, so that
    nothing of the caller's leaks in), then `env`."""
    result = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": locale,
              "LC_ALL": "C" if locale == "C" else ""}
    result.update(env or {})
    return result


def run_program(program, keys, files, env, timeout, prepare):
    workdir = scratch_folder(files, prepare)
    if isinstance(keys, str):
        keys = keys.encode("cp866")
    proc = subprocess.run(command(program), input=keys, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=workdir, env=environment(env=env),
                          timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError("exit status %d, stderr %r" % (proc.returncode, proc.stderr))
    return Run(proc.stdout, workdir)


def crlf(text):
    """A report's expected bytes: CP866 with CR LF line ends."""
    return text.replace("\n", "\r\n").encode("cp866")


class Batch:
    """What one batch run (the program given arguments) did: its exit status,
    its two outputs and the folder it ran in."""

    def __init__(self, proc, workdir):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.workdir = workdir

    @property
    def text(self):
        return self.stdout.decode("cp866")

    def file(self, name):
        path = os.path.join(self.workdir, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def batch(*args, files=None, stdin=b"", env=None, locale="C", prepare=None, preexec=None,
          timeout=120, workdir=None):
    """Runs the program with `args` in `workdir`, or in a fresh folder holding
    `files`; `stdin` is bytes (a pipe) or an open file."""
    workdir = workdir or scratch_folder(files, prepare)
    given = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    proc = subprocess.run(command() + list(args), capture_output=True, cwd=workdir,
                          env=environment(locale, env), timeout=timeout * (4 if EMULATOR else 1),
                          preexec_fn=preexec, **given)
    return Batch(proc, workdir)


# What the batch mode's messages and screens hold.
TRY = b"Try 'fullrel3 --help'.\n"
STEPS_LINE = "Число шагов: "
NOT_REACHED = "Заданная точность не достигнута"
BOM = b"\xef\xbb\xbf"


def example(name):
    """The bytes of examples/NAME."""
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def order_of(system):
    return int(system.lstrip(BOM).split()[0])


def menu_keys(tolerance=None, max_steps=None):
    keys = ""
    if tolerance is not None:
        keys += "2" + tolerance + "\n"
    if max_steps is not None:
        keys += "3" + max_steps + "\n"
    return keys + "1" "s\n" "k" "4" "k"


class Menu:
    """The menu session on the same system and settings as a batch run: the
    solve screen (between the clear of key 4 and its key wait) as bytes and
    as text, its lines, step count and solution, and the report it wrote."""

    def __init__(self, system, tolerance=None, max_steps=None, locale="C"):
        keys = menu_keys(tolerance, max_steps)
        if locale == "C":
            r = run(keys, {"s": system}, timeout=120)
            assert r.screens[-1] == MENU
            self.screen = r.screens[-2].encode("cp866")
        else:
            r = run(keys, {"s": system}, env={"LANG": locale, "LC_ALL": ""}, timeout=120)
            self.screen = r.stdout.split(CLEAR)[-2]
        self.report = r.file("result.txt")
        self.text = self.screen.decode("cp866" if locale == "C" else "utf-8")
        self.lines = self.text.splitlines()
        counts = [line for line in self.lines if line.startswith(STEPS_LINE)]
        self.steps = int(counts[0][len(STEPS_LINE):]) if counts else None
        at = self.lines.index("Решение: ") if "Решение: " in self.lines else None
        self.solution = None if at is None else [s.strip() for s in self.lines[at + 1:]
                                                 if s.startswith(" ")]


def random_system(rng, n, kind):
    """A system of order n as text: diagonally dominant (fast or slow), or
    one that diverges, with numbers in several of the reader's forms."""
    rows = []
    for i in range(n):
        row = [rng.choice((rng.uniform(-1, 1), rng.randint(-9, 9), rng.uniform(-1e3, 1e3) / 7))
               for _ in range(n + 1)]
        others = sum(abs(v) for j, v in enumerate(row[:n]) if j != i)
        if kind == "fast":
            row[i] = 3 * others + 1
        elif kind == "slow":
            row[i] = 1.02 * others + 0.01
        else:  # diverges
            row[i] = 0.2 * others + 0.01
        rows.append(row)
    forms = ("%r", "%.3f", "%.6e", "%.17g", "%.2E")
    text = "%d\n" % n
    for row in rows:
        text += " ".join(rng.choice(forms) % v for v in row) + "\n"
    return text


def significant(text):
    """The significant digits of a number's text, for comparing shortest
    round-trip forms whatever their notation."""
    mantissa = re.split("[eE]", text.lstrip("+-"))[0].replace(".", "")
    return mantissa.strip("0") or "0"


def dominant_system(n, seed, dominant=True):
    """A system of order n as bytes, its diagonal dominant (or too small to
    converge), every number in shortest round-trip form."""
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        row = [rng.uniform(-1, 1) for _ in range(n + 1)]
        if dominant:
            row[i] = (n + rng.random()) * rng.choice((1, -1))
        else:
            row[i] = rng.uniform(0.01, 0.1)
        rows.append(" ".join(repr(v) for v in row))
    return ("%d\n" % n + "\n".join(rows) + "\n").encode()


# The batch mode's cases beside the menu's run of each: file, options, the
# menu's tolerance and step limit, the exit status.
CASES = [
    ("system3.txt", [], None, None, 0),
    ("slow.txt", [], None, None, 0),
    ("slow.txt", ["-n", "20"], None, "20", 1),
    ("slow.txt", ["-t", "0", "-n", "7"], "0", "7", 1),
    ("one.txt", ["-n", "1"], None, "1", 1),
    ("system3.txt", ["-t", "0", "-n", "40"], "0", "40", 1),
    ("system3.txt", ["-n", "0"], None, "0", 1),
    ("slow.txt", ["-t", "0.5"], "0.5", None, 0),
    ("zero_diagonal.txt", [], None, None, 3),
    ("diverges.txt", [], None, None, 3),
]


def cases():
    """Each of CASES with the menu's run of it: label, system, options, menu,
    status."""
    return [((name, *args), example(name), args, Menu(example(name), tolerance, max_steps),
             status) for name, args, tolerance, max_steps, status in CASES]
