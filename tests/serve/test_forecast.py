"""GET /api/eta of a server started with --forecast: the arrivals that
mox.forecast gives for the same store, bit for bit; queries that are no
numbers or lie outside the grid get 400 or 422 with a message; a store built
for another grid or other stations keeps the server from starting."""

import subprocess
import sys

import numpy as np
import pytest

from conftest import BUILD, STATIONS, Server, program

sys.path.insert(0, str(BUILD / "python"))
forecast = pytest.importorskip("mox.forecast", reason="the Python module or zarr is missing")
pytest.importorskip("zarr", reason="zarr is not installed (python3-zarr)")


@pytest.fixture(scope="module")
def store(grids, tmp_path_factory):
    path = tmp_path_factory.mktemp("forecast") / "store"
    forecast.build_points(grids["ocean"], STATIONS, path)
    return path


@pytest.fixture(scope="module")
def eta_server(grids, store):
    s = Server(grids["ocean"], "-s", STATIONS, "--forecast", store)
    yield s
    assert s.alive(), "the server ended during the tests"
    assert s.stop() == 0


@pytest.mark.parametrize("lon, lat", [(170.3, -20.7), (-165.25, 10.1), (168.0, 26.3), (200, 10)])
def test_the_endpoint_answers_what_the_python_query_answers(eta_server, store, lon, lat):
    status, body, _ = eta_server.request(f"/api/eta?lon={lon}&lat={lat}&origin=03/11/2011/05/46/24")
    assert status == 200 and body["estimate"] is True
    want = forecast.ForecastPoints(store).arrivals(lon, lat, "03/11/2011/05/46/24")
    got = [np.nan if a["hours"] is None else a["hours"] for a in body["arrivals"]]
    assert np.array_equal(got, want.hours, equal_nan=True)
    assert [a["station"] for a in body["arrivals"]] == list(want.station)
    assert [a["clock_time"] or "" for a in body["arrivals"]] == want.utc
    assert body["origin_time"] == "2011-03-11 05:46:24"
    _, info, _ = eta_server.request("/api/info")
    assert info["forecast_points"] == len(want.station)


@pytest.mark.parametrize("query, status, message", [
    ("lon=abc&lat=10", 400, "numbers"),
    ("lon=170", 400, "numbers"),
    ("lon=nan&lat=10", 400, "numbers"),
    ("lon=1e999&lat=10", 400, "numbers"),
    ("lon=170%2F10&lat=10", 400, "numbers"),
    ("lon=170&lat=60", 422, "outside the grid"),
    ("lon=100&lat=0", 422, "outside the grid"),
    ("lon=170&lat=10&origin=../etc", 400, "origin"),
    ("lon=170&lat=10&origin=13/45/2011/00/00", 400, "-O"),
])
def test_bad_queries_get_a_defined_error(eta_server, query, status, message):
    got, body, _ = eta_server.request(f"/api/eta?{query}")
    assert got == status and message in body["error"], body


def test_without_a_store_the_endpoint_says_so(server):
    status, body, _ = server.request("/api/eta?lon=170&lat=10")
    assert status == 404 and "--forecast" in body["error"]


def test_another_sites_host_is_refused(eta_server):
    # Hold the server's rule: a name that is not its own may be a hostile page's.
    status, _, _ = eta_server.request("/api/eta?lon=170&lat=10", headers={"Host": "evil.example"})
    assert status == 403


@pytest.mark.parametrize("grid, stations, message", [
    ("globe", STATIONS, "not a grid of the whole bathymetry"),
    ("ocean", None, "other stations"),
])
def test_a_store_for_another_grid_or_stations_is_refused(grids, store, tmp_path, grid, stations, message):
    other = tmp_path / "other.txt"
    other.write_text("165 -5 buoy_equator\n")
    r = subprocess.run([str(program("mox_serve")), str(grids[grid]), "-p", "0", "-s", str(stations or other),
                        "--forecast", str(store)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 1 and message in r.stderr and r.stdout == "", r.stderr
