"""Failures raise, and the interpreter lives on: what mox ends with is
mox.Error with its exit code and exact message; arrays of the wrong kind
raise TypeError, of the wrong shape or spacing ValueError."""

import subprocess
import sys

import numpy as np
import pytest

from conftest import BUILD, import_mox, node_coordinates, read_native, run

mox = import_mox()

REGIONAL = ["-R140/240/-40/40", "-I0.5"]

# id, mox's options, the module's keywords, the exit code
FAILURES = [
    ("outside", ["-E100/20"], dict(epicentres=(100, 20)), 19),
    ("latitude-outside", ["-E160/60"], dict(epicentres=(160, 60)), 19),
    ("land", ["-E145/-25"], dict(epicentres=(145, -25)), 20),
    ("no-substitute", ["-E145/-25", "-S3"], dict(epicentres=(145, -25), substitute=3), 21),
    ("no-deep-substitute", ["-E145/-25", "-S10/-3000"], dict(epicentres=(145, -25), substitute=(10, -3000)), 21),
    ("negative-radius", ["-E160/20", "-S-1"], dict(epicentres=(160, 20), substitute=-1), 6),
    ("positive-depth", ["-E160/20", "-S5/10"], dict(epicentres=(160, 20), substitute=5, min_depth=10), 6),
    ("region-reversed", ["-E160/20", "-R200/150/-20/30"], dict(epicentres=(160, 20), region=(200, 150, -20, 30)), 9),
]


@pytest.fixture(scope="module")
def regional(grids):
    path = grids("regional.b", *REGIONAL)
    h = read_native(path)
    lon, lat = node_coordinates(h)
    return path, h["values"], lon, lat


@pytest.mark.parametrize("options, kwargs, code", [c[1:] for c in FAILURES], ids=[c[0] for c in FAILURES])
def test_failures_raise_what_mox_ends_with(regional, options, kwargs, code):
    path, depth, lon, lat = regional
    cli = run("mox", path, *options, "-T/dev/null")
    assert cli.returncode == code
    with pytest.raises(mox.Error) as caught:
        mox.travel_times(depth, lon=lon, lat=lat, **kwargs)
    assert caught.value.code == code
    # The whole of what mox prints: a search's warning and the error that completes it.
    assert caught.value.message == cli.stderr
    assert isinstance(caught.value, RuntimeError) and str(caught.value) == caught.value.message.strip()


def test_a_failure_after_a_moved_epicentre_holds_all_that_mox_prints(regional, tmp_path):
    # Holds: the warnings before an error are part of what the caller is told, as on mox's standard error.
    path, depth, lon, lat = regional
    sources = tmp_path / "sources.txt"
    sources.write_text("156.5 -35\n145 -25\n")
    cli = run("mox", path, f"-e{sources}", "-S3/-500", "-T/dev/null")
    assert cli.returncode == 21 and cli.stderr.count("searching") == 2 and "using" in cli.stderr
    with pytest.raises(mox.Error) as caught:
        mox.travel_times(depth, lon=lon, lat=lat, epicentres=[(156.5, -35), (145, -25)], substitute=(3, -500))
    assert caught.value.message == cli.stderr


def test_region_outside_names_the_array(regional):
    path, depth, lon, lat = regional
    cli = run("mox", path, "-E160/20", "-R100/130/-20/30", "-T/dev/null")
    assert cli.returncode == 9
    with pytest.raises(mox.Error) as caught:
        mox.travel_times(depth, lon=lon, lat=lat, epicentres=(160, 20), region=(100, 130, -20, 30))
    assert caught.value.code == 9
    assert caught.value.message == cli.stderr.replace(str(path), "depth")


def test_missing_file_raises_the_readers_error(tmp_path):
    missing = tmp_path / "missing.b"
    with pytest.raises(mox.Error) as caught:
        mox.read_grid(missing)
    assert (caught.value.code, caught.value.message) == (17, f"mox: Error opening file {missing}\n")


@pytest.mark.parametrize("region", [None, (100, 130, -20, 30)], ids=["whole", "region-outside"])
def test_no_epicentre_is_mox_without_e(regional, region):
    """Holds: failures come in the order of mox's checks, which reads -E before it looks at the grid."""
    _, depth, lon, lat = regional
    with pytest.raises(mox.Error) as caught:
        mox.travel_times(depth, lon=lon, lat=lat, epicentres=[], region=region)
    assert (caught.value.code, caught.value.message) == (2, "mox: Must specify an epicenter (-E or -e)!\n")


def test_the_extension_refuses_epicentres_of_two_lengths(regional):
    """Holds: the extension checks every size it is given; it never reads past an array."""
    _, depth, lon, lat = regional
    header, north_first = mox._mox.grid_header(lon, lat, 0, False)
    with pytest.raises(ValueError, match="as many latitudes"):
        mox._mox.travel_times(depth, header, north_first, "depth", src_lon=[160.0, 170.0], src_lat=[20.0],
                              substitute=False, search_radius=5.0, min_depth=0.0, switches={}, threads=1,
                              region=(0.0, 0.0, 0.0, 0.0))


