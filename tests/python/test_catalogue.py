"""Catalogues on a real local dask cluster of worker processes: the store
holds what separate runs of mox and mox_pick give, bit for bit; a run that
loses a worker or is interrupted and resumed ends with the same store; a bad
scenario is reported with its id and mox's message while the others
complete."""

import os
import signal

import numpy as np
import pytest

from conftest import BUILD, import_mox, read_native, run

mox = import_mox()
distributed = pytest.importorskip("distributed", reason="dask.distributed is not installed (python3-distributed)")
zarr = pytest.importorskip("zarr", reason="zarr is not installed (python3-zarr)")
from mox import catalogue  # noqa: E402

GRID = ["-R140/240/-40/40", "-I0.5"]
STATIONS = "200.25 21.5 Hilo\n150 -10 Cairns\n230,30,Somewhere\r\n> a comment\n"


def catalogue_text(n=20):
    rows = ["# id lon lat origin"]
    for k in range(n):
        origin = f" 03/{1 + k % 28:02d}/2011/{k % 24:02d}/46/24" if k % 2 else ""
        rows.append(f"s{k:02d} {170 + 2 * k} {-30 + 2.5 * k}{origin}")
    return "\n".join(rows) + "\n"


@pytest.fixture
def files(grids, tmp_path, monkeypatch):
    # The workers are processes of their own: they find the module as this one does.
    monkeypatch.setenv("PYTHONPATH", str(BUILD / "python") + os.pathsep + os.environ.get("PYTHONPATH", ""))
    (tmp_path / "cat.txt").write_text(catalogue_text())
    (tmp_path / "st.txt").write_text(STATIONS)
    return grids("regional.b", *GRID), tmp_path / "cat.txt", tmp_path / "st.txt"


def store_arrays(path):
    root = zarr.open_group(str(path), mode="r")
    return {name: root[name][:] for name in ("times", "arrival_hours", "arrival_utc", "status", "message")}


def same_store(a, b):
    return all(np.array_equal(a[k], b[k], equal_nan=a[k].dtype.kind == "f") for k in a)


def test_a_catalogue_equals_separate_runs_of_mox_and_mox_pick(files, tmp_path):
    bathy, cat, stations = files
    r = catalogue.run_catalogue(cat, bathy, tmp_path / "store", stations=stations, workers=2, progress=lambda d, t: 0)
    assert (r.done, r.failed) == (20, [])
    got = store_arrays(tmp_path / "store")
    scenarios = catalogue.read_catalogue(cat)
    names, _, _ = catalogue.read_stations(stations)
    prepared = mox.Bathymetry(bathy)
    for k, s in enumerate(scenarios):
        lon, lat = s.epicentres[0]
        units, floats = tmp_path / f"{s.id}.i2", tmp_path / f"{s.id}.b"
        for out, extra in ((units, ["-I"]), (floats, [])):
            assert run("mox", bathy, f"-E{lon}/{lat}", f"-T{out}", *extra).returncode == 0
        data = units.read_bytes()
        nx, ny = np.frombuffer(data, "<i4", 2)
        assert np.array_equal(got["times"][k], np.frombuffer(data, "<i2", nx * ny, 892).reshape(ny, nx)), s.id
        printed = run("mox_pick", f"-G{floats}", stdin=STATIONS).stdout.splitlines()
        assert [f"{h:g}" for h in got["arrival_hours"][k]] == [line.split("\t")[-1] for line in printed], s.id
        p = mox.pick(prepared.travel_times((lon, lat), origin_time=s.origin_text or None),
                     stations=np.column_stack(catalogue.read_stations(stations)[1:]))
        expected = ["" if c is None or np.isnat(c) else str(c).replace("T", " ")
                    for c in (p.clock_time if p.clock_time is not None else [None] * len(names))]
        assert list(got["arrival_utc"][k]) == expected, s.id
    # xarray reads the store with the times as hours.
    xr = pytest.importorskip("xarray")
    ds = xr.open_zarr(str(tmp_path / "store"), consolidated=False, decode_timedelta=False)
    floats = read_native(tmp_path / f"{scenarios[3].id}.b")["values"]
    decoded = ds["times"].isel(scenario=3).values
    assert np.nanmax(np.abs(decoded - floats)) <= 0.5 / 360 + 1e-6
    # The table holds a row per scenario and station.
    lines = (tmp_path / "store" / "arrivals.csv").read_text().splitlines()
    assert lines[0] == "scenario,station,lon,lat,hours,utc" and len(lines) == 1 + 20 * len(names)


