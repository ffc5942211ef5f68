"""Where a value crosses from one tool or convention to another: each case
once printed a plausible number (or nothing) and succeeded. The command line
and the module side by side where both apply; GMT's grdtrack is the
reference of the sampler where GMT is installed."""

import os
import re
import select
import shutil
import subprocess

import numpy as np
import pytest

from conftest import BUILD, ROOT, import_mox, read_native, run, same_bits

mox = import_mox()


def parse_picks(stdout: str):
    """mox_pick's lines as lists of fields."""
    return [line.split("\t") for line in stdout.splitlines()]


@pytest.fixture(scope="module")
def xr():
    return pytest.importorskip("xarray", reason="xarray is not installed (Debian: python3-xarray)")


# --- Python's default registration ------------------------------------------

@pytest.mark.skipif(not mox.NETCDF, reason="this build has no netCDF-C")
def test_a_gebco_layout_dataarray_wraps_as_mox_reads_the_file(xr, tmp_path):
    # Holds: the module's default registration is mox's rule for netCDF coordinates.
    # GEBCO's layout: cell centres from -179 to 179, no node_offset; an island
    # east of the seam, an epicentre west of it.
    lon = np.arange(-179.0, 180.0, 2.0)
    lat = np.arange(-89.0, 90.0, 2.0)
    depth = np.full((lat.size, lon.size), -4000.0, dtype=np.float32)
    depth[40:50, 5:10] = 100.0
    path = tmp_path / "gebco2.nc"
    xr.Dataset({"elevation": (("lat", "lon"), depth)}, coords={"lon": lon, "lat": lat}).to_netcdf(path)
    out = tmp_path / "tt.b"
    r = run("mox", path, "-E179/1", f"-T{out}")
    assert r.returncode == 0, r.stderr
    cli = read_native(out)["values"]
    with xr.open_dataset(path) as ds:
        by_default = mox.travel_times(ds["elevation"], epicentres=(179, 1))
        as_nodes = mox.travel_times(ds["elevation"], epicentres=(179, 1), registration="gridline")
    assert by_default.attrs["node_offset"] == 1
    assert same_bits(by_default.values[::-1], cli)
    # The wrong answer of old: without the wrap the front goes the long way round to -179.
    assert as_nodes.sel(lon=-179, lat=1).item() > 10 * by_default.sel(lon=-179, lat=1).item()


# --- Hours that xarray decoded as durations -----------------------------------

@pytest.mark.skipif(not mox.NETCDF, reason="this build has no netCDF-C")
@pytest.mark.filterwarnings("ignore:invalid value encountered in cast:RuntimeWarning")  # xarray decoding NaN hours
def test_hours_decoded_as_durations_are_picked_as_hours(xr, grids, tmp_path):
    # Holds: functions that take times read timedelta64 as durations, never its raw integers.
    bathy = grids("regional.b", "-R140/240/-40/40", "-I0.5")
    nc = tmp_path / "tt.nc"
    assert run("mox", bathy, "-E160/20", f"-T{nc}").returncode == 0
    stations = [(165.3, -5.2), (200.1, 10.4)]
    printed = parse_picks(run("mox_pick", f"-G{nc}", stdin="165.3 -5.2\n200.1 10.4\n").stdout)
    with xr.open_dataset(nc, decode_timedelta=True) as ds:
        durations = ds["z"]
        assert durations.dtype.kind == "m"
        p = mox.pick(durations, stations=stations)
        assert [f"{v:g}" for v in p.time] == [row[2] for row in printed]
        masked = np.ma.masked_array(durations.values, mask=np.zeros(durations.shape, bool))
        on_arrays = mox.pick(masked, lon=ds["lon"].values, lat=ds["lat"].values, stations=stations)
        assert [f"{v:g}" for v in on_arrays.time] == [row[2] for row in printed]
        # NaT, where xarray leaves no value, is no time.
        assert np.isnan(mox.pick(durations.where(durations < np.timedelta64(0, "h")), stations=stations).time).all()
        with pytest.raises(TypeError, match="durations"):
            mox.travel_times(durations, epicentres=(160, 20))
    with xr.open_dataset(nc, decode_timedelta=False) as ds:
        assert same_bits(p.time.astype(np.float32), mox.pick(ds["z"], stations=stations).time.astype(np.float32))


# --- -S with a depth and no radius --------------------------------------------

@pytest.fixture(scope="module")
def shelf(tmp_path_factory):
    """A 10 m shelf round the epicentre's node, deep water 3 nodes away."""
    lon, lat = np.arange(0.0, 20.01, 0.25), np.arange(10.0, -10.01, -0.25)
    depth = np.full((lat.size, lon.size), -4000.0, dtype=np.float32)
    depth[38:43, 38:43] = -10.0
    path = tmp_path_factory.mktemp("shelf") / "shelf.b"
    mox.write_grid(path, depth, lon=lon, lat=lat, registration="gridline")
    return path


