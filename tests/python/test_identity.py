"""The module gives the numbers of the programs: travel times bit for bit
equal to the grid that mox writes, picks equal to what mox_pick prints,
for the same grid and options."""

import warnings

import numpy as np
import pytest

from conftest import import_mox, node_coordinates, read_native, run, same_bits

mox = import_mox()

GRIDS = {
    "regional.b": ["-R140/240/-40/40", "-I0.5"],
    "pixel.b": ["-R140/240/-40/40", "-I0.5", "-P"],
    "global.b": ["-R0/360/-90/90", "-I1"],
    "global_pixel.b": ["-R0/360/-90/90", "-I1", "-P"],
    # An increment that is no binary fraction: the coordinates give it back exactly.
    "twelfth.b": ["-R140/170/0/30", "-I0.08333333333333333"],
    # Reefs one node wide, drawn corner to corner: what -C keeps the front from crossing.
    "reefs.b": ["-R140/240/-40/40", "-I0.5", "-T"],
}

EPICENTRES_FILE = "160 20\n170.5 -10\n200 5\n"

# id, grid, mox's options, the module's keywords
CASES = [
    ("regional", "regional.b", ["-E160/20"], dict(epicentres=(160, 20))),
    ("pixel", "pixel.b", ["-E160/20"], dict(epicentres=(160, 20), registration="pixel")),
    ("pixel-auto", "pixel.b", ["-E160/20"], dict(epicentres=(160, 20), registration="auto")),
    ("global", "global.b", ["-E160/20"], dict(epicentres=(160, 20))),
    ("global-pixel-west", "global_pixel.b", ["-E-20/-10"], dict(epicentres=(-20, -10), registration="pixel")),
    ("several", "regional.b", ["-e{epicentres}"], dict(epicentres=[(160, 20), (170.5, -10), (200, 5)])),
    ("substitute", "regional.b", ["-E145/-25", "-S10"], dict(epicentres=(145, -25), substitute=10)),
    ("substitute-depth", "regional.b", ["-E145/-25", "-S15/-500"],
     dict(epicentres=(145, -25), substitute=15, min_depth=-500)),
    ("substitute-pair", "regional.b", ["-E156.5/-35", "-S5/-500"], dict(epicentres=(156.5, -35), substitute=(5, -500))),
    ("region", "regional.b", ["-E160/20", "-R150.2/200/-20/30.3"],
     dict(epicentres=(160, 20), region=(150.2, 200, -20, 30.3))),
    ("region-across-seam", "global.b", ["-E340/-10", "-R300/420/-30/30"],
     dict(epicentres=(340, -10), region=(300, 420, -30, 30))),
    ("not-normalized", "regional.b", ["-E160/20", "-B"], dict(epicentres=(160, 20), normalize=False)),
    ("twelfth", "twelfth.b", ["-E155/15"], dict(epicentres=(155, 15))),
    ("reefs", "reefs.b", ["-E160/20"], dict(epicentres=(160, 20))),
    ("coast-tight", "reefs.b", ["-E160/20", "-C"], dict(epicentres=(160, 20), coast_tight=True)),
]

STATIONS = [(165, -5), (200, 10), (150.5, -2.4), (168.0, 26.3), (145, -25), (-160, 10), (239.9, 39.9),
            (100, 0), (140, -40), (340.2, -12.7), (20, 0), (160.01, 20.02)]


@pytest.fixture(params=CASES, ids=[c[0] for c in CASES])
def scenario(request, grids, tmp_path):
    """mox's grid for a case, and the module's result from the same depths."""
    _, grid_name, options, kwargs = request.param
    bathy = grids(grid_name, *GRIDS[grid_name])
    source = tmp_path / "epicentres.txt"
    source.write_text(EPICENTRES_FILE)
    out = tmp_path / "tt.b"
    r = run("mox", bathy, *[o.format(epicentres=source) for o in options], f"-T{out}")
    assert r.returncode == 0, r.stderr
    h = read_native(bathy)
    lon, lat = node_coordinates(h)
    with warnings.catch_warnings(record=True) as issued:
        warnings.simplefilter("always")
        result = mox.travel_times(h["values"].copy(), lon=lon, lat=lat, **kwargs)
    # What mox warns of on standard error, Python warns of, a line each.
    assert [str(w.message) for w in issued if w.category is mox.MoxWarning] == [
        line for line in r.stderr.splitlines() if line]
    # Each points at the line that called travel_times.
    assert all(w.filename == __file__ for w in issued)
    if result.unreached:
        assert f"mox: Warning: {result.unreached} Landlocked nodes not reached" in r.stderr
    return out, result, h, kwargs