def test_a_lost_worker_and_an_interrupted_run_end_with_the_same_store(files, tmp_path):
    bathy, cat, stations = files
    catalogue.run_catalogue(cat, bathy, tmp_path / "whole", stations=stations, workers=2, progress=lambda d, t: 0)
    whole = store_arrays(tmp_path / "whole")

    # Interrupted after a few scenarios, as Ctrl-C would, then run again.
    def interrupt(done, total):
        if done == 5:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        catalogue.run_catalogue(cat, bathy, tmp_path / "resumed", stations=stations, workers=2, progress=interrupt)
    again = catalogue.run_catalogue(cat, bathy, tmp_path / "resumed", stations=stations, workers=2,
                                    progress=lambda d, t: 0)
    assert again.resumed >= 5 and again.resumed + again.done == 20
    assert same_store(store_arrays(tmp_path / "resumed"), whole)

    # A worker killed mid-run: its tasks run again elsewhere.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    try:
        pids = list(client.run(os.getpid).values())

        def kill(done, total):
            if done == 3:
                os.kill(pids[0], signal.SIGKILL)

        r = catalogue.run_catalogue(cat, bathy, tmp_path / "killed", stations=stations, scheduler=cluster.scheduler_address,
                                    progress=kill)
        assert r.done + r.resumed == 20 and r.failed == []
    finally:
        client.close()
        cluster.close()
    assert same_store(store_arrays(tmp_path / "killed"), whole)


def test_a_bad_scenario_is_reported_and_the_others_complete(files, tmp_path):
    bathy, _, stations = files
    (tmp_path / "bad.txt").write_text("ok 160 20\nland 142 38\nfar 10 0\nok2 200 -10\n")
    r = catalogue.run_catalogue(tmp_path / "bad.txt", bathy, tmp_path / "store", stations=stations, workers=1,
                                progress=lambda d, t: 0)
    assert r.done == 2
    assert sorted((i, c, m.strip()) for i, c, m in r.failed) == [
        ("far", 19, "mox: Epicenter outside map area!"), ("land", 20, "mox: Error: Epicenter on land - exiting")]
    got = store_arrays(tmp_path / "store")
    assert list(got["status"]) == [0, 20, 19, 0]


@pytest.mark.parametrize("text, line, why", [
    ("a 160 20\na 170 20\n", 2, "given twice"),
    ("a 160\n", 1, "ID LON LAT"),
    ("../x 160 20\n", 1, "not a plain name"),
    ("a 160 20 13/01/2011/00/00\n", 1, "mox:"),
    ("a 1x0 abc\n", 1, "mox:"),
])
def test_catalogue_rows_that_cannot_be_read_name_their_line(tmp_path, text, line, why):
    (tmp_path / "c.txt").write_text(text)
    with pytest.raises(catalogue.CatalogueError) as caught:
        catalogue.read_catalogue(tmp_path / "c.txt")
    assert caught.value.line == line and why in str(caught.value)


def test_the_command_line_runs_a_catalogue_and_resumes(files, tmp_path):
    bathy, cat, stations = files
    args = [str(cat), str(bathy), "-o", str(tmp_path / "store"), "-s", str(stations), "--workers", "2"]
    assert catalogue.main(args) == 0
    assert catalogue.main(args) == 0  # all held already: nothing computed again
    (tmp_path / "other.txt").write_text("z 160 20\n")
    assert catalogue.main([str(tmp_path / "other.txt"), *args[1:]]) == 2  # another catalogue's store


@pytest.mark.parametrize("origin, hours, expected", [
    ((3, 11, 2011, 5, 46, 24.0), 1.5, "2011-03-11 07:16:24"),
    ((12, 31, 2011, 23, 30, 0.0), 1.0, "2012-01-01 00:30:00"),
    ((2, 31, 2012, 0, 0, 0.0), 0.0, "2012-03-02 00:00:00"),  # past the month's end, as mox_serve counts
    ((3, 11, 0, 5, 46, 0.0), 0.25, "0000-03-11 06:01:00"),
    ((3, 11, 12000, 5, 46, 0.0), 24.0, "12000-03-12 05:46:00"),
])
def test_clock_times_of_any_year_mox_takes(origin, hours, expected):
    # Holds: a year outside datetime's range (mox -O takes it) is counted, not a failure that stops the catalogue.
    assert catalogue.clock_time(origin, hours) == expected
    text = "{}/{}/{}/{}/{}/{}".format(*origin)
    picks = mox.pick(mox.travel_times(np.full((3, 3), -4000.0), lon=[0, 1, 2], lat=[0, 1, 2], epicentres=(1, 1),
                                      origin_time=text), stations=[(1, 1)])
    assert str(picks.clock_time[0]).replace("T", " ") == catalogue.clock_time(origin, 0.0)


def test_the_command_line_reads_a_region_as_mox_does(files, tmp_path):
    bathy, cat, stations = files
    (tmp_path / "one.txt").write_text("a 160 20\n")
    args = [str(tmp_path / "one.txt"), str(bathy), "-s", str(stations), "--workers", "1"]
    assert catalogue.main([*args, "-o", str(tmp_path / "r"), "-R", "150/200/20S/30"]) == 0
    assert catalogue.main([*args, "-o", str(tmp_path / "bad"), "-R", "150/200"]) == 9
    assert catalogue.main([*args, "-o", str(tmp_path / "outside"), "-R", "100/120/-20/30"]) == 9