@pytest.mark.parametrize("cli, same_as, python", [
    # Holds: an empty radius with a depth is the default radius with that depth.
    ("-S/-100", "-S5/-100", dict(substitute=True, min_depth=-100.0)),
    ("-S/", "-S", dict(substitute=True)),
])
def test_substitute_with_a_depth_alone(shelf, tmp_path, cli, same_as, python):
    outs = {}
    for opt in (cli, same_as, "-S"):
        outs[opt] = tmp_path / f"tt{len(outs)}.b"
        r = run("mox", shelf, "-E10/0", opt, f"-T{outs[opt]}")
        assert r.returncode == 0, r.stderr
    assert same_bits(read_native(outs[cli])["values"], read_native(outs[same_as])["values"])
    g = mox.read_grid(shelf)
    t = mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(10, 0), **python)
    assert same_bits(t.times, read_native(outs[cli])["values"])
    if cli == "-S/-100":
        assert read_native(outs[cli])["values"][40, 40] != read_native(outs["-S"])["values"][40, 40]


# --- The sampler at the seam and beyond the outermost row ---------------------

@pytest.fixture(scope="module")
def flat_globes(tmp_path_factory):
    """Travel times from (100, 0) over a flat 4000 m ocean round the globe at
    1 degree, cell-registered (360 x 180) and gridline (361 x 181), native
    and netCDF."""
    where = tmp_path_factory.mktemp("globes")
    made = {}
    for reg, off in (("pixel", 0.5), ("gridline", 0.0)):
        lon = np.arange(off, 360.0 + 1e-9 - off, 1.0)
        lat = np.arange(90.0 - off, -90.0 - 1e-9 + off, -1.0)
        bathy = where / f"flat_{reg}.b"
        mox.write_grid(bathy, np.full((lat.size, lon.size), -4000.0, np.float32), lon=lon, lat=lat,
                       registration=reg)
        for ext in ("b", "nc") if mox.NETCDF else ("b",):
            out = where / f"tt_{reg}.{ext}"
            r = run("mox", bathy, "-E100/0", f"-T{out}")
            assert r.returncode == 0, r.stderr
            made[reg, ext] = out
    return made


SEAM_AND_POLES = {
    # Points that lie among four nodes, on both sides of the seam and near both poles.
    "pixel": [(0.2, 30), (359.8, 30), (-0.2, -30), (0.3, 89.4), (359.7, -89.4), (0.5, 30.5)],
    "gridline": [(0.2, 30), (359.8, -30), (-0.3, 60), (0.5, 89.9), (359.5, -89.9)],
}
# Poleward of the outermost row of a cell grid (and on it): the nodes round
# such a point are those of that row, on this side of the pole and half a
# turn away.
NORTH_OF_THE_ROW = [(0, 89.9), (1, 89.9), (0.2, 89.95), (180.3, 89.95), (359.9, 89.9), (0.5, 89.5)]
SOUTH_OF_THE_ROW = [(0, -89.9), (1, -89.9), (359.9, -89.95), (0.5, -89.5)]


def pick_cli(grid, points):
    r = run("mox_pick", f"-G{grid}", stdin="".join(f"{x} {y}\n" for x, y in points))
    assert r.returncode == 0, r.stderr
    return [float(row[2]) for row in parse_picks(r.stdout)]


def gmt(where, *args, stdin=None):
    r = subprocess.run(["gmt", *map(str, args)], capture_output=True, text=True, input=stdin, cwd=where)
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.mark.parametrize("reg", ["pixel", "gridline"])
def test_the_sampler_at_the_seam_agrees_with_grdtrack(flat_globes, tmp_path, reg):
    # Holds: the four nodes round a point across the seam are the nodes that surround it.
    if not shutil.which("gmt"):
        pytest.skip("GMT is not installed (Debian: gmt)")
    points = SEAM_AND_POLES[reg]
    ours = pick_cli(flat_globes[reg, "b"], points)
    # The reference: grdtrack on the same grid turned half a turn, whose seam
    # then lies at 180 degrees, so that these points lie within its nodes
    # (GMT 6.4 takes the neighbours across the seam of a cell grid one row
    # off).
    turned = tmp_path / "turned.nc"
    gmt(tmp_path, "grdconvert", f"{flat_globes[reg, 'b']}=bf", f"-G{turned}")
    gmt(tmp_path, "grdedit", turned, "-fg", "-S", "-R-180/180/-90/90")
    rows = gmt(tmp_path, "grdtrack", f"-G{turned}", "-fg", "-nl", stdin="".join(f"{x} {y}\n" for x, y in points))
    reference = [float(line.split()[2]) for line in rows.splitlines()]
    # mox_pick prints six significant digits.
    assert np.allclose(ours, reference, rtol=5e-6, atol=0), list(zip(points, ours, reference))
    p = mox.pick(mox.read_grid(flat_globes[reg, "b"]).to_xarray(), stations=points)
    assert [f"{v:g}" for v in p.time] == [f"{v:g}" for v in ours]


