"""examples/tohoku.py runs on the project's small bathymetry and writes its map."""

import os
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT, import_mox

mox = import_mox()
pytest.importorskip("xarray", reason="xarray is not installed (Debian: python3-xarray)")
pytest.importorskip("matplotlib", reason="matplotlib is not installed (Debian: python3-matplotlib)")


@pytest.mark.skipif(not mox.NETCDF, reason="this build has no netCDF-C: the example opens a netCDF grid")
def test_the_example_writes_its_map(grids, tmp_path):
    bathy = grids("pacific.nc", "-R120/240/-40/60", "-I0.5")
    png = tmp_path / "tohoku.png"
    env = {**os.environ, "PYTHONPATH": str(BUILD / "python"), "MPLCONFIGDIR": str(tmp_path)}
    # The synthetic ocean has no sea near Tohoku itself: an epicentre off its coast.
    r = subprocess.run([sys.executable, str(ROOT / "examples" / "tohoku.py"), str(bathy), "--epicentre", "155/35",
                        "--out", str(png)], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert "Hilo" in r.stdout
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 10000
