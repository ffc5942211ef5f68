"""Station tables: read_stations reads station files as mox_pick reads them
(and CSV with a header), pick on a table of stations gives a table with the
stations' names and positions as given, mox_pick's hours, and UTC arrival
times by mox_serve's clock-time rule."""

import datetime
import json
import subprocess
import urllib.request
import warnings

import numpy as np
import pytest

from conftest import BUILD, import_mox, run

mox = import_mox()

# Names with blanks, a west longitude on a grid of 140 to 240, a CRLF line,
# comments and a segment header, a station on no grid, one without a name.
STATION_TEXT = ("# tide gauges\r\n"
                "-155.06 19.73 Hilo\r\n"
                "> a segment\n"
                "190.5,-14.3, Pago Pago\n"
                "-170 -20 Tonga west\n"
                "160.5 10\n"
                "100 0 Sumatra, off the grid\n"
                "172.4 1.4 Tarawa\n")
RECORDS = [("Hilo", -155.06, 19.73), ("Pago Pago", 190.5, -14.3), ("Tonga west", -170.0, -20.0), ("", 160.5, 10.0),
           ("Sumatra, off the grid", 100.0, 0.0), ("Tarawa", 172.4, 1.4)]


@pytest.fixture(scope="module")
def scenario(grids, tmp_path_factory):
    """The bathymetry, its station file, mox's times from 160/20, the module's, and its grid."""
    where = tmp_path_factory.mktemp("stations")
    bathy = grids("regional.b", "-R140/240/-40/40", "-I0.5")
    stations = where / "stations.txt"
    stations.write_bytes(STATION_TEXT.encode())
    tt = where / "tt.b"
    assert run("mox", bathy, "-E160/20", f"-T{tt}").returncode == 0
    g = mox.read_grid(bathy)
    return bathy, stations, tt, mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(160, 20)), g


def as_records(rows):
    return [{"name": n, "lon": x, "lat": y} for n, x, y in rows]


@pytest.mark.parametrize("name, content", [
    ("stations.txt", STATION_TEXT),
    ("header.csv", "name,lon,lat\n" + "".join(f'"{n}",{x},{y}\n' for n, x, y in RECORDS)),
    # Columns in any order, more of them, CRLF, blanks in the header.
    ("columns.csv", "lat, id ,Name,lon\r\n" + "".join(f'{y},{k},"{n}",{x}\r\n' for k, (n, x, y) in enumerate(RECORDS))),
], ids=["mox_pick-text", "csv", "csv-columns"])
def test_station_files_read_with_names(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content.encode())
    assert mox.read_stations(path) == as_records(RECORDS)


def test_a_record_without_coordinates_is_skipped_as_mox_pick_skips_it(scenario, tmp_path):
    _, _, tt, _, _ = scenario
    path = tmp_path / "stations.txt"
    path.write_text("170 5 A\nHilo harbour\n171 6 B\n")
    with warnings.catch_warnings(record=True) as issued:
        warnings.simplefilter("always")
        stations = mox.read_stations(path)
    assert [s["name"] for s in stations] == ["A", "B"]
    r = run("mox_pick", path, f"-G{tt}")
    assert [str(w.message) for w in issued] == [line for line in r.stderr.splitlines() if line]
    with pytest.raises(mox.Error) as e:
        mox.read_stations(tmp_path / "missing.txt")
    assert e.value.code == run("mox_pick", tmp_path / "missing.txt", f"-G{tt}").returncode


def mox_pick_lines(stations, tt):
    """mox_pick -D's lines, one per station on the grid: (hours, km) as printed."""
    r = run("mox_pick", stations, f"-G{tt}", "-D")
    assert r.returncode == 0, r.stderr
    return [tuple(line.split("\t")[-2:]) for line in r.stdout.splitlines()]


@pytest.mark.parametrize("kind", ["records", "read_stations", "dataframe"])
def test_a_table_of_stations_keeps_names_and_longitudes_as_given(scenario, kind):
    # Holds: a station's longitude comes back in its own convention, not the grid's.
    _, stations, tt, times, _ = scenario
    table = {"records": lambda: as_records(RECORDS), "read_stations": lambda: mox.read_stations(stations),
             "dataframe": lambda: pytest.importorskip("pandas").DataFrame(as_records(RECORDS))}[kind]()
    got = mox.pick(times, stations=table, distance=True)
    rows = got.to_dict("records") if kind == "dataframe" else got
    assert [(r["name"], r["lon"], r["lat"]) for r in rows] == RECORDS
    assert "clock_time_utc" not in rows[0]
    # The hours and km that mox_pick prints for the same file; the station
    # off the grid, which it skips, without a time.
    on_grid = [r for r in rows if r["name"] != "Sumatra, off the grid"]
    assert [("%lg" % r["hours"], "%lg" % r["distance_km"]) for r in on_grid] == mox_pick_lines(stations, tt)
    assert np.isnan(rows[4]["hours"])