def test_beyond_the_outermost_row_the_field_stays_smooth(flat_globes):
    # Holds: poleward of a cell grid's last row the value comes from across the pole, not from 0 at a corner.
    grid = flat_globes["pixel", "b"]
    for points in (NORTH_OF_THE_ROW, SOUTH_OF_THE_ROW):
        times = pick_cli(grid, points)
        # Within 0.5 degree of a pole, about 90 degrees from the epicentre:
        # no farther apart than the width of the outermost row allows.
        assert max(times) - min(times) < 0.06, list(zip(points, times))
        p = mox.pick(mox.read_grid(grid).to_xarray(), stations=points)
        assert (p.how == "interpolated").all() and [f"{v:g}" for v in p.time] == [f"{v:g}" for v in times]
        if mox.NETCDF:
            assert np.allclose(pick_cli(flat_globes["pixel", "nc"], points), times, rtol=5e-6, atol=0)


@pytest.mark.parametrize("lon, lat", [(0.2, 89.9), (200.7, 89.75), (359.9, -89.8)])
def test_beyond_the_outermost_row_the_nodes_lie_across_the_pole(flat_globes, lon, lat):
    # Holds: the nodes round a point poleward of a cell grid's last row are that row's, here and half a turn away.
    h = read_native(flat_globes["pixel", "b"])
    z = h["values"].astype(np.float64)
    row = 0 if lat > 0 else h["ny"] - 1
    west = int(np.floor(lon - 0.5)) % 360  # the column at or west of lon; nodes lie at k + 0.5
    fx = lon - 0.5 - np.floor(lon - 0.5)
    fy = (abs(lat) - 89.5) / 1.0  # towards the row half a turn away, which lies one step beyond the pole

    def along(r, c):
        return (1 - fx) * z[r, c % 360] + fx * z[r, (c + 1) % 360]

    expected = (1 - fy) * along(row, west) + fy * along(row, west + 180)
    assert pick_cli(flat_globes["pixel", "b"], [(lon, lat)]) == pytest.approx([expected], rel=5e-6, abs=0)


# --- Station and catalogue files: CRLF, commas --------------------------------

@pytest.fixture(scope="module")
def regional_times(grids, tmp_path_factory):
    bathy = grids("regional.b", "-R140/240/-40/40", "-I0.5")
    out = tmp_path_factory.mktemp("tt") / "tt.b"
    assert run("mox", bathy, "-E160/20", f"-T{out}").returncode == 0
    return bathy, out


STATIONS_LF = "204.945 19.73 Hilo\n190.5 -14.3 Pago Pago\n170 5\n"


@pytest.mark.parametrize("text", [
    # Holds: a line's trailing CR is no part of its last field.
    STATIONS_LF.replace("\n", "\r\n"),
    # Holds: a comma, with or without blanks, separates the coordinate fields.
    "204.945,19.73,Hilo\n190.5,-14.3,Pago Pago\n170,5\n",
    "204.945, 19.73, Hilo\n190.5 ,-14.3 , Pago Pago\n170 , 5\r\n",
], ids=["crlf", "commas", "commas-and-blanks"])
def test_station_files_read_alike(regional_times, tmp_path, text):
    _, tt = regional_times
    expected = run("mox_pick", f"-G{tt}", "-D", stdin=STATIONS_LF)
    path = tmp_path / "stations.txt"
    path.write_bytes(text.encode())
    got = run("mox_pick", path, f"-G{tt}", "-D")
    assert got.returncode == 0 and got.stderr == "" and got.stdout == expected.stdout
    assert "\r" not in got.stdout and len(parse_picks(got.stdout)) == 3
    header = run("mox_pick", path, f"-G{tt}", "-H2")
    assert header.stdout.startswith(text.splitlines()[0].rstrip("\r") + "\n")
    assert header.stdout.splitlines()[1].endswith("Pago\tsample")


def test_a_crlf_source_file_is_read_as_a_plain_one(regional_times, tmp_path):
    bathy, _ = regional_times
    for name, end in (("lf", "\n"), ("crlf", "\r\n")):
        (tmp_path / f"{name}.txt").write_bytes(f"160 20{end}170 -10{end}".encode())
        r = run("mox", bathy, f"-e{tmp_path / f'{name}.txt'}", f"-T{tmp_path / name}.b")
        assert r.returncode == 0, r.stderr
    assert same_bits(read_native(tmp_path / "lf.b")["values"], read_native(tmp_path / "crlf.b")["values"])