def test_results_compare_and_hash_by_identity(regional):
    """Holds: results that hold arrays still compare and hash, as lists and sets of them need."""
    _, depth, lon, lat = regional
    a, b = (mox.travel_times(depth, lon=lon, lat=lat, epicentres=(160, 20)) for _ in range(2))
    p = mox.pick(a, stations=[(165, -5), (200, 10)])
    assert a == a and a != b and b in [a, b] and len({a, b, p}) == 3


def uneven(x):
    y = x.copy()
    y[3] += 0.1 * (x[1] - x[0])
    return y


# id, how the arguments are spoiled, the exception, a piece of its message
BAD_ARRAYS = [
    ("complex", lambda d, x, y: (d.astype(np.complex64), x, y), TypeError, "real numbers"),
    ("strings", lambda d, x, y: (d.astype(str), x, y), TypeError, "real numbers"),
    ("bool", lambda d, x, y: (d < 0, x, y), TypeError, "real numbers"),
    ("one-dimensional", lambda d, x, y: (d.ravel(), x, y), ValueError, "2-D"),
    ("transposed", lambda d, x, y: (d.T, x, y), ValueError, "shape"),
    ("uneven-lon", lambda d, x, y: (d, uneven(x), y), ValueError, "lon is not evenly spaced"),
    ("uneven-lat", lambda d, x, y: (d, x, uneven(y)), ValueError, "lat is not evenly spaced"),
    ("nan-lat", lambda d, x, y: (d, x, np.where(np.arange(y.size) == 2, np.nan, y)), ValueError, "lat is not"),
    ("descending-lon", lambda d, x, y: (d[:, ::-1], x[::-1], y), ValueError, "longitudes must increase"),
    ("one-longitude", lambda d, x, y: (d[:, :1], x[:1], y), ValueError, "at least 2"),
    ("text-lon", lambda d, x, y: (d, x.astype(str), y), TypeError, "lon must hold real numbers"),
    # Holds: a grid too large to index is refused by its coordinates, not by a failed allocation.
    ("too-large", lambda d, x, y: (np.broadcast_to(np.float32(-4000), (1100000, 1100000)),
                                   np.arange(1100000) / 4000, np.arange(1100000) / 20000), ValueError,
     "more than can be indexed"),
]


@pytest.mark.parametrize("spoil, error, text", [c[1:] for c in BAD_ARRAYS], ids=[c[0] for c in BAD_ARRAYS])
def test_bad_arrays_raise_with_a_clear_message(regional, spoil, error, text):
    _, depth, lon, lat = regional
    d, x, y = spoil(depth, lon, lat)
    with pytest.raises(error, match=text):
        mox.travel_times(d, lon=x, lat=y, epicentres=(160, 20))


# id, keywords, the exception
BAD_KEYWORDS = [
    ("registration", dict(registration="corner"), ValueError),
    ("epicentre-text", dict(epicentres="160/20"), TypeError),
    ("epicentre-triple", dict(epicentres=(160, 20, 3)), ValueError),
    ("substitute-text", dict(substitute="5/-100"), TypeError),
    ("depth-twice", dict(substitute=(5, -100), min_depth=-50), ValueError),
    ("depth-without-substitute", dict(min_depth=-50), ValueError),
    ("region-short", dict(region=(150, 200, -20)), TypeError),
]


@pytest.mark.parametrize("kwargs, error", [c[1:] for c in BAD_KEYWORDS], ids=[c[0] for c in BAD_KEYWORDS])
def test_bad_keywords_raise(regional, kwargs, error):
    _, depth, lon, lat = regional
    kwargs = {"epicentres": (160, 20), **kwargs}
    with pytest.raises(error):
        mox.travel_times(depth, lon=lon, lat=lat, **kwargs)


def test_the_interpreter_lives_on_after_every_failure(regional):
    """Each failure in a fresh interpreter, which then still computes."""
    path, *_ = regional
    script = f"""
import sys; sys.path.insert(0, {str(BUILD / 'python')!r})
import mox
g = mox.read_grid({str(path)!r})
for kwargs in ({{'epicentres': (100, 20)}}, {{'epicentres': (145, -25)}},
               {{'epicentres': (160, 20), 'region': (0, 10, 0, 10)}}):
    try:
        mox.travel_times(g.values, lon=g.lon, lat=g.lat, **kwargs)
    except mox.Error as e:
        print(e.code)
try:
    mox.travel_times(g.values.astype(complex), lon=g.lon, lat=g.lat, epicentres=(160, 20))
except TypeError:
    print('TypeError')
print(mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=(160, 20)).times.shape)
"""
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n") == ["19", "20", "9", "TypeError", "(161, 201)", ""]