def test_picks_to_dataframe(scenario):
    pandas = pytest.importorskip("pandas", reason="pandas is not installed (Debian: python3-pandas)")
    _, _, _, times, _ = scenario
    picks = mox.pick(times, stations=[(-155.06, 19.73), (172.4, 1.4)], origin_time="2011-03-11 05:46:24")
    df = picks.to_dataframe()
    assert list(df.columns) == ["lon", "lat", "hours", "clock_time_utc"]
    assert list(df["lon"]) == [-155.06, 172.4] and list(df["hours"]) == list(picks.time)
    assert pandas.api.types.is_datetime64_any_dtype(df["clock_time_utc"])
    assert list(picks.to_dataframe(distance=True)["distance_km"]) == list(picks.distance)


# id, the origin time as Python is given it, as mox_serve is (-O)
ORIGINS = [
    ("mox-text-across-the-year", "12/31/2011/22/46/24.5", "12/31/2011/22/46/24.5"),
    ("datetime-leap-day", datetime.datetime(2012, 2, 28, 23, 30, 59), "02/28/2012/23/30/59"),
    ("iso-with-zone", "2011-03-11T14:46:24+09:00", "03/11/2011/05/46/24"),
    ("datetime64", np.datetime64("2011-03-11T05:46:24"), "03/11/2011/05/46/24"),
]


@pytest.fixture(scope="module")
def serve(scenario):
    """mox_serve on the scenario's bathymetry and stations."""
    bathy, stations, _, _, _ = scenario
    serve = BUILD / "serve" / "mox_serve"
    if not serve.exists():
        pytest.skip(f"{serve} is not built (cpp-httplib, nlohmann-json or zlib missing)")
    process = subprocess.Popen([str(serve), str(bathy), "-s", str(stations), "-p", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    assert "http://" in line, line
    yield line.split()[-1].rstrip("/")
    process.terminate()
    process.wait(timeout=30)


@pytest.mark.parametrize("case", ORIGINS, ids=[c[0] for c in ORIGINS])
def test_clock_times_are_mox_serves(scenario, serve, case):
    _, stations, _, times, g = scenario
    _, origin, origin_text = case
    body = json.dumps({"epicentres": [[160, 20]], "origin_time": origin_text}).encode()
    request = urllib.request.Request(serve + "/api/travel-times", data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as r:
        answer = json.load(r)
    served = {a["station"]: a for a in answer["arrivals"]}
    # The origin with travel_times, carried to pick; and given to pick alone.
    g_times = mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(160, 20), origin_time=origin)
    for picked in (mox.pick(g_times, stations=mox.read_stations(stations)),
                   mox.pick(times, stations=mox.read_stations(stations), origin_time=origin)):
        rows = {r["name"]: r for r in picked if not np.isnan(r["hours"])}
        assert sorted(rows) == sorted(served)
        for name, a in served.items():
            assert rows[name]["hours"] == a["hours"], name
            assert str(rows[name]["clock_time_utc"]).replace("T", " ") == a["clock_time"], name
    # mox_serve shows the origin rounded to the second, as its clock times.
    served_origin = np.datetime64(answer["origin_time"].replace(" ", "T"))
    assert abs(g_times.origin_time - served_origin) <= np.timedelta64(500, "ms")


@pytest.mark.parametrize("origin", ["03/11/2011/05/46/24.5", datetime.datetime(2011, 3, 11, 5, 46, 24, 500000)],
                         ids=["mox-text", "datetime"])
def test_the_written_grid_records_the_origin_time_as_mox_does(scenario, tmp_path, origin):
    # Holds: a result with an origin time is written as mox -O writes it, origin in the remark.
    bathy, _, _, _, g = scenario
    theirs, ours = tmp_path / "theirs.b", tmp_path / "ours.b"
    assert run("mox", bathy, "-E160/20", "-O03/11/2011/05/46/24.5", f"-T{theirs}").returncode == 0
    result = mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(160, 20), origin_time=origin)
    for written in (result, result.to_xarray()):
        mox.write_grid(ours, written)
        a, b = theirs.read_bytes(), ours.read_bytes()
        command = slice(412, 732)  # the header's command field
        assert len(a) == len(b) and a[:command.start] == b[:command.start] and a[command.stop:] == b[command.stop:]