def test_times_equal_mox_bit_for_bit(scenario):
    out, result, _, _ = scenario
    written = read_native(out)
    assert same_bits(result.times, written["values"])
    lon, lat = node_coordinates(written)
    assert np.array_equal(result.lon, lon) and np.array_equal(result.lat, lat)
    assert result.registration == ("pixel" if written["node_offset"] else "gridline")


def test_rows_from_the_south_give_the_same_times(scenario):
    out, result, h, kwargs = scenario
    lon, lat = node_coordinates(h)
    south_first = mox.travel_times(h["values"][::-1], lon=lon, lat=lat[::-1], **kwargs)
    assert same_bits(south_first.times[::-1], result.times)
    assert np.array_equal(south_first.lat[::-1], result.lat)


def test_picks_equal_mox_pick(scenario):
    out, result, _, _ = scenario
    text = "".join(f"{x} {y}\n" for x, y in STATIONS)
    printed = run("mox_pick", f"-G{out}", "-D", stdin=text)
    assert printed.returncode == 0, printed.stderr
    p = mox.pick(result, stations=STATIONS)
    ours = [f"{p.lon[k]:g}\t{p.lat[k]:g}\t{p.time[k]:g}\t{p.distance[k]:g}" for k in range(len(STATIONS))
            if p.inside[k]]
    assert ours == printed.stdout.splitlines()
    assert set(p.how[~p.inside]) <= {"outside"}


def test_written_grid_equals_mox_but_for_the_command(scenario, tmp_path):
    out, result, _, _ = scenario
    ours = tmp_path / "ours.b"
    mox.write_grid(ours, result)
    theirs, mine = read_native(out)["bytes"], read_native(ours)["bytes"]
    command = slice(412, 732)  # the header's command field
    assert len(theirs) == len(mine)
    assert theirs[:command.start] == mine[:command.start] and theirs[command.stop:] == mine[command.stop:]


def test_picks_of_an_array_equal_picks_of_the_result(scenario):
    _, result, _, _ = scenario
    a = mox.pick(result, stations=STATIONS)
    b = mox.pick(result.times, lon=result.lon, lat=result.lat, registration=result.registration, stations=STATIONS)
    for name in ("lon", "lat", "time", "distance"):
        assert np.array_equal(getattr(a, name), getattr(b, name), equal_nan=True)


@pytest.mark.parametrize("ending, flag", [(".i2", "-I"), (".nc", None)])
def test_other_formats_equal_mox(grids, tmp_path, ending, flag):
    if ending == ".nc" and not mox.NETCDF:
        pytest.skip("this build has no netCDF-C")
    bathy = grids("regional.b", *GRIDS["regional.b"])
    theirs, ours = tmp_path / f"tt{ending}", tmp_path / f"ours{ending}"
    r = run("mox", bathy, "-E160/20", *([flag] if flag else []), f"-T{theirs}")
    assert r.returncode == 0, r.stderr
    h = read_native(bathy)
    lon, lat = node_coordinates(h)
    mox.write_grid(ours, mox.travel_times(h["values"], lon=lon, lat=lat, epicentres=(160, 20)))
    a, b = mox.read_grid(theirs, times=True), mox.read_grid(ours, times=True)
    assert same_bits(a.values, b.values) and np.array_equal(a.lon, b.lon) and np.array_equal(a.lat, b.lat)
    assert a.remark == b.remark and a.z_units == b.z_units


def test_two_byte_bathymetry_read_as_mox_reads_it(grids, tmp_path):
    bathy = grids("regional.i2", *GRIDS["regional.b"], "-S")
    out = tmp_path / "tt.b"
    assert run("mox", bathy, "-E160/20", f"-T{out}").returncode == 0
    g = mox.read_grid(bathy)
    assert not g.times and g.values.dtype == np.float32
    t = mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(160, 20))
    assert same_bits(t.times, read_native(out)["values"])


