"""Threads: two scenarios in two threads give what they give one after the
other (the core shares no state and the module releases the GIL while it
works; their speed together is measured in bench/run_python_bench.sh), and
one scenario on two threads, threads=2 as mox -x2, gives the times of one
thread and of mox bit for bit."""

import threading

import numpy as np
import pytest

from conftest import import_mox, node_coordinates, read_native, run, same_bits

mox = import_mox()

# The grids of test_identity.py, made with the same arguments.
GRIDS = {
    "regional.b": ["-R140/240/-40/40", "-I0.5"],
    "global.b": ["-R0/360/-90/90", "-I1"],
    "reefs.b": ["-R140/240/-40/40", "-I0.5", "-T"],
}


def test_two_threads_give_the_sequential_results(grids):
    h = read_native(grids("global.b", *GRIDS["global.b"]))
    lon, lat = node_coordinates(h)
    scenarios = [dict(epicentres=(160, 20)), dict(epicentres=[(170.5, -10), (200, 5)], region=(100, 300, -60, 60))]
    one_after_other = [mox.travel_times(h["values"], lon=lon, lat=lat, **s) for s in scenarios]
    together = [None, None]

    def run(k):
        together[k] = mox.travel_times(h["values"], lon=lon, lat=lat, **scenarios[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(one_after_other, together):
        assert same_bits(a.times, b.times) and a.epicentres == b.epicentres and a.rate == b.rate


# id, grid, mox's options, the module's keywords
CASES = [
    ("regional", "regional.b", ["-E160/20"], dict(epicentres=(160, 20))),
    ("across-the-seam", "global.b", ["-E340/-10", "-R300/420/-30/30"],
     dict(epicentres=(340, -10), region=(300, 420, -30, 30))),
    ("whole-globe", "global.b", ["-E160/20"], dict(epicentres=(160, 20))),
    ("coast-tight", "reefs.b", ["-E160/20", "-C", "-B"], dict(epicentres=(160, 20), coast_tight=True,
                                                              normalize=False)),
]


@pytest.mark.parametrize("grid_name, options, kwargs", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_two_threads_give_the_times_of_one_and_of_mox(grids, tmp_path, grid_name, options, kwargs):
    bathy = grids(grid_name, *GRIDS[grid_name])
    h = read_native(bathy)
    lon, lat = node_coordinates(h)
    one, two = (mox.travel_times(h["values"], lon=lon, lat=lat, threads=n, **kwargs) for n in (1, np.int64(2)))
    assert same_bits(one.times, two.times) and one.epicentres == two.epicentres and one.rate == two.rate
    out = tmp_path / "tt.b"
    r = run("mox", bathy, *options, "-x2", f"-T{out}")
    assert r.returncode == 0, r.stderr
    assert same_bits(two.times, read_native(out)["values"])


@pytest.mark.parametrize("threads", [0, 3, -1, 2.0, "2", True, None])
def test_threads_other_than_one_or_two_raise(grids, threads):
    h = read_native(grids("regional.b", *GRIDS["regional.b"]))
    lon, lat = node_coordinates(h)
    with pytest.raises(ValueError, match=f"threads must be 1 or 2 \\(as mox -x1 or -x2\\), not {threads!r}"):
        mox.travel_times(h["values"], lon=lon, lat=lat, epicentres=(160, 20), threads=threads)


# The layouts (mox -M) give the same bytes as each other and as mox, with
# arrays and with a bathymetry prepared once.
@pytest.mark.parametrize("grid_name, options, kwargs", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_compact_and_ordinary_layouts_give_the_times_of_mox(grids, tmp_path, grid_name, options, kwargs):
    bathy = grids(grid_name, *GRIDS[grid_name])
    h = read_native(bathy)
    lon, lat = node_coordinates(h)
    out = tmp_path / "tt.b"
    r = run("mox", bathy, *options, "-Mc", f"-T{out}")
    assert r.returncode == 0, r.stderr
    expected = read_native(out)["values"]
    for layout in ("compact", "ordinary", "auto"):
        got = mox.travel_times(h["values"], lon=lon, lat=lat, layout=layout, **kwargs)
        assert same_bits(got.times, expected), layout
    if "region" not in kwargs:
        prepared = mox.Bathymetry(h["values"], lon=lon, lat=lat)
        assert same_bits(prepared.travel_times(layout="compact", threads=2, **kwargs).times, expected)


@pytest.mark.parametrize("layout", ["big", "", "Compact", None])
def test_other_layouts_raise(grids, layout):
    h = read_native(grids("regional.b", *GRIDS["regional.b"]))
    lon, lat = node_coordinates(h)
    with pytest.raises(ValueError, match="layout must be \"auto\", \"compact\" or \"ordinary\""):
        mox.travel_times(h["values"], lon=lon, lat=lat, epicentres=(160, 20), layout=layout)
