"""Shared fixtures of the Python module's tests: where the build is, the
programs it holds, small grids made by make_bathy, and a reader of native
grid files that does not use the module, so that the module is checked
against the bytes that mox writes."""

import os
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MOX_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python"))


def import_mox():
    """The module of the build, or a skip of the calling test module. Run
    from the source tree, "import mox" alone finds its C++ directory mox/."""
    reason = f"the Python module is not built in {BUILD} (pybind11 or numpy missing)"
    mox = pytest.importorskip("mox", reason=reason)
    if not hasattr(mox, "travel_times"):
        pytest.skip(reason, allow_module_level=True)
    return mox


def program(name: str) -> Path:
    path = {"mox": BUILD / "mox" / "mox", "mox_pick": BUILD / "sampler" / "mox_pick",
            "make_bathy": BUILD / "bench" / "make_bathy"}[name]
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


def run(name: str, *args, stdin: str | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([str(program(name)), *map(str, args)], input=stdin, capture_output=True, text=True)


def read_native(path) -> dict:
    """A native grid of floats: header fields and values, rows from the north."""
    data = Path(path).read_bytes()
    nx, ny, node_offset = struct.unpack_from("<3i", data, 0)
    x_min, x_max, y_min, y_max, z_min, z_max, x_inc, y_inc = struct.unpack_from("<8d", data, 12)
    values = np.frombuffer(data, dtype="<f4", count=nx * ny, offset=892).reshape(ny, nx)
    return {"nx": nx, "ny": ny, "node_offset": node_offset, "x_min": x_min, "x_max": x_max, "y_min": y_min,
            "y_max": y_max, "x_inc": x_inc, "y_inc": y_inc, "values": values, "bytes": data}


def node_coordinates(h: dict):
    """The nodes' longitudes and latitudes (north first) as mox places them."""
    off = 0.5 * h["node_offset"]
    lon = h["x_min"] + (np.arange(h["nx"]) + off) * h["x_inc"]
    lat = h["y_max"] - (np.arange(h["ny"]) + off) * h["y_inc"]
    lon[-1] = h["x_max"] - off * h["x_inc"]
    lat[-1] = h["y_min"] + off * h["y_inc"]
    return lon, lat


@pytest.fixture(scope="session")
def grids(tmp_path_factory):
    """make_bathy grids by name, made once: regional, pixel, global, fine."""
    made = {}
    where = tmp_path_factory.mktemp("grids")

    def make(name: str, *args) -> Path:
        if name not in made:
            path = where / name
            r = run("make_bathy", *args, path)
            assert r.returncode == 0, r.stderr
            made[name] = path
        return made[name]

    return make


def same_bits(a, b) -> bool:
    """Equal float32 arrays, NaN for NaN, bit for bit."""
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