def test_read_grid_reads_what_mox_reads(grids, tmp_path):
    bathy = grids("regional.b", *GRIDS["regional.b"])
    h = read_native(bathy)
    g = mox.read_grid(bathy)
    assert not g.times and g.registration == "gridline"
    assert same_bits(g.values, h["values"])
    part = mox.read_grid(bathy, region=(150.2, 200, -20, 30.3))
    assert (part.lon[0], part.lon[-1], part.lat[0], part.lat[-1]) == (150, 200, 30.5, -20)
    copy = tmp_path / "copy.b"
    mox.write_grid(copy, g)
    assert read_native(copy)["bytes"][892:] == h["bytes"][892:]


def test_results_from_the_south_pick_and_write_as_mox(scenario, tmp_path):
    """Holds: the rows' order changes no pick and no byte written (south-first rows are not flipped first)."""
    out, result, h, kwargs = scenario
    lon, lat = node_coordinates(h)
    south = mox.travel_times(h["values"][::-1], lon=lon, lat=lat[::-1], **kwargs)
    as_array = mox.pick(south.times, lon=south.lon, lat=south.lat, registration=south.registration, stations=STATIONS)
    for p in (mox.pick(south, stations=STATIONS), as_array):
        q = mox.pick(result, stations=STATIONS)
        for name in ("lon", "lat", "time", "distance"):
            assert np.array_equal(getattr(p, name), getattr(q, name), equal_nan=True)
    ours = tmp_path / "south.b"
    mox.write_grid(ours, south)
    theirs, mine = read_native(out)["bytes"], read_native(ours)["bytes"]
    assert theirs[:412] == mine[:412] and theirs[732:] == mine[732:]


def test_no_stations_give_empty_picks(grids):
    h = read_native(grids("regional.b", *GRIDS["regional.b"]))
    lon, lat = node_coordinates(h)
    t = mox.travel_times(h["values"], lon=lon, lat=lat, epicentres=(160, 20))
    for stations in ([], np.zeros((0, 2))):
        p = mox.pick(t, stations=stations)
        assert p.time.shape == p.how.shape == p.inside.shape == (0,)


# id, what mox wrote, what is written from its Grid (the command field aside)
REWRITTEN = [
    ("floats-as-floats", "tt.b", "tt.b"),
    ("floats-as-2-byte", "tt.b", "tt.i2"),
    ("2-byte-as-2-byte", "tt.i2", "tt.i2"),
]


@pytest.mark.parametrize("source, written", [c[1:] for c in REWRITTEN], ids=[c[0] for c in REWRITTEN])
def test_travel_times_read_and_written_again_are_mox_bytes(grids, tmp_path, source, written):
    """Holds: a Grid of travel times is written in the units that its name asks for, as mox and mox -I write them."""
    bathy = grids("regional.b", *GRIDS["regional.b"])
    for name, flags in (("tt.b", []), ("tt.i2", ["-I"])):
        assert run("mox", bathy, "-E160/20", *flags, f"-T{tmp_path / name}").returncode == 0
    copy = tmp_path / f"copy{written[2:]}"
    mox.write_grid(copy, mox.read_grid(tmp_path / source))
    mine, theirs = copy.read_bytes(), (tmp_path / written).read_bytes()
    command = slice(412, 732)
    assert len(mine) == len(theirs)
    assert mine[:command.start] == theirs[:command.start] and mine[command.stop:] == theirs[command.stop:]
    assert mox.read_grid(copy).times


# id, the grid, the type that the depths come in
MASKED = [("float32", "regional.b", np.float32), ("int16", "regional.i2", np.int16)]


@pytest.mark.parametrize("grid_name, dtype", [c[1:] for c in MASKED], ids=[c[0] for c in MASKED])
def test_masked_nodes_are_land_whatever_lies_beneath(grids, tmp_path, grid_name, dtype):
    """Holds: a masked node has no value, as mox reads a netCDF _FillValue, not the fill beneath the mask."""
    bathy = grids(grid_name, *GRIDS["regional.b"], *(["-S"] if grid_name.endswith(".i2") else []))
    out = tmp_path / "tt.b"
    assert run("mox", bathy, "-E160/20", f"-T{out}").returncode == 0
    g = mox.read_grid(bathy)
    land = ~(g.values < 0)
    # netCDF4 masks a variable's _FillValue; as a depth, -32767 would be deep sea.
    depth = np.ma.masked_array(np.where(land, -32767, g.values).astype(dtype), mask=land)
    t = mox.travel_times(depth, lon=g.lon, lat=g.lat, epicentres=(160, 20))
    assert same_bits(t.times, read_native(out)["values"])
