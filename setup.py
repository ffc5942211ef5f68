"""Builds the extension _mox with the project's CMake, not with setuptools'
compiler: the module must run the library compiled as the programs are
(-ffp-contract=off, the same optimisation), or its numbers would not be
theirs. The version is project()'s in CMakeLists.txt, the one source that
the programs' banners and the generated mox/_version.py read too."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(\s*mox\s+VERSION\s+([0-9][0-9.]*)", text, re.MULTILINE)
    if not m:
        raise RuntimeError("CMakeLists.txt: no project(mox VERSION x.y) line")
    return m.group(1)


class CMakeBuild(build_ext):
    """Configures the project for the module alone and builds the target
    mox_python, then copies what CMake laid out in build/python/mox (the
    extension and _version.py) where setuptools expects the extension."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            # The interpreter that runs this build is the one that imports the module.
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DMOX_PYTHON=ON",
            # Only what the module needs: no test suite, no server.
            "-DMOX_BUILD_TESTS=OFF",
            "-DMOX_SERVE=OFF",
        ]
        # Two jobs by default: a pip install should not take every core of a shared machine.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        for command in (configure, ["cmake", "--build", str(build), "--target", "mox_python", "-j", jobs]):
            try:
                subprocess.run(command, check=True)
            except FileNotFoundError:
                raise RuntimeError("building mox needs CMake (Debian: apt-get install cmake g++ pybind11-dev "
                                   "python3-dev python3-numpy)") from None
        made = build / "python" / "mox"
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        built = sorted(made.glob("_mox*.so"))
        if not built:
            raise RuntimeError(f"CMake built no _mox*.so in {made}")
        shutil.copyfile(built[0], target)
        shutil.copyfile(made / "_version.py", target.parent / "_version.py")


setup(
    version=project_version(),
    packages=["mox"],
    package_dir={"": "python"},
    package_data={"mox": ["__init__.pyi", "py.typed"]},
    # CMake's template of _version.py, which the build makes.
    exclude_package_data={"mox": ["_version.py.in"]},
    ext_modules=[Extension("mox._mox", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is the CMake build of the presets.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
