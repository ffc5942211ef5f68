"""The package as a Python user installs it: pip install . from a clone into
a virtual environment that uses Debian's site packages, python3 -m build's
wheel and sdist, and cmake --install with a prefix. The installed module is
imported from outside the source tree and gives mox's numbers.

pip's build and the wheel's share one compilation: pip builds in the clone's
tree (build-python/), where the wheel's build finds CMake's build up to date.
The sdist is checked by configuring the project from it as setup.py does,
which fails on any source file that a target names and the sdist lacks,
without compiling it a second time."""

import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import numpy as np
import pytest

from conftest import BUILD, ROOT, read_native, run, same_bits

PYTHON = sys.executable


def project_version() -> str:
    return re.search(r"^project\(mox VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)


def missing_tools() -> str | None:
    """Why the package cannot be built here, or None."""
    if shutil.which("cmake") is None:
        return "cmake is not on PATH"
    # Run outside the tree: the CMake build directory build/ would pass for
    # the package build as a namespace package.
    for module, package in (("ensurepip", "python3-venv"), ("setuptools", "python3-setuptools"),
                            ("wheel", "python3-wheel"), ("build.__main__", "python3-build")):
        r = subprocess.run([PYTHON, "-c", f"import {module}"], cwd="/", capture_output=True)
        if r.returncode != 0:
            return f"{module} is missing for {PYTHON} (Debian: {package})"
    return None


def clone_of(root: Path, dest: Path) -> Path:
    """The files a clone holds: those git tracks and new ones it does not
    ignore (so that uncommitted work is tested too), without any build."""
    r = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "-co", "--exclude-standard"], capture_output=True)
    if r.returncode != 0:
        pytest.skip(f"{root} is no git work tree: {r.stderr.decode().strip()}")
    for name in r.stdout.decode().split("\0"):
        if name and (root / name).is_file():
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(root / name, dest / name)
    return dest


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    """A clone, and a venv into which pip installed it as the README says."""
    why = missing_tools()
    if why:
        pytest.skip(why)
    where = tmp_path_factory.mktemp("package")
    clone = clone_of(ROOT, where / "clone")
    venv = where / "venv"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    # No look for a newer pip: where no index is reachable it only waits.
    env = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1")
    r = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "."], cwd=clone,
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    return clone, python


def test_pip_install_into_a_venv_gives_mox_numbers(installed, grids, tmp_path):
    clone, python = installed
    bathy = grids("regional.b", "-R140/240/-40/40", "-I0.5")
    out = tmp_path / "tt.b"
    r = run("mox", bathy, "-E160/20", "-S5/-100", f"-T{out}")
    assert r.returncode == 0, r.stderr
    script = (
        "import sys, warnings, numpy as np, mox\n"
        "warnings.simplefilter('ignore', mox.MoxWarning)\n"
        "g = mox.read_grid(sys.argv[1])\n"
        "t = mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(160, 20), substitute=(5, -100))\n"
        "np.save(sys.argv[2], t.times)\n"
        "print(mox.__version__)\n"
        "print(mox.__file__)\n")
    # From a directory of no source tree, with nothing on PYTHONPATH: the
    # installed package, not the clone's python/ or the build's.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    r = subprocess.run([str(python), "-c", script, str(bathy), str(tmp_path / "times.npy")], cwd=tmp_path,
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    version, where = r.stdout.split()
    assert version == project_version()
    assert Path(where).is_relative_to(python.parent.parent / "lib")
    assert same_bits(np.load(tmp_path / "times.npy"), read_native(out)["values"])


def test_wheel_and_sdist_hold_the_package_and_its_sources(installed, tmp_path):
    clone, _ = installed
    dist = tmp_path / "dist"
    r = subprocess.run([PYTHON, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(dist), "."], cwd=clone,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    (wheel,) = dist.glob("mox_tsunami-*.whl")
    assert wheel.name.startswith(f"mox_tsunami-{project_version()}-cp")
    names = zipfile.ZipFile(wheel).namelist()
    assert any(re.fullmatch(r"mox/_mox\..*\.so", n) for n in names), names
    for name in ("mox/__init__.py", "mox/__init__.pyi", "mox/py.typed", "mox/_version.py"):
        assert name in names
    assert not [n for n in names if n.endswith(".in") or n.endswith(".cpp")]

    r = subprocess.run([PYTHON, "-m", "build", "--no-isolation", "--sdist", "--outdir", str(dist), "."], cwd=clone,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    (sdist,) = dist.glob("mox-tsunami-*.tar.gz")
    with tarfile.open(sdist) as t:
        t.extractall(tmp_path / "sdist")
    (top,) = (tmp_path / "sdist").iterdir()
    assert not (top / "build-python").exists() and not (top / "build").exists()
    for name in ("pyproject.toml", "setup.py", "CMakeLists.txt", "python/module.cpp", "python/mox/__init__.py"):
        assert (top / name).is_file(), name
    # setup.py's configure: CMake refuses to generate when a target's source file is missing.
    r = subprocess.run(["cmake", "-S", str(top), "-B", str(tmp_path / "configured"), "-DMOX_BUILD_TESTS=OFF",
                        "-DMOX_SERVE=OFF", "-DMOX_PYTHON=ON", f"-DPython3_EXECUTABLE={PYTHON}"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]


def test_cmake_install_puts_the_module_under_the_prefix(tmp_path):
    """Holds the rule that cmake --install --prefix P writes nothing outside P."""
    if not (BUILD / "python" / "mox" / "_version.py").exists():
        pytest.skip(f"the Python module is not built in {BUILD}")
    prefix = tmp_path / "prefix"
    r = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix), "--component", "python"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    installed = [p for p in r.stdout.splitlines() if p.startswith("-- Installing:") or p.startswith("-- Up-to-date:")]
    assert installed and all(str(prefix) in line for line in installed), r.stdout
    # The README's path: lib/python3.X/dist-packages on Debian's interpreter.
    (site,) = prefix.glob("lib/python3*/*-packages")
    env = dict(os.environ, PYTHONPATH=str(site))
    r = subprocess.run([PYTHON, "-c", "import mox; print(mox.__version__); print(mox.__file__)"], cwd=tmp_path,
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == [project_version(), str(site / "mox" / "__init__.py")]
