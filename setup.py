"""The Python package's build: setuptools runs CMake on this tree with
FULLREL3_PYTHON=ON and takes the module it builds (python/CMakeLists.txt),
so the extension has the program's sources and flags, never a list of its
own. The version is the project's (CMakeLists.txt).

FULLREL3_PYTHON_BUILD names a CMake build folder to keep between builds;
FULLREL3_CMAKE_ARGS adds arguments to the configure step."""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(fullrel3 VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = os.environ.get("FULLREL3_PYTHON_BUILD") or os.path.join(
            os.path.abspath(self.build_temp), "cmake")
        cmake = shutil.which("cmake") or "cmake"
        configure = [cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DFULLREL3_PYTHON=ON", "-DFULLREL3_WERROR=OFF",
                     "-DPython_EXECUTABLE=" + sys.executable,
                     "-Dpybind11_DIR=" + pybind11.get_cmake_dir()]
        configure += shlex.split(os.environ.get("FULLREL3_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", build, "--target", "python", "-j", jobs], check=True)
        with open(os.path.join(build, "python", "module-path.txt")) as f:
            built = f.read().strip()
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("fullrel3._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is the program's own CMake build folder.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