def test_a_crlf_catalogue_runs_in_mox_batch(regional_times, tmp_path):
    # Holds: the batch script reads a CRLF catalogue's origin time as the plain one.
    bathy, _ = regional_times
    (tmp_path / "catalogue.txt").write_bytes(b"# id lon lat time\r\nsamoa 188 -15.5 09/29/2009/17/48/10\r\n"
                                             b"\r\nhere 160 20\r\n")
    (tmp_path / "stations.txt").write_bytes(STATIONS_LF.replace("\n", "\r\n").encode())
    env = dict(os.environ, PATH=f"{BUILD / 'mox'}:{BUILD / 'sampler'}:{os.environ['PATH']}")
    for n in ("1", "2"):
        r = subprocess.run(["bash", str(ROOT / "scripts" / "mox_batch.sh"), "-n", n, "-o", "out", "-s", "stations.txt",
                            "catalogue.txt", str(bathy), "-S"], cwd=tmp_path, env=env, capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
    for scenario in ("samoa", "here"):
        picks = (tmp_path / "out" / f"{scenario}.txt").read_text()
        assert "\r" not in picks and len(parse_picks(picks)) == 3


# --- Two servers on one port --------------------------------------------------

def serving_port(server: subprocess.Popen) -> int:
    """The port of a mox_serve's "serving ... http://HOST:PORT/" line, waited for at most 30 s."""
    ready, _, _ = select.select([server.stdout], [], [], 30)
    assert ready, "mox_serve did not start"
    m = re.search(r"http://127\.0\.0\.1:(\d+)/", server.stdout.readline())
    assert m
    return int(m.group(1))


def test_a_second_server_on_a_port_in_use_is_refused(regional_times):
    # Holds: a port in use is refused with a message and a non-zero exit, not shared.
    serve = BUILD / "serve" / "mox_serve"
    if not serve.exists():
        pytest.skip(f"{serve} is not built (cpp-httplib, nlohmann-json or zlib missing)")
    bathy, _ = regional_times
    start = [str(serve), str(bathy), "-p"]
    first = subprocess.Popen([*start, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = serving_port(first)
        second = subprocess.run([*start, str(port)], capture_output=True, text=True, timeout=30)
        assert second.returncode == 1
        assert second.stderr == f"mox_serve: cannot listen on 127.0.0.1 port {port}: the port is in use\n"
        assert first.poll() is None
    finally:
        first.terminate()
        first.wait(timeout=30)
    # Once the first has gone, the port is free again at once.
    again = subprocess.Popen([*start, str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert serving_port(again) == port
    finally:
        again.terminate()
        again.wait(timeout=30)


def test_a_server_told_to_end_as_soon_as_it_serves_ends(regional_times):
    # Holds: a stop signal that comes before the server listens is not lost (it ran on, unkillable by SIGTERM).
    serve = BUILD / "serve" / "mox_serve"
    if not serve.exists():
        pytest.skip(f"{serve} is not built (cpp-httplib, nlohmann-json or zlib missing)")
    bathy, _ = regional_times
    for _ in range(20):
        server = subprocess.Popen([str(serve), str(bathy), "-p", "0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            serving_port(server)
            server.terminate()
            assert server.wait(timeout=10) == 0
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()


# --- Optional components: looked for again at every configure ----------------------

def test_cmake_builds_a_part_once_its_packages_are_found(tmp_path):
    # Holds: a component left out for want of a package is built once the package is there.
    if not (BUILD / "serve" / "mox_serve").exists():
        pytest.skip("mox_serve's packages are not installed here")
    build = tmp_path / "b"

    def configure(*flags):
        r = subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DMOX_BUILD_TESTS=OFF", *flags],
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        return [line.strip() for line in r.stdout.splitlines() if line.strip().startswith("mox_serve:")]

    assert configure("-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON") == [
        "mox_serve: off (cpp-httplib, nlohmann-json or zlib was not found; "
        "scripts/install_packages.sh serve installs them)"]
    assert configure("-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=OFF") == ["mox_serve: on"]
    assert configure("-DMOX_SERVE=OFF") == ["mox_serve: off (MOX_SERVE=OFF)"]
    # A tree configured when the choice was an ON/OFF option looks again, once.
    cache = build / "CMakeCache.txt"
    text = cache.read_text()
    cache.write_text(text.replace("MOX_SERVE:STRING=OFF", "MOX_SERVE:BOOL=OFF")
                     .replace("MOX_COMPONENT_CHOICES:INTERNAL=ON\n", ""))
    assert configure() == ["mox_serve: on"]
    assert configure("-DMOX_SERVE:BOOL=OFF") == ["mox_serve: off (MOX_SERVE=OFF)"]
