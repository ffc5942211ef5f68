"""Forecast points: the arrivals that mox.forecast samples from the grids built
once from each station are, bit for bit, what mox_pick takes from the grid
that mox -E<station> -S writes, at the epicentre; a station on land starts
from where -S moves it; mox_eta builds and queries; bad stores and queries
end with a message, never a wrong answer."""

import subprocess
import sys

import numpy as np
import pytest

from conftest import BUILD, import_mox, read_native, run, same_bits

mox = import_mox()
zarr = pytest.importorskip("zarr", reason="zarr is not installed (python3-zarr)")
from mox import forecast  # noqa: E402

GRID = ["-R140/240/-40/40", "-I0.5"]
# The island at 171.5/25 is land: its front starts from the nearest water.
STATIONS = "200.25 21.5 Hilo\n150 -10 Cairns\n-130,30,Somewhere\r\n171.5 25 On_the_island\n> a comment\n"
ON_LAND = 3
# Open water, near the island (a cell with land: the nearest node's time),
# a longitude given west of the grid's, a point on land (a wet node within
# 5 degrees stands in), a node exactly.
EPICENTRES = [(170.3, -20.7), (171.2, 24.8), (-165.25, 10.1), (171.5, 25.0), (180.0, 0.0)]


@pytest.fixture(scope="module")
def built(grids, tmp_path_factory):
    where = tmp_path_factory.mktemp("forecast")
    (where / "st.txt").write_text(STATIONS)
    bathy = grids("regional.b", *GRID)
    forecast.build_points(bathy, where / "st.txt", where / "store")
    return bathy, where


def station_grid(bathy, where, k):
    """Station k's grid as the command line makes it: mox -E<station> -S."""
    names, lon, lat = forecast.read_stations(where / "st.txt")
    out = where / f"cli_{k}.b"
    if not out.exists():
        r = run("mox", bathy, f"-E{lon[k]!r}/{lat[k]!r}", "-S", f"-T{out}")
        assert r.returncode == 0, r.stderr
    return read_native(out)


def test_arrivals_equal_mox_pick_on_each_stations_own_grid(built):
    bathy, where = built
    points = forecast.ForecastPoints(where / "store")
    root = zarr.open_group(str(where / "store"), mode="r")
    for k in range(len(points)):
        g = station_grid(bathy, where, k)
        assert same_bits(root["times"][k], g["values"]), k
        assert same_bits(read_native(where / "store" / "points" / f"{k}.b")["values"], g["values"]), k
    for lon, lat in EPICENTRES:
        got = points.arrivals(lon, lat)
        for k in range(len(points)):
            grid = mox.read_grid(where / f"cli_{k}.b", times=True)
            want = mox.pick(grid.values, lon=grid.lon, lat=grid.lat, stations=[(lon, lat)],
                            registration=grid.registration)
            assert np.array_equal(got.hours[k:k + 1], want.time, equal_nan=True), (lon, lat, k)
            assert got.how[k] == want.how[0] and got.distance_km[k] == want.distance[0], (lon, lat, k)
    assert set(points.arrivals(171.2, 24.8).how) <= {"interpolated", "nearest"}
    assert set(points.arrivals(171.5, 25.0).how) == {"substitute"}


def test_a_station_on_land_starts_where_mox_s_moves_it(built):
    bathy, where = built
    points = forecast.ForecastPoints(where / "store")
    r = run("mox", bathy, "-E171.5/25", "-S", f"-T{where / 'moved.b'}")
    moved = (points.source_lon[ON_LAND], points.source_lat[ON_LAND])
    assert f"using {moved[0]:g}/{moved[1]:g} " in r.stderr  # where mox says it moved the epicentre
    assert moved != (171.5, 25.0) and points.moved_km[ON_LAND] > 0
    with pytest.warns(mox.MoxWarning, match="using 171/25"):
        assert mox.Bathymetry(bathy).travel_times((171.5, 25.0), substitute=True).epicentres[0] == moved
    # Hilo and Somewhere lie in open water: their fronts start where they are.
    assert (points.moved_km[0], points.moved_km[2]) == (0.0, 0.0)


def eta(*args):
    env = {"PYTHONPATH": str(BUILD / "python")}
    return subprocess.run([sys.executable, "-m", "mox.forecast", *map(str, args)], capture_output=True, text=True,
                          env=env)


def test_the_command_builds_and_queries(built, tmp_path):
    bathy, where = built
    (tmp_path / "st.txt").write_text(STATIONS)
    b = eta("build", bathy, tmp_path / "st.txt", "-o", tmp_path / "store")
    assert b.returncode == 0, b.stderr
    q = eta("query", tmp_path / "store", "170.3", "20:42S", "-O", "03/11/2011/05/46/24")
    assert q.returncode == 0, q.stderr
    got = forecast.ForecastPoints(where / "store").arrivals(170.3, -20.7, (3, 11, 2011, 5, 46, 24))
    assert q.stdout.splitlines() == [f"{n}\t{h:g}\t{u}" for n, h, u in zip(got.station, got.hours, got.utc)]
    assert all(u.startswith("2011-03-11 ") for u in got.utc)


@pytest.mark.parametrize("args, message", [
    (("query", "{store}", "abc", "10"), "Error decoding"),
    (("query", "{store}", "100", "-10"), "outside the grid"),
    (("query", "{store}", "170", "60"), "outside the grid"),
    (("query", "{store}", "170", "10", "-O", "13/45/2011"), "the origin time"),
    (("query", "{nowhere}", "170", "10"), "no forecast-point store"),
    (("build", "{bathy}", "{stations}", "-o", "{store}"), "exists; give a new store"),
    (("build", "{bathy}", "{outside}", "-o", "{new}"), "station Far (10/10)"),
])
def test_bad_queries_and_builds_end_with_a_message(built, tmp_path, args, message):
    bathy, where = built
    (tmp_path / "outside.txt").write_text("170 10 Near\n10 10 Far\n")
    names = {"store": where / "store", "nowhere": tmp_path, "bathy": bathy, "stations": where / "st.txt",
             "outside": tmp_path / "outside.txt", "new": tmp_path / "new"}
    r = eta(*[a.format(**names) for a in args])
    assert (r.returncode, r.stdout) == (2, "") and message in r.stderr, r.stderr
    assert r.stderr.startswith("mox_eta: ") and "Traceback" not in r.stderr


@pytest.mark.parametrize("lon, lat", [("x", 0), (float("nan"), 0), (0, float("inf")), (None, 0), ("170/10", "10")])
def test_epicentres_that_are_no_numbers_raise(built, lon, lat):
    _, where = built
    with pytest.raises(forecast.ForecastError, match="epicentre"):
        forecast.ForecastPoints(where / "store").arrivals(lon, lat)


def test_a_store_whose_build_stopped_is_refused(built, tmp_path):
    # A store is whole or refused: never read with grids missing.
    _, where = built
    root = zarr.open_group(str(tmp_path / "store"), mode="w")
    zarr.copy_all(zarr.open_group(str(where / "store"), mode="r"), root)
    root.attrs["complete"] = False
    with pytest.raises(forecast.ForecastError, match="not built to the end"):
        forecast.ForecastPoints(tmp_path / "store")
