"""The matrix library as another program gets it: the build installed into a
scratch prefix, every installed header compiled on its own and clean under
strict warnings, no name of the library in the global namespace but
TMatrix, examples/consumer built and run against the installed package
(find_package, pkg-config) and through add_subdirectory and FetchContent,
and a FetchContent build that makes and installs nothing of ours but the
library. Offline: nothing is fetched.

Environment: FULLREL3_BUILD (the build folder), CMAKE, CXX (the build's
compiler), FULLREL3_CONSUMER_ARGS (more cmake arguments for the consumer,
|-separated: a cross build's toolchain), FULLREL3_EMULATOR."""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("FULLREL3_BUILD", os.path.join(SOURCE, "build"))
CMAKE = os.environ.get("CMAKE", "cmake")
CXX = os.environ.get("CXX", "c++")
CONSUMER_ARGS = [a for a in os.environ.get("FULLREL3_CONSUMER_ARGS", "").split("|") if a]
EMULATOR = shlex.split(os.environ.get("FULLREL3_EMULATOR", ""))
CONSUMER = os.path.join(SOURCE, "examples", "consumer")
SYSTEM3 = os.path.join(SOURCE, "examples", "system3.txt")
SYSTEM3_A = os.path.join(SOURCE, "examples", "system3.mtx")
SYSTEM3_B = os.path.join(SOURCE, "examples", "system3_b.mtx")
JOBS = "6"

# What examples/consumer prints for examples/system3.txt.
CONSUMER_OUTPUT = (
    "converged in 18 steps\n"
    "3 1\n"
    "      1.000000\n"
    "      1.000000\n"
    "      1.000000\n"
)

# The namespaces of the library; a macro of its headers starts with one of
# them (in capitals) or with FULLREL3_.
NAMESPACES = ["tmatrix", "numtext", "fullrel3", "extended", "files", "encoding", "parallel",
              "relax", "cp866", "platform"]
MACRO_PREFIXES = tuple(n.upper() + "_" for n in NAMESPACES)
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)", re.M)

TOKEN = re.compile(r'''
    (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<name>[A-Za-z_]\w*)
  | (?P<scope>::)
  | (?P<punct>\S)
''', re.X)


def tokens(text):
    for m in TOKEN.finditer(text):
        yield m.group(0)


def global_declarations(text):
    """The declarations at global scope of preprocessed C++ text (no
    comments, no directives), each as its tokens at that scope. Bodies and
    named namespaces are passed over; an anonymous namespace counts as a
    global declaration, since its names are found from the global scope."""
    found = []
    # "ns", "anonymous", "link" (extern "C++" { ... }) or "block"
    stack = []
    stmt = []
    after_block = False

    def at_global():
        return all(kind == "link" for kind in stack)

    def finish():
        nonlocal stmt
        if stmt:
            found.append(stmt)
        stmt = []

    for tok in tokens(text):
        if at_global():
            if after_block:
                after_block = False
                if tok == ";":
                    finish()
                    continue
                finish()  # a function body ended the declaration
            if tok == "{":
                if stmt and stmt[-1] != ")" and "namespace" in stmt[:2] and "=" not in stmt:
                    named = [t for t in stmt if t not in ("inline", "namespace", "::")]
                    if not named:
                        found.append(stmt + ["{"])
                        stack.append("anonymous")  # passed over like a named one
                    else:
                        stack.append("ns")
                    stmt = []
                elif len(stmt) == 2 and stmt[0] == "extern" and stmt[1].startswith('"'):
                    stack.append("link")
                    stmt = []
                else:
                    stmt.append("{")
                    stack.append("block")
            elif tok == "}" and stack:  # the end of an extern "C++" block
                stack.pop()
                finish()
            elif tok == ";":
                finish()
            else:
                stmt.append(tok)
        else:
            if tok == "{":
                stack.append("block")
            elif tok == "}":
                kind = stack.pop()
                if at_global() and kind == "block":
                    stmt.append("}")
                    after_block = True
    finish()
    return found


def allowed(decl):
    """TMatrix itself, and what declares no name."""
    if decl[0] == "static_assert":
        return True
    for k in range(len(decl) - 1):
        if decl[k] in ("class", "struct") and decl[k + 1] == "TMatrix":
            return decl.index("{") > k if "{" in decl else True
    return False


def our_text(preprocessed, include_dir):
    """The lines of a preprocessor's output that come from headers under
    include_dir, without the directives."""
    keep = False
    lines = []
    marker = re.compile(r'^#\s*(?:line\s+)?\d+\s+"([^"]*)"')
    root = os.path.realpath(include_dir) + os.sep
    for line in preprocessed.splitlines():
        m = marker.match(line)
        if m:
            keep = os.path.realpath(m.group(1)).startswith(root)
            continue
        if keep and not line.lstrip().startswith("#"):
            lines.append(line)
    return "\n".join(lines)


