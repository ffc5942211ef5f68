"""A bathymetry prepared once (mox.Bathymetry), from a file or from arrays:
every scenario run on it gives mox's file, one after the other and in
threads side by side, and its picks are mox_pick's."""

import threading

import pytest

from conftest import import_mox, node_coordinates, read_native, run, same_bits

mox = import_mox()

GRID = ["-R140/240/-40/40", "-I0.5"]

# id, mox's options, the keywords of Bathymetry.travel_times
SCENARIOS = [
    ("one epicentre", ["-E160/20"], dict(epicentres=(160, 20))),
    ("moved off land", ["-E150/-10", "-S/-200"], dict(epicentres=(150, -10), substitute=True, min_depth=-200)),
    ("coast-tight, not normalised, two threads", ["-E200/-10", "-C", "-B"],
     dict(epicentres=(200, -10), coast_tight=True, normalize=False, threads=2)),
]


def mox_times(bathy, tmp_path, options, name):
    out = tmp_path / f"{name}.b"
    r = run("mox", bathy, *options, f"-T{out}")
    assert r.returncode == 0, r.stderr
    return read_native(out)["values"]


@pytest.mark.parametrize("source", ["file", "arrays"])
def test_every_scenario_gives_the_file_of_mox(grids, tmp_path, source):
    bathy = grids("regional.b", *GRID)
    if source == "file":
        prepared = mox.Bathymetry(bathy)
    else:
        h = read_native(bathy)
        lon, lat = node_coordinates(h)
        prepared = mox.Bathymetry(h["values"], lon=lon, lat=lat)
    for k, (name, options, kwargs) in enumerate(SCENARIOS):
        with pytest.warns(mox.MoxWarning) if "substitute" in kwargs else _nothing():
            got = prepared.travel_times(**kwargs)
        assert same_bits(got.times, mox_times(bathy, tmp_path, options, f"s{k}")), name


def test_scenarios_in_threads_side_by_side_give_their_own_times(grids, tmp_path):
    bathy = grids("regional.b", *GRID)
    prepared = mox.Bathymetry(bathy)
    epicentres = [(185 + 5 * k, -5 + 5 * k) for k in range(6)]
    together = [None] * len(epicentres)

    def compute(k):
        together[k] = prepared.travel_times(epicentres[k])

    threads = [threading.Thread(target=compute, args=(k,)) for k in range(len(epicentres))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, (lon, lat) in enumerate(epicentres):
        assert same_bits(together[k].times, mox_times(bathy, tmp_path, [f"-E{lon}/{lat}"], f"t{k}")), (lon, lat)


def test_picks_are_those_of_mox_pick(grids, tmp_path):
    bathy = grids("regional.b", *GRID)
    out = tmp_path / "tt.b"
    assert run("mox", bathy, "-E160/20", f"-T{out}").returncode == 0
    stations = [(200.25, 21.5), (150.0, -10.0), (230.0, 30.0)]
    printed = run("mox_pick", f"-G{out}", "-D", stdin="".join(f"{x} {y}\n" for x, y in stations))
    assert printed.returncode == 0, printed.stderr
    p = mox.Bathymetry(bathy).pick(stations, (160, 20))
    ours = [f"{p.lon[k]:g}\t{p.lat[k]:g}\t{p.time[k]:g}\t{p.distance[k]:g}" for k in range(len(stations))]
    assert ours == printed.stdout.splitlines()


@pytest.mark.parametrize("call, error", [
    (lambda b: b.travel_times((10, 0)), 19),      # outside the grid
    (lambda b: b.travel_times((142, 38)), 20),  # on land without substitute
])
def test_failures_are_those_of_mox(grids, call, error):
    prepared = mox.Bathymetry(grids("regional.b", *GRID))
    with pytest.raises(mox.Error) as caught:
        call(prepared)
    assert caught.value.code == error


def test_a_region_is_loaded_once_and_kept(grids, tmp_path):
    bathy = grids("regional.b", *GRID)
    got = mox.Bathymetry(bathy, region=(150, 200, -20, 30)).travel_times((160, 20))
    assert same_bits(got.times, mox_times(bathy, tmp_path, ["-E160/20", "-R150/200/-20/30"], "r"))
    with pytest.raises(mox.Error) as caught:
        mox.Bathymetry(bathy, region=(100, 120, -20, 30))
    assert caught.value.code == 9


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False