def include_line(header):
    """How a program includes an installed header: the two entries as
    <fullrel3/matrix6.h>, a room's header as the library's own headers do,
    <matrix/errors.h> (found the same way in the build tree)."""
    return "#include <%s>\n" % (header if "/" in header else "fullrel3/" + header)


def run(args, **kw):
    p = subprocess.run(args, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), p.returncode,
                                                          p.stdout[-4000:], p.stderr[-4000:]))
    return p


@unittest.skipUnless(shutil.which(CMAKE), "no cmake")
class LibraryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="fullrel3-library-")
        cls.prefix = os.path.join(cls.root, "prefix")
        run([CMAKE, "--install", BUILD, "--prefix", cls.prefix])
        cls.include = os.path.join(cls.prefix, "include", "fullrel3")
        # Each as a program names it: "matrix6.h", "matrix/errors.h".
        cls.headers = sorted(os.path.relpath(h, cls.include).replace(os.sep, "/") for h in
                             glob.glob(os.path.join(cls.include, "**", "*.h"), recursive=True))
        # The include path of the installed headers, as the package gives it.
        cls.include_flags = ["-I", os.path.dirname(cls.include), "-I", cls.include]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def project(self, name, body):
        """A scratch CMake project of `body`, configured and built."""
        src = os.path.join(self.root, name)
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(%s LANGUAGES CXX)\n" % name + body)
        return src

    def configure_and_build(self, src, *args, target=None):
        build = tempfile.mkdtemp(prefix=os.path.basename(src) + "-build-", dir=self.root)
        run([CMAKE, "-S", src, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix,
             "-DCMAKE_CXX_COMPILER=" + CXX] + CONSUMER_ARGS + list(args))
        run([CMAKE, "--build", build, "-j", JOBS] + (["--target", target] if target else []))
        return build

    def run_consumer(self, program):
        p = run(EMULATOR + [program, SYSTEM3], timeout=60)
        self.assertEqual(p.stderr, "")
        lines = p.stdout.splitlines(keepends=True)
        self.assertEqual("".join(lines[:5]), CONSUMER_OUTPUT)
        self.assertRegex(lines[5], r"^\|b - A x\|\^2 = \S+\n$")
        self.assertEqual(len(lines), 6)

    def test_the_package_is_installed(self):
        self.assertIn("matrix6.h", self.headers)
        for name in ("fullrel3Config.cmake", "fullrel3ConfigVersion.cmake", "fullrel3Targets.cmake"):
            self.assertEqual(len(glob.glob(os.path.join(self.prefix, "lib*", "**", "cmake", "fullrel3",
                                                        name), recursive=True)), 1, name)
        self.assertEqual(len(glob.glob(os.path.join(self.prefix, "lib*", "**",
                                                    "fullrel3-tmatrix.pc"), recursive=True)), 1)
        # A build with the software extended type forced hands the choice on:
        # a program's headers must see the type the libraries were built with.
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            soft = re.search(r"^FULLREL3_SOFT_EXTENDED:BOOL=(ON|TRUE|1)$", f.read(), re.M)
        if soft:
            for pattern in ("fullrel3Targets.cmake", "fullrel3-tmatrix.pc"):
                found = glob.glob(os.path.join(self.prefix, "lib*", "**", pattern), recursive=True)
                with open(found[0]) as f:
                    self.assertIn("FULLREL3_SOFT_EXTENDED=1", f.read(), pattern)
        libraries = glob.glob(os.path.join(self.prefix, "lib*", "**", "*.a"), recursive=True)
        self.assertEqual([os.path.basename(lib) for lib in libraries], ["libfullrel3-tmatrix.a"])
        self.assertIn("relax.h", self.headers)
        # The internals the public headers do without stay out.
        for internal in ("numtext/memorystream.h", "numtext/textstream.h", "files/files.h",
                         "parallel/workers.h", "matrix/storage.h", "matrix/exactsum.h",
                         "matrix/product.h", "relax/entries.h"):
            self.assertNotIn(internal, self.headers)

    def test_public_headers_leave_out_the_pool_and_the_platform(self):
        # What made a one-line program four times slower to compile: the
        # worker pool's threads and clocks, the platform layers.
        heavy = ("thread", "semaphore", "chrono", "unordered_map", "mutex", "condition_variable",
                 "sys/mman.h", "windows.h", "unistd.h")
        for entry in ("matrix6.h", "relax.h"):
            p = run([CXX, "-std=c++20", "-fsyntax-only", "-H", "-x", "c++"] + self.include_flags +
                    ["-"], input=include_line(entry))
            seen = {line.split()[-1] for line in p.stderr.splitlines() if line.startswith(".")}
            pulled = sorted(s for s in seen if s.endswith(tuple("/" + h for h in heavy)))
            self.assertEqual(pulled, [], entry)

    def test_every_header_compiles_on_its_own(self):
        # Each header twice, alone in its own source: self-contained, and
        # safe to include again. Once installed (find_package), once from
        # the build tree (add_subdirectory).
        for mode in ("installed", "source"):
            with self.subTest(mode=mode):
                name = "headers_" + mode
                src = self.project(name, (
                    "add_subdirectory(%s fullrel3 EXCLUDE_FROM_ALL)\n" % SOURCE
                    if mode == "source" else "find_package(fullrel3 1.1 CONFIG REQUIRED)\n") + (
                    "file(GLOB sources ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
                    "add_library(each OBJECT ${sources})\n"
                    "target_link_libraries(each PRIVATE fullrel3::tmatrix)\n"
                    "target_compile_options(each PRIVATE -Wall -Wextra -Werror)\n"))
                for header in self.headers:
                    with open(os.path.join(src, header[:-2].replace("/", "_") + ".cpp"), "w") as f:
                        f.write(include_line(header) * 2)
                self.configure_and_build(src, "-DBUILD_TESTING=OFF")

    def test_headers_are_clean_under_strict_warnings(self):
        # From a plain -I, not as system headers, whose warnings would hide.
        for header in self.headers:
            with self.subTest(header=header):
                run([CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic",
                     "-Wconversion", "-Wsign-conversion", "-Wshadow", "-Werror", "-x", "c++"] +
                    self.include_flags + ["-"], input=include_line(header))

    def test_no_global_names_but_tmatrix(self):
        wrong = []
        for header in self.headers:
            p = run([CXX, "-std=c++20", "-E", "-x", "c++"] + self.include_flags + ["-"],
                    input=include_line(header))
            text = our_text(p.stdout, self.include)
            self.assertIn("namespace", text, header)  # the header's own text was seen
            declarations = global_declarations(text)
            if header == "matrix6.h":
                self.assertTrue(any("TMatrix" in d and allowed(d) for d in declarations))
            for decl in declarations:
                if not allowed(decl):
                    wrong.append("%s: %s" % (header, " ".join(decl[:16])))
            with open(os.path.join(self.include, header)) as f:
                for macro in DEFINE.findall(f.read()):
                    if not macro.startswith(MACRO_PREFIXES):
                        wrong.append("%s: #define %s" % (header, macro))
        self.assertEqual(sorted(set(wrong)), [])

    def test_headers_refuse_fast_math(self):
        source = "#include <fullrel3/matrix6.h>\n"
        flags = [CXX, "-std=c++20", "-fsyntax-only", "-x", "c++"] + self.include_flags + ["-"]
        run(flags, input=source)
        p = subprocess.run(flags[:2] + ["-ffast-math"] + flags[2:], input=source,
                           capture_output=True, text=True)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("build without -ffast-math", p.stderr)

    def test_consumer_with_find_package(self):
        build = self.configure_and_build(CONSUMER)
        self.run_consumer(os.path.join(build, "app"))
        # The sparse program on the same system as Matrix Market files.
        p = run(EMULATOR + [os.path.join(build, "sparse_app"), SYSTEM3_A, SYSTEM3_B], timeout=60)
        self.assertEqual(p.stderr, "9 entries, converged in 23 steps\n")
        lines = p.stdout.splitlines()
        self.assertEqual(lines[:3], ["%%MatrixMarket matrix array real general", "% converged", "3 1"])
        self.assertEqual([round(float(v), 9) for v in lines[3:]], [1.0, 1.0, 1.0])

    def test_consumer_through_add_subdirectory(self):
        build = self.configure_and_build(CONSUMER, "-DFULLREL3_SOURCE_DIR=" + SOURCE)
        self.run_consumer(os.path.join(build, "app"))

    def test_consumer_through_fetchcontent(self):
        # The source tree given as the content's folder: nothing is fetched.
        src = self.project("fetched", (
            "include(FetchContent)\n"
            "FetchContent_Declare(fullrel3 SOURCE_DIR %s)\n"
            "FetchContent_MakeAvailable(fullrel3)\n"
            "add_executable(app %s/main.cpp)\n"
            "target_link_libraries(app PRIVATE fullrel3::tmatrix)\n") % (SOURCE, CONSUMER))
        build = self.configure_and_build(src, target="app")
        self.run_consumer(os.path.join(build, "app"))

    def test_fetchcontent_build_makes_and_installs_only_the_library(self):
        src = self.project("fetched_alone", (
            "include(FetchContent)\n"
            "FetchContent_Declare(fullrel3 SOURCE_DIR %s)\n"
            "FetchContent_MakeAvailable(fullrel3)\n"
            "add_executable(app %s/main.cpp)\n"
            "target_link_libraries(app PRIVATE fullrel3::tmatrix)\n"
            "install(TARGETS app)\n") % (SOURCE, CONSUMER))
        build = self.configure_and_build(src)  # everything the build makes by default
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertNotRegex(cache, r"(?m)^CMAKE_BUILD_TYPE:STRING=.+$")
        self.assertRegex(cache, r"(?m)^FULLREL3_WERROR:BOOL=OFF$")
        made = [os.path.relpath(os.path.join(folder, name), build)
                for folder, _, names in os.walk(build) for name in names]
        archives = [m for m in made if m.endswith((".a", ".lib"))]
        self.assertEqual([os.path.basename(a) for a in archives], ["libfullrel3-tmatrix.a"])
        self.assertFalse([m for m in made if os.path.basename(m) in ("fullrel3", "fullrel3.exe")])
        prefix = os.path.join(self.root, "fetched_alone-prefix")
        run([CMAKE, "--install", build, "--prefix", prefix])
        installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                           for folder, _, names in os.walk(prefix) for name in names)
        self.assertEqual(installed, [os.path.join("bin", "app")])
        self.run_consumer(os.path.join(build, "app"))

    def test_consumer_with_pkg_config(self):
        pkg_config = shutil.which("pkg-config")
        if not pkg_config or CONSUMER_ARGS:
            self.skipTest("no pkg-config" if not pkg_config else "a cross build")
        pcdir = glob.glob(os.path.join(self.prefix, "lib*", "**", "pkgconfig"), recursive=True)
        env = dict(os.environ, PKG_CONFIG_PATH=pcdir[0])
        flags = run([pkg_config, "--cflags", "--libs", "fullrel3-tmatrix"], env=env).stdout.split()
        program = os.path.join(self.root, "app-pkg-config")
        # The .pc names no -std=: the program picks C++20 or later itself.
        self.assertFalse([f for f in flags if f.startswith("-std=")])
        run([CXX, "-std=c++20", os.path.join(CONSUMER, "main.cpp"), "-o", program] + flags)
        self.run_consumer(program)

    def test_version_file_accepts_the_same_major_version(self):
        version = re.search(r"project\(fullrel3 VERSION ([0-9]+)\.([0-9]+)",
                            open(os.path.join(SOURCE, "CMakeLists.txt")).read())
        major, minor = int(version.group(1)), int(version.group(2))
        cases = [("%d.0" % major, True), ("%d.%d" % (major, minor), True),
                 ("%d.%d" % (major, minor + 1), False), ("%d.0" % (major + 1), False)]
        for asked, found in cases:
            with self.subTest(asked=asked):
                src = self.project("version_" + asked.replace(".", "_"),
                                   "find_package(fullrel3 %s CONFIG)\n"
                                   "message(STATUS \"found: ${fullrel3_FOUND}\")\n" % asked)
                p = run([CMAKE, "-S", src, "-B", src + "-build", "-DCMAKE_PREFIX_PATH=" + self.prefix,
                         "-DCMAKE_CXX_COMPILER=" + CXX] + CONSUMER_ARGS)
                self.assertIn("found: %s" % ("1" if found else "0"), p.stdout)


class ScannerTest(unittest.TestCase):
    """The global-namespace check sees what it must, and nothing else."""

    def test_cases(self):
        cases = [
            ("namespace a { int x; void f() {} }", []),
            ("namespace a::b { struct S { int y; }; }", []),
            ("inline namespace v1 { int z; }", []),
            ("template <class TYPE> class TMatrix { int f() { return 1; } };", []),
            ("template <class TYPE> class TMatrix;", []),
            ("static_assert(sizeof(int) == 4, \"}\");", []),
            ("int global;", ["int global"]),
            ("inline void f() { if (1) { } }", ["inline void f ( ) { }"]),
            ("struct S { };", ["struct S { }"]),
            ("using namespace std;", ["using namespace std"]),
            ("namespace { int hidden; }", ["namespace {"]),
            ("extern \"C++\" { int linked; }", ["int linked"]),
            ("template <class T> TMatrix<T> operator+(TMatrix<T>&);",
             ["template < class T > TMatrix < T > operator + ( TMatrix < T > & )"]),
            ("namespace n { } enum E { kA };", ["enum E { }"]),
            ("constexpr char c = '{';", ["constexpr char c = '{'"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                found = [" ".join(d) for d in global_declarations(text) if not allowed(d)]
                self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
